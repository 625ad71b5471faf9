// A demonstration picture of the graphics layer: a grid, lines in all 16
// colours and the four fonts at the sizes the graph screens use. It is saved
// as graphics_demo.png in the test directory for a person to look at; the
// test probes a few of its pixels.
#include <gtest/gtest.h>

#include <string>

#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

using namespace platform;

void draw_demo() {
  cleardevice();
  setcolor(7);
  for (int x = 0; x <= 600; x += 50) line(x, 0, x, 450);
  for (int y = 450; y >= 0; y -= 15) line(0, y, 600, y);
  for (int c = 0; c < 16; ++c) {
    setcolor(c);
    line(20, 20 + 8 * c, 280, 40 + 8 * c);
    line(300 + 10 * c, 20, 300 + 10 * c + 40, 150);
  }
  setfillstyle(SOLID_FILL, 1);
  bar(20, 160, 180, 200);
  setfillstyle(EMPTY_FILL, 0);
  bar(40, 170, 160, 190);

  setcolor(15);
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
  outtextxy(20, 210, "Font 0: 8x8 \xC9\xCD\xBB \xB0\xB1\xB2\xDB");
  graph_printf(605, 440 - 15, "%d ", 100);
  graph_printf(2, 452, "%ld ", 1000L);
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
  outtextxy(20, 222, "Size 2");

  setcolor(14);
  settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
  outtextxy(20, 250, "Font 1: Triplex");
  setcolor(12);
  settextstyle(SMALL_FONT, HORIZ_DIR, 4);
  outtextxy(20, 290, "Font 2: small, size 4: 0 100 200 1700 Block size,Kb");
  setcolor(10);
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
  setusercharsize(2, 1, 2, 1);
  outtextxy(20, 310, "Please, wait.");
  setcolor(11);
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
  const char* name = "Demo CD-ROM drive 52x";
  setusercharsize(100, textwidth(name) / 3, 1, 2);
  outtextxy(20, 350, name);
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 4);
  setusercharsize(1, 2, 1, 2);
  setcolor(9);
  outtextxy(20, 380, "Alt+ Arrow keys - Change scales of diagram");
  settextstyle(SCRIPT_FONT, HORIZ_DIR, 1);
  setusercharsize(1, 2, 1, 1);
  graph_printf(350, 410, "Average seek : %d ms", 95);
}

TEST(GraphicsDemo, DrawsGridColoursAndFontsAndSavesPng) {
  VirtualClock clock;
  HeadlessFrontend frontend;
  reset_machine(&clock, &frontend);
  reset_graphics();
  int driver = VGA, mode = VGAHI;
  initgraph(&driver, &mode, "");
  ASSERT_TRUE(graphics_active());
  draw_demo();
  // Probes: grid crossings, the first and last colour line, the erased bar.
  EXPECT_EQ(framebuffer().at(50, 450), 7);
  EXPECT_EQ(framebuffer().at(600, 0), 7);
  EXPECT_EQ(framebuffer().at(280, 40 + 8 * 15), 15);
  EXPECT_EQ(framebuffer().at(300 + 10 * 4, 20), 4);
  EXPECT_EQ(framebuffer().at(20, 160), 1);
  EXPECT_EQ(framebuffer().at(100, 180), 0);
  const std::string path = std::string(TELVORN_TEST_TMP) + "/graphics_demo.png";
  EXPECT_TRUE(save_png(path.c_str()));
  closegraph();
}

}  // namespace
