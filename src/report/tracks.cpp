/*
 * Splits a scan's bad runs and C2 runs by the disc's tracks and writes the result as JSON or plain
 * text. track_risks cuts the runs at the track edges and gives one TrackRisk per track, damaged or
 * not; write_tracks lists them all, tracks_at_risk_text only those at risk. c2_runs_of builds C2
 * runs from counts per sector, by the same track edges. Sector numbers stay those of the disc,
 * while times count from the track's first sector and exist for audio tracks alone.
 */
#include "report/tracks.h"

#include <algorithm>
#include <cstdio>

namespace report {

namespace {

// An audio sector lasts one CD frame, so a distance in sectors goes to msf_text unchanged.
constexpr std::uint64_t FRAMES_PER_SECOND = 75;

// The first sector past the track, not its last.
std::uint64_t end_of(const TrackSpan& t) { return t.first + t.length; }

// The part of [first, first + count) inside the track, or count 0.
std::pair<std::uint64_t, std::uint64_t> clip(const TrackSpan& t, std::uint64_t first, std::uint64_t count) {
  // For a track of 100 sectors from 100, a run of 20 from 190 gives a = 190, b = 200, so {190,
  // 10}. A run outside the track has b <= a, tested before the subtraction because unsigned values
  // would wrap.
  const std::uint64_t a = std::max(first, t.first), b = std::min(first + count, end_of(t));
  return b > a ? std::pair{a, b - a} : std::pair{a, std::uint64_t{0}};
}

// Needs a run already clipped to the track, with a count of at least 1: both subtractions are
// unsigned. "to" is the last sector itself, not the one after. Data tracks get null, so the keys
// are there either way.
void write_times(JsonWriter& json, const TrackSpan& t, std::uint64_t first, std::uint64_t count) {
  json.key("from");
  if (t.audio)
    json.value(msf_text(first - t.first));
  else
    json.null();
  json.key("to");
  if (t.audio)
    json.value(msf_text(first + count - 1 - t.first));
  else
    json.null();
}

std::string span_text(const TrackSpan& t, std::uint64_t first, std::uint64_t count) {
  char line[128];
  if (t.audio)
    std::snprintf(line, sizeof line, "%s-%s  sectors %llu-%llu", msf_text(first - t.first).c_str(),
                  msf_text(first + count - 1 - t.first).c_str(), static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(first + count - 1));
  else
    std::snprintf(line, sizeof line, "sectors %llu-%llu", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(first + count - 1));
  return line;
}

}  // namespace

// Minutes may pass 59, and no lead-in offset is added: 0 is 00:00:00. 10000 frames are 2 minutes
// of 4500, then 13 seconds and 25 frames: 02:13:25.
std::string msf_text(std::uint64_t frames) {
  char t[32];
  std::snprintf(t, sizeof t, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / (60 * FRAMES_PER_SECOND)),
                static_cast<unsigned long long>(frames / FRAMES_PER_SECOND % 60),
                static_cast<unsigned long long>(frames % FRAMES_PER_SECOND));
  return t;
}

// The pointer is into the caller's vector and lasts only as long as its elements stay put; null
// means a sector in no track.
const TrackSpan* track_of(const std::vector<TrackSpan>& tracks, std::uint64_t sector) {
  for (const TrackSpan& t : tracks)
    if (sector >= t.first && sector < end_of(t)) return &t;
  return nullptr;
}

void c2_runs_of(const std::map<std::uint64_t, std::uint32_t>& bytes, const std::vector<TrackSpan>& tracks,
                const std::function<bool(std::uint64_t)>& bad, std::vector<CorrectedRun>& audio,
                std::vector<CorrectedRun>* data) {
  // The map runs in rising sector order, so only the last run can be extended. Without `data`,
  // sectors outside audio tracks are dropped, those in no track included.
  for (const auto& [s, n] : bytes) {
    // Skipping a bad sector also splits the run around it, as the next sector no longer adjoins.
    if (bad(s)) continue;
    const TrackSpan* t = track_of(tracks, s);
    const bool in_audio = t != nullptr && t->audio;
    if (!in_audio && data == nullptr) continue;
    std::vector<CorrectedRun>& runs = in_audio ? audio : *data;
    // Adjoining sectors join only within one track, so a run stops at a track's edge; s > 0 guards
    // the s - 1.
    if (!runs.empty() && runs.back().first + runs.back().count == s && s > 0 && track_of(tracks, s - 1) == t) {
      ++runs.back().count;
      runs.back().c2_bytes += n;
    } else {
      runs.push_back({s, 1, n});
    }
  }
}

std::string position_text(const std::vector<TrackSpan>& tracks, std::uint64_t sector) {
  const TrackSpan* t = track_of(tracks, sector);
  if (t == nullptr) return std::string();
  std::string s = "track " + std::to_string(t->number);
  if (t->audio) s += " " + msf_text(sector - t->first);
  return s;
}

std::vector<TrackRisk> track_risks(const ScanReport& r) {
  std::vector<TrackRisk> out;
  for (const TrackSpan& t : r.tracks) {
    TrackRisk k;
    k.track = t;
    for (const BadRunEntry& b : r.bad_runs) {
      const auto [first, count] = clip(t, b.first, b.count);
      if (count == 0) continue;
      k.bad.push_back({first, count, b.fatal});
      k.bad_sectors += count;
    }
    // Ten sectors with 95 C2 bytes, cut 3 to 7, give 28 and 66: the division rounds down, so the
    // parts may sum to less than the whole. An empty run clips to 0 and is skipped before that
    // division.
    for (const CorrectedRun& c : r.c2_runs) {
      const auto [first, count] = clip(t, c.first, c.count);
      if (count == 0) continue;
      // The bytes of a run cut at a track's edge are shared out by its sectors.
      k.c2.push_back({first, count, count == c.count ? c.c2_bytes : c.c2_bytes * count / c.count});
      k.c2_sectors += count;
    }
    out.push_back(std::move(k));
  }
  return out;
}

void write_tracks(JsonWriter& json, const std::vector<TrackRisk>& tracks) {
  json.begin_array();
  for (const TrackRisk& k : tracks) {
    const TrackSpan& t = k.track;
    json.begin_object();
    json.key("number").value(static_cast<std::uint64_t>(t.number));
    json.key("audio").value(t.audio);
    json.key("first").value(t.first);
    json.key("length").value(t.length);
    json.key("bad_sectors").value(k.bad_sectors);
    json.key("c2_sectors").value(k.c2_sectors);
    json.key("bad").begin_array();
    for (const BadRunEntry& b : k.bad) {
      json.begin_object().key("first").value(b.first).key("count").value(b.count).key("fatal").value(b.fatal);
      write_times(json, t, b.first, b.count);
      json.end_object();
    }
    json.end_array();
    json.key("c2").begin_array();
    for (const CorrectedRun& c : k.c2) {
      json.begin_object().key("first").value(c.first).key("count").value(c.count).key("c2_bytes").value(c.c2_bytes);
      write_times(json, t, c.first, c.count);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

std::string tracks_at_risk_text(const std::vector<TrackRisk>& tracks) {
  std::string out;
  char line[192];
  for (const TrackRisk& k : tracks) {
    if (!k.at_risk()) continue;
    // `out` is empty only until the first track at risk, so the heading comes once, and with none
    // at risk the text stays empty.
    if (out.empty()) out = "Tracks at risk\n";
    std::snprintf(line, sizeof line, "  track %2u  %s, %llu bad, %llu %s sectors\n", static_cast<unsigned>(k.track.number),
                  k.track.audio ? "audio" : "data", static_cast<unsigned long long>(k.bad_sectors),
                  static_cast<unsigned long long>(k.c2_sectors), k.track.audio ? "C2" : "corrected");
    out += line;
    for (const BadRunEntry& b : k.bad)
      out += std::string("    ") + (b.fatal ? "bad      " : "non-fatal") + "  " + span_text(k.track, b.first, b.count) + "\n";
    for (const CorrectedRun& c : k.c2)
      out += std::string("    ") + (k.track.audio ? "C2       " : "corrected") + "  " + span_text(k.track, c.first, c.count) +
             ", C2 bytes " + std::to_string(c.c2_bytes) + "\n";
  }
  return out;
}

}  // namespace report
