/*
 * Turns a drive's track list into the answers a reader of the disc needs: where the volume starts
 * and ends, and which sectors hold no data. Tracks are first grouped into sessions; the last
 * session with a data track gives the volume its place, and that place settles how the volume's
 * own size is to be read. Sector ranges are half-open, and the track functions expect tracks in
 * disc order.
 */
#include "platform/drives/disc_layout.h"

#include <algorithm>
#include "platform/machine/engine_session.h"

namespace platform {

std::vector<Track> disc_tracks(DriveProvider& drive) {
  std::vector<Track> tracks = drive.tracks();
  if (!tracks.empty()) return tracks;
  const std::uint32_t sectors = drive.sector_count();
  if (sectors == 0) return tracks;
  Track t;
  t.length = sectors;
  return {t};
}

std::vector<Session> disc_sessions(const std::vector<Track>& tracks) {
  std::vector<Session> out;
  for (const Track& t : tracks) {
    // Only the latest session is compared, so tracks of one session must be adjacent in the list
    // or it would be split in two.
    if (out.empty() || out.back().number != t.session) {
      Session s;
      s.number = t.session;
      s.first_track = t.number;
      s.first = t.first;
      out.push_back(s);
    }
    out.back().last_track = t.number;
    out.back().end = std::max(out.back().end, t.first + t.length);
  }
  return out;
}

std::uint32_t volume_start(const std::vector<Track>& tracks) {
  std::uint32_t start = 0;
  int session = -1;
  for (const Track& t : tracks)
    if (!t.audio && t.session != session) {
      session = t.session;
      start = t.first;
    }
  return start;
}

std::uint32_t tracks_end(const std::vector<Track>& tracks) {
  std::uint32_t end = 0;
  for (const Track& t : tracks) end = std::max(end, t.first + t.length);
  return end;
}

bool holds_data(const std::vector<Track>& tracks, std::uint64_t first, std::uint64_t end) {
  if (tracks.empty()) return true;  // a drive that cannot tell: all of it may be data
  // Past the last track lies what a volume claims beyond the disc's end:
  // read there, and failing, never passed over.
  if (end > tracks_end(tracks)) return true;
  for (const Track& t : tracks)
    if (!t.audio && first < static_cast<std::uint64_t>(t.first) + t.length && t.first < end) return true;
  return false;
}

std::vector<NoDataRange> no_data_ranges(const std::vector<Track>& tracks, std::uint32_t end) {
  std::vector<NoDataRange> out;
  if (tracks.empty()) return out;
  // Clips a stretch to end, drops it if empty, and extends the previous range when it touches and
  // has the same track number.
  const auto add = [&](std::uint32_t from, std::uint32_t to, std::uint8_t audio) {
    to = std::min(to, end);
    if (from >= to) return;
    if (!out.empty() && out.back().audio_track == audio && out.back().first + out.back().count == from)
      out.back().count += to - from;
    else
      out.push_back({from, to - from, audio});
  };
  // One past the furthest sector covered so far. Data in 0-99, then audio track 2 in 150-199, with
  // end 180, gives {100, 50, 0} and {150, 30, 2}.
  std::uint32_t at = 0;
  for (const Track& t : tracks) {
    add(at, t.first, 0);
    if (t.audio) add(t.first, t.first + t.length, t.number);
    at = std::max(at, t.first + t.length);
  }
  return out;
}

VolumePlace volume_place(const std::vector<Track>& tracks) {
  VolumePlace place;
  place.start = volume_start(tracks);
  for (const Session& s : disc_sessions(tracks))
    if (s.first <= place.start && place.start < s.end) place.end = s.end;
  return place;
}

VolumePlace volume_place(DriveProvider& drive) {
  struct Known {
    const DriveProvider* drive = nullptr;
    std::uint64_t table = 0;
    std::uint32_t media = 0;
    VolumePlace place;
  };
  Known& known = engine_session().part<Known>();
  // A different drive, drive table or disc makes the kept place stale; otherwise the drive isn't
  // asked for its tracks.
  if (known.drive != &drive || known.table != drive_table_generation() || known.media != drive.media_generation())
    known = {&drive, drive_table_generation(), drive.media_generation(), volume_place(disc_tracks(drive))};
  return known.place;
}

std::uint64_t volume_space_blocks(std::uint64_t space, std::uint32_t block_bytes, VolumePlace place) {
  // From start 0 both readings agree; the block size checks keep per from dividing by zero or
  // becoming 0.
  if (place.start == 0 || block_bytes == 0 || block_bytes > CD_SECTOR_BYTES) return space;
  const std::uint64_t per = CD_SECTOR_BYTES / block_bytes;
  const std::uint64_t start = place.start * per, end = place.end * per;
  const auto distance = [end](std::uint64_t at) { return at > end ? at - end : end - at; };
  // With one block per sector and a session at 10000-15000, a space of 5000 becomes 15000, while
  // 15000 stays as it is. A tie keeps space.
  return distance(start + space) < distance(space) ? start + space : space;
}

}  // namespace platform
