// The table of drive characteristics on the headless frontend: its lines and
// colours, sorting by each column, moving the highlight, deleting, and the
// save question on leaving a changed table.
#include "measure/drive_table.h"

#include <filesystem>
#include <string>
#include <vector>

#include "measure/drive_file.h"
#include "measure/drive_records_fixture.h"
#include "ui/events.h"
#include "ui/ui_fixture.h"

namespace {

using drivetest::records_bytes;
using drivetest::Values;

int home_screens = 0;
void count_home_screen() { ++home_screens; }

const std::string V = "\xB3";  // the column line

const std::string HEADER[4] = {
    "Name of CD-drive                " + V + "Transfer" + V + "Access Time to: (ms) " + V + "Average   ",
    std::string(32, ' ') + V + "Rate    \xC3" + std::string(5, '\xC4') + "\xC2" + std::string(7, '\xC4') + "\xC2" +
        std::string(7, '\xC4') + "\xB4Seek      ",
    std::string(32, ' ') + V + "Kb/Sec. " + V + "Full " + V + "Center " + V + "Third  " + V + "Time, ms  ",
    std::string(32, '\xC4') + "\xC5" + std::string(8, '\xC4') + "\xC5" + std::string(5, '\xC4') + "\xC5" +
        std::string(7, '\xC4') + "\xC5" + std::string(7, '\xC4') + "\xC5" + std::string(10, '\xC4'),
};

// Name, rate, seek, full, middle, third: every column in its own order.
const std::vector<Values> FIVE = {
    {"Beta", 300, 100, 400, 250, 180},  {"alpha", 900, 150, 350, 200, 150}, {"Alpha", 600, 90, 500, 300, 210},
    {"Zeta", 1200, 80, 300, 350, 170}, {"Gamma", 150, 120, 450, 280, 140},
};

class DriveTableTest : public drivetest::DriveFileTest {
 protected:
  void SetUp() override {
    DriveFileTest::SetUp();
    start(false);
    home_screens = 0;
    measure::measure_hooks().show_system_screen = count_home_screen;
  }
  void TearDown() override {
    measure::measure_hooks().show_system_screen = nullptr;
    DriveFileTest::TearDown();
  }
  void start(bool with_mouse) {
    platform::reset_machine(&clock, &frontend);
    platform::machine().mouse.available = with_mouse;
    ui::reset_settings();
    ui::mouse_buttons = 0;
    ui::click_taken = 0;
    ui::measure_screen();
    ui::alloc_screen_buffers();
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
  }
  void key(std::uint16_t k) { frontend.key(k); }
  void keys(const std::vector<std::uint16_t>& ks) {
    for (std::uint16_t k : ks) key(k);
  }
  std::string row(int r, int col = 0, int n = 80) const { return frontend.row_text(r, col, n); }
  // The names on the table rows 6 .. 6 + n - 1 when the program next waits.
  void names(std::vector<std::string>& out, int n) {
    frontend.call([&out, this, n] {
      for (int r = 0; r < n; ++r) {
        std::string s = row(6 + r, 0, 32);
        s.erase(s.find_last_not_of(' ') + 1);
        out.push_back(s);
      }
    });
  }
  // The row holding the highlight (attribute 71h in column 0), or -1.
  void cursor_row(int& out) {
    frontend.call([&out, this] {
      out = -1;
      for (int r = 6; r <= 23; ++r)
        if (frontend.attr(0, r) == 0x71) out = r;
    });
  }
  static std::string padded(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

  platform::VirtualClock clock{uitest::day_time(17, 10, 10, 0, 0)};
  platform::HeadlessFrontend frontend;
};

TEST_F(DriveTableTest, LinesAndColours) {
  write_file(records_bytes({{"Beta", 65535, 7, 12345, 0, 99}, {"Alpha", 1234, 88, 345, 210, 160}}));
  std::vector<std::string> rows;
  std::vector<std::uint8_t> cursor_attrs, second_attrs;
  frontend.call([&] {
    for (int r = 2; r <= 8; ++r) rows.push_back(row(r));
    for (int c = 0; c < 80; ++c) {
      cursor_attrs.push_back(frontend.attr(c, 6));
      second_attrs.push_back(frontend.attr(c, 7));
    }
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(measure::show_drive_table(), 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)], padded(HEADER[r], 80)) << "row " << 2 + r;
  EXPECT_EQ(rows[4], padded(padded("Alpha", 32) + V + "1234    " + V + "345  " + V + "210    " + V + "160    " + V + "88", 80));
  EXPECT_EQ(rows[5], padded(padded("Beta", 32) + V + "65535   " + V + "12345" + V + "0      " + V + "99     " + V + "7", 80));
  EXPECT_EQ(rows[6], std::string(80, ' '));
  EXPECT_EQ(cursor_attrs, std::vector<std::uint8_t>(80, 0x71));
  // Sorted by the name: its 32 cells light green on the desktop's background.
  std::vector<std::uint8_t> expected(80, 0x13);
  for (int c = 0; c < 32; ++c) expected[static_cast<std::size_t>(c)] = 0x1A;
  EXPECT_EQ(second_attrs, expected);
  EXPECT_EQ(home_screens, 1);
  EXPECT_EQ(platform::pending_error().load(), 0);
}

TEST_F(DriveTableTest, ArrowsHomeAndEndSortByEachColumn) {
  write_file(records_bytes(FIVE));
  struct Step {
    std::uint16_t key;
    std::vector<std::string> order;
    int start, width;  // the highlighted column
  };
  const std::vector<Step> steps = {
      {ui::KEY_RIGHT, {"Zeta", "alpha", "Alpha", "Beta", "Gamma"}, 33, 8},
      {ui::KEY_RIGHT, {"Zeta", "alpha", "Beta", "Gamma", "Alpha"}, 42, 5},
      {ui::KEY_RIGHT, {"alpha", "Beta", "Gamma", "Alpha", "Zeta"}, 48, 7},
      {ui::KEY_RIGHT, {"Gamma", "alpha", "Zeta", "Beta", "Alpha"}, 56, 7},
      {ui::KEY_RIGHT, {"Zeta", "Alpha", "Beta", "Gamma", "alpha"}, 64, 16},
      {ui::KEY_RIGHT, {"Zeta", "Alpha", "Beta", "Gamma", "alpha"}, 64, 16},  // stays at the last column
      {ui::KEY_HOME, {"Alpha", "Beta", "Gamma", "Zeta", "alpha"}, 0, 32},
      {ui::KEY_LEFT, {"Alpha", "Beta", "Gamma", "Zeta", "alpha"}, 0, 32},
      {ui::KEY_END, {"Zeta", "Alpha", "Beta", "Gamma", "alpha"}, 64, 16},
      {ui::KEY_LEFT, {"Gamma", "alpha", "Zeta", "Beta", "Alpha"}, 56, 7},
  };
  std::vector<std::vector<std::string>> seen(steps.size());
  std::vector<std::vector<std::uint8_t>> attrs(steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    key(steps[s].key);
    names(seen[s], 5);
    frontend.call([&, s] {
      for (int c = 0; c < 80; ++c) attrs[s].push_back(frontend.attr(c, 7));
    });
  }
  key(ui::KEY_ESC);
  EXPECT_EQ(measure::show_drive_table(), 0);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    EXPECT_EQ(seen[s], steps[s].order) << "step " << s;
    std::vector<std::uint8_t> expected(80, 0x13);
    for (int c = steps[s].start; c < steps[s].start + steps[s].width; ++c) expected[static_cast<std::size_t>(c)] = 0x1A;
    EXPECT_EQ(attrs[s], expected) << "step " << s;
  }
  // Only sorted: no question, and the file keeps its order.
  EXPECT_EQ(read_file(), records_bytes(FIVE));
  EXPECT_EQ(home_screens, 1);
}

TEST_F(DriveTableTest, HighlightAndScrolling) {
  std::vector<Values> many;
  for (int i = 0; i < 25; ++i) many.push_back({"drive " + std::string(1, static_cast<char>('A' + i)), 100});
  write_file(records_bytes(many));
  struct Step {
    std::vector<std::uint16_t> keys;
    std::string top;  // the name on the first table row
    int cursor_row;
  };
  const std::vector<Step> steps = {
      {{ui::KEY_UP}, "drive A", 6},
      {{ui::KEY_DOWN, ui::KEY_DOWN}, "drive A", 8},
      {std::vector<std::uint16_t>(15, ui::KEY_DOWN), "drive A", 23},  // record 17 on the last row
      {{ui::KEY_DOWN}, "drive B", 23},
      {{ui::KEY_PGDN}, "drive H", 23},  // 18 + 18 is past the end: the last record, 24
      {{ui::KEY_DOWN}, "drive H", 23},
      {{ui::KEY_UP}, "drive H", 22},
      {{ui::KEY_PGUP}, "drive F", 6},  // 23 - 18 = 5
      {{ui::KEY_PGUP}, "drive A", 6},
      {{ui::KEY_PGDN}, "drive B", 23},  // record 18 needs one row of scrolling
  };
  std::vector<std::string> tops(steps.size());
  std::vector<int> rows(steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    keys(steps[s].keys);
    frontend.call([&, s] {
      tops[s] = row(6, 0, 7);
    });
    cursor_row(rows[s]);
  }
  key(ui::KEY_ESC);
  measure::show_drive_table();
  for (std::size_t s = 0; s < steps.size(); ++s) {
    EXPECT_EQ(tops[s], steps[s].top) << "step " << s;
    EXPECT_EQ(rows[s], steps[s].cursor_row) << "step " << s;
  }
}

TEST_F(DriveTableTest, PgDnWithFewRecordsGoesToTheLastWithoutScrolling) {
  write_file(records_bytes(FIVE));
  std::vector<std::string> shown;
  int cursor = 0;
  key(ui::KEY_PGDN);
  names(shown, 1);
  cursor_row(cursor);
  key(ui::KEY_ESC);
  measure::show_drive_table();
  EXPECT_EQ(shown, std::vector<std::string>{"Alpha"});
  EXPECT_EQ(cursor, 10);
}

TEST_F(DriveTableTest, DeletingTheLastRecordMovesTheHighlightUp) {
  write_file(records_bytes(FIVE));
  std::vector<std::string> shown;
  int cursor = 0;
  keys({ui::KEY_PGDN, ui::KEY_DEL});
  names(shown, 5);
  cursor_row(cursor);
  keys({ui::KEY_ESC, ui::KEY_TAB, ui::KEY_ENTER});  // " No  "
  EXPECT_EQ(measure::show_drive_table(), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Zeta", ""}));
  EXPECT_EQ(cursor, 9);
  EXPECT_EQ(read_file(), records_bytes(FIVE));  // No: the file keeps its content
  EXPECT_EQ(home_screens, 1);
}

TEST_F(DriveTableTest, SaveQuestionAnswers) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> answer;
    bool saved;
  };
  const Case cases[] = {
      {"Yes by Enter", {ui::KEY_ENTER}, true},
      {"No", {ui::KEY_TAB, ui::KEY_ENTER}, false},
      // Cancel and Esc go back to the table; Esc there asks again.
      {"Cancel, then Yes", {ui::KEY_TAB, ui::KEY_TAB, ui::KEY_ENTER, ui::KEY_ESC, ui::KEY_ENTER}, true},
      {"Esc, then No", {ui::KEY_ESC, ui::KEY_ESC, ui::KEY_TAB, ui::KEY_ENTER}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(records_bytes(FIVE));
    home_screens = 0;
    std::string title;
    // Sorted by the transfer rate, Zeta (first) deleted.
    keys({ui::KEY_RIGHT, ui::KEY_DEL, ui::KEY_ESC});
    frontend.call([&] { title = row(6, 35, 9); });
    keys(c.answer);
    EXPECT_EQ(measure::show_drive_table(), 0);
    EXPECT_EQ(title, "Attention");
    // Saved in the order shown: fastest first.
    EXPECT_EQ(read_file(), c.saved ? records_bytes({FIVE[1], FIVE[2], FIVE[0], FIVE[4]}) : records_bytes(FIVE));
    EXPECT_EQ(home_screens, 1);
    EXPECT_TRUE(frontend.script_done());
  }
}

TEST_F(DriveTableTest, DeletingTheOnlyRecordAsksAtOnceAndYesLeavesAnEmptyFile) {
  write_file(records_bytes({FIVE[0]}));
  std::string title;
  key(ui::KEY_DEL);
  frontend.call([&] { title = row(6, 35, 9); });
  key(ui::KEY_ENTER);
  EXPECT_EQ(measure::show_drive_table(), 0);
  EXPECT_EQ(title, "Attention");
  EXPECT_TRUE(read_file().empty());
  EXPECT_TRUE(std::filesystem::exists(file()));

  // An empty file: no table, no message, no home screen.
  home_screens = 0;
  ui::put_cells(0, 2, 176, 80 * 23, 0x13);
  ui::flush_screen();
  EXPECT_EQ(measure::show_drive_table(), 0);
  EXPECT_EQ(home_screens, 0);
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(frontend.chr(0, 6), 176);
}

TEST_F(DriveTableTest, LoadAndSaveFailuresReturnMinusOneWith67) {
  EXPECT_EQ(measure::show_drive_table(), -1);  // no cdd.lst
  EXPECT_EQ(platform::pending_error().load(), 67);
  EXPECT_EQ(home_screens, 0);

  platform::pending_error().store(0);
  write_file(records_bytes(FIVE));
  keys({ui::KEY_DEL, ui::KEY_ESC});
  // The directory goes away while the table is open: the save cannot create the file.
  frontend.call([this] { platform::set_program_dir(dir.string() + "/gone/"); });
  key(ui::KEY_ENTER);
  EXPECT_EQ(measure::show_drive_table(), -1);
  EXPECT_EQ(platform::pending_error().load(), 67);
  EXPECT_EQ(home_screens, 0);
  EXPECT_EQ(read_file(), records_bytes(FIVE));
}

// The table of a file with more records than it holds says how many are
// not shown; Del and Yes then keep them in the file.
TEST_F(DriveTableTest, SaysHowManyRecordsAreNotShownAndKeepsThem) {
  std::vector<Values> all;
  for (int i = 0; i < 300; ++i) all.push_back(Values{"m" + std::to_string(100 + i), static_cast<std::uint16_t>(i)});
  write_file(records_bytes(all));
  std::string note, last_row_of_five;
  frontend.call([&] { note = row(24); });
  keys({ui::KEY_DEL, ui::KEY_ESC, ui::KEY_ENTER});  // delete the first, leave, " Yes"
  EXPECT_EQ(measure::show_drive_table(), 0);
  EXPECT_EQ(note, padded("20 more records in cdd.lst are not shown (at most 280 are); they are kept.", 80));
  EXPECT_EQ(read_file().size(), 299u * 234);

  // With no more records than it holds, the row stays empty.
  write_file(records_bytes(FIVE));
  frontend.call([&] { last_row_of_five = row(24); });
  key(ui::KEY_ESC);
  EXPECT_EQ(measure::show_drive_table(), 0);
  EXPECT_EQ(last_row_of_five, std::string(80, ' '));
}

// A terminal narrower than the table: every row is cut at the right edge,
// nothing of it runs on into the next row.
TEST_F(DriveTableTest, NarrowScreenCutsTheRows) {
  frontend.set_size(60, 25);
  start(false);
  write_file(records_bytes(FIVE));
  std::vector<std::string> starts;
  std::vector<std::uint8_t> attrs;
  keys({ui::KEY_END});
  frontend.call([&] {
    for (int r = 2; r <= 8; ++r) starts.push_back(row(r, 0, 4));
    for (int r = 6; r <= 8; ++r) attrs.push_back(frontend.attr(0, r));
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(measure::show_drive_table(), 0);
  EXPECT_EQ(starts, (std::vector<std::string>{"Name", "    ", "    ", std::string(4, '\xC4'), "Zeta", "Alph", "Beta"}));
  EXPECT_EQ(attrs, (std::vector<std::uint8_t>{0x71, 0x13, 0x13}));
}

// A model name typed on the Russian layout in Total testing shows its
// letters as typed (code page 866); digits, blanks and the rest of the row
// are left as they are.
TEST_F(DriveTableTest, ANameTypedOnTheRussianLayoutShowsItsLetters) {
  write_file(records_bytes({{"\x8F\xE0\xA8\xA2\xAE\xA4 52X", 1, 2, 3, 4, 5}}));  // Привод 52X
  std::vector<std::uint16_t> cells, marks;
  frontend.call([&] {
    const platform::Machine& m = platform::machine();
    for (int c = 0; c < 40; ++c) {
      cells.push_back(frontend.cell(c, 6));
      const size_t at = static_cast<size_t>(6) * 80 + c;
      marks.push_back(at < m.cp866_marks.size() ? m.cp866_marks[at] : 0xDEAD);
    }
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(measure::show_drive_table(), 0);
  ASSERT_EQ(marks.size(), 40u);
  for (std::size_t c = 0; c < 40; ++c) EXPECT_EQ(marks[c], c < 6 ? cells[c] : 0) << c;
}

TEST_F(DriveTableTest, NamesOfAnyBytesStayInTheirColumn) {
  Values full{std::string(31, 'N') + "\xB3", 5, 6, 7, 8, 9};          // 32 bytes, no NUL, a column line in it
  Values control{std::string("\x1B[2J\x07\x0A", 6), 1, 2, 3, 4, 5};  // terminal controls as glyphs
  drivetest::Bytes b = records_bytes({full, control, {"AB", 3}});
  b[2 * 234 + 3] = 'X';  // bytes after the name's NUL are not part of it
  b[2 * 234 + 31] = 'Y';
  write_file(b);
  std::vector<std::string> rows;
  std::vector<std::uint8_t> attrs;
  frontend.call([&] {
    for (int r = 6; r <= 8; ++r) rows.push_back(row(r, 0, 40));
    for (int c = 0; c < 40; ++c) attrs.push_back(frontend.attr(c, 8));
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(measure::show_drive_table(), 0);
  // In byte order: 1Bh, "AB", "N..."
  EXPECT_EQ(rows[0], padded(padded(std::string("\x1B[2J\x07\x0A", 6), 32) + V + "1", 40));
  EXPECT_EQ(rows[1], padded(padded("AB", 32) + V + "3", 40));
  EXPECT_EQ(rows[2], padded(full.name + V + "5", 40));
  std::vector<std::uint8_t> expected(40, 0x13);
  for (int c = 0; c < 32; ++c) expected[static_cast<std::size_t>(c)] = 0x1A;
  EXPECT_EQ(attrs, expected);
}

}  // namespace
