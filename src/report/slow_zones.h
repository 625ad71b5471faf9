// Slow zones: runs of blocks that read far slower than the drive reads the
// disc around them. A disc that ages reads slower in places (the drive
// retries inside its own firmware) long before a sector fails, so these are
// the places to watch, and the files on them the files at risk.
//
// The reference is the scan's own curve, not a model of the drive: a block
// is slow when its speed is below half the median speed of the blocks around
// it (the failed blocks left out). The window is wide, half the disc: the
// median of a window is the value at its middle for any curve that only
// rises (CLV, CAV, a zoned drive's steps), so the drive's own shape is
// never a slow zone, while a slow zone of up to a quarter of the disc
// cannot drag its own reference down.
#pragma once
#include <cstdint>
#include <vector>

#include "report/scan_report.h"

namespace report {

// Blocks on each side of a block that make its reference: a quarter of the
// blocks, at least SLOW_NEIGHBOURS_MIN. At the disc's ends the window keeps
// its width on one side.
constexpr std::uint64_t SLOW_NEIGHBOURS_MIN = 16;
// A block below 1/SLOW_FACTOR of its reference is slow.
constexpr std::uint32_t SLOW_FACTOR = 2;

// A slow zone: the sectors of one or more slow blocks in a row (whole
// blocks, as far as the curve reaches). Kept as a run like a bad run;
// `fatal` is always false.
using SlowZone = BadRunEntry;

// The slow zones of a curve (one point per block, in disc order, blocks of
// block_sectors each). Failed blocks (0 KB/s) are bad runs, never slow.
std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors);

}  // namespace report

namespace report {

// Of `entries` (path, first sector, length), those the slow zones meet, with
// their sectors and bytes in slow zones as bad_sectors and bad_bytes: the
// files at risk, still readable today.
std::vector<DamagedFile> files_at_risk(const std::vector<DamagedFile>& entries, const std::vector<SlowZone>& zones,
                                       std::uint32_t sector_bytes);

}  // namespace report
