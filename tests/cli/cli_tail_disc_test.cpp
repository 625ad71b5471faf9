// A disc whose last file ends in a short last block (written without
// padding), with an unreadable sector in it: every way of scanning finds
// the sector and names the file, where the scan used to stop at the last
// whole block and call the disc good.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/disc_health.h"
#include "cli_fixture.h"
#include "platform/drives/drive_args.h"
#include "platform/machine/vga_colours.h"
#include "scan/bad_files.h"
#include "scan/scan_engine.h"
#include "scan/scan_fixture.h"

namespace {

using namespace clitest;

// The image made for these tests, its size in sectors and the one sector its profile makes
// unreadable.
struct TailDisc {
  std::string dir, iso;
  std::uint64_t sectors = 0;
  std::uint32_t bad = 0;  // in the last block for blocks of 25, 50 and 100
};

// 13 sectors after the last whole block of 100 (so of 50 and 25 too); the
// bad sector is the 6th of them, inside the zone of every efficiency tested.
TailDisc make_tail_disc() {
  TailDisc d;
  std::uint64_t size = 3000000;
  // The first pass measures the disc and the second builds it at the corrected size. If it comes
  // out at 40 sectors past a whole hundred, 73 more are added, and 40 + 73 = 113 leaves 13.
  for (int attempt = 0; attempt < 2; ++attempt) {
    d.iso = disctest::make_iso("tail", {{"A.TXT", 5000}, {"Z.BIN", size}}, disctest::Writer::XORRISO,
                               "-V TAIL -no-pad --modification-date=2020010100000000");
    d.dir = d.iso.substr(0, d.iso.rfind('/'));
    std::istringstream info(capture("isoinfo -d -i " + quote(d.iso)));
    for (std::string line; std::getline(info, line);)
      if (line.rfind("Volume size is: ", 0) == 0) d.sectors = std::stoull(line.substr(16));
    if (d.sectors % 100 == 13) break;
    size += (113 - d.sectors % 100) % 100 * 2048;
  }
  EXPECT_EQ(d.sectors % 100, 13u);
  std::uint64_t z_end = 0;
  for (const disctest::IsoFile& f : disctest::xorriso_files(d.iso))
    if (f.name == "D:\\Z.BIN") z_end = f.lba + (f.size + 2047) / 2048;
  // The bad sector must belong to Z.BIN, which holds only if the file reaches the disc's last
  // sector. EXPECT is used because ASSERT cannot return from a function that gives back a value.
  EXPECT_EQ(z_end, d.sectors) << "the file ends where the disc ends";
  // With 13 sectors in the tail, 8 back from the end is offset 5 in the last block, the 6th
  // sector.
  d.bad = static_cast<std::uint32_t>(d.sectors - 8);
  write_text(d.dir + "/d.drive", "name = SIMTEST\nimage = disc.iso\nunreadable = " + std::to_string(d.bad) +
                                     "\nclock = virtual\n");
  return d;
}

struct TailCase {
  int block, efficiency;
};
// Each block size is run at full and at half efficiency.
const TailCase TAIL_CASES[] = {{25, 100}, {50, 100}, {100, 100}, {25, 50}, {50, 50}, {100, 50}};

class TailDiscTest : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    disc = make_tail_disc();
  }
  TailDisc disc;
};

TEST_F(TailDiscTest, TheScreenFindsTheBadSectorAndItsFile) {
  // The current directory belongs to the whole process, so it is remembered here and put back
  // after the loop.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(disc.dir);  // files.lst is written here
  // The hooks are shared by the process as well and are cleared after the loop, so later tests do
  // not run them.
  scan::scan_hooks().end = [](bool complete) { return app::scan_health_end(complete); };
  scan::scan_hooks().start = app::scan_health_start;
  for (const TailCase& c : TAIL_CASES) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << ", efficiency " << c.efficiency);
    std::string error;
    platform::clear_drives();
    ASSERT_TRUE(platform::add_drive_from_argument(disc.dir + "/d.drive", error)) << error;
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    set_scan(c.block, c.efficiency, 1);
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 1);
    // A list left by the case before would otherwise satisfy the check at the end of this one.
    std::filesystem::remove(disc.dir + "/files.lst");
    bool damaged_shown = false;
    // The steps are queued before run_scan, which uses them up in this order. The look at the
    // screen has to come before the key that dismisses the end message, while the verdict is still
    // shown.
    frontend.call([&] {
      damaged_shown = scantest::shows_text(100, 225, "Verdict: damaged (1 fatal, 0 non-fatal runs, 0 slow zones)",
                                           platform::WHITE);  // on red
    });
    frontend.key(0x1C0D);  // the end message
    frontend.key(0x011B);  // the window of files
    scan::run_scan();
    EXPECT_EQ(platform::pending_error().load(), 0);
    // Rounded up, so the short last block counts: 1513 sectors in blocks of 100 would be 16
    // blocks, not 15.
    EXPECT_EQ(scan::scan_state().blocks_done, (disc.sectors + c.block - 1) / c.block);
    EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{disc.bad, true, 1}}));
    EXPECT_TRUE(damaged_shown);
    EXPECT_EQ(read_text(disc.dir + "/files.lst"), "D:\\Z.BIN\r\n");
  }
  scan::scan_hooks().end = nullptr;
  scan::scan_hooks().start = nullptr;
  std::filesystem::current_path(cwd);
}

TEST_F(TailDiscTest, TheCommandLineResumeAndMapfileFindItToo) {
  const std::string bad = std::to_string(disc.bad);
  for (const TailCase& c : TAIL_CASES) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << ", efficiency " << c.efficiency);
    const std::string settings = " --block " + std::to_string(c.block) + " --efficiency " + std::to_string(c.efficiency);
    // A scan continues from a mapfile that exists, so both must go before the next settings are
    // tried.
    std::filesystem::remove(disc.dir + "/whole.map");
    std::filesystem::remove(disc.dir + "/part.map");
    // The whole disc at once, with its mapfile.
    const RunResult r = telvorn(disc.dir, "scan --json d.drive --mapfile whole.map" + settings);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(py(r.out, "d['last'], [(b['first'], b['count'], b['fatal']) for b in d['bad_runs']]"),
              std::to_string(disc.sectors - 1) + " [(" + bad + ", 1, True)]");
    EXPECT_EQ(py(r.out, "[f['path'] for f in d['files']], d['verdict']"), "['/Z.BIN'] damaged");
    EXPECT_NE(py(r.out, "d['history_file']"), "None") << "a scan of the whole disc is kept";
    // ddrescuelog, a separate program, reads the map: -l- lists its bad sectors and -l? the ones
    // not tried.
    EXPECT_EQ(capture("ddrescuelog -b2048 -l- " + quote(disc.dir + "/whole.map")), bad + "\n");
    // Below 100 the scan leaves part of a block unread, and those sectors rightly stay untried in
    // the map.
    if (c.efficiency == 100) {
      EXPECT_EQ(capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/whole.map")), "");
    }
    // The plain image is given here, not d.drive: it has no unreadable sector, so the damage
    // reported can come only from the mapfile.
    const RunResult files = telvorn(disc.dir, "files --json --mapfile whole.map disc.iso");
    ASSERT_EQ(files.status, 1) << files.err;
    EXPECT_EQ(py(files.out, "[f['path'] for f in d['files']]"), "['/Z.BIN']");

    // Up to the last whole block of 100, then resumed: only the rest is read.
    const RunResult first = telvorn(disc.dir, "scan --json d.drive --mapfile part.map --to " +
                                                  std::to_string(disc.sectors / 100 * 100 - 1) + settings);
    // The sectors before the tail are good, so this part ends with status 0.
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string untried = capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/part.map"));
    std::string tail;
    for (std::uint64_t s = disc.sectors / 100 * 100; s < disc.sectors; ++s) tail += std::to_string(s) + "\n";
    // Keeps the subtraction below from wrapping around when the list is shorter than the tail.
    ASSERT_GE(untried.size(), tail.size());
    // Only the end of the list is compared, because at half efficiency sectors of earlier blocks
    // are listed too.
    EXPECT_EQ(untried.substr(untried.size() - tail.size()), tail);
    const RunResult resumed = telvorn(disc.dir, "scan --json d.drive --mapfile part.map" + settings);
    ASSERT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_EQ(py(resumed.out, "[(b['first'], b['count'], b['fatal']) for b in d['bad_runs']]"),
              "[(" + bad + ", 1, True)]");
    // The 13 sectors left fit into one block of any size used, as (13 + 24) / 25 = 1, so one speed
    // sample shows that the earlier blocks were not read again.
    EXPECT_EQ(py(resumed.out, "[f['path'] for f in d['files']], d['verdict'], len(d['speed_kbps'])"),
              "['/Z.BIN'] damaged " + std::to_string((disc.sectors % 100 + c.block - 1) / c.block));
  }
}

}  // namespace
