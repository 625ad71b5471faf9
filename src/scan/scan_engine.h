// The surface scan: reads the whole disc block by block, times every block
// read, plots it, and locates the bad sectors of the blocks that fail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scan {

// The Scanning CD-drive command. Leaves pending_error set when the scan
// ended on an error.
void run_scan();

// Shown when the end of a scan has run the file search: the home screen or
// the pending error. The program frame sets it (scan cannot reach it).
extern void (*show_system_screen_hook)();

// The disc's history lives above the scan; the program frame sets these.
// Called once the disc information is read, before the diagram is drawn:
// may fill scan_state.earlier_curve.
extern void (*scan_start_hook)();
// Called at the end of every scan, still in graphics, with whether the scan
// covered the whole disc; the lines it returns are shown under the end
// message.
extern std::vector<std::string> (*scan_end_hook)(bool complete);

// What the panel shows after a block, from the latest block's values.
struct ScanStatistics {
  std::uint32_t current_sector = 0;  // first sector of the next block
  std::uint32_t average_speed = 0;   // KB/s, failed blocks counted as 0
  std::uint32_t common_speed = 0;    // KB/s over the surface, skipped parts included
  std::uint32_t elapsed_s = 0;
  std::uint32_t estimated_s = 0;     // projected duration of the whole scan
};
ScanStatistics scan_statistics();

// KB/s of a block read of `bytes` that took `ms` (0 ms counts as 1), at most
// 65535 (the largest sample).
std::uint16_t block_sample(std::uint32_t bytes, std::uint32_t ms);

}  // namespace scan
