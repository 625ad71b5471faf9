// Slow zones: runs of blocks that read far slower than a healthy drive of
// this kind reads the disc there. A disc that ages reads slower in places
// (the drive retries inside its own firmware) long before a sector fails, so
// these are the places to watch, and the files on them the files at risk.
//
// The rule is local, as the limits of optical media are (error rates over
// a few seconds of the track, never a share of the whole disc):
// - The reference at each block is the speed law of the drive's mode, CLV
//   (one speed) or CAV (speed in proportion to the radius, so its square
//   rises in a straight line with the sector), fitted to the scan's own
//   good blocks. The fit is robust and one-sided: the disc's good blocks are
//   cut into segments, and the law taken is the one most segments lie on
//   with (nearly) none above it. Damage only ever slows a read down, so a
//   slow zone of any width, at either end, lies below the law and cannot
//   drag it; only the healthy part of the disc has to be there somewhere.
// - A block is slow when it reads at less than SLOW_FRACTION of the
//   reference; a zone is a run of slow blocks. Block 0 is judged too.
// - Every candidate is read again once, after the pass, in the same scan,
//   and kept only where it is slow again: a pause of the program, a cache
//   miss or a drive's recovery after a failed block does not come back.
// - An image file has no surface: it gets no slow zones at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "report/scan_report.h"

namespace report {

// A block below this share of the reference is slow: a zone read 1.5 times
// slower (two thirds of the speed) is found, while a healthy block measured
// in whole milliseconds (6 or 7 ms for a block of 50 sectors at 48x) is
// not taken for one.
constexpr double SLOW_FRACTION = 0.75;
// Good blocks a fit needs: on fewer (a tiny disc, a disc mostly failed) one
// cache burst would set it.
constexpr std::size_t SLOW_GOOD_MIN = 8;
// The good blocks are cut into at most this many segments for the fit, each
// of at least SLOW_SEGMENT_BLOCKS blocks; a segment's speed is the mean of
// its middle half, so that single bursts and single slow blocks do not move it.
constexpr std::size_t SLOW_SEGMENTS = 64;
constexpr std::size_t SLOW_SEGMENT_BLOCKS = 2;
// A segment within this share of the law lies on it; above by more, it
// lies above it. A law with more than SLOW_ABOVE_SHARE of the segments
// above it is the law of a slow part of the disc, not of its healthy one.
constexpr double SLOW_LAW_TOLERANCE = 0.05;
constexpr double SLOW_ABOVE_SHARE = 1.0 / 16;
// A block whose healthy read takes less than this is not judged: the
// screen's clock counts whole milliseconds, so no timing of so short a read
// tells a slow one (a DVD at 16x in blocks of 25; a simulated drive on a
// clock of its own, whose reads take no time at all).
constexpr double SLOW_TIMED_MS_MIN = 4;
// A CAV law's square is a + b * s = b * (s0 + s), s0 = a / b: the sectors
// that would fit inside the first one's radius, pi r0^2 over the track
// area of a sector. On a CD (r0 24-25 mm, a pitch of 1.5-1.7 um, 1.2-1.4
// m/s) that is 50,000-82,000 sectors; on a DVD (0.74 um, 3.5 m/s) about
// 240,000; on a BD about 2.5 million. A law outside its disc's range is no
// drive's: it is a slow part of the disc and the healthy rest fitted as one.
// A disc of up to CD_SECTORS_MAX sectors is taken for a CD.
constexpr std::uint64_t CD_SECTORS_MAX = 450000;
constexpr double CD_S0_MIN = 40000, CD_S0_MAX = 130000, CD_S0 = 72000;
constexpr double LARGE_S0_MIN = 130000, LARGE_S0_MAX = 4000000, LARGE_S0 = 240000;
// Where the healthy part of a disc is short (a wide zone at one end), laws
// of many s0 fit it alike and differ far away from it: there the typical
// s0 of the disc decides. A law's fit loses SLOW_S0_PULL for each factor e
// its s0 lies off the typical one, which a healthy disc's own curve (a
// fit of tens of segments) outweighs at once.
constexpr double SLOW_S0_PULL = 3;

// A slow zone: the sectors of one or more slow blocks in a row (whole
// blocks, as far as the curve reaches). Kept as a run like a bad run;
// `fatal` is always false.
using SlowZone = BadRunEntry;

// A drive that caps its CAV rise (P-CAV) reads on at the cap: the CAV law
// capped at the level of the disc's last 4 segments is a law too.
// A drive that steps its speed up by zones (Z-CLV) follows no law; its
// healthy curve only rises outwards, by a few steps of at most
// SLOW_STAIRS_RISE (a zoned drive's are 1.2-1.33 times, as from 24x to
// 32x), flat between them. Where the curve is such a staircase and lies on
// it clearly better than on any law (by SLOW_STAIRS_MARGIN of the
// segments), the staircase is the reference: the highest level reached so
// far, by two segments in a row, so one burst does not lift it. A slow zone
// at the start climbs out of it more steeply than a step, which breaks the
// staircase; one further out lies below it. A staircase needs
// SLOW_STAIRS_SEGMENTS segments; its rise is taken over 3 of them (a step
// that the segments cut in two), and SLOW_STAIRS_BY_STEPS of it has to come
// in steps, segments that rise by more than SLOW_STAIRS_STEP.
constexpr double SLOW_STAIRS_RISE = 1.4;
constexpr double SLOW_STAIRS_MARGIN = 1.0 / 8;
constexpr std::size_t SLOW_STAIRS_SEGMENTS = 16;
constexpr double SLOW_STAIRS_STEP = 0.05;
constexpr double SLOW_STAIRS_BY_STEPS = 0.8;

// The speed a healthy drive of the scan's kind reads at a sector:
// sqrt(a + b * sector) KB/s, b = 0 for CLV, at most `cap` where it is not 0;
// or, where `stairs` holds any, the KB/s of the last step (first sector,
// KB/s) at or before it.
struct SpeedLaw {
  double a = 0, b = 0;
  bool found = false;  // false: too few good blocks for a fit
  double cap = 0;
  std::vector<std::pair<double, double>> stairs;
  double at(std::uint64_t sector) const;
};

// The law fitted to a curve (one point per block, failed blocks 0 KB/s) of
// a disc of disc_sectors. whole_blocks: every sector of the blocks was read
// (efficiency 100). Otherwise each block's read follows a skip over the
// rest of the block before it, whose time, the same everywhere, flattens
// the rise: a CAV law of any rise flatter than the disc's is then the drive's.
SpeedLaw fit_speed_law(const std::vector<SpeedPoint>& curve, std::uint64_t disc_sectors, bool whole_blocks = true);

// The candidate slow zones of a curve (blocks of block_sectors each):
// the runs of good blocks below SLOW_FRACTION of the law. Failed blocks
// are bad runs, never slow. A short last block (it ends at disc_sectors,
// before a whole block) is neither judged nor fitted: its one command's
// overhead weighs on fewer sectors.
// block_kb: the KB each block's read carries (0: not known, every block judged).
std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors,
                                      std::uint64_t disc_sectors, bool whole_blocks = true, double block_kb = 0);

// A timed read: KB/s (0 for a failed read), and whether the program waited
// SLOW_WAITED_US or more for a processor while it ran (then its time is
// partly the system's, not the drive's: a millisecond is the clock's step).
struct ReadTime {
  ReadTime(std::uint32_t k, bool d = false) : kbps(k), disturbed(d) {}  // NOLINT: a plain speed converts
  std::uint32_t kbps;
  bool disturbed;
};

// `count` sectors from `first`, read now and timed; nullopt when the re-read
// is to stop (the user stopped it, the disc is gone).
using TimedRead = std::function<std::optional<ReadTime>(std::uint64_t first, std::uint32_t count)>;

// A candidate is kept when SLOW_CONFIRM_READS re-reads, undisturbed, find it
// slow (a stall of a busy machine in one re-read is common enough among
// hundreds of blocks; in two, not), in at most SLOW_READ_ROUNDS rounds over
// the blocks still in play; one re-read that is not slow drops it.
constexpr int SLOW_CONFIRM_READS = 2;
constexpr int SLOW_READ_ROUNDS = 4;
constexpr std::uint64_t SLOW_WAITED_US = 1000;

// What the rule made of a scan.
struct SlowZoneCheck {
  bool judged = true;                 // false: an image file, which has no surface
  bool timed = true;                  // false: no block read slowly enough to be timed
  std::vector<SlowZone> candidates;   // slow in the pass
  std::vector<SlowZone> zones;        // kept: slow again when read again
  bool read_again = false;            // the candidates were read again
  bool stopped = false;               // the re-read stopped: those not read again are kept
};

// The rule on a scan: candidates from its curve, each read again through
// `reread` (the first read_sectors of each block; the zone's first sector
// alone before them, to put the head there, and its first block then timed
// from its second sector on, so that no seek and no failing sector before
// the zone comes into its time) and kept where the block is slow again (a
// read that fails now is slow too): in SLOW_CONFIRM_READS undisturbed
// re-reads, each round after the first from the disc's other end; a block
// slow in every round but never undisturbed in enough of them is kept. Without `reread` the candidates are kept
// as they are (a curve from elsewhere, which cannot be read again).
SlowZoneCheck check_slow_zones(const ScanReport& scan, std::uint32_t read_sectors, const TimedRead* reread);

// The sectors each block of a scan read: its efficiency's share of the
// block, as much as the work buffer holds.
std::uint32_t scan_read_sectors(const ScanSettings& settings, std::uint32_t sector_bytes);

// The active drive's read of `count` sectors from `first` as the scan
// reads a block (in transfers of at most MAX_TRANSFER_BYTES), timed:
// KB/s, 0 when it failed; disturbed when the program waited for a processor
// while it ran.
ReadTime timed_drive_read(std::uint64_t first, std::uint32_t count);

}  // namespace report

namespace report {

// Of `entries` (path, first sector, length), those the slow zones meet, with
// their sectors and bytes in slow zones as bad_sectors and bad_bytes: the
// files at risk, still readable today.
std::vector<DamagedFile> files_at_risk(const std::vector<DamagedFile>& entries, const std::vector<SlowZone>& zones,
                                       std::uint32_t sector_bytes);

}  // namespace report
