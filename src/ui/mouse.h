// The mouse state kept by the mouse handler, the driver calls around it, and
// the text-mode pointer: a small arrow moving pixel by pixel, drawn by
// borrowing four characters whose glyphs are rebuilt from the cells they cover.
//
// The pointer is drawn only on a frontend that shows the text page through the
// font RAM (the window). A terminal draws each cell as its Unicode glyph, so
// the borrowed characters would show as block characters over the text, and
// the terminal shows its own pointer anyway: there the mouse works as usual
// (mouse_present 1) but nothing is ever drawn and pointer_visible stays 0.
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

// The borrowed characters: top-left, bottom-left, top-right, bottom-right.
inline constexpr std::uint8_t POINTER_CHARS[4] = {219, 220, 221, 222};
// The arrow, 16 rows of 8 pixels, most significant bit leftmost: the pixels
// set (its body) and the pixels cleared (its outline).
inline constexpr std::uint8_t POINTER_FILL[16] = {0x40, 0x60, 0x70, 0x78, 0x7C, 0x7E, 0x08, 0x0C,
                                                  0x04, 0x06, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t POINTER_EDGE[16] = {0xB0, 0x98, 0x8C, 0x86, 0x83, 0x81, 0xF7, 0x12,
                                                  0x1B, 0x09, 0x0D, 0x05, 0x07, 0x00, 0x00, 0x00};

// Called by measure_screen: starts the driver (pixel coordinates, no pointer
// of its own) and keeps the borrowed glyphs, or leaves mouse_present 0.
void mouse_init();
// Called by restore_user_screen: gives the borrowed characters their glyphs
// back and resets the driver, removing the handler. The characters under the
// pointer are not put back: the caller restores the whole screen next.
void mouse_shutdown();
// The driver's handler: condition mask, buttons, pixel position.
void mouse_handler(std::uint16_t mask, std::uint16_t buttons, int x, int y);

// Moves the mouse to pixel (x, y) and draws the pointer there, if not visible.
void pointer_show(int x, int y);
// Puts the characters under the pointer back, if visible.
void pointer_hide();

// Used by flush_screen and the status-line copy just before they copy `count`
// cells starting at cell `start` of the text page from `src`: keeps the pointer
// cells, returns how many pointer cells had their underlying character changed.
int pointer_patch(int start, int count, std::uint16_t* src);
// Redraws the pointer at its last position (after a patch reported changes).
void pointer_refresh();

}  // namespace ui
