#include "measure/cache_test.h"

#include <algorithm>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "measure/cache_graph.h"
#include "platform/dos/buffers.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "platform/machine/vga_colours.h"
#include "ui/events.h"
#include "ui/export_key.h"
#include "ui/settings.h"
#include "platform/machine/engine_session.h"

namespace measure {

namespace {
struct CacheCurve {
  std::uint16_t speeds[CACHE_BLOCK_COUNT] = {};
  std::uint16_t points = 0;
};
CacheCurve& cache_curve() { return platform::engine_session().part<CacheCurve>(); }
}  // namespace

std::uint16_t (&cache_speeds())[CACHE_BLOCK_COUNT] { return cache_curve().speeds; }
std::uint16_t& cache_points() { return cache_curve().points; }

namespace {

using platform::LIGHT_GREEN, platform::YELLOW;
constexpr int SETTLE_MS = 1000;
constexpr int TOP_LIMIT = 30, RIGHT_LIMIT = 600;
// The vertical scale grows by halves; speeds are 16-bit, so it never needs
// to pass this, and a 16-bit scale must not wrap.
constexpr std::int16_t MAX_Y_SCALE = 20000;

bool error_pending() { return platform::pending_error().load() != 0; }

// A plain wait in which the drive may read ahead. It sleeps in short steps
// and pumps between them, so the screen stays live and a Ctrl-C cuts it short.
void pause_ms(std::uint32_t ms) {
  platform::Clock& clock = platform::session_clock();
  const std::uint64_t until = clock.now_us() + std::uint64_t{ms} * 1000;
  for (;;) {
    platform::pump();
    const std::uint64_t now = clock.now_us();
    if (now >= until || error_pending()) return;
    clock.sleep_us(std::min<std::uint64_t>(until - now, 50000));
  }
}

int fail() {
  platform::closegraph();
  return -1;
}

// Milliseconds of one read of `count` sectors from `start`; false on failure.
bool timed_read(std::uint32_t start, std::uint16_t count, std::uint32_t& elapsed) {
  const std::uint32_t t0 = cdrom::now_ms();
  const int rc = cdrom::read_sectors(start, count, platform::sector_buffer());
  const std::uint32_t t1 = cdrom::now_ms_after_read();
  elapsed = t1 - t0;
  return rc != -1;
}

// The overhead of one request (in 1/64 ms, from 64 extra requests) and the
// reference rate from a 512-sector read corrected by it. False on failure.
bool measure_reference(std::int16_t& request_overhead) {
  std::uint32_t t_run = 0, t_ref = 0;
  const std::uint32_t origin = cdrom::data_origin();
  if (cdrom::read_one_sector(origin) == -1) return false;
  pause_ms(SETTLE_MS);
  if (error_pending()) return false;
  if (!timed_read(origin + 1, 65, t_run) || !timed_read(origin + 66, 512, t_ref)) return false;

  if (cdrom::read_one_sector(origin) == -1) return false;
  pause_ms(SETTLE_MS);
  if (error_pending()) return false;
  const std::uint32_t t0 = cdrom::now_ms();
  bool ok = true;
  for (std::uint32_t s = 1; s <= 65 && ok; ++s) ok = cdrom::read_one_sector(origin + s) != -1;
  const std::uint32_t t_singles = cdrom::now_ms_after_read() - t0;
  if (!ok || error_pending()) return false;

  request_overhead = static_cast<std::int16_t>(t_singles - t_run);
  std::int32_t x = static_cast<std::int32_t>(t_ref) * 64 - request_overhead;
  // A reference read faster than one request's overhead: the shortest time
  // the units can express, as for the block reads, never a division by 0.
  if (x < 1) x = 1;
  // The drive delivers its own sectors, whatever the volume's block size.
  const double rate = static_cast<double>(cdrom::TRANSFER_SECTOR_BYTES * 512) * 1000.0 * 64.0 / x / 1024.0;
  cdrom::transfer_rate_kbps() = static_cast<std::int32_t>(std::min(rate, 2147483647.0));
  return true;
}

// Places the point of block k, growing the scales (and redrawing) until it
// lies inside the plot, and joins it to the curve.
void plot_block(int k) {
  GraphView& v = graph_view;
  GraphPoint p;
  for (;;) {
    p = {cache_point_x(k), cache_point_y(cache_speeds()[k])};
    if (p.y <= TOP_LIMIT && v.graph_y_scale < MAX_Y_SCALE) {
      v.graph_y_scale = static_cast<std::int16_t>(v.graph_y_scale + v.graph_y_scale / 2);
      draw_cache_graph();
      continue;
    }
    if (p.x >= RIGHT_LIMIT) {
      v.graph_x_scale += v.graph_x_scale / 3;
      draw_cache_graph();
      continue;
    }
    break;
  }
  draw_cache_segment(cache_points() == 0 ? p : v.last_point, p);
  ++cache_points();
  v.last_point = p;
}

}  // namespace

int agreeing_repetitions(const std::uint32_t* t, int r) {
  int count = 0;
  for (int j = 0; j < r; ++j) {
    const std::uint32_t margin = t[j] / 64;
    if (t[j] - margin <= t[r] && t[r] <= t[j] + margin) ++count;
  }
  return count;
}

double cache_speed(std::uint32_t bytes, std::uint32_t t) {
  if (t == 0) t = 1;
  return static_cast<double>(static_cast<std::uint32_t>(static_cast<double>(bytes) * 1000.0 * 64.0 / t / 1024.0));
}

int run_cache_test(bool for_database) {
  GraphView& v = graph_view;
  cdrom::transfer_rate_kbps() = 0;
  v.graph_x_offset = 0;
  v.graph_x_scale = 8;
  v.graph_y_scale = 8;
  cache_points() = 0;
  if (!platform::enter_graph_screen()) return -1;

  draw_cache_graph();
  platform::setcolor(LIGHT_GREEN);
  platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 1);
  platform::setusercharsize(2, 1, 2, 1);
  platform::outtextxy(40, 100, "Please, wait.");
  platform::settextstyle(platform::DEFAULT_FONT, platform::HORIZ_DIR, 1);
  platform::setusercharsize(1, 1, 1, 1);

  if (cdrom::refresh_disc_info() == -1 || error_pending()) return fail();
  if (!for_database) {
    cdrom::check_data_not_cached();
    if (error_pending()) return fail();
  }

  std::int16_t request_overhead = 0;
  if (!measure_reference(request_overhead)) return fail();
  int need = for_database ? 4 : ui::settings().cache_graph_quality();
  draw_cache_graph();

  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  const std::uint32_t origin = cdrom::data_origin();
  for (int k = 0; k < CACHE_BLOCK_COUNT && !error_pending(); ++k) {
    if (cdrom::read_one_sector(origin) == -1) break;  // the head to the start
    const std::uint32_t bytes = std::uint32_t{CACHE_BLOCK_SIZES_KB[k]} * 1024;
    const auto n = static_cast<std::uint16_t>(bytes / sector_bytes);
    std::uint32_t start = origin + 1;
    std::uint32_t results[CACHE_MAX_REPETITIONS];
    std::uint32_t t = 1;
    bool stopped = false;
    for (int r = 0; r < CACHE_MAX_REPETITIONS; ++r) {
      if (error_pending()) { stopped = true; break; }
      pause_ms(CACHE_PAUSE_MS);
      std::uint32_t elapsed = 0;
      if (error_pending() || !timed_read(start, n, elapsed)) { stopped = true; break; }
      const std::int32_t corrected = static_cast<std::int32_t>(elapsed * 64 - static_cast<std::uint32_t>(request_overhead));
      // Faster than the clock and the overhead estimate can resolve: the
      // shortest time the units express, not a wrap to a huge one.
      t = corrected < 1 ? 1u : static_cast<std::uint32_t>(corrected);
      results[r] = t;
      if (agreeing_repetitions(results, r) >= need) break;
      start += n;
    }
    if (stopped) break;

    const double speed = cache_speed(bytes, t);
    // 16 bits hold the speed; a faster one shows as the largest, not wrapped.
    cache_speeds()[k] = static_cast<std::uint16_t>(std::min(speed, 65535.0));
    if (speed < static_cast<double>(std::int64_t{cdrom::transfer_rate_kbps()} * 110 / 100)) need = 0;
    plot_block(k);
  }

  if (error_pending()) return fail();
  if (!for_database) {
    platform::setcolor(LIGHT_GREEN);
    if (ui::keyboard_call(1) != 0) ui::keyboard_call(0);  // a key typed during the test
    platform::outtextxy(100, 210, "Testing has finished now. Press any key.");
    while (ui::export_key(ui::keyboard_call(0), ui::ExportScreen::GRAPH)) {
    }
  }
  platform::closegraph();
  return error_pending() ? -1 : 0;
}

}  // namespace measure
