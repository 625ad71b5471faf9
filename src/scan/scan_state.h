// The state of the current surface scan and of its diagram view: set afresh
// when a scan starts, read by the engine, the analysis of failed blocks and
// the display. Nothing here is used after the scan has ended.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan_plan.h"

namespace scan {

struct Point {
  std::int16_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// block_marks: read (yellow, light red when it failed), no data in it
// (not read: grey), read with C2 errors in it (light magenta).
enum BlockMark : std::uint8_t { BLOCK_READ = 0, BLOCK_NO_DATA = 1, BLOCK_C2 = 2 };

struct ScanState {
  // The blocks of this disc and the settings the scan runs with.
  ScanPlan plan;
  // The drive's count of medium changes when the scan started.
  std::uint32_t medium = 0;
  // The drive reads audio sectors for this scan (read_audio_sectors): its
  // audio tracks are read as its data tracks are.
  bool audio_sectors = false;
  // Why the disc's audio tracks are not read (the drive cannot), or empty.
  std::string audio_note;
  // An audio disc: no volume, so no files to search.
  bool audio_disc = false;
  // What each scanned block was, beside its sample: the diagram's colour.
  std::vector<std::uint8_t> block_marks;
  // Sectors read with C2 errors (audio), each with the most C2 bytes a read
  // of it brought.
  std::map<std::uint64_t, std::uint32_t> c2_bytes;
  std::uint16_t read_zone = 0;    // sectors read of the current block (less in a short last block)
  std::uint32_t zone_bytes = 0;   // sector_size x read_zone
  // Blocks scanned so far and the index of the next block. 32 bits: a DVD
  // holds far more than 65535 blocks of 25 sectors.
  std::uint32_t blocks_done = 0;
  // One sample per scanned block (KB/s, 0 for a failed block). Sized for the
  // disc when the scan starts, so nothing is allocated while it runs.
  std::vector<std::uint16_t> speed_samples;
  std::uint32_t speed_sum = 0;
  std::uint32_t scan_start_ms = 0, read_start_ms = 0, read_end_ms = 0;

  // The diagram view: sectors per grid column of 60 pixels, columns scrolled
  // off to the left, KB/s per grid row of 25 pixels, rows scrolled off below.
  // Kept here, not shared with the cache graph: the scan may not reach the
  // measure folder, and each graph sets its view afresh anyway.
  std::int32_t graph_x_scale = 1000;
  std::int32_t graph_x_offset = 0;
  std::int16_t graph_y_scale = 50;
  std::int16_t graph_y_offset = 0;
  // The vertical scale follows blocks above the grid until the user moves or
  // scales the view vertically himself.
  bool y_scale_auto = true;
  Point last_point;

  // The disc's previous scan, drawn dim behind this one (F6 shows or hides
  // it): each block's first sector and KB/s. Empty when there is none.
  std::vector<std::pair<std::uint64_t, std::uint16_t>> earlier_curve;
  bool earlier_curve_shown = true;
};

// The one scan.
ScanState& scan_state();

}  // namespace scan
