#include "cdrom/driver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "platform/machine/error_codes.h"
#include "platform/cdfs/cdfs.h"
#include "platform/dos/buffers.h"
#include "platform/dos/find.h"
#include "platform/drives/disc_layout.h"
#include "platform/drives/drive.h"
#include "platform/machine/machine.h"
#include "platform/machine/engine_session.h"

namespace cdrom {

namespace {
struct DriverState {
  std::uint16_t cd_drive_count = 0;
  std::uint16_t first_cd_drive = 3;
  std::uint16_t selected_cd_drive = 0;
  std::uint8_t driver_version_major = 0;
  std::uint8_t driver_version_minor = 0;
  char cd_device_name[16] = {};
  int sector_size = 2048;
};
DriverState& driver_state() { return platform::engine_session().part<DriverState>(); }
}  // namespace

std::uint16_t& cd_drive_count() { return driver_state().cd_drive_count; }
std::uint16_t& first_cd_drive() { return driver_state().first_cd_drive; }
std::uint16_t& selected_cd_drive() { return driver_state().selected_cd_drive; }
std::uint8_t& driver_version_major() { return driver_state().driver_version_major; }
std::uint8_t& driver_version_minor() { return driver_state().driver_version_minor; }
char (&cd_device_name())[16] { return driver_state().cd_device_name; }
int& sector_size() { return driver_state().sector_size; }

namespace {

platform::DriveProvider* active_drive() { return platform::drive_at(active_cd_drive() - first_cd_drive()); }

// One absolute read on the active drive: 0 or the driver's code. Raw: the
// commands that measure the drive see the drive itself, never the directory
// cache; but a failure here (no disc, say) may mean another disc comes
// next, so the cache goes.
int absolute_read(std::uint32_t start, std::uint32_t count, std::uint8_t* buffer) {
  platform::DriveProvider* drive = active_drive();
  if (drive == nullptr) return platform::ERROR_INVALID_DRIVE;
  const int rc = drive->read(start, count, buffer);
  if (rc != 0) platform::cdfs::directory_cache().drop();
  return rc;
}

// A Ctrl-Break that came during the read stays: it is the user's word, and
// the read's own failure is in its return value.
void post_low_byte(int code) {
  std::uint16_t seen = platform::pending_error().load();
  while (seen != platform::ERROR_CTRL_BREAK &&
         !platform::pending_error().compare_exchange_weak(seen, static_cast<std::uint16_t>(code & 0xff))) {
  }
}

// The disc file system reads the active drive through the directory cache,
// as the driver keeps its sector buffers for its own directory services.
platform::cdfs::SectorReader active_reader() {
  return [](std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) {
    platform::DriveProvider* drive = active_drive();
    if (drive == nullptr) return static_cast<int>(platform::ERROR_INVALID_DRIVE);
    platform::cdfs::DirectoryCache& cache = platform::cdfs::directory_cache();
    cache.bind(*drive);
    return cache.read(lba, count, buf);
  };
}

// The directory cache tied to the active drive as it is now; null without
// a drive. Taken before every use, since a cached volume or directory is
// handed out without a read that would tie it.
platform::cdfs::DirectoryCache* bound_cache() {
  platform::DriveProvider* drive = active_drive();
  if (drive == nullptr) return nullptr;
  platform::cdfs::directory_cache().bind(*drive);
  return &platform::cdfs::directory_cache();
}

}  // namespace

int detect_cdrom_driver() {
  const int drives = platform::drive_count();
  cd_drive_count() = static_cast<std::uint16_t>(std::clamp(drives, 0, 0xffff));
  std::memset(cd_device_name(), 0, sizeof cd_device_name());
  if (drives <= 0) return -1;
  first_cd_drive() = 3;
  const platform::DriveLayerVersion v = platform::drive_layer_version();
  driver_version_major() = v.major;
  driver_version_minor() = v.minor;
  // The name comes from outside (a drive's INQUIRY data, a file name): only
  // printable ASCII goes into the field.
  const std::string name = platform::drive_at(0)->short_name();
  size_t n = 0;
  for (char c : name) {
    if (n == 8) break;
    cd_device_name()[n++] = (c >= ' ' && c < 0x7f) ? c : '?';
  }
  return 0;
}

static_assert(TRANSFER_SECTOR_BYTES == platform::CD_SECTOR_BYTES);

int read_sectors(std::uint32_t start, std::uint16_t count, std::uint8_t* buffer) {
  // Every sector arrives as CD_SECTOR_BYTES whatever the descriptor says, so
  // a block size below that (or a broken 0) must not make pieces larger than
  // MAX_TRANSFER_BYTES of data.
  const int size = std::max<int>(sector_size(), static_cast<int>(platform::CD_SECTOR_BYTES));
  const std::uint32_t piece = std::max<std::uint32_t>(1, MAX_TRANSFER_BYTES / static_cast<std::uint32_t>(size));
  std::uint32_t left = count;
  while (left > 0) {
    if (platform::pending_error() != 0) return -1;
    const std::uint32_t n = std::min(left, piece);
    const int rc = absolute_read(start, n, buffer);
    if (rc != 0) {
      post_low_byte(rc);
      return -1;
    }
    left -= n;
    start += n;
  }
  return 0;
}

int read_one_sector(std::uint32_t sector) {
  const int rc = absolute_read(sector, 1, platform::sector_buffer());
  if (rc != 0) {
    post_low_byte(rc);
    return -1;
  }
  return 0;
}

std::string active_drive_identity() {
  const platform::DriveProvider* drive = active_drive();
  return drive != nullptr ? drive->identity() : std::string();
}

std::uint32_t active_media_generation() {
  const platform::DriveProvider* drive = active_drive();
  return drive != nullptr ? drive->media_generation() : 0;
}

bool last_failure_located() {
  const platform::DriveProvider* drive = active_drive();
  return drive == nullptr || drive->last_failure_located();
}

std::optional<std::uint32_t> last_failed_sector() {
  const platform::DriveProvider* drive = active_drive();
  return drive != nullptr ? drive->last_failed_sector() : std::nullopt;
}

platform::VolumePlace volume_place() {
  platform::DriveProvider* drive = active_drive();
  return drive != nullptr ? platform::volume_place(*drive) : platform::VolumePlace();
}

std::uint32_t volume_session_start() { return volume_place().start; }

std::vector<platform::Track> active_tracks() {
  platform::DriveProvider* drive = active_drive();
  return drive != nullptr ? platform::disc_tracks(*drive) : std::vector<platform::Track>();
}

std::uint64_t scan_sectors() {
  const std::uint64_t readable = platform::tracks_end(active_tracks());
  return std::max<std::uint64_t>(readable, volume_drive_sectors());
}

bool active_udf_info(UdfInfo& out, std::string* why) {
  if (active_drive() == nullptr) return false;
  platform::cdfs::Volume volume;
  std::string reason;
  const int rc = platform::cdfs::open_volume(active_reader(), volume, &reason, bound_cache(), volume_place());
  if (rc != 0 && why != nullptr && reason.find("UDF") != std::string::npos && reason.rfind("No ISO", 0) != 0)
    *why = reason;
  if (rc != 0 || !volume.udf) return false;
  const platform::cdfs::UdfVolume& u = *volume.udf;
  out = UdfInfo{u.volume_id, u.end_sector(), u.year, u.month, u.day, u.revision, u.descriptor_sector};
  return true;
}

bool read_audio_sectors(bool on, std::string& why) {
  platform::DriveProvider* drive = active_drive();
  if (drive == nullptr) {
    why = "no drive";
    return false;
  }
  return drive->read_audio_sectors(on, why);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> take_c2() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (platform::DriveProvider* drive = active_drive())
    for (const platform::C2Note& n : drive->take_c2()) out.emplace_back(n.sector, n.bytes);
  return out;
}

char* get_disc_file_name(int kind, char* buffer) {
  if (kind != DISC_FILE_COPYRIGHT && kind != DISC_FILE_ABSTRACT && kind != DISC_FILE_BIBLIOGRAPHIC) return nullptr;
  platform::cdfs::Volume volume;
  if (platform::cdfs::open_volume(active_reader(), volume, nullptr, bound_cache(), volume_place()) != 0) return nullptr;
  const std::string& name = kind == DISC_FILE_COPYRIGHT  ? volume.copyright_file
                            : kind == DISC_FILE_ABSTRACT ? volume.abstract_file
                                                         : volume.bibliographic_file;
  // A file identifier field is 37 bytes; a NUL in it ends the name.
  size_t n = 0;
  while (n < name.size() && n < 37 && name[n] != '\0') {
    buffer[n] = name[n];
    ++n;
  }
  buffer[n] = '\0';
  return buffer;
}

int query_disc_format() {
  // The format is asked through the directory entry of the root's first
  // entry, so a disc whose root cannot be listed has none. The root is found
  // by the DOS directory search, whose failing reads meet the critical-error
  // prompt.
  const char pattern[] = {active_drive_letter(), ':', '\\', '*', '.', '*', '\0'};
  platform::FindRecord first;
  if (platform::find_first(pattern, platform::cdfs::ATTR_DIRECTORY, &first) != 0) {
    // The root of a UDF volume may be empty.
    if (UdfInfo udf; platform::pending_error().load() == 0 && active_udf_info(udf)) return DISC_FORMAT_UDF;
    return -1;
  }
  const platform::cdfs::SectorReader read = active_reader();
  platform::cdfs::Volume volume;
  if (platform::cdfs::open_volume(read, volume, nullptr, bound_cache(), volume_place()) != 0) return -1;
  platform::cdfs::Entry entry;
  if (platform::cdfs::lookup(read, volume, std::string("\\") + first.name, entry, bound_cache()) != 0)
    return -1;
  if (volume.udf) return DISC_FORMAT_UDF;
  return volume.high_sierra ? DISC_FORMAT_HIGH_SIERRA : DISC_FORMAT_ISO9660;
}

int get_directory_entry(const char* path) {
  const size_t len = std::strlen(path);
  const std::string rest = len >= 2 ? std::string(path + 2) : std::string();
  const platform::cdfs::SectorReader read = active_reader();
  platform::cdfs::Volume volume;
  platform::cdfs::Entry entry;
  int rc = active_drive() == nullptr ? platform::ERROR_INVALID_DRIVE : platform::cdfs::open_volume(read, volume, nullptr, bound_cache(), volume_place());
  if (rc == 0) rc = platform::cdfs::lookup(read, volume, rest, entry, bound_cache());
  if (rc != 0) {
    platform::pending_error() = static_cast<std::uint16_t>(rc);
    return -1;
  }
  std::uint8_t* r = reinterpret_cast<std::uint8_t*>(platform::edit_buffer());
  std::memset(r, 0, DIR_ENTRY_RECORD_BYTES);
  r[0] = entry.xar_length;
  for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<std::uint8_t>(entry.extent >> (8 * i));
  r[5] = static_cast<std::uint8_t>(entry.block_size);
  r[6] = static_cast<std::uint8_t>(entry.block_size >> 8);
  // The record's length field has 32 bits: a file of several extents past
  // 4 GiB shows the most it can hold (the directory search has the true one).
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.size, 0xFFFFFFFFu));
  for (int i = 0; i < 4; ++i) r[7 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  // The rest comes from the disc's own record, whose layout differs: High
  // Sierra has a 6-byte date and its flags one byte earlier.
  namespace cdfs = platform::cdfs;
  const std::uint8_t* d = entry.record;
  if (entry.record_length >= cdfs::REC_NAME) {
    std::memcpy(r + 11, d + cdfs::REC_DATE, volume.high_sierra ? 6 : 7);
    r[18] = volume.high_sierra ? d[cdfs::REC_FLAGS_HSG] : d[cdfs::REC_FLAGS_ISO];
    r[20] = d[cdfs::REC_FILE_UNIT_SIZE];
    r[21] = d[cdfs::REC_INTERLEAVE_GAP];
    r[22] = d[cdfs::REC_VOLUME_SEQUENCE];
    r[23] = d[cdfs::REC_VOLUME_SEQUENCE + 1];
  } else {
    r[18] = (entry.attr & platform::cdfs::ATTR_DIRECTORY) ? 0x02 : 0x00;
  }
  const size_t name_len = std::min<size_t>(entry.name.size(), 37);
  r[24] = static_cast<std::uint8_t>(name_len);
  std::memcpy(r + 25, entry.name.data(), name_len);
  return 0;
}

}  // namespace cdrom
