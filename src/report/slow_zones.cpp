#include "report/slow_zones.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "platform/dos/buffers.h"
#include "platform/machine/engine_session.h"
#include "platform/machine/machine.h"
#include "scan/scan_engine.h"

namespace report {

namespace {

constexpr std::uint16_t READ_FAILED = 21;

struct Segment {
  double from = 0;  // its first sector
  double x = 0;   // its middle sector
  double v = 0;   // KB/s: the mean of its middle half
};

std::vector<Segment> segments_of(const std::vector<SpeedPoint>& good) {
  const std::size_t n = std::min(SLOW_SEGMENTS, good.size() / SLOW_SEGMENT_BLOCKS);
  std::vector<Segment> out;
  std::vector<std::uint32_t> v;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t lo = good.size() * k / n, hi = good.size() * (k + 1) / n;
    v.clear();
    for (std::size_t i = lo; i < hi; ++i) v.push_back(good[i].kbps);
    std::sort(v.begin(), v.end());
    const std::size_t q = v.size() / 4, e = v.size() - q;
    double sum = 0;
    for (std::size_t i = q; i < e; ++i) sum += v[i];
    out.push_back({static_cast<double>(good[lo].sector), (static_cast<double>(good[lo].sector) + static_cast<double>(good[hi - 1].sector)) / 2,
                   sum / static_cast<double>(e - q)});
  }
  return out;
}

// How well a law fits: each segment on it counts the more the closer it
// lies (1 on the law, 0 at the tolerance), so that a law through the middle
// of a healthy part beats one that only grazes it and a slow part.
struct Fit {
  SpeedLaw law;
  double on = 0;
  std::size_t count = 0;  // segments on it
  std::size_t above = 0;
};

Fit judge(const std::vector<Segment>& segs, const SpeedLaw& law) {
  Fit f;
  f.law = law;
  for (const Segment& s : segs) {
    const double ref = f.law.at(static_cast<std::uint64_t>(s.x));
    const double off = std::abs(s.v / ref - 1);
    if (s.v > ref * (1 + SLOW_LAW_TOLERANCE)) ++f.above;
    else if (off < SLOW_LAW_TOLERANCE) {
      f.on += 1 - off / SLOW_LAW_TOLERANCE;
      ++f.count;
    }
  }
  return f;
}

// The law's height by least squares over the segments on it, its shape
// (CLV, or CAV of its s0) kept: the candidates' grid already chose that.
// The rising staircase of the segments (see SpeedLaw), or no law where the
// curve rises too steeply somewhere for any drive's steps.
SpeedLaw stairs_of(const std::vector<Segment>& segs) {
  SpeedLaw law;
  if (segs.size() < SLOW_STAIRS_SEGMENTS) return law;
  double level = 0;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const std::size_t next = k + 1 < segs.size() ? k + 1 : k - 1;
    level = std::max(level, std::min(segs[k].v, segs[next].v));
    law.stairs.emplace_back(k == 0 ? 0.0 : segs[k].from, level);
  }
  // The rise is judged where the curve itself climbs (4 segments in a row
  // on the staircase): a slow zone at the start climbs out of it, while one
  // that hides a zone's own step, further out, only lies below.
  const auto on = [&](std::size_t k) { return std::abs(segs[k].v / law.stairs[k].second - 1) < SLOW_LAW_TOLERANCE; };
  for (std::size_t k = 0; k + 3 < law.stairs.size(); ++k)
    if (on(k) && on(k + 1) && on(k + 2) && on(k + 3) && law.stairs[k + 3].second > SLOW_STAIRS_RISE * law.stairs[k].second)
      return {};
  // A zoned drive climbs by steps: most of the rise comes in a few
  // segments that each rise by more than SLOW_STAIRS_STEP. A curve that
  // climbs little by little (CAV, or a slow zone of it) is no staircase.
  double rise = 0, by_steps = 0;
  for (std::size_t k = 1; k < law.stairs.size(); ++k) {
    const double r = std::log(law.stairs[k].second / law.stairs[k - 1].second);
    rise += r;
    if (r > std::log(1 + SLOW_STAIRS_STEP)) by_steps += r;
  }
  if (rise < std::log(1 + 2 * SLOW_LAW_TOLERANCE) || by_steps < SLOW_STAIRS_BY_STEPS * rise) return {};
  law.found = true;
  return law;
}

SpeedLaw refine(const std::vector<Segment>& segs, const SpeedLaw& law) {
  const double s0 = law.b > 0 ? law.a / law.b : 0;
  double num = 0, den = 0;
  for (const Segment& s : segs) {
    const double ref = law.at(static_cast<std::uint64_t>(s.x));
    if (std::abs(s.v / ref - 1) >= SLOW_LAW_TOLERANCE || (law.cap > 0 && ref >= law.cap)) continue;
    const double shape = law.b > 0 ? s0 + s.x : 1;  // v^2 = c * shape
    num += s.v * s.v * shape;
    den += shape * shape;
  }
  if (den <= 0) return law;
  const double c = num / den;
  return law.b > 0 ? SpeedLaw{c * s0, c, true, law.cap, {}} : SpeedLaw{c, 0, true, 0, {}};
}

std::vector<SpeedPoint> whole_blocks_of(const std::vector<SpeedPoint>& curve, std::uint64_t block, std::uint64_t disc_sectors) {
  std::vector<SpeedPoint> whole;
  for (const SpeedPoint& p : curve)
    if (p.sector + block <= disc_sectors) whole.push_back(p);
  return whole;
}

}  // namespace

double SpeedLaw::at(std::uint64_t sector) const {
  if (!stairs.empty()) {
    const auto after = std::upper_bound(stairs.begin(), stairs.end(), static_cast<double>(sector),
                                        [](double s, const std::pair<double, double>& step) { return s < step.first; });
    return after == stairs.begin() ? stairs.front().second : std::prev(after)->second;
  }
  const double y = a + b * static_cast<double>(sector);
  const double v = y > 0 ? std::sqrt(y) : 0;
  return cap > 0 ? std::min(v, cap) : v;
}

SpeedLaw fit_speed_law(const std::vector<SpeedPoint>& curve, std::uint64_t disc_sectors, bool whole_blocks) {
  const bool cd = disc_sectors <= CD_SECTORS_MAX;
  const double s0_min = cd ? CD_S0_MIN : LARGE_S0_MIN;
  const double s0_max = !whole_blocks ? HUGE_VAL : cd ? CD_S0_MAX : LARGE_S0_MAX;
  const double s0_typical = cd ? CD_S0 : LARGE_S0;
  std::vector<SpeedPoint> good;
  for (const SpeedPoint& p : curve)
    if (p.kbps != 0) good.push_back(p);
  if (good.size() < SLOW_GOOD_MIN) return {};
  const std::vector<Segment> segs = segments_of(good);
  const auto most_above = static_cast<std::size_t>(static_cast<double>(segs.size()) * SLOW_ABOVE_SHARE);
  // Candidates: the CLV law through each segment, the CAV law through each
  // pair, and that CAV law capped at the level of the disc's outer end
  // (P-CAV). The best has the most segments on it of those with few above;
  // of equals, the higher (a slower law is the law of a slow part).
  std::vector<double> outer;
  for (std::size_t k = segs.size() >= SLOW_STAIRS_SEGMENTS ? segs.size() - 4 : segs.size(); k < segs.size(); ++k)
    outer.push_back(segs[k].v);
  std::sort(outer.begin(), outer.end());
  const double cap = outer.empty() ? 0 : (outer[1] + outer[2]) / 2;
  Fit best;
  const auto judge_law = [&](const SpeedLaw& law) {
    Fit f = judge(segs, law);
    if (f.above > most_above) return;
    if (law.b > 0) f.on -= SLOW_S0_PULL * std::abs(std::log(law.a / law.b / s0_typical));
    if (!best.law.found || f.on > best.on || (f.on == best.on && f.law.at(good.back().sector) > best.law.at(good.back().sector)))
      best = f;
  };
  // A capped law is a drive's only where both its rise and its cap are the
  // curve's: most segments on it on either side of the knee (a slow zone
  // would otherwise pass for the cap, or a rise through it for the CAV part).
  const auto both_sides_on = [&](const SpeedLaw& law) {
    std::size_t n[2] = {}, on[2] = {};
    for (const Segment& g : segs) {
      const double ref = law.at(static_cast<std::uint64_t>(g.x));
      const int side = ref >= law.cap ? 1 : 0;
      ++n[side];
      if (std::abs(g.v / ref - 1) < SLOW_LAW_TOLERANCE) ++on[side];
    }
    return n[0] > 0 && n[1] > 0 && on[0] * 4 >= n[0] * 3 && on[1] * 4 >= n[1] * 3;
  };
  const auto consider = [&](double a, double b) {
    if (a <= 0 || b < 0 || (b > 0 && (a < s0_min * b || a > s0_max * b))) return;
    const SpeedLaw law{a, b, true, 0, {}};
    judge_law(law);
    const SpeedLaw capped{a, b, true, cap, {}};
    if (b > 0 && cap > 0 && law.at(good.back().sector) > cap * (1 + SLOW_LAW_TOLERANCE) && both_sides_on(capped))
      judge_law(capped);
  };
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const double y = segs[i].v * segs[i].v;
    consider(y, 0);
    consider(y * s0_typical / (s0_typical + segs[i].x), y / (s0_typical + segs[i].x));
    for (std::size_t j = i + 1; j < segs.size(); ++j) {
      if (segs[j].x <= segs[i].x) continue;
      const double b = (segs[j].v * segs[j].v - segs[i].v * segs[i].v) / (segs[j].x - segs[i].x);
      consider(segs[i].v * segs[i].v - b * segs[i].x, b);
    }
  }
  const SpeedLaw law = best.law.found ? refine(segs, best.law) : SpeedLaw{};
  // The staircase follows any rising curve closely by its making, so it is
  // weighed by the segments on it alone, not by how close.
  const SpeedLaw stairs = stairs_of(segs);
  if (stairs.found) {
    const Fit s = judge(segs, stairs);
    const double on_law = law.found ? static_cast<double>(judge(segs, law).count) : 0;
    if (s.above <= most_above && static_cast<double>(s.count) > on_law + SLOW_STAIRS_MARGIN * static_cast<double>(segs.size()))
      return stairs;
  }
  return law;
}

std::vector<SlowZone> find_slow_zones(const std::vector<SpeedPoint>& curve, std::uint64_t block_sectors,
                                      std::uint64_t disc_sectors, bool whole_blocks, double block_kb) {
  std::vector<SlowZone> zones;
  if (block_sectors == 0) return zones;
  const std::vector<SpeedPoint> whole = whole_blocks_of(curve, block_sectors, disc_sectors);
  const SpeedLaw law = fit_speed_law(whole, disc_sectors, whole_blocks);
  if (!law.found) return zones;
  for (const SpeedPoint& p : whole) {
    if (p.kbps == 0 || p.kbps >= SLOW_FRACTION * law.at(p.sector)) continue;
    if (block_kb > 0 && block_kb * 1000 < SLOW_TIMED_MS_MIN * law.at(p.sector)) continue;
    if (!zones.empty() && zones.back().first + zones.back().count == p.sector) zones.back().count += block_sectors;
    else zones.push_back({p.sector, block_sectors, false});
  }
  return zones;
}

SlowZoneCheck check_slow_zones(const ScanReport& scan, std::uint32_t read_sectors, const TimedRead* reread) {
  SlowZoneCheck c;
  if (scan.drive.kind == "image") {
    c.judged = false;
    return c;
  }
  const auto block = static_cast<std::uint64_t>(std::max(scan.settings.block, 1));
  const bool whole_blocks = scan.settings.efficiency >= 100;
  const double block_kb = read_sectors * (cdrom::TRANSFER_SECTOR_BYTES / 1024.0);
  c.candidates = find_slow_zones(scan.speed_kbps, block, scan.disc_sectors, whole_blocks, block_kb);
  const std::vector<SpeedPoint> whole = whole_blocks_of(scan.speed_kbps, block, scan.disc_sectors);
  const SpeedLaw fitted = fit_speed_law(whole, scan.disc_sectors, whole_blocks);
  c.timed = !fitted.found || read_sectors == 0 ||
            std::any_of(whole.begin(), whole.end(), [&](const SpeedPoint& p) {
              return block_kb * 1000 >= SLOW_TIMED_MS_MIN * fitted.at(p.sector);
            });
  if (!reread || c.candidates.empty()) {
    c.zones = c.candidates;
    return c;
  }
  c.read_again = true;
  const SpeedLaw law = fit_speed_law(whole_blocks_of(scan.speed_kbps, block, scan.disc_sectors), scan.disc_sectors, whole_blocks);
  std::vector<std::uint64_t> kept, open;
  std::map<std::uint64_t, int> confirmed;  // undisturbed slow reads of each block in play
  for (const SlowZone& z : c.candidates)
    for (std::uint64_t s = z.first; s < z.first + z.count; s += block) open.push_back(s);
  // Rounds over the blocks in play, run by run: the head put on each run by
  // a read of its first sector alone (from the disc's other end after the
  // first round, which also takes the run out of the drive's cache), its
  // first block timed from its second sector on.
  for (int round = 0; round < SLOW_READ_ROUNDS && !open.empty() && !c.stopped; ++round) {
    std::vector<std::uint64_t> still;
    for (std::size_t k = 0; k < open.size(); ++k) {
      const std::uint64_t s = open[k];
      const bool opens_run = k == 0 || open[k - 1] + block != s;
      if (c.stopped) {
        still.push_back(s);
        continue;
      }
      if (opens_run) {
        const std::uint64_t away = s < scan.disc_sectors / 2 ? scan.disc_sectors - block : 0;
        if ((round > 0 && !(*reread)(away, 1)) || !(*reread)(s, 1)) {
          c.stopped = true;
          still.push_back(s);
          continue;
        }
      }
      const std::uint64_t from = opens_run && read_sectors > 1 ? s + 1 : s;
      const std::optional<ReadTime> v = (*reread)(from, read_sectors - static_cast<std::uint32_t>(from - s));
      if (!v) {
        c.stopped = true;
        still.push_back(s);
        continue;
      }
      if (v->kbps >= SLOW_FRACTION * law.at(s)) continue;  // not slow now: dropped
      if (!v->disturbed && ++confirmed[s] >= SLOW_CONFIRM_READS) kept.push_back(s);
      else still.push_back(s);
    }
    open = std::move(still);
  }
  // Slow every time it was read, but never told apart from the system (or
  // the re-read stopped): kept.
  kept.insert(kept.end(), open.begin(), open.end());
  std::sort(kept.begin(), kept.end());
  for (const std::uint64_t first : kept) {
    if (!c.zones.empty() && c.zones.back().first + c.zones.back().count == first) c.zones.back().count += block;
    else c.zones.push_back({first, block, false});
  }
  return c;
}

std::uint32_t scan_read_sectors(const ScanSettings& settings, std::uint32_t sector_bytes) {
  const auto block = static_cast<std::uint32_t>(std::clamp(settings.block, 1, 100));
  const auto efficiency = static_cast<std::uint32_t>(std::clamp(settings.efficiency, 0, 100));
  // The scan keeps 8 bytes of the buffer spare for its pattern check.
  return std::min(block * efficiency / 100, (platform::SECTOR_BUFFER_SIZE - 8) / std::max(sector_bytes, 1u));
}

ReadTime timed_drive_read(std::uint64_t first, std::uint32_t count) {
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  const std::uint32_t piece = std::max(cdrom::MAX_TRANSFER_BYTES / std::max(sector_bytes, 1u), 1u);
  const std::uint64_t waited = platform::runqueue_wait_us();
  const std::uint32_t t0 = cdrom::now_ms();
  for (std::uint32_t done = 0; done < count; done += piece) {
    const auto n = static_cast<std::uint16_t>(std::min(piece, count - done));
    if (cdrom::read_sectors(static_cast<std::uint32_t>(first + done), n, platform::sector_buffer()) != 0) {
      if (platform::pending_error() == READ_FAILED) platform::pending_error() = 0;
      return 0;
    }
  }
  const std::uint32_t kbps = scan::block_sample(count * sector_bytes, cdrom::now_ms_after_read() - t0);
  return {kbps, !platform::session_clock().is_virtual() && platform::runqueue_wait_us() - waited >= SLOW_WAITED_US};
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
