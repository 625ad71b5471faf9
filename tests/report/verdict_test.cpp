// The verdict's thresholds: any fatal run is damage; a non-fatal run, or
// one slow block (one that was slow again when read again) on a disc of any
// size, is a disc degrading.
#include "report/verdict.h"

#include <gtest/gtest.h>

namespace {

using report::Verdict;
using report::VerdictBasis;

struct VerdictCase {
  VerdictBasis basis;
  Verdict verdict;
};

TEST(Verdict, FollowsItsThresholds) {
  const VerdictCase cases[] = {
      {{0, 0, 0, 0, 333000}, Verdict::GOOD},
      {{0, 0, 1, 25, 333000}, Verdict::DEGRADING},    // one block of a CD
      {{0, 0, 1, 25, 2295104}, Verdict::DEGRADING},   // one block of a DVD
      {{0, 0, 300, 300000, 333000}, Verdict::DEGRADING},  // slow is still read: never damaged
      {{0, 1, 0, 0, 333000}, Verdict::DEGRADING},     // read after retries
      {{1, 0, 0, 0, 333000}, Verdict::DAMAGED},
      {{1, 5, 9, 90000, 333000}, Verdict::DAMAGED},
      {{0, 0, 1, 50, 0}, Verdict::DEGRADING},          // nothing scanned but slow: not good
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.basis.fatal_runs << "/" << c.basis.nonfatal_runs << "/"
                                    << c.basis.slow_sectors << " of " << c.basis.scanned_sectors);
    EXPECT_EQ(report::disc_verdict(c.basis), c.verdict);
  }
}

TEST(Verdict, BasisCountsRunsByKindAndSlowSectors) {
  const std::vector<report::BadRunEntry> runs = {{10, 2, true}, {20, 1, false}, {30, 5, false}};
  const std::vector<report::SlowZone> zones = {{100, 50, false}, {400, 100, false}};
  const VerdictBasis b = report::verdict_basis(runs, zones, 1000);
  EXPECT_EQ(b.fatal_runs, 1u);
  EXPECT_EQ(b.nonfatal_runs, 2u);
  EXPECT_EQ(b.slow_zones, 2u);
  EXPECT_EQ(b.slow_sectors, 150u);
  EXPECT_EQ(b.scanned_sectors, 1000u);
}

}  // namespace
