// The bad sector table: how sectors and ranges become runs, the capacity,
// and the Table of error sectors window read back from the text page.
#include "scan/bad_sector_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "scan_fixture.h"

namespace {

using scan::bad_table;

struct Add {
  bool range;            // add_bad_range, else add_bad_sector
  std::uint32_t first;
  std::uint16_t count;   // range length; for a sector 1 = fatal, 0 = non-fatal
};
struct Run {
  std::uint32_t first;
  bool fatal;
  std::uint16_t quantity;
};
struct AdjacencyCase {
  const char* name;
  std::vector<Add> adds;
  std::vector<Run> runs;
  // These count runs by the kind of the entry that started them, so they can't be worked out from
  // the final marks: a run begun non-fatal and turned fatal later still counts as non-fatal.
  std::uint32_t fatal_runs, nonfatal_runs;
};

// An entry joins the last run only if it starts at that run's first sector plus its quantity.
// Where the 16-bit quantity fills up, the range is split: 60000 sectors from 0 take 5535 more to
// reach 65535, and the other 4465 of the 10000 start a run at sector 65535.
const AdjacencyCase ADJACENCY_CASES[] = {
    {"three fatal sectors in a row", {{false, 10, 1}, {false, 11, 1}, {false, 12, 1}}, {{10, true, 3}}, 1, 0},
    {"non-fatal then fatal: the run turns fatal, counted non-fatal", {{false, 10, 0}, {false, 11, 1}}, {{10, true, 2}}, 0, 1},
    {"fatal then non-fatal: stays fatal", {{false, 10, 1}, {false, 11, 0}}, {{10, true, 2}}, 1, 0},
    {"two non-fatal sectors", {{false, 10, 0}, {false, 11, 0}}, {{10, false, 2}}, 0, 1},
    {"a lower sector after a restart starts a run", {{false, 20, 1}, {false, 10, 1}}, {{20, true, 1}, {10, true, 1}}, 2, 0},
    {"only the last run is extended", {{false, 10, 1}, {false, 20, 1}, {false, 11, 1}},
     {{10, true, 1}, {20, true, 1}, {11, true, 1}}, 3, 0},
    {"a gap of one sector starts a run", {{false, 10, 0}, {false, 12, 0}}, {{10, false, 1}, {12, false, 1}}, 0, 2},
    {"instant ranges of two consecutive blocks", {{true, 100, 50}, {true, 150, 50}}, {{100, true, 100}}, 1, 0},
    {"a range extending a non-fatal run keeps its mark", {{false, 10, 0}, {true, 11, 39}}, {{10, false, 40}}, 0, 1},
    {"a sector after a range", {{true, 100, 50}, {false, 150, 0}}, {{100, true, 51}}, 1, 0},
    {"a range of no sectors records nothing", {{true, 100, 0}}, {}, 0, 0},
    // A run's count is 16 bits: what does not fit starts a new run.
    {"a range passing 65535 sectors", {{true, 0, 60000}, {true, 60000, 10000}},
     {{0, true, 65535}, {65535, true, 4465}}, 2, 0},
    {"a range filling a run exactly", {{true, 0, 65000}, {true, 65000, 535}}, {{0, true, 65535}}, 1, 0},
    {"a sector after a full run", {{true, 0, 65535}, {false, 65535, 0}}, {{0, true, 65535}, {65535, false, 1}}, 1, 1},
};

class AdjacencyTest : public ::testing::TestWithParam<AdjacencyCase> {};

// The table and the pending error are shared by the whole program, so both are reset before the
// case's entries are replayed in order.
TEST_P(AdjacencyTest, RunsAndCounters) {
  const AdjacencyCase& c = GetParam();
  scan::bad_table_clear();
  platform::pending_error() = 0;
  for (const Add& a : c.adds) {
    const int r = a.range ? scan::add_bad_range(a.first, a.count) : scan::add_bad_sector(a.first, a.count != 0);
    ASSERT_EQ(r, 0);
  }
  // This has to stop the test on a mismatch, because the loop below indexes the table by the
  // expected number of runs.
  ASSERT_EQ(bad_table().bad_run_count, c.runs.size());
  for (size_t i = 0; i < c.runs.size(); ++i) {
    EXPECT_EQ(bad_table().bad_runs[i].first_sector, c.runs[i].first) << i;
    EXPECT_EQ(bad_table().bad_runs[i].fatal, c.runs[i].fatal ? 1 : 0) << i;
    EXPECT_EQ(bad_table().bad_runs[i].quantity, c.runs[i].quantity) << i;
  }
  EXPECT_EQ(bad_table().fatal_runs, c.fatal_runs);
  EXPECT_EQ(bad_table().nonfatal_runs, c.nonfatal_runs);
  EXPECT_EQ(platform::pending_error(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AdjacencyTest, ::testing::ValuesIn(ADJACENCY_CASES),
                         scantest::case_name<::testing::TestParamInfo<AdjacencyCase>>);

TEST(BadSectorTable, FullTableRefusesANewRunButStillExtendsTheLast) {
  scan::bad_table_clear();
  platform::pending_error() = 0;
  // Starts ten sectors apart never touch, so each call needs a run of its own. Even steps are
  // fatal, which gives 250 of each kind and leaves the last run, at 4990, non-fatal.
  for (std::uint32_t i = 0; i < 500; ++i) ASSERT_EQ(scan::add_bad_sector(i * 10, i % 2 == 0), 0);
  EXPECT_EQ(bad_table().bad_run_count, 500);
  EXPECT_EQ(bad_table().fatal_runs, 250u);
  EXPECT_EQ(bad_table().nonfatal_runs, 250u);

  EXPECT_EQ(scan::add_bad_sector(100000, true), -1);
  EXPECT_EQ(platform::pending_error(), 101);
  // Cleared by hand so that the next check proves the range call raises error 101 itself, rather
  // than seeing the one left by the sector call.
  platform::pending_error() = 0;
  EXPECT_EQ(scan::add_bad_range(200000, 5), -1);
  EXPECT_EQ(platform::pending_error(), 101);
  EXPECT_EQ(bad_table().bad_run_count, 500);
  // A refused run must not be counted either.
  EXPECT_EQ(bad_table().fatal_runs, 250u);

  platform::pending_error() = 0;
  // Sector 4991 follows the last run directly, so it needs no new place and is accepted by a full
  // table. Being fatal, it also turns that run fatal.
  EXPECT_EQ(scan::add_bad_sector(4991, true), 0);  // last run is {4990, S, 1}
  EXPECT_EQ(bad_table().bad_runs[499].quantity, 2);
  EXPECT_EQ(bad_table().bad_runs[499].fatal, 1);
  EXPECT_EQ(platform::pending_error(), 0);

  scan::bad_table_clear();
  EXPECT_EQ(bad_table().bad_run_count, 0);
  EXPECT_EQ(bad_table().fatal_runs, 0u);
  EXPECT_EQ(bad_table().nonfatal_runs, 0u);
}

// --- the window ---

class BadSectorWindowTest : public scantest::ScanTest {
 protected:
  static constexpr std::uint8_t WINDOW = 0x1F, FATAL = 0x4F, CURSOR = 0x71;

  // One table line as the window writes it: 34 characters.
  static std::string table_line(std::uint32_t first, std::uint16_t quantity, bool fatal) {
    // The columns match the header: bars at 15 and 28, the first sector from 1, the quantity from
    // 17 and the type letter at 31. Numbers are left-aligned, and replacing as many blanks as
    // there are digits keeps the line at 34 characters.
    std::string line(34, ' ');
    line[15] = '\xB3';
    line[28] = '\xB3';
    line[31] = fatal ? 'F' : 'S';
    const std::string f = std::to_string(first), q = std::to_string(quantity);
    line.replace(1, f.size(), f);
    line.replace(17, q.size(), q);
    return line;
  }
  // Attribute of the cells 22..57 of a row, if they all agree (else 0).
  std::uint8_t line_attr(int row) {
    // The 36 cells checked are two more than the text of a line, so the colour has to reach past
    // the text. The 0 for a mixed row equals none of the three colours above, so comparing it with
    // one of them fails.
    const std::uint8_t a = frontend.attr(22, row);
    for (int x = 22; x <= 57; ++x)
      if (frontend.attr(x, row) != a) return 0;
    return a;
  }
};

TEST_F(BadSectorWindowTest, FrameHeaderAndLines) {
  scan::bad_table_clear();
  scan::add_bad_range(333000, 25);
  scan::add_bad_sector(400000, false);
  scan::add_bad_sector(500000, false);
  // Keys and checks are queued before the window opens, because the call that shows it returns
  // only after Esc. Each check runs between the keys around it and sees the screen as the earlier
  // keys left it.
  frontend.key(0x5000);  // Down: cursor on the second run
  frontend.call([&] {
    EXPECT_EQ(frontend.row_text(2, 30, 23), "Table of bad sectors   ");
    EXPECT_EQ(frontend.chr(20, 2), 0xD5);  // FRAME_MIXED corners
    EXPECT_EQ(frontend.chr(60, 22), 0xBE);
    EXPECT_EQ(frontend.row_text(3, 22, 34), " First Sector  \xB3 Quantity   \xB3 Type");
    EXPECT_EQ(frontend.row_text(4, 22, 34),
              std::string(15, '\xC4') + '\xC5' + std::string(12, '\xC4') + '\xC5' + std::string(5, '\xC4'));
    EXPECT_EQ(frontend.row_text(5, 22, 34), table_line(333000, 25, true));
    EXPECT_EQ(frontend.row_text(6, 22, 34), table_line(400000, 1, false));
    EXPECT_EQ(frontend.row_text(7, 22, 34), table_line(500000, 1, false));
    EXPECT_EQ(line_attr(5), FATAL);
    // The cursor has moved off the first run, which is why row 5 can show the fatal colour.
    EXPECT_EQ(line_attr(6), CURSOR);
    EXPECT_EQ(line_attr(7), WINDOW);
    EXPECT_EQ(frontend.chr(0, 2), 0xB0);  // the desktop around the window
    EXPECT_EQ(frontend.attr(0, 2), 0x13);
  });
  frontend.key(0x011B);
  scan::show_bad_sector_table();
  EXPECT_TRUE(frontend.script_done());
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(BadSectorWindowTest, ScrollsWithTheCursor) {
  scan::bad_table_clear();
  for (std::uint32_t i = 0; i < 20; ++i) scan::add_bad_sector(1000 + 10 * i, i == 0);
  // Checks all 17 rows, 5 to 21, with run number first at the top; run n starts at sector 1000 +
  // 10n, so the text alone tells which run a row shows. The cursor is tested before the kind,
  // since its colour covers the fatal one on run 0.
  auto shows_runs_from = [&](int first, int cursor_row) {
    for (int i = 0; i < 17; ++i) {
      const std::uint32_t run = static_cast<std::uint32_t>(first + i);
      EXPECT_EQ(frontend.row_text(5 + i, 22, 34), table_line(1000 + 10 * run, 1, run == 0)) << i;
      if (5 + i == cursor_row) EXPECT_EQ(line_attr(5 + i), CURSOR) << i;
      else EXPECT_EQ(line_attr(5 + i), run == 0 ? FATAL : WINDOW) << i;
    }
  };
  frontend.call([&] { shows_runs_from(0, 5); });
  // Sixteen steps reach the last row; the seventeenth moves to run 17 and scrolls the window by
  // one.
  for (int i = 0; i < 17; ++i) frontend.key(0x5000);
  // Cursor on run 17, shown runs 1..17: the cursor is on the last line.
  frontend.call([&] { shows_runs_from(1, 21); });
  // Sixteen steps up go from run 17 to run 1, which is the top row, so only the next one has to
  // scroll.
  for (int i = 0; i < 16; ++i) frontend.key(0x4800);
  frontend.call([&] { shows_runs_from(1, 5); });  // the window did not move
  frontend.key(0x4800);
  frontend.call([&] { shows_runs_from(0, 5); });
  frontend.key(0x4800);  // at the top already
  frontend.call([&] { shows_runs_from(0, 5); });
  // The cursor stops at run 19, the last of 20, and the window at 19 - 16 = 3.
  for (int i = 0; i < 30; ++i) frontend.key(0x5000);  // past the end: cursor on run 19
  frontend.call([&] { shows_runs_from(3, 21); });
  frontend.key(0x011B);
  scan::show_bad_sector_table();
  EXPECT_TRUE(frontend.script_done());
}

TEST_F(BadSectorWindowTest, EmptyTableShowsNothingAndWaitsForNothing) {
  scan::bad_table_clear();
  // An open window would take this key, so finding it unread shows that no window waited.
  frontend.key(0x5000);
  scan::show_bad_sector_table();
  EXPECT_FALSE(frontend.script_done());  // the key is still there
  // Column 30 of row 2 is where the window's title would begin.
  EXPECT_NE(frontend.chr(30, 2), 'T');
}

}  // namespace
