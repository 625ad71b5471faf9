// What the terminal frontend writes per frame (an unchanged frame, one
// changed cell, a full repaint of 80x25) and the CPU the program uses while
// it waits for a key on a real terminal (a pseudo-terminal here).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_output.h"
#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

// A home-screen-like page: status line, desktop shade, a framed window with text.
std::vector<std::uint16_t> sample_page() {
  // A cell holds the character in its low byte and the colour attribute in its high byte: 0x13B0
  // is shade character 0xB0 in attribute 0x13. Cell (x, y) is at index y * 80 + x.
  std::vector<std::uint16_t> p(80 * 25, 0x13B0);
  // 160 cells cover the two top rows. Only the first 40 of row 0 get attribute 0x7E; the rest of
  // row 0 and all of row 1 get 0x71.
  for (int x = 0; x < 160; ++x) p[x] = static_cast<std::uint16_t>((x < 40 ? 0x7E00 : 0x7100) | ' ');
  const char* banner = " Telvorn - CD-ROM drive diagnostics";
  // The cast to unsigned char keeps a character above 127 from being sign-extended over the
  // attribute byte.
  for (int i = 0; banner[i]; ++i) p[i] = static_cast<std::uint16_t>(0x7800 | static_cast<unsigned char>(banner[i]));
  for (int y = 6; y <= 18; ++y)
    for (int x = 15; x <= 64; ++x) {
      const bool edge = y == 6 || y == 18 || x == 15 || x == 64;
      p[y * 80 + x] = static_cast<std::uint16_t>(0x1F00 | (edge ? 0xCD : ' '));
    }
  const char* line = "Processor 80486, VGA, driver 2.23, drives D: E:";
  for (int i = 0; line[i]; ++i) p[10 * 80 + 18 + i] = static_cast<std::uint16_t>(0x1F00 | line[i]);
  return p;
}

void BM_FrameNoChange(benchmark::State& state) {
  const std::vector<std::uint16_t> page = sample_page();
  platform::TerminalScreen s;
  s.resize(80, 25);
  std::string out;
  // This first render writes the whole page and leaves the screen object knowing what the terminal
  // shows. The timed renders then compare equal pages; without it the first of them would be a
  // full repaint.
  s.render(page.data(), 80, 25, 0, 0, out);
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    s.render(page.data(), 80, 25, 0, 0, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameNoChange);

void BM_FrameOneCellChanged(benchmark::State& state) {
  std::vector<std::uint16_t> page = sample_page();
  platform::TerminalScreen s;
  s.resize(80, 25);
  std::string out;
  s.render(page.data(), 80, 25, 0, 0, out);
  std::size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    // A clock digit of the status line changes, in the clock's colour.
    page[75] = static_cast<std::uint16_t>(0x7E00 | ('0' + frames % 10));
    out.clear();
    s.render(page.data(), 80, 25, 0, 0, out);
    // Summed and averaged, because frames can differ in length: the first also changes the cell's
    // colour from 0x71 to 0x7E, later ones only the digit. The digit steps from 0 to 9 and wraps,
    // so no two frames in a row are equal.
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_FrameOneCellChanged);

void BM_FrameOneCellNewColourMidScreen(benchmark::State& state) {
  std::vector<std::uint16_t> page = sample_page();
  platform::TerminalScreen s;
  s.resize(80, 25);
  std::string out;
  s.render(page.data(), 80, 25, 0, 0, out);
  // The frame number's parity picks the colour: frame 0 writes 0x4FDB, frame 1 writes 0x13B0, and
  // so on. Each render thus finds exactly one cell that differs from the last.
  std::size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    // A cell of the desktop in another colour and back: cursor move, colour, glyph, cursor home.
    page[12 * 80 + 40] = frames % 2 ? 0x13B0 : 0x4FDB;
    out.clear();
    s.render(page.data(), 80, 25, 0, 0, out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_FrameOneCellNewColourMidScreen);

void BM_FullRepaint80x25(benchmark::State& state) {
  const std::vector<std::uint16_t> page = sample_page();
  platform::TerminalScreen s;
  s.resize(80, 25);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Makes the screen object forget what the terminal shows, so that all 2000 cells are written
    // again. Without it every frame after the first would be an unchanged one.
    s.invalidate();
    out.clear();
    s.render(page.data(), 80, 25, 0, 0, out);
    bytes = out.size();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRepaint80x25);

// User plus system time of the whole process, so the helper threads that read the terminal and
// type the key are counted as well.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The program's own wait (wait_event: flush, status-line clock every half
// second) on the terminal frontend over a pseudo-terminal; a key comes after
// five seconds.
void BM_IdleCpuWaitingFiveSecondsForAKey(benchmark::State& state) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ::ioctl(master, TIOCSWINSZ, &ws);
  std::uint64_t terminal_bytes = 0;
  // Plays the terminal by reading what the frontend writes to the slave. If nobody read it, the
  // buffer would fill and the frontend's writes would block.
  std::thread drain([master, &terminal_bytes] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) terminal_bytes += static_cast<std::uint64_t>(n);
  });

  double cpu = 0, wall = 0;
  {
    // The clock is declared before the frontend and so outlives it, and the block ends both before
    // the slave is closed.
    const std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
    platform::TerminalFrontend fe(slave, slave);
    if (!fe.start()) {
      state.SkipWithError("no pseudo-terminal");
    } else {
      platform::reset_machine(clock.get(), &fe);
      ui::reset_settings();
      ui::save_user_screen();
      ui::alloc_screen_buffers();
      // Fills rows 2 to 24, 23 rows of 80 cells, with the desktop shade and leaves the two top
      // rows alone.
      ui::put_cells(0, 2, 176, 80 * 23, 0x13);
      for (auto _ : state) {
        // wait_event blocks this thread, so another one has to press the key. A byte written to
        // the master arrives on the slave as keyboard input.
        std::thread typist([master] {
          std::this_thread::sleep_for(std::chrono::seconds(5));
          [[maybe_unused]] const ssize_t w = ::write(master, "x", 1);
        });
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint16_t key = ui::wait_event();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = cpu_seconds() - c0;
        // A std::thread destroyed while still joinable ends the program, so each iteration joins
        // its own typist.
        typist.join();
        benchmark::DoNotOptimize(key);
      }
      ui::restore_user_screen();
      fe.stop();
      // Takes the frontend out of the machine before it is destroyed at the end of the block, so
      // no pointer to it is left behind.
      platform::reset_machine(clock.get(), nullptr);
    }
  }
  ::close(slave);
  ::close(master);
  // Must follow the closing of the slave: on Linux the drain's read fails once the last slave
  // descriptor is gone, and that ends its loop. The byte total is read only after the join, when
  // no thread can still add to it.
  drain.join();
  state.counters["wait_s"] = wall;
  state.counters["cpu_s"] = cpu;
  // The wall time stays 0 if the frontend did not start, and the test then avoids a division by
  // zero.
  state.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
  state.counters["terminal_bytes"] = static_cast<double>(terminal_bytes);
}
// One iteration already lasts about five seconds. Real time is reported because the waiting thread
// uses hardly any CPU time.
BENCHMARK(BM_IdleCpuWaitingFiveSecondsForAKey)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
