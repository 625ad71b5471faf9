// DiscInfo: what the program knows of the disc in the active drive, read from
// the volume descriptor in sector 16 at the start of every command that reads
// the disc, and the General information window that shows it.
#pragma once
#include <cstdint>

#include "cdrom/driver.h"

namespace cdrom {

// The disc's logical block size is cdrom::sector_size (driver.h): the driver
// cuts its transfers by it, so DiscInfo keeps no second copy of it.
// refresh_disc_info stores it there together with the fields below.
struct DiscInfo {
  std::int32_t sector_count = 0;  // volume space size in sectors
  std::int32_t disc_bytes = 0;    // sector_count * sector_size, 32-bit
  char volume_label[32] = {};     // first 31 characters of the volume identifier
  std::uint16_t creation_day = 0, creation_month = 0, creation_year = 0;
};

// The one instance; reset_disc_info puts back the start-up state
// (sector_size 2048, everything else 0).
extern DiscInfo disc_info;
void reset_disc_info();

// Volume descriptor fields (ECMA-119 primary volume descriptor, little-endian
// halves of the both-endian fields), read at these offsets on every disc.
constexpr int VD_SECTOR = 16;
constexpr int VD_VOLUME_ID = 40;        // 32 bytes; 31 are kept
constexpr int VD_VOLUME_SPACE = 80;     // volume space size
constexpr int VD_BLOCK_SIZE = 128;      // logical block size
constexpr int VD_CREATION_YEAR = 813;   // volume creation date and time: 4 digits
constexpr int VD_CREATION_MONTH = 817;  // 2 digits
constexpr int VD_CREATION_DAY = 819;    // 2 digits

// Reads the descriptor. 0, or -1 with the reason in pending_error (also when
// an error is already pending); on failure nothing changes. A block size of
// 0 or less is refused as an unreadable disc (21): everything divides by it.
int refresh_disc_info();

// "DD-MM-YYYY" and a terminator (11 bytes) into buffer; returns buffer.
char* format_creation_date(char* buffer);

// The General information on CD command.
void show_disc_information();

// The frame every result window of the disc commands starts with: the
// desktop shade below the top rows, then the window interior and its frame.
void draw_result_window(int x1, int y1, int x2, int y2);
// A number as plain decimal text at (x, y), attributes unchanged.
void put_number(int x, int y, std::int64_t value);

}  // namespace cdrom
