// The window's way to a drive: it has no command line to name one. A list in
// the menu style of the folders, disc images (.iso, .cue, .nrg), simulated
// drives (.drive) of a folder, and the machine's optical drives (/dev/sr*).
#pragma once
#include <string>
#include <vector>

namespace app {

// What a folder offers: "../" (but at /), its folders ("NAME/"), then its
// images and drive profiles, sorted; then /dev/sr*. Hidden names are left out.
struct ChooserEntry {
  std::string shown;  // as listed
  std::string path;   // the folder to open or the drive to use
  bool folder;
};
std::vector<ChooserEntry> chooser_entries(const std::string& dir);

// Runs the list from dir until a drive is chosen (its path) or Esc (empty).
std::string choose_drive_file(const std::string& dir);

}  // namespace app
