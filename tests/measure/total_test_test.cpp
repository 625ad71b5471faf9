// Total testing: the model-name dialog (texts, Ok without a name, focus,
// leaving, moving), the progress window, the record the test appends to
// cdd.lst from a simulated drive on the virtual clock, and the errors that
// leave cdd.lst as it was.
#include "measure/total_test.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "common/test_drives.h"
#include "common/typed_input.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "measure/cache_test.h"
#include "measure/drive_table.h"
#include "platform/dos/buffers.h"
#include "platform/dos/program_dir.h"
#include "platform/drives/drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/input_field.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testdisc::BlankVolume;
using testdisc::HookedDrive;

// A drive whose reads take no time at all: everything looks cached.
class InstantDrive final : public platform::DriveProvider {
 public:
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override { return blank_.read(start, count, buf); }
  std::string short_name() const override { return "INSTANT"; }
  std::string description() const override { return "instant drive"; }

 private:
  BlankVolume blank_{400000};
};

// The simulated drive's model in closed form (its header): sector 0 at 25 mm,
// the edge of the program area at 58 mm, one sector 16 mm of a 1.6 um spiral.
constexpr double PI = 3.14159265358979323846;
constexpr double R_IN = 25.0, R_OUT = 58.0, K = 1.6e-3 * 16.0 / PI;
double radius(double sector) { return std::sqrt(R_IN * R_IN + sector * K); }

platform::SimProfile profile() {
  platform::SimProfile p;
  p.name = "SIM";
  p.sectors = 333000;
  p.speed_x = 24;
  p.cav = false;
  p.settle_ms = 1;
  p.full_stroke_ms = 120;
  p.overhead_ms = 0.1;
  p.interface_kbps = 16384;
  p.cache_kb = 256;
  p.virtual_clock = true;
  return p;
}
// KB/s of a CLV read: N x 150 wherever it reads.
double true_rate(const platform::SimProfile& p) { return p.speed_x * 150.0; }
// ms from the request to the head at target, the head being just past sector 0.
double true_access(const platform::SimProfile& p, double target) {
  const double travel = std::fabs(radius(target) - radius(1)) / (R_OUT - R_IN);
  return p.overhead_ms + p.settle_ms + (p.full_stroke_ms - p.settle_ms) * travel;
}

constexpr int LEFT = 20, TOP = 10;  // the dialog on 80 x 25 with two top rows
constexpr int FIELD_X = LEFT + 2, FIELD_Y = TOP + 2;

// Public: the case tables script the fixture from lambdas.
class TotalTest : public ::testing::Test {
 public:
  void SetUp() override { start(false); }
  void start(bool with_mouse) {
    platform::reset_machine(&clock, &frontend);
    platform::machine().mouse.available = with_mouse;
    platform::reset_graphics();
    platform::clear_drives();
    ui::reset_settings();
    ui::mouse_buttons = 0;
    ui::click_taken = 0;
    ui::measure_screen();
    ui::alloc_screen_buffers();
    cdrom::reset_disc_info();
    cdrom::transfer_rate_kbps() = 0;
    platform::sector_buffer() = work.data();
    platform::pending_error().store(0);
    std::memset(platform::edit_buffer(), 0, sizeof platform::edit_buffer());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::path(TELVORN_TEST_TMP) / "total_test" /
          (std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::set_program_dir(dir.string() + "/");
  }
  void TearDown() override {
    if (platform::graphics_active()) platform::closegraph();
    platform::clear_drives();
    platform::sector_buffer() = nullptr;
    platform::set_program_dir("");
    platform::pending_error().store(0);
    measure::measure_hooks().show_system_screen = nullptr;
  }

  void use_drive(std::unique_ptr<platform::DriveProvider> drive) {
    platform::clear_drives();
    platform::add_drive(std::move(drive));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
  }
  std::unique_ptr<platform::DriveProvider> simulated(const platform::SimProfile& p) {
    return std::make_unique<platform::SimulatedDrive>(p, std::make_unique<BlankVolume>(p.sectors), &clock);
  }

  std::filesystem::path file() const { return dir / "cdd.lst"; }
  Bytes file_bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write_file(const Bytes& b) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static int u16(const Bytes& b, size_t ofs) { return b[ofs] | b[ofs + 1] << 8; }

  // The newest model name in the history (kind 8).
  static std::string newest_name() {
    char t[256];
    ui::history_get(1, 8, t);
    return t;
  }
  std::string shown(int col, int row, int n) const { return frontend.row_text(row, col, n); }
  void press(int col, int row) { frontend.mouse(col * 8 + 4, row * 16 + 8, 1); }
  void release(int col, int row) { frontend.mouse(col * 8 + 4, row * 16 + 8, 0); }
  void click(int col, int row) {
    press(col, row);
    release(col, row);
  }
  // A look at the display while the program waits.
  void look(std::function<void()> fn) { frontend.call(std::move(fn)); }
  // Whether the dialog is on the display, with its frame's corner at (col, row).
  bool dialog_at(int col, int row) const {
    return frontend.chr(col, row) == 201 && shown(col + 12, row, 13) == "Name of model";
  }

  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(platform::SECTOR_BUFFER_SIZE);
  std::filesystem::path dir;
};

TEST_F(TotalTest, DialogTextsAndColours) {
  ui::put_cells(0, 2, 176, 80 * 23, 0x13);
  std::vector<std::string> rows;
  std::uint8_t frame = 0, inside = 0, arrow = 0, ok_attr = 0, cancel_attr = 0;
  look([&] {
    for (int r = TOP; r <= TOP + 6; ++r) rows.push_back(shown(LEFT, r, 40));
    frame = frontend.attr(LEFT, TOP);
    inside = frontend.attr(LEFT + 1, TOP + 1);
    arrow = frontend.attr(LEFT + 37, TOP + 2);
    ok_attr = frontend.attr(LEFT + 12, TOP + 4);
    cancel_attr = frontend.attr(LEFT + 24, TOP + 4);
  });
  frontend.key(ui::KEY_TAB);  // the Ok button gets the focus
  look([&] { ok_attr = frontend.attr(LEFT + 12, TOP + 4); });
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(measure::ask_model_name(), -1);

  ASSERT_EQ(rows.size(), 7u);
  const std::string bar(38, '\xCD');
  EXPECT_EQ(rows[0], "\xC9\xCD[\xFE]" + std::string(7, '\xCD') + "Name of model      " + std::string(8, '\xCD') + "\xBB");
  EXPECT_EQ(rows[2], "\xBA " + std::string(34, ' ') + " \x19 \xBA");
  // The buttons and, without a mouse, their right shadows.
  EXPECT_EQ(rows[4], "\xBA" + std::string(11, ' ') + "  Ok  \xDC" + std::string(5, ' ') + " Cancel \xDC" +
                         std::string(6, ' ') + "\xBA");
  EXPECT_EQ(rows[5].substr(13, 6), std::string(6, '\xDF'));
  EXPECT_EQ(rows[6], "\xC8" + bar + "\xBC");
  EXPECT_EQ(frame, 0x1F);
  EXPECT_EQ(inside, 0x78);
  EXPECT_EQ(arrow, 0x3A);
  EXPECT_EQ(cancel_attr, 0x4B);
  EXPECT_EQ(ok_attr, 0x2F);
  // Leaving puts back what was under the dialog.
  for (int r = TOP; r <= TOP + 6; ++r)
    for (int c = LEFT; c < LEFT + 40; ++c)
      ASSERT_EQ(ui::text_screen.screen_buffer[(r - 2) * 80 + c], 0x1300 | 176) << c << "," << r;
}

// Ok needs a name: by Enter in the field, by Enter on the button, by the mouse.
TEST_F(TotalTest, OkWithoutANameKeepsTheDialog) {
  struct Case {
    const char* name;
    bool mouse;
    std::function<void(TotalTest&)> empty_ok;
  };
  const Case cases[] = {
      {"Enter in the field", false, [](TotalTest& t) { t.frontend.key(ui::KEY_ENTER); }},
      {"Tab, Enter on Ok", false,
       [](TotalTest& t) {
         t.frontend.key(ui::KEY_TAB);
         t.frontend.key(ui::KEY_ENTER);
         t.frontend.key(ui::KEY_TAB);  // Cancel
         t.frontend.key(ui::KEY_TAB);  // back to the field
       }},
      {"two presses on Ok", true,
       [](TotalTest& t) {
         t.click(LEFT + 14, TOP + 4);  // focus
         t.click(LEFT + 14, TOP + 4);  // Ok
         t.click(FIELD_X + 3, FIELD_Y);  // back to the field
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.mouse);
    bool still_open = false;
    c.empty_ok(*this);
    look([&] { still_open = dialog_at(LEFT, TOP); });
    frontend.text("CDR 1");
    frontend.key(ui::KEY_ENTER);
    EXPECT_EQ(measure::ask_model_name(), 0);
    EXPECT_TRUE(still_open);
    EXPECT_STREQ(platform::edit_buffer(), "CDR 1");
    EXPECT_TRUE(frontend.script_done());
  }
}

TEST_F(TotalTest, NameTabEnterOnOkIsTheNewestOfKind8) {
  frontend.text("Drive X-52");
  frontend.key(ui::KEY_TAB);
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(measure::ask_model_name(), 0);
  EXPECT_STREQ(platform::edit_buffer(), "Drive X-52");
  EXPECT_EQ(newest_name(), "Drive X-52");
  // Next time the drop-down offers it.
  frontend.key(ui::KEY_DOWN);
  frontend.key(ui::KEY_ENTER);  // on the open list: the field keeps the focus
  frontend.key(ui::KEY_TAB);
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(measure::ask_model_name(), 0);
  EXPECT_STREQ(platform::edit_buffer(), "Drive X-52");
}

// The field starts with the drive's own name: Enter takes it, typing
// replaces it, and a name longer than a record's field is cut to 32.
TEST_F(TotalTest, TheFieldOffersTheDrivesName) {
  struct Case {
    const char* profile_name;
    const char* typed;
    const char* expected;
  };
  const std::string long_name(40, 'N');
  const Case cases[] = {
      {"SIM DRIVE 52X", "", "SIM DRIVE 52X"},
      {"SIM DRIVE 52X", "Mine", "Mine"},
      {long_name.c_str(), "", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile_name + std::string(" / ") + c.typed);
    start(false);
    platform::SimProfile p;
    p.name = c.profile_name;
    p.sectors = 1000;
    use_drive(simulated(p));
    if (*c.typed) frontend.text(c.typed);
    frontend.key(ui::KEY_ENTER);
    EXPECT_EQ(measure::ask_model_name(), 0);
    EXPECT_STREQ(platform::edit_buffer(), c.expected);
    EXPECT_EQ(newest_name(), c.expected);
  }
}

TEST_F(TotalTest, LeavingWithoutOkTestsNothing) {
  struct Case {
    const char* name;
    bool mouse;
    std::function<void(TotalTest&)> leave;
  };
  const Case cases[] = {
      {"Esc in the field", false, [](TotalTest& t) { t.frontend.key(ui::KEY_ESC); }},
      {"Esc on a button", false,
       [](TotalTest& t) {
         t.frontend.key(ui::KEY_TAB);
         t.frontend.key(ui::KEY_ESC);
       }},
      {"Enter on Cancel", false,
       [](TotalTest& t) {
         t.frontend.key(ui::KEY_TAB);
         t.frontend.key(ui::KEY_TAB);
         t.frontend.key(ui::KEY_ENTER);
       }},
      {"close box", true, [](TotalTest& t) { t.click(LEFT + 3, TOP); }},
      {"two presses on Cancel", true,
       [](TotalTest& t) {
         t.click(LEFT + 25, TOP + 4);
         t.click(LEFT + 25, TOP + 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.mouse);
    write_file(Bytes(234, 7));
    frontend.text("typed");
    c.leave(*this);
    EXPECT_EQ(measure::run_total_test(), 0);
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(file_bytes(), Bytes(234, 7));
    EXPECT_EQ(ui::mouse_buttons, 0);
  }
}

TEST_F(TotalTest, MovingTheDialog) {
  // Shift+F5 in the field, then the arrows; Enter ends moving.
  std::uint8_t moving_frame = 0;
  bool moved = false, old_place_clear = false;
  frontend.text("m");
  frontend.key(ui::KEY_SHIFT_F5);
  frontend.key(ui::KEY_RIGHT);
  frontend.key(ui::KEY_RIGHT);
  frontend.key(ui::KEY_DOWN);
  look([&] { moving_frame = frontend.attr(LEFT + 2, TOP + 1); });
  frontend.key(ui::KEY_ENTER);
  look([&] {
    moved = dialog_at(LEFT + 2, TOP + 1);
    old_place_clear = frontend.chr(LEFT, TOP) != 201;
  });
  frontend.key(ui::KEY_TAB);
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(measure::ask_model_name(), 0);
  EXPECT_EQ(moving_frame, 0x12);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(old_place_clear);
  EXPECT_STREQ(platform::edit_buffer(), "m");
}

TEST_F(TotalTest, DraggingByTheFrameStaysOnTheScreen) {
  start(true);
  bool dragged = false, clamped = false;
  std::uint8_t frame_while = 0, frame_after = 0;
  press(LEFT + 5, TOP);  // top edge, grab offset 5
  frontend.mouse((LEFT + 15) * 8 + 4, (TOP + 3) * 16 + 8, 1);
  look([&] {
    dragged = dialog_at(LEFT + 10, TOP + 3);
    frame_while = frontend.attr(LEFT + 10, TOP + 3);
  });
  frontend.mouse(0, 0, 1);  // far up and left: left -1, top 2
  look([&] { clamped = frontend.chr(0, 2) == 0xCD && shown(11, 2, 13) == "Name of model"; });
  release(0, 0);
  look([&] { frame_after = frontend.attr(5, 2); });
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(measure::ask_model_name(), -1);
  EXPECT_TRUE(dragged);
  EXPECT_EQ(frame_while, 0x12);
  EXPECT_TRUE(clamped);
  EXPECT_EQ(frame_after, 0x1F);
}

// The home screen as the program would show it: here, what the screen
// buffer held at each call.
std::vector<std::string> home_screen_calls;
void note_home_screen() {
  std::string row;
  for (int c = 0; c < 32; ++c) row.push_back(static_cast<char>(ui::text_screen.screen_buffer[4 * 80 + c] & 0xFF));
  home_screen_calls.push_back(row);
}

TEST_F(TotalTest, ScreenResizedDuringTheUserScreenView) {
  ui::put_cells(0, 2, 'A', 80 * 23, 0x1F);
  bool drawn = false;
  frontend.text("n");
  frontend.key(ui::USER_SCREEN_KEY);
  frontend.call([&] { frontend.set_size(100, 30); });
  frontend.key(0x2D78);  // ends the view
  look([&] { drawn = dialog_at(LEFT, TOP); });
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(measure::ask_model_name(), -1);
  EXPECT_TRUE(drawn);
  // What lay under the dialog is back; the new cells have the desktop shade.
  ASSERT_EQ(ui::screen_cols, 100);
  const std::uint16_t* cells = ui::text_screen.screen_buffer.data();
  EXPECT_EQ(cells[(TOP - 2) * 100 + LEFT], 0x1F00 | 'A');
  EXPECT_EQ(cells[(TOP - 2) * 100 + 90], 0x1300 | 176);
  EXPECT_EQ(cells[27 * 100 + 5], 0x1300 | 176);
}

TEST_F(TotalTest, AppendsTheMeasuredRecord) {
  write_file(Bytes(234, 0xAB));  // a record already there stays first in the file
  const platform::SimProfile p = profile();
  use_drive(simulated(p));
  home_screen_calls.clear();
  measure::measure_hooks().show_system_screen = note_home_screen;
  const std::string name = "A name longer than thirty-two characters";
  frontend.text(name);
  frontend.key(ui::KEY_ENTER);
  ASSERT_EQ(measure::run_total_test(), 0) << platform::pending_error().load();
  ASSERT_EQ(platform::pending_error().load(), 0);
  // After the cache graph, and when the table (opened on the new file, its
  // names in byte order, so the new one on row 6) is left.
  ASSERT_EQ(home_screen_calls.size(), 2u);
  EXPECT_EQ(home_screen_calls[1], name.substr(0, 32));
  const Bytes b = file_bytes();
  ASSERT_EQ(b.size(), 2u * 234);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 234), Bytes(234, 0xAB));
  const Bytes r(b.begin() + 234, b.end());
  EXPECT_EQ(std::string(r.begin(), r.begin() + 32), name.substr(0, 32));

  // The figures agree with the model within the clock's 1 ms and the
  // truncated one-sector transfer each access takes off.
  const double rate = true_rate(p);
  EXPECT_NEAR(u16(r, 32), rate, rate * 0.01);
  const double sector_ms = 2.0 / rate * 1000;
  EXPECT_NEAR(u16(r, 36), true_access(p, 307200), sector_ms + 1.5);
  EXPECT_NEAR(u16(r, 38), true_access(p, 153600), sector_ms + 1.5);
  EXPECT_NEAR(u16(r, 40), true_access(p, 102400), sector_ms + 1.5);
  double seek = 0;
  for (int k = 0; k < 32; ++k) seek += true_access(p, k * 9600.0);
  EXPECT_NEAR(u16(r, 34), seek / 32, sector_ms + 1.5);
  // The cache curve is the cache test's, all 96 of it.
  EXPECT_EQ(measure::cache_points(), 96);
  for (int k = 0; k < 96; ++k) EXPECT_EQ(u16(r, 42 + 2 * static_cast<size_t>(k)), measure::cache_speeds()[k]) << k;
  EXPECT_EQ(newest_name(), name);
}

TEST_F(TotalTest, ProgressTextsBlinkUntilTheirValuesReplaceThem) {
  struct Look {
    std::vector<std::string> rows;   // columns 44..69 of rows 7..11
    std::vector<std::uint8_t> attrs; // column 44 of rows 7..11
    std::vector<std::string> labels; // columns 12..43
    std::uint8_t corner = 0;         // the window's top-left corner
  };
  std::vector<Look> looks;
  const auto take = [&] {
    Look l;
    l.corner = frontend.chr(10, 6);
    for (int r = 7; r <= 11; ++r) {
      l.rows.push_back(shown(44, r, 26));
      l.attrs.push_back(frontend.attr(44, r));
      l.labels.push_back(shown(12, r, 32));
    }
    looks.push_back(l);
  };
  bool rate_seen = false, full_seen = false, seek_seen = false;
  use_drive(std::make_unique<HookedDrive>(simulated(profile()), [&](std::uint32_t start, std::uint32_t) {
    if (!rate_seen && start == 64) rate_seen = true, take();  // the rate's second piece
    if (!full_seen && start == 307200) full_seen = true, take();
    if (!seek_seen && start == 9600) seek_seen = true, take();
    return 0;
  }));
  frontend.text("P");
  frontend.key(ui::KEY_ENTER);
  measure::run_total_test();
  ASSERT_EQ(looks.size(), 3u);
  const std::string blank(26, ' ');
  const auto pad = [](std::string s) { return s + std::string(26 - s.size(), ' '); };
  EXPECT_EQ(looks[0].labels, (std::vector<std::string>{
                                 "Transfer Rate, Kb /Sec.       : ", "Full access time, ms          : ",
                                 "Access time to middle CD, ms  : ", "Access time to third CD, ms   : ",
                                 "Average seek  time, ms        : "}));
  EXPECT_EQ(looks[0].corner, 0xD5);
  // During the rate: its text blinks, the other rows are blank.
  EXPECT_EQ(looks[0].rows[0], pad("Range of test  10 Mb."));
  EXPECT_EQ(looks[0].attrs[0], 0x9F);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(looks[0].rows[static_cast<size_t>(i)], blank);
  // During the full access: the rate's value alone, plain; the next text blinks.
  const Bytes b = file_bytes();
  ASSERT_EQ(b.size(), 234u);
  EXPECT_EQ(looks[1].rows[0], pad(std::to_string(u16(b, 32))));
  EXPECT_EQ(looks[1].attrs[0], 0x1F);
  EXPECT_EQ(looks[1].rows[1], "Access is measured 8 times");
  EXPECT_EQ(looks[1].attrs[1], 0x9F);
  // During the seek: the three access values and "Quantity iterations: 32".
  EXPECT_EQ(looks[2].rows[1], pad(std::to_string(u16(b, 36))));
  EXPECT_EQ(looks[2].rows[2], pad(std::to_string(u16(b, 38))));
  EXPECT_EQ(looks[2].rows[3], pad(std::to_string(u16(b, 40))));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(looks[2].attrs[static_cast<size_t>(i)], 0x1F) << i;
  EXPECT_EQ(looks[2].rows[4], pad("Quantity iterations: 32"));
  EXPECT_EQ(looks[2].attrs[4], 0x9F);
}

TEST_F(TotalTest, ErrorsWriteNoRecord) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<platform::DriveProvider>(TotalTest&)> drive;
    std::uint16_t code;
    bool graphics = true;
  };
  const Case cases[] = {
      {"drive not ready", [](TotalTest&) -> std::unique_ptr<platform::DriveProvider> {
         return std::make_unique<HookedDrive>(std::make_unique<BlankVolume>(400000),
                                              [](std::uint32_t, std::uint32_t) { return 21; });
       }, 21},
      {"cached data", [](TotalTest&) -> std::unique_ptr<platform::DriveProvider> { return std::make_unique<InstantDrive>(); },
       83},
      {"exactly 600 MiB", [](TotalTest& t) {
         platform::SimProfile p = profile();
         p.sectors = 307200;
         return t.simulated(p);
       }, 81},
      {"Ctrl-Break during the middle access", [](TotalTest& t) -> std::unique_ptr<platform::DriveProvider> {
         return std::make_unique<HookedDrive>(t.simulated(profile()), [](std::uint32_t start, std::uint32_t) {
           if (start == 153600) platform::pending_error().store(100);
           return 0;
         });
       }, 100},
      {"read error during the seek", [](TotalTest& t) -> std::unique_ptr<platform::DriveProvider> {
         return std::make_unique<HookedDrive>(t.simulated(profile()),
                                              [](std::uint32_t start, std::uint32_t) { return start == 96000 ? 21 : 0; });
       }, 21},
      {"no VGA", [](TotalTest& t) { return t.simulated(profile()); }, 102, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    frontend.set_graphics_available(c.graphics);
    write_file(Bytes(234, 0x55));
    use_drive(c.drive(*this));
    frontend.text("Model");
    frontend.key(ui::KEY_ENTER);
    EXPECT_EQ(measure::run_total_test(), -1);
    EXPECT_EQ(platform::pending_error().load(), c.code);
    EXPECT_EQ(file_bytes(), Bytes(234, 0x55));
  }
}

// Ctrl-C typed at a terminal (byte 03h through the terminal input parser)
// during the middle access: the measurements take their input as they go and
// stop there, and no record is written.
TEST_F(TotalTest, CtrlCTypedAtATerminalStopsIt) {
  start(false);
  testinput::TypedInputSession typed(&clock, frontend);
  write_file(Bytes(234, 0x55));
  bool typed_once = false;
  use_drive(std::make_unique<HookedDrive>(simulated(profile()), [&](std::uint32_t start, std::uint32_t) {
    if (start == 153600 && !typed_once) {
      typed.type("\x03");
      typed_once = true;
    }
    return 0;
  }));
  frontend.text("Model");
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(measure::run_total_test(), -1);
  EXPECT_TRUE(typed_once);
  EXPECT_EQ(platform::pending_error().load(), 100);
  EXPECT_EQ(file_bytes(), Bytes(234, 0x55));
}

// The database is checked before the name is asked and anything measured:
// no minutes are spent on a record that could not be kept. File permissions
// bind an ordinary user only, so the read-only case runs as nobody under root.
TEST_F(TotalTest, AFullOrUnwritableDatabaseStopsBeforeTheFirstMeasurement) {
  struct Case {
    const char* name;
    std::function<void(TotalTest&)> arrange;
    const char* says;
    bool as_nobody = false;
  };
  const Case cases[] = {
      {"cdd.lst is a directory", [](TotalTest& t) { std::filesystem::create_directories(t.file()); }, "Cannot write"},
      {"280 records", [](TotalTest& t) { t.write_file(Bytes(280 * 234, 0x41)); }, "holds 280 records"},
      {"300 records", [](TotalTest& t) { t.write_file(Bytes(300 * 234, 0x41)); }, "holds 300 records"},
      {"its folder is gone", [](TotalTest& t) { platform::set_program_dir((t.dir / "gone").string() + "/"); },
       "Cannot create"},
      {"read-only file", [](TotalTest& t) {
         t.write_file(Bytes(234, 0x41));
         std::filesystem::permissions(t.file(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
       }, "Cannot write", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    c.arrange(*this);
    const Bytes before = std::filesystem::is_regular_file(file()) ? file_bytes() : Bytes();
    int reads = 0;
    use_drive(std::make_unique<HookedDrive>(simulated(profile()), [&reads](std::uint32_t, std::uint32_t) {
      ++reads;
      return 0;
    }));
    frontend.text("Model");
    frontend.key(ui::KEY_ENTER);
    const auto run = [&] {
      return measure::run_total_test() == -1 && platform::pending_error().load() == 67 && reads == 0 &&
             platform::error_detail().find(c.says) != std::string::npos;
    };
    if (c.as_nobody && ::geteuid() == 0) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::_exit(run() ? 0 : 1);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      EXPECT_TRUE(run()) << platform::error_detail();
    }
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(dialog_at(LEFT, TOP));
    if (!std::filesystem::is_directory(file())) {
      EXPECT_EQ(file_bytes(), before);
    }
    platform::error_detail().clear();
  }
}

// A record that cannot be appended after all (the file made unwritable
// during the test) is reported with the path and the reason.
TEST_F(TotalTest, AFailedAppendSaysWhereAndWhy) {
  use_drive(std::make_unique<HookedDrive>(simulated(profile()), [this](std::uint32_t, std::uint32_t) {
    if (!std::filesystem::exists(file())) std::filesystem::create_directories(file());
    return 0;
  }));
  frontend.text("Model");
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(measure::run_total_test(), -1);
  EXPECT_EQ(platform::pending_error().load(), 67);
  EXPECT_NE(platform::error_detail().find("Cannot write " + file().string()), std::string::npos) << platform::error_detail();
  platform::error_detail().clear();
}

}  // namespace
