#include "report/slow_zones.h"

#include <algorithm>

namespace report {

std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors) {
  std::vector<SlowZone> zones;
  const std::size_t n = curve.size();
  if (n < 3 || block_sectors == 0) return zones;
  const std::size_t reach = static_cast<std::size_t>(std::clamp<std::uint64_t>(n / 20, SLOW_NEIGHBOURS_MIN, SLOW_NEIGHBOURS_MAX));
  std::vector<std::uint32_t> around;
  around.reserve(2 * reach);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = curve[i].kbps;
    if (v == 0) continue;
    // At the disc's ends the window stays as wide, on one side.
    std::size_t lo = i > reach ? i - reach : 0;
    std::size_t hi = std::min(n, lo + 2 * reach + 1);
    lo = hi > 2 * reach + 1 ? hi - (2 * reach + 1) : 0;
    around.clear();
    for (std::size_t j = lo; j < hi; ++j)
      if (j != i && curve[j].kbps != 0) around.push_back(curve[j].kbps);
    if (around.size() < 2) continue;
    auto mid = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), mid, around.end());
    if (static_cast<std::uint64_t>(v) * SLOW_FACTOR >= *mid) continue;
    const std::uint64_t first = curve[i].sector;
    if (!zones.empty() && zones.back().first + zones.back().count == first)
      zones.back().count += block_sectors;
    else
      zones.push_back({first, block_sectors, false});
  }
  return zones;
}

}  // namespace report

namespace report {

std::vector<DamagedFile> files_at_risk(const std::vector<DamagedFile>& entries, const std::vector<SlowZone>& zones,
                                       std::uint32_t sector_bytes) {
  std::vector<DamagedFile> out;
  if (zones.empty() || sector_bytes == 0) return out;
  const std::vector<BadRunEntry> runs = normalise_runs(zones);
  for (const DamagedFile& e : entries) {
    const Damage d = damage_of(runs, e.first_sector, e.length, sector_bytes);
    if (d.bad_sectors == 0) continue;
    DamagedFile f = e;
    f.bad_sectors = d.bad_sectors;
    f.bad_bytes = d.bad_bytes;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace report
