// Graphics layer costs: line drawing, a full graph redraw, a chafa frame, and
// what the terminal frontend writes per second while a program draws without
// pause (bounded by its frame cap, not by the number of operations).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_pty.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

using namespace platform;

// The machine is reset before the graphics layer and before initgraph, so each benchmark starts
// from a fresh screen. Clock and frontend go in by address, so callers keep both alive until
// closegraph.
void enter_headless(HeadlessFrontend& fe, Clock& clock) {
  reset_machine(&clock, &fe);
  reset_graphics();
  int driver = VGA, mode = VGAHI;
  initgraph(&driver, &mode, "");
}

// 10,000 lines of 60 pixels each, in every direction.
void BM_Line60x10000(benchmark::State& state) {
  VirtualClock clock;
  HeadlessFrontend fe;
  enter_headless(fe, clock);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      // Starts lie in x 40..599 and y 40..439, so an end can pass the edge of the 640x480 screen:
      // i = 272 gives x = 584 and ends at 643.
      const int x = (i * 37) % 560 + 40, y = (i * 53) % 400 + 40;
      setcolor(i & 15);
      // The longer axis moves 59, which makes 60 pixels, and the other at most 29. Because i & 3
      // is also the low part of the colour, each direction keeps to its own four colours.
      switch (i & 3) {
        case 0: line(x, y, x + 59, y + (i % 20)); break;
        case 1: line(x, y, x - (i % 20), y + 59); break;
        case 2: line(x, y, x - 59, y - (i % 30)); break;
        default: line(x, y, x + (i % 30), y - 59); break;
      }
    }
    benchmark::DoNotOptimize(framebuffer().at(320, 240));
  }
  state.counters["lines/s"] = benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  closegraph();
}
BENCHMARK(BM_Line60x10000)->Unit(benchmark::kMillisecond);

// The redraw a graph makes on every change of view: clear, 13 + 27 grid lines.
void BM_CleardeviceAndGrid(benchmark::State& state) {
  VirtualClock clock;
  HeadlessFrontend fe;
  enter_headless(fe, clock);
  for (auto _ : state) {
    cleardevice();
    setcolor(7);
    for (int x = 0; x <= 600; x += 50) line(x, 0, x, 450);
    // The strict bound leaves out 45: 450 down to 60 in steps of 15 gives the 27 lines.
    for (int y = 450; y > 45; y -= 15) line(0, y, 600, y);
    benchmark::DoNotOptimize(framebuffer().at(50, 50));
  }
  closegraph();
}
BENCHMARK(BM_CleardeviceAndGrid)->Unit(benchmark::kMicrosecond);

void draw_graph_picture() {
  cleardevice();
  setcolor(7);
  for (int x = 0; x <= 600; x += 50) line(x, 0, x, 450);
  for (int y = 450; y >= 0; y -= 15) line(0, y, 600, y);
  setcolor(14);
  // Each segment starts where the last one ended, so the curve is unbroken. At k = 8 it runs from
  // (42, 104) to (48, 367), a steep jump where the modulo wraps.
  for (int k = 1; k < 96; ++k) line(k * 6 - 6, 400 - (k * 37) % 300, k * 6, 400 - ((k + 1) * 37) % 300);
  setcolor(15);
  for (int i = 0; i <= 10; ++i) graph_printf(50 * i + 2, 452, "%d ", i * 100);
}

// One chafa frame of a graph picture for an 80x25 terminal.
void BM_ChafaFrame(benchmark::State& state) {
  VirtualClock clock;
  HeadlessFrontend fe;
  enter_headless(fe, clock);
  // Drawn once, outside the loop, so that only the painting is timed.
  draw_graph_picture();
  // The benchmark argument is the enum's number, so reordering PixelProtocol changes which
  // protocol each run measures; the label follows the value.
  const auto protocol = static_cast<PixelProtocol>(state.range(0));
  ChafaPainter painter({protocol, true, 10, 20});
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Without this the frames would pile up in the string and bytes/frame would grow with the
    // iteration count.
    out.clear();
    painter.paint(framebuffer(), 80, 25, out);
    bytes = out.size();
  }
  state.counters["bytes/frame"] = static_cast<double>(bytes);
  state.SetLabel(protocol == PixelProtocol::SYMBOLS ? "symbols" : protocol == PixelProtocol::SIXELS ? "sixels" : "kitty");
  closegraph();
}
BENCHMARK(BM_ChafaFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The terminal frontend on a pseudo-terminal (output to /dev/null) while a
// program draws lines without pause for one second, polling as a scan does.
int g_frames = 0;
// Stands in for the normal paint hook and passes everything on, so the count adds next to nothing
// to the cost of a frame.
void counting_paint(const Framebuffer& fb, int cols, int rows, std::string& out) {
  ++g_frames;
  terminal_graphics_paint(fb, cols, rows, out);
}

void BM_TerminalContinuousDrawing(benchmark::State& state) {
  int slave = -1;
  const int master = benchpty::open_80x25(slave);
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const int null_fd = ::open("/dev/null", O_WRONLY);
  const auto protocol = static_cast<PixelProtocol>(state.range(0));
  configure_terminal_graphics({protocol, true, 10, 20});
  std::unique_ptr<Clock> clock = make_real_clock();
  double frames_per_s = 0, bytes_per_s = 0, ops_per_s = 0;
  for (auto _ : state) {
    // Nothing reads the master here, so output sent to the slave could fill the terminal's buffer
    // and block the drawing.
    TerminalFrontend term(slave, null_fd);
    term.set_graphics({terminal_graphics_enter, counting_paint, terminal_graphics_leave});
    if (!term.start()) {
      state.SkipWithError("cannot start the terminal frontend");
      // The library requires leaving the loop after SkipWithError; the descriptors are still
      // closed below.
      break;
    }
    reset_machine(clock.get(), &term);
    reset_graphics();
    term.show_user_screen(machine(), false);
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    g_frames = 0;
    // The baseline is taken after initgraph, so bytes written while entering graphics mode are not
    // counted.
    const std::uint64_t bytes0 = term.bytes_written();
    const auto t0 = std::chrono::steady_clock::now();
    long ops = 0;
    double elapsed = 0;
    while (elapsed < 1.0) {
      // Time is checked once per 100 lines, which keeps the clock's cost small. The run therefore
      // overshoots one second slightly, and the rates divide by the real elapsed time.
      for (int i = 0; i < 100; ++i, ++ops) {
        setcolor(static_cast<int>(ops & 15));
        const int x = static_cast<int>((ops * 7) % 600);
        // All lines cross at (300, 225): ops = 50 draws (350, 0) to (250, 450).
        line(x, 0, 600 - x, 450);
      }
      bios_test_key();  // the scan polls its keys between blocks
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The figures are taken before closegraph and stop, whose own output would otherwise count.
    frames_per_s = g_frames / elapsed;
    bytes_per_s = static_cast<double>(term.bytes_written() - bytes0) / elapsed;
    ops_per_s = static_cast<double>(ops) / elapsed;
    closegraph();
    term.stop();
  }
  state.counters["frames/s"] = frames_per_s;
  state.counters["bytes/s"] = bytes_per_s;
  state.counters["lines/s"] = ops_per_s;
  state.SetLabel(protocol == PixelProtocol::SYMBOLS ? "symbols" : protocol == PixelProtocol::SIXELS ? "sixels" : "kitty");
  ::close(null_fd);
  ::close(slave);
  ::close(master);
}
// One iteration is enough, since the body itself draws for a second.
BENCHMARK(BM_TerminalContinuousDrawing)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
