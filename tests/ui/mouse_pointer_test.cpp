// The text-mode pointer: the glyphs it builds, where its four characters go,
// the restore rule, the copy patch and the glyphs given back. The expected
// glyphs are worked out pixel by pixel from the arrow bitmaps and the covered
// characters' glyphs, not with the shifts the pointer itself uses.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fonts/fonts.h"
#include "platform/frontends/window.h"
#include "platform/machine/machine.h"
#include "ui_fixture.h"
#include "ui/events.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using Glyphs = std::array<std::array<std::uint8_t, 16>, 4>;  // top-left, bottom-left, top-right, bottom-right

// What a 2x2 block shows with the arrow's top-left pixel at (x_off, y_off) of
// its top-left cell: the covered glyph's pixel, set inside the arrow's body,
// cleared on its outline. Only the first h rows of the arrow are used.
Glyphs expected_glyphs(const std::uint8_t under[4], int x_off, int y_off, int h) {
  Glyphs out{};
  for (int slot = 0; slot < 4; ++slot) {
    for (int row = 0; row < h; ++row) {
      std::uint8_t bits = 0;
      for (int px = 0; px < 8; ++px) {
        bool on = (platform::FONT_8X16[under[slot]][row] & (0x80 >> px)) != 0;
        const int ax = (slot / 2) * 8 + px - x_off, ay = (slot % 2) * h + row - y_off;
        if (ax >= 0 && ax < 8 && ay >= 0 && ay < h) {
          if (ui::POINTER_FILL[ay] & (0x80 >> ax)) on = true;
          if (ui::POINTER_EDGE[ay] & (0x80 >> ax)) on = false;
        }
        if (on) bits = static_cast<std::uint8_t>(bits | 0x80 >> px);
      }
      out[static_cast<size_t>(slot)][static_cast<size_t>(row)] = bits;
    }
  }
  return out;
}

// The glyphs of the four pointer characters in font RAM, first h rows.
Glyphs pointer_glyphs(int h) {
  Glyphs out{};
  for (int slot = 0; slot < 4; ++slot)
    for (int row = 0; row < h; ++row)
      out[static_cast<size_t>(slot)][static_cast<size_t>(row)] = platform::machine().font[ui::POINTER_CHARS[slot]][row];
  return out;
}

bool pointer_glyphs_original() {
  for (std::uint8_t c : ui::POINTER_CHARS)
    if (std::memcmp(platform::machine().font[c], platform::FONT_8X16[c], 16) != 0) return false;
  return true;
}

void put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
  *platform::text_cell(col, row) = static_cast<std::uint16_t>(attr << 8 | ch);
}
std::uint8_t chr(int col, int row) { return static_cast<std::uint8_t>(*platform::text_cell(col, row)); }
std::uint8_t attr(int col, int row) { return static_cast<std::uint8_t>(*platform::text_cell(col, row) >> 8); }

// A block of four known characters with (col, row) at its top-left, in the
// slot order top-left, bottom-left, top-right, bottom-right.
void put_block(int col, int row, const std::uint8_t ch[4], std::uint8_t a) {
  for (int slot = 0; slot < 4; ++slot) put(col + slot / 2, row + slot % 2, ch[slot], a);
}

void expect_pointer_cells(int col, int row) {
  for (int slot = 0; slot < 4; ++slot)
    EXPECT_EQ(chr(col + slot / 2, row + slot % 2), ui::POINTER_CHARS[slot]) << "slot " << slot;
}

void move(int x, int y) { platform::report_mouse(x, y, 0); }

constexpr std::uint8_t ABCD[4] = {'A', 'B', 'C', 'D'};

class PointerTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    frontend.set_font_ram_shown(true);
    start(true);
    ASSERT_EQ(ui::mouse_present, 1);
  }
  void TearDown() override { ui::mouse_shutdown(); }
};

TEST_F(PointerTest, GlyphsAtAPixelInsideACell) {
  struct Case { int x, y; };
  const Case cases[] = {{83, 37}, {80, 32}, {87, 47}, {4, 0}, {333, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y);
    start(true);
    const int col = c.x / 8, row = c.y / 16;
    put_block(col, row, ABCD, 0x1E);
    move(c.x, c.y);
    EXPECT_EQ(ui::mouse_col, col);
    EXPECT_EQ(ui::mouse_row, row);
    expect_pointer_cells(col, row);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(attr(col + slot / 2, row + slot % 2), 0x1E) << "slot " << slot;
    EXPECT_EQ(pointer_glyphs(16), expected_glyphs(ABCD, c.x % 8, c.y % 16, 16));
  }
}

TEST_F(PointerTest, MovingWithinOneCellChangesOnlyTheGlyphs) {
  put_block(10, 2, ABCD, 0x1E);
  move(81, 33);
  const std::vector<std::uint16_t> page = platform::machine().text_page;
  const Glyphs before = pointer_glyphs(16);
  move(86, 44);
  EXPECT_EQ(platform::machine().text_page, page);
  EXPECT_NE(pointer_glyphs(16), before);
  // Built from the characters under the pointer, not from its own glyphs.
  EXPECT_EQ(pointer_glyphs(16), expected_glyphs(ABCD, 6, 12, 16));
}

TEST_F(PointerTest, TextWrittenUnderThePointerSurvivesItsNextMove) {
  put_block(10, 5, ABCD, 0x1E);
  put(12, 5, 'E', 0x1E);
  put(12, 6, 'F', 0x1E);
  move(82, 83);
  expect_pointer_cells(10, 5);
  put(11, 5, 'Z', 0x4F);  // the program writes over the top-right piece
  // One cell to the right: the new block overlaps the old one.
  move(90, 83);
  EXPECT_EQ(chr(10, 5), 'A');
  EXPECT_EQ(chr(10, 6), 'B');
  expect_pointer_cells(11, 5);
  const std::uint8_t now_under[4] = {'Z', 'D', 'E', 'F'};
  EXPECT_EQ(pointer_glyphs(16), expected_glyphs(now_under, 2, 3, 16));
  EXPECT_EQ(attr(11, 5), 0x4F);
  // Away from both: every cell shows what was written there last.
  move(400, 300);
  const struct { int col, row; std::uint8_t ch, a; } cells[] = {
      {10, 5, 'A', 0x1E}, {10, 6, 'B', 0x1E}, {11, 5, 'Z', 0x4F},
      {11, 6, 'D', 0x1E}, {12, 5, 'E', 0x1E}, {12, 6, 'F', 0x1E}};
  for (const auto& c : cells) {
    EXPECT_EQ(chr(c.col, c.row), c.ch) << c.col << "," << c.row;
    EXPECT_EQ(attr(c.col, c.row), c.a) << c.col << "," << c.row;
  }
}

TEST_F(PointerTest, LastColumnAndLastRowShowWhatFitsOnThePage) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) put(c, r, static_cast<std::uint8_t>('a' + (c + r) % 26), 0x17);
  const std::vector<std::uint16_t> page = platform::machine().text_page;
  const auto differing = [&page] {
    std::vector<int> out;
    for (size_t i = 0; i < page.size(); ++i)
      if (platform::machine().text_page[i] != page[i]) out.push_back(static_cast<int>(i));
    return out;
  };
  // Last column (the driver's range ends at its left edge): only the left
  // half of the block is written.
  move(79 * 8, 5 * 16 + 2);
  EXPECT_EQ(differing(), (std::vector<int>{5 * 80 + 79, 6 * 80 + 79}));
  EXPECT_EQ(chr(79, 5), 219);
  EXPECT_EQ(chr(79, 6), 220);
  const std::uint8_t under[4] = {static_cast<std::uint8_t>(page[5 * 80 + 79]),
                                 static_cast<std::uint8_t>(page[6 * 80 + 79]), 0, 0};
  const Glyphs got = pointer_glyphs(16), want = expected_glyphs(under, 0, 2, 16);
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
  // The bottom-right cell: the top-left piece alone.
  move(79 * 8, 24 * 16 + 9);
  EXPECT_EQ(differing(), (std::vector<int>{24 * 80 + 79}));
  EXPECT_EQ(chr(79, 24), 219);
  // The driver's range ends one row below the page: nothing of it is shown.
  move(30 * 8, 25 * 16);
  EXPECT_EQ(ui::mouse_row, 25);
  EXPECT_TRUE(differing().empty());
  // Back on the page, all is where it was.
  move(30 * 8, 3 * 16);
  move(600, 40);
  EXPECT_EQ(differing(), (std::vector<int>{2 * 80 + 75, 2 * 80 + 76, 3 * 80 + 75, 3 * 80 + 76}));
}

TEST_F(PointerTest, LastColumnPatchLeavesTheNextRowAlone) {
  std::fill(ui::text_screen.screen_buffer.begin(), ui::text_screen.screen_buffer.end(), std::uint16_t{0x1778});
  ui::flush_screen();
  ui::pointer_show(79 * 8 + 1, 10 * 16 + 1);
  ASSERT_EQ(ui::pointer_visible, 1);
  ui::flush_screen();
  EXPECT_EQ(chr(79, 10), 219);
  EXPECT_EQ(chr(79, 11), 220);
  EXPECT_EQ(chr(0, 11), 'x');
  EXPECT_EQ(chr(0, 12), 'x');
}

TEST_F(PointerTest, EightLineFontUsesTheFirstEightRowsOfTheArrow) {
  platform::machine().video.char_height = 8;
  ui::measure_screen();
  ASSERT_EQ(ui::mouse_present, 1);
  EXPECT_EQ(platform::machine().mouse.max_y, 25 * 8);
  put_block(10, 7, ABCD, 0x1E);
  // y offset 5: arrow rows 8 and on would reach the lower cells' last rows.
  move(83, 7 * 8 + 5);
  EXPECT_EQ(ui::mouse_row, 7);
  expect_pointer_cells(10, 7);
  EXPECT_EQ(pointer_glyphs(8), expected_glyphs(ABCD, 3, 5, 8));
  for (std::uint8_t c : ui::POINTER_CHARS)
    EXPECT_EQ(std::memcmp(platform::machine().font[c] + 8, platform::FONT_8X16[c] + 8, 8), 0) << int(c);
  ui::mouse_shutdown();
  EXPECT_TRUE(pointer_glyphs_original());
}

class PatchTest : public PointerTest {
 protected:
  void SetUp() override {
    PointerTest::SetUp();
    auto& buf = ui::text_screen.screen_buffer;
    std::fill(buf.begin(), buf.end(), std::uint16_t{0x1720});
    for (int slot = 0; slot < 4; ++slot) buffer(10 + slot / 2, 5 + slot % 2) = static_cast<std::uint16_t>(0x1E00 | ABCD[slot]);
    ui::flush_screen();
    ui::pointer_show(83, 85);
    ASSERT_EQ(ui::pointer_visible, 1);
  }
  static std::uint16_t& buffer(int col, int row) {
    return ui::text_screen.screen_buffer[static_cast<size_t>((row - ui::top_rows()) * ui::screen_cols + col)];
  }
};

TEST_F(PatchTest, KeepsThePointerAndCountsChangedCells) {
  expect_pointer_cells(10, 5);
  // (first cell, count) of the copy; cells changed in the source; the count
  // returned; what the source shows afterwards, top-left, bottom-left, top-right, bottom-right.
  struct Case {
    const char* what;
    int start_row, start_col, count;
    bool change_tl, change_br;
    int changed;
    std::uint8_t after[4];
  };
  const Case cases[] = {
      {"nothing changed", 2, 0, 23 * 80, false, false, 0, {219, 220, 221, 222}},
      {"two changed", 2, 0, 23 * 80, true, true, 2, {'Q', 220, 221, 'R'}},
      {"row 5 only", 5, 0, 80, true, true, 1, {'Q', 'B', 221, 'R'}},
      {"up to the top-left cell", 5, 0, 11, false, true, 0, {219, 'B', 'C', 'R'}},
      {"from the bottom-right cell", 6, 11, 69, true, true, 1, {'Q', 'B', 'C', 'R'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint16_t> src(ui::text_screen.screen_buffer.begin(), ui::text_screen.screen_buffer.end());
    const auto at = [&src](int col, int row) -> std::uint16_t& {
      return src[static_cast<size_t>((row - 2) * 80 + col)];
    };
    if (c.change_tl) at(10, 5) = 0x4F00 | 'Q';
    if (c.change_br) at(11, 6) = 0x4F00 | 'R';
    const int start = c.start_row * 80 + c.start_col;
    EXPECT_EQ(ui::pointer_patch(start, c.count, &at(c.start_col, c.start_row)), c.changed);
    for (int slot = 0; slot < 4; ++slot)
      EXPECT_EQ(static_cast<std::uint8_t>(at(10 + slot / 2, 5 + slot % 2)), c.after[slot]) << "slot " << slot;
  }
}

TEST_F(PatchTest, FlushRedrawsThePointerOverNewCharacters) {
  buffer(10, 5) = 0x4F00 | 'Q';
  ui::flush_screen();
  expect_pointer_cells(10, 5);
  EXPECT_EQ(attr(10, 5), 0x4F);
  const std::uint8_t under[4] = {'Q', 'B', 'C', 'D'};
  EXPECT_EQ(pointer_glyphs(16), expected_glyphs(under, 3, 5, 16));
  ui::pointer_hide();
  EXPECT_EQ(ui::pointer_visible, 0);
  EXPECT_EQ(ui::pointer_tracking, 0);
  EXPECT_EQ(chr(10, 5), 'Q');
  EXPECT_EQ(chr(10, 6), 'B');
  EXPECT_EQ(chr(11, 5), 'C');
  EXPECT_EQ(chr(11, 6), 'D');
  // Hidden: the copy is left as it is, and the mouse no longer draws.
  std::vector<std::uint16_t> src(ui::text_screen.screen_buffer.begin(), ui::text_screen.screen_buffer.end());
  const std::vector<std::uint16_t> copy = src;
  EXPECT_EQ(ui::pointer_patch(2 * 80, 23 * 80, src.data()), 0);
  EXPECT_EQ(src, copy);
  move(200, 200);
  EXPECT_EQ(chr(25, 12), ' ');
}

TEST_F(PatchTest, StatusLineCopyKeepsAPointerThere) {
  ui::pointer_hide();
  ui::pointer_show(0, 0);
  ui::draw_status_line();
  EXPECT_EQ(chr(0, 0), 219);
  EXPECT_EQ(chr(0, 1), 220);
  EXPECT_EQ(chr(1, 0), 221);
  EXPECT_EQ(chr(1, 1), 222);
  ui::pointer_hide();
  EXPECT_NE(chr(0, 0), 219);
}

TEST_F(PointerTest, ShutdownGivesTheGlyphsBack) {
  put_block(10, 5, ABCD, 0x1E);
  move(83, 85);
  ASSERT_FALSE(pointer_glyphs_original());
  ui::mouse_shutdown();
  EXPECT_TRUE(pointer_glyphs_original());
  EXPECT_EQ(ui::mouse_present, 0);
  EXPECT_EQ(ui::pointer_tracking, 0);

  // Started again while drawn (a screen resize): the backup stays the font's own.
  start(true);
  move(83, 85);
  ui::measure_screen();
  move(200, 200);
  ASSERT_FALSE(pointer_glyphs_original());
  ui::mouse_shutdown();
  EXPECT_TRUE(pointer_glyphs_original());
}

TEST_F(PointerTest, UserScreenViewGivesGlyphsBackAndShowsThePointerAtTheTopLeft) {
  move(300, 200);
  ASSERT_FALSE(pointer_glyphs_original());
  ui::restore_user_screen();
  EXPECT_TRUE(pointer_glyphs_original());
  EXPECT_EQ(platform::machine().mouse.handler, nullptr);
  ui::resume_after_user_screen();
  ASSERT_EQ(ui::mouse_present, 1);
  EXPECT_EQ(ui::pointer_visible, 1);
  EXPECT_EQ(ui::pointer_tracking, 1);
  EXPECT_EQ(chr(0, 0), 219);
  EXPECT_EQ(chr(1, 1), 222);
  ui::pointer_hide();
  const std::uint8_t under[4] = {chr(0, 0), chr(0, 1), chr(1, 0), chr(1, 1)};
  ui::pointer_show(0, 0);
  EXPECT_EQ(pointer_glyphs(16), expected_glyphs(under, 0, 0, 16));
}

// A frontend that draws cells as Unicode glyphs (the terminal) would show the
// borrowed characters as blocks: the mouse works, the pointer is never drawn.
TEST_F(PointerTest, WithoutFontRamThePointerIsNeverDrawn) {
  frontend.set_font_ram_shown(false);
  start(true);
  ASSERT_EQ(ui::mouse_present, 1);
  std::fill(ui::text_screen.screen_buffer.begin(), ui::text_screen.screen_buffer.end(), std::uint16_t{0x1778});
  ui::flush_screen();
  const std::vector<std::uint16_t> page = platform::machine().text_page;
  const struct { int x, y; } moves[] = {{83, 85}, {86, 90}, {79 * 8, 24 * 16}, {0, 0}, {320, 200}};
  for (const auto& mv : moves) {
    move(mv.x, mv.y);
    EXPECT_EQ(ui::mouse_col, mv.x / 8);
    EXPECT_EQ(ui::mouse_row, mv.y / 16);
    ui::flush_screen();
  }
  ui::pointer_show(0, 0);
  ui::pointer_refresh();
  EXPECT_EQ(ui::pointer_visible, 0);
  ui::restore_user_screen();
  ui::resume_after_user_screen();
  ASSERT_EQ(ui::mouse_present, 1);
  EXPECT_EQ(ui::pointer_visible, 0);
  ui::flush_screen();
  move(100, 100);
  EXPECT_EQ(ui::mouse_col, 12);
  for (size_t i = 2 * 80; i < page.size(); ++i) EXPECT_EQ(platform::machine().text_page[i], page[i]) << i;
  for (std::uint16_t cell : platform::machine().text_page) {
    const auto ch = static_cast<std::uint8_t>(cell);
    EXPECT_TRUE(ch < 219 || ch > 222) << int(ch);
  }
  EXPECT_EQ(std::memcmp(platform::machine().font, platform::FONT_8X16, sizeof platform::machine().font), 0);
}

// In a real window (SDL's dummy driver): the arrow in the cells' colours with
// an outline in their background, and no second, desktop pointer over it.
TEST(PointerWindow, ArrowInTheCellColoursAndNoDesktopPointer) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
  platform::WindowFrontend window;
  // The window takes its size from the machine: not from an earlier test's.
  platform::reset_machine(clock.get(), nullptr);
  std::string error;
  ASSERT_TRUE(window.start(error)) << error;
  platform::reset_machine(clock.get(), &window);
  platform::Machine& m = platform::machine();
  m.video.cursor_row = 200;  // no blinking cursor in the probes
  ui::reset_settings();
  ui::measure_screen();
  ASSERT_EQ(ui::mouse_present, 1);
  // Cells of a solid glyph, yellow on blue.
  std::memset(m.font[1], 0xFF, sizeof m.font[1]);
  constexpr std::uint8_t SOLID[4] = {1, 1, 1, 1};
  put_block(10, 5, SOLID, 0x1E);
  const auto frame = [] {
    SDL_Delay(20);
    platform::text_page_changed();
  };
  frame();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  move(83, 85);
  frame();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  std::vector<std::uint32_t> shot;
  int w = 0, h = 0;
  ASSERT_TRUE(window.read_back(m, shot, w, h));
  ASSERT_EQ(w, 640);
  const auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * w + x] & 0xFFFFFF; };
  constexpr std::uint32_t BLUE = 0x0000AA, YELLOW = 0xFFFF55;
  // Arrow row 0 (fill 40, edge B0) and row 3 (fill 78, edge 86, reaching
  // into the right-hand cell) at pixel (83, 85).
  const struct { int x, y; std::uint32_t colour; } probes[] = {
      {82, 85, YELLOW}, {83, 85, BLUE}, {84, 85, YELLOW}, {85, 85, BLUE}, {86, 85, BLUE}, {87, 85, YELLOW},
      {83, 88, BLUE}, {84, 88, YELLOW}, {87, 88, YELLOW}, {88, 88, BLUE}, {89, 88, BLUE}, {90, 88, YELLOW}};
  for (const auto& p : probes) EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << "," << p.y;
  ui::mouse_shutdown();
  frame();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  window.stop();
  platform::reset_machine(clock.get(), nullptr);
}

}  // namespace
