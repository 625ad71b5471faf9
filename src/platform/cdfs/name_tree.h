// The disc's tree under the names its owner gave: Rock Ridge names, else
// Joliet names, else the ISO 9660 identifiers without their version, with
// the file types Rock Ridge records and its relocated directories put back
// where they belong. The walk of the command-line reports; the full-screen
// lists keep the DOS view of cdfs.h.
//
// Directories are read sector by sector as long as the volume holds them
// (no bound on their entries); whatever still cuts a listing short is named
// in a problem, never passed over.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/cdfs/cdfs.h"

namespace platform::cdfs {

enum class FileKind : std::uint8_t { FILE, DIRECTORY, SYMLINK, DEVICE, FIFO, SOCKET };

const char* kind_name(FileKind k);  // "file", "directory", "symlink", ...

struct NamedExtent {
  std::uint32_t block = 0;  // first logical block of the data (after its extended attribute record)
  std::uint64_t bytes = 0;
};

struct NamedEntry {
  int depth = 0;            // 0 for an entry of the root
  std::string name;         // the user's name, bytes as the disc has them
  bool name_is_utf8 = false;  // decoded from Joliet's UCS-2
  std::string iso_path;     // "/DIR/NAME.EXT": where the primary tree has it (a relocated
                            // directory's contents under the relocation directory), versions dropped
  FileKind kind = FileKind::FILE;
  std::uint32_t extent = 0;  // first logical block of the record (extended attribute record included)
  std::uint8_t xar_length = 0;  // the extended attribute record before its data, in logical blocks
  std::uint8_t recorded[7] = {};  // the record's recording date (ECMA-119 9.1.5; High Sierra: 6 bytes)
  std::uint64_t size = 0;    // bytes, every extent summed
  std::vector<NamedExtent> extents;  // of a multi-extent file only, in order; of a UDF directory
                                     // its file entry, then its records
  std::string link_target;   // of a symbolic link
  bool past_volume = false;  // its data reach beyond the volume's end
};

struct TreeProblem {
  std::string path;    // "/dir/sub" of the directory (or entry) concerned, bytes as on the disc
  std::string reason;
  int code = 0;        // the reader's code when a read failed
};

// On a bridge disc (ISO 9660 and UDF) whose ISO 9660 tree has neither Rock
// Ridge nor Joliet names the tree of more entries is walked, of the two with
// as many the one of the longer names; on a UDF volume its own tree
// (iso_path then is its UDF path).
// Calls each(entry) for every entry but "." and "..", parents before their
// contents, in disc order; each returns false to stop the walk. Problems are
// appended as they are met. Returns 0, the reader's code that ended the walk
// (its problem names the directory), or -1 when `each` stopped it.
int walk_named_tree(const SectorReader& read, const Volume& v, const std::function<bool(const NamedEntry&)>& each,
                    std::vector<TreeProblem>& problems);

}  // namespace platform::cdfs
