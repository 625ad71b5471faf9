/*
 * Reads, checks and writes ddrescue mapfiles, and converts between their byte areas and one status
 * character per sector. Text goes line by line through MapfileParser, whose finish() must follow
 * the last line, into a Mapfile that disc_mismatch() can then hold against a disc. Sector statuses
 * are made from the areas and can be turned back into areas or gathered into bad runs. What
 * ddrescue has no status for travels in tagged comment lines, which an ordinary mapfile reader
 * skips.
 */
#include "report/mapfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/drives/drive.h"
#include "platform/machine/machine.h"
#include "platform/machine/regular_file.h"
#include "report/fingerprint.h"

namespace report {

namespace {

constexpr std::string_view NONFATAL_TAG = "# telvorn non-fatal:";
constexpr std::string_view C2_TAG = "# telvorn C2:";
constexpr std::string_view DISC_TAG = "# telvorn disc:";
constexpr std::string_view AREA_STATUSES = "?*/-+";
constexpr std::string_view POSITION_STATUSES = "?*/-FG+";

// The fields are views into the line and must not outlive its text. Counting \r as a blank lets
// files with CRLF line ends be read.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A number as ddrescue writes it: hexadecimal with 0x, or decimal.
bool number_of(std::string_view field, std::uint64_t& value) {
  const std::string s(field);
  // strtoull() accepts a minus sign and wraps the value, so "-1" would become the largest 64-bit
  // number; signs are refused beforehand.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(s.c_str(), &end, 0);
  return errno == 0 && end == s.c_str() + s.size();
}

bool one_char_of(std::string_view field, std::string_view allowed, char& c) {
  if (field.size() != 1 || allowed.find(field[0]) == std::string_view::npos) return false;
  c = field[0];
  return true;
}

// The width is a minimum: 0x800 at width 8 gives 0x00000800, and longer values are not cut.
std::string hex(std::uint64_t v, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(v));
  return text;
}

// '?' is not bad, because nothing is known of such a sector yet.
bool is_bad(char s) { return s == '-' || s == '*' || s == '/' || s == SECTOR_NONFATAL; }

}  // namespace

namespace {

// The lines of a mapfile one by one, so that a file is never held whole.
class MapfileParser {
 public:
  // The result is emptied at the start and filled as lines arrive, so after a failure it still
  // holds what the earlier lines gave.
  explicit MapfileParser(Mapfile& out) : out_(out) { out_ = Mapfile{}; }
  bool line(std::string_view line, std::string& error);
  bool finish(std::string& error) const;
  int line_no() const { return line_no_; }

 private:
  Mapfile& out_;
  // The first line that is neither blank nor a comment must be the current position; this flag
  // makes the later ones areas.
  bool have_position_ = false;
  int line_no_ = 0;
  // The end of the last area. The next one may start there or later, so gaps are allowed and
  // overlaps are not.
  std::uint64_t next_pos_ = 0;
};

bool MapfileParser::line(std::string_view line, std::string& error) {
  ++line_no_;
  const auto fail = [&](const char* why) {
    error = "line " + std::to_string(line_no_) + ": " + why;
    return false;
  };
  if (line.find('\0') != std::string_view::npos) return fail("binary data (a NUL byte): not a ddrescue mapfile");
  // The tagged lines also begin with '#', so they must be recognised before the general comment
  // test further down, which would drop them.
  if (line.starts_with(NONFATAL_TAG)) {
    const auto f = fields_of(line.substr(NONFATAL_TAG.size()));
    MapArea a;
    if (f.size() != 2 || !number_of(f[0], a.pos) || !number_of(f[1], a.size)) return fail("bad non-fatal range");
    out_.nonfatal.push_back(a);
    return true;
  }
  if (line.starts_with(C2_TAG)) {
    const auto f = fields_of(line.substr(C2_TAG.size()));
    MapArea a;
    if (f.size() != 2 || !number_of(f[0], a.pos) || !number_of(f[1], a.size)) return fail("bad C2 range");
    out_.c2.push_back(a);
    return true;
  }
  if (line.starts_with(DISC_TAG)) {
    const auto f = fields_of(line.substr(DISC_TAG.size()));
    // A sector count of 0 is refused because disc_mismatch() takes 0 to mean that the mapfile has
    // no disc line.
    if (f.size() != 4 || f[0] != "fingerprint" || f[2] != "sectors" || !number_of(f[3], out_.disc_sectors) ||
        out_.disc_sectors == 0)
      return fail("bad disc line");
    // "-" stands for a fingerprint that was not known when the line was written, and is kept as
    // empty.
    out_.disc_fingerprint = f[1] == "-" ? std::string() : std::string(f[1]);
    if (f[1] != "-" && !is_fingerprint(out_.disc_fingerprint)) return fail("bad disc line");
    return true;
  }
  const auto f = fields_of(line);
  if (f.empty() || f[0][0] == '#') return true;
  if (!have_position_) {
    if (f.size() < 2 || f.size() > 3 || !number_of(f[0], out_.current_pos) ||
        !one_char_of(f[1], POSITION_STATUSES, out_.current_status))
      return fail("not a current-position line");
    // The pass number may be left out and then counts as 1.
    std::uint64_t pass = 1;
    if (f.size() == 3 && (!number_of(f[2], pass) || pass < 1 || pass > 5)) return fail("bad pass number");
    out_.current_pass = static_cast<int>(pass);
    have_position_ = true;
    return true;
  }
  MapArea a;
  if (f.size() != 3 || !number_of(f[0], a.pos) || !number_of(f[1], a.size) ||
      !one_char_of(f[2], AREA_STATUSES, a.status))
    return fail("not a \"pos size status\" line");
  // An unsigned sum that wraps comes out below pos. Refusing it here lets later code add pos and
  // size of an area without testing again.
  if (a.size == 0 || a.pos + a.size < a.pos) return fail("empty or overflowing area");
  if (a.pos < next_pos_) return fail("areas overlap or are out of order");
  next_pos_ = a.pos + a.size;
  out_.areas.push_back(a);
  return true;
}

bool MapfileParser::finish(std::string& error) const {
  if (have_position_) return true;
  error = "no current-position line: not a ddrescue mapfile";
  return false;
}

}  // namespace

bool parse_mapfile(std::string_view text, Mapfile& out, std::string& error) {
  MapfileParser p(out);
  while (!text.empty()) {
    // Without a final newline find() gives npos and substr() takes the rest, so the last line is
    // parsed either way.
    const std::size_t nl = text.find('\n');
    if (!p.line(text.substr(0, nl), error)) return false;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return p.finish(error);
}

bool read_mapfile(const std::string& path, Mapfile& out, std::string& error) {
  const int fd = platform::open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // The reason is taken from errno before close(), which may change it.
    error = path + ": " + platform::file_error_text(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > MAX_MAPFILE_BYTES) {
    ::close(fd);
    error = path + ": " + std::to_string(st.st_size) + " bytes, more than any mapfile of a disc (at most " +
            std::to_string(MAX_MAPFILE_BYTES >> 20) + " MiB): not a ddrescue mapfile";
    return false;
  }
  MapfileParser p(out);
  // Holds the line being gathered, which may span several pieces: a piece ending in the middle of
  // a line leaves its start here, and the next piece appends the rest.
  std::string line;
  std::vector<char> piece(65536);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    total += static_cast<std::uint64_t>(n);
    if (total > MAX_MAPFILE_BYTES) {
      error = "more than " + std::to_string(MAX_MAPFILE_BYTES >> 20) + " MiB: not a ddrescue mapfile";
      ok = false;
      break;
    }
    for (std::string_view rest(piece.data(), static_cast<std::size_t>(n)); ok && !rest.empty();) {
      const std::size_t nl = rest.find('\n');
      const std::string_view part = rest.substr(0, nl);
      line.append(part);
      // NUL and length are tested on unfinished lines too, so a large binary file fails early
      // instead of piling up in memory. The parser has not counted this line yet, hence line_no()
      // + 1 in the messages.
      if (part.find('\0') != std::string_view::npos) {
        // A disc image named where the mapfile belongs, most likely.
        error = "line " + std::to_string(p.line_no() + 1) + ": binary data (a NUL byte): not a ddrescue mapfile";
        ok = false;
      } else if (line.size() > MAX_MAPFILE_LINE) {
        error = "line " + std::to_string(p.line_no() + 1) + ": longer than " + std::to_string(MAX_MAPFILE_LINE) +
                " bytes: not a ddrescue mapfile";
        ok = false;
      } else if (nl != std::string_view::npos) {
        ok = p.line(line, error);
        line.clear();
      }
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    if (!ok) break;
  }
  ::close(fd);
  // A last line without a newline is still waiting here.
  if (ok && !line.empty()) ok = p.line(line, error);
  if (ok) ok = p.finish(error);
  if (!ok) error = path + ": " + error;
  return ok;
}

bool read_mapfile_of_disc(const std::string& path, const DiscExtent& disc, Mapfile& out, std::string& error) {
  // The mapfile is already in out when the disc check fails, so callers must go by the return
  // value.
  if (!read_mapfile(path, out, error)) return false;
  error = disc_mismatch(out, disc);
  if (error.empty()) return true;
  error = path + ": " + error;
  return false;
}

DiscExtent active_disc_extent() {
  DiscExtent d;
  // An empty fingerprint means unknown, and disc_mismatch() then compares only the sector counts
  // and the extent.
  if (read_disc_fingerprint(d.fingerprint) != 0) d.fingerprint.clear();
  platform::pending_error() = 0;
  d.sectors = cdrom::volume_drive_sectors();
  d.sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  if (platform::DriveProvider* p = platform::drive_at(cdrom::selected_cd_drive())) d.medium_sectors = p->sector_count();
  return d;
}

std::string disc_comment(const std::string& fingerprint, std::uint64_t sectors) {
  // The leading "# " is cut off because format_mapfile() puts it before every comment; the
  // finished line then starts with DISC_TAG, as the parser expects.
  return std::string(DISC_TAG.substr(2)) + " fingerprint " + (fingerprint.empty() ? "-" : fingerprint) + " sectors " +
         std::to_string(sectors);
}

std::string disc_mismatch(const Mapfile& map, const DiscExtent& disc) {
  // A mapfile without a disc line, such as one from ddrescue itself, is judged only by how far its
  // areas reach.
  if (map.disc_sectors != 0) {
    if (!map.disc_fingerprint.empty() && !disc.fingerprint.empty() && map.disc_fingerprint != disc.fingerprint)
      return "the mapfile is of another disc (fingerprint " + map.disc_fingerprint + "; this disc's is " +
             disc.fingerprint + ")";
    if (map.disc_sectors != disc.sectors)
      return "the mapfile is of another disc (" + std::to_string(map.disc_sectors) + " sectors; this disc has " +
             std::to_string(disc.sectors) + ")";
  }
  if (map.areas.empty() || disc.sector_bytes == 0) return std::string();
  // The areas are in order and do not overlap, so the last one reaches furthest.
  const MapArea& last = map.areas.back();
  const std::uint64_t end = last.pos + last.size;  // no overflow: the parser refuses it
  // Rounds up without adding to end, which could overflow: with sectors of 2048 bytes, 4097 gives
  // 2 + 1 = 3.
  const std::uint64_t reach = end / disc.sector_bytes + (end % disc.sector_bytes != 0);
  // The larger count is used, so areas past the volume's end are accepted as long as the medium
  // has those sectors.
  const std::uint64_t extent = std::max(disc.sectors, disc.medium_sectors);
  if (reach > extent)
    return "its areas reach sector " + std::to_string(reach) + ", past the end of this disc (" +
           std::to_string(extent) + " sectors): the mapfile is of another disc";
  return std::string();
}

// Each comment must be a single line, since text after a newline in it would lack the '#'. The
// position line has to come before the areas, or the parser would refuse the file.
std::string format_mapfile(const Mapfile& map, const std::vector<std::string>& comments) {
  std::string out;
  for (const std::string& c : comments) out += "# " + c + "\n";
  for (const MapArea& a : map.nonfatal) out += std::string(NONFATAL_TAG) + " " + hex(a.pos, 8) + " " + hex(a.size, 8) + "\n";
  for (const MapArea& a : map.c2) out += std::string(C2_TAG) + " " + hex(a.pos, 8) + " " + hex(a.size, 8) + "\n";
  out += "# current_pos  current_status  current_pass\n";
  out += hex(map.current_pos, 8) + "     " + map.current_status + "               " +
         std::to_string(map.current_pass) + "\n";
  out += "#      pos        size  status\n";
  for (const MapArea& a : map.areas) out += hex(a.pos, 8) + "  " + hex(a.size, 8) + "  " + a.status + "\n";
  return out;
}

std::vector<char> sector_statuses(const Mapfile& map, std::uint64_t sectors, std::uint32_t sector_bytes) {
  std::vector<char> s(sectors, '?');
  const std::uint64_t total = sectors * sector_bytes;
  for (const MapArea& a : map.areas) {
    // Areas are in order, so the first one past the end means that the rest are too.
    if (a.pos >= total) break;
    const std::uint64_t end = std::min(a.pos + a.size, total);
    // Good areas are rounded inwards and the others outwards, so a sector counts as good only when
    // all of it was read. With 2048-byte sectors, '+' over bytes 0 to 3071 marks sector 0 alone,
    // and '-' from 3072 to 4095 marks sector 1.
    if (a.status == '+') {
      // Only the sectors it covers whole.
      const std::uint64_t lo = (a.pos + sector_bytes - 1) / sector_bytes, hi = end / sector_bytes;
      for (std::uint64_t i = lo; i < hi; ++i)
        if (s[i] == '?') s[i] = '+';
    } else if (a.status != '?') {
      const std::uint64_t lo = a.pos / sector_bytes, hi = (end + sector_bytes - 1) / sector_bytes;
      for (std::uint64_t i = lo; i < hi; ++i) s[i] = a.status;
    }
  }
  // Applied after the areas and only to '-' sectors, so a non-fatal range over a sector since
  // marked good changes nothing.
  for (const MapArea& a : map.nonfatal) {
    const std::uint64_t lo = a.pos / sector_bytes;
    const std::uint64_t hi = std::min<std::uint64_t>((a.pos + a.size + sector_bytes - 1) / sector_bytes, sectors);
    for (std::uint64_t i = lo; i < hi; ++i)
      if (s[i] == '-') s[i] = SECTOR_NONFATAL;
  }
  return s;
}

// Two passes over the same statuses. In the first a non-fatal sector counts as '-', because areas
// have no status of its own for it; the second lists the non-fatal stretches apart. One good, one
// fatal, two non-fatal and one good sector give areas of 1, 3 and 1 sectors, and a non-fatal range
// over sectors 2 and 3. sector_statuses() joins the two again.
Mapfile mapfile_of_statuses(const std::vector<char>& statuses, std::uint32_t sector_bytes) {
  Mapfile m;
  const auto area_status = [](char c) { return c == SECTOR_NONFATAL ? '-' : c; };
  for (std::size_t i = 0; i < statuses.size();) {
    std::size_t j = i + 1;
    while (j < statuses.size() && area_status(statuses[j]) == area_status(statuses[i])) ++j;
    m.areas.push_back({i * std::uint64_t{sector_bytes}, (j - i) * std::uint64_t{sector_bytes}, area_status(statuses[i])});
    i = j;
  }
  for (std::size_t i = 0; i < statuses.size();) {
    if (statuses[i] != SECTOR_NONFATAL) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < statuses.size() && statuses[j] == SECTOR_NONFATAL) ++j;
    m.nonfatal.push_back({i * std::uint64_t{sector_bytes}, (j - i) * std::uint64_t{sector_bytes}, '-'});
    i = j;
  }
  return m;
}

// Looks only at the first zone sectors of each block. With block 100, zone 10 and end 250 these
// are sectors 0 to 9, 100 to 109 and 200 to 209; a single '?' among them gives false. A block of 0
// gives false as well.
bool zones_tried(const std::vector<char>& statuses, std::uint64_t block, std::uint64_t zone, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, statuses.size());
  for (std::uint64_t first = 0; block > 0 && first < end; first += block)
    for (std::uint64_t s = first; s < std::min(first + zone, end); ++s)
      if (statuses[s] == '?') return false;
  return block > 0;
}

// Longer stretches are split: five bad sectors with a max_run of 2 give runs of 2, 2 and 1.
// max_run must be at least 1, because the inner loop is what moves i past a bad sector.
std::vector<BadRunEntry> runs_of_statuses(const std::vector<char>& statuses, std::uint64_t max_run) {
  std::vector<BadRunEntry> runs;
  for (std::size_t i = 0; i < statuses.size();) {
    if (!is_bad(statuses[i])) {
      ++i;
      continue;
    }
    BadRunEntry r{i, 0, false};
    while (i < statuses.size() && is_bad(statuses[i]) && r.count < max_run) {
      // One sector that is not non-fatal makes its run fatal, but not the other pieces of a split
      // stretch.
      if (statuses[i] != SECTOR_NONFATAL) r.fatal = true;
      ++r.count;
      ++i;
    }
    runs.push_back(r);
  }
  return runs;
}

std::vector<BadRunEntry> runs_of_areas(const Mapfile& map, std::string_view statuses, std::uint32_t sector_bytes) {
  std::vector<BadRunEntry> runs;
  for (const MapArea& a : map.areas) {
    if (statuses.find(a.status) == std::string_view::npos) continue;
    // Rounded outwards, so two areas that meet inside a sector both count it and their runs
    // overlap until normalise_runs(). With 2048-byte sectors, areas meeting at byte 3072 share
    // sector 1.
    const std::uint64_t lo = a.pos / sector_bytes, hi = (a.pos + a.size + sector_bytes - 1) / sector_bytes;
    runs.push_back({lo, hi - lo, true});
  }
  return normalise_runs(std::move(runs));
}

}  // namespace report
