// The whole program in-process: Setup values chosen in the menu reach
// telvorn.cfg at their SettingsBlock offsets when the program ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/startup.h"
#include "common/test_drives.h"
#include "platform/frontends/headless.h"
#include "ui/events.h"

namespace {

// Types a full set of Setup choices as keys, runs the program to its end and reads the saved file
// back as raw bytes. The keys are all queued before the run starts and must match the menus they
// open, since the same script also has to leave the program. The folder is emptied once, before
// the first run, so each later run starts from the settings saved by the one before.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Low byte first, then sign-extended: the bytes 0x23 0x00 give 35. There is no bounds check, so
// the caller makes sure of the size first.
int i16_at(const std::vector<std::uint8_t>& b, int ofs) {
  return static_cast<std::int16_t>(b[static_cast<size_t>(ofs)] | b[static_cast<size_t>(ofs) + 1] << 8);
}

TEST(MenuSetupSaved, EveryValueLandsAtItsOffsetInTelvornCfg) {
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/menu_setup_saved/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  platform::clear_drives();  // one drive, so that the menus are live
  platform::add_drive(std::make_unique<testdisc::BlankVolume>(1000));

  const int efficiency[] = {100, 70, 50, 30, 10};
  const char efficiency_key[] = "xfvol";
  const int block[] = {100, 50, 25};
  const char block_key[] = "gvl";
  const int reaction[] = {0, 1, 3, 5, 7, 16};
  const char reaction_key[] = "ig2465";
  const int quality[] = {4, 2, 1, 0};
  const char quality_key[] = "hvol";

  // Six runs are what the longest table, reaction, needs. The shorter ones wrap round: run 5 takes
  // efficiency 100 again, block 25 and quality 2.
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    platform::VirtualClock clock;
    platform::HeadlessFrontend frontend;
    const auto sub = [&](char menu, char item) {
      frontend.text(std::string(1, menu) + item);
      frontend.key(ui::KEY_ESC);  // back to Setup
    };
    frontend.key(0x1600);  // Alt+U
    sub('e', efficiency_key[run % 5]);
    sub('s', block_key[run % 3]);
    sub('r', reaction_key[run % 6]);
    sub('q', quality_key[run % 4]);
    frontend.key(ui::KEY_UP);  // from Quality graph to Search of files
    frontend.key(ui::KEY_UP);
    frontend.key(ui::KEY_ENTER);  // the toggle flips
    frontend.text("m" + std::to_string(run * 7) + "\r");
    // One Esc closes Setup, the next the bar, which ends the program.
    frontend.key(ui::KEY_ESC);
    frontend.key(ui::KEY_ESC);
    ASSERT_EQ(app::run_program(frontend, clock, dir), 0);
    EXPECT_EQ(frontend.escapes_sent(), 0);

    const std::vector<std::uint8_t> cfg = read_file(dir + "telvorn.cfg");
    ASSERT_EQ(cfg.size(), 2049u);
    EXPECT_EQ(i16_at(cfg, 24), efficiency[run % 5]);
    EXPECT_EQ(i16_at(cfg, 26), block[run % 3]);
    EXPECT_EQ(i16_at(cfg, 28), reaction[run % 6]);
    EXPECT_EQ(cfg[30], run % 2 == 0 ? 0 : 1);  // built-in 1, flipped once a run
    EXPECT_EQ(i16_at(cfg, 31), run * 7);
    EXPECT_EQ(i16_at(cfg, 33), quality[run % 4]);
  }
  platform::clear_drives();
}

}  // namespace
