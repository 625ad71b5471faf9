// Text in the four fonts, graph_printf, and PNG snapshots, by pixel probes.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

using namespace platform;

// The box around every pixel of one colour; empty when there is none.
struct Box {
  // The box starts inside out, with left and top one past the last pixel and right and bottom at
  // -1, so the first match sets all four sides through min and max. Check empty() before using the
  // sizes: an untouched box has a width of -1 - 640 + 1 = -640.
  int left = 640, top = 480, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};
// Scans the whole screen and compares colour numbers, so anything drawn earlier in the same colour
// widens the box. That is why the tests call cleardevice between two measurements.
Box box_of(int colour) {
  Box b;
  for (int y = 0; y < Framebuffer::HEIGHT; ++y)
    for (int x = 0; x < Framebuffer::WIDTH; ++x)
      if (framebuffer().at(x, y) == colour) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

class GraphicsText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is handed pointers to the fixture's own clock and frontend. As members they
    // outlive the test body and TearDown, so closegraph still runs while both exist.
    reset_machine(&clock_, &frontend_);
    reset_graphics();
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    // A fatal failure in SetUp makes gtest skip the test body, so no test draws without an active
    // screen.
    ASSERT_TRUE(graphics_active());
  }
  void TearDown() override { closegraph(); }
  VirtualClock clock_;
  HeadlessFrontend frontend_;
};

TEST_F(GraphicsText, BitmapFontCellHasItsTopLeftCornerAtXY) {
  // CP437 0xDB is the full block: the whole 8x8 cell.
  setcolor(14);
  outtextxy(100, 50, "\xDB");
  const Box b = box_of(14);
  EXPECT_EQ(b.left, 100);
  EXPECT_EQ(b.top, 50);
  EXPECT_EQ(b.width(), 8);
  EXPECT_EQ(b.height(), 8);

  // 'H' of the 8x8 font: two columns of two pixels, a bar on row 3, row 7 empty.
  cleardevice();
  outtextxy(200, 60, "H");
  EXPECT_EQ(framebuffer().at(200, 60), 14);
  EXPECT_EQ(framebuffer().at(202, 60), 0);
  EXPECT_EQ(framebuffer().at(203, 63), 14);
  EXPECT_EQ(framebuffer().at(200, 67), 0);
  EXPECT_EQ(box_of(14).top, 60);
  EXPECT_EQ(box_of(14).left, 200);

  // Size 2 doubles the cell; the next character starts 16 pixels on.
  cleardevice();
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
  outtextxy(10, 10, "\xDB\xDB");
  const Box b2 = box_of(14);
  EXPECT_EQ(b2.left, 10);
  EXPECT_EQ(b2.top, 10);
  EXPECT_EQ(b2.width(), 32);
  EXPECT_EQ(b2.height(), 16);
}

TEST_F(GraphicsText, BitmapTextIsClippedAtTheEdgeNotWrapped) {
  setcolor(10);
  // The first cell would cover x 636 to 643 and y 476 to 483, so only 4 columns and 4 rows of it
  // are on screen. The second starts at x 644 and is wholly outside.
  outtextxy(636, 476, "\xDB\xDB");
  EXPECT_EQ(framebuffer().at(639, 479), 10);
  EXPECT_EQ(framebuffer().at(636, 476), 10);
  EXPECT_EQ(framebuffer().at(0, 0), 0);
  // A write running past the end of row 476 in row-by-row memory would land at the start of row
  // 477.
  EXPECT_EQ(framebuffer().at(0, 477), 0);
  const Box b = box_of(10);
  EXPECT_EQ(b.width() * b.height(), 4 * 4);
}

TEST_F(GraphicsText, TextwidthOfFontZeroIsEightPixelsPerCharacterTimesSize) {
  for (int size = 1; size <= 4; ++size) {
    settextstyle(DEFAULT_FONT, HORIZ_DIR, size);
    EXPECT_EQ(textwidth(""), 0);
    EXPECT_EQ(textwidth("Speed,"), 8 * 6 * size);
    EXPECT_EQ(textwidth("1000 "), 8 * 5 * size);
    // The user size scales only the stroked fonts.
    setusercharsize(3, 1, 3, 1);
    // At size 3 this is still 8 * 5 * 3 = 120, not three times that.
    EXPECT_EQ(textwidth("1000 "), 8 * 5 * size);
  }
}

TEST_F(GraphicsText, StrokedTextStartsAtXYAndFitsItsTextwidth) {
  for (int font : {TRIPLEX_FONT, SMALL_FONT, SCRIPT_FONT}) {
    SCOPED_TRACE(font);
    cleardevice();
    settextstyle(font, HORIZ_DIR, 4);
    setcolor(11);
    const char* text = "HIJ Model";
    outtextxy(50, 100, text);
    const Box b = box_of(11);
    ASSERT_FALSE(b.empty());
    const int w = textwidth(text);
    EXPECT_GT(w, 0);
    // Capital tops on y; nothing left of x nor past the measured width.
    EXPECT_EQ(b.top, 100);
    EXPECT_GE(b.left, 50);
    // The text has nine characters, so w / 9 is one average advance: the blank space before the
    // first stroke may be no wider than that.
    EXPECT_LE(b.left, 50 + w / 9);
    EXPECT_LE(b.right, 50 + w);
    // The lower bound catches text drawn much smaller than textwidth measures it.
    EXPECT_GE(b.right, 50 + w * 8 / 10);
    EXPECT_GE(textheight(text), b.height() - 1);
  }
}

TEST_F(GraphicsText, StrokedTextGrowsWithSizeAndUserCharSize) {
  int last = 0;
  for (int size = 1; size <= 10; ++size) {
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, size);
    const int w = textwidth("Cache speed");
    // Growth must be strict at each step, and since last starts at 0, size 1 must also have a
    // positive width.
    EXPECT_GT(w, last) << size;
    last = w;
  }

  setcolor(15);
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
  outtextxy(20, 20, "Please, wait.");
  const Box plain = box_of(15);
  const int plain_w = textwidth("Please, wait.");
  cleardevice();
  // This has to come after settextstyle, which would reset the factors. The order is x multiplier,
  // x divisor, y multiplier, y divisor.
  setusercharsize(2, 1, 2, 1);
  outtextxy(20, 20, "Please, wait.");
  const Box twice = box_of(15);
  EXPECT_NEAR(textwidth("Please, wait."), 2 * plain_w, 1);
  EXPECT_NEAR(twice.width(), 2 * plain.width(), 3);
  EXPECT_NEAR(twice.height(), 2 * plain.height(), 3);
  EXPECT_EQ(twice.top, 20);

  // Only one axis: (1,2,1,1) halves the width and keeps the height.
  cleardevice();
  // The new factors replace the earlier 2/1 instead of multiplying with it, so the result is
  // compared with plain, not with twice.
  setusercharsize(1, 2, 1, 1);
  outtextxy(20, 20, "Please, wait.");
  const Box narrow = box_of(15);
  EXPECT_NEAR(narrow.width(), plain.width() / 2, 2);
  EXPECT_EQ(narrow.height(), plain.height());

  // settextstyle puts the user factors back to 1/1.
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
  EXPECT_EQ(textwidth("Please, wait."), plain_w);
}

TEST_F(GraphicsText, ModelNameIsStretchedToAboutThreeHundredPixels) {
  // The schedule graph: setusercharsize(100, textwidth(name) / 3, 1, 2).
  for (const char* name : {"CD-ROM X1", "A much longer drive model name!!"}) {
    SCOPED_TRACE(name);
    settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
    const int w = textwidth(name);
    ASSERT_GE(w / 3, 1);
    // The width was measured at factors 1/1, so scaling by 100 / (w / 3) brings it near 300. With
    // w = 100, w / 3 is 33 and the result is about 303.
    setusercharsize(100, w / 3, 1, 2);
    // Integer division drops up to two pixels of w, an error that matters more for short names.
    // The tolerance therefore shrinks as w grows: for w = 100 it is 9 + 2 = 11.
    EXPECT_NEAR(textwidth(name), 300, 300.0 * 3 / w + 2);
  }
  // The panel: font 1 size 4, setusercharsize(100, textwidth(text) / 2, 1, 1).
  settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
  const char* text = "Model : CD-ROM X1";
  const int w = textwidth(text);
  setusercharsize(100, w / 2, 1, 1);
  EXPECT_NEAR(textwidth(text), 200, 200.0 * 2 / w + 2);
}

TEST_F(GraphicsText, ZeroDivisorLeavesTheAxisAtOneToOne) {
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
  const int w = textwidth("");  // an empty model name
  const int plain = textwidth("abc");
  // The y divisor is a literal 0, and the x divisor w / 3 is 0 for any width below 3.
  setusercharsize(100, w / 3, 1, 0);
  EXPECT_EQ(textwidth("abc"), plain);
  outtextxy(10, 10, "abc");  // must not divide by zero
}

TEST_F(GraphicsText, CharactersOutsideAsciiDrawInStrokedFonts) {
  settextstyle(TRIPLEX_FONT, HORIZ_DIR, 2);
  setcolor(13);
  // Bytes from 0x80 up are negative where char is signed, so they must be made unsigned before
  // they can serve as a glyph index.
  outtextxy(10, 10, "\x80\xE4\x01");
  EXPECT_FALSE(box_of(13).empty());
  EXPECT_GT(textwidth("\x80"), 0);
}

// A Cyrillic letter of code page 866 in a stroked font is its 8x16 glyph
// scaled to the font's capitals and an H's advance, not a '?'; its text is
// marked so.
TEST_F(GraphicsText, Cp866LettersInStrokedFontsAreTheirGlyphs) {
  for (int font : {TRIPLEX_FONT, SCRIPT_FONT}) {
    SCOPED_TRACE(font);
    settextstyle(font, HORIZ_DIR, 4);
    setcolor(11);
    cleardevice();
    outtextxy(50, 100, "H");
    const Box h = box_of(11);
    cleardevice();
    outtextxy(50, 100, "?");
    std::vector<std::uint8_t> question;
    // Keeps a row-by-row copy of the screen, because the next cleardevice wipes it. Pixel (x, y)
    // is at y * 640 + x, the index used in the comparison below.
    for (int y = 0; y < 480; ++y) question.insert(question.end(), framebuffer().row(y), framebuffer().row(y) + 640);
    cleardevice();
    outtextxy(50, 100, "\x8f");  // П
    const Box p = box_of(11);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.top, 100) << "capital tops on y";
    EXPECT_NEAR(p.height(), h.height(), 3) << "as high as the font's capitals";
    EXPECT_EQ(textwidth("\x8f"), textwidth("H"));
    int differ = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) differ += (framebuffer().at(x, y) == 11) != (question[y * 640 + x] == 11);
    EXPECT_GT(differ, 20) << "not the question mark";
    // Calling back() on an empty list is undefined, so this check has to be fatal. The last entry
    // is taken as the text just drawn.
    ASSERT_FALSE(screen_texts().empty());
    EXPECT_TRUE(screen_texts().back().cp866);
  }
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
  outtextxy(10, 10, "\x8f");
  EXPECT_FALSE(screen_texts().back().cp866) << "the bitmap font is code page 437";
}

// is_long selects the type passed through the variable arguments, which must match %ld or %d. With
// is_long false, value has to fit in an int.
struct FormatCase {
  const char* format;
  long value;
  bool is_long;
  const char* expected;
};

TEST_F(GraphicsText, GraphPrintfFormatsDrawsAndCounts) {
  // The lowest value is written as -2147483647L - 1 because 2147483648 does not fit a 32-bit long
  // before the minus applies. A lone % at the end of a format is expected to come out as itself.
  const FormatCase cases[] = {
      {"%d ", 42, false, "42 "},
      {"%d ", -1500, false, "-1500 "},
      {"%d ", 0, false, "0 "},
      {"%ld ", 2147483647L, true, "2147483647 "},
      {"%ld ", -2147483647L - 1, true, "-2147483648 "},
      {"Speed : %d kb/sec", 1234, false, "Speed : 1234 kb/sec"},
      {"Cache index : %d %", 57, false, "Cache index : 57 %"},
      {"%5d|", 42, false, "   42|"},
      {"%-4d|", 7, false, "7   |"},
      {"%03d", 7, false, "007"},
      {"100%% %d", 1, false, "100% 1"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string s = c.is_long ? graph_format(c.format, c.value) : graph_format(c.format, static_cast<int>(c.value));
    EXPECT_EQ(s, c.expected);
    cleardevice();
    setcolor(15);
    const int n = c.is_long ? graph_printf(30, 40, c.format, c.value) : graph_printf(30, 40, c.format, static_cast<int>(c.value));
    // The return value is the number of characters produced, so "42 " gives 3.
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
    // What it drew is what outtextxy draws of the expected text.
    std::vector<std::uint8_t> drawn;
    // Rows 40 to 47 cover the full cell, as this test never leaves the 8x8 font at size 1.
    for (int y = 40; y < 48; ++y)
      for (int x = 0; x < 640; ++x) drawn.push_back(framebuffer().at(x, y));
    cleardevice();
    outtextxy(30, 40, c.expected);
    std::vector<std::uint8_t> want;
    for (int y = 40; y < 48; ++y)
      for (int x = 0; x < 640; ++x) want.push_back(framebuffer().at(x, y));
    EXPECT_EQ(drawn, want);
  }
}

// Reads a PNG back with libpng as RGB, independently of how it was written.
std::vector<std::uint8_t> read_png_rgb(const std::string& path, int& w, int& h) {
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<std::uint8_t> px;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return px;
  // The format must be chosen before the buffer is sized, since PNG_IMAGE_SIZE depends on it:
  // three bytes per pixel here.
  img.format = PNG_FORMAT_RGB;
  px.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means tightly packed rows. If decoding fails the pixels are cleared but w
  // and h are still set, so callers must check the size of the result too.
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) px.clear();
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  return px;
}

TEST_F(GraphicsText, PngSnapshotHoldsThePaletteColours) {
  for (int c = 0; c < 16; ++c) {
    setfillstyle(SOLID_FILL, c);
    // Sixteen stripes of 40 pixels fill the 640 columns exactly. The right edge of bar is
    // inclusive, hence + 39.
    bar(c * 40, 0, c * 40 + 39, 479);
  }
  setcolor(15);
  line(0, 479, 639, 479);
  const std::string path = std::string(TELVORN_TEST_TMP) + "/graphics_palette.png";
  // Removes the picture of an earlier run, so that a stale file cannot satisfy the checks.
  std::remove(path.c_str());
  ASSERT_TRUE(save_png(path.c_str()));
  int w = 0, h = 0;
  const std::vector<std::uint8_t> rgb = read_png_rgb(path, w, h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  ASSERT_EQ(rgb.size(), 640u * 480u * 3u);
  auto at = [&](int x, int y) {
    // Three bytes per pixel: (40, 10) starts at byte (10 * 640 + 40) * 3 = 19320.
    const size_t i = (static_cast<size_t>(y) * 640 + x) * 3;
    return static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  };
  // The standard VGA colours, written out here rather than taken from the code.
  const std::uint32_t vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int c = 0; c < 16; ++c) {
    // Probes the first and last column of each stripe, for example x 40 and 79 for colour 1, so a
    // shift by one pixel shows up.
    EXPECT_EQ(at(c * 40, 10), vga[c]) << c;
    EXPECT_EQ(at(c * 40 + 39, 300), vga[c]) << c;
  }
  // x 5 lies in the black stripe, so white here can only come from the line drawn over the bottom
  // row.
  EXPECT_EQ(at(5, 479), 0xFFFFFFu);
}

TEST_F(GraphicsText, PngToAnUnwritablePathFails) {
  EXPECT_FALSE(save_png("/nonexistent-dir/x.png"));
  EXPECT_FALSE(save_png(static_cast<const char*>(nullptr)));
}

}  // namespace
