#include "report/mapfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace report {

namespace {

constexpr std::string_view NONFATAL_TAG = "# telvorn non-fatal:";
constexpr std::string_view C2_TAG = "# telvorn C2:";
constexpr std::string_view AREA_STATUSES = "?*/-+";
constexpr std::string_view POSITION_STATUSES = "?*/-FG+";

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

std::string hex(std::uint64_t v, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(v));
  return text;
}

bool is_bad(char s) { return s == '-' || s == '*' || s == '/' || s == SECTOR_NONFATAL; }

}  // namespace

bool parse_mapfile(std::string_view text, Mapfile& out, std::string& error) {
  out = Mapfile{};
  bool have_position = false;
  int line_no = 0;
  std::uint64_t next_pos = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    const auto fail = [&](const char* why) {
      error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (line.starts_with(NONFATAL_TAG)) {
      const auto f = fields_of(line.substr(NONFATAL_TAG.size()));
      MapArea a;
      if (f.size() != 2 || !number_of(f[0], a.pos) || !number_of(f[1], a.size)) return fail("bad non-fatal range");
      out.nonfatal.push_back(a);
      continue;
    }
    if (line.starts_with(C2_TAG)) {
      const auto f = fields_of(line.substr(C2_TAG.size()));
      MapArea a;
      if (f.size() != 2 || !number_of(f[0], a.pos) || !number_of(f[1], a.size)) return fail("bad C2 range");
      out.c2.push_back(a);
      continue;
    }
    const auto f = fields_of(line);
    if (f.empty() || f[0][0] == '#') continue;
    if (!have_position) {
      if (f.size() < 2 || f.size() > 3 || !number_of(f[0], out.current_pos) ||
          !one_char_of(f[1], POSITION_STATUSES, out.current_status))
        return fail("not a current-position line");
      std::uint64_t pass = 1;
      if (f.size() == 3 && (!number_of(f[2], pass) || pass < 1 || pass > 5)) return fail("bad pass number");
      out.current_pass = static_cast<int>(pass);
      have_position = true;
      continue;
    }
    MapArea a;
    if (f.size() != 3 || !number_of(f[0], a.pos) || !number_of(f[1], a.size) ||
        !one_char_of(f[2], AREA_STATUSES, a.status))
      return fail("not a \"pos size status\" line");
    if (a.size == 0 || a.pos + a.size < a.pos) return fail("empty or overflowing area");
    if (a.pos < next_pos) return fail("areas overlap or are out of order");
    next_pos = a.pos + a.size;
    out.areas.push_back(a);
  }
  if (!have_position) {
    error = "no current-position line: not a ddrescue mapfile";
    return false;
  }
  return true;
}

bool read_mapfile(const std::string& path, Mapfile& out, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!parse_mapfile(ss.str(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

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
    if (a.pos >= total) break;
    const std::uint64_t end = std::min(a.pos + a.size, total);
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
  for (const MapArea& a : map.nonfatal) {
    const std::uint64_t lo = a.pos / sector_bytes;
    const std::uint64_t hi = std::min<std::uint64_t>((a.pos + a.size + sector_bytes - 1) / sector_bytes, sectors);
    for (std::uint64_t i = lo; i < hi; ++i)
      if (s[i] == '-') s[i] = SECTOR_NONFATAL;
  }
  return s;
}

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

std::vector<BadRunEntry> runs_of_statuses(const std::vector<char>& statuses, std::uint64_t max_run) {
  std::vector<BadRunEntry> runs;
  for (std::size_t i = 0; i < statuses.size();) {
    if (!is_bad(statuses[i])) {
      ++i;
      continue;
    }
    BadRunEntry r{i, 0, false};
    while (i < statuses.size() && is_bad(statuses[i]) && r.count < max_run) {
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
    const std::uint64_t lo = a.pos / sector_bytes, hi = (a.pos + a.size + sector_bytes - 1) / sector_bytes;
    runs.push_back({lo, hi - lo, true});
  }
  return normalise_runs(std::move(runs));
}

}  // namespace report
