// Little-endian fields of the byte layouts the program reads (the disc's
// descriptors and directory records, telvorn.cfg, cdd.lst, the menu table),
// read byte by byte so the host's own byte order never matters.
#pragma once
#include <cstdint>

namespace platform {

constexpr std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace platform
