// The export key F9 of the tables and graph screens: each saves what it
// shows into the current directory and says so on the screen. The program
// frame sets the hook that does the saving (the screens cannot reach it).
#pragma once
#include <cstdint>

namespace ui {

constexpr std::uint16_t KEY_F9 = 0x4300;

enum class ExportScreen {
  ERROR_TABLE,   // the table of error sectors: a ddrescue mapfile and a CSV
  DRIVE_TABLE,   // the table of drive characteristics: a CSV
  GRAPH,         // a graph screen: a PNG of the 640x480 screen
};

extern void (*export_hook)(ExportScreen screen);

// True when key is F9: the hook has saved the screen's files.
bool export_key(std::uint16_t key, ExportScreen screen);

}  // namespace ui
