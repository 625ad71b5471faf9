// The DOS directory search (find first / find next) on a CD-ROM drive
// letter, served by the disc file system over the drive table. Every read
// that fails meets the critical-error prompt: Retry reads again, Ignore
// takes the sector as empty, Fail (and an Abort that returns) makes the
// search report -1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cdfs/cdfs.h"

namespace platform {

// The longest pattern find_first takes: "E:", a directory path within the
// disc file system's one path limit, "\*.*". A longer pattern finds nothing.
constexpr std::size_t FIND_MAX_PATTERN = 2 + cdfs::MAX_PATH_CHARS + 4;

struct FindRecord {
  std::uint8_t attr = 0;     // 0x10 subdirectory
  std::uint64_t size = 0;    // bytes (past 4 GiB for a file of several extents)
  char name[13] = {};        // 8.3 form, NUL-terminated; "." and ".." in subdirectories

  // The search's own state: the matching entries of the directory, read at
  // find_first, and the next one to hand out.
  struct Found {
    std::uint8_t attr;
    std::uint64_t size;
    char name[13];
  };
  std::vector<Found> found;
  std::size_t position = 0;
  // Set by find_first: why this directory's listing is short ("" when it is
  // whole): what cut it or was passed over in it, or a sector that could not
  // be read (answered Fail or Ignore at the critical-error prompt).
  std::string problem;
};

// pattern: a drive letter, ":", optional "\DIR\SUB", then "\*.*" (or another
// 8.3 wildcard pattern); attr_mask 0x10 adds subdirectories to the files.
// Hidden entries are never returned. 0 and the first entry in rec, or -1.
int find_first(const char* pattern, int attr_mask, FindRecord* rec);
// 0 and the next entry, or -1 at the end of the directory.
int find_next(FindRecord* rec);

}  // namespace platform
