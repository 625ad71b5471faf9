// What the scan screen costs while a scan runs: the drawing of a scan of the
// demo drive (a 52x CAV drive, blocks of 50 sectors, some 40 blocks a second)
// on the terminal frontend in an 80x25 pseudo-terminal with no pixel protocol,
// against the same drawing on the headless frontend. Per block: one segment
// of the curve, the two panel refreshes and a key poll, then the wait for the
// drive. The CPU of the whole process but the thread that plays the
// terminal's side (reading what is written) is taken per second of scan:
// threads a painter starts count.
//
// The two sides take turns, 9 runs of 2 s each; counters give the median of
// each side in % of one core, the median of the per-pair ratios and the
// spread (lowest and highest ratio).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_pty.h"
#include "cdrom/disc_info.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "scan/scan_display.h"
#include "scan/scan_state.h"
#include "ui/settings.h"

namespace {

constexpr int RUNS = 9;
constexpr double RUN_S = 2.0;
constexpr std::uint32_t SECTORS = 333000;
constexpr int BLOCK = 50;
constexpr double BLOCK_S = 0.025;  // 100 KB at some 4000 KB/s

double clock_s(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The terminal's side, not counted.
clockid_t g_drain_clock = CLOCK_THREAD_CPUTIME_ID;
bool g_have_drain = false;

double program_cpu_s() {
  const double all = clock_s(CLOCK_PROCESS_CPUTIME_ID);
  return g_have_drain ? all - clock_s(g_drain_clock) : all;
}

// One run of the scan's drawing on whatever frontend the machine has: % of
// one core spent by this thread per second of scan.
double scan_drawing_cpu_percent() {
  platform::reset_graphics();
  ui::reset_settings();
  ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, BLOCK);
  cdrom::disc_info().sector_count = SECTORS;
  scan::ScanState& st = scan::scan_state();
  st = scan::ScanState{};
  st.speed_samples.assign(SECTORS / BLOCK + 1, 0);
  st.graph_x_scale = SECTORS / 10000 * 1000 + 1000;
  st.read_zone = BLOCK;
  if (!platform::enter_graph_screen()) return -1;
  scan::draw_scan_screen();
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = program_cpu_s();
  auto next = t0;
  double elapsed = 0;
  while (elapsed < RUN_S && st.blocks_done + 1 < st.speed_samples.size()) {
    // The CAV rate grows with the radius; a few reads of the cache are faster.
    const std::uint32_t i = st.blocks_done;
    const auto sample = static_cast<std::uint16_t>(3300 + 2700.0 * i * BLOCK / SECTORS + (i % 97 == 0 ? 3000 : i % 7 * 20));
    st.speed_samples[i] = sample;
    st.speed_sum += sample;
    st.read_end_ms = st.scan_start_ms + static_cast<std::uint32_t>(1000 * BLOCK_S * (i + 1));
    scan::plot_sample();
    st.last_point = scan::sample_point(i, sample);
    ++st.blocks_done;
    platform::bios_test_key();
    scan::show_scan_statistics();
    scan::show_error_panel();
    next += std::chrono::microseconds(static_cast<long>(BLOCK_S * 1e6));
    std::this_thread::sleep_until(next);  // the drive reads the next block
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double cpu = program_cpu_s() - c0;
  platform::closegraph();
  return 100.0 * cpu / elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ScanScreenCpuTerminalAgainstHeadless(benchmark::State& state) {
  int slave = -1;
  const int master = benchpty::open_80x25(slave);
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // The terminal's side reads what is written, as tmux would.
  std::uint64_t terminal_bytes = 0;
  std::thread drain([master, &terminal_bytes] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) terminal_bytes += static_cast<std::uint64_t>(n);
  });
  g_have_drain = ::pthread_getcpuclockid(drain.native_handle(), &g_drain_clock) == 0;
  // What tmux answers: no kitty, no sixels, no cell size.
  platform::configure_terminal_graphics({platform::PixelProtocol::SYMBOLS, true, 0, 0});
  const std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
  std::vector<double> terminal, headless, ratio;
  std::uint64_t bytes_per_s = 0;
  for (auto _ : state) {
    for (int run = 0; run < RUNS; ++run) {
      double t = 0;
      {
        platform::TerminalFrontend fe(slave, slave);
        if (!fe.start()) {
          state.SkipWithError("cannot start the terminal frontend");
          break;
        }
        platform::reset_machine(clock.get(), &fe);
        fe.show_user_screen(platform::machine(), false);
        const std::uint64_t b0 = terminal_bytes;
        t = scan_drawing_cpu_percent();
        bytes_per_s = static_cast<std::uint64_t>((terminal_bytes - b0) / RUN_S);
        fe.stop();
      }
      platform::HeadlessFrontend hf;
      platform::reset_machine(clock.get(), &hf);
      const double h = scan_drawing_cpu_percent();
      terminal.push_back(t);
      headless.push_back(h);
      ratio.push_back(h > 0 ? t / h : 0);
    }
  }
  ::close(slave);
  drain.join();
  g_have_drain = false;
  ::close(master);
  if (terminal.empty()) return;
  state.counters["terminal_%core"] = median(terminal);
  state.counters["headless_%core"] = median(headless);
  state.counters["terminal/headless"] = median(ratio);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["terminal_min_%"] = *std::min_element(terminal.begin(), terminal.end());
  state.counters["terminal_max_%"] = *std::max_element(terminal.begin(), terminal.end());
  state.counters["bytes/s"] = static_cast<double>(bytes_per_s);
}
BENCHMARK(BM_ScanScreenCpuTerminalAgainstHeadless)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
