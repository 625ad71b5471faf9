// The one-line input field and its history. The field edits its text in
// platform::edit_buffer; every text that leaves the field is kept in the
// SettingsBlock's history_area (and so in telvorn.cfg), grouped by a kind.
//
// History entries lie back to back from the start of history_area, oldest
// first: kind (signed byte), length (text length + 2), the text without NUL.
// history_used counts the bytes in use. At most one entry per kind and text.
#pragma once
#include <cstdint>

#include "ui/events.h"

namespace ui {

constexpr int HISTORY_ALL_KINDS = -1;
// Texts typed into a field are at most this long.
constexpr int INPUT_MAX_TEXT = 250;
constexpr int HISTORY_TEXT_BUFFER = 256;

// Results of edit_input_field.
enum InputResult : int {
  INPUT_ESC = -1,          // nothing stored
  INPUT_ENTER = 0,         // Enter with the list closed
  INPUT_TAB = 1,
  INPUT_LIST_ENTER = 2,    // Enter with the list open, or a click on its current line
  INPUT_SHIFT_F5 = 3,
  INPUT_USER_SCREEN = 4,   // the event wait came back from the user-screen view; nothing stored
  INPUT_CLICK_OUTSIDE = 5, // a new press outside the field and its list
};

// Makes room for `size` bytes at the end of the history, removing the oldest
// entries of `kind` (any kind for -1), then of any kind; returns the offset of
// the room in history_area and counts it as used.
int history_reserve(int size, int kind);
// Stores the text of edit_buffer as the newest entry of `kind`, removing an
// equal entry of that kind first.
void history_add(int kind);
// Zero-fills the 256 bytes of dst; for index > 0 copies the text of entry
// `index` of `kind` (1 = newest; -1 = all kinds) when it exists. Returns the
// number of entries of the kind (0 for index 0).
int history_get(int index, int kind, char* dst);

// Draws the field at (x, y), `width` columns, with its open list below when
// list_rows is not 0 (lines 0..list_rows).
void draw_input_lines(int x, int y, int width, int list_rows, int kind, int scroll, int first_shown, int current,
                      bool typed);
// Loads entry `index` of `kind` into edit_buffer and draws the closed field,
// not highlighted. `blank_text`, when given, is what index 0 (the line above
// the history) holds instead of nothing: a default the user may take or type over.
void show_input_field(int x, int y, int width, int index, int kind, const char* blank_text = nullptr);
// The interactive edit; returns an InputResult.
int edit_input_field(int x, int y, int width, int kind, int index, const char* blank_text = nullptr);

}  // namespace ui
