// The mouse state kept by the mouse handler, and the driver calls around it.
// The text-mode pointer (redefined glyphs) is drawn only while pointer_visible.
#pragma once
#include <cstdint>

namespace ui {

extern int mouse_present;
extern int mouse_col, mouse_row;
extern int mouse_buttons;
extern int click_taken;
// Counts presses (a button going down), so the event wait can tell a new
// press from a button still held where it was.
extern unsigned mouse_press_count;
extern int pointer_visible;
extern int pointer_tracking;

// Called by measure_screen: starts the driver (pixel coordinates, no pointer
// of its own) or leaves mouse_present 0.
void mouse_init();
// Called by restore_user_screen: resets the driver, removing the handler.
void mouse_shutdown();
// The driver's handler: condition mask, buttons, pixel position.
void mouse_handler(std::uint16_t mask, std::uint16_t buttons, int x, int y);

// Used by flush_screen and the status-line copy just before they copy `count`
// cells starting at cell `start` of the text page from `src`: keeps the pointer
// cells, returns how many pointer cells had their underlying character changed.
int pointer_patch(int start, int count, std::uint16_t* src);
// Redraws the pointer at its last position (after a patch reported changes).
void pointer_refresh();

}  // namespace ui
