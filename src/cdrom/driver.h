// CdromDriver: the program's only way to the CD-ROM drives. Every operation
// addresses the active drive; every failure becomes a pending_error value.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/disc_layout.h"
#include "platform/machine/little_endian.h"

namespace cdrom {

constexpr std::uint32_t MAX_TRANSFER_BYTES = 131072;
// What every sector read delivers into a buffer, whatever sector_size says.
constexpr std::uint32_t TRANSFER_SECTOR_BYTES = 2048;

// The disc's logical block size, a DiscInfo field: 2048 until a volume
// descriptor is read, then what refresh_disc_info found there. read_sectors
// cuts its transfers by it.
int& sector_size();

enum DiscFileKind : int { DISC_FILE_COPYRIGHT = 2, DISC_FILE_ABSTRACT = 3, DISC_FILE_BIBLIOGRAPHIC = 4 };
enum DiscFormat : int { DISC_FORMAT_HIGH_SIERRA = 0, DISC_FORMAT_ISO9660 = 1, DISC_FORMAT_UDF = 2 };

// Driver state, set once at start-up (selected_cd_drive by the Setup
// menu), the session's.
std::uint16_t& cd_drive_count();
std::uint16_t& first_cd_drive();      // 3 = D:
std::uint16_t& selected_cd_drive();   // 0..3
std::uint8_t& driver_version_major();
std::uint8_t& driver_version_minor();
char (&cd_device_name())[16];         // at most 8 characters, terminated
inline int active_cd_drive() { return first_cd_drive() + selected_cd_drive(); }
inline char active_drive_letter() { return static_cast<char>('A' + active_cd_drive()); }

// DirEntryRecord as get_directory_entry leaves it in edit_buffer: the same
// layout for ISO 9660 and High Sierra discs, little-endian. Offsets:
//   0 extended attribute record length, 1 extent_start (4), 5 block_size (2),
//   7 data_length (4), 11 recording date and time (7; High Sierra has 6),
//   18 file flags, 19 reserved, 20 interleave unit size, 21 interleave gap,
//   22 volume sequence number (2), 24 name length, 25 name (38, NUL-filled).
// The program reads only the first 11 bytes; this struct covers those.
constexpr int DIR_ENTRY_RECORD_BYTES = 63;
struct DirEntryRecord {
  std::uint8_t bytes[33];
  std::uint32_t extent_start() const { return platform::le32(bytes + 1); }
  std::uint16_t block_size() const { return platform::le16(bytes + 5); }
  std::uint32_t data_length() const { return platform::le32(bytes + 7); }
};
static_assert(sizeof(DirEntryRecord) == 33);

// Takes the drive table (platform/drives) as the driver's drive list: D: is the
// first drive. 0 with at least one drive, -1 (no driver) with none.
int detect_cdrom_driver();
int read_sectors(std::uint32_t start, std::uint16_t count, std::uint8_t* buffer);
int read_one_sector(std::uint32_t sector);
// The active drive as it names itself (vendor, product, revision; a
// simulated drive's profile name); empty when unknown.
std::string active_drive_identity();
// The active drive's count of medium changes (DriveProvider::media_generation).
std::uint32_t active_media_generation();
// False when the active drive's last failed read did not say where it
// failed (see DriveProvider::last_failure_located).
bool last_failure_located();
// The sector the active drive named as failing in its last failed read
// (see DriveProvider::last_failed_sector).
std::optional<std::uint32_t> last_failed_sector();
// Where the active drive's disc has its volume: the first sector of the
// last session holding data (0 for a disc of one session, or no drive).
std::uint32_t volume_session_start();
platform::VolumePlace volume_place();
// The active drive's tracks as it reports them (disc_layout.h); none
// without a drive or disc.
std::vector<platform::Track> active_tracks();
// What a scan covers, in the drive's sectors of TRANSFER_SECTOR_BYTES
// (whatever the volume's logical block size; the scan, its marks, mapfiles
// and the files it names count in them): the readable area as the active
// drive reports it (the end of its last track: its lead-out, READ
// CAPACITY), and the volume's size wherever it claims more (a disc or image
// cut short: those sectors are read and fail, never taken as good).
std::uint64_t scan_sectors();
// The active drive reads the sectors of audio tracks from now on (on) or no
// longer (DriveProvider::read_audio_sectors); false with the reason in why
// where it cannot.
bool read_audio_sectors(bool on, std::string& why);
// The active drive's sectors delivered with C2 errors since the last call
// (DriveProvider::take_c2): sector and C2 bytes, in the order read.
std::vector<std::pair<std::uint32_t, std::uint32_t>> take_c2();
// The sector of the volume descriptor the disc information is read from.
inline std::uint32_t volume_descriptor_sector() { return volume_session_start() + 16; }  // VD_SECTOR of disc_info.h
// The volume of a disc with UDF and no ISO 9660 / High Sierra volume: false
// for any other disc, and when none can be read.
struct UdfInfo {
  std::string label;  // UTF-8
  std::uint32_t sectors = 0;  // one past the partition's last sector
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0;
  std::uint16_t revision = 0;
  std::uint32_t descriptor_sector = 0;
};
// why: the reason a UDF volume found is not read ("" for none).
bool active_udf_info(UdfInfo& out, std::string* why = nullptr);
char* get_disc_file_name(int kind, char* buffer);
int query_disc_format();
int get_directory_entry(const char* path);

}  // namespace cdrom
