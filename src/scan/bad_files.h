// The search for the disc's files and directories whose sectors meet a bad
// run: walks the directory tree of the active drive, lists the matches in
// files.lst (one path and CR LF each) and shows them in a scrolling window.
#pragma once
#include <cstdint>
#include <string>

namespace scan {

struct BadFilesSearch {
  // The list as it goes into files.lst: paths, each followed by CR LF. Grows
  // as needed (a disc with many damaged files does not overrun anything).
  std::string list;
  std::uint16_t examined_count = 0;  // directory entries examined
  std::uint16_t found_count = 0;     // entries listed
  // The first directory the walk found short, and why ("" when none was):
  // shown in the progress window and at the foot of the table.
  std::string problem;
};

// The last search (its list is the content of files.lst).
BadFilesSearch& bad_files();

// Runs the search from root ("E:"). Nothing happens while the table of bad
// sectors is empty; files.lst is written (in the current directory) only
// when something matched. Errors are left in pending_error.
void search_bad_files(const char* root);

// The walk of one directory ("E:" for the root, no trailing backslash).
void walk_bad_files(const std::string& dir);

// The sectors [first, end) of a directory entry: extent_start counts logical
// blocks of block_size bytes; a last partial sector counts.
struct SectorSpan {
  std::uint64_t first = 0, end = 0;
};
SectorSpan entry_sectors(std::uint32_t extent_start, std::uint16_t block_size, std::uint64_t data_length);

// Index of the first run of the table the entry meets (its first sector lies
// in the run, or the run's first sector lies in the entry), or -1.
int first_matching_run(SectorSpan entry);

// The window of the found entries, until Esc.
void show_bad_files_table();

// Seeks to offset and writes count bytes from buffer in pieces of at most
// 32768 bytes. Bytes written, or -1 as soon as the seek or a write fails.
std::int32_t file_write_long(int handle, std::int32_t offset, std::uint32_t count, const void* buffer);

}  // namespace scan
