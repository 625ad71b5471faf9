// The scan history: a record survives its file whole, the folder keeps the
// last 50 scans in time order, damaged files are skipped with a warning,
// and a scan's assessment against its earlier one.
#include "report/history.h"

#include <gtest/gtest.h>

#include "run_print.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using report::HistoryRecord;

// A folder of this test's own, empty.
std::string fresh_dir() {
  // The test's name keeps the folders apart, and the final slash lets the tests append file names
  // directly.
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/history_" +
                          testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  // Clears what an earlier run left behind; a missing folder is no error. It is not created again
  // here, so append_history has to make it.
  fs::remove_all(dir);
  return dir;
}

// Gives nearly every field a value other than its default, so that one lost on the way to the file
// and back shows up in expect_same.
HistoryRecord sample_record(const std::string& date) {
  HistoryRecord r;
  r.date = date;
  r.fingerprint = "0123456789abcdef";
  r.drive_identity = "SIM 8X CLV";
  report::ScanReport& s = r.scan;
  s.drive = {"SIM", "/tmp/sim.drive", "simulated"};
  s.disc_label = "MY DISC \xE2\x99\xAA";
  s.disc_sectors = 5000000000ull;  // past 32 bits
  s.settings = {50, 100, 3};
  s.first = 0;
  s.last = 4999;
  s.elapsed_s = 12.5;
  s.bad_runs = {{130, 2, true}, {705, 1, false}};
  // The last point lies at a sector above 2^32 (4294967296), so sector numbers in the curve must
  // keep 64 bits too.
  s.speed_kbps = {{0, 1200}, {50, 1190}, {100, 0}, {4294967400ull, 65535}};
  s.files = {{"/A/B.DAT", 120, 40960, 2, 4096}};
  r.slow_zones = {{2000, 200, false}};
  r.files_at_risk = {{"/C.DAT", 1990, 30000, 10, 20480}};
  r.verdict = "damaged";
  return r;
}

// Compares field by field so that a failure names the field. A field added to the record must be
// added here and in sample_record, or its loss would go unnoticed.
void expect_same(const HistoryRecord& a, const HistoryRecord& b) {
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(a.drive_identity, b.drive_identity);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.slow_zones, b.slow_zones);
  EXPECT_EQ(a.files_at_risk, b.files_at_risk);
  EXPECT_EQ(a.scan.drive.name, b.scan.drive.name);
  EXPECT_EQ(a.scan.drive.path, b.scan.drive.path);
  EXPECT_EQ(a.scan.drive.kind, b.scan.drive.kind);
  EXPECT_EQ(a.scan.disc_label, b.scan.disc_label);
  EXPECT_EQ(a.scan.disc_sectors, b.scan.disc_sectors);
  EXPECT_EQ(a.scan.settings.block, b.scan.settings.block);
  EXPECT_EQ(a.scan.settings.efficiency, b.scan.settings.efficiency);
  EXPECT_EQ(a.scan.settings.reaction, b.scan.settings.reaction);
  EXPECT_EQ(a.scan.first, b.scan.first);
  EXPECT_EQ(a.scan.last, b.scan.last);
  EXPECT_DOUBLE_EQ(a.scan.elapsed_s, b.scan.elapsed_s);
  EXPECT_EQ(a.scan.bad_runs, b.scan.bad_runs);
  EXPECT_EQ(a.scan.speed_kbps, b.scan.speed_kbps);
  EXPECT_EQ(a.scan.files, b.scan.files);
}

TEST(History, ARecordSurvivesItsFile) {
  const std::string dir = fresh_dir();
  const HistoryRecord r = sample_record("2026-12-24T16:13:05Z");
  std::string error;
  ASSERT_EQ(report::append_history(dir, r, error), 0) << error;
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> back = report::load_history(dir, warnings);
  EXPECT_TRUE(warnings.empty());
  // Stops the test if nothing came back, since the next line reads back[0].
  ASSERT_EQ(back.size(), 1u);
  expect_same(back[0], r);
  // The file is the scan report's document with the history's keys added.
  const std::optional<report::JsonValue> doc = report::parse_json(report::history_record_json(r));
  ASSERT_TRUE(doc);
  for (const char* key : {"drive", "disc", "settings", "first", "last", "elapsed_s", "bad_runs", "speed_kbps", "files",
                          "date", "fingerprint", "drive_identity", "slow_zones", "files_at_risk", "verdict"})
    EXPECT_NE(doc->get(key), nullptr) << key;
}

TEST(History, KeepsTheLastFiftyInTimeOrder) {
  const std::string dir = fresh_dir();
  std::string error;
  // 53 scans, three of them within one second.
  for (int i = 0; i < 50; ++i) {
    char date[32];
    // The dates rise with i: ten scans a day over five days, the minute being i itself. So i = 3
    // is 10:03 on the first day, the oldest to remain once 53 scans are cut to 50.
    std::snprintf(date, sizeof date, "2026-12-%02dT10:%02d:00Z", 1 + i / 10, i % 60);
    ASSERT_EQ(report::append_history(dir, sample_record(date), error), 0) << error;
  }
  for (int i = 0; i < 3; ++i) {
    HistoryRecord r = sample_record("2026-12-24T16:13:05Z");
    // The date is the same for all three, so the drive's identity tells them apart. They must
    // neither overwrite each other nor lose the order in which they were appended.
    r.drive_identity = "same second " + std::to_string(i);
    ASSERT_EQ(report::append_history(dir, r, error), 0) << error;
  }
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> all = report::load_history(dir, warnings);
  ASSERT_EQ(all.size(), report::HISTORY_KEEP);
  // Counts the directory entries themselves: old scans have to be deleted from the disk, not just
  // left out by load_history.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 50);
  EXPECT_EQ(all.front().date, "2026-12-01T10:03:00Z");  // the three oldest went
  EXPECT_EQ(all[all.size() - 3].drive_identity, "same second 0");
  EXPECT_EQ(all.back().drive_identity, "same second 2");
}

// Two good records surround the damaged ones in time, so loading has to carry on past the damage
// to reach the second.
TEST(History, DamagedFilesAreSkippedWithAWarning) {
  const std::string dir = fresh_dir();
  std::string error;
  ASSERT_EQ(report::append_history(dir, sample_record("2026-12-01T10:00:00Z"), error), 0) << error;
  ASSERT_EQ(report::append_history(dir, sample_record("2026-12-03T10:00:00Z"), error), 0) << error;
  const std::string good = report::history_record_json(sample_record("2026-12-02T10:00:00Z"));
  const struct { const char* name; std::string text; } damaged[] = {
      {"scan-20261202T000000Z-00.json", good.substr(0, good.size() / 2)},      // cut short
      {"scan-20261202T000001Z-00.json", ""},                                   // empty
      {"scan-20261202T000002Z-00.json", "\x7f" "ELF\x02\x01"},                 // not text
      {"scan-20261202T000003Z-00.json", "{\"date\":\"2026-12-02T00:00:03Z\"}"},  // keys missing
      {"scan-20261202T000004Z-00.json", "[1,2,3]"},
  };
  // The temporary stream is closed at the end of the statement, so each file is complete before
  // load_history reads it.
  for (const auto& d : damaged) std::ofstream(dir + d.name, std::ios::binary) << d.text;
  fs::create_directory(dir + "scan-20261202T000005Z-00.json");  // not even a file
  // A name that is not a history file's is passed over without a warning.
  std::ofstream(dir + "notes.txt") << "not a history file";

  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> got = report::load_history(dir, warnings);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(got[1].date, "2026-12-03T10:00:00Z");
  // Five damaged files and the directory; notes.txt does not count.
  ASSERT_EQ(warnings.size(), 6u);
  // The warnings come in the order of the file names, which is the order of the table. The
  // directory's warning is the sixth and its text is not checked.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(warnings[i], "history file " + dir + damaged[i].name + " is damaged; skipped");

  // The last good one, past a damaged newer one.
  std::ofstream(dir + "scan-20261231T000000Z-00.json") << "{}";
  // The vector is used again, and the check below wants exactly one warning in it.
  warnings.clear();
  const std::optional<HistoryRecord> last = report::load_last_history(dir, warnings);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->date, "2026-12-03T10:00:00Z");
  // The search goes back from the newest and ends at the first good record, so the damaged files
  // of 2 December, older than that record, are not reported.
  EXPECT_EQ(warnings, std::vector<std::string>{"history file " + dir + "scan-20261231T000000Z-00.json is damaged; skipped"});
}

TEST(History, TheDiscsFolderUnderTheDataDirectory) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(report::disc_history_dir("0123456789abcdef"), "/data/home/telvorn/discs/0123456789abcdef/");
  // Text that is not a fingerprint gives an empty path instead of a folder name.
  EXPECT_EQ(report::disc_history_dir("../../../etc"), "");
  // The environment belongs to the whole test process, so it is put back for the tests that
  // follow. Unset and empty are different states, hence the two branches.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// Linux does not let even root create a folder under /proc, so the failure does not depend on who
// runs the test. The error has to name the folder; loading from it gives an empty list.
TEST(History, AnUnwritableFolderIsAnErrorNotACrash) {
  std::string error;
  EXPECT_EQ(report::append_history("/proc/telvorn_no/", sample_record("2026-12-01T10:00:00Z"), error), -1);
  EXPECT_NE(error.find("/proc/telvorn_no/"), std::string::npos) << error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(report::load_history("/proc/telvorn_no/", warnings).empty());
}

// The assessment of a scan: its slow zones from the curve, the verdict, and
// what changed since the earlier record.
TEST(History, AssessmentAgainstTheEarlierScan) {
  report::ScanReport scan;
  scan.disc_sectors = 100000;
  scan.settings.block = 50;
  scan.first = 0;
  scan.last = 99999;
  for (std::uint64_t s = 0; s < 100000; s += 50) {
    std::uint32_t v = 1200;
    if (s >= 20000 && s < 20500) v = 300;  // a slow zone of 500 sectors: 5 per thousand
    scan.speed_kbps.push_back({s, v});
  }
  // A size of 409600 bytes is 200 sectors of 2048, so RISK.DAT covers 20400 to 20599 and shares
  // 100 sectors with the slow zone, which ends at 20499. SAFE.DAT is one sector far from it.
  const std::vector<report::DamagedFile> entries = {{"/RISK.DAT", 20400, 409600, 0, 0}, {"/SAFE.DAT", 100, 2048, 0, 0}};
  // The null pointer stands for no earlier scan: has_earlier stays false and only the verdict line
  // is printed.
  const report::ScanAssessment first = report::assess_scan(scan, entries, 2048, nullptr);
  EXPECT_EQ(first.slow_zones, (std::vector<report::SlowZone>{{20000, 500, false}}));
  EXPECT_EQ(first.verdict, report::Verdict::DEGRADING);
  ASSERT_EQ(first.files_at_risk.size(), 1u);
  EXPECT_EQ(first.files_at_risk[0].path, "/RISK.DAT");
  EXPECT_EQ(first.files_at_risk[0].bad_sectors, 100u);
  EXPECT_FALSE(first.has_earlier);
  EXPECT_EQ(report::assessment_lines(first),
            std::vector<std::string>{"Verdict: degrading (0 fatal, 0 non-fatal runs, 1 slow zones)"});

  // Has to be made before scan is changed below, because it is the state the second assessment
  // compares with.
  const HistoryRecord earlier = report::history_record(scan, first, "2026-12-01T10:00:00Z", "0123456789abcdef", "SIM");
  scan.bad_runs = {{50000, 3, true}};
  // The curve has a point every 50 sectors, so 50000 / 50 is index 1000.
  scan.speed_kbps[1000].kbps = 0;  // sector 50000's block failed
  const report::ScanAssessment second = report::assess_scan(scan, entries, 2048, &earlier);
  EXPECT_EQ(second.verdict, report::Verdict::DAMAGED);
  EXPECT_TRUE(second.has_earlier);
  EXPECT_EQ(second.changes.bad_runs.added, scan.bad_runs);
  const std::vector<std::string> lines = report::assessment_lines(second);
  ASSERT_EQ(lines.size(), 4u);
  // Still one slow zone: the failed block at 50000 counts as a bad run and not as a slow zone as
  // well.
  EXPECT_EQ(lines[0], "Verdict: damaged (1 fatal, 0 non-fatal runs, 1 slow zones)");
  EXPECT_EQ(lines[1], "Since 2026-12-01: bad runs 1 new, 0 grown, 0 gone");
}

}  // namespace
