// The screen and the command line observe the one scan loop: the same
// drive and settings give the same runs and the same blocks, the screen's
// scan run in this process and the command line's as a program.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "scan/scan_engine.h"
#include "scan/scan_state.h"
#include "scan/scan_fixture.h"

namespace {

using namespace clitest;

struct SettingsCase {
  int block, efficiency, reaction;
};

class SameTable : public scantest::ScanTest {};

TEST_F(SameTable, CommandLineAndScreenRecordTheSameRuns) {
  const TestDisc disc = make_test_disc();
  // Defects at a block's first and last sector, in the second transfer piece
  // of a block of 100 (sector 70 of it), across a block boundary, and weak
  // sectors that a re-read returns.
  const std::string unreadable = "300, 499, 670, 895-905, 1111-1112";
  const std::string weak = "1234:1 1240:2 777:5";
  write_text(disc.dir + "/d.drive",
             "image = disc.iso\nunreadable = " + unreadable + "\nweak = " + weak + "\nclock = virtual\n");
  const SettingsCase cases[] = {{100, 100, 1}, {100, 100, 3}, {100, 100, 0}, {100, 80, 16},
                                {50, 100, 5},  {50, 50, 1},   {25, 100, 7},  {25, 10, 0}};
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block << " " << c.efficiency << " " << c.reaction);
    // The screen.
    platform::SimProfile p;
    std::string error;
    ASSERT_TRUE(platform::parse_sim_profile(read_text(disc.dir + "/d.drive"), disc.dir, p, error)) << error;
    std::unique_ptr<platform::DriveProvider> image = platform::open_iso_image(disc.iso, error);
    ASSERT_TRUE(image) << error;
    platform::clear_drives();
    platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    set_scan(c.block, c.efficiency, c.reaction);
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
    frontend.key(0x1C0D);  // the end message's key
    scan::run_scan();
    ASSERT_EQ(platform::pending_error().load(), 0);
    std::string screen = "[";
    for (int i = 0; i < scan::bad_table().bad_run_count; ++i) {
      const scan::BadRun& r = scan::bad_table().bad_runs[i];
      screen += std::string(i ? ", " : "") + "(" + std::to_string(r.first_sector) + ", " + std::to_string(r.quantity) +
                ", " + (r.fatal ? "True" : "False") + ")";
    }
    screen += "]";
    EXPECT_NE(screen, "[]");
    std::string failed_blocks = "[";
    for (std::uint32_t k = 0; k < scan::scan_state().blocks_done; ++k)
      if (scan::scan_state().speed_samples[k] == 0)
        failed_blocks += (failed_blocks.size() > 1 ? ", " : "") + std::to_string(k * static_cast<std::uint32_t>(c.block));
    failed_blocks += "]";
    // The command line.
    const RunResult r = telvorn(disc.dir, "scan --json d.drive --block " + std::to_string(c.block) + " --efficiency " +
                                              std::to_string(c.efficiency) + " --reaction " + std::to_string(c.reaction));
    ASSERT_EQ(r.status, scan::bad_table().bad_run_count ? 1 : 0) << r.err;
    EXPECT_EQ(py(r.out, "[(b['first'], b['count'], b['fatal']) for b in d['bad_runs']]"), screen);
    EXPECT_EQ(py(r.out, "len(d['speed_kbps']), [s for s, v in d['speed_kbps'] if v == 0]"),
              std::to_string(scan::scan_state().blocks_done) + " " + failed_blocks);
  }
}

}  // namespace
