// The simulated drive's profile parser on arbitrary text. A profile it takes
// must describe a drive the model can run: a blank disc of that profile is
// read at its start, middle and end on a virtual clock, and every time the
// model gives is a finite, non-negative number that only moves the clock on.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "platform/drives/simulated_drive.h"
#include "platform/machine/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::SimProfile p;
  std::string error;
  if (!platform::parse_sim_profile(text, "/profiles", p, error)) {
    FUZZ_CHECK(error.rfind("line ", 0) == 0 || error.find("longer than") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(p.settle_ms <= p.full_stroke_ms && std::isfinite(p.speed_x) && p.speed_x > 0 && p.interface_kbps > 0);
  for (const auto& [first, last] : p.unreadable) FUZZ_CHECK(first <= last);

  p.image.clear();  // the model, not a file
  if (p.sectors == 0) p.sectors = 1000;
  platform::VirtualClock clock;
  platform::SimulatedDrive drive(p, nullptr, &clock);
  FUZZ_CHECK(drive.sector_count() == p.sectors);
  std::vector<std::uint8_t> buf(16 * 2048);
  const std::uint32_t last = p.sectors - 1;
  const std::uint32_t starts[] = {0, last / 3, last / 2, last, last > 16 ? last - 15 : 0, last + 1};
  for (const std::uint32_t start : starts) {
    const std::uint32_t count = start > last ? 1 : std::min<std::uint32_t>(16, last - start + 1);
    const std::uint64_t before = clock.now_us();
    const int rc = drive.read(start, count, buf.data());
    FUZZ_CHECK(clock.now_us() >= before);
    FUZZ_CHECK(start <= last || rc != 0);  // past the disc nothing reads
    for (const double t : {drive.media_time_us(start, count), drive.transfer_time_us(start, count),
                           drive.seek_time_us(0, start), drive.time_to_reach_us(last, start)})
      FUZZ_CHECK(std::isfinite(t) && t >= 0);
    const double rate = drive.rate_kbps(start, count);
    FUZZ_CHECK(std::isfinite(rate) && rate > 0);
  }
  return 0;
}
