#include "report/slow_zones.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace report {

namespace {

// The median of a window that slides over the curve: two halves kept in
// balance, the upper one holding the median as its least value.
class SlidingMedian {
 public:
  void insert(std::uint32_t v) {
    if (high_.empty() || v >= *high_.begin()) high_.insert(v);
    else low_.insert(v);
    balance();
  }
  void erase(std::uint32_t v) {
    if (!high_.empty() && v >= *high_.begin()) high_.erase(high_.find(v));
    else low_.erase(low_.find(v));
    balance();
  }
  bool empty() const { return high_.empty(); }
  std::uint32_t median() const { return *high_.begin(); }

 private:
  void balance() {
    while (high_.size() > low_.size() + 1) {
      low_.insert(*high_.begin());
      high_.erase(high_.begin());
    }
    while (low_.size() > high_.size()) {
      high_.insert(*std::prev(low_.end()));
      low_.erase(std::prev(low_.end()));
    }
  }
  std::multiset<std::uint32_t> low_, high_;
};

}  // namespace

std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors) {
  std::vector<SlowZone> zones;
  const std::size_t n = curve.size();
  if (n < 3 || block_sectors == 0) return zones;
  const std::size_t reach = static_cast<std::size_t>(std::max<std::uint64_t>(n / 4, SLOW_NEIGHBOURS_MIN));
  const std::size_t width = std::min(n, 2 * reach + 1);
  SlidingMedian window;
  std::size_t lo = 0, hi = 0;  // the window is [lo, hi)
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t want_lo = std::min(i > reach ? i - reach : 0, n - width);
    for (; hi < want_lo + width; ++hi)
      if (curve[hi].kbps != 0) window.insert(curve[hi].kbps);
    for (; lo < want_lo; ++lo)
      if (curve[lo].kbps != 0) window.erase(curve[lo].kbps);
    const std::uint32_t v = curve[i].kbps;
    if (v == 0 || window.empty()) continue;
    if (static_cast<std::uint64_t>(v) * SLOW_FACTOR >= window.median()) continue;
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
