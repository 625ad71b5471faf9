/*
 * Finds the Joliet tree of an ISO 9660 disc and turns its two-byte big-endian names into UTF-8.
 * find_joliet steps through the descriptors after the primary one and hands back where the root
 * directory lies; the caller then reads directories itself and passes their identifiers to
 * joliet_name. The two share no state, and the result is left untouched unless a usable descriptor
 * turns up.
 */
#include "platform/cdfs/joliet.h"

#include <cstring>
#include <vector>

#include "platform/machine/little_endian.h"

namespace platform::cdfs {
namespace {

constexpr std::uint32_t DESCRIPTOR_SEARCH_SECTORS = 32;
constexpr int SVD_TYPE = 2;
constexpr int SVD_ESCAPES = 88;
constexpr int SVD_VERSION = 6;

// Expects c to be at most 0x10FFFF and no surrogate; joliet_name sees to both. U+00E9 becomes C3
// A9: 0xC0 | 3, then 0x80 | 0x29.
void put_utf8(std::string& s, std::uint32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | c >> 6));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | c >> 12));
    s.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | c >> 18));
    s.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_joliet_escape(const std::uint8_t* e) {
  return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

}  // namespace

bool find_joliet(const SectorReader& read, const Volume& v, JolietVolume& out, int* rc) {
  if (rc != nullptr) *rc = 0;
  if (v.high_sierra) return false;
  std::vector<std::uint8_t> d(SECTOR_BYTES);
  // The bound ends the search on a disc whose descriptor set has no terminator.
  for (std::uint32_t lba = v.descriptor_sector + 1; lba < v.descriptor_sector + 1 + DESCRIPTOR_SEARCH_SECTORS; ++lba) {
    if (const int r = read(lba, 1, d.data()); r != 0) {
      if (rc != nullptr) *rc = r;
      return false;
    }
    if (std::memcmp(d.data() + 1, "CD001", 5) != 0) return false;
    if (d[0] == 255) return false;
    if (d[0] != SVD_TYPE || d[SVD_VERSION] != 1 || !is_joliet_escape(d.data() + SVD_ESCAPES)) continue;
    // The walker turns the extents of both trees into bytes with the one v.block_size, so a tree
    // in other units would be read from wrong places.
    if (le16(d.data() + 128) != v.block_size) continue;
    const std::uint8_t* root = d.data() + ISO_ROOT_RECORD;
    if (root[REC_LENGTH] < 34) continue;
    out.root_extent = le32(root + REC_EXTENT);
    out.root_size = le32(root + REC_DATA_LENGTH);
    out.root_xar = root[REC_XAR_LENGTH];
    return true;
  }
  return false;
}

std::string joliet_name(const std::uint8_t* id, std::size_t n, bool directory) {
  std::string s;
  s.reserve(n);
  std::size_t units = n / 2;
  // ";1" at the end of a file's name is its version.
  if (!directory) {
    // k counts UCS-2 units, two bytes apiece. For "A;12" it steps back from 4 to 2, finds ';' in
    // unit 1 and leaves one unit. Without digits after the ';' the name stays whole.
    std::size_t k = units;
    while (k > 0 && id[2 * (k - 1)] == 0 && id[2 * (k - 1) + 1] >= '0' && id[2 * (k - 1) + 1] <= '9') --k;
    if (k < units && k > 0 && id[2 * (k - 1)] == 0 && id[2 * (k - 1) + 1] == ';') units = k - 1;
  }
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(id[2 * i]) << 8 | id[2 * i + 1];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const std::uint32_t lo = static_cast<std::uint32_t>(id[2 * i + 2]) << 8 | id[2 * i + 3];
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the low half is skipped.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    put_utf8(s, c);
  }
  return s;
}

}  // namespace platform::cdfs
