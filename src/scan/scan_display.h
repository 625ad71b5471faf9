// The scan screen in 640x480 graphics: the speed diagram (a 10 x 16 grid),
// the statistics panel below it, and the keys that move and scale the view.
#pragma once
#include <cstdint>

#include "scan/scan_state.h"

namespace scan {

// The grid in pixels: 10 columns of 60, 16 rows of 25, from the top left.
constexpr int GRID_RIGHT = 600, GRID_BOTTOM = 400;
constexpr int COLUMN_PX = 60, ROW_PX = 25;

// Where block i with sample v lies in the diagram.
Point sample_point(std::uint32_t block, std::uint16_t sample);

// Clears the screen and draws grid, labels, the curve so far and the panel labels.
void draw_scan_screen();
// The colour of block i's segment: its sample and its mark.
int block_colour(std::uint32_t block);
// The segment of block blocks_done (its sample and mark already stored).
void plot_sample();
// The values of the left and middle panel columns.
void show_scan_statistics();
// The values of the right panel column (error counts, last run). Draws
// nothing while no graphics screen is up.
void show_error_panel();
// Arrows, Alt+arrows, Home, End, Ctrl+Left/Right, F1. True when the key was one of them.
bool handle_diagram_key(std::uint16_t key);

// Seconds as HH-MM-SS (each field exactly two digits) into out (9 bytes).
void format_hms(std::uint32_t seconds, char* out);

}  // namespace scan
