/*
 * Boils a scan's runs and slow zones down to counts, then picks the verdict from those counts
 * alone, testing the worst case first.
 */
#include "report/verdict.h"

namespace report {

// Leaves corrected_sectors, unplaced_runs and c2_sectors at 0; disc_verdict reads them too, so
// they count only if set between the two calls.
VerdictBasis verdict_basis(const std::vector<BadRunEntry>& bad_runs, const std::vector<SlowZone>& slow_zones,
                           std::uint64_t scanned_sectors) {
  VerdictBasis b;
  for (const BadRunEntry& r : bad_runs) ++(r.fatal ? b.fatal_runs : b.nonfatal_runs);
  b.slow_zones = slow_zones.size();
  b.slow_sectors = bad_sector_count(slow_zones);
  b.scanned_sectors = scanned_sectors;
  return b;
}

Verdict disc_verdict(const VerdictBasis& b) {
  if (b.fatal_runs > 0) return Verdict::DAMAGED;
  if (b.nonfatal_runs > 0 || b.corrected_sectors > 0 || b.c2_sectors > 0 || b.unplaced_runs > 0) return Verdict::DEGRADING;
  if (b.slow_sectors > 0) return Verdict::DEGRADING;
  return Verdict::GOOD;
}

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::GOOD: return "good";
    case Verdict::DEGRADING: return "degrading";
    case Verdict::DAMAGED: return "damaged";
  }
  return "good";
}

}  // namespace report
