#include "report/fingerprint.h"

#include <array>
#include <cstring>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/cdfs/cdfs.h"
#include "platform/dos/buffers.h"
#include "platform/machine/little_endian.h"
#include "platform/machine/machine.h"

namespace report {

namespace {

using platform::cdfs::SECTOR_BYTES;

struct Fnv1a {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void add32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    add(b, 4);
  }
};

}  // namespace

std::uint32_t root_directory_sector(const std::uint8_t* descriptor) {
  const bool high_sierra = std::memcmp(descriptor + 9, "CDROM", 5) == 0;
  using namespace platform::cdfs;
  return platform::le32(descriptor + (high_sierra ? HSG_ROOT_RECORD : ISO_ROOT_RECORD) + REC_EXTENT);
}

std::string disc_fingerprint(const std::uint8_t* descriptor, std::uint32_t sector_count,
                             const std::uint8_t* root_sector) {
  Fnv1a f;
  f.add(descriptor, SECTOR_BYTES);
  f.add32(sector_count);
  if (root_sector) f.add(root_sector, SECTOR_BYTES);
  else f.add32(root_directory_sector(descriptor));
  static const char HEX[] = "0123456789abcdef";
  std::string out(FINGERPRINT_DIGITS, '0');
  for (std::size_t i = 0; i < FINGERPRINT_DIGITS; ++i) out[i] = HEX[(f.h >> (60 - 4 * i)) & 0xF];
  return out;
}

bool is_fingerprint(const std::string& text) {
  if (text.size() != FINGERPRINT_DIGITS) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int read_disc_fingerprint(std::string& fingerprint) {
  if (cdrom::refresh_disc_info() == -1) return -1;
  std::array<std::uint8_t, SECTOR_BYTES> descriptor;
  if (cdrom::read_sectors(cdrom::VD_SECTOR, 1, platform::sector_buffer) == -1) return -1;
  std::memcpy(descriptor.data(), platform::sector_buffer, SECTOR_BYTES);
  const std::uint32_t root = root_directory_sector(descriptor.data());
  const bool root_read = cdrom::read_sectors(root, 1, platform::sector_buffer) == 0;
  // An unreadable root directory is a damaged disc, still worth a history;
  // its failure is not this command's error.
  if (!root_read) platform::pending_error.store(0);
  fingerprint = disc_fingerprint(descriptor.data(), static_cast<std::uint32_t>(cdrom::disc_info.sector_count),
                                 root_read ? platform::sector_buffer : nullptr);
  return 0;
}

}  // namespace report
