#include "ui/mouse.h"

#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/detect.h"
#include "ui/text_screen.h"

namespace ui {

int mouse_present = 0;
int mouse_col = 0, mouse_row = 0;
int mouse_buttons = 0;
int click_taken = 0;
unsigned mouse_press_count = 0;
int pointer_visible = 0;
int pointer_tracking = 0;

namespace {

constexpr int MAX_HEIGHT = 16;
constexpr int SLOTS = 4;  // top-left, bottom-left, top-right, bottom-right
// Glyph and shape work areas: the left column (top-left then bottom-left
// glyph), then the right column; slot i's glyph starts at row i * height.
using GlyphArea = std::uint8_t[SLOTS * MAX_HEIGHT];

struct Pointer {
  int col = 0, row = 0;         // top-left cell of the 2x2 block
  int last_x = -1, last_y = -1;  // last drawn position, pixels
  bool busy = false;
  // The characters under the pointer, per slot; a slot whose cell is off the
  // page (last column, last row) has none and is never written.
  std::uint8_t saved[SLOTS] = {219, 220, 221, 222};
  bool on_page[SLOTS] = {};
  GlyphArea backup = {};
  int backup_height = 0;         // 0: no backup taken
  bool glyphs_changed = false;   // the font RAM holds pointer glyphs
};
Pointer g;

int char_height() {
  const int h = platform::machine().video.char_height;
  return h < 1 || h > MAX_HEIGHT ? MAX_HEIGHT : h;
}

// Only a frontend drawing cells through the font RAM can show the pointer;
// in graphics mode neither its cells nor its glyphs are on screen.
bool pointer_drawable() {
  const platform::Machine& m = platform::machine();
  return mouse_present && m.frontend && m.frontend->shows_font_ram() && !platform::graphics_active();
}

// The character generator: the first `h` rows of each glyph.
void read_glyphs(const std::uint8_t chars[SLOTS], int h, std::uint8_t* area) {
  const platform::Machine& m = platform::machine();
  for (int i = 0; i < SLOTS; ++i) std::memcpy(area + i * h, m.font[chars[i]], static_cast<size_t>(h));
}

void write_glyphs(const std::uint8_t* area, int h) {
  platform::Machine& m = platform::machine();
  for (int i = 0; i < SLOTS; ++i) std::memcpy(m.font[POINTER_CHARS[i]], area + i * h, static_cast<size_t>(h));
  platform::text_page_changed();
}

// The text page cell of a slot of the pointer block, or null off the page.
std::uint16_t* slot_cell(int slot) {
  if (!g.on_page[slot]) return nullptr;
  return platform::text_cell(g.col + slot / 2, g.row + slot % 2);
}

int slot_index(int slot) {
  return (g.row + slot % 2) * platform::machine().video.cols + g.col + slot / 2;
}

// Restore rule: a saved character goes back only where its cell still shows
// the pointer character, so text written over the pointer meanwhile survives.
void restore_under() {
  bool any = false;
  for (int i = 0; i < SLOTS; ++i) {
    std::uint16_t* c = slot_cell(i);
    if (!c || (*c & 0xFF) != POINTER_CHARS[i]) continue;
    *c = static_cast<std::uint16_t>((*c & 0xFF00) | g.saved[i]);
    any = true;
  }
  if (any) platform::text_page_changed();
}

// Makes the cell under pixel (x, y) the pointer cell and keeps what it shows.
void save_under(int x, int y) {
  g.col = x / 8;
  g.row = y / char_height();
  for (int i = 0; i < SLOTS; ++i) {
    const std::uint16_t* c = platform::text_cell(g.col + i / 2, g.row + i % 2);
    g.on_page[i] = c != nullptr;
    // A missing cell lends a blank glyph: its half of the arrow is never shown.
    g.saved[i] = c ? static_cast<std::uint8_t>(*c) : 0;
  }
}

// One shape step: the first h rows of the bitmap placed at row y_off of the
// left column, every row then shifted right by x_off across both columns.
void build_shape(const std::uint8_t bitmap[MAX_HEIGHT], int h, int x_off, int y_off, std::uint8_t* shape) {
  std::memset(shape, 0, static_cast<size_t>(SLOTS * h));
  std::memcpy(shape + y_off, bitmap, static_cast<size_t>(h));
  std::uint8_t* right = shape + 2 * h;
  for (int r = 0; r < 2 * h; ++r) {
    const unsigned v = static_cast<unsigned>(shape[r] << 8 | right[r]) >> x_off;
    shape[r] = static_cast<std::uint8_t>(v >> 8);
    right[r] = static_cast<std::uint8_t>(v);
  }
}

void pointer_paint(int x, int y) {
  const int h = char_height();
  const int x_off = x - g.col * 8, y_off = y - g.row * h;
  GlyphArea glyphs, shape;
  read_glyphs(g.saved, h, glyphs);
  build_shape(POINTER_FILL, h, x_off, y_off, shape);
  for (int i = 0; i < SLOTS * h; ++i) glyphs[i] |= shape[i];
  build_shape(POINTER_EDGE, h, x_off, y_off, shape);
  for (int i = 0; i < SLOTS * h; ++i) glyphs[i] &= static_cast<std::uint8_t>(~shape[i]);
  write_glyphs(glyphs, h);
  g.glyphs_changed = true;
  for (int i = 0; i < SLOTS; ++i)
    if (std::uint16_t* c = slot_cell(i)) *c = static_cast<std::uint16_t>((*c & 0xFF00) | POINTER_CHARS[i]);
  platform::text_page_changed();
}

// The handler's drawing step. The handler runs synchronously in the pump, so
// there are no interrupts to hold off; the busy flag still stops a nested call.
void redraw_at(int x, int y) {
  g.busy = true;
  g.last_x = x;
  g.last_y = y;
  restore_under();
  save_under(x, y);
  pointer_paint(x, y);
  g.busy = false;
}

void restore_glyphs() {
  if (!g.glyphs_changed || g.backup_height == 0) return;
  write_glyphs(g.backup, g.backup_height);
  g.glyphs_changed = false;
}

}  // namespace

void mouse_init() {
  platform::Machine& m = platform::machine();
  // Started again without a shutdown (the screen changed size): the font RAM
  // may hold pointer glyphs, which must not become the backup.
  if (mouse_present) restore_glyphs();
  mouse_present = 0;
  pointer_visible = 0;
  // The pointer is built from character glyphs: EGA or VGA only.
  if (detect_video() < 4) return;
  // The driver is reset as for a graphics mode so it reports pixels and draws
  // no pointer of its own; a frontend without a mouse gives no answer.
  if (!m.mouse.available) return;
  m.mouse.reset_done = true;
  m.mouse.min_x = 0;
  m.mouse.max_x = (text_screen.screen_cols - 1) * 8;
  m.mouse.min_y = 0;
  m.mouse.max_y = bios_rows() * m.video.char_height;
  // Nothing is under the pointer until it is first drawn.
  std::memcpy(g.saved, POINTER_CHARS, sizeof g.saved);
  for (bool& on : g.on_page) on = false;
  g.backup_height = char_height();
  read_glyphs(POINTER_CHARS, g.backup_height, g.backup);
  g.glyphs_changed = false;
  g.last_x = g.last_y = -1;
  g.busy = false;
  m.mouse.handler = mouse_handler;
  mouse_present = 1;
  pointer_tracking = 1;
}

void mouse_shutdown() {
  platform::Machine& m = platform::machine();
  mouse_present = 0;
  pointer_tracking = 0;
  pointer_visible = 0;
  g.col = g.row = 0;
  for (bool& on : g.on_page) on = false;
  restore_glyphs();
  m.mouse.handler = nullptr;
  m.mouse.reset_done = false;
}

void mouse_handler(std::uint16_t, std::uint16_t buttons, int x, int y) {
  mouse_row = y / char_height();
  mouse_col = x / 8;
  if (buttons & ~mouse_buttons) ++mouse_press_count;
  mouse_buttons = buttons;
  if (buttons == 0) click_taken = 0;
  if (!pointer_tracking || g.busy || (x == g.last_x && y == g.last_y) || !pointer_drawable()) return;
  redraw_at(x, y);
}

void pointer_show(int x, int y) {
  if (pointer_visible || !pointer_drawable()) return;
  platform::Machine& m = platform::machine();
  // Tracking may have drawn the pointer since the last flush: no stray pieces.
  restore_under();
  g.last_x = x;
  g.last_y = y;
  m.mouse.x = x;
  m.mouse.y = y;
  save_under(x, y);
  pointer_paint(x, y);
  pointer_visible = 1;
  pointer_tracking = 1;
}

void pointer_hide() {
  if (!pointer_visible) return;
  restore_under();
  pointer_visible = 0;
  pointer_tracking = 0;
}

int pointer_patch(int start, int count, std::uint16_t* src) {
  if (!mouse_present || !pointer_visible) return 0;
  int changed = 0;
  static constexpr int ORDER[SLOTS] = {0, 2, 1, 3};  // top-left, top-right, bottom-left, bottom-right
  for (int slot : ORDER) {
    if (!g.on_page[slot]) continue;
    const int i = slot_index(slot);
    if (i < start || i >= start + count) continue;
    std::uint16_t& c = src[i - start];
    if ((c & 0xFF) == g.saved[slot])
      c = static_cast<std::uint16_t>((c & 0xFF00) | POINTER_CHARS[slot]);
    else
      ++changed;
  }
  return changed;
}

void pointer_refresh() {
  if (g.busy || g.last_x < 0 || !pointer_drawable()) return;
  redraw_at(g.last_x, g.last_y);
}

}  // namespace ui
