// CPU used by the menu while it waits for the user: the event wait must sleep
// between polls, so an idle program costs (almost) nothing. Runs the menu on
// the real clock with the headless frontend, which waits the scripted time
// and then presses Esc; reports the process CPU time as a share of one core.
#include <benchmark/benchmark.h>

#include <ctime>

#include "app/menu_tree.h"
#include "platform/frontends/headless.h"
#include "platform/machine/machine.h"
#include "ui/menu.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_MenuIdle(benchmark::State& state) {
  const auto idle_ms = static_cast<std::uint64_t>(state.range(0));
  auto clock = platform::make_real_clock();
  platform::HeadlessFrontend frontend;
  platform::reset_machine(clock.get(), &frontend);
  ui::reset_settings();
  ui::measure_screen();
  ui::alloc_screen_buffers();
  app::install_builtin_menu();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    frontend.key(0x1600);  // Alt+U: a pull-down open while waiting
    frontend.wait_ms(idle_ms);
    frontend.key(0x011B);
    frontend.key(0x011B);
    const double c0 = cpu_seconds(), w0 = wall_seconds();
    benchmark::DoNotOptimize(ui::menu_run(0xFFFF, 0, 0));
    cpu += cpu_seconds() - c0;
    wall += wall_seconds() - w0;
  }
  state.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_MenuIdle)->Arg(3000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
