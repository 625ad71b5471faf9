// What changed between two scans of a disc: runs (bad ones and slow zones)
// new, grown and gone, and the speed of each tenth of the disc.
#include "report/aging.h"

#include <gtest/gtest.h>

#include "run_print.h"

namespace {

using report::BadRunEntry;
using report::GrownRun;
using report::RunChanges;

// One comparison of two scans. A run is written as first sector, number of sectors and whether it
// is fatal; a grown entry pairs the run as it was with the run as it is now.
struct RunCase {
  const char* name;
  std::vector<BadRunEntry> earlier, now;
  std::vector<BadRunEntry> added, gone;
  std::vector<GrownRun> grown;
};

// Runs are matched by the sectors they share. 100 to 109 and 110 to 114 share none, so one is gone
// and the other new. Earlier runs that meet the same present run are first joined, gap included:
// {100, 5} and {110, 5} become {100, 15}, fatal if either was, and count as grown only when the
// present run is longer.
TEST(Aging, RunsNewGrownAndGone) {
  const RunCase cases[] = {
      {"unchanged", {{100, 5, true}}, {{100, 5, true}}, {}, {}, {}},
      {"a new run", {{100, 5, true}}, {{100, 5, true}, {300, 2, false}}, {{300, 2, false}}, {}, {}},
      {"a run gone", {{100, 5, true}, {300, 2, false}}, {{300, 2, false}}, {}, {{100, 5, true}}, {}},
      {"a run grown", {{100, 5, false}}, {{98, 10, true}}, {}, {}, {{{100, 5, false}, {98, 10, true}}}},
      {"two runs joined and grown", {{100, 5, false}, {110, 5, true}}, {{100, 20, true}}, {}, {},
       {{{100, 15, true}, {100, 20, true}}}},
      {"two runs joined, no sector more", {{100, 5, false}, {105, 5, false}}, {{100, 10, false}}, {}, {}, {}},
      {"a run shrunk is neither", {{100, 10, true}}, {{102, 3, true}}, {}, {}, {}},
      {"touching is not meeting", {{100, 10, true}}, {{110, 5, true}}, {{110, 5, true}}, {{100, 10, true}}, {}},
      {"first scan", {}, {{7, 1, true}}, {{7, 1, true}}, {}, {}},
  };
  for (const RunCase& c : cases) {
    // Names the row in a failure of any of the three checks below.
    SCOPED_TRACE(c.name);
    const RunChanges got = report::compare_runs(c.earlier, c.now);
    EXPECT_EQ(got.added, c.added);
    EXPECT_EQ(got.gone, c.gone);
    EXPECT_EQ(got.grown, c.grown);
  }
}

TEST(Aging, SpeedChangePerTenthOfTheDisc) {
  report::ScanHealth earlier, now;
  earlier.disc_sectors = now.disc_sectors = 10000;
  for (std::uint64_t s = 0; s < 10000; s += 50) {
    // With 10000 sectors a tenth is 1000 of them, or 20 points of the curve: s = 3050 falls in
    // tenth 3.
    const std::uint64_t tenth = s / 1000;
    earlier.curve.push_back({s, 1000});
    // Tenth 9 at 900 KB/s, tenth 3 half failed (the good half as before),
    // tenth 5 all failed; tenth 1 faster.
    std::uint32_t v = 1000;
    if (tenth == 9) v = 900;
    // Every other point fails: 3000 does, 3050 stays at 1000. The expected change is 0, not -50,
    // so failed points must stay out of the average.
    if (tenth == 3 && s % 100 == 0) v = 0;
    if (tenth == 5) v = 0;
    // 33.4 percent faster, expected as the whole number 33.
    if (tenth == 1) v = 1334;
    now.curve.push_back({s, v});
  }
  const report::ScanChanges c = report::compare_scans(earlier, now);
  // A tenth without one readable point has no speed to compare; it is nullopt here and "-" in the
  // printed line.
  const std::array<std::optional<int>, 10> want = {0, 33, 0, 0, 0, std::nullopt, 0, 0, 0, -10};
  EXPECT_EQ(c.tenth_speed_percent, want);

  const std::vector<std::string> lines = report::describe_changes(c, "2026-12-01T10:00:00Z");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Since 2026-12-01: bad runs 0 new, 0 grown, 0 gone");
  EXPECT_EQ(lines[1], "Slow zones 0 new, 0 grown, 0 gone");
  EXPECT_EQ(lines[2], "Speed by tenth, %: +0 +33 +0 +0 +0 - +0 +0 +0 -10");
}

// Bad runs and slow zones are compared apart from each other and get a line each. The slow zone at
// 2000 goes from 100 to 150 sectors and is grown, while the bad run at 500 has no counterpart and
// is gone.
TEST(Aging, ChangesOfBothKindsOfRunsAreCounted) {
  report::ScanHealth earlier, now;
  earlier.disc_sectors = now.disc_sectors = 10000;
  earlier.bad_runs = {{100, 1, true}, {500, 2, false}};
  now.bad_runs = {{100, 1, true}, {700, 3, true}, {800, 1, true}};
  earlier.slow_zones = {{2000, 100, false}};
  now.slow_zones = {{2000, 150, false}, {6000, 50, false}};
  const report::ScanChanges c = report::compare_scans(earlier, now);
  EXPECT_EQ(c.bad_runs.added, (std::vector<BadRunEntry>{{700, 3, true}, {800, 1, true}}));
  EXPECT_EQ(c.bad_runs.gone, (std::vector<BadRunEntry>{{500, 2, false}}));
  EXPECT_EQ(c.slow_zones.added, (std::vector<BadRunEntry>{{6000, 50, false}}));
  EXPECT_EQ(c.slow_zones.grown, (std::vector<GrownRun>{{{2000, 100, false}, {2000, 150, false}}}));
  const std::vector<std::string> lines = report::describe_changes(c, "2026-12-01T10:00:00Z");
  EXPECT_EQ(lines[0], "Since 2026-12-01: bad runs 2 new, 0 grown, 1 gone");
  EXPECT_EQ(lines[1], "Slow zones 1 new, 1 grown, 0 gone");
  for (const std::string& l : lines) EXPECT_LE(l.size(), 68u) << l;
}

}  // namespace
