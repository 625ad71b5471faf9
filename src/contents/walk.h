// The directory walk over the disc's drive letter and the Summary size
// command that counts its directories, files and bytes.
#pragma once
#include <cstdint>

namespace contents {

// Attribute bit of a subdirectory in a directory search entry.
constexpr std::uint8_t ATTR_SUBDIR = 0x10;

// Counters of the last walk; reset only when a walk starts. The byte sum is
// 64-bit: a DVD's files pass 2 GiB.
struct WalkCounts {
  std::int32_t walk_dir_count = 0;
  std::int32_t walk_file_count = 0;
  std::int64_t walk_total_bytes = 0;
  // The first directory the walk found short is on the window: later ones
  // leave it there.
  bool problem_shown = false;
};
WalkCounts& walk_counts();

// Walks the directory `path` ("D:" or "D:\DIR\SUB", no trailing backslash)
// and everything below it; nested false resets the counters first. Entries
// whose names begin with "." are neither walked nor counted as directories.
// Input is read at every entry; a subdirectory beyond the path limit ends
// the walk with 2 and a line saying so in the window.
// Returns the last directory search result of this level (-1 when its
// listing ended), or 0 when a pending error stopped it.
int walk_tree(const char* path, bool nested);

// The Summary size of files on CD command.
void show_summary_size();

// The last `width` characters of text, or all of it when shorter.
const char* last_chars(const char* text, int width);

}  // namespace contents
