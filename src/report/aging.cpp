/*
 * Compares two scans of one disc and words the result. Runs are matched by the sectors they share,
 * with bad runs and slow zones going through the same matching. Read speeds are averaged over
 * tenths of the disc and compared as percentages, unless the scans name two different drives; the
 * text then says so in place of the figures.
 */
#include "report/aging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace report {

namespace {

// One past the last sector, so runs that only touch do not overlap: 10+5 ends at 15 and shares
// nothing with 15+3.
std::uint64_t end_of(const BadRunEntry& r) { return r.first + r.count; }
bool overlap(const BadRunEntry& a, const BadRunEntry& b) { return a.first < end_of(b) && b.first < end_of(a); }

// Mean speed of the good blocks of each tenth of a disc of `sectors`.
std::array<std::optional<double>, 10> tenth_means(const std::vector<SpeedPoint>& curve, std::uint64_t sectors) {
  std::array<double, 10> sum{};
  std::array<std::uint64_t, 10> n{};
  if (sectors > 0)
    for (const SpeedPoint& p : curve) {
      // Dropping points past the end keeps t below 10: of 1000 sectors, sector 999 gives 9990 /
      // 1000 = 9.
      if (p.kbps == 0 || p.sector >= sectors) continue;
      const auto t = static_cast<std::size_t>(p.sector * 10 / sectors);
      sum[t] += p.kbps;
      ++n[t];
    }
  std::array<std::optional<double>, 10> mean;
  for (std::size_t t = 0; t < 10; ++t)
    if (n[t] > 0) mean[t] = sum[t] / static_cast<double>(n[t]);
  return mean;
}

}  // namespace

// A run that shrank or stayed the same lands in no list: it meets an earlier run, yet holds no new
// sector.
RunChanges compare_runs(const std::vector<BadRunEntry>& earlier, const std::vector<BadRunEntry>& now) {
  RunChanges c;
  for (const BadRunEntry& r : now) {
    std::vector<const BadRunEntry*> met;
    for (const BadRunEntry& e : earlier)
      if (overlap(e, r)) met.push_back(&e);
    if (met.empty()) {
      c.added.push_back(r);
      continue;
    }
    // Earlier 100+10 and 120+5 against 105+18 now: 5 + 3 = 8 of the 18 sectors were known, so the
    // run grew, and before becomes 100+25, gap included. That span needs the earlier runs in
    // ascending order.
    const std::uint64_t covered = bad_sectors_in(normalise_runs(earlier), r.first, r.count);
    if (covered < r.count) {
      BadRunEntry before = *met.front();
      before.count = end_of(*met.back()) - before.first;
      for (const BadRunEntry* e : met) before.fatal = before.fatal || e->fatal;
      c.grown.push_back({before, r});
    }
  }
  for (const BadRunEntry& e : earlier)
    if (std::none_of(now.begin(), now.end(), [&](const BadRunEntry& r) { return overlap(e, r); })) c.gone.push_back(e);
  return c;
}

ScanChanges compare_scans(const ScanHealth& earlier, const ScanHealth& now) {
  ScanChanges c;
  c.bad_runs = compare_runs(earlier.bad_runs, now.bad_runs);
  c.slow_zones = compare_runs(earlier.slow_zones, now.slow_zones);
  // An unknown drive on either side does not prevent the speed comparison.
  if (!earlier.drive_identity.empty() && !now.drive_identity.empty() && earlier.drive_identity != now.drive_identity) {
    c.speed_compared = false;
    c.earlier_drive = earlier.drive_identity;
    return c;
  }
  // Tenths of the disc as it is now; a different size would be another disc.
  const auto before = tenth_means(earlier.curve, now.disc_sectors);
  const auto after = tenth_means(now.curve, now.disc_sectors);
  // A fall from 2000 to 1500 gives -500 * 100 / 2000 = -25.
  for (std::size_t t = 0; t < 10; ++t)
    if (before[t] && after[t] && *before[t] > 0)
      c.tenth_speed_percent[t] = static_cast<int>(std::lround((*after[t] - *before[t]) * 100.0 / *before[t]));
  return c;
}

std::vector<std::string> describe_changes(const ScanChanges& c, const std::string& earlier_date) {
  std::vector<std::string> lines;
  const RunChanges& b = c.bad_runs;
  const RunChanges& s = c.slow_zones;
  lines.push_back("Since " + earlier_date.substr(0, 10) + ": bad runs " + std::to_string(b.added.size()) + " new, " +
                  std::to_string(b.grown.size()) + " grown, " + std::to_string(b.gone.size()) + " gone");
  lines.push_back("Slow zones " + std::to_string(s.added.size()) + " new, " + std::to_string(s.grown.size()) +
                  " grown, " + std::to_string(s.gone.size()) + " gone");
  if (!c.speed_compared) {
    lines.push_back("Speed not compared: another drive read the disc then");
    return lines;
  }
  // 18 characters here and at most 5 for each tenth (" -999") make 68, the longest line allowed;
  // the clamp keeps to that.
  std::string speed = "Speed by tenth, %:";
  for (const auto& p : c.tenth_speed_percent) {
    char v[8];
    if (p) std::snprintf(v, sizeof v, " %+d", std::clamp(*p, -999, 999));
    else std::snprintf(v, sizeof v, " -");
    speed += v;
  }
  lines.push_back(speed);
  return lines;
}

}  // namespace report
