// Every file and directory of the disc in the active drive, by the
// program's own directory search: the names the screens show.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/scan_report.h"

namespace report {

struct DiscEntry {
  std::string path;  // "/DIR/NAME.EXT", UTF-8 of the code page 437 names
  bool directory = false;
  std::uint64_t first_sector = 0;  // in the disc's sectors
  std::uint64_t length = 0;        // bytes
};

struct DiscTree {
  std::vector<DiscEntry> entries;  // in the order of the walk, parents first
  std::uint64_t directories = 0, files = 0, file_bytes = 0;
};

// The volume label of the last volume descriptor read, without the spaces
// that pad its field, as UTF-8.
std::string disc_label();

// Walks the whole tree. with_extents false leaves first_sector 0 and a
// directory's length 0 (no directory record is looked up: counting is
// quicker). 0, or the error code that stopped it (pending_error is cleared).
int walk_disc(DiscTree& tree, bool with_extents);

// The entries that runs meet, with their damage; a directory's path gets
// a trailing "/".
std::vector<DamagedFile> damaged_files(const DiscTree& tree, const std::vector<BadRunEntry>& runs,
                                               std::uint32_t sector_bytes);

// The disc's files and directories (walked with their extents) as entries
// for assess_scan's files at risk; the error that stopped the walk is
// cleared, and what was found before it is kept.
std::vector<DamagedFile> entries_for_risk();

}  // namespace report
