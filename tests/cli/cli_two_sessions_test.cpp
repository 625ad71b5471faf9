// Two scans at once, each in a session of its own on a thread of its own,
// on two simulated drives holding different discs with bad sectors, a weak
// sector and slow zones: each finds what it finds when it runs alone, down
// to the speed samples and the time on its own virtual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <latch>
#include <regex>
#include <thread>

#include "cli/disc_health.h"
#include "cli/scan_command.h"
#include "cli/session.h"
#include "cli_fixture.h"

namespace {

using namespace clitest;

struct Outcome {
  int status = -1;
  std::string error, json;
  report::ScanReport report;
  std::uint64_t clock_us = 0;  // the session's clock when the scan and its health check ended
};

// Each scan keeps its disc's catalog entries in a catalog file of its own.
Outcome scan(const std::string& profile, const std::string& dir, const std::string& catalog) {
  Outcome o;
  cli::Session session(platform::FilePlaces{dir, dir}, true);
  if (!session.open_drive(profile, o.error)) return o;
  cli::ScanRequest rq;
  rq.block = 25;
  rq.efficiency = 100;
  rq.reaction = 3;
  o.status = cli::run_scan(session, rq, o.report, o.error);
  const cli::ScanHealth health = cli::assess_scan_health(o.report, o.status, catalog);
  o.json = cli::scan_health_json(o.report, health);
  o.clock_us = session.clock().now_us();
  return o;
}

// The history is kept under XDG_DATA_HOME: each round of scans gets a fresh
// one, so that no scan finds another round's scan of its disc.
std::string fresh_data_home(const std::string& name) {
  const std::string dir = disctest::fresh_dir(name);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  return dir;
}

// The data folder, and the wall-clock second in the history file's name
// (runs apart may fall in different seconds).
std::string without(std::string text, const std::string& part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.replace(at, part.size(), "<data>");
  return std::regex_replace(text, std::regex("/scan-[0-9]{8}T[0-9]{6}Z-"), "/scan-<date>-");
}

// A disc of a few files and a large one, behind a simulated drive whose
// defects are given as sectors counted from the large file's start.
struct Drive {
  std::string dir, profile;
  std::uint32_t big = 0;  // the large file's first sector
};

Drive make_drive(const std::string& name, const std::vector<disctest::TreeFile>& files, const std::string& big_name) {
  Drive d;
  const std::string iso = disctest::make_iso(name, files, disctest::Writer::XORRISO, "-V " + name);
  d.dir = iso.substr(0, iso.rfind('/'));
  for (const disctest::IsoFile& f : disctest::xorriso_files(iso))
    if (f.name == "D:\\" + big_name) d.big = f.lba;
  EXPECT_GT(d.big, 0u) << big_name;
  d.profile = d.dir + "/" + name + ".drive";
  return d;
}

std::string sectors(std::uint32_t base, std::initializer_list<std::uint32_t> offsets) {
  std::string s;
  for (const std::uint32_t o : offsets) s += (s.empty() ? "" : ", ") + std::to_string(base + o);
  return s;
}

class TwoSessions : public testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("XDG_DATA_HOME");
    saved_home_ = home ? home : "";
    first = make_drive("FIRST", {{"A.TXT", 5000}, {"DIR/B.DAT", 100000}, {"BIG.BIN", 24000000}}, "BIG.BIN");
    const std::uint32_t f = first.big;
    write_text(first.profile, "name = FIRST\nimage = disc.iso\nspeed = 8\nunreadable = " +
                                  sectors(f, {300, 301, 2100, 5000, 7777, 9000}) + "\nslow = " + std::to_string(f + 4000) +
                                  "-" + std::to_string(f + 4049) + ":12\n");
    first_runs = {{f + 300, 2, true}, {f + 2100, 1, true}, {f + 5000, 1, true}, {f + 7777, 1, true}, {f + 9000, 1, true}};

    second = make_drive("SECOND", {{"ONE.DAT", 400000}, {"SUB/TWO.DAT", 900000}, {"THREE.DAT", 30000000}}, "THREE.DAT");
    const std::uint32_t s = second.big;
    write_text(second.profile, "name = SECOND\nimage = disc.iso\nspeed = 12\nmode = CAV\nunreadable = " +
                                   sectors(s, {60, 3000, 3001, 3002, 11000}) + "\nweak = " + std::to_string(s + 8000) +
                                   ":2\nslow = " + std::to_string(s + 6000) + "-" + std::to_string(s + 6074) + ":15\n");
    second_runs = {{s + 60, 1, true}, {s + 3000, 3, true}, {s + 8000, 1, false}, {s + 11000, 1, true}};
  }
  void TearDown() override {
    if (saved_home_.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", saved_home_.c_str(), 1);
  }

  Drive first, second;
  std::vector<report::BadRunEntry> first_runs, second_runs;

 private:
  std::string saved_home_;
};

TEST_F(TwoSessions, TwoScansOnTwoThreadsFindWhatEachFindsAlone) {
  const std::string alone_home = fresh_data_home("alone");
  const std::string& home = alone_home;
  const Outcome first_alone = scan(first.profile, first.dir + "/", home + "/first.catalog");
  const Outcome second_alone = scan(second.profile, second.dir + "/", home + "/second.catalog");

  // What each finds alone is worth comparing: its runs in the file they lie
  // in, a slow zone, a curve of samples.
  ASSERT_EQ(first_alone.status, cli::EXIT_BAD_FOUND) << first_alone.error;
  ASSERT_EQ(second_alone.status, cli::EXIT_BAD_FOUND) << second_alone.error;
  EXPECT_EQ(first_alone.report.bad_runs, first_runs);
  EXPECT_EQ(second_alone.report.bad_runs, second_runs);
  EXPECT_EQ(py(first_alone.json, "[f['path'] for f in d['files']], [z['first'] for z in d['slow_zones']]"),
            "['/BIG.BIN'] [" + std::to_string((first.big + 4000) / 25 * 25) + "]");
  EXPECT_EQ(py(second_alone.json, "[f['path'] for f in d['files']], [z['first'] for z in d['slow_zones']]"),
            "['/THREE.DAT'] [" + std::to_string((second.big + 6000) / 25 * 25) + "]");
  EXPECT_GT(first_alone.report.speed_kbps.size(), 400u);
  EXPECT_NE(first_alone.report.speed_kbps, second_alone.report.speed_kbps);

  // The same scans again, at once, a few times over, each round with a
  // history of its own.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const std::string home = fresh_data_home("together" + std::to_string(round));
    Outcome first_together, second_together;
    std::latch start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      first_together = scan(first.profile, first.dir + "/", home + "/first.catalog");
    });
    std::thread b([&] {
      start.arrive_and_wait();
      second_together = scan(second.profile, second.dir + "/", home + "/second.catalog");
    });
    a.join();
    b.join();
    for (const auto& [alone, together] : {std::pair{&first_alone, &first_together}, std::pair{&second_alone, &second_together}}) {
      EXPECT_EQ(together->status, alone->status) << together->error;
      EXPECT_EQ(together->error, alone->error);
      EXPECT_EQ(together->report.bad_runs, alone->report.bad_runs);
      EXPECT_EQ(together->report.files, alone->report.files);
      EXPECT_EQ(together->report.speed_kbps, alone->report.speed_kbps);
      EXPECT_EQ(together->report.elapsed_s, alone->report.elapsed_s);
      EXPECT_EQ(together->clock_us, alone->clock_us);
      // The whole report, slow zones, files at risk and verdict included.
      EXPECT_EQ(without(together->json, home), without(alone->json, alone_home));
    }
  }
}

}  // namespace
