#include "platform/dos/find.h"

#include <cstring>
#include <string>

#include "platform/cdfs/cdfs.h"
#include "platform/dos/files.h"
#include "platform/drives/disc_layout.h"
#include "platform/drives/drive.h"

namespace platform {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A name or a wildcard pattern as the 11 characters of its FCB form:
// base blank-padded to 8, extension to 3; "*" fills its field with "?".
void fcb_form(const std::string& s, char out[11]) {
  std::memset(out, ' ', 11);
  const std::size_t dot = s.find('.');
  const std::string base = s.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  auto fill = [](const std::string& part, char* field, int width) {
    int i = 0;
    for (char c : part) {
      if (i == width) break;
      if (c == '*') {
        while (i < width) field[i++] = '?';
        break;
      }
      field[i++] = upper(c);
    }
  };
  fill(base, out, 8);
  fill(ext, out + 8, 3);
}

bool matches(const std::string& name, const std::string& pattern) {
  char p[11];
  fcb_form(pattern, p);
  const bool match_all = std::memcmp(p, "???????????", 11) == 0;
  if (name == "." || name == "..") return match_all;
  char n[11];
  fcb_form(name, n);
  for (int i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

// The drive's reads through the directory cache, with the critical-error
// prompt behind every failure. The cache sits below the prompt: what Ignore
// makes of a sector is never kept as the disc's. A sector that would not
// read is said in `failed`.
cdfs::SectorReader prompting_reader(DriveProvider* drive, int drive_number, std::string& failed) {
  return [drive, drive_number, &failed](std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) {
    cdfs::DirectoryCache& cache = cdfs::directory_cache();
    for (;;) {
      cache.bind(*drive);
      const int rc = cache.read(lba, count, buf);
      if (rc == 0) return 0;
      const int answer = critical_error(rc, drive_number);
      if (answer == CRITICAL_RETRY) continue;
      if (answer == CRITICAL_IGNORE) {
        // What was there is unknown: zeros read as padding, no entries.
        std::memset(buf, 0, static_cast<std::size_t>(count) * cdfs::SECTOR_BYTES);
        if (failed.empty()) failed = "Sector " + std::to_string(lba) + " unreadable, taken as empty";
        return 0;
      }
      if (failed.empty()) failed = "Sector " + std::to_string(lba) + " cannot be read";
      return rc;  // Fail, or an Abort whose handler came back
    }
  };
}

void show(FindRecord* rec) {
  const FindRecord::Found& f = rec->found[rec->position++];
  rec->attr = f.attr;
  rec->size = f.size;
  std::memcpy(rec->name, f.name, sizeof rec->name);
}

}  // namespace

int find_first(const char* pattern, int attr_mask, FindRecord* rec) {
  if (rec == nullptr) return -1;
  rec->found.clear();
  rec->position = 0;
  rec->problem.clear();
  if (pattern == nullptr) return -1;
  const std::string p(pattern, strnlen(pattern, FIND_MAX_PATTERN + 1));
  if (p.size() > FIND_MAX_PATTERN || p.size() < 3 || p[1] != ':') return -1;
  const char letter = upper(p[0]);
  if (letter < 'D' || letter > 'Z') return -1;
  DriveProvider* drive = drive_at(letter - 'D');
  if (drive == nullptr) return -1;

  const std::size_t slash = p.rfind('\\');
  const std::string dir = slash == std::string::npos || slash < 2 ? std::string("\\") : p.substr(2, slash - 2);
  const std::string wildcard = slash == std::string::npos ? p.substr(2) : p.substr(slash + 1);
  if (wildcard.empty()) return -1;

  cdfs::directory_cache().bind(*drive);  // before anything is taken from it
  std::string failed;
  const cdfs::SectorReader read = prompting_reader(drive, letter - 'A', failed);
  cdfs::Volume volume;
  if (cdfs::open_volume(read, volume, nullptr, &cdfs::directory_cache(), volume_place(*drive)) != 0) {
    rec->problem = failed;
    return -1;
  }
  const auto each = [&](const cdfs::Entry& e) {
    const bool directory = (e.attr & cdfs::ATTR_DIRECTORY) != 0;
    if (directory && !(attr_mask & cdfs::ATTR_DIRECTORY)) return;
    if (e.name.size() > 12 || !matches(e.name, wildcard)) return;
    FindRecord::Found f{};
    f.attr = e.attr;
    f.size = e.size;
    std::memcpy(f.name, e.name.data(), e.name.size());
    rec->found.push_back(f);
  };
  std::vector<std::string> problems;
  const int rc =
      cdfs::for_each_listed(read, volume, dir.empty() ? std::string("\\") : dir, each, &cdfs::directory_cache(), &problems);
  rec->problem = !failed.empty() ? failed : problems.empty() ? std::string() : problems.front();
  if (rc != 0) {
    rec->found.clear();
    return -1;
  }
  if (rec->found.empty()) return -1;
  show(rec);
  return 0;
}

int find_next(FindRecord* rec) {
  if (rec == nullptr || rec->position >= rec->found.size()) return -1;
  show(rec);
  return 0;
}

}  // namespace platform
