#include "report/slow_zones.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace report {

namespace {

// The values of a window that slides over the curve, split in two so that
// the k-th smallest is the least of the upper part.
class SlidingRank {
 public:
  void insert(std::uint32_t v) {
    if (!high_.empty() && v >= *high_.begin()) high_.insert(v);
    else low_.insert(v);
  }
  void erase(std::uint32_t v) {
    if (!high_.empty() && v >= *high_.begin()) high_.erase(high_.find(v));
    else low_.erase(low_.find(v));
  }
  std::size_t size() const { return low_.size() + high_.size(); }
  // The k-th smallest (0-based), k < size().
  std::uint32_t at(std::size_t k) {
    while (low_.size() > k) {
      high_.insert(*std::prev(low_.end()));
      low_.erase(std::prev(low_.end()));
    }
    while (low_.size() < k) {
      low_.insert(*high_.begin());
      high_.erase(high_.begin());
    }
    return *high_.begin();
  }

 private:
  std::multiset<std::uint32_t> low_, high_;
};

// The scan's first block and the first after a gap (a resumed scan) are read
// after a seek, on a real drive often after a spin-up: their time is the
// drive's, not the disc's, so they are never judged.
bool follows_seek(const std::vector<SpeedPoint>& curve, std::size_t i, std::uint64_t block_sectors) {
  return i == 0 || curve[i - 1].sector + block_sectors != curve[i].sector;
}

}  // namespace

std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors,
                                      std::uint64_t disc_sectors) {
  std::vector<SlowZone> zones;
  const std::size_t n = curve.size();
  if (n < 3 || block_sectors == 0) return zones;
  const std::size_t reach = static_cast<std::size_t>(std::max<std::uint64_t>(n / 4, SLOW_NEIGHBOURS_MIN));
  const std::size_t width = std::min(n, 2 * reach + 1);
  SlidingRank window;
  std::size_t lo = 0, hi = 0;  // the window is [lo, hi)
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t want_lo = std::min(i > reach ? i - reach : 0, n - width);
    for (; hi < want_lo + width; ++hi)
      if (curve[hi].kbps != 0) window.insert(curve[hi].kbps);
    for (; lo < want_lo; ++lo)
      if (curve[lo].kbps != 0) window.erase(curve[lo].kbps);
    const std::uint32_t v = curve[i].kbps;
    if (v == 0 || window.size() < SLOW_WINDOW_MIN || follows_seek(curve, i, block_sectors)) continue;
    if (curve[i].sector + block_sectors > disc_sectors) continue;
    // The block's rank in a window that keeps its width at the disc's ends:
    // the median in the middle, and towards the ends the place the block
    // holds in it, so that a curve that rises is its own reference there too.
    const double place = std::clamp((static_cast<double>(i - lo) + 0.5) / static_cast<double>(width),
                                    SLOW_RANK_LOW, SLOW_RANK_HIGH);
    const auto k = std::min(window.size() - 1, static_cast<std::size_t>(place * static_cast<double>(window.size())));
    if (static_cast<std::uint64_t>(v) * SLOW_FACTOR >= window.at(k)) continue;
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
