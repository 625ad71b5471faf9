#include "cdrom/timing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/machine/machine.h"
#include "platform/machine/engine_session.h"

namespace cdrom {

namespace {
struct Rate {
  std::int32_t kbps = 0;
};
}  // namespace

std::int32_t& transfer_rate_kbps() { return platform::engine_session().part<Rate>().kbps; }

namespace {

bool error_pending() { return platform::pending_error().load() != 0; }

// The drive addresses and delivers sectors of TRANSFER_SECTOR_BYTES whatever
// the volume's logical block size: positions, counts and rates are in them.
constexpr double DRIVE_SECTOR = TRANSFER_SECTOR_BYTES;

// The sector at `bytes` from the start of the disc.
std::uint32_t target_sector(std::uint32_t bytes) {
  return static_cast<std::uint32_t>(static_cast<double>(bytes) / DRIVE_SECTOR);
}

// Milliseconds that `sectors` sectors take at the last measured rate,
// truncated. No rate measured (0) takes nothing off rather than dividing by it.
// The products are taken in 64 bits: a rate of 4 GiB/s or more (an image on a
// fast machine) times 1024 would wrap in 32 bits, even to a divisor of 0.
std::int32_t transfer_ms(std::int32_t sectors) {
  if (transfer_rate_kbps() == 0) return 0;
  const std::int64_t bytes_x1000 = static_cast<std::int64_t>(sectors) * TRANSFER_SECTOR_BYTES * 1000;
  return static_cast<std::int32_t>(bytes_x1000 / (static_cast<std::int64_t>(transfer_rate_kbps()) * 1024));
}

// One timed access: the head to the data origin untimed, then the target
// (that far past it) read between two clock readings. False on a read failure.
bool timed_access(std::uint32_t target, std::uint32_t& elapsed) {
  const std::uint32_t origin = data_origin();
  if (read_one_sector(origin) == -1) return false;
  const std::uint32_t t0 = now_ms();
  if (read_one_sector(origin + target) == -1) return false;
  const std::uint32_t t1 = now_ms_after_read();
  elapsed = t1 - t0;
  return true;
}

std::int16_t access_time(std::uint32_t stroke_bytes) {
  const std::uint32_t target = target_sector(stroke_bytes);
  if (error_pending()) return 0;
  std::uint32_t elapsed = 0;
  if (!timed_access(target, elapsed)) return -1;
  // Elapsed time less one sector's transfer, in 16 bits.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(elapsed) - static_cast<std::uint16_t>(transfer_ms(1)));
}

std::int16_t average_access(std::int16_t (*measure)(), std::uint16_t n) {
  if (n == 0) return 0;
  std::int32_t sum = 0;
  for (unsigned i = 0; i < n; ++i) {
    sum += measure();
    if (error_pending()) return -1;
  }
  return static_cast<std::int16_t>(sum / n);
}

}  // namespace

std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(platform::clock_ms()));
}

std::uint64_t now_us() { return platform::session_clock().now_us(); }

std::uint32_t now_ms_after_read() {
  const std::uint64_t us = platform::session_clock().now_us();
  platform::pump();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<double>(us) / 1000.0));
}

std::int32_t measure_transfer_rate(std::uint32_t bytes) {
  const std::uint32_t origin = data_origin();
  if (read_one_sector(origin) == -1) return -1;  // the head to the start
  const auto count = static_cast<std::uint16_t>(bytes / TRANSFER_SECTOR_BYTES);
  const std::uint32_t t0 = now_ms();
  if (read_sectors(origin, count, platform::sector_buffer()) == -1) return -1;
  const std::uint32_t t1 = now_ms_after_read();
  auto elapsed = static_cast<std::int32_t>(t1 - t0);
  if (elapsed == 0) elapsed = 1;  // faster than the clock resolves
  const long double rate = static_cast<long double>(bytes) * 1000 / elapsed / 1024;
  transfer_rate_kbps() = static_cast<std::int32_t>(rate);
  return transfer_rate_kbps();
}

std::int16_t full_access_time() { return access_time(FULL_STROKE_BYTES); }
std::int16_t middle_access_time() { return access_time(MIDDLE_STROKE_BYTES); }
std::int16_t third_access_time() { return access_time(THIRD_STROKE_BYTES); }

std::int16_t average_full_access(std::uint16_t n) { return average_access(full_access_time, n); }
std::int16_t average_middle_access(std::uint16_t n) { return average_access(middle_access_time, n); }
std::int16_t average_third_access(std::uint16_t n) { return average_access(third_access_time, n); }

std::int16_t average_seek_time(std::uint16_t n) {
  if (n == 0) return 0;
  const auto step = static_cast<std::uint32_t>(static_cast<double>(FULL_STROKE_BYTES) / DRIVE_SECTOR / n);
  std::int16_t sum = 0;
  std::uint32_t position = 0;
  for (unsigned i = 0; i < n && !error_pending(); ++i) {
    std::uint32_t elapsed = 0;
    if (!timed_access(position, elapsed)) return -1;
    sum = static_cast<std::int16_t>(sum + static_cast<std::int16_t>(elapsed));
    if (error_pending()) return -1;
    position += step;
  }
  return static_cast<std::int16_t>((sum - transfer_ms(n)) / n);
}

std::uint32_t data_origin() {
  for (const platform::Track& t : active_tracks())
    if (!t.audio) return t.first;
  return 0;
}

std::uint32_t data_end() {
  // Audio after the data (a mixed-mode disc): the last data track's end.
  const std::vector<platform::Track> tracks = active_tracks();
  if (!tracks.empty() && tracks.back().audio)
    for (auto t = tracks.rbegin(); t != tracks.rend(); ++t)
      if (!t->audio) return t->first + t->length;
  return drive_sector_count();
}

std::uint32_t drive_sector_count() {
  const std::uint32_t volume = volume_drive_sectors();
  // The drive's own account of its disc where it gives one (READ CAPACITY,
  // the lead-out); the volume where it claims more, so its reads decide.
  return std::max(volume, platform::tracks_end(active_tracks()));
}

void check_data_not_cached() {
  const std::uint32_t last = data_end() - 1;
  read_one_sector(last);
  read_one_sector(data_origin());
  const std::uint32_t t0 = now_ms();
  read_one_sector(last);
  const std::uint32_t t1 = now_ms_after_read();
  if (static_cast<std::int32_t>(t1 - t0) < CACHE_LIMIT_MS) platform::pending_error().store(83);
}

void check_disc_size() {
  const double size = DRIVE_SECTOR;
  const std::uint32_t origin = data_origin(), end = data_end();
  if (size + FULL_STROKE_BYTES > size * (end > origin ? end - origin : 0)) platform::pending_error().store(81);
}

}  // namespace cdrom
