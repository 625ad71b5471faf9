// Pixel probes of the graphics operations: lines, bars, entering and leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/fonts/fonts.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

using namespace platform;

// Counts what the graphics layer tells its frontend.
class RecordingFrontend final : public Frontend {
 public:
  bool graphics = true;
  std::vector<bool> modes;
  int changes = 0, text_repaints = 0;
  void pump(Machine&) override {}
  void idle(Machine&, std::uint64_t) override {}
  void text_changed(Machine&) override { ++text_repaints; }
  void measure(int& cols, int& rows) override { cols = 80; rows = 25; }
  void show_user_screen(Machine&, bool) override {}
  bool has_graphics() const override { return graphics; }
  void graphics_mode(Machine&, bool on) override { modes.push_back(on); }
  void graphics_changed(Machine&, const Framebuffer&) override { ++changes; }
};

class GraphicsOps : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine(&clock_, &frontend_);
    reset_graphics();
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    ASSERT_TRUE(graphics_active());
  }
  void TearDown() override { closegraph(); }
  static int lit(int colour) {
    int n = 0;
    for (int y = 0; y < Framebuffer::HEIGHT; ++y)
      for (int x = 0; x < Framebuffer::WIDTH; ++x) n += framebuffer().at(x, y) == colour;
    return n;
  }
  VirtualClock clock_;
  RecordingFrontend frontend_;
};

TEST_F(GraphicsOps, InitgraphGivesBlackScreenAndDefaults) {
  EXPECT_EQ(lit(0), Framebuffer::WIDTH * Framebuffer::HEIGHT);
  EXPECT_EQ(getcolor(), 15);
  EXPECT_EQ(textwidth("ab"), 16);  // font 0 size 1
  EXPECT_EQ(frontend_.modes, std::vector<bool>{true});
}

struct LineCase {
  const char* what;
  int x1, y1, x2, y2;
  std::vector<std::pair<int, int>> on;   // pixels that must be drawn
  std::vector<std::pair<int, int>> off;  // pixels that must stay black
  int count;                             // pixels drawn in all
};

TEST_F(GraphicsOps, LineDrawsBothEndPointsAndClipsAtTheEdges) {
  const LineCase cases[] = {
      {"horizontal", 10, 20, 70, 20, {{10, 20}, {70, 20}, {40, 20}}, {{9, 20}, {71, 20}, {40, 21}}, 61},
      {"vertical upward", 5, 100, 5, 40, {{5, 100}, {5, 40}}, {{5, 39}, {5, 101}, {6, 70}}, 61},
      {"diagonal", 0, 0, 30, 30, {{0, 0}, {15, 15}, {30, 30}}, {{1, 0}, {31, 31}}, 31},
      // slope 1/2: x = 20 + 2k has y = 10 + k
      {"shallow", 20, 10, 80, 40, {{20, 10}, {24, 12}, {80, 40}}, {{24, 11}, {81, 40}}, 61},
      {"steep reversed", 50, 90, 40, 30, {{50, 90}, {40, 30}, {45, 60}}, {{50, 91}, {40, 29}}, 61},
      {"single point", 7, 7, 7, 7, {{7, 7}}, {{8, 7}, {7, 8}}, 1},
      // (-20,-10)-(40,20): slope 1/2 crosses (0,0); x 0..40 visible
      {"clipped top-left", -20, -10, 40, 20, {{0, 0}, {20, 10}, {40, 20}}, {{0, 1}, {41, 20}}, 41},
      {"clipped right", 600, 100, 700, 100, {{600, 100}, {639, 100}}, {{599, 100}}, 40},
      {"clipped bottom", 300, 470, 300, 520, {{300, 470}, {300, 479}}, {{300, 469}}, 10},
      {"far end points", -32768, 240, 32767, 240, {{0, 240}, {639, 240}}, {{0, 239}, {0, 241}}, 640},
      {"entirely off screen", -50, -50, -10, -5, {}, {{0, 0}}, 0},
      {"passing outside a corner", 650, -20, 700, 30, {}, {{639, 0}}, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    cleardevice();
    setcolor(12);
    line(c.x1, c.y1, c.x2, c.y2);
    for (auto [x, y] : c.on) EXPECT_EQ(framebuffer().at(x, y), 12) << x << "," << y;
    for (auto [x, y] : c.off) EXPECT_EQ(framebuffer().at(x, y), 0) << x << "," << y;
    EXPECT_EQ(lit(12), c.count);
  }
}

TEST_F(GraphicsOps, FarOffLineCostsNoMoreThanTheScreen) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) line(-2000000000, -1000000000, 2000000000, 1000000000);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 1.0);
  // It passes through (0, 0) with slope 1/2, so (2k, k) is on it.
  EXPECT_EQ(framebuffer().at(0, 0), 15);
  EXPECT_EQ(framebuffer().at(200, 100), 15);
}

TEST_F(GraphicsOps, BarFillsInclusiveBoundsAndEmptyFillErases) {
  setfillstyle(SOLID_FILL, 4);
  bar(10, 20, 30, 40);
  EXPECT_EQ(lit(4), 21 * 21);
  for (auto [x, y] : {std::pair{10, 20}, {30, 40}, {10, 40}, {30, 20}}) EXPECT_EQ(framebuffer().at(x, y), 4);
  for (auto [x, y] : {std::pair{9, 20}, {31, 40}, {10, 19}, {30, 41}}) EXPECT_EQ(framebuffer().at(x, y), 0);

  setfillstyle(EMPTY_FILL, 0);
  bar(15, 25, 20, 30);
  EXPECT_EQ(framebuffer().at(15, 25), 0);
  EXPECT_EQ(framebuffer().at(20, 30), 0);
  EXPECT_EQ(framebuffer().at(14, 25), 4);
  EXPECT_EQ(framebuffer().at(21, 30), 4);
  EXPECT_EQ(lit(4), 21 * 21 - 6 * 6);

  // Past the edges it is cut, not wrapped.
  setfillstyle(SOLID_FILL, 9);
  bar(630, 470, 700, 500);
  EXPECT_EQ(lit(9), 10 * 10);
  EXPECT_EQ(framebuffer().at(639, 479), 9);
}

TEST_F(GraphicsOps, LineClipKeepsEveryLineInsideItsRectangle) {
  // A clipped line has the pixels of the whole line that lie inside.
  const std::pair<int, int> ends[][2] = {{{-50, 10}, {700, 300}}, {{100, -40}, {130, 500}},
                                         {{0, 150}, {639, 150}}, {{320, 0}, {320, 479}}, {{10, 10}, {590, 390}}};
  for (const auto& e : ends) {
    cleardevice();
    line(e[0].first, e[0].second, e[1].first, e[1].second);
    const Framebuffer whole = framebuffer();
    cleardevice();
    set_line_clip(50, 100, 400, 300);
    line(e[0].first, e[0].second, e[1].first, e[1].second);
    reset_line_clip();
    int inside = 0;
    for (int y = 0; y < Framebuffer::HEIGHT; ++y)
      for (int x = 0; x < Framebuffer::WIDTH; ++x) {
        const bool in = x >= 50 && x <= 400 && y >= 100 && y <= 300;
        ASSERT_EQ(framebuffer().at(x, y), in ? whole.at(x, y) : 0) << x << "," << y;
        inside += in && whole.at(x, y) != 0;
      }
    EXPECT_GT(inside, 0);
  }
  line(0, 0, 639, 479);  // the clip is gone
  EXPECT_EQ(framebuffer().at(639, 479), 15);
}

TEST_F(GraphicsOps, TextsAreKeptAsTextBesideAPictureWithoutThem) {
  setcolor(7);
  line(0, 20, 639, 20);
  setcolor(14);
  outtextxy(10, 16, "Total");
  int on_screen = 0, in_picture = 0;
  for (int y = 16; y < 24; ++y)
    for (int x = 10; x < 50; ++x) {
      on_screen += framebuffer().at(x, y) == 14;
      in_picture += picture_without_text().at(x, y) == 14;
    }
  EXPECT_GT(on_screen, 20) << "drawn on the screen";
  EXPECT_EQ(in_picture, 0) << "not in the picture";
  EXPECT_EQ(picture_without_text().at(300, 20), 7) << "lines are";
  ASSERT_EQ(screen_texts().size(), 1u);
  const ScreenText& t = screen_texts()[0];
  EXPECT_EQ(t.text, "Total");
  EXPECT_EQ(t.colour, 14);
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.width, 40);
  EXPECT_EQ(t.height, 8);
  // A value erased by a bar over most of it goes; a bar grazing a text's
  // last pixels (the panel's erase beside its label) does not.
  outtextxy(130, 40, "6600");
  outtextxy(425, 60, "NonFatal errors:");
  setfillstyle(EMPTY_FILL, 0);
  bar(130, 40, 175, 47);
  bar(550, 55, 630, 80);
  std::vector<std::string> left;
  for (const ScreenText& s : screen_texts()) left.push_back(s.text);
  EXPECT_EQ(left, (std::vector<std::string>{"Total", "NonFatal errors:"}));
  // Written over at the same place: the new text replaces the old.
  outtextxy(10, 16, "Other");
  ASSERT_EQ(screen_texts().size(), 2u);
  EXPECT_EQ(screen_texts().back().text, "Other");
  cleardevice();
  EXPECT_TRUE(screen_texts().empty());
}

TEST_F(GraphicsOps, CleardeviceBlackensEverything) {
  setfillstyle(SOLID_FILL, 15);
  bar(0, 0, 639, 479);
  cleardevice();
  EXPECT_EQ(lit(0), Framebuffer::WIDTH * Framebuffer::HEIGHT);
}

TEST_F(GraphicsOps, ColourNumbersAreKeptExactly) {
  for (int c = 0; c < 16; ++c) {
    setcolor(c);
    line(c, 0, c, 0);
    EXPECT_EQ(framebuffer().at(c, 0), c);
  }
}

TEST_F(GraphicsOps, DrawingTellsTheFrontendAndClosegraphRepaintsText) {
  const int before = frontend_.changes;
  line(0, 0, 10, 10);
  bar(0, 0, 5, 5);
  outtextxy(0, 0, "x");
  cleardevice();
  EXPECT_EQ(frontend_.changes - before, 4);
  const int repaints = frontend_.text_repaints;
  closegraph();
  EXPECT_FALSE(graphics_active());
  EXPECT_EQ(frontend_.modes, (std::vector<bool>{true, false}));
  EXPECT_GT(frontend_.text_repaints, repaints);
  // Out of graphics the frontend hears nothing more.
  const int after = frontend_.changes;
  line(0, 0, 10, 10);
  EXPECT_EQ(frontend_.changes, after);
}

// The operations write whole spans and glyph rows at once. A model of the
// screen set pixel by pixel, from the rules the operations follow, must come
// out the same on random shapes, many of them cut by the screen edges, over
// a random background that whatever is not drawn must keep.
class SpanModel : public GraphicsOps {
 protected:
  void SetUp() override {
    GraphicsOps::SetUp();
    model_.assign(Framebuffer::WIDTH * Framebuffer::HEIGHT, 0);
    for (int y = 0; y < Framebuffer::HEIGHT; ++y)
      for (int x = 0; x < Framebuffer::WIDTH; ++x) {
        const auto c = static_cast<std::uint8_t>(rng_() & 15);
        framebuffer().set(x, y, c);
        model_[y * Framebuffer::WIDTH + x] = c;
      }
  }
  void put(long long x, long long y, int colour) {
    if (x >= 0 && y >= 0 && x < Framebuffer::WIDTH && y < Framebuffer::HEIGHT)
      model_[static_cast<size_t>(y * Framebuffer::WIDTH + x)] = static_cast<std::uint8_t>(colour);
  }
  // The first pixel where the screen and the model differ, or "" when none.
  std::string difference() const {
    for (int y = 0; y < Framebuffer::HEIGHT; ++y) {
      const std::uint8_t* want = model_.data() + y * Framebuffer::WIDTH;
      if (std::equal(want, want + Framebuffer::WIDTH, framebuffer().row(y))) continue;
      for (int x = 0; x < Framebuffer::WIDTH; ++x)
        if (framebuffer().at(x, y) != model_[y * Framebuffer::WIDTH + x])
          return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(framebuffer().at(x, y)) +
                 " instead of " + std::to_string(model_[y * Framebuffer::WIDTH + x]);
    }
    return "";
  }
  int any(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::mt19937 rng_{20261222};
  std::vector<std::uint8_t> model_;
};

TEST_F(SpanModel, BarsOfEveryPatternFollowTheScreenColumnsAndRows) {
  for (int pattern = 0; pattern < 12; ++pattern) {
    const int colour = 1 + pattern;
    // The pattern over the whole screen, cut into 8x8 tiles that must all agree.
    setfillstyle(pattern, colour);
    bar(0, 0, Framebuffer::WIDTH - 1, Framebuffer::HEIGHT - 1);
    std::vector<std::uint8_t> tile(64);
    for (int k = 0; k < 64; ++k) tile[k] = framebuffer().at(k & 7, k / 8);
    int off_tile = 0;
    for (int y = 0; y < Framebuffer::HEIGHT; ++y)
      for (int x = 0; x < Framebuffer::WIDTH; ++x) {
        const std::uint8_t px = framebuffer().row(y)[x];
        off_tile += (px != 0 && px != colour) || px != tile[(y & 7) * 8 + (x & 7)];
      }
    ASSERT_EQ(off_tile, 0) << "pattern " << pattern;
    if (pattern == EMPTY_FILL) {
      EXPECT_EQ(std::count(tile.begin(), tile.end(), 0), 64);
    } else if (pattern == SOLID_FILL) {
      EXPECT_EQ(std::count(tile.begin(), tile.end(), colour), 64);
    }
    for (int y = 0; y < Framebuffer::HEIGHT; ++y)
      for (int x = 0; x < Framebuffer::WIDTH; ++x) put(x, y, tile[(y & 7) * 8 + (x & 7)]);

    for (int i = 0; i < 30; ++i) {
      // Corners in either order, often past an edge; now and then far off.
      int x1 = any(-80, 720), x2 = any(-80, 720), y1 = any(-80, 560), y2 = any(-80, 560);
      if (i % 10 == 0) x1 = -2000000000, y2 = 2000000000;
      const int c = any(0, 15);
      setfillstyle(pattern, c);
      bar(x1, y1, x2, y2);
      for (long long y = std::max(std::min(y1, y2), -1); y <= std::min(std::max(y1, y2), Framebuffer::HEIGHT); ++y) {
        for (long long x = std::max(std::min(x1, x2), -1); x <= std::min(std::max(x1, x2), Framebuffer::WIDTH); ++x)
          put(x, y, tile[(y & 7) * 8 + (x & 7)] != 0 ? c : 0);
      }
      const std::string diff = difference();
      ASSERT_EQ(diff, "") << "pattern " << pattern << ", bar " << x1 << "," << y1 << " - " << x2 << "," << y2;
    }
  }
}

// Step i along the longer axis puts the other coordinate at
// round(i * minor / major), halves rounded up; both ends drawn.
TEST_F(SpanModel, LinesMatchTheRoundedSteps) {
  for (int i = 0; i < 600; ++i) {
    int x1 = any(-300, 940), y1 = any(-300, 780), x2 = any(-300, 940), y2 = any(-300, 780);
    if (i % 3 == 0) y2 = y1;  // horizontal
    if (i % 3 == 1) x2 = x1;  // vertical
    if (i % 50 == 0) x1 = -2000000000, x2 = 2000000000;
    if (i % 50 == 1) y1 = 2000000000, y2 = -2000000000;
    const int c = any(0, 15);
    setcolor(c);
    line(x1, y1, x2, y2);
    const long long dx = static_cast<long long>(x2) - x1, dy = static_cast<long long>(y2) - y1;
    const bool steep = std::llabs(dy) > std::llabs(dx);
    const long long n = steep ? std::llabs(dy) : std::llabs(dx), m = steep ? std::llabs(dx) : std::llabs(dy);
    const long long a = steep ? y1 : x1, b = steep ? x1 : y1;  // start on the major and the minor axis
    const int s_major = (steep ? dy : dx) < 0 ? -1 : 1, s_minor = (steep ? dx : dy) < 0 ? -1 : 1;
    if (n == 0) put(x1, y1, c);
    // Only the steps whose major coordinate is on the screen (or just off it).
    for (long long v = -1; n > 0 && v <= (steep ? Framebuffer::HEIGHT : Framebuffer::WIDTH); ++v) {
      const long long k = s_major * (v - a);
      if (k < 0 || k > n) continue;
      const long long minor = b + s_minor * ((2 * k * m + n) / (2 * n));
      if (steep) put(minor, v, c);
      else put(v, minor, c);
    }
    const std::string diff = difference();
    ASSERT_EQ(diff, "") << "line " << x1 << "," << y1 << " - " << x2 << "," << y2;
  }
}

// Font 0: pixel (x + col * size + dx, y + row * size + dy) for every set bit
// of the glyph, the others left as they were.
TEST_F(SpanModel, BitmapTextSetsTheGlyphBitsOnly) {
  for (int i = 0; i < 400; ++i) {
    const int size = i < 300 ? 1 : any(2, 4);
    const int x = any(-40, 660), y = any(-20, 500);
    std::string text;
    for (int n = any(0, 6); n > 0; --n) text.push_back(static_cast<char>(any(1, 255)));
    const int c = any(0, 15);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, size);
    setcolor(c);
    outtextxy(x, y, text.c_str());
    for (size_t k = 0; k < text.size(); ++k) {
      const std::uint8_t* glyph = FONT_8X8[static_cast<unsigned char>(text[k])];
      const long long left = x + static_cast<long long>(k) * 8 * size;
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
          if ((glyph[row] << col) & 0x80)
            for (int dy = 0; dy < size; ++dy)
              for (int dx = 0; dx < size; ++dx) put(left + col * size + dx, y + row * size + dy, c);
    }
    const std::string diff = difference();
    ASSERT_EQ(diff, "") << "text at " << x << "," << y << " size " << size;
  }
}

TEST(GraphicsEntry, WithoutSurfaceEnteringFailsAndTextScreenStaysUntouched) {
  VirtualClock clock;
  HeadlessFrontend frontend;
  frontend.set_graphics_available(false);
  reset_machine(&clock, &frontend);
  reset_graphics();
  *text_cell(3, 4) = 0x1E41;
  const std::vector<std::uint16_t> page = machine().text_page;

  int driver = 0, mode = 0;
  detectgraph(&driver, &mode);
  const int result = graphresult();
  EXPECT_NE(result, GR_OK);
  EXPECT_NE(driver, VGA);
  EXPECT_EQ(graphresult(), GR_OK) << "reading the result resets it";

  driver = VGA;
  mode = VGAHI;
  initgraph(&driver, &mode, "");
  EXPECT_NE(graphresult(), GR_OK);
  EXPECT_FALSE(graphics_active());
  closegraph();  // harmless when graphics never started
  EXPECT_EQ(machine().text_page, page);
  EXPECT_EQ(frontend.chr(3, 4), 0x41);
  EXPECT_EQ(frontend.attr(3, 4), 0x1E);
}

TEST(GraphicsEntry, WithSurfaceDetectsVgaHi) {
  VirtualClock clock;
  HeadlessFrontend frontend;
  reset_machine(&clock, &frontend);
  reset_graphics();
  int driver = 0, mode = 0;
  detectgraph(&driver, &mode);
  EXPECT_EQ(graphresult(), GR_OK);
  EXPECT_EQ(driver, VGA);
  EXPECT_EQ(mode, VGAHI);
  initgraph(&driver, &mode, "");
  EXPECT_EQ(graphresult(), GR_OK);
  EXPECT_TRUE(graphics_active());
  closegraph();
  EXPECT_FALSE(graphics_active());
}

}  // namespace
