// The dispatcher over the built-in menu: leaving, errors shown before the
// menu comes back, and what each command leaves on the desktop. The loop runs
// a copy of the program's table whose handlers only record what was chosen;
// the real handlers behind the menus are reached in the e2e menu scenarios.
#include "app/command_loop.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/system_screen.h"
#include "menu_fixture.h"
#include "platform/machine/machine.h"

namespace {

using namespace menutest;

// The recorders report through these globals, which outlive a single test, so SetUp clears them
// before each one.
int hook_calls = 0;
int last_code = 0;
// Nonzero makes the chosen command end with this pending error; zero leaves the pending error
// untouched.
std::uint16_t fail_with = 0;

// The row is a template argument, so each instantiation is a separate handler that knows its own
// row without being passed anything.
template <int Row>
void record() {
  ++hook_calls;
  last_code = app::COMMANDS[Row].code;
  if (fail_with) platform::pending_error().store(fail_with);
  // A mark at column 40, row 20. If it is still there afterwards, nothing has been drawn over the
  // command's output.
  ui::put_text(40, 20, "RESULT");
}

// The program's rows, each handler replaced by a recorder of that row.
template <int... Rows>
std::vector<app::Command> recording_table(std::integer_sequence<int, Rows...>) {
  // The pack expands in order, so recorder i belongs to row i of the program's table.
  const app::CommandHandler recorders[] = {record<Rows>...};
  std::vector<app::Command> table;
  // Stops at the shorter of the two: 16 recorders over 11 rows give 11 entries. With 17 rows it
  // would stop at 16, and the size check in SetUp would fail.
  for (int i = 0; i < app::COMMAND_COUNT && i < static_cast<int>(sizeof...(Rows)); ++i)
    table.push_back({app::COMMANDS[i].code, recorders[i], app::COMMANDS[i].system_screen_after});
  return table;
}

class CommandLoopTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    // Two drives starting at number 3, counted from A: as 0, are D: and E:.
    cdrom::cd_drive_count() = 2;
    cdrom::first_cd_drive() = 3;
    std::strcpy(cdrom::cd_device_name(), "SIM0");
    hook_calls = 0;
    last_code = 0;
    fail_with = 0;
    table = recording_table(std::make_integer_sequence<int, 16>());
    ASSERT_EQ(static_cast<int>(table.size()), app::COMMAND_COUNT) << "more rows than recorders";
  }
  // The pending error and the selected drive are global, so a value left here would reach the next
  // test.
  void TearDown() override {
    platform::pending_error().store(0);
    cdrom::selected_cd_drive() = 0;
  }
  // Keys and screen checks must be queued before this call, since it returns only when the loop
  // has ended.
  int run() { return app::run_command_loop(0, table); }

  std::vector<app::Command> table;
};

TEST_F(CommandLoopTest, EscRightAfterStartEnds) {
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(app::enable_mask, 0x3u);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(CommandLoopTest, FailedCommandShowsItsMessageBeforeTheMenuReturns) {
  fail_with = 21;
  key(ALT_A);
  key(ui::KEY_ENTER);  // General information on CD
  std::string message;
  // Starts at a value the check below rejects, so a callback that never ran cannot pass.
  int pending = -1;
  // Queued between the keys, so it sees the screen while the message is up. The error must already
  // be cleared by then.
  frontend.call([&] {
    message = frontend.row_text(10, 22, 20);
    pending = platform::pending_error().load();
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(last_code, app::CMD_DISC_INFO);
  EXPECT_EQ(message, "Disk Drive not ready");
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(CommandLoopTest, SomeCommandsShowTheSystemScreenAfterwards) {
  struct Case { std::vector<std::uint16_t> keys; int code; bool home_after; };
  const std::vector<Case> cases = {
      {{ALT_T, ui::KEY_ENTER}, app::CMD_SPEED, false},
      {{ALT_T, 'e'}, app::CMD_CACHE, true},
      {{ALT_C, 'b'}, app::CMD_BAD_SECTORS, true},
      {{ALT_C, 'l'}, app::CMD_BAD_FILES, true},
      {{ALT_C, 'n'}, app::CMD_SCAN, false},
      {{ALT_A, 's'}, app::CMD_SUMMARY_SIZE, false},
      {{ALT_T, 'h'}, app::CMD_SCHEDULE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ui::reset_menu_state();
    // Fills 80 * 23 = 1840 cells from row 2 down, so a text left by the previous case cannot be
    // mistaken for this one's.
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
    for (std::uint16_t k : c.keys) key(k);
    std::string result, home;
    frontend.call([&] {
      result = frontend.row_text(20, 40, 6);
      home = frontend.row_text(7, 12, 9);
    });
    key(ui::KEY_ESC);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(last_code, c.code);
    // The two checks are complementary: either the command's mark survives, or the system screen
    // has replaced it and shows its own text.
    EXPECT_EQ(result == "RESULT", !c.home_after);
    EXPECT_EQ(home == "Processor", c.home_after);
  }
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(CommandLoopTest, NoDriveLeavesOnlyLeaving) {
  cdrom::cd_drive_count() = 0;
  key(ALT_A);
  key(ui::KEY_ENTER);
  key(ui::KEY_ENTER);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(app::enable_mask, 0u);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(CommandLoopTest, DriveItemsFollowTheDrivesFound) {
  struct Case { int drives; int selected_after_fourth; };
  for (const Case c : {Case{2, 0}, Case{4, 3}}) {
    SCOPED_TRACE(c.drives);
    ui::reset_menu_state();
    cdrom::cd_drive_count() = c.drives;
    cdrom::selected_cd_drive() = 0;
    key(ALT_U);
    key('n');
    key('o');  // Fourth
    for (int i = 0; i < 3; ++i) key(ui::KEY_ESC);
    ASSERT_EQ(run(), 0);
    // One low bit for each drive: 2 drives give 0x3, 4 give 0xF. The fourth drive, index 3, can
    // therefore be chosen only in the second case.
    EXPECT_EQ(app::enable_mask, (1u << c.drives) - 1);
    EXPECT_EQ(cdrom::selected_cd_drive(), c.selected_after_fourth);
  }
}

TEST(CommandTable, CodesAndAfterwardsColumn) {
  const int codes[] = {0x20, 0x21, 0x22, 0x40, 0x41, 0x42, 0x43, 0x44, 0x60, 0x61, 0x62};
  EXPECT_EQ(app::COMMAND_COUNT, 11);
  for (int code : codes) {
    const app::Command* c = app::find_command(code);
    // Must be an ASSERT, as the next line dereferences the pointer.
    ASSERT_NE(c, nullptr) << code;
    EXPECT_EQ(c->system_screen_after, code == 0x41 || code == 0x61 || code == 0x62) << code;
  }
  EXPECT_EQ(app::find_command(-2), nullptr);
  EXPECT_EQ(app::find_command(0x23), nullptr);
}

TEST(CommandTable, RootOfTheActiveDrive) {
  cdrom::first_cd_drive() = 3;
  // First drive 3 plus selected index 1 is drive 4, which is E: when A: is 0.
  cdrom::selected_cd_drive() = 1;
  char root[3];
  app::active_drive_root(root);
  EXPECT_STREQ(root, "E:");
  cdrom::selected_cd_drive() = 0;
}

}  // namespace
