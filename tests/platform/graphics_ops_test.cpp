// Pixel probes of the graphics operations: lines, bars, entering and leaving.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
