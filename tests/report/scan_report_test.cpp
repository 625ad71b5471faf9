#include "report/scan_report.h"

#include <gtest/gtest.h>

namespace {

using report::BadRunEntry;

TEST(ScanReportJson, HoldsEveryKeyInOrderWithItsValue) {
  report::ScanReport r;
  r.drive = {"DEMO", "/tmp/demo.drive", "simulated"};
  r.disc_label = "TEST\xE2\x96\x91";
  r.disc_sectors = 5000000000ull;  // past 32 bits
  r.settings = {100, 80, 3};
  r.first = 16;
  r.last = 4999999999ll;
  r.elapsed_s = 12.3456;
  r.bad_runs = {{100, 2, true}, {4294967296ull, 1, false}};
  r.unplaced = {{1500, 64, 1}};
  r.given_up = {"read of 64 from 100: no answer within 25 s: given up on the command"};
  r.speed_kbps = {{16, 7200}, {116, 0}};
  r.files = {{"/DIR/A.TXT", 99, 5000, 2, 2048 + 904}, {"/DIR/", 20, 2048, 0, 0}};
  r.not_scanned = {{0, 450, 1}, {9000, 11400, 0}};
  EXPECT_EQ(report::scan_report_json(r),
            R"({"drive":{"name":"DEMO","path":"/tmp/demo.drive","kind":"simulated"},)"
            R"("disc":{"label":"TEST)" "\xE2\x96\x91" R"(","sectors":5000000000},)"
            R"("settings":{"block":100,"efficiency":80,"reaction":3},)"
            R"("first":16,"last":4999999999,"elapsed_s":12.346,)"
            R"("bad_runs":[{"first":100,"count":2,"fatal":true,"reads":3},{"first":4294967296,"count":1,"fatal":false}],)"
            R"("unplaced":[{"first":1500,"count":64,"failures":1}],)"
            R"("given_up":["read of 64 from 100: no answer within 25 s: given up on the command"],)"
            R"("speed_kbps":[[16,7200],[116,0]],)"
            R"("files":[{"path":"/DIR/A.TXT","first_sector":99,"length":5000,"bad_sectors":2,"bad_bytes":2952},)"
            R"({"path":"/DIR/","first_sector":20,"length":2048,"bad_sectors":0,"bad_bytes":0}],)"
            R"("not_scanned":[{"first":0,"count":450,"audio_track":1},{"first":9000,"count":11400,"audio_track":null}]})"
            "\n");
}

TEST(ScanReportJson, NothingScannedGivesEmptyArraysAndLastBeforeFirst) {
  report::ScanReport r;
  const std::string json = report::scan_report_json(r);
  EXPECT_NE(json.find(R"("first":0,"last":-1,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("bad_runs":[],"unplaced":[],"given_up":[],"speed_kbps":[],"files":[],"not_scanned":[]})"), std::string::npos) << json;
}

TEST(UnplacedText, SaysHowOftenTheReadFailedAndThatEachSectorThenRead) {
  EXPECT_EQ(report::unplaced_text({1500, 64, 1}), "a read of 64 sectors from 1500 failed once; each then read");
  EXPECT_EQ(report::unplaced_text({0, 6, 2}), "a read of 6 sectors from 0 failed twice; each then read");
  EXPECT_EQ(report::unplaced_text({70, 30, 5}), "a read of 30 sectors from 70 failed 5 times; each then read");
}

TEST(NormaliseRuns, SortsAndJoinsTouchingRuns) {
  const std::vector<BadRunEntry> in = {{50, 5, false}, {10, 2, false}, {12, 3, true}, {0, 0, true}, {52, 1, false}};
  const std::vector<BadRunEntry> want = {{10, 5, true}, {50, 5, false}};
  EXPECT_EQ(report::normalise_runs(in), want);
  EXPECT_EQ(report::bad_sector_count(want), 10u);
}

struct DamageCase {
  std::uint64_t first, length;
  std::uint64_t bad_sectors, bad_bytes;
};

TEST(DamageOf, CountsSectorsAndOnlyTheFilesOwnBytes) {
  // Bad sectors 10..14 and 20.
  const std::vector<BadRunEntry> runs = {{10, 5, true}, {20, 1, false}};
  const DamageCase cases[] = {
      {0, 10 * 2048, 0, 0},                // ends just before the run
      {0, 10 * 2048 + 1, 1, 1},            // its last byte lies in sector 10
      {9, 3 * 2048, 2, 2 * 2048},          // 9, 10, 11
      {12, 2048 * 2 + 100, 3, 2 * 2048 + 100},  // 12, 13 and 100 bytes of 14
      {15, 5 * 2048, 0, 0},                // between the runs
      {14, 7 * 2048, 2, 2 * 2048},         // 14 and 20
      {10, 0, 0, 0},                       // no bytes, no sectors
  };
  for (const DamageCase& c : cases) {
    const report::Damage d = report::damage_of(runs, c.first, c.length, 2048);
    EXPECT_EQ(d.bad_sectors, c.bad_sectors) << c.first << "+" << c.length;
    EXPECT_EQ(d.bad_bytes, c.bad_bytes) << c.first << "+" << c.length;
  }
}

}  // namespace
