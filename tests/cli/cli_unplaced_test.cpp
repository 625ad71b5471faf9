// A drive that fails a read without naming the sector and delivers nothing
// of it (the profile's `failures = unplaced`, as QEMU's IDE and virtio-scsi
// drives do): a sector that fails once and then reads is kept as an
// unplaced run, never forgotten and never blamed; one that keeps failing is
// placed by the scan's own reads of single sectors.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/disc_health.h"
#include "cli_fixture.h"
#include "platform/drives/drive_args.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_engine.h"
#include "scan/scan_fixture.h"

namespace {

using namespace clitest;

class Unplaced : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    disc = make_test_disc();
  }
  TestDisc disc;
};

TEST_F(Unplaced, AOnceFailingSectorIsAnUnplacedRunOnEveryFront) {
  // 1230 fails once, in the block of 50 sectors from 1200.
  write_text(disc.dir + "/u.drive", "image = disc.iso\nfailures = unplaced\nweak = 1230:1\nclock = virtual\n");
  const RunResult r = telvorn(disc.dir, "scan --json u.drive --block 50 --reaction 3 --mapfile u.map");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(py(r.out, "d['bad_runs'], [(u['first'], u['count'], u['failures']) for u in d['unplaced']], d['verdict']"),
            "[] [(1200, 50, 1)] degrading");
  const RunResult text = telvorn(disc.dir, "scan u.drive --block 50 --reaction 3");
  ASSERT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.out.find("Unplaced    a read of 50 sectors from 1200 failed once; each then read\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Verdict     degrading (0 fatal, 0 non-fatal runs, 0 slow zones, 1 unplaced)\n"),
            std::string::npos)
      << text.out;
  const std::string map = read_text(disc.dir + "/u.map");
  EXPECT_NE(map.find("# Unplaced: a read of 50 sectors from 1200 failed once; each then read\n"), std::string::npos)
      << map;
  EXPECT_EQ(capture("ddrescuelog -b2048 -l- " + quote(disc.dir + "/u.map")), "") << "no sector is blamed";

  // The screen's scan observes the same loop and ends on the same verdict.
  static std::vector<std::string> lines;
  scan::scan_hooks().start = app::scan_health_start;
  scan::scan_hooks().end = [](bool complete) { return lines = app::scan_health_end(complete); };
  std::string error;
  ASSERT_TRUE(platform::add_drive_from_argument(disc.dir + "/u.drive", error)) << error;
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  set_scan(50, 100, 3);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  frontend.key(0x1C0D);
  scan::run_scan();
  scan::scan_hooks().start = nullptr;
  scan::scan_hooks().end = nullptr;
  EXPECT_EQ(scan::bad_table().bad_run_count, 0);
  EXPECT_EQ(scan::unplaced_runs(), (std::vector<scan::UnplacedRun>{{1200, 50, 1}}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Verdict: degrading (0 fatal, 0 non-fatal runs, 0 slow zones, 1 unplaced)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Unplaced: a read of 50 sectors from 1200 failed once; each then read"),
            lines.end());
}

// A sector that fails every read is found by the single reads, exactly, and
// read as the reaction says: the failed block read was its first attempt,
// its read alone the second (the one that places it), then the retries.
TEST_F(Unplaced, APersistentFailureIsPlacedByTheScansOwnSingleReads) {
  for (int reaction : {1, 3, 16}) {
    SCOPED_TRACE(reaction);
    platform::clear_drives();
    platform::SimProfile p;
    p.name = "SIM";
    p.sectors = 1000;
    p.unreadable = {{530, 530}};
    p.unplaced_failures = true;
    auto sim = std::make_unique<platform::SimulatedDrive>(p, std::make_unique<testdisc::BlankVolume>(1000), &clock);
    auto logged = std::make_unique<scantest::ReadLog>(std::move(sim));
    scantest::ReadLog& log = *logged;
    platform::add_drive(std::move(logged));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    set_scan(100, 70, reaction);
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
    frontend.key(0x1C0D);
    scan::run_scan();
    EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{530, true, 1}}));
    EXPECT_TRUE(scan::unplaced_runs().empty());
    EXPECT_EQ(log.single_reads(530), reaction == 1 ? 1 : reaction - 1);
    EXPECT_EQ(log.single_reads(529), 1);
  }
}

}  // namespace
