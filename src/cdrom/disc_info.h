// DiscInfo: what the program knows of the disc in the active drive, read from
// the volume descriptor in sector 16 at the start of every command that reads
// the disc, and the General information window that shows it.
#pragma once
#include <cstdint>
#include <string>

#include "cdrom/driver.h"

namespace cdrom {

// The disc's logical block size is cdrom::sector_size (driver.h): the driver
// cuts its transfers by it, so DiscInfo keeps no second copy of it.
// refresh_disc_info stores it there together with the fields below.
struct DiscInfo {
  std::int32_t sector_count = 0;  // volume space size in sectors
  // sector_count * sector_size, 64-bit: a DVD passes 2 GiB (in 32 bits a
  // 4.59 GB disc showed 395904 Kb, larger ones negative sizes).
  std::int64_t disc_bytes = 0;
  char volume_label[32] = {};     // first 31 characters of the volume identifier
  std::uint16_t creation_day = 0, creation_month = 0, creation_year = 0;
  // A UDF disc's primary volume descriptor (0 on any other disc): its sector
  // 16 is the same on every UDF disc.
  std::uint32_t udf_descriptor = 0;
  // Why the UDF volume of a disc without an ISO 9660 one is not read, after
  // a refresh_disc_info that failed on it; "" otherwise.
  std::string udf_refusal;
};

// The one instance; reset_disc_info puts back the start-up state
// (sector_size 2048, everything else 0).
// The session's.
DiscInfo& disc_info();
void reset_disc_info();

// Where the fields of sector 16 lie: the little-endian halves of the
// both-endian fields, the digits of the volume creation date.
struct DescriptorLayout {
  int volume_id;       // 32 bytes; 31 are kept
  int volume_space;    // volume space size
  int block_size;      // logical block size
  int creation_year;   // 4 digits, then 2 of the month, 2 of the day
};
// The descriptor lies this many sectors into the volume's session.
constexpr int VD_SECTOR = 16;
// ECMA-119 primary volume descriptor.
constexpr DescriptorLayout ISO9660_LAYOUT = {40, 80, 128, 813};
// A High Sierra descriptor starts with its own block number (8 bytes), so
// its fields lie further on; read at the ISO 9660 offsets it would give a
// block size of 1 (the volume set size) and no sectors.
constexpr DescriptorLayout HIGH_SIERRA_LAYOUT = {48, 88, 136, 790};

// The volume's size in the drive's sectors of TRANSFER_SECTOR_BYTES
// (sector_count itself on a volume of 2048-byte blocks): what the scan
// counts and shows.
std::uint32_t volume_drive_sectors();

// Reads the descriptor. 0, or -1 with the reason in pending_error (also when
// an error is already pending); on failure nothing changes. A block size of
// 0 or less is refused as an unreadable disc (21): everything divides by it.
int refresh_disc_info();
// An audio disc has no volume: the scan takes its size from the tracks
// (sectors of 2048 bytes), and it has no label or dates.
void take_audio_disc(std::uint64_t sectors);


// "ISO-9660", "High Sierra" or "UDF" for a query_disc_format value.
const char* format_name(int format);

// "DD-MM-YYYY" and a terminator (11 bytes) into buffer; returns buffer.
char* format_creation_date(char* buffer);

// The General information on CD command.
void show_disc_information();

// The frame every result window of the disc commands starts with: the
// desktop shade below the top rows, then the window interior and its frame.
void draw_result_window(int x1, int y1, int x2, int y2);
// A number as plain decimal text at (x, y), attributes unchanged. Formatted
// in a buffer of its own, not in edit_buffer: a record or path a caller still
// needs there is never overwritten by a number shown in between.
void put_number(int x, int y, std::int64_t value);

}  // namespace cdrom
