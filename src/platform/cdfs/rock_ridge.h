// Rock Ridge: the POSIX names, file types and relocated directories a
// directory record carries in its System Use area (SUSP entries, with
// continuation areas elsewhere on the disc).
#pragma once
#include <cstdint>
#include <string>

#include "platform/cdfs/cdfs.h"

namespace platform::cdfs {

struct RockRidge {
  bool any = false;           // at least one entry of the extension was found
  bool has_name = false;
  std::string name;           // NM pieces joined, bytes as the disc has them
  bool has_mode = false;
  std::uint32_t mode = 0;     // PX file mode (POSIX st_mode bits)
  bool symlink = false;       // SL present
  std::string link_target;    // SL components joined with '/'
  bool device = false;        // PN present
  bool relocated = false;     // RE: shown where its CL placeholder stands
  bool child_link = false;    // CL: this record stands for a relocated directory
  std::uint32_t child_extent = 0;
  bool parent_link = false;   // PL: the real parent of a relocated directory
  std::uint32_t parent_extent = 0;
  bool damaged = false;       // a continuation area off the volume or looping
};

// The System Use area of the record r (length `len`) starts this many bytes
// after the name and its padding.
std::size_t system_use_offset(const std::uint8_t* r);

// Whether the root's "." record starts its System Use area with an SP
// entry; *skip receives the bytes every other area skips (LEN_SKP).
bool has_susp(const std::uint8_t* root_self, std::size_t len, std::uint8_t* skip);

// Reads the Rock Ridge entries of the record r (length `len`) after `skip`
// bytes of its System Use area, following continuation areas. 0, or the
// reader's code for an unreadable continuation area.
int read_rock_ridge(const SectorReader& read, const Volume& v, const std::uint8_t* r, std::size_t len,
                    std::uint8_t skip, RockRidge& out);

}  // namespace platform::cdfs
