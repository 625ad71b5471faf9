// A generated catalog whose truth is known: discs with one to three scans
// over a year (verdicts that move both ways), a hundred files each under
// names of a few kinds, and a bad run or a slow zone laid on a known file.
// Shared by the catalog's tests and its benchmark.
#pragma once
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace gencat {

struct Scan {
  std::string date, verdict;
  std::vector<report::BadRunEntry> runs;   // a fatal run on a damaged scan's file
  std::vector<report::BadRunEntry> zones;  // a slow zone on a degrading scan's file
};

struct Disc {
  std::string fingerprint, label;
  std::vector<Scan> scans;  // oldest first
};

struct Generated {
  std::vector<Disc> discs;
  unsigned files_per_disc = 0;

  std::string name(unsigned d, unsigned f) const {
    char text[64];
    if (f == 0 && d % 997 == 0) return "tax-2009.pdf";
    switch (f % 4) {
      case 0: std::snprintf(text, sizeof text, "photo%07u.jpg", d * files_per_disc + f); break;
      case 1: std::snprintf(text, sizeof text, "Report-%03u.PDF", f); break;
      case 2: std::snprintf(text, sizeof text, "notes%03u.txt", f); break;
      default: std::snprintf(text, sizeof text, "data%03u.bin", f); break;
    }
    return text;
  }
  std::string path(unsigned d, unsigned f) const {
    char dir[16];
    std::snprintf(dir, sizeof dir, "/dir%02u/", f % 10);
    return dir + name(d, f);
  }
  static std::uint64_t first_sector(unsigned f) { return 100 + f * 20ull; }
  static std::uint64_t length(unsigned f) { return 20 * 2048ull - (f % 3) * 1000; }
  // The file a damaged scan's run, and a degrading one's zone, lie in.
  unsigned damaged_file(unsigned d) const { return d % files_per_disc; }
  unsigned slow_file(unsigned d) const { return (d + 7) % files_per_disc; }
};

inline Generated generate(unsigned discs, unsigned files_per_disc, unsigned seed = 28) {
  Generated g;
  g.files_per_disc = files_per_disc;
  std::mt19937 rng(seed);
  const char* verdicts[] = {"good", "degrading", "damaged"};
  for (unsigned d = 0; d < discs; ++d) {
    Disc disc;
    char text[64];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(0x9e3779b97f4a7c15ULL * (d + 1)));
    disc.fingerprint = text;
    if (d % 50 == 0) std::snprintf(text, sizeof text, "Tax_%04u_Archive", d);
    else std::snprintf(text, sizeof text, "DISC_%05u", d);
    disc.label = text;
    const auto roll = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const unsigned scans = 1 + roll(3);
    unsigned month = 1 + roll(4);
    for (unsigned s = 0; s < scans; ++s, month += 1 + roll(4)) {
      Scan scan;
      std::snprintf(text, sizeof text, "2026-%02u-%02uT%02u:%02u:%02uZ", month, 1 + roll(28), roll(24), roll(60),
                    roll(60));
      scan.date = text;
      scan.verdict = verdicts[roll(3)];
      if (scan.verdict == std::string("damaged"))
        scan.runs.push_back({Generated::first_sector(g.damaged_file(d)) + 5, 1 + roll(3), true});
      if (scan.verdict == std::string("degrading"))
        scan.zones.push_back({Generated::first_sector(g.slow_file(d)), 10, false});
      disc.scans.push_back(std::move(scan));
    }
    g.discs.push_back(std::move(disc));
  }
  return g;
}

// Every disc, scan and file into the catalog, in one transaction.
inline bool fill(catalog::Catalog& c, const Generated& g, std::string& error) {
  return c.transaction(
      [&](std::string& e) {
        for (unsigned d = 0; d < g.discs.size(); ++d) {
          const Disc& disc = g.discs[d];
          std::vector<catalog::FileRow> files;
          for (unsigned f = 0; f < g.files_per_disc; ++f)
            files.push_back({g.path(d, f), Generated::first_sector(f), Generated::length(f)});
          for (std::size_t s = 0; s < disc.scans.size(); ++s) {
            report::HistoryRecord r;
            r.date = disc.scans[s].date;
            r.fingerprint = disc.fingerprint;
            r.drive_identity = "GEN DRIVE";
            r.clock = "real";
            r.scan.drive = {"GEN", "/dev/sr0", "device"};
            r.scan.disc_label = disc.label;
            r.scan.disc_sectors = Generated::first_sector(g.files_per_disc) + 100;
            r.scan.last = static_cast<std::int64_t>(r.scan.disc_sectors) - 1;
            r.scan.bad_runs = disc.scans[s].runs;
            r.slow_zones = disc.scans[s].zones;
            r.verdict = disc.scans[s].verdict;
            r.scan_key = disc.fingerprint + "-" + std::to_string(s);
            if (!c.record_in_transaction(r, s + 1 == disc.scans.size() ? &files : nullptr, e, nullptr)) return false;
          }
        }
        return true;
      },
      error);
}

}  // namespace gencat
