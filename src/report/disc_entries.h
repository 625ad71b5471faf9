// Every file and directory of the disc in the active drive under the names
// its owner gave (Rock Ridge, else Joliet, else the ISO 9660 names): the
// names of the command-line reports, the disc history and the files at
// risk. The full-screen lists keep the DOS view of the directory search.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/scan_report.h"

namespace report {

struct DiscEntry {
  std::string path;      // "/dir/name", UTF-8: the user's names
  std::string iso_path;  // "/DIR/NAME.EXT", UTF-8: the ISO 9660 identifiers without their version
  std::string_view kind = "file";  // file, directory, symlink, device, fifo, socket
  bool directory = false;
  std::uint64_t first_sector = 0;  // in the disc's sectors
  std::uint64_t length = 0;        // bytes, every extent summed
  struct Piece {
    std::uint64_t first_sector, length;
  };
  std::vector<Piece> pieces;  // the extents of a multi-extent file, empty for one
  std::string link_target;    // of a symbolic link, UTF-8
};

struct DiscTree {
  std::vector<DiscEntry> entries;  // in the order of the walk, parents first
  std::uint64_t directories = 0, files = 0, file_bytes = 0;
  // What cut the walk short or is damaged: "/dir: reason", UTF-8.
  std::vector<std::string> problems;
};

// The volume label of the last volume descriptor read, without the spaces
// that pad its field, as UTF-8.
std::string disc_label();

// Walks the whole tree. 0 when it was read whole and sound; otherwise the
// reader's code that ended it, or 21 for a tree that is damaged or cut
// short (tree.problems say where and why; what was read stays in tree),
// or the pending error that stopped it (cleared). with_extents is kept
// for the callers: extents always come with the walk.
int walk_disc(DiscTree& tree, bool with_extents);

// The same walk without keeping the entries: each gets them in walk order
// (false stops the walk); totals gets the counts and the problems.
int for_each_disc_entry(DiscTree& totals, const std::function<bool(const DiscEntry&)>& each);

// Whether runs meet the entry; its damage then in f. Links and devices
// have no data and are never met.
bool damage_of_entry(const DiscEntry& e, const std::vector<BadRunEntry>& runs, std::uint32_t sector_bytes,
                     DamagedFile& f);

// The entries that runs meet, with their damage; a directory's path gets
// a trailing "/". Links and devices have no data and are never met.
std::vector<DamagedFile> damaged_files(const DiscTree& tree, const std::vector<BadRunEntry>& runs,
                                       std::uint32_t sector_bytes);

// The disc's files and directories (walked with their extents) as entries
// for assess_scan's files at risk; the error that stopped the walk is
// cleared, and what was found before it is kept.
std::vector<DamagedFile> entries_for_risk();

}  // namespace report
