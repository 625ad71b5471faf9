// The verdict on a disc after a scan: good, degrading or damaged, from its
// bad runs and slow zones. The thresholds are written down in the README.
#pragma once
#include <cstdint>
#include <vector>

#include "report/scan_report.h"
#include "report/slow_zones.h"

namespace report {

enum class Verdict { GOOD, DEGRADING, DAMAGED };

struct VerdictBasis {
  std::uint64_t fatal_runs = 0;     // runs with a sector no attempt could read
  std::uint64_t nonfatal_runs = 0;  // runs read only after retries
  std::uint64_t slow_zones = 0;
  std::uint64_t slow_sectors = 0;
  std::uint64_t scanned_sectors = 0;
  std::uint64_t corrected_sectors = 0;  // read with C2 errors (--c2)
  std::uint64_t unplaced_runs = 0;      // failed reads the drive did not place, each sector then read
  std::uint64_t c2_sectors = 0;         // audio sectors read with C2 errors
};

VerdictBasis verdict_basis(const std::vector<BadRunEntry>& bad_runs, const std::vector<SlowZone>& slow_zones,
                           std::uint64_t scanned_sectors);
// damaged: a fatal run. degrading: no fatal run, but a non-fatal run, an
// unplaced run, a sector read with C2 errors (data or audio), or a slow zone. Slow zones are read again
// before they count, so one slow block is a sign of a disc of any size; and
// they are sectors still read, so they never make a disc damaged. good: the rest.
Verdict disc_verdict(const VerdictBasis& basis);
// "good", "degrading", "damaged".
const char* verdict_name(Verdict verdict);

}  // namespace report
