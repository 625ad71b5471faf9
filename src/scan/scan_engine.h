// The surface scan: reads the whole disc block by block, times every block
// read, plots it, and locates the bad sectors of the blocks that fail.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scan {

// The Scanning CD-drive command. Leaves pending_error set when the scan
// ended on an error.
void run_scan();

// What the program frame adds to a scan on the screen (the scan cannot
// reach the home screen nor the disc's history): the session's callbacks,
// each of which may be left empty.
struct ScanHooks {
  // Shown when the end of a scan has run the file search: the home screen
  // or the pending error.
  std::function<void()> show_system_screen;
  // Called once the disc information is read, before the diagram is drawn:
  // may fill scan_state().earlier_curve.
  std::function<void()> start;
  // Called at the end of every scan, still in graphics, with whether the
  // scan covered the whole disc; the lines it returns are shown under the
  // end message.
  std::function<std::vector<std::string>(bool complete)> end;
};
ScanHooks& scan_hooks();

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
