// Slow zones: runs of blocks that read far slower than the drive reads the
// disc around them. A disc that ages reads slower in places (the drive
// retries inside its own firmware) long before a sector fails, so these are
// the places to watch, and the files on them the files at risk.
//
// The reference is the scan's own curve, not a model of the drive: a block
// is slow when its speed is below half the speed that ranks as the block
// does among the blocks around it (the failed ones left out), in a window of
// half the disc. In the middle of the window that is its median; a window
// keeps its width at the disc's ends, and there the block takes the rank of
// its place in the window (within a quarter and three quarters). For any
// curve that only rises (CLV, CAV, a zoned drive's steps) that value is the
// curve's own at the block, so the drive's shape is never a slow zone, while
// a slow zone of up to a quarter of the disc (towards its outer end, where
// discs age first, up to three quarters of the window) cannot drag the
// reference down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/scan_report.h"

namespace report {

// Blocks on each side of a block that make its reference: a quarter of the
// blocks, at least SLOW_NEIGHBOURS_MIN. At the disc's ends the window keeps
// its width on one side.
constexpr std::uint64_t SLOW_NEIGHBOURS_MIN = 16;
// Good blocks a window needs to make a reference: on fewer (a tiny disc, a
// disc mostly failed) one cache burst would set it.
constexpr std::size_t SLOW_WINDOW_MIN = 8;
// A block below 1/SLOW_FACTOR of its reference is slow.
constexpr std::uint32_t SLOW_FACTOR = 2;
// The ranks the reference takes at the disc's ends.
constexpr double SLOW_RANK_LOW = 0.25, SLOW_RANK_HIGH = 0.75;

// A slow zone: the sectors of one or more slow blocks in a row (whole
// blocks, as far as the curve reaches). Kept as a run like a bad run;
// `fatal` is always false.
using SlowZone = BadRunEntry;

// The slow zones of a curve (one point per block, in disc order, blocks of
// block_sectors each). Failed blocks (0 KB/s) are bad runs, never slow; the
// first block and the first after a gap in the curve follow a seek and are
// not judged.
// A short last block (it ends at disc_sectors, before a whole block) is never
// judged: its one command's overhead weighs on fewer sectors.
std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors,
                                      std::uint64_t disc_sectors = UINT64_MAX);

}  // namespace report

namespace report {

// Of `entries` (path, first sector, length), those the slow zones meet, with
// their sectors and bytes in slow zones as bad_sectors and bad_bytes: the
// files at risk, still readable today.
std::vector<DamagedFile> files_at_risk(const std::vector<DamagedFile>& entries, const std::vector<SlowZone>& zones,
                                       std::uint32_t sector_bytes);

}  // namespace report
