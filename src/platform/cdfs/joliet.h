// Joliet: the supplementary volume descriptor whose escape sequences name
// UCS-2, and its names (big-endian UCS-2, some writers' longer than 64
// characters) as UTF-8.
#pragma once
#include <cstdint>
#include <string>

#include "platform/cdfs/cdfs.h"

namespace platform::cdfs {

struct JolietVolume {
  std::uint32_t root_extent = 0, root_size = 0;
  std::uint8_t root_xar = 0;
};

// Looks for a Joliet descriptor in the descriptor set after the primary
// one. true when found; false also when a descriptor sector is unreadable
// (the names then come from the other trees). *rc receives the reader's code.
bool find_joliet(const SectorReader& read, const Volume& v, JolietVolume& out, int* rc = nullptr);

// A Joliet identifier as UTF-8, its ";version" dropped (a file's only);
// surrogate pairs are joined, a lone one becomes U+FFFD.
std::string joliet_name(const std::uint8_t* id, std::size_t n, bool directory);

}  // namespace platform::cdfs
