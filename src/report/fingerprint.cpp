#include "report/fingerprint.h"

#include <array>
#include <cstring>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/cdfs/cdfs.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/machine/little_endian.h"
#include "platform/machine/machine.h"

namespace report {

namespace {

using platform::cdfs::SECTOR_BYTES;
constexpr std::uint16_t READ_FAILED = 21;  // a read that failed on the disc, not a drive gone

struct Fnv1a {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void add64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    add(b, 8);
  }
  void add32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    add(b, 4);
  }
  std::string hex() const {
    static const char HEX[] = "0123456789abcdef";
    std::string out(FINGERPRINT_DIGITS, '0');
    for (std::size_t i = 0; i < FINGERPRINT_DIGITS; ++i) out[i] = HEX[(h >> (60 - 4 * i)) & 0xF];
    return out;
  }
};

}  // namespace

std::uint32_t root_directory_sector(const std::uint8_t* descriptor) {
  const bool high_sierra = std::memcmp(descriptor + 9, "CDROM", 5) == 0;
  using namespace platform::cdfs;
  return platform::le32(descriptor + (high_sierra ? HSG_ROOT_RECORD : ISO_ROOT_RECORD) + REC_EXTENT);
}

std::string disc_fingerprint(const std::uint8_t* descriptor, std::uint32_t sector_count, const std::uint8_t* toc,
                             std::size_t toc_bytes) {
  Fnv1a f;
  f.add(descriptor, SECTOR_BYTES);
  f.add32(sector_count);
  if (toc && toc_bytes > 0) f.add(toc, toc_bytes);
  // The fingerprint of before hashed a root directory sector here: a
  // marker keeps the two kinds apart, so an old folder is never taken for a
  // new one by chance.
  static const std::uint8_t KIND[] = {'v', '2'};
  f.add(KIND, sizeof KIND);
  return f.hex();
}

std::vector<std::uint8_t> toc_bytes(const std::vector<platform::Track>& tracks) {
  std::vector<std::uint8_t> out;
  if (tracks.empty() || (tracks.size() == 1 && !tracks[0].audio && tracks[0].first == 0 && tracks[0].session == 1))
    return out;
  for (const platform::Track& t : tracks) {
    out.insert(out.end(), {t.number, t.session, static_cast<std::uint8_t>(t.audio ? 0xAA : t.mode)});
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(t.first >> (8 * b)));
  }
  return out;
}

std::string legacy_fingerprint(const std::uint8_t* descriptor, std::uint32_t sector_count,
                               const std::uint8_t* root_sector) {
  Fnv1a f;
  f.add(descriptor, SECTOR_BYTES);
  f.add32(sector_count);
  if (root_sector) f.add(root_sector, SECTOR_BYTES);
  else f.add32(root_directory_sector(descriptor));
  return f.hex();
}

std::string disc_key(const std::vector<DiscEntry>& entries) {
  Fnv1a f;
  for (const DiscEntry& e : entries) {
    // Both namings, each ended, so that no two lists of names run together alike.
    f.add(reinterpret_cast<const std::uint8_t*>(e.path.data()), e.path.size() + 1);
    f.add(reinterpret_cast<const std::uint8_t*>(e.iso_path.data()), e.iso_path.size() + 1);
    const std::uint8_t kind = e.directory ? 'd' : 'f';
    f.add(&kind, 1);
    f.add64(e.first_sector);
    f.add64(e.length);
  }
  return f.hex();
}

bool is_fingerprint(const std::string& text) {
  if (text.size() != FINGERPRINT_DIGITS) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int read_disc_identity(DiscIdentity& id, bool with_key) {
  id = DiscIdentity{};
  if (cdrom::refresh_disc_info() == -1) return -1;
  // A weak descriptor sector is read again: the disc is still this disc.
  std::array<std::uint8_t, SECTOR_BYTES> descriptor;
  // Sector 16 of a UDF disc is the same on every one: its primary volume
  // descriptor tells discs apart.
  const std::uint32_t at =
      cdrom::disc_info().udf_descriptor != 0 ? cdrom::disc_info().udf_descriptor : cdrom::volume_descriptor_sector();
  int rc = cdrom::read_sectors(at, 1, platform::sector_buffer());
  for (int i = 1; i < DESCRIPTOR_READS && rc != 0 && platform::pending_error() == READ_FAILED; ++i) {
    platform::pending_error().store(0);
    rc = cdrom::read_sectors(at, 1, platform::sector_buffer());
  }
  if (rc != 0) return -1;
  std::memcpy(descriptor.data(), platform::sector_buffer(), SECTOR_BYTES);
  const auto sectors = static_cast<std::uint32_t>(cdrom::disc_info().sector_count);
  const std::vector<std::uint8_t> toc = toc_bytes(cdrom::active_tracks());
  id.fingerprint = disc_fingerprint(descriptor.data(), sectors, toc.data(), toc.size());
  // The root directory only for the key of before; its failure is no error.
  const bool root_read = cdrom::read_sectors(root_directory_sector(descriptor.data()), 1, platform::sector_buffer()) == 0;
  platform::pending_error().store(0);
  id.legacy = legacy_fingerprint(descriptor.data(), sectors, root_read ? platform::sector_buffer() : nullptr);
  if (with_key) {
    const platform::CriticalErrorHandler handler = platform::set_critical_error_handler(nullptr);
    DiscTree tree;
    if (walk_disc(tree, true) == 0) id.disc_key = disc_key(tree.entries);
    platform::set_critical_error_handler(handler);
    platform::pending_error().store(0);
  }
  return 0;
}

int read_disc_fingerprint(std::string& fingerprint) {
  DiscIdentity id;
  if (read_disc_identity(id, false) != 0) return -1;
  fingerprint = id.fingerprint;
  return 0;
}

}  // namespace report
