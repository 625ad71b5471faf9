// The terminal frontend on a pseudo-terminal: raw mode and the alternate
// screen in, everything given back on the way out (also when a fatal signal
// ends the program), Ctrl-C as Ctrl-Break, keys and resizes.
#include "platform/frontends/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/pty.h"
#include "platform/machine/machine.h"

namespace {

using namespace std::chrono_literals;
using testpty::Pty;

std::atomic<int> breaks{0};
void count_break() { breaks.fetch_add(1); }

class TerminalFrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = platform::make_real_clock();
    ::tcgetattr(pty.slave(), &before);
    ASSERT_TRUE(fe.start());
    platform::reset_machine(clock.get(), &fe);
    breaks = 0;
    platform::set_ctrl_break_handler(count_break);
  }
  void TearDown() override {
    fe.stop();
    platform::set_ctrl_break_handler(nullptr);
    platform::reset_machine(clock.get(), nullptr);
  }
  // Pumps until the key buffer holds a key or the time is up.
  bool wait_key(std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (platform::bios_test_key().waiting) return true;
      platform::idle_until_next_tick();
    }
    return false;
  }

  Pty pty;
  termios before{};
  std::unique_ptr<platform::Clock> clock;
  platform::TerminalFrontend fe{pty.slave(), pty.slave()};
};

TEST_F(TerminalFrontendTest, RawModeInAndEverythingBackOut) {
  termios raw{};
  ::tcgetattr(pty.slave(), &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_TRUE(platform::machine().mouse.available);
  fe.show_user_screen(platform::machine(), false);
  EXPECT_TRUE(pty.wait_for("\x1b[?1049h"));
  EXPECT_TRUE(pty.wait_for("\x1b[?1006h"));
  EXPECT_TRUE(pty.wait_for("\x1b[?1036s\x1b[?1036h"));  // Alt keys as Esc + key
  fe.stop();
  EXPECT_TRUE(pty.wait_for("\x1b[?1036l\x1b[?1036r"));
  EXPECT_TRUE(pty.wait_for("\x1b[?1049l"));
  EXPECT_TRUE(pty.wait_for("\x1b[?25h"));
  termios after{};
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// Mouse reports still waiting when the program leaves (the mouse moved while
// Esc was pressed) never reach the shell.
TEST_F(TerminalFrontendTest, MouseReportsWaitingAtTheEndAreDropped) {
  fe.show_user_screen(platform::machine(), false);
  pty.type("\x1b[<35;32;12M\x1b[<35;33;12M\x1b[<35;34;12M");
  std::this_thread::sleep_for(20ms);  // in the terminal's input queue, unread
  fe.stop();
  // Whatever is left, read as the shell would get it.
  termios t{};
  ::tcgetattr(pty.slave(), &t);
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(pty.slave(), TCSANOW, &t);
  char buf[256];
  const ssize_t n = ::read(pty.slave(), buf, sizeof buf);
  EXPECT_LE(n, 0) << std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  ::tcsetattr(pty.slave(), TCSANOW, &before);
}

TEST_F(TerminalFrontendTest, MeasuresTheTerminalWithinItsBounds) {
  struct Case { int cols, rows, want_cols, want_rows; };
  const Case cases[] = {{80, 25, 80, 25}, {132, 43, 132, 43}, {60, 20, 80, 24}, {400, 150, 200, 80}};
  for (const Case& c : cases) {
    pty.resize(c.cols, c.rows);
    int cols = 0, rows = 0;
    fe.measure(cols, rows);
    EXPECT_EQ(cols, c.want_cols) << c.cols;
    EXPECT_EQ(rows, c.want_rows) << c.rows;
  }
}

TEST_F(TerminalFrontendTest, CtrlCByteAndSigintAreCtrlBreak) {
  pty.type("\x03");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (breaks.load() == 0 && std::chrono::steady_clock::now() < end) platform::idle_until_next_tick();
  EXPECT_EQ(breaks.load(), 1);
  ::raise(SIGINT);  // the program lives on
  EXPECT_EQ(breaks.load(), 2);
  EXPECT_FALSE(platform::bios_test_key().waiting);  // Ctrl-C is no key
}

TEST_F(TerminalFrontendTest, KeysArriveWithTheirShiftState) {
  pty.type("\x1b[1;2Ax\x1b[15;3~");
  ASSERT_TRUE(wait_key());
  EXPECT_EQ(platform::bios_read_key(), 0x4800);
  EXPECT_EQ(platform::bios_shift_flags() & platform::SHIFT_LEFT, platform::SHIFT_LEFT);
  ASSERT_TRUE(wait_key());
  EXPECT_EQ(platform::bios_read_key(), 0x2D78);
  EXPECT_EQ(platform::bios_shift_flags(), 0);
  ASSERT_TRUE(wait_key());
  EXPECT_EQ(platform::bios_read_key(), 0x6C00);
  // A lone Esc arrives once its timeout has passed.
  pty.type("\x1b");
  ASSERT_TRUE(wait_key());
  EXPECT_EQ(platform::bios_read_key(), 0x011B);
}

TEST_F(TerminalFrontendTest, MouseReportsBecomePixels) {
  static int got_x = -1, got_y = -1, got_buttons = -1;
  platform::machine().mouse.max_x = 639;
  platform::machine().mouse.max_y = 399;
  platform::machine().mouse.handler = [](std::uint16_t, std::uint16_t b, int x, int y) {
    got_x = x;
    got_y = y;
    got_buttons = b;
  };
  pty.type("\x1b[<0;11;6M");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (got_buttons < 0 && std::chrono::steady_clock::now() < end) platform::idle_until_next_tick();
  EXPECT_EQ(got_x, 80);   // column 10 * 8
  EXPECT_EQ(got_y, 80);   // row 5 * 16
  EXPECT_EQ(got_buttons, 1);
}

TEST_F(TerminalFrontendTest, PressAndReleaseReadTogetherReachTheProgramOneAfterTheOther) {
  static std::vector<int> seen;
  seen.clear();
  platform::machine().mouse.max_x = 639;
  platform::machine().mouse.max_y = 399;
  platform::machine().mouse.handler = [](std::uint16_t, std::uint16_t b, int, int) { seen.push_back(b); };
  pty.type("\x1b[<0;11;6M\x1b[<0;11;6m");  // a quick click: both reports in one read
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (seen.empty() && std::chrono::steady_clock::now() < end) platform::idle_until_next_tick();
  // The program gets to see the button down before the release arrives.
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(platform::machine().mouse.buttons, 1);
  while (seen.size() < 2 && std::chrono::steady_clock::now() < end) platform::idle_until_next_tick();
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
}

TEST_F(TerminalFrontendTest, ResizeIsReportedAndSmallTerminalsGetANotice) {
  platform::Machine& m = platform::machine();
  fe.show_user_screen(m, false);
  pty.resize(100, 30);
  ::raise(SIGWINCH);
  platform::pump();
  EXPECT_TRUE(m.resize_pending);
  m.resize_pending = false;
  m.video.cols = 100;  // as the program re-measures
  m.video.rows_minus_1 = 29;
  m.text_page.assign(100 * 30, 0x0720);

  pty.resize(60, 20);
  ::raise(SIGWINCH);
  platform::text_page_changed();
  // The notice comes with the next frame; the program keeps polling meanwhile.
  bool notice = false;
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!notice && std::chrono::steady_clock::now() < end) {
    platform::idle_until_next_tick();
    notice = pty.output().find("at least 80x24") != std::string::npos;
  }
  EXPECT_TRUE(notice);
  // Below the minimum the program keeps its 100x30 (only the notice is seen),
  // so dragging the terminal through a small size and back changes nothing.
  EXPECT_FALSE(m.resize_pending);
  int cols = m.video.cols, rows = m.video.rows_minus_1 + 1;
  fe.measure(cols, rows);
  EXPECT_EQ(cols, 100);
  EXPECT_EQ(rows, 30);
  pty.resize(100, 30);
  ::raise(SIGWINCH);
  platform::pump();
  EXPECT_FALSE(m.resize_pending);
}

TEST_F(TerminalFrontendTest, FramesWriteOnlyWhatChanged) {
  platform::Machine& m = platform::machine();
  fe.show_user_screen(m, false);
  std::this_thread::sleep_for(20ms);
  platform::text_page_changed();
  const std::uint64_t after_first = fe.bytes_written();
  std::this_thread::sleep_for(20ms);
  platform::text_page_changed();  // nothing changed
  EXPECT_EQ(fe.bytes_written(), after_first);
  *platform::text_cell(5, 5) = 0x4F00 | 'Q';
  std::this_thread::sleep_for(20ms);
  platform::text_page_changed();
  EXPECT_GT(fe.bytes_written(), after_first);
  EXPECT_LT(fe.bytes_written() - after_first, 40u);
  EXPECT_TRUE(pty.wait_for("Q"));
}

// A program killed by a signal gives the terminal back first.
// On the virtual clock a wait for input moves the clock by the whole
// milliseconds it slept, or to the program's deadline: keys that come at
// uneven real times leave the part of a millisecond the clock stood at as it
// was, so a measurement after them reads the same milliseconds every run.
TEST_F(TerminalFrontendTest, VirtualClockWaitsForKeysInWholeMilliseconds) {
  platform::VirtualClock virtual_clock;
  virtual_clock.sleep_us(123);  // a read's odd microseconds
  platform::reset_machine(&virtual_clock, &fe);
  for (int delay_us : {700, 1300, 2900, 5100}) {
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      pty.type("x");
    });
    const std::uint64_t before_us = virtual_clock.now_us();
    while (!platform::bios_test_key().waiting) fe.idle(platform::machine(), virtual_clock.now_us() + 1000000);
    typist.join();
    platform::bios_read_key();
    EXPECT_EQ(virtual_clock.now_us() % 1000, 123u) << "after a key typed " << delay_us << " us on";
    EXPECT_LT(virtual_clock.now_us() - before_us, 1000000u);
  }
  // No key: the wait ends at its deadline (a status-line tick's, at any part
  // of a millisecond), or within the millisecond after it.
  const std::uint64_t deadline = virtual_clock.now_us() + 20456;
  while (virtual_clock.now_us() < deadline) fe.idle(platform::machine(), deadline);
  EXPECT_LT(virtual_clock.now_us() - deadline, 1000u);
  EXPECT_EQ(virtual_clock.now_us() % 1000, 123u);
  platform::reset_machine(clock.get(), &fe);
}

TEST(TerminalFrontendSignals, FatalSignalsRestoreTheTerminal) {
  // SIGILL stands for the crash signals (sanitizers leave it alone).
  for (int sig : {SIGTERM, SIGHUP, SIGILL, SIGABRT}) {
    Pty pty(false);
    termios before{};
    ::tcgetattr(pty.slave(), &before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      platform::TerminalFrontend fe(pty.slave(), pty.slave());
      if (!fe.start()) ::_exit(90);
      std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
      platform::reset_machine(clock.get(), &fe);
      fe.show_user_screen(platform::machine(), false);
      ::raise(sig);
      ::_exit(91);  // not reached: the signal ends the program
    }
    pty.start_reading();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << status;
    EXPECT_TRUE(pty.wait_for("\x1b[?1049h")) << sig;
    EXPECT_TRUE(pty.wait_for("\x1b[?1049l")) << sig;
    termios after{};
    ::tcgetattr(pty.slave(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << sig;
  }
}

// A signal ignored when the program started (nohup's SIGHUP) stays ignored:
// the program goes on, and so does its hold on the terminal.
TEST(TerminalFrontendSignals, IgnoredRequestsLeaveTheTerminalAsItIs) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Pty pty(false);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(sig, SIG_IGN);
      platform::TerminalFrontend fe(pty.slave(), pty.slave());
      if (!fe.start()) ::_exit(90);
      std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
      platform::reset_machine(clock.get(), &fe);
      fe.show_user_screen(platform::machine(), false);
      ::raise(sig);
      termios now{};
      ::tcgetattr(pty.slave(), &now);
      const bool still_raw = (now.c_lflag & (ICANON | ECHO)) == 0;
      fe.stop();
      ::_exit(still_raw ? 0 : 1);
    }
    pty.start_reading();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << " status " << status;
  }
}

}  // namespace
