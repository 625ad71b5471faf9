// The window's list of folders, images and drives: what a folder offers, and
// the list walked with keys into a folder and onto an image.
#include "app/file_chooser.h"

#include <filesystem>
#include <fstream>

#include "ui/ui_fixture.h"

namespace {

namespace fs = std::filesystem;

class FileChooser : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    root = std::string(TELVORN_TEST_TMP) + "/chooser_" + std::to_string(::getpid());
    fs::remove_all(root);
    for (const char* d : {"/discs", "/.hidden", "/b_dir"}) fs::create_directories(root + d);
    for (const char* f : {"/z.ISO", "/a.cue", "/notes.txt", "/x.nrg", "/demo.drive", "/.secret.iso", "/discs/one.iso"})
      std::ofstream(root + f) << "x";
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
};

TEST_F(FileChooser, AFolderOffersItsFoldersImagesAndDrives) {
  std::vector<std::string> shown;
  for (const app::ChooserEntry& e : app::chooser_entries(root))
    if (e.path.rfind("/dev/", 0) != 0) shown.push_back(e.shown);
  const std::vector<std::string> want = {"../", "b_dir/", "discs/", "a.cue", "demo.drive", "x.nrg", "z.ISO"};
  EXPECT_EQ(shown, want);
  const std::vector<app::ChooserEntry> top = app::chooser_entries("/");
  ASSERT_FALSE(top.empty());
  EXPECT_NE(top.front().shown, "../") << "nothing above /";
}

// Down twice and Enter open discs/, Down and Enter take its image.
TEST_F(FileChooser, KeysWalkIntoAFolderAndChooseAnImage) {
  frontend.key(0x5000);
  frontend.key(0x5000);
  frontend.key(0x1C0D);
  frontend.key(0x5000);
  frontend.key(0x1C0D);
  EXPECT_EQ(app::choose_drive_file(root), root + "/discs/one.iso");
  frontend.key(0x011B);
  EXPECT_EQ(app::choose_drive_file(root), "") << "Esc chooses nothing";
}

}  // namespace
