// Locating the bad sectors of a block whose read failed.
//
// Use without the scan screen (a test program on a real drive, for example):
//   scan::bad_table_clear();
//   scan::scan_state.plan = scan::plan_from_settings(sectors, sector_size);
//   scan::scan_state.blocks_done = k;              // index of the block
//   scan::scan_state.read_zone = n;                // sectors read of it
//   scan::scan_state.zone_bytes = n * sector_size;
//   scan::write_fill_pattern();
//   scan::read_block_zone();
//   if (platform::pending_error == 21) scan::analyse_failed_block();
// The block size and error reaction come from the plan; the runs found
// are in scan::bad_table. The error panel is drawn only while a graphics
// screen is up, so no screen is needed.
#pragma once
#include <cstdint>

namespace scan {

// Fills the first zone_bytes bytes of sector_buffer with 32-bit little-endian
// words that each hold their own byte offset (0, 4, 8, ...).
void write_fill_pattern();

// Reads the read zone of block blocks_done into sector_buffer, each piece of
// the transfer at its own place, so that the pattern left intact after a
// failed read points at the sector where it failed, whichever piece that was.
// pending_error is set as by cdrom::read_sectors.
void read_block_zone();

// Byte offset in sector_buffer of the first intact place of the fill pattern:
// the first of three consecutive words that still hold their offsets, or
// zone_bytes when there is none below it.
std::uint32_t find_intact_pattern();

// After a failed block read (blocks_done is still the failed block): records
// its bad sectors by the error reaction setting. 0, or -1 when the table is
// full (pending_error 101). Read errors met here are not reported: on 0,
// pending_error is 0, unless Ctrl-Break (100) came meanwhile, which stays.
int analyse_failed_block();

}  // namespace scan
