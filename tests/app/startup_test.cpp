// The whole program in-process on the headless frontend and the virtual
// clock: first and second start, telvorn.cfg as it is read and written, the
// Ctrl-Break handler and the critical-error prompt.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/config_file.h"
#include "app/critical_error.h"
#include "app/ctrl_break.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The built-in block as the settings table gives it, byte by byte.
Bytes builtin_from_table() {
  Bytes b(2049, 0);
  const std::uint8_t colours[20] = {0x4B, 0x2F, 0x1F, 0x1F, 0x12, 0x3A, 0x13, 0x7E, 0x1A, 0x71,
                                    0x5F, 0x71, 0x78, 0x79, 0x7E, 0x4F, 0x71, 0x3E, 0x3F, 0x78};
  for (int i = 0; i < 20; ++i) b[i] = colours[i];
  b[20] = 8400 & 0xFF; b[21] = 8400 >> 8;  // compose_buffer_size
  b[22] = 0;                               // keyboard_rate
  b[23] = 2;                               // top_rows
  b[24] = 100;                             // scan_efficiency
  b[26] = 50;                              // scan_block_size
  b[28] = 1;                               // error_reaction
  b[30] = 1;                               // search_after_scan
  b[31] = 0;                               // scan_stop_errors
  b[33] = 2;                               // cache_graph_quality
  b[35] = 100;                             // schedule_x_scale (32-bit)
  b[39] = 100;                             // schedule_y_scale
  return b;                                // offsets, history_used, history_area: 0
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(TELVORN_TEST_TMP) + "/startup_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    platform::clear_drives();
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string cfg() const { return dir_ + "telvorn.cfg"; }
  Bytes read_cfg() const {
    std::ifstream f(cfg(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void write_cfg(const Bytes& b) const {
    std::ofstream f(cfg(), std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  bool cfg_exists() const { return ::access(cfg().c_str(), F_OK) == 0; }

  // File permissions only bind an ordinary user: under root the directory and
  // telvorn.cfg go to nobody, and as_ordinary_user runs fn as nobody in a
  // child process; its result is the child's exit status (-1 if it died).
  static constexpr uid_t NOBODY = 65534;
  void give_to_ordinary_user() const {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(dir_.c_str(), NOBODY, NOBODY), 0);
    if (cfg_exists()) {
      ASSERT_EQ(::chown(cfg().c_str(), NOBODY, NOBODY), 0);
    }
  }
  static int as_ordinary_user(const std::function<int()>& fn) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(90);
      ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the program; `at_first_wait` sees the screen when it first waits.
  int run(std::function<void()> at_first_wait = nullptr) {
    if (at_first_wait) frontend.call(std::move(at_first_wait));
    return app::run_program(frontend, clock, dir_);
  }

  bool about_box_shown() const {
    return frontend.chr(22, 8) == 213 && frontend.row_text(10, 27, 31).rfind(app::ABOUT_LINES[0], 0) == 0;
  }

  std::string dir_;
  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
};

TEST(SettingsLayout, BuiltInValuesByteForByte) {
  const Bytes want = builtin_from_table();
  const Bytes got(ui::BUILTIN_SETTINGS.bytes, ui::BUILTIN_SETTINGS.bytes + ui::SETTINGS_SIZE);
  ASSERT_EQ(got.size(), 2049u);
  for (int i = 0; i < 2049; ++i) ASSERT_EQ(got[i], want[i]) << "offset " << i;
  // The named readers agree with the offsets.
  const ui::SettingsBlock& s = ui::BUILTIN_SETTINGS;
  EXPECT_EQ(s.scan_efficiency(), 100);
  EXPECT_EQ(s.i32(ui::OFS_SCHEDULE_X_SCALE), 100);
  EXPECT_EQ(s.i16(ui::OFS_SCHEDULE_Y_SCALE), 100);
  EXPECT_EQ(s.color(ui::DIALOG_COLOR), 0x78);
  EXPECT_EQ(s.color(ui::BUTTON_COLOR), 0x4B);
}

TEST_F(Program, FirstStartShowsTheAboutBoxAndWritesTheSettings) {
  ASSERT_FALSE(cfg_exists());
  bool checked = false;
  const int status = run([&] {
    checked = true;
    EXPECT_TRUE(about_box_shown()) << frontend.dump();
    // Frame corners of FRAME_MIXED in frame_color, the interior in 78h.
    EXPECT_EQ(frontend.cell(22, 8), 0x1F00 | 213);
    EXPECT_EQ(frontend.cell(58, 8), 0x1F00 | 184);
    EXPECT_EQ(frontend.cell(22, 18), 0x1F00 | 212);
    EXPECT_EQ(frontend.cell(58, 18), 0x1F00 | 190);
    EXPECT_EQ(frontend.cell(22, 12), 0x1F00 | 179);
    EXPECT_EQ(frontend.cell(23, 9), 0x7800 | ' ');
    EXPECT_EQ(frontend.cell(57, 17), 0x7800 | ' ');
    for (int i = 0; i < 5; ++i) {
      const std::string line = app::ABOUT_LINES[i];
      EXPECT_LE(line.size(), 31u);
      EXPECT_EQ(frontend.row_text(10 + i, 27, static_cast<int>(line.size())), line);
      EXPECT_EQ(frontend.attr(27, 10 + i), 0x78);
    }
    // The " Ok " button, selected, at column 38 of row 16.
    EXPECT_EQ(frontend.row_text(16, 38, 4), " Ok ");
    for (int x = 38; x < 42; ++x) EXPECT_EQ(frontend.attr(x, 16), 0x2F) << x;
    // The desktop shade around the box.
    EXPECT_EQ(frontend.cell(0, 2), 0x1300 | 176);
    EXPECT_EQ(frontend.cell(79, 24), 0x1300 | 176);
    EXPECT_EQ(frontend.cell(21, 12), 0x1300 | 176);
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(frontend.user_screen_shown());

  const Bytes file = read_cfg();
  ASSERT_EQ(file.size(), 2049u);
  EXPECT_EQ(file[24], 0x64);
  EXPECT_EQ(file[25], 0x00);
  // Everything else as built in, but compose_buffer_size as measured: 8192.
  Bytes want = builtin_from_table();
  want[20] = 0x00;
  want[21] = 0x20;
  EXPECT_EQ(file, want);
}

TEST_F(Program, SecondStartShowsNoAboutBox) {
  ASSERT_EQ(run(), 0);
  ASSERT_TRUE(cfg_exists());
  platform::HeadlessFrontend second;
  bool checked = false;
  second.call([&] {
    checked = true;
    EXPECT_NE(second.chr(22, 8), 213) << second.dump();
    EXPECT_NE(second.row_text(10, 27, 28), std::string(app::ABOUT_LINES[0]));
  });
  EXPECT_EQ(app::run_program(second, clock, dir_), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(read_cfg().size(), 2049u);
}

// The window's list at a start without a drive: a drive chosen in it that
// cannot be used is said with its reason, and the home screen then has none.
TEST_F(Program, ADriveChosenThatCannotOpenIsSaidWithItsReason) {
  write_cfg(builtin_from_table());
  std::ofstream(dir_ + "broken.iso") << "not an image";
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  // What the command line would say of it, after the name.
  std::string reason;
  ASSERT_FALSE(platform::add_drive_from_argument(dir_ + "broken.iso", reason));
  reason.erase(0, (dir_ + "broken.iso: ").size());
  ASSERT_GT(reason.size(), 72u) << "a reason longer than the window's row";
  app::offer_drive_chooser(true);
  // "../" first, then broken.iso.
  frontend.key(0x5000);
  frontend.key(0x1C0D);
  bool checked = false;
  frontend.call([&] {
    checked = true;
    EXPECT_EQ(frontend.row_text(10, 22, 24), "Error at opening of file") << frontend.dump();
    // The name by its end (the test's folder is long), the whole reason
    // under it, on as many rows as it takes.
    const std::string name = frontend.row_text(15, 4, 72);
    EXPECT_NE(name.find("/broken.iso:"), std::string::npos) << name;
    std::string shown;
    for (int row = 16; row < 24 && frontend.chr(2, row) == 179; ++row) {
      std::string line = frontend.row_text(row, 4, 72);
      line.erase(line.find_last_not_of(' ') + 1);
      shown += (shown.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(shown, reason) << frontend.dump();
  });
  const int status = app::run_program(frontend, clock, dir_);
  app::offer_drive_chooser(false);
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(platform::drive_count(), 0);
}

TEST_F(Program, TenByteFileChangesOnlyTheFirstTenColours) {
  Bytes ten;
  for (int i = 0; i < 10; ++i) ten.push_back(static_cast<std::uint8_t>(0xA0 + i));
  write_cfg(ten);
  Bytes seen;
  ASSERT_EQ(run([&] {
              seen.assign(ui::settings().bytes, ui::settings().bytes + ui::SETTINGS_SIZE);
              EXPECT_FALSE(about_box_shown());
            }),
            0);
  Bytes want = builtin_from_table();
  for (int i = 0; i < 10; ++i) want[i] = static_cast<std::uint8_t>(0xA0 + i);
  want[20] = 0x00;  // compose_buffer_size was measured before the file was read
  want[21] = 0x20;
  EXPECT_EQ(seen, want);
  EXPECT_EQ(read_cfg(), want);  // written back whole
}

TEST_F(Program, LongerFileGivesOnlyItsFirstBlock) {
  Bytes big(3000, 0x05);
  big[23] = 2;        // keep the geometry
  big[47] = 0;        // history_used 0
  big[48] = 0;
  write_cfg(big);
  Bytes seen;
  ASSERT_EQ(run([&] { seen.assign(ui::settings().bytes, ui::settings().bytes + ui::SETTINGS_SIZE); }), 0);
  EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 20), Bytes(20, 0x05));
  EXPECT_EQ(read_cfg().size(), 2049u);
}

TEST_F(Program, HistoryUsedOutsideItsRangeIsClamped) {
  struct Case { int used; int want; };
  // Two well-formed entries (5 and 4 bytes) then rubbish whose length byte is 0.
  const Case cases[] = {{3000, 9}, {-1, 9}, {2001, 9}, {2000, 2000}, {5, 5}, {0, 0}};
  for (const Case& c : cases) {
    ui::SettingsBlock b = ui::BUILTIN_SETTINGS;
    b.set_i16(ui::OFS_HISTORY_USED, static_cast<std::int16_t>(c.used));
    const std::uint8_t entries[] = {8, 5, 'a', 'b', 'c', 8, 4, 'x', 'y', 0x33, 0, 7};
    std::copy(std::begin(entries), std::end(entries), b.bytes + ui::OFS_HISTORY_AREA);
    ui::clamp_history_used(b);
    EXPECT_EQ(b.history_used(), c.want) << c.used;
  }
  // A history area full of long entries up to its very end.
  ui::SettingsBlock full = ui::BUILTIN_SETTINGS;
  for (int ofs = 0; ofs < 2000; ofs += 250) {
    full.bytes[ui::OFS_HISTORY_AREA + ofs] = 8;
    full.bytes[ui::OFS_HISTORY_AREA + ofs + 1] = 250;
  }
  full.set_i16(ui::OFS_HISTORY_USED, 32000);
  ui::clamp_history_used(full);
  EXPECT_EQ(full.history_used(), 2000);
  // An entry that would run past the end is not counted.
  full.bytes[ui::OFS_HISTORY_AREA + 1750 + 1] = 251;
  full.set_i16(ui::OFS_HISTORY_USED, -300);
  ui::clamp_history_used(full);
  EXPECT_EQ(full.history_used(), 1750);

  // Through the file, at start-up.
  ui::SettingsBlock b = ui::BUILTIN_SETTINGS;
  b.set_i16(ui::OFS_HISTORY_USED, 4000);
  const std::uint8_t entries[] = {8, 6, 'd', 'i', 's', 'c'};
  std::copy(std::begin(entries), std::end(entries), b.bytes + ui::OFS_HISTORY_AREA);
  write_cfg(Bytes(b.bytes, b.bytes + ui::SETTINGS_SIZE));
  int seen = -99;
  ASSERT_EQ(run([&] { seen = ui::settings().history_used(); }), 0);
  EXPECT_EQ(seen, 6);
  const Bytes file = read_cfg();
  EXPECT_EQ(file[47], 6);
  EXPECT_EQ(file[48], 0);
}

TEST_F(Program, OtherTopRowsInTheFileMeasuresTheScreenAgain) {
  Bytes b = builtin_from_table();
  b[23] = 1;
  write_cfg(b);
  int rows = 0;
  ASSERT_EQ(run([&] { rows = ui::screen_rows; }), 0);
  EXPECT_EQ(rows, 24);
}

// Only 0, 1 and 2 mean something; a larger byte (an edited or damaged file)
// would leave no screen area, so it is taken as the built-in 2.
TEST_F(Program, TopRowsAboveTwoInTheFileIsTakenAsTwo) {
  for (const int top : {3, 25, 200, 255}) {
    Bytes b = builtin_from_table();
    b[23] = static_cast<std::uint8_t>(top);
    write_cfg(b);
    int rows = 0, top_seen = -1;
    ASSERT_EQ(run([&] {
                rows = ui::screen_rows;
                top_seen = ui::top_rows();
              }),
              0)
        << top;
    EXPECT_EQ(top_seen, 2) << top;
    EXPECT_EQ(rows, 23) << top;
    EXPECT_EQ(read_cfg()[23], 2) << top;
  }
}

TEST_F(Program, UnwritableSettingsAreSkippedSilently) {
  // The program's directory is gone by the time it leaves.
  bool removed = false;
  const int status = run([&] { removed = std::system(("rm -rf '" + dir_ + "'").c_str()) == 0; });
  EXPECT_TRUE(removed);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(cfg_exists());
}

TEST_F(Program, SavingReplacesTheFileWhole) {
  write_cfg(Bytes(2049, 0x02));  // top_rows 2 keeps the geometry
  ASSERT_EQ(run(), 0);
  const Bytes file = read_cfg();
  ASSERT_EQ(file.size(), 2049u);
  EXPECT_EQ(file[0], 0x02);
  // No temporary file is left beside it.
  const std::string listing = dir_ + "listing";
  std::system(("ls -A '" + dir_ + "' > '" + listing + "'").c_str());
  std::ifstream f(listing);
  std::string names((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(names, "listing\ntelvorn.cfg\n");
}

TEST_F(Program, ReadOnlyDirectoryWithAWritableFileStillSaves) {
  write_cfg(Bytes(3000, 0x02));
  give_to_ordinary_user();
  ::chmod(dir_.c_str(), 0555);
  EXPECT_EQ(as_ordinary_user([&] { return run(); }), 0);
  ::chmod(dir_.c_str(), 0755);
  // The block as read (its first 2049 bytes), the file cut to that size.
  EXPECT_EQ(read_cfg(), Bytes(2049, 0x02));
}

// A read-only telvorn.cfg is not replaced at exit.
TEST_F(Program, ReadOnlyFileIsNotReplaced) {
  const Bytes mine(2049, 0x02);
  write_cfg(mine);
  give_to_ordinary_user();
  ::chmod(cfg().c_str(), 0444);
  EXPECT_EQ(as_ordinary_user([&] {
              ui::reset_settings();
              return app::save_settings(cfg()) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(read_cfg(), mine);
  struct stat st {};
  ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A read-only telvorn.cfg (settings pinned by the user) is read: no first-run
// box, its values in use, the file left as it is.
TEST_F(Program, ReadOnlyFileIsRead) {
  const Bytes mine(2049, 0x02);
  write_cfg(mine);
  give_to_ordinary_user();
  ::chmod(cfg().c_str(), 0444);
  EXPECT_EQ(as_ordinary_user([&] {
              bool about = true;
              const int status = run([&] { about = about_box_shown(); });
              return status == 0 && !about && ui::settings().bytes[0] == 0x02 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(read_cfg(), mine);
}

// Settings that cannot be saved at exit are told on stderr, with the path
// and the reason, once the screen is the user's again.
TEST_F(Program, SettingsThatCannotBeSavedAreToldWithPathAndReason) {
  ASSERT_EQ(::mkdir(cfg().c_str(), 0755), 0);  // a folder where the file should be
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(app::exit_notice(), "telvorn: settings not saved to " + cfg() + ": Is a directory");
}

// The per-user settings folder that cannot be made is the reason told, not
// the missing file it would have held.
TEST_F(Program, ASettingsFolderThatCannotBeMadeIsTheReason) {
  give_to_ordinary_user();
  ::chmod(dir_.c_str(), 0555);
  const std::string folder = dir_ + "config/telvorn/";
  EXPECT_EQ(as_ordinary_user([&] {
              const int status = app::run_program(frontend, clock, platform::FilePlaces{folder, dir_, true});
              return status == 0 && app::exit_notice() == "telvorn: settings not saved to " + folder +
                                                              "telvorn.cfg: " + std::strerror(EACCES)
                         ? 0
                         : 1;
            }),
            0);
  ::chmod(dir_.c_str(), 0755);
}

TEST_F(Program, AbortAtACriticalErrorEndsWithoutSavingAndGivesTheScreenBack) {
  frontend.call([] { platform::critical_error(21, 3); });
  frontend.text("a");
  const int status = run();
  EXPECT_EQ(status, app::EXIT_ABORTED);
  EXPECT_FALSE(cfg_exists());
  EXPECT_TRUE(frontend.user_screen_shown());
}

TEST_F(Program, AbortOverAGraphicsScreenLeavesGraphicsFirst) {
  frontend.call([] {
    int driver = platform::VGA, mode = platform::VGAHI;
    platform::initgraph(&driver, &mode, "");
    platform::critical_error(21, 3);
  });
  frontend.key(0x1E94);  // Ф: Abort
  EXPECT_EQ(run(), app::EXIT_ABORTED);
  EXPECT_FALSE(platform::graphics_active());
  EXPECT_FALSE(frontend.graphics_shown());
  EXPECT_TRUE(frontend.user_screen_shown());
  EXPECT_FALSE(cfg_exists());
}

TEST(CommandLine, BadArgumentsEndWithOneLineAndStatusTwo) {
  struct Case { std::vector<std::string> args; int status; const char* says; };
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--frontend=window95"}, 2, "unknown frontend 'window95'"},
      {{"--clock=fast"}, 2, "unknown clock 'fast'"},
      {{"--frontend=headless", "/no/such/disc.iso"}, 2, "/no/such/disc.iso"},
      {{"--frontend=headless", "--", "-odd-name.iso"}, 2, "-odd-name.iso"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"telvorn"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStderr();
    const int status = app::telvorn_main(static_cast<int>(words.size()), argv.data());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.args.back();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  platform::clear_drives();
}

// A file that cannot be used ends the start with its reason in one line and
// status 2; bytes of the file a terminal would obey reach it escaped.
TEST(CommandLine, FilesThatCannotBeUsedAreNamedEscapedInOneLine) {
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/";
  const std::string cue = dir + "escape_" + std::to_string(::getpid()) + ".cue";
  const std::string text_iso = dir + "escape_" + std::to_string(::getpid()) + ".iso";
  std::ofstream(cue) << "FILE \"\x1b]0;owned\x07.bin\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n";
  std::ofstream(text_iso) << std::string(40000, 'x');
  struct Case { std::string arg; const char* says; };
  const Case cases[] = {
      {cue, "the file \"\\x1b]0;owned\\x07.bin\" named in"},
      {text_iso, "no ISO 9660 or High Sierra volume descriptor at sector 16, nor a UDF anchor at sector 256"},
  };
  for (const Case& c : cases) {
    std::string a0 = "telvorn", a1 = "--frontend=headless", a2 = c.arg;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    ::testing::internal::CaptureStderr();
    const int status = app::telvorn_main(3, argv);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, app::EXIT_USAGE) << c.arg;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  platform::clear_drives();
  std::remove(cue.c_str());
  std::remove(text_iso.c_str());
}

TEST(CommandLine, VersionAndHelpGoToStandardOutput) {
  for (const char* option : {"--version", "--help"}) {
    std::string a0 = "telvorn", a1 = option;
    char* argv[] = {a0.data(), a1.data(), nullptr};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app::telvorn_main(2, argv), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("telvorn"), std::string::npos) << option;
  }
}

TEST(ProgramDir, IsTheExecutablesDirectoryWithItsSlash) {
  EXPECT_EQ(platform::executable_dir(nullptr), std::string(TELVORN_BINARY_DIR) + "/tests/app/");
  app::program_dir() = "/some/where/";
  EXPECT_EQ(app::config_path(), "/some/where/telvorn.cfg");
}

TEST(CriticalError, AnswerTable) {
  struct Case { std::uint8_t key; int answer; };
  const Case cases[] = {
      {'A', 2}, {'a', 2}, {0x94, 2}, {0xE4, 2},  // Ф ф
      {'R', 1}, {'r', 1}, {0x8A, 1}, {0xAA, 1},  // К к
      {'I', 0}, {'i', 0}, {0x98, 0}, {0xE8, 0},  // Ш ш
      {'F', 3}, {'f', 3}, {0x80, 3}, {0xA0, 3},  // А а
      {'x', -1}, {'\r', -1}, {0, -1}, {0x1B, -1}, {' ', -1}, {0x81, -1}, {0xA4, -1}, {'b', -1},
  };
  for (const Case& c : cases) EXPECT_EQ(app::critical_answer_of_key(c.key), c.answer) << int(c.key);
}

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_machine(&clock, &frontend);
    ui::text_screen = ui::TextScreen{};  // no window drawn: the text page is all there is
    for (int x = 0; x < 80; ++x) {
      *platform::text_cell(x, 0) = static_cast<std::uint16_t>(0x7E00 | 's');
      *platform::text_cell(x, 1) = static_cast<std::uint16_t>(0x7100 | 'm');
      *platform::text_cell(x, 2) = static_cast<std::uint16_t>(0x1300 | 176);
    }
  }
  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
};

TEST_F(PromptTest, UnlistedKeysAskAgainAndTheRowsComeBack) {
  int prompts_seen = 0;
  const auto check_prompt = [&] {
    ++prompts_seen;
    EXPECT_EQ(frontend.row_text(0, 0, 16), "Critical error. ");
    const std::string second = "  Abort (A)  , Repeat (R),   Ignore (I)  ,  Fail (F)?    ";
    EXPECT_EQ(frontend.row_text(1, 0, static_cast<int>(second.size())), second);
    // The cursor waits for the answer right after the text.
    EXPECT_EQ(platform::machine().video.cursor_row, 1);
    EXPECT_EQ(platform::machine().video.cursor_col, static_cast<int>(second.size()));
    EXPECT_EQ(frontend.cell(79, 0), 0x1F00 | ' ');
    EXPECT_EQ(frontend.cell(0, 1), 0x1F00 | ' ');
    EXPECT_EQ(frontend.cell(79, 1), 0x1F00 | ' ');
    EXPECT_EQ(frontend.cell(0, 2), 0x1300 | 176);  // row 2 is not the prompt's
  };
  frontend.call(check_prompt);
  frontend.text("x");
  frontend.call(check_prompt);  // asked again, the echo of x gone
  frontend.key(0x13AA);         // к: Repeat
  EXPECT_EQ(app::critical_error_prompt(), 1);
  EXPECT_EQ(prompts_seen, 2);
  for (int x = 0; x < 80; ++x) {
    ASSERT_EQ(frontend.cell(x, 0), 0x7E00 | 's') << x;
    ASSERT_EQ(frontend.cell(x, 1), 0x7100 | 'm') << x;
  }
}

// A window drawn but not yet shown (a walk's, before its first listing) is
// under the question, not the screen before it.
TEST_F(PromptTest, TheQuestionIsAskedOverWhatWasDrawn) {
  ui::reset_settings();
  ui::measure_screen();
  ui::alloc_screen_buffers();
  ui::put_text(12, 8, "Current directory");
  bool under = false;
  frontend.call([&] { under = frontend.row_text(8, 12, 17) == "Current directory"; });
  frontend.text("f");
  EXPECT_EQ(app::critical_error_prompt(), 3);
  EXPECT_TRUE(under);
}

TEST_F(PromptTest, OverAGraphicsScreenTheTextIsShownWhileItAsks) {
  int driver = platform::VGA, mode = platform::VGAHI;
  platform::initgraph(&driver, &mode, "");
  ASSERT_TRUE(platform::graphics_active());
  ASSERT_TRUE(frontend.graphics_shown());
  bool text_while_asking = false;
  frontend.call([&] { text_while_asking = !frontend.graphics_shown() && frontend.chr(0, 0) == 'C'; });
  frontend.text("i");
  EXPECT_EQ(app::critical_error_prompt(), 0);
  EXPECT_TRUE(text_while_asking);
  EXPECT_TRUE(frontend.graphics_shown());
  platform::closegraph();
}

// The terminal narrowed while the prompt waits: the prompt stays and is
// answered; the screen is measured again once the answer is given.
TEST_F(PromptTest, AResizeWhileAskingWaitsForTheAnswer) {
  frontend.set_size(100, 30);
  platform::reset_machine(&clock, &frontend);
  ui::reset_settings();
  ui::save_user_screen();
  ui::alloc_screen_buffers();
  platform::set_resize_handler(ui::handle_screen_resize);
  frontend.call([&] {
    frontend.set_size(80, 25);
    platform::machine().resize_pending = true;
  });
  frontend.text("x");
  bool asked_again = false;
  frontend.call([&] { asked_again = frontend.row_text(0, 0, 16) == "Critical error. "; });
  frontend.text("r");
  EXPECT_EQ(app::critical_error_prompt(), 1);
  EXPECT_TRUE(asked_again);
  EXPECT_EQ(platform::machine().video.cols, 100);
  platform::bios_test_key();  // the next look for input takes the new size
  EXPECT_EQ(platform::machine().video.cols, 80);
  EXPECT_EQ(ui::screen_cols, 80);
  platform::set_resize_handler(nullptr);
}

TEST_F(PromptTest, InstalledHandlerAnswersTheDosLayer) {
  app::install_critical_error_handler();
  frontend.text("f");
  EXPECT_EQ(platform::critical_error(21, 3), platform::CRITICAL_FAIL);
  frontend.text("I");
  EXPECT_EQ(platform::critical_error(21, 3), platform::CRITICAL_IGNORE);
  frontend.key(0x1EE4);  // ф: Abort
  EXPECT_THROW(platform::critical_error(21, 3), app::ProgramAbort);
  platform::set_critical_error_handler(nullptr);
}

TEST(CtrlBreak, StoresOneHundredAndEmptiesTheKeyBufferOnly) {
  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  platform::reset_machine(&clock, &frontend);
  app::install_ctrl_break_handler();
  platform::type_key(0x1E61);
  platform::type_key(0x3062);
  platform::machine().shift_flags = platform::SHIFT_LEFT;
  ASSERT_FALSE(platform::machine().keyboard.empty());
  platform::ctrl_break();
  EXPECT_EQ(platform::pending_error().load(), 100);
  EXPECT_TRUE(platform::machine().keyboard.empty());
  EXPECT_FALSE(platform::bios_test_key().waiting);
  EXPECT_EQ(platform::machine().shift_flags, platform::SHIFT_LEFT);
  // Keys typed afterwards are read normally.
  platform::type_key(0x2064);
  EXPECT_EQ(platform::bios_read_key(), 0x2064);
  platform::pending_error().store(0);
  platform::set_ctrl_break_handler(nullptr);
}

TEST(CtrlBreak, SigintOnTheTerminalIsCtrlBreakAndNothingElse) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    const std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
    platform::TerminalFrontend terminal(slave, slave);
    ASSERT_TRUE(terminal.start());
    platform::reset_machine(clock.get(), &terminal);
    app::install_ctrl_break_handler();
    platform::type_key(0x1E61);
    ::raise(SIGINT);  // as `kill -INT` would: the program is not ended
    EXPECT_EQ(platform::pending_error().load(), 100);
    EXPECT_TRUE(platform::machine().keyboard.empty());
    // Ctrl-C typed in raw mode arrives as byte 03h: the same.
    platform::pending_error().store(0);
    platform::type_key(0x1E61);
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (platform::pending_error().load() == 0 && std::chrono::steady_clock::now() < end)
      platform::idle_until_next_tick();
    EXPECT_EQ(platform::pending_error().load(), 100);
    EXPECT_TRUE(platform::machine().keyboard.empty());
    terminal.stop();
    platform::reset_machine(clock.get(), nullptr);
  }
  platform::pending_error().store(0);
  platform::set_ctrl_break_handler(nullptr);
  ::close(slave);
  ::close(master);
}

}  // namespace
