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
#include <functional>
#include <vector>

#include "platform/drives/disc_layout.h"
#include "platform/drives/drive.h"

namespace scan {

// Fills the first zone_bytes bytes of sector_buffer with 32-bit little-endian
// words that each hold their own byte offset (0, 4, 8, ...).
void write_fill_pattern();
// How write_fill_pattern lays the words down: AUTO the widest way the
// processor has (AVX2 registers where there are), STEPS four words a
// register, WORDS one word at a time. The tests run each.
enum class FillPath { AUTO, STEPS, WORDS };
void set_fill_path(FillPath path);

// The marks the analysis needs, in place of the whole pattern: its words in
// the first and the last 12 bytes of each of `sectors` sectors. A read
// delivers whole sectors before the one that failed, so the first intact
// place is still the start of the first sector that did not arrive; a
// transfer cut short inside a sector leaves its last words, which with the
// next sector's first ones are the three the search looks for. 24 bytes a
// sector instead of 2048 keep the scan of a cached image close to a copy.
void write_sector_marks(std::uint32_t sectors, std::uint32_t sector_bytes);

// Reads the read zone of block blocks_done into sector_buffer, each piece of
// the transfer at its own place, so that the pattern left intact after a
// failed read points at the sector where it failed, whichever piece that was.
// 0, or -1 with pending_error set as by cdrom::read_sectors.
int read_block_zone();

// Byte offset in sector_buffer of the first intact place of the fill pattern:
// the first of three consecutive words that still hold their offsets, or
// zone_bytes when there is none below it.
std::uint32_t find_intact_pattern();

// What the analysis made of a sector of the failed block.
enum class SectorState : char { GOOD, NONFATAL, FATAL };
// Told of every sector as it is settled: the ones that arrived in the block
// read, each one read alone, each one recorded.
using SectorSink = std::function<void(std::uint32_t sector, SectorState state)>;

constexpr int ANALYSIS_TABLE_FULL = -1;      // pending_error 101
constexpr int ANALYSIS_MEDIUM_CHANGED = -2;  // the disc was taken out or changed; the read's error stays

// After a failed block read (blocks_done is still the failed block): records
// its bad sectors by the error reaction setting (scan_state.plan). 0, or one
// of the two above. Read errors met here are not reported: on 0,
// pending_error is 0, unless Ctrl-Break (100) came meanwhile, which stays:
// the sectors settled before it are told, the rest of the block is not.
int analyse_failed_block(const SectorSink& sink = {});

// Reads sector s again until it arrives or it has been read `reaction`
// times in all (the error reaction setting), `reads_made` of them already
// made (a failed read of a run counts as one). ARRIVED: its data is at the
// start of sector_buffer. BREAK: Ctrl-Break came, and stays pending.
// MEDIUM_CHANGED: the drive's medium count is no longer scan_state.medium.
enum class Reread { ARRIVED, FAILED, BREAK, MEDIUM_CHANGED };
Reread reread_sector(std::uint32_t s, int reads_made, int reaction);

// Cuts the table's runs to the sectors of data tracks: a block that reaches
// past a data track's end (into the gap between sessions, an audio track)
// fails there as READ(10) fails on any sector without data, which is no
// defect of the disc. Without tracks (a drive that cannot tell) nothing is
// cut, nor past the last track (a volume claiming more than the disc has).
void keep_data_sectors(const std::vector<platform::Track>& tracks);

}  // namespace scan
