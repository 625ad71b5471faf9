/*
 * Builds the escape sequences and UTF-8 text that turn the terminal's last frame into a new text
 * page. render() compares each cell with front_ and, where one differs, goes through move_to() and
 * set_attr() before it appends the glyph. The members describe the terminal as it will be once
 * those bytes are written, so a frame's output must reach it whole and in order.
 */
#include "platform/frontends/terminal_output.h"

#include <algorithm>

#include "platform/frontends/cp437.h"

namespace platform {

namespace {
// VGA colour number (blue bit 0, green 1, red 2) to the ANSI one (red bit 0).
constexpr int ANSI_OF_VGA[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Digits come out lowest first and are copied back reversed; the do loop makes 0 print as "0". n
// must not be negative.
void append_number(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (len) out.push_back(buf[--len]);
}

int fg_code(std::uint8_t attr) {
  const int fg = attr & 15;
  return fg < 8 ? 30 + ANSI_OF_VGA[fg] : 90 + ANSI_OF_VGA[fg - 8];
}
int bg_code(std::uint8_t attr) { return 40 + ANSI_OF_VGA[(attr >> 4) & 7]; }

// Glyph bytes of each CP437 character and of the code page 866 characters
// typed on the Russian layout, built once.
struct GlyphTable {
  std::string utf8[256];
  std::string typed866[256];  // empty where code page 866 is not shown
  GlyphTable() {
    for (int i = 0; i < 256; ++i) {
      append_utf8(utf8[i], CP437_TO_UNICODE[i]);
      if (const char32_t cp = cp866_typed_glyph(static_cast<unsigned char>(i))) append_utf8(typed866[i], cp);
    }
  }
};
const GlyphTable& glyphs() {
  static const GlyphTable table;
  return table;
}
}  // namespace

// The leading 0 resets the terminal, so the result holds whatever was set before: 0x1E gives
// "0;93;44", bright yellow on blue.
std::string sgr_of_attr(std::uint8_t attr) {
  std::string s = "0;";
  if (attr & 0x80) s += "5;";
  append_number(s, fg_code(attr));
  s.push_back(';');
  append_number(s, bg_code(attr));
  return s;
}

void TerminalScreen::resize(int cols, int rows) {
  cols_ = std::max(cols, 0);
  rows_ = std::max(rows, 0);
  // UNKNOWN lies above the 16 bits of a cell and differs from CP866_SHOWN, so no key in render()
  // can equal it.
  front_.assign(static_cast<std::size_t>(cols_) * rows_, UNKNOWN);
  attr_ = -1;
  cur_row_ = cur_col_ = -1;
  cursor_shown_ = -1;
}

void TerminalScreen::invalidate() { resize(cols_, rows_); }

void TerminalScreen::move_to(int row, int col, std::string& out) {
  if (row == cur_row_ && col == cur_col_) return;
  // A short step right is sent as a relative move with a one-digit count, left out when it is 1:
  // column 4 to 7 gives "3C".
  if (row == cur_row_ && cur_col_ >= 0 && col > cur_col_ && col - cur_col_ < 10) {
    out += "\x1b[";
    if (col - cur_col_ > 1) append_number(out, col - cur_col_);
    out.push_back('C');
  } else {
    out += "\x1b[";
    append_number(out, row + 1);
    if (col > 0) {
      out.push_back(';');
      append_number(out, col + 1);
    }
    out.push_back('H');
  }
  cur_row_ = row;
  cur_col_ = col;
}

void TerminalScreen::set_attr(std::uint8_t attr, std::string& out) {
  if (attr_ == attr) return;
  out += "\x1b[";
  if (attr_ < 0) {
    out += sgr_of_attr(attr);
  } else {
    const auto old = static_cast<std::uint8_t>(attr_);
    // Different attributes differ in at least one of the three parts, so the list is never empty;
    // an empty one would reset everything. From 0x07 to 0x0F only 97 is sent.
    bool first = true;
    auto part = [&](int code) {
      if (!first) out.push_back(';');
      append_number(out, code);
      first = false;
    };
    if ((old ^ attr) & 0x80) part(attr & 0x80 ? 5 : 25);
    if (fg_code(old) != fg_code(attr)) part(fg_code(attr));
    if (bg_code(old) != bg_code(attr)) part(bg_code(attr));
  }
  out.push_back('m');
  attr_ = attr;
}

void TerminalScreen::render(const std::uint16_t* page, int page_cols, int page_rows, int cursor_row,
                            int cursor_col, std::string& out, const std::uint16_t* cp866_marks) {
  const GlyphTable& g = glyphs();
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      const bool on_page = r < page_rows && c < page_cols;
      const std::size_t i = static_cast<std::size_t>(r) * page_cols + c;
      const std::uint16_t want = on_page ? page[i] : 0x0720;
      const std::string& typed = g.typed866[want & 0xFF];
      // The mark holds character and attribute, so a cell overwritten with either changed falls
      // back to CP437.
      const bool as866 = on_page && cp866_marks && cp866_marks[i] == want && !typed.empty();
      // The flag is part of the key so that a cell whose mark alone changed is drawn again.
      const std::uint32_t key = want | (as866 ? CP866_SHOWN : 0);
      std::uint32_t& shown = front_[static_cast<std::size_t>(r) * cols_ + c];
      if (shown == key) continue;
      move_to(r, c, out);
      set_attr(static_cast<std::uint8_t>(want >> 8), out);
      out += as866 ? typed : g.utf8[want & 0xFF];
      shown = key;
      // Autowrap is off: the cursor stays on the last column.
      if (++cur_col_ >= cols_) cur_row_ = cur_col_ = -1;
    }
  }
  const bool visible = cursor_row >= 0 && cursor_col >= 0 && cursor_row < std::min(rows_, page_rows) &&
                       cursor_col < std::min(cols_, page_cols);
  // Comes after the cells, since writing them moved the terminal's cursor.
  if (visible) move_to(cursor_row, cursor_col, out);
  if (cursor_shown_ != static_cast<int>(visible)) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = visible;
  }
}

}  // namespace platform
