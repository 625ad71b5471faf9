// The home screen, the no-driver window and the error window, read back
// from the screen buffer after a flush.
#include "app/system_screen.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "cdrom/driver.h"
#include "platform/machine/machine.h"
#include "ui/detect.h"
#include "ui/ui_fixture.h"

namespace {

class SystemScreenTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    cdrom::cd_drive_count() = 3;
    cdrom::first_cd_drive() = 3;
    cdrom::selected_cd_drive() = 1;
    cdrom::driver_version_major() = 2;
    cdrom::driver_version_minor() = 21;
    std::strcpy(cdrom::cd_device_name(), "MSCD001");
    ui::processor_class = 8;
    ui::video_class = 8;
  }
  void TearDown() override {
    platform::pending_error().store(0);
    cdrom::cd_drive_count() = 0;
    cdrom::selected_cd_drive() = 0;
  }
  std::string show() {
    app::show_system_screen();
    ui::flush_screen();
    return frontend.dump();
  }
  std::string at(int col, int row, int n) const { return frontend.row_text(row, col, n); }
};

TEST_F(SystemScreenTest, HomeScreenTextsAndPositions) {
  const std::string dump = show();
  EXPECT_EQ(frontend.chr(10, 6), 201) << dump;
  EXPECT_EQ(frontend.chr(70, 12), 188);
  EXPECT_EQ(frontend.attr(10, 6), 0x1F);
  EXPECT_EQ(frontend.cell(9, 6), 0x1300 | 176);  // desktop around it
  EXPECT_EQ(frontend.cell(0, 2), 0x1300 | 176);
  EXPECT_EQ(at(12, 7, 57), "Processor     :80486              Video :VGA color       ");
  EXPECT_EQ(at(12, 8, 20), "Version MSCDEX: 2.21");
  EXPECT_EQ(at(12, 9, 18), "List CDD-ROMs :   ");
  EXPECT_EQ(at(30, 9, 8), "D, E, F ");
  EXPECT_EQ(at(46, 9, 21), "Active disk drive:  E");
  EXPECT_EQ(at(30, 9, 1), "D");
  EXPECT_EQ(at(33, 9, 1), "E");
  EXPECT_EQ(at(36, 9, 2), "F ");
  EXPECT_EQ(at(66, 9, 1), "E");
  EXPECT_EQ(at(12, 10, 22), "Name CDD-ROM  :MSCD001");
  EXPECT_EQ(frontend.attr(30, 9), 0x1F);
}

// The drive list is not cut at the window, but it stops at the screen's last
// column instead of running on into the next row.
TEST_F(SystemScreenTest, LongDriveListEndsAtTheScreenEdge) {
  cdrom::cd_drive_count() = 20;
  cdrom::first_cd_drive() = 0;
  cdrom::selected_cd_drive() = 1;
  show();
  // The 16th and 17th letters at 75 and 78, over the desktop beyond the window.
  EXPECT_EQ(at(75, 9, 5), "P,\xB0Q,");
  EXPECT_EQ(at(66, 9, 1), "B");      // the active drive, drawn after the list
  EXPECT_EQ(frontend.cell(0, 10), 0x1300 | 176);
  EXPECT_EQ(frontend.cell(1, 10), 0x1300 | 176);
}

TEST_F(SystemScreenTest, DriverVersions) {
  struct Case { int major, minor; const char* text; };
  const Case cases[] = {{0, 0, "Early"}, {0, 21, "Early"}, {2, 21, "2.21"}, {2, 0, "2.0 "}, {10, 5, "10.5"}};
  for (const Case& c : cases) {
    cdrom::driver_version_major() = static_cast<std::uint8_t>(c.major);
    cdrom::driver_version_minor() = static_cast<std::uint8_t>(c.minor);
    show();
    EXPECT_EQ(at(28, 8, static_cast<int>(std::strlen(c.text))), c.text);
  }
}

TEST_F(SystemScreenTest, NamesTables) {
  EXPECT_STREQ(app::PROCESSOR_NAMES[2], "V20  ");
  EXPECT_STREQ(app::PROCESSOR_NAMES[8], "80486");
  EXPECT_STREQ(app::VIDEO_NAMES[0], "Unnoun type     ");
  EXPECT_STREQ(app::VIDEO_NAMES[12], "MCGA analog col.");
  EXPECT_EQ(ui::detect_processor(), 8);
  EXPECT_EQ(ui::detect_video(), 8);
}

TEST_F(SystemScreenTest, NoDriverWindowOnly) {
  cdrom::cd_drive_count() = 0;
  show();
  EXPECT_EQ(frontend.chr(6, 8), 213);
  EXPECT_EQ(frontend.chr(74, 12), 190);
  EXPECT_EQ(at(8, 10, 56), "File MSCDEX.EXE is't found, Access to CDD is impossible.");
  EXPECT_EQ(frontend.cell(5, 10), 0x1300 | 176);
  EXPECT_EQ(frontend.cell(40, 6), 0x1300 | 176);  // no information window
  // Under it, what to do on Linux.
  EXPECT_EQ(frontend.chr(2, 14), 213);
  EXPECT_EQ(at(4, 15, 67), "No optical drive (/dev/sr*) was found. Name a drive or a disc image");
  EXPECT_EQ(at(4, 16, 62), "on the command line:  telvorn /dev/sr1   or   telvorn disc.iso");
  EXPECT_EQ(frontend.chr(2, 17), 212) << "no line for a demo that is not there";
  // With the demo drive installed, a line says how to open it.
  app::set_demo_drive("/usr/share/telvorn/demo/demo.drive");
  show();
  app::set_demo_drive("");
  EXPECT_EQ(at(4, 17, 53), "To try telvorn out on its demo drive:  telvorn --demo");
  EXPECT_EQ(frontend.chr(2, 18), 212);
}

// The demo drive is found beside an installed program and in a build tree.
TEST(DemoDrive, FoundInstalledOrInTheBuildTree) {
  const std::string root = TELVORN_TEST_TMP "/demo_places";
  std::filesystem::remove_all(root);
  for (const char* d : {"/usr/bin", "/usr/share/telvorn/demo", "/build/src", "/build/demo", "/bare/bin"})
    std::filesystem::create_directories(root + d);
  std::ofstream(root + "/usr/share/telvorn/demo/demo.drive") << "name = DEMO\n";
  std::ofstream(root + "/build/demo/demo.drive") << "name = DEMO\n";
  EXPECT_EQ(app::find_demo_drive(root + "/usr/bin/"), root + "/usr/bin/../share/telvorn/demo/demo.drive");
  EXPECT_EQ(app::find_demo_drive(root + "/build/src"), root + "/build/src/../demo/demo.drive");
  EXPECT_EQ(app::find_demo_drive(root + "/bare/bin"), "");
  std::filesystem::remove_all(root);
}

// The DOS message stays as it is; what happened, where, in Linux words, is
// in a window under it, cut at the window's edge. Without such words there
// is no second window.
TEST_F(SystemScreenTest, LinuxWordsUnderTheErrorWindow) {
  platform::pending_error().store(67);
  platform::error_detail() = "Cannot write /home/u/.local/share/telvorn/cdd.lst\nPermission denied";
  show();
  EXPECT_EQ(at(22, 10, 24), "Error at opening of file");
  EXPECT_EQ(at(4, 15, 50), "Cannot write /home/u/.local/share/telvorn/cdd.lst ");
  EXPECT_EQ(at(4, 16, 18), "Permission denied ");
  platform::error_detail() = std::string(200, 'p');
  show();
  EXPECT_EQ(at(4, 15, 72), std::string(72, 'p'));
  EXPECT_EQ(frontend.chr(77, 15), 179);  // the frame, not the text
  platform::error_detail().clear();
  show();
  EXPECT_EQ(frontend.cell(2, 14), 0x1300 | 176);
}

TEST_F(SystemScreenTest, ErrorWindow) {
  struct Case { int code; const char* text; };
  const Case cases[] = {
      {2, "File is't found"}, {15, "Wrong number of disk drive"}, {18, "No more files"},
      {21, "Disk Drive not ready"}, {67, "Error at opening of file"}, {81, "CD is too small for complet test"},
      {83, "Data is cacheable. Test is impossible."}, {100, "Combination Ctrl-Break is pressed"},
      {101, "Too many errors"}, {102, "VGA adapter is required"}, {68, ""}, {5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    platform::pending_error().store(static_cast<std::uint16_t>(c.code));
    show();
    EXPECT_EQ(platform::pending_error().load(), c.code);  // left to the caller
    EXPECT_EQ(frontend.chr(20, 8), 213);
    EXPECT_EQ(frontend.chr(60, 12), 190);
    std::string line = c.text;
    line.resize(38, ' ');
    EXPECT_EQ(at(22, 10, 38), line);
    EXPECT_EQ(frontend.chr(60, 10), 179);
    EXPECT_EQ(frontend.cell(40, 7), 0x1300 | 176);
  }
}

}  // namespace
