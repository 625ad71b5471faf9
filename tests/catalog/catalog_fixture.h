// Catalogs made by the tests: a data home of the test's own (the history
// folders a catalog takes in), records of every shape a history holds.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "catalog/catalog.h"
#include "contents/disc_fixture.h"
#include "report/history.h"

namespace cattest {

// A fresh data home, set as XDG_DATA_HOME for this process and the
// programs it runs; its telvorn/ folder with the trailing slash.
inline std::string fresh_data_home(const std::string& name = "data") {
  const std::string home = disctest::fresh_dir(name);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  return home + "/telvorn/";
}

inline std::string fingerprint_of(unsigned n) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(0x9e3779b97f4a7c15ULL * (n + 1)));
  return text;
}

// Scan `k` of disc `d`: runs that grow from scan to scan, a slow zone that
// comes and goes, two drives (so speeds are compared only sometimes), one
// scan of other settings, one with C2, and outside text in the names.
inline report::HistoryRecord varied_record(unsigned d, unsigned k) {
  report::HistoryRecord r;
  char date[32];
  std::snprintf(date, sizeof date, "2026-%02u-%02uT10:%02u:00Z", 1 + k * 2, 1 + d, k);
  r.date = date;
  r.fingerprint = fingerprint_of(d);
  r.drive_identity = k % 2 ? "OTHER DRIVE 1.0" : "SIM 8X \x1b[31m";
  r.disc_key = "00000000deadbeef";
  r.clock = k == 4 ? "real" : "virtual";
  report::ScanReport& s = r.scan;
  s.drive = {k % 2 ? "OTHER" : "SIM", "/tmp/d" + std::to_string(k) + ".drive", "simulated"};
  s.disc_label = "DISC " + std::to_string(d);
  s.disc_sectors = 4000 + d;
  s.settings = {k == 3 ? 25 : 50, 100, 3};
  s.first = 0;
  s.last = static_cast<std::int64_t>(s.disc_sectors) - 1;
  s.elapsed_s = 10.25 + k;
  for (unsigned i = 0; i < k; ++i) s.bad_runs.push_back({500u + 300u * i, 1u + i + d % 3, i % 2 == 0});
  for (unsigned i = 0; i < 10; ++i) s.speed_kbps.push_back({i * 400u, 1200u - 10u * k * i});
  if (k >= 1) s.files = {{"/DIR/F" + std::to_string(k) + ".DAT", 490, 40960, 1, 2048, "/DIR/F.DAT"}};
  if (k == 2) {
    s.c2_asked = true;
    s.c2_used = true;
    s.corrected = {{900, 3, 77}};
  }
  if (k % 2 == 1) {
    r.slow_zones = {{2000, 50 + 10 * k, false}};
    r.files_at_risk = {{"/ZONE \xE2\x99\xAA.BIN", 1990, 300000, 50, 102400, "/ZONE.BIN"}};
  }
  r.verdict = k == 0 ? "good" : !s.bad_runs.empty() ? "damaged" : "degrading";
  return r;
}

}  // namespace cattest
