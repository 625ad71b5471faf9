// The verdict on a disc after a scan: good, degrading or damaged, from its
// bad runs and slow zones. The thresholds are written down in the README.
#pragma once
#include <cstdint>
#include <vector>

#include "report/scan_report.h"
#include "report/slow_zones.h"

namespace report {

enum class Verdict { GOOD, DEGRADING, DAMAGED };

// Slow zones make a disc degrading once they hold this many sectors per
// thousand scanned (and at least one): a single slow block on a large disc
// is within what a healthy drive and disc show now and then.
constexpr std::uint64_t DEGRADING_SLOW_PER_MILLE = 1;

struct VerdictBasis {
  std::uint64_t fatal_runs = 0;     // runs with a sector no attempt could read
  std::uint64_t nonfatal_runs = 0;  // runs read only after retries
  std::uint64_t slow_zones = 0;
  std::uint64_t slow_sectors = 0;
  std::uint64_t scanned_sectors = 0;
  std::uint64_t corrected_sectors = 0;  // read with C2 errors (--c2)
};

VerdictBasis verdict_basis(const std::vector<BadRunEntry>& bad_runs, const std::vector<SlowZone>& slow_zones,
                           std::uint64_t scanned_sectors);
// damaged: a fatal run. degrading: no fatal run, but a non-fatal run, a
// sector read with C2 errors, or slow zones of DEGRADING_SLOW_PER_MILLE of the scanned sectors. good: the rest.
Verdict disc_verdict(const VerdictBasis& basis);
// "good", "degrading", "damaged".
const char* verdict_name(Verdict verdict);

}  // namespace report
