/*
 * Stands in for an optical drive: a text profile gives its speeds, defects and tracks, an optional
 * image gives its data, and reads take the time the modelled drive would need. The open functions
 * parse the profile, open the image and build the drive, or hand a profile that lists discs to the
 * changer. No read-ahead runs in the background: a read works out from the clock how far it has
 * come since the last request, then adds up overhead, seek, transfer and defect costs. It delivers
 * the good sectors, stores the new head and cache state for the next request, and sleeps off what
 * is left of the computed time.
 */
#include "platform/drives/simulated_drive.h"

#include "platform/drives/changer_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/drives/image_drive.h"
#include "platform/machine/machine.h"
#include "platform/machine/regular_file.h"
#include "platform/machine/engine_session.h"

namespace platform {
namespace {

// What first_unreadable returns when no bad run lies ahead. As the largest sector value it drops
// out of every std::min with a real sector or end, so callers need no special case.
constexpr std::uint32_t NONE = UINT32_MAX;

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// from_chars takes no blanks and no sign for an unsigned type, and p == e refuses anything left
// over, so "-1", "12x" and "4294967296" all fail. After a failure out may still have changed
// ("12x" stores 12), so callers must not use it.
bool parse_u32(const std::string& s, std::uint32_t& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  auto [p, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && p == e && !s.empty();
}

// strtod reports no failure by itself: the end pointer must reach the end of the string, which
// refuses "8x", and isfinite refuses "inf", "nan" and values that overflow.
bool parse_double(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(out);
}

// "1000, 2000-2015 3000" -> items split at commas and blanks.
std::vector<std::string> list_items(const std::string& v) {
  std::vector<std::string> items;
  std::string cur;
  for (char c : v) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!cur.empty()) items.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) items.push_back(cur);
  return items;
}

bool read_text_file(const std::string& path, std::string& text, std::string& error) {
  // A profile is a few lines: one that is no small regular file is no profile.
  constexpr std::size_t MAX_PROFILE_BYTES = 1 << 20;
  const int fd = open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = path + ": " + file_error_text(errno);
    return false;
  }
  text.clear();
  char piece[8192];
  // A return of 0 is the end of the file and an interrupted read is tried again. The size is
  // checked before the append, so text never grows past the limit, and the error text is built
  // before close, which could change errno.
  for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > MAX_PROFILE_BYTES) {
      error = path + ": " + (n < 0 ? std::strerror(errno) : std::string("larger than a profile (1 MiB)"));
      ::close(fd);
      return false;
    }
    text.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

// Fills out line by line, so after a failure it holds the part read so far and must be dropped. A
// plain key given twice keeps its last value and zones replaces its list, while unreadable, slow,
// c2, track and disc lines add to what is there. Rules that join several keys wait until after the
// loop, so the keys may come in any order.
bool parse_sim_profile(const std::string& text, const std::string& base_dir, SimProfile& out, std::string& error) {
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  std::string mode = "clv";
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    // The first # cuts the line wherever it stands, so no value can contain one. A value may
    // contain =, since the split below is at the first one.
    const size_t hash = raw.find('#');
    const std::string line = trim(hash == std::string::npos ? raw : raw.substr(0, hash));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    // Returns false with error already set, so a caller just returns false. The field is written
    // before the range is checked, which does no harm as a failure ends the parse.
    const auto number = [&](double& field, double lo, double hi) {
      if (!parse_double(value, field) || field < lo || field > hi) return fail(key + ": not a number in " +
                                                                               std::to_string(static_cast<long>(lo)) + ".." +
                                                                               std::to_string(static_cast<long>(hi)));
      return true;
    };
    if (key == "name") {
      out.name = value;
    } else if (key == "image") {
      // A relative path is taken from base_dir, so an image can sit beside its profile. An empty
      // value stays empty, which means no image.
      out.image = value.empty() || value[0] == '/' || base_dir.empty() ? value : base_dir + "/" + value;
    } else if (key == "sectors") {
      if (!parse_u32(value, out.sectors) || out.sectors == 0) return fail("sectors: not a sector count");
    } else if (key == "speed") {
      if (!number(out.speed_x, 0.1, 1000)) return false;
    } else if (key == "mode") {
      const std::string m = lower(value);
      if (m != "cav" && m != "clv" && m != "p-cav" && m != "z-clv") return fail("mode: CAV, CLV, P-CAV or Z-CLV");
      // P-CAV is CAV with a speed cap, so both set the flag. The exact word is kept in mode for
      // the check after the loop that P-CAV comes with pcav and Z-CLV with zones.
      out.cav = m == "cav" || m == "p-cav";
      mode = m;
    } else if (key == "pcav") {
      if (!number(out.pcav_x, 0.1, 1000)) return false;
    } else if (key == "zones") {
      out.zones.clear();
      for (const std::string& item : list_items(value)) {
        const size_t colon = item.find(':');
        std::uint32_t from = 0;
        double x = 0;
        if (colon == std::string::npos || !parse_u32(item.substr(0, colon), from) ||
            !parse_double(item.substr(colon + 1), x) || x < 0.1 || x > 1000)
          return fail("zones: SECTOR:SPEED, ...");
        // Zones must start at sector 0 and rise strictly, as in "0:8, 10000:16". clv_x and
        // zone_end scan the list in order and rely on both: the start at 0 gives every sector a
        // zone, and the order makes the last match the right one.
        if (out.zones.empty() ? from != 0 : from <= out.zones.back().first)
          return fail("zones: the first at sector 0, then in disc order");
        out.zones.emplace_back(from, x);
      }
    } else if (key == "full_stroke_ms") {
      if (!number(out.full_stroke_ms, 0, 10000)) return false;
    } else if (key == "settle_ms") {
      if (!number(out.settle_ms, 0, 10000)) return false;
    } else if (key == "overhead_ms") {
      if (!number(out.overhead_ms, 0, 10000)) return false;
    } else if (key == "interface_kbps") {
      if (!number(out.interface_kbps, 1, 10000000)) return false;
    } else if (key == "cache_kb") {
      if (!parse_u32(value, out.cache_kb) || out.cache_kb > 1048576) return fail("cache_kb: KB, at most 1048576");
    } else if (key == "error_ms") {
      if (!number(out.error_ms, 0, 100000)) return false;
    } else if (key == "unreadable") {
      for (const std::string& item : list_items(value)) {
        const size_t dash = item.find('-');
        std::uint32_t a = 0, b = 0;
        if (dash == std::string::npos ? !parse_u32(item, a) : !parse_u32(item.substr(0, dash), a) || !parse_u32(item.substr(dash + 1), b))
          return fail("unreadable: SECTOR or FIRST-LAST");
        // A single sector becomes a run of one, and LAST is part of the run: "1000" gives 1000 to
        // 1000, "2000-2015" gives 16 sectors.
        if (dash == std::string::npos) b = a;
        if (b < a) return fail("unreadable: " + item + " ends before it starts");
        out.unreadable.emplace_back(a, b);
      }
    } else if (key == "weak") {
      for (const std::string& item : list_items(value)) {
        const size_t colon = item.find(':');
        std::uint32_t s = 0, k = 0;
        if (colon == std::string::npos || !parse_u32(item.substr(0, colon), s) || !parse_u32(item.substr(colon + 1), k))
          return fail("weak: SECTOR:FAILING_READS");
        out.weak[s] = k;
      }
    } else if (key == "slow") {
      for (const std::string& item : list_items(value)) {
        const size_t colon = item.find(':');
        const std::string span = colon == std::string::npos ? "" : item.substr(0, colon);
        const size_t dash = span.find('-');
        SimProfile::SlowRun r;
        // Without a colon the span is empty and fails to parse, so the || below stops before it
        // uses colon + 1. For "500-509:20" the span is "500-509" and the rest is 20 ms a sector.
        const bool sectors_ok = dash == std::string::npos
                                    ? parse_u32(span, r.first)
                                    : parse_u32(span.substr(0, dash), r.first) && parse_u32(span.substr(dash + 1), r.last);
        if (!sectors_ok || !parse_double(item.substr(colon + 1), r.extra_ms) || r.extra_ms < 0 || r.extra_ms > 100000)
          return fail("slow: FIRST-LAST:MS or SECTOR:MS");
        if (dash == std::string::npos) r.last = r.first;
        if (r.last < r.first) return fail("slow: " + item + " ends before it starts");
        out.slow.push_back(r);
      }
    } else if (key == "c2") {
      for (const std::string& item : list_items(value)) {
        const size_t colon = item.find(':');
        const std::string span = colon == std::string::npos ? "" : item.substr(0, colon);
        const size_t dash = span.find('-');
        SimProfile::C2Run r;
        const bool sectors_ok = dash == std::string::npos
                                    ? parse_u32(span, r.first)
                                    : parse_u32(span.substr(0, dash), r.first) && parse_u32(span.substr(dash + 1), r.last);
        if (!sectors_ok || !parse_u32(item.substr(colon + 1), r.bytes) || r.bytes == 0 || r.bytes > 2352)
          return fail("c2: FIRST-LAST:N or SECTOR:N (N C2 error bytes, 1 to 2352)");
        if (dash == std::string::npos) r.last = r.first;
        if (r.last < r.first) return fail("c2: " + item + " ends before it starts");
        out.c2.push_back(r);
      }
    } else if (key == "track") {
      // SESSION:FIRST-LAST:KIND, in disc order
      const size_t c1 = value.find(':'), c2 = value.rfind(':');
      const size_t dash = c1 == std::string::npos ? std::string::npos : value.find('-', c1);
      std::uint32_t session = 0, first = 0, last = 0;
      const std::string kind = c2 == std::string::npos ? "" : lower(value.substr(c2 + 1));
      if (c1 == c2 || dash == std::string::npos || dash > c2 || !parse_u32(value.substr(0, c1), session) ||
          !parse_u32(value.substr(c1 + 1, dash - c1 - 1), first) || !parse_u32(value.substr(dash + 1, c2 - dash - 1), last) ||
          (kind != "data" && kind != "mode2" && kind != "audio"))
        return fail("track: SESSION:FIRST-LAST:KIND (data, mode2 or audio)");
      Track t;
      t.number = static_cast<std::uint8_t>(out.tracks.size() + 1);
      t.session = static_cast<std::uint8_t>(session);
      t.first = first;
      t.length = last - first + 1;
      t.audio = kind == "audio";
      t.mode = t.audio ? 0 : kind == "mode2" ? 2 : 1;
      const Track* before = out.tracks.empty() ? nullptr : &out.tracks.back();
      // These checks use the full 32-bit values, so the casts to eight bits above lose nothing in
      // a track that is accepted. A last sector of UINT32_MAX is refused because first + length
      // would wrap to 0. A gap between tracks is allowed, an overlap or a falling session number
      // is not.
      if (last < first || last == UINT32_MAX || session == 0 || session > 99 || out.tracks.size() == 99 ||
          (before != nullptr && (session < before->session || first < before->first + before->length)))
        return fail("track: " + value + " does not follow the track before it");
      out.tracks.push_back(t);
    } else if (key == "disc") {
      // PROFILE at SECONDS [out SECONDS]
      std::istringstream words(value);
      SimProfile::ChangerDisc d;
      std::string at, when, out_word, until;
      // The words are split at blanks, so the profile path cannot contain any. "a.sim at 5 out 30"
      // puts the disc in at 5 s and takes it out at 30 s; without "out" the last two words stay
      // empty and out_s keeps its default.
      words >> d.profile >> at >> when >> out_word >> until;
      if (d.profile.empty() || at != "at" || !parse_double(when, d.insert_s) || d.insert_s < 0 ||
          (!out_word.empty() && (out_word != "out" || !parse_double(until, d.out_s) || d.out_s < d.insert_s)))
        return fail("disc: PROFILE at SECONDS [out SECONDS]");
      if (d.profile[0] != '/' && !base_dir.empty()) d.profile = base_dir + "/" + d.profile;
      out.discs.push_back(d);
    } else if (key == "failures") {
      const std::string f = lower(value);
      if (f != "placed" && f != "unplaced") return fail("failures: placed or unplaced");
      out.unplaced_failures = f == "unplaced";
    } else if (key == "audio") {
      const std::string a = lower(value);
      if (a != "yes" && a != "no") return fail("audio: yes or no");
      out.reads_audio = a == "yes";
    } else if (key == "clock") {
      const std::string c = lower(value);
      if (c != "real" && c != "virtual") return fail("clock: real or virtual");
      out.virtual_clock = c == "virtual";
    } else {
      return fail("unknown key '" + key + "'");
    }
  }
  if (out.settle_ms > out.full_stroke_ms) {
    error = "settle_ms is longer than full_stroke_ms";
    return false;
  }
  // Each != catches both halves of a mismatch: the mode without its key, and the key without its
  // mode. For example, mode = CAV with pcav = 8 compares false with true and is refused.
  if ((mode == "p-cav") != (out.pcav_x > 0) || (mode == "z-clv") != !out.zones.empty()) {
    error = "mode P-CAV goes with pcav, Z-CLV with zones, and each only with its mode";
    return false;
  }
  return true;
}

SimulatedDrive::SimulatedDrive(SimProfile profile, std::unique_ptr<DriveProvider> backing, Clock* clock)
    : profile_(std::move(profile)), backing_(std::move(backing)), clock_(clock) {
  backing_sectors_ = backing_ ? backing_->sector_count() : 0;
  // A sector count in the profile overrides the image's. It may be larger, in which case deliver
  // fills the rest with zeros, or smaller, which cuts the disc short.
  sectors_ = profile_.sectors != 0 ? profile_.sectors : backing_sectors_;
  cache_sectors_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(profile_.cache_kb) * 1024 / CD_SECTOR_BYTES);
  // Turns the inclusive runs into sorted, disjoint, half-open ones, the order that the binary
  // search in first_unreadable needs. Touching runs join: 10-20 and 21-30 become [10, 21) and then
  // [10, 31). An end at UINT32_MAX is kept as it is, since adding 1 would wrap to 0.
  auto runs = profile_.unreadable;
  std::sort(runs.begin(), runs.end());
  for (auto [a, b] : runs) {
    const std::uint32_t end = b == UINT32_MAX ? b : b + 1;
    if (!bad_runs_.empty() && a <= bad_runs_.back().second)
      bad_runs_.back().second = std::max(bad_runs_.back().second, end);
    else
      bad_runs_.emplace_back(a, end);
  }
}

// A clock passed to the constructor wins, then the session's, then the drive's own. The session's
// clock is passed over when the profile wants a virtual one and it is not virtual. It is looked up
// again on every call, so callers that compare times should hold one reference, as read does.
Clock& SimulatedDrive::clock() {
  if (clock_ != nullptr) return *clock_;
  Clock* m = session_clock_or_null();
  if (m == nullptr || (profile_.virtual_clock && !m->is_virtual())) return own_clock_;
  return *m;
}

// The profile's name as the drive's own; a profile is outside input, so
// only printable ASCII of it.
std::string SimulatedDrive::identity() const {
  std::string s;
  for (char c : profile_.name)
    if (c >= ' ' && c < 0x7f) s += c;
  return s;
}

std::string SimulatedDrive::short_name() const { return short_name_of_path(profile_.name.empty() ? "SIMULATE" : profile_.name); }

std::vector<Track> SimulatedDrive::tracks() {
  if (!profile_.tracks.empty()) return profile_.tracks;
  // The image's, cut at the disc's end.
  std::vector<Track> out;
  // Leaving the loop at the first track past the end relies on the image listing its tracks in
  // disc order. On a disc of 5000 sectors a track of 3000 sectors from 4000 is cut to 1000.
  for (Track t : backing_ ? backing_->tracks() : std::vector<Track>()) {
    if (t.first >= sectors_) break;
    t.length = std::min(t.length, sectors_ - t.first);
    out.push_back(t);
  }
  return out;
}

std::string SimulatedDrive::description() const {
  std::ostringstream d;
  // pcav_x has to be tested before cav, because a P-CAV profile sets cav as well.
  const char* mode = profile_.pcav_x > 0 ? "P-CAV" : profile_.cav ? "CAV" : profile_.zones.empty() ? "CLV" : "Z-CLV";
  const double top = profile_.zones.empty() ? profile_.speed_x : profile_.zones.back().second;
  d << "simulated " << top << "x " << mode << " drive, "
    << (profile_.image.empty() ? std::string("blank disc") : "image " + profile_.image) << ", " << sectors_ << " sectors";
  return d.str();
}

// Every sector of the spiral covers the same area, so the radius squared grows linearly with the
// sector number. cap_sector and sectors_in_time use the inverse, (r * r - R_IN_MM * R_IN_MM) /
// K_MM2.
double SimulatedDrive::radius_mm(std::uint32_t sector) const { return std::sqrt(R_IN_MM * R_IN_MM + sector * K_MM2); }

// The speed set by set_read_speed caps the drive's law: a CLV drive reads
// at the lower of the two, a CAV drive keeps its law out to the radius where
// it would pass the cap and reads at the cap (as CLV) beyond it. A P-CAV
// drive has such a cap of its own.
double SimulatedDrive::cap() const {
  if (profile_.pcav_x > 0 && cap_x_ > 0) return std::min(profile_.pcav_x, cap_x_);
  // With at most one cap set, that one counts. A result that is not above 0 means no cap, and
  // callers must test for it before they divide by it or take a minimum.
  return profile_.pcav_x > 0 ? profile_.pcav_x : cap_x_;
}

// The last zone that starts at or before the sector wins, and speed_x counts only when there are
// no zones. With "0:8, 10000:16", sector 9999 reads at 8x and 10000 at 16x, or at 12x under a cap
// of 12.
double SimulatedDrive::clv_x(std::uint32_t sector) const {
  double x = profile_.speed_x;
  for (const auto& [from, zx] : profile_.zones)
    if (from <= sector) x = zx;
  return cap_x_ > 0 ? std::min(x, cap_x_) : x;
}

std::uint32_t SimulatedDrive::zone_end(std::uint32_t sector) const {
  for (const auto& z : profile_.zones)
    if (z.first > sector) return z.first;
  return UINT32_MAX;
}

// The sector where the CAV law, speed_x * radius / R_OUT_MM, reaches the cap. At 48x with a cap of
// 24 that is where the radius is half of R_OUT_MM. HUGE_VAL means that the cap is never reached,
// and 0 that it already holds at the inner edge.
double SimulatedDrive::cap_sector() const {
  const double c = cap();
  if (!profile_.cav || c <= 0 || c >= profile_.speed_x) return HUGE_VAL;
  const double r = c * R_OUT_MM / profile_.speed_x;
  return r <= R_IN_MM ? 0.0 : (r * r - R_IN_MM * R_IN_MM) / K_MM2;
}

double SimulatedDrive::media_rate_kbps(std::uint32_t sector) const {
  if (!profile_.cav) return 150.0 * clv_x(sector);
  const double law = profile_.speed_x * radius_mm(sector) / R_OUT_MM;
  return 150.0 * (cap() > 0 ? std::min(law, cap()) : law);
}

// The exact sum of the sector times under the CAV law. A sector takes R_OUT_MM / (75 * speed_x *
// r) seconds and a step dr passes 2 * r * dr / K_MM2 sectors, so r cancels and the time is
// proportional to the radius travelled. An empty or reversed span costs nothing, which
// media_time_us relies on when it starts beyond the cap sector.
double SimulatedDrive::cav_time_us(double a, double b) const {
  if (b <= a) return 0;
  const double ra = std::sqrt(R_IN_MM * R_IN_MM + a * K_MM2);
  const double rb = std::sqrt(R_IN_MM * R_IN_MM + b * K_MM2);
  return 2.0 * R_OUT_MM * (rb - ra) / (75.0 * profile_.speed_x * K_MM2) * 1e6;
}

double SimulatedDrive::media_time_us(std::uint32_t start, std::uint32_t count) const {
  if (count == 0) return 0;
  if (!profile_.cav) {
    double us = 0;
    const std::uint64_t end = static_cast<std::uint64_t>(start) + count;
    // Adds up zone by zone, each at its constant speed. With "0:8, 10000:16", 300 sectors from
    // 9900 cost 100 / 600 s plus 200 / 1200 s, together 333333 us.
    for (std::uint64_t s = start; s < end;) {
      const std::uint64_t e = std::min<std::uint64_t>(end, zone_end(static_cast<std::uint32_t>(s)));
      us += static_cast<double>(e - s) / (75.0 * clv_x(static_cast<std::uint32_t>(s))) * 1e6;
      s = e;
    }
    return us;
  }
  const double a = start, b = static_cast<double>(start) + count, sc = cap_sector();
  // The part of the span beyond the cap sector, which is read at constant speed. Without a cap sc
  // is infinite and this is 0, so the next line never divides by a cap of 0.
  const double capped = std::max(0.0, b - std::max(a, sc));
  return cav_time_us(a, std::min(b, sc)) + (capped > 0 ? capped / (75.0 * cap()) * 1e6 : 0.0);
}

double SimulatedDrive::transfer_time_us(std::uint32_t start, std::uint32_t count) const {
  const double host = count * (CD_SECTOR_BYTES / 1024.0) / profile_.interface_kbps * 1e6;
  // The drive sends to the host while it reads, so the slower of the two sets the time, not their
  // sum.
  return std::max(media_time_us(start, count), host);
}

// Needs a count above 0: an empty span takes no time, and the time is the divisor.
double SimulatedDrive::rate_kbps(std::uint32_t start, std::uint32_t count) const {
  return count * (CD_SECTOR_BYTES / 1024.0) / (transfer_time_us(start, count) / 1e6);
}

// The settle time is the floor of any real move, and the rest grows with the share of the radius
// crossed. With settle_ms 10 and full_stroke_ms 110, half the stroke takes 60 ms. The parser
// refuses a settle time above the full stroke, so a longer move never takes less time.
double SimulatedDrive::seek_time_us(std::uint32_t from, std::uint32_t to) const {
  if (from == to) return 0;
  const double stroke = std::fabs(radius_mm(to) - radius_mm(from)) / (R_OUT_MM - R_IN_MM);
  return (profile_.settle_ms + (profile_.full_stroke_ms - profile_.settle_ms) * stroke) * 1000.0;
}

double SimulatedDrive::time_to_reach_us(std::uint32_t head, std::uint32_t target) const {
  return overhead_us() + seek_time_us(head, target);
}

// Sectors the media passes under the head in `us` from sector `from`.
std::uint32_t SimulatedDrive::sectors_in_time(std::uint32_t from, double us) const {
  double n;
  const double sc = cap_sector();
  if (!profile_.cav) {
    n = 0;
    for (double s = from, left = us; left > 0;) {
      const double end = zone_end(static_cast<std::uint32_t>(s));
      const double x = clv_x(static_cast<std::uint32_t>(s));
      const double more = left / 1e6 * 75.0 * x;
      if (s + more <= end) {
        n += more;
        break;
      }
      n += end - s;
      left -= (end - s) / (75.0 * x) * 1e6;
      s = end;
    }
  } else if (from >= sc) {
    n = us / 1e6 * 75.0 * cap();
  } else {
    // Under the CAV law the radius grows linearly with time, so this steps the radius and turns it
    // back into sectors. If that passes the cap sector, only the time up to there follows the law
    // and the remainder runs at the cap.
    const double rb = radius_mm(from) + us / 1e6 * 75.0 * profile_.speed_x * K_MM2 / (2.0 * R_OUT_MM);
    n = (rb * rb - R_IN_MM * R_IN_MM) / K_MM2 - from;
    if (from + n > sc) n = sc - from + (us - cav_time_us(from, sc)) / 1e6 * 75.0 * cap();
  }
  // Written as !(n > 0) so that NaN gives 0 too. The clamp below is needed because converting a
  // double outside the range of uint32_t is undefined. A sector partly passed is not counted.
  if (!(n > 0)) return 0;
  return n >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

ReadSpeedAnswer SimulatedDrive::set_read_speed(double x) {
  // A change of speed waits for nothing here; the read-ahead goes on at the
  // new law from the next request.
  cap_x_ = x > 0 ? x : 0;
  // With zones the top speed is that of the last zone, the outermost one. The answer is the lower
  // of that and the request, so 24 on a 48x drive answers 24, and 0 lifts the cap and answers 48.
  const double top = profile_.zones.empty() ? profile_.speed_x : profile_.zones.back().second;
  return {true, cap_x_ > 0 ? std::min(cap_x_, top) : top, std::string()};
}

std::uint32_t SimulatedDrive::first_unreadable(std::uint32_t from) const {
  // Finds the first run that ends after from. If from lies inside it the answer is from itself:
  // with the run [10, 21), 15 gives 15, 5 gives 10, and 21 goes on to the next run.
  auto it = std::upper_bound(bad_runs_.begin(), bad_runs_.end(), from,
                             [](std::uint32_t s, const auto& run) { return s < run.second; });
  return it == bad_runs_.end() ? NONE : std::max(it->first, from);
}

// Finds the nearest unreadable, weak or slow sector, or end if there is none before it. It counts
// no read against a weak sector, so cache_now may call it at any time; first_failing is the one
// that counts.
std::uint32_t SimulatedDrive::first_defect(std::uint32_t from, std::uint32_t end) const {
  std::uint32_t d = first_unreadable(from);
  auto w = profile_.weak.lower_bound(from);
  if (w != profile_.weak.end()) d = std::min(d, w->first);
  for (const SimProfile::SlowRun& r : profile_.slow)
    if (r.last >= from) d = std::min(d, std::max(r.first, from));
  return std::min(d, end);
}

// The c2 sectors of [from, end), in sector order; where runs overlap the
// last one named counts.
void SimulatedDrive::note_c2(std::uint32_t from, std::uint32_t end) {
  std::map<std::uint32_t, std::uint32_t> found;
  const auto in_audio = [&](std::uint64_t s) {
    for (const Track& t : audio_tracks_)
      if (s >= t.first && s < static_cast<std::uint64_t>(t.first) + t.length) return true;
    return false;
  };
  for (const SimProfile::C2Run& r : profile_.c2)
    for (std::uint64_t s = std::max(r.first, from); s <= r.last && s < end; ++s)
      if (c2_on_ || in_audio(s)) found[static_cast<std::uint32_t>(s)] = r.bytes;
  for (const auto& [s, n] : found) c2_log_.push_back({s, n});
}

double SimulatedDrive::slow_extra_us(std::uint32_t from, std::uint32_t end) const {
  double us = 0;
  for (const SimProfile::SlowRun& r : profile_.slow) {
    const std::uint64_t a = std::max(r.first, from);
    const std::uint64_t b = std::min<std::uint64_t>(static_cast<std::uint64_t>(r.last) + 1, end);
    // Where slow runs overlap their delays add up. The run 500-509 at 20 ms, read over [505, 520),
    // costs five sectors, 100000 us.
    if (b > a) us += static_cast<double>(b - a) * r.extra_ms * 1000.0;
  }
  return us;
}

// The first sector of [from, end) that fails this read. Weak sectors passed on
// the way count this read: one still owing failures fails it, one that has
// failed its k reads succeeds and starts its count over.
std::uint32_t SimulatedDrive::first_failing(std::uint32_t from, std::uint32_t end) {
  // Weak sectors beyond the first unreadable one are left out, since the head does not get that
  // far. With k = 2 a weak sector fails twice, succeeds on the third read and fails again on the
  // fourth. As this changes the counts, a read must call it just once.
  const std::uint32_t bad = std::min(first_unreadable(from), end);
  for (auto w = profile_.weak.lower_bound(from); w != profile_.weak.end() && w->first < bad; ++w) {
    std::uint32_t& failed = weak_failed_[w->first];
    if (failed < w->second) {
      ++failed;
      return w->first;
    }
    failed = 0;
  }
  return bad;
}

// Gives the cached sectors [lo, hi) at now_us without storing anything. The read-ahead has run
// from ra_pos_ since ra_us_ and stops at the disc's end, at a defect, or cache_sectors_ past the
// last request. With room for 64 sectors, ra_pos_ and asked_end_ at 100 and lo_ at 80, a long
// pause gives hi 164 and lo 100: the new sectors push out the old.
SimulatedDrive::Cache SimulatedDrive::cache_now(std::uint64_t now_us) const {
  if (!started_) return {0, 0};
  const double idle = now_us > ra_us_ ? static_cast<double>(now_us - ra_us_) : 0.0;
  const std::uint64_t full = static_cast<std::uint64_t>(asked_end_) + cache_sectors_;
  std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(full, sectors_));
  limit = std::max(ra_pos_, first_defect(ra_pos_, limit));
  const std::uint64_t ahead = static_cast<std::uint64_t>(ra_pos_) + sectors_in_time(ra_pos_, idle);
  const std::uint32_t hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, ahead));
  const std::uint32_t lo = std::max(lo_, hi > cache_sectors_ ? hi - cache_sectors_ : 0);
  return {std::min(lo, hi), hi};
}

std::uint32_t SimulatedDrive::head_position() {
  return started_ ? cache_now(clock().now_us()).hi : 0;
}

int SimulatedDrive::deliver(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) {
  std::uint32_t from_image = 0;
  // Sectors beyond the image's end read as zeros: 20 sectors from 990 of a 1000-sector image are
  // 10 from the image and 10 blank. Without an image backing_sectors_ is 0, so the null backing_
  // is not touched.
  if (start < backing_sectors_) from_image = std::min(count, backing_sectors_ - start);
  if (from_image > 0) {
    const int rc = backing_->read(start, from_image, buf);
    if (rc != ERROR_NONE) return rc;
  }
  std::memset(buf + static_cast<size_t>(from_image) * CD_SECTOR_BYTES, 0,
              static_cast<size_t>(count - from_image) * CD_SECTOR_BYTES);
  return ERROR_NONE;
}

// Needs room in buf for count sectors. On a failure the sectors before the failing one are still
// in buf and the time spent still passes, except that a drive with unplaced failures delivers
// none.
int SimulatedDrive::read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) {
  if (count == 0) return ERROR_NONE;
  Clock& c = clock();
  const std::uint64_t t0 = c.now_us();
  const Cache cached = cache_now(t0);
  const std::uint32_t head = cached.hi;
  const std::uint64_t end = static_cast<std::uint64_t>(start) + count;
  const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, sectors_));

  double us = overhead_us();
  std::uint32_t media_from = start;
  const bool hit = start >= cached.lo && start < cached.hi;
  // The cached part costs interface time only. If the request runs on past it, the head is already
  // at cached.hi, so the rest follows from the media without a seek.
  if (hit) {
    media_from = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, cached.hi));
    us += (media_from - start) * (CD_SECTOR_BYTES / 1024.0) / profile_.interface_kbps * 1e6;
  } else {
    us += seek_time_us(head, start);
  }

  int rc = ERROR_NONE;
  std::uint32_t got_to = limit;  // delivered sectors end here
  if (media_from < limit) {
    // The media is paid for up to the failing sector, then error_ms once for the drive's attempts
    // on it. A request served wholly from the cache skips this, so it neither fails nor counts
    // against a weak sector.
    got_to = first_failing(media_from, limit);
    us += transfer_time_us(media_from, got_to - media_from) + slow_extra_us(media_from, got_to);
    if (got_to < limit) {
      us += profile_.error_ms * 1000.0;
      rc = ERROR_NOT_READY;
    }
  }
  // Past the disc's end limit is below start, so got_to is pulled up to show that nothing was
  // delivered. A read that crosses the end delivers its first part: 10 sectors from 995 on a disc
  // of 1000 give 5 and ERROR_NOT_READY.
  if (start >= sectors_) got_to = start;
  if (got_to < end) rc = ERROR_NOT_READY;  // a failing sector, or past the disc's end
  // A drive that does not place its failures delivers nothing of the command.
  last_located_ = !(rc == ERROR_NOT_READY && profile_.unplaced_failures);
  if (!last_located_) got_to = start;
  if (got_to > start) {
    const int data_rc = deliver(start, got_to - start, buf);
    if (data_rc != ERROR_NONE) rc = data_rc;
    if (c2_on_ || !audio_tracks_.empty()) note_c2(start, got_to);
  }

  const std::uint64_t t_end = t0 + static_cast<std::uint64_t>(std::llround(us));
  if (hit && media_from == end) {
    // Served from the cache alone: the read-ahead went on meanwhile, and it
    // now fills ahead of this request. The sectors after it are wanted, so an
    // earlier request re-read must not let the read-ahead push them out.
    ra_pos_ = cached.hi;
    ra_us_ = t0;
    asked_end_ = static_cast<std::uint32_t>(end);
  } else {
    // The head rests where the transfer stopped; the cache keeps the
    // contiguous good sectors that end there.
    ra_pos_ = std::min(got_to, sectors_);
    ra_us_ = t_end;
    asked_end_ = ra_pos_;
    const std::uint32_t first = hit ? cached.lo : std::min(start, ra_pos_);
    lo_ = std::max(first, ra_pos_ > cache_sectors_ ? ra_pos_ - cache_sectors_ : 0);
    // Moves lo_ past the last defect in the range. A weak or slow sector read successfully
    // therefore does not stay cached, and reading it again goes to the media and meets its
    // failures or delay anew. After a read of 100 to 119 with a slow sector at 110, lo_ is 111.
    for (std::uint32_t d = first_defect(lo_, ra_pos_); d < ra_pos_; d = first_defect(d + 1, ra_pos_)) lo_ = d + 1;
  }
  started_ = true;

  const std::uint64_t now = c.now_us();
  // Copying the data took time of its own, so only the remainder is slept. If t_end has already
  // passed, the unsigned difference would wrap, hence the test.
  if (t_end > now) c.sleep_us(t_end - now);
  return rc;
}

// Switching either way drops the notes not yet taken, so a later take_c2 holds none from before
// the switch.
bool SimulatedDrive::use_c2(bool on, std::string&) {
  c2_on_ = on;
  c2_log_.clear();
  return true;
}

std::vector<C2Note> SimulatedDrive::take_c2() { return std::exchange(c2_log_, {}); }

bool SimulatedDrive::read_audio_sectors(bool on, std::string& why) {
  // Cleared before anything else, so switching off or being refused leaves no audio tracks behind;
  // read and note_c2 take an empty list as audio reading being off. The list is a copy made at the
  // switch.
  audio_tracks_.clear();
  if (!profile_.reads_audio) {
    if (on) why = "this drive cannot read audio sectors";
    return false;
  }
  // A plain image behind a track key reads every sector anyway.
  std::string plain;
  if (backing_) backing_->read_audio_sectors(on, plain);
  if (on)
    for (const Track& t : tracks())
      if (t.audio) audio_tracks_.push_back(t);
  return true;
}

namespace {

bool read_profile(const std::string& profile_path, SimProfile& profile, std::string& error) {
  std::string text;
  if (!read_text_file(profile_path, text, error)) return false;
  const size_t slash = profile_path.find_last_of('/');
  // The directory that relative paths in the profile start from: "/x/a.sim" gives "/x", "a.sim"
  // gives ".", and "/a.sim" keeps its slash rather than becoming empty.
  const std::string dir = slash == std::string::npos ? "." : profile_path.substr(0, slash == 0 ? 1 : slash);
  // Set before the parse, so a name key in the profile replaces it.
  profile.name = short_name_of_path(profile_path);
  std::string why;
  if (!parse_sim_profile(text, dir, profile, why)) {
    error = profile_path + ": " + why;
    return false;
  }
  return true;
}

std::unique_ptr<SimulatedDrive> disc_of(SimProfile profile, const std::string& profile_path, std::string& error) {
  std::string why;
  std::unique_ptr<DriveProvider> backing;
  if (!profile.image.empty()) {
    backing = open_image(profile.image, why);
    if (!backing) {
      error = profile_path + ": image " + why;
      return nullptr;
    }
  }
  // An image that opens but has no sectors is refused as well, unless the profile gives a count,
  // which then makes a blank disc of that size.
  if (profile.sectors == 0 && (!backing || backing->sector_count() == 0)) {
    error = profile_path + ": no image and no sectors = COUNT: the disc would be empty";
    return nullptr;
  }
  return std::make_unique<SimulatedDrive>(std::move(profile), std::move(backing));
}

}  // namespace

std::unique_ptr<SimulatedDrive> open_simulated_disc(const std::string& profile_path, std::string& error) {
  SimProfile profile;
  if (!read_profile(profile_path, profile, error)) return nullptr;
  // A disc inside a changer may not list discs itself, which keeps changers from nesting.
  if (!profile.discs.empty()) {
    error = profile_path + ": a changer's disc is no changer";
    return nullptr;
  }
  return disc_of(std::move(profile), profile_path, error);
}

std::unique_ptr<DriveProvider> open_simulated_drive(const std::string& profile_path, std::string& error) {
  SimProfile profile;
  if (!read_profile(profile_path, profile, error)) return nullptr;
  // A profile with disc lines goes to the changer before disc_of, so it needs neither an image nor
  // a sector count of its own.
  if (!profile.discs.empty()) {
    std::string why;
    std::unique_ptr<DriveProvider> changer = open_changer(profile, why);
    if (!changer) error = profile_path + ": " + why;
    return changer;
  }
  return disc_of(std::move(profile), profile_path, error);
}

}  // namespace platform
