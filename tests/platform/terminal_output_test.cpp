// What the terminal frontend writes: CP437 glyphs as UTF-8, VGA colours as
// SGR, only the cells that changed. A small screen model replays the bytes
// to check that the terminal ends up showing the page.
#include "platform/frontends/terminal_output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/frontends/cp437.h"

namespace {

using platform::TerminalScreen;

// A terminal as far as the renderer drives it: CUP, CUF, SGR 0/5/25/30-37/
// 40-47/90-97, cursor show/hide, autowrap off, UTF-8 text.
struct ScreenModel {
  int cols, rows;
  std::vector<char32_t> ch;
  std::vector<int> fg, bg, blink;
  int r = 0, c = 0, cur_fg = 7, cur_bg = 0, cur_blink = 0;
  bool cursor_shown = true;
  std::string error;

  ScreenModel(int w, int h) : cols(w), rows(h), ch(w * h, U' '), fg(w * h, -1), bg(w * h, -1), blink(w * h, 0) {}

  void put(char32_t g) {
    if (r >= rows || c >= cols) { error = "write outside the screen"; return; }
    ch[r * cols + c] = g;
    fg[r * cols + c] = cur_fg;
    bg[r * cols + c] = cur_bg;
    blink[r * cols + c] = cur_blink;
    if (c < cols - 1) ++c;  // autowrap off: the last column takes every further glyph
  }

  void feed(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        if (i + 1 >= s.size() || s[i + 1] != '[') { error = "bare Esc"; return; }
        std::size_t j = i + 2;
        std::string params;
        while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e)) params += s[j++];
        if (j >= s.size()) { error = "unterminated sequence"; return; }
        csi(params, s[j]);
        i = j + 1;
        continue;
      }
      if (b < 0x20 || b == 0x7f) { error = "control byte in text"; return; }
      char32_t cp;
      int n;
      if (b < 0x80) { cp = b; n = 0; }
      else if ((b & 0xe0) == 0xc0) { cp = b & 0x1f; n = 1; }
      else if ((b & 0xf0) == 0xe0) { cp = b & 0x0f; n = 2; }
      else { error = "bad UTF-8"; return; }
      for (int k = 1; k <= n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
      if ((cp >= 0x80 && cp < 0xa0)) { error = "C1 control"; return; }
      put(cp);
      i += 1 + n;
    }
  }

  static std::vector<int> nums(const std::string& p) {
    std::vector<int> v(1, 0);
    bool any = false;
    for (char x : p) {
      if (x == ';') { v.push_back(0); continue; }
      if (x >= '0' && x <= '9') { v.back() = v.back() * 10 + (x - '0'); any = true; }
    }
    if (!any && v.size() == 1) v[0] = -1;
    return v;
  }

  void csi(const std::string& p, char f) {
    static const int VGA_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (!p.empty() && p[0] == '?') {
      if (p == "?25h" || (p == "?25" && f == 'h')) cursor_shown = true;
      else if (p == "?25" && f == 'l') cursor_shown = false;
      return;
    }
    const std::vector<int> v = nums(p);
    if (f == 'H') {
      r = (v[0] <= 0 ? 1 : v[0]) - 1;
      c = (v.size() > 1 && v[1] > 0 ? v[1] : 1) - 1;
    } else if (f == 'C') {
      c += v[0] <= 0 ? 1 : v[0];
    } else if (f == 'm') {
      for (int n : v) {
        if (n <= 0) { cur_fg = 7; cur_bg = 0; cur_blink = 0; }
        else if (n == 5) cur_blink = 1;
        else if (n == 25) cur_blink = 0;
        else if (n >= 30 && n <= 37) cur_fg = VGA_OF_ANSI[n - 30];
        else if (n >= 90 && n <= 97) cur_fg = 8 + VGA_OF_ANSI[n - 90];
        else if (n >= 40 && n <= 47) cur_bg = VGA_OF_ANSI[n - 40];
        else error = "unexpected SGR " + std::to_string(n);
      }
    } else {
      error = std::string("unexpected sequence final ") + f;
    }
  }

  // The cell (col, row) shows what the page cell means.
  bool shows(int col, int row, std::uint16_t cell) const {
    const int i = row * cols + col;
    const std::uint8_t a = static_cast<std::uint8_t>(cell >> 8);
    return ch[i] == platform::CP437_TO_UNICODE[cell & 0xff] && fg[i] == (a & 15) && bg[i] == ((a >> 4) & 7) &&
           blink[i] == ((a & 0x80) ? 1 : 0);
  }
};

std::vector<std::uint16_t> page_of(int cols, int rows, std::uint16_t cell) {
  return std::vector<std::uint16_t>(static_cast<std::size_t>(cols) * rows, cell);
}

TEST(Cp437, EveryCodeIsAPrintableGlyph) {
  for (int i = 0; i < 256; ++i) {
    const char32_t u = platform::CP437_TO_UNICODE[i];
    EXPECT_FALSE(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) << "code " << i;
  }
  // Glyphs the VGA draws for control codes and a few from the upper half.
  const std::pair<int, char32_t> known[] = {
      {0x01, U'☺'}, {0x03, U'♥'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'}, {0x10, U'►'}, {0x1A, U'→'},
      {0x1B, U'←'}, {0x1F, U'▼'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0xB0, U'░'}, {0xB3, U'│'}, {0xC9, U'╔'},
      {0xCD, U'═'}, {0xD5, U'╒'}, {0xDB, U'█'}, {0xDF, U'▀'}, {0xE1, U'ß'}, {0xFE, U'■'}, {'A', U'A'}};
  for (const auto& [code, glyph] : known) EXPECT_EQ(platform::CP437_TO_UNICODE[code], glyph) << code;
}

TEST(TerminalOutput, AllCharactersAndColoursReachTheScreenAsGlyphs) {
  // 256 characters, each with another attribute, on a 32 x 8 page.
  std::vector<std::uint16_t> page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint16_t>(((i * 37) & 0xff) << 8 | i);
  TerminalScreen s;
  s.resize(32, 8);
  std::string out;
  s.render(page.data(), 32, 8, -1, -1, out);
  ScreenModel m(32, 8);
  m.feed(out);
  ASSERT_EQ(m.error, "");
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(m.shows(i % 32, i / 32, page[i])) << "code " << i;
}

// Typed Russian-layout text: its characters in code page 866 where the cell
// is marked, CP437 everywhere else (text from a disc is never marked).
TEST(Cp866, TheRussianLayoutsCharactersAndNoOthers) {
  const struct { unsigned char b; char32_t cp; } cases[] = {
      {0x80, U'А'}, {0x9F, U'Я'}, {0xA0, U'а'}, {0xAF, U'п'}, {0xE0, U'р'}, {0xEF, U'я'},
      {0xF0, U'Ё'}, {0xF1, U'ё'}, {0xFC, U'№'}, {0xB0, 0}, {0xDF, 0}, {0xF2, 0}, {0xFB, 0}, {0x41, 0}};
  for (const auto& c : cases) EXPECT_EQ(platform::cp866_typed_glyph(c.b), c.cp) << int(c.b);
}

TEST(TerminalOutput, MarkedCellsShowCodePage866) {
  platform::TerminalScreen s;
  s.resize(4, 1);
  std::vector<std::uint16_t> page = {0x07E0, 0x07E0, 0x07FC, 0x07B1};
  std::vector<std::uint16_t> marks = {0x07E0, 0, 0x07FC, 0x07B1};
  std::string out;
  s.render(page.data(), 4, 1, -1, -1, out, marks.data());
  EXPECT_NE(out.find("\xD1\x80\xCE\xB1\xE2\x84\x96"), std::string::npos);  // р α №
  EXPECT_NE(out.find("\xE2\x96\x92"), std::string::npos);  // B1h has no 866 glyph of its own here: ▒
  // The mark gone, the same cell is written again as CP437.
  marks[0] = 0;
  out.clear();
  s.render(page.data(), 4, 1, -1, -1, out, marks.data());
  EXPECT_NE(out.find("\xCE\xB1"), std::string::npos);
  EXPECT_EQ(out.find("\xD1\x80"), std::string::npos);
}

TEST(TerminalOutput, VgaAttributesAsSgr) {
  struct Case { std::uint8_t attr; const char* sgr; };
  const Case cases[] = {
      {0x07, "0;37;40"}, {0x1F, "0;97;44"}, {0x1E, "0;93;44"}, {0x4B, "0;96;41"},
      {0x13, "0;36;44"}, {0x78, "0;90;47"}, {0x8F, "0;5;97;40"}, {0xF0, "0;5;30;47"}, {0x06, "0;33;40"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::sgr_of_attr(c.attr), c.sgr) << int(c.attr);
}

TEST(TerminalOutput, UnchangedFrameWritesNothingAndOneCellVeryLittle) {
  std::vector<std::uint16_t> page = page_of(80, 25, 0x13B0);
  TerminalScreen s;
  s.resize(80, 25);
  std::string out;
  s.render(page.data(), 80, 25, 0, 0, out);
  ASSERT_FALSE(out.empty());
  out.clear();
  s.render(page.data(), 80, 25, 0, 0, out);
  EXPECT_EQ(out, "");

  page[12 * 80 + 40] = 0x4F00 | 'X';
  s.render(page.data(), 80, 25, 0, 0, out);
  EXPECT_LT(out.size(), 40u) << out.size();
  ScreenModel m(80, 25);
  // Replay the whole history to check the change landed in its place.
  std::string all;
  TerminalScreen again;
  again.resize(80, 25);
  std::vector<std::uint16_t> first = page_of(80, 25, 0x13B0);
  again.render(first.data(), 80, 25, 0, 0, all);
  again.render(page.data(), 80, 25, 0, 0, all);
  m.feed(all);
  ASSERT_EQ(m.error, "");
  EXPECT_TRUE(m.shows(40, 12, 0x4F00 | 'X'));
  EXPECT_TRUE(m.shows(39, 12, 0x13B0));
  EXPECT_TRUE(m.shows(41, 12, 0x13B0));
  EXPECT_EQ(m.r, 0);
  EXPECT_EQ(m.c, 0);
}

// Random frames with random changes: after every frame the model shows the
// page exactly, whatever the renderer chose to skip.
TEST(TerminalOutput, RandomChangesAlwaysLeaveThePageOnScreen) {
  std::mt19937 rng(7);
  const int cols = 40, rows = 12;
  std::vector<std::uint16_t> page = page_of(cols, rows, 0x0720);
  TerminalScreen s;
  s.resize(cols, rows);
  ScreenModel m(cols, rows);
  for (int frame = 0; frame < 300; ++frame) {
    const int changes = static_cast<int>(rng() % 30);
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = rng() % page.size();
      const int run = static_cast<int>(rng() % 6) + 1;
      const auto cell = static_cast<std::uint16_t>(rng());
      for (int j = 0; j < run && at + j < page.size(); ++j) page[at + j] = cell;
    }
    if (frame == 150) s.invalidate();  // as after the terminal was lost for a while
    const int cr = static_cast<int>(rng() % (rows + 2)) - 1, cc = static_cast<int>(rng() % (cols + 2)) - 1;
    std::string out;
    s.render(page.data(), cols, rows, cr, cc, out);
    m.feed(out);
    ASSERT_EQ(m.error, "") << "frame " << frame;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        ASSERT_TRUE(m.shows(c, r, page[r * cols + c])) << "frame " << frame << " cell " << c << "," << r;
    const bool inside = cr >= 0 && cc >= 0 && cr < rows && cc < cols;
    EXPECT_EQ(m.cursor_shown, inside) << frame;
    if (inside) {
      EXPECT_EQ(m.r, cr) << frame;
      EXPECT_EQ(m.c, cc) << frame;
    }
  }
}

TEST(TerminalOutput, PageSmallerOrLargerThanTheTerminal) {
  // A terminal wider and taller than the page: the rest is blank.
  std::vector<std::uint16_t> page = page_of(4, 2, 0x1F00 | 'p');
  TerminalScreen s;
  s.resize(6, 3);
  std::string out;
  s.render(page.data(), 4, 2, -1, -1, out);
  ScreenModel m(6, 3);
  m.feed(out);
  ASSERT_EQ(m.error, "");
  EXPECT_TRUE(m.shows(3, 1, 0x1F00 | 'p'));
  EXPECT_TRUE(m.shows(4, 1, 0x0720));
  EXPECT_TRUE(m.shows(0, 2, 0x0720));

  // A terminal smaller than the page: nothing is written beyond its edge.
  std::vector<std::uint16_t> big = page_of(10, 5, 0x2E00 | 'b');
  TerminalScreen small;
  small.resize(6, 3);
  out.clear();
  small.render(big.data(), 10, 5, 4, 8, out);
  ScreenModel m2(6, 3);
  m2.feed(out);
  ASSERT_EQ(m2.error, "");
  EXPECT_TRUE(m2.shows(5, 2, 0x2E00 | 'b'));
  EXPECT_FALSE(m2.cursor_shown);
}

}  // namespace
