// Pixel probes of the scan screen: grid, labels, the curve's colours, the
// panel values after a block, and the view keys with their limits.
#include "scan/scan_display.h"

#include <gtest/gtest.h>

#include "cdrom/disc_info.h"
#include "platform/drives/image_drive.h"
#include "platform/graphics/graphics.h"
#include "scan/scan_engine.h"
#include "scan/scan_state.h"
#include "scan_fixture.h"

namespace {

constexpr int GREY = 7, RED = 12, YELLOW = 14, WHITE = 15, BLUE = 9;

int px(int x, int y) { return platform::framebuffer().at(x, y); }

int count_colour(int x1, int y1, int x2, int y2, int colour) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += px(x, y) == colour;
  return n;
}

using scantest::shows_text;

class ScanDisplayTest : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    int driver = platform::VGA, mode = platform::VGAHI;
    platform::initgraph(&driver, &mode, "");
    platform::setfillstyle(platform::EMPTY_FILL, 0);
    platform::settextstyle(platform::DEFAULT_FONT, platform::HORIZ_DIR, 1);
    cdrom::disc_info().sector_count = 333000;
    ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, 50);
    scan::ScanState& st = scan::scan_state();
    st = scan::ScanState{};
    st.speed_samples.assign(100, 0);
    st.graph_x_scale = 34000;
  }
  void set_samples(std::initializer_list<std::uint16_t> v) {
    scan::ScanState& st = scan::scan_state();
    std::copy(v.begin(), v.end(), st.speed_samples.begin());
    st.blocks_done = static_cast<std::uint32_t>(v.size());
  }
};

TEST_F(ScanDisplayTest, GridLabelsAndPanelLabels) {
  scan::draw_scan_screen();
  for (int x = 0; x <= 600; x += 60) {
    EXPECT_EQ(px(x, 0), GREY) << x;
    EXPECT_EQ(px(x, 212), GREY) << x;
  }
  for (int y = 0; y <= 400; y += 25) {
    EXPECT_EQ(px(1, y), GREY) << y;
    EXPECT_EQ(px(550, y), GREY) << y;
  }
  EXPECT_EQ(px(601, 200), 0);  // nothing right of the grid but labels
  EXPECT_EQ(px(30, 410), 0);
  EXPECT_EQ(px(30, 12), 0);

  EXPECT_TRUE(shows_text(605, 365, "50 ", WHITE));
  EXPECT_TRUE(shows_text(605, 40, "700 ", WHITE));  // i = 14
  EXPECT_TRUE(shows_text(590, 10, "Speed,", WHITE));
  EXPECT_TRUE(shows_text(590, 20, "kb/sec", WHITE));
  EXPECT_TRUE(shows_text(2, 402, "0 ", WHITE));
  EXPECT_TRUE(shows_text(62, 402, "34000 ", WHITE));
  EXPECT_TRUE(shows_text(482, 402, "272000 ", WHITE));  // i = 8, the last label
  EXPECT_EQ(count_colour(542, 402, 579, 409, WHITE), 0);  // lines 9 and 10 carry none
  EXPECT_TRUE(shows_text(580, 402, "Sector", WHITE));

  EXPECT_TRUE(shows_text(2, 415, "Total sectors  :", YELLOW));
  EXPECT_TRUE(shows_text(130, 415, "333000", YELLOW));
  EXPECT_TRUE(shows_text(2, 445, "Common speed   :      kb/s", YELLOW));
  EXPECT_TRUE(shows_text(220, 445, "Read zone, sect:", YELLOW));
  EXPECT_TRUE(shows_text(425, 415, "NonFatal errors:", RED));
  EXPECT_TRUE(shows_text(425, 445, "Length of zone :", RED));
}

TEST_F(ScanDisplayTest, CurveColours) {
  // 100 sectors per column of 60 pixels: block i of 50 sectors at x = 30 i;
  // 600 KB/s at 50 KB/s per 25-pixel row is y = 100.
  scan::scan_state().graph_x_scale = 100;
  set_samples({600, 600, 0, 600, 0});
  scan::draw_scan_screen();
  EXPECT_EQ(px(15, 100), YELLOW);   // block 0 to 1, both good
  EXPECT_EQ(px(45, 250), RED);      // to the failed block 2, down to y 400
  EXPECT_EQ(px(75, 250), YELLOW);   // from the failed block up to a good one
  EXPECT_EQ(px(105, 250), RED);
  EXPECT_EQ(scan::scan_state().last_point, (scan::Point{120, 400}));

  // A failed first block lies on the bottom line and draws nothing itself.
  set_samples({0, 600});
  scan::draw_scan_screen();
  EXPECT_EQ(px(15, 250), YELLOW);
  EXPECT_EQ(count_colour(0, 0, 600, 400, RED), 0);
}

// A block's mark colours its segment, drawn live and redrawn alike: C2
// sectors in it light magenta, no data in it (not read) dark grey; a
// failed block stays light red whatever its mark.
TEST_F(ScanDisplayTest, CurveColoursOfC2AndNoDataBlocks) {
  constexpr int DARK_GREY = 8, LIGHT_MAGENTA = 13;
  scan::ScanState& st = scan::scan_state();
  st.graph_x_scale = 100;  // block i at x = 30 i
  const std::vector<std::uint16_t> samples = {600, 600, 0, 600, 0, 600};
  const std::vector<std::uint8_t> marks = {scan::BLOCK_READ, scan::BLOCK_C2,    scan::BLOCK_NO_DATA,
                                           scan::BLOCK_READ, scan::BLOCK_C2,    scan::BLOCK_READ};
  // The segment ending at block i, probed half-way: {x, y, colour}.
  const int want[][3] = {{15, 100, LIGHT_MAGENTA}, {45, 250, DARK_GREY}, {75, 250, YELLOW}, {105, 250, RED}, {135, 250, YELLOW}};
  st.block_marks.assign(st.speed_samples.size(), scan::BLOCK_READ);
  std::copy(samples.begin(), samples.end(), st.speed_samples.begin());
  std::copy(marks.begin(), marks.end(), st.block_marks.begin());
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "drawn live" : "redrawn");
    if (live) {
      st.blocks_done = 0;
      scan::draw_scan_screen();
      for (std::uint32_t i = 0; i < samples.size(); ++i) {
        st.blocks_done = i;
        scan::plot_sample();
        st.last_point = scan::sample_point(i, samples[i]);
      }
    } else {
      st.blocks_done = static_cast<std::uint32_t>(samples.size());
      scan::draw_scan_screen();
    }
    for (const auto& w : want) EXPECT_EQ(px(w[0], w[1]), w[2]) << w[0];
  }
}

TEST_F(ScanDisplayTest, LivePlotDrawsUpToX600RedrawStopsBefore) {
  scan::ScanState& st = scan::scan_state();
  st.graph_x_scale = 100;  // block i at x = 30 i: block 20 at x 600
  // 390 KB/s: y = 400 - 195 = 205, off the grid lines.
  for (std::uint32_t i = 0; i < 21; ++i) st.speed_samples[i] = 390;
  st.blocks_done = 20;
  scan::draw_scan_screen();
  EXPECT_EQ(scan::scan_state().last_point, (scan::Point{570, 205}));
  EXPECT_EQ(px(560, 205), YELLOW);
  EXPECT_EQ(px(590, 205), 0);
  scan::plot_sample();  // block 20, ending at x 600
  EXPECT_EQ(px(590, 205), YELLOW);
  st.last_point = scan::sample_point(20, 390);
  ++st.blocks_done;
  scan::draw_scan_screen();
  EXPECT_EQ(px(590, 205), 0);  // the redraw leaves that segment out
  EXPECT_EQ(px(560, 205), YELLOW);
}

// Curve pixels (yellow or red) of the picture, texts left out, outside the
// grid 0..600 x 0..400.
int curve_pixels_outside_grid() {
  const platform::Framebuffer& pic = platform::picture_without_text();
  int n = 0;
  for (int y = 0; y < platform::Framebuffer::HEIGHT; ++y)
    for (int x = 0; x < platform::Framebuffer::WIDTH; ++x)
      if ((x > 600 || y > 400) && (pic.at(x, y) == YELLOW || pic.at(x, y) == RED)) ++n;
  return n;
}

TEST_F(ScanDisplayTest, FastBlockStepsTheScaleUpUntilItIsOnTheGrid) {
  struct Case {
    const char* what;
    std::int16_t scale;
    std::uint16_t speed;
    bool auto_scale;
    std::int16_t want;
  };
  const Case cases[] = {
      {"on the grid already", 50, 800, true, 50},
      {"one step of 10", 50, 820, true, 60},
      {"the last step of 10", 50, 3200, true, 200},
      {"doubled past 200", 50, 3300, true, 400},
      {"a 40x drive", 50, 6000, true, 400},
      {"doubled twice", 200, 6500, true, 800},
      {"the largest 16-bit speed", 10, 65535, true, 6400},
      {"the user set the view", 50, 3300, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scan::ScanState& st = scan::scan_state();
    st.graph_x_scale = 1000;  // block i at x 3 i
    st.graph_y_scale = c.scale;
    st.y_scale_auto = c.auto_scale;
    set_samples({c.speed, c.speed, c.speed});
    st.blocks_done = 2;
    st.last_point = scan::sample_point(1, c.speed);
    scan::plot_sample();
    EXPECT_EQ(st.graph_y_scale, c.want);
    if (c.auto_scale) {
      EXPECT_GE(scan::sample_point(2, c.speed).y, 0);
      EXPECT_GT(count_colour(0, 0, 600, 400, YELLOW), 0) << "the curve is on the grid";
    }
  }
}

TEST_F(ScanDisplayTest, ScaleKeysWalkTheDoubledStepsBackAndForth) {
  scan::ScanState& st = scan::scan_state();
  st.graph_y_scale = 800;
  EXPECT_TRUE(scan::handle_diagram_key(0x9800));  // Alt+Up halves
  EXPECT_EQ(st.graph_y_scale, 400);
  EXPECT_FALSE(st.y_scale_auto) << "the user has the scale now";
  scan::handle_diagram_key(0x9800);
  EXPECT_EQ(st.graph_y_scale, 200);
  scan::handle_diagram_key(0x9800);
  EXPECT_EQ(st.graph_y_scale, 190);  // steps of 10 below 200
  st.graph_y_scale = 400;
  scan::handle_diagram_key(0xA000);  // Alt+Down doubles what was doubled
  EXPECT_EQ(st.graph_y_scale, 800);
  st.graph_y_scale = 25600;
  scan::handle_diagram_key(0xA000);
  EXPECT_EQ(st.graph_y_scale, 25600);
  // Labels of a doubled scale in full: 14 x 800 does not fit 16 bits' 9999s.
  st.graph_y_scale = 2400;
  scan::draw_scan_screen();
  EXPECT_TRUE(shows_text(605, 390 - 25 * 14, "33600 ", WHITE));
}

TEST_F(ScanDisplayTest, CurvesAndFailureLinesStayOnTheGrid) {
  scan::ScanState& st = scan::scan_state();
  // Moved up 4 rows: failed blocks lie 100 pixels below the grid; moved left
  // past the last column: the live segment ends beyond x 600.
  st.graph_y_offset = 4;
  st.y_scale_auto = false;
  set_samples({700, 0, 0, 700, 0, 800, 50, 0});
  scan::draw_scan_screen();
  for (std::uint32_t i = 8; i < 40; ++i) {
    st.speed_samples[i] = i % 3 == 0 ? 0 : 900;
    st.blocks_done = i;
    scan::plot_sample();
    st.last_point = scan::sample_point(i, st.speed_samples[i]);
  }
  EXPECT_GT(count_colour(0, 0, 600, 400, RED), 0);
  EXPECT_GT(count_colour(0, 0, 600, 400, YELLOW), 0);
  EXPECT_EQ(curve_pixels_outside_grid(), 0);
  st.graph_x_scale = 500;  // 6000 sectors a screen: block 40 is at x 240
  st.graph_x_offset = 0;
  for (std::uint32_t i = 40; i < 120 && i < st.speed_samples.size(); ++i) {
    st.speed_samples[i] = i % 2 ? 0 : 900;
    st.blocks_done = i;
    scan::plot_sample();
    st.last_point = scan::sample_point(i, st.speed_samples[i]);
  }
  scan::draw_scan_screen();
  EXPECT_EQ(curve_pixels_outside_grid(), 0);
}

TEST_F(ScanDisplayTest, PositionFormulas) {
  scan::ScanState& st = scan::scan_state();
  st.graph_x_scale = 31000;
  st.graph_x_offset = 2;
  st.graph_y_scale = 30;
  st.graph_y_offset = 3;
  // x = 1000 * 50 * 60 / 31000 - 120 = 96 - 120; y = 400 - 700 * 25 / 30 + 75.
  EXPECT_EQ(scan::sample_point(1000, 700), (scan::Point{-24, -108}));
}

TEST_F(ScanDisplayTest, StatisticsAndErrorPanel) {
  scan::ScanState& st = scan::scan_state();
  set_samples({1000, 0, 2000});
  st.plan = scan::plan_from_settings(static_cast<std::uint64_t>(cdrom::disc_info().sector_count), 2048);
  st.read_zone = 25;
  st.speed_sum = 3000;
  st.scan_start_ms = 1000;
  st.read_end_ms = 1000 + 3725000;  // 1 h 2 min 5 s
  ui::settings().set_i16(ui::OFS_ERROR_REACTION, 3);
  scan::bad_table_clear();
  scan::add_bad_sector(60, false);
  scan::add_bad_sector(130, true);
  scan::add_bad_sector(131, true);
  scan::draw_scan_screen();
  scan::show_scan_statistics();
  scan::show_error_panel();
  EXPECT_TRUE(shows_text(130, 425, "150", YELLOW));   // current sector
  EXPECT_TRUE(shows_text(130, 435, "1000", YELLOW));  // 3000 / 3
  // 3 blocks of 50 sectors of 2048 bytes in 3725 s: 307200000 / 3725000 / 1024 = 0.08
  EXPECT_TRUE(shows_text(130, 445, "0", YELLOW));
  // 333000 sectors x 3725 s / 150 sectors = 8269500 s = 2297 h 5 min: hours 97
  EXPECT_TRUE(shows_text(350, 415, "97-05-00", YELLOW));
  EXPECT_TRUE(shows_text(350, 425, "01-02-05", YELLOW));
  EXPECT_TRUE(shows_text(350, 435, "50", YELLOW));
  EXPECT_TRUE(shows_text(350, 445, "25", YELLOW));
  EXPECT_TRUE(shows_text(560, 415, "1", RED));
  EXPECT_TRUE(shows_text(560, 425, "1", RED));
  EXPECT_TRUE(shows_text(560, 435, "130", RED));
  EXPECT_TRUE(shows_text(560, 445, "2", RED));

  // Without re-reads nothing can be non-fatal: that value is left out.
  ui::settings().set_i16(ui::OFS_ERROR_REACTION, 1);
  scan::show_error_panel();
  EXPECT_EQ(count_colour(550, 410, 630, 422, RED), 0);
  EXPECT_TRUE(shows_text(560, 425, "1", RED));
}

struct KeyCase {
  const char* name;
  std::uint16_t key;
  std::int32_t x_scale, x_offset;
  std::int16_t y_scale, y_offset;
  std::uint32_t blocks_done;
  std::int32_t want_x_scale, want_x_offset;
  std::int16_t want_y_scale, want_y_offset;
  bool redraw;
};

const KeyCase KEY_CASES[] = {
    {"up", 0x4800, 1000, 0, 50, 0, 0, 1000, 0, 50, 1, true},
    {"up at 9000", 0x4800, 1000, 0, 50, 180, 0, 1000, 0, 50, 180, false},
    {"up below 9000", 0x4800, 1000, 0, 50, 179, 0, 1000, 0, 50, 180, true},
    {"down", 0x5000, 1000, 0, 50, 2, 0, 1000, 0, 50, 1, true},
    {"down at 0", 0x5000, 1000, 0, 50, 0, 0, 1000, 0, 50, 0, false},
    {"left", 0x4B00, 1000, 3, 50, 0, 0, 1000, 2, 50, 0, true},
    {"left at 0", 0x4B00, 1000, 0, 50, 0, 0, 1000, 0, 50, 0, false},
    {"right", 0x4D00, 31000, 12, 50, 0, 0, 31000, 13, 50, 0, true},
    {"right at 400000", 0x4D00, 40000, 10, 50, 0, 0, 40000, 10, 50, 0, false},
    {"ctrl left", 0x7300, 1000, 25, 50, 0, 0, 1000, 15, 50, 0, true},
    {"ctrl left to 0", 0x7300, 1000, 10, 50, 0, 0, 1000, 0, 50, 0, true},
    {"ctrl left at 0", 0x7300, 1000, 0, 50, 0, 0, 1000, 0, 50, 0, false},
    {"ctrl right", 0x7400, 1000, 5, 50, 0, 0, 1000, 15, 50, 0, true},
    {"ctrl right at 400000", 0x7400, 1000, 400, 50, 0, 0, 1000, 400, 50, 0, false},
    {"home", 0x4700, 1000, 7, 50, 0, 0, 1000, 0, 50, 0, true},
    {"home at 0", 0x4700, 1000, 0, 50, 0, 0, 1000, 0, 50, 0, false},
    // 150000 sectors scanned at 31000 per column: 4 - 6, so 0.
    {"end early", 0x4F00, 31000, 3, 50, 0, 3000, 31000, 0, 50, 0, true},
    {"end", 0x4F00, 1000, 0, 50, 0, 500, 1000, 19, 50, 0, true},
    {"end unchanged", 0x4F00, 1000, 19, 50, 0, 500, 1000, 19, 50, 0, false},
    {"alt up", 0x9800, 1000, 0, 50, 0, 0, 1000, 0, 40, 0, true},
    {"alt up at 10", 0x9800, 1000, 0, 10, 0, 0, 1000, 0, 10, 0, false},
    {"alt down", 0xA000, 1000, 0, 190, 0, 0, 1000, 0, 200, 0, true},
    {"alt down at 200", 0xA000, 1000, 0, 200, 0, 0, 1000, 0, 200, 0, false},
    {"alt left 40000", 0x9B00, 40000, 0, 50, 0, 0, 80000, 0, 50, 0, true},
    {"alt left 60000", 0x9B00, 60000, 0, 50, 0, 0, 60000, 0, 50, 0, false},
    {"alt left 1300 cut", 0x9B00, 1300, 0, 50, 0, 0, 2000, 0, 50, 0, true},
    {"alt left 1100", 0x9B00, 1100, 0, 50, 0, 0, 2000, 0, 50, 0, true},
    {"alt left 900", 0x9B00, 900, 0, 50, 0, 0, 1800, 0, 50, 0, true},
    {"alt right 31000", 0x9D00, 31000, 0, 50, 0, 0, 23000, 0, 50, 0, true},
    {"alt right 2400", 0x9D00, 2400, 0, 50, 0, 0, 1800, 0, 50, 0, true},
    {"alt right 600", 0x9D00, 600, 0, 50, 0, 0, 450, 0, 50, 0, true},
    {"alt right 500", 0x9D00, 500, 0, 50, 0, 0, 500, 0, 50, 0, false},
};

class DiagramKeyTest : public ScanDisplayTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DiagramKeyTest, LimitsAndRedraw) {
  const KeyCase& c = GetParam();
  scan::ScanState& st = scan::scan_state();
  st.graph_x_scale = c.x_scale;
  st.graph_x_offset = c.x_offset;
  st.graph_y_scale = c.y_scale;
  st.graph_y_offset = c.y_offset;
  st.blocks_done = c.blocks_done;
  st.speed_samples.assign(c.blocks_done + 1, 0);
  scan::draw_scan_screen();
  platform::setcolor(BLUE);
  platform::line(300, 200, 330, 200);  // a mark that only a redraw removes
  EXPECT_TRUE(scan::handle_diagram_key(c.key));
  EXPECT_EQ(st.graph_x_scale, c.want_x_scale);
  EXPECT_EQ(st.graph_x_offset, c.want_x_offset);
  EXPECT_EQ(st.graph_y_scale, c.want_y_scale);
  EXPECT_EQ(st.graph_y_offset, c.want_y_offset);
  EXPECT_EQ(px(310, 200) != BLUE, c.redraw);
}

INSTANTIATE_TEST_SUITE_P(Keys, DiagramKeyTest, ::testing::ValuesIn(KEY_CASES),
                         scantest::case_name<::testing::TestParamInfo<KeyCase>>);

TEST_F(ScanDisplayTest, HelpTextAndOtherKeys) {
  scan::draw_scan_screen();
  EXPECT_TRUE(scan::handle_diagram_key(0x3B00));
  EXPECT_TRUE(shows_text(20, 50, "Arrow keys      - Walk around diagram", BLUE));
  EXPECT_TRUE(shows_text(20, 100, "Ctrl Left      - One screen back", BLUE));
  EXPECT_EQ(count_colour(20, 110, 400, 117, BLUE), 0);  // no line at 110
  EXPECT_TRUE(shows_text(20, 120, "Ctrl-Break     - Abort Scanning", BLUE));
  EXPECT_TRUE(shows_text(20, 140, "4,5,6,7,8      - Efficiency of scanning", BLUE));
  EXPECT_TRUE(shows_text(20, 150, "F6             - Earlier scan on/off", BLUE));
  EXPECT_TRUE(shows_text(20, 160, "F9             - Save the screen as PNG", BLUE));
  EXPECT_FALSE(scan::handle_diagram_key(0x011B));
  EXPECT_FALSE(scan::handle_diagram_key(0x0231));
  EXPECT_FALSE(scan::handle_diagram_key(0x4900));
}

// The whole screen of a scan: the live curve and the panel after a block.
class ScanScreenTest : public scantest::ScanTest {};

TEST_F(ScanScreenTest, LiveCurveAndPanelAfterABlock) {
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  // 4x: 600 KB/s, y about 100; 1000 sectors give 1000 per column, block i
  // of 50 at x = 3 i.
  add_blank_disc(1000, {{{130, 130}}, {}}, 4);
  set_scan(50, 100, 1);
  // Esc during the scan: the question waits for its answer, with the panel
  // as the block before the one just plotted left it.
  frontend.wait_ms(1500);
  frontend.key(0x011B);
  bool seen = false;
  frontend.call([&] {
    const std::uint32_t k = scan::scan_state().blocks_done - 1;
    ASSERT_GE(k, 4u);
    EXPECT_TRUE(shows_text(130, 425, std::to_string(k * 50).c_str(), YELLOW));
    EXPECT_TRUE(shows_text(350, 435, "50", YELLOW));
    EXPECT_TRUE(shows_text(350, 445, "50", YELLOW));
    EXPECT_TRUE(shows_text(560, 425, "1", RED));
    EXPECT_TRUE(shows_text(560, 435, "130", RED));
    EXPECT_TRUE(shows_text(560, 445, "1", RED));
    EXPECT_GT(count_colour(0, 90, 3 * k, 110, YELLOW), 0);
    EXPECT_TRUE(shows_text(100, 210, "Scanning has interrupted.Do you want to finish? (Y/N) ", 10));
    platform::save_png(TELVORN_TEST_TMP "/scan_question.png");
    seen = true;
  });
  frontend.text("n");
  scan::run_scan();
  EXPECT_TRUE(seen);
  // The end screen is a full redraw of the curve.
  EXPECT_GT(count_colour(3, 150, 6, 350, RED), 100);   // down to the failed block 2
  EXPECT_GT(count_colour(6, 150, 9, 350, YELLOW), 100);  // and up again
  EXPECT_GT(count_colour(12, 95, 57, 105, YELLOW), 40);
  // With the panel's values, as the scan left them.
  EXPECT_TRUE(shows_text(130, 425, std::to_string(scan::scan_state().blocks_done * 50).c_str(), YELLOW));
  EXPECT_TRUE(shows_text(560, 425, "1", RED));
  platform::save_png(TELVORN_TEST_TMP "/scan_end.png");
}

TEST_F(ScanScreenTest, PanelShowsEveryBlockOfAFastDrive) {
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  // 100x, limited by the 16 MB/s interface: a block of 50 sectors in some
  // 7 ms. At every Esc the panel holds the values of the block before the
  // one just plotted, whatever the time between blocks.
  add_blank_disc(20000, {}, 100);
  set_scan(50, 100, 1);
  int seen = 0;
  for (int i = 0; i < 8; ++i) {
    frontend.wait_ms(static_cast<std::uint64_t>(20 + 5 * i));
    frontend.key(0x011B);
    frontend.call([&] {
      const std::uint32_t k = scan::scan_state().blocks_done - 1;
      EXPECT_TRUE(shows_text(130, 425, std::to_string(k * 50).c_str(), YELLOW)) << "block " << k;
      ++seen;
    });
    frontend.text("n");
  }
  scan::run_scan();
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(scan::scan_state().blocks_done, 400u);
}

// The demo drive (52x CAV) on the test's clock.
void add_demo_drive(platform::VirtualClock& clock) {
  const std::string demo = std::string(TELVORN_BINARY_DIR) + "/demo";
  std::string error, text;
  {
    FILE* f = std::fopen((demo + "/demo.drive").c_str(), "rb");
    ASSERT_TRUE(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  platform::SimProfile p;
  ASSERT_TRUE(platform::parse_sim_profile(text, demo, p, error)) << error;
  auto image = platform::open_iso_image(demo + "/demo.iso", error);
  ASSERT_TRUE(image) << error;
  platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock));
  cdrom::detect_cdrom_driver();
}

TEST_F(ScanScreenTest, DemoCurveIsOnTheGridFromTheFirstBlocks) {
  add_demo_drive(clock);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  set_scan(50, 100, 3);
  bool seen = false;
  frontend.wait_ms(300);
  frontend.key(0x011B);
  frontend.call([&] {
    const scan::ScanState& st = scan::scan_state();
    ASSERT_GE(st.blocks_done, 2u);
    ASSERT_LE(st.blocks_done, 20u) << "still the first blocks";
    // Some 3300 KB/s at the inner edge: rows of 400 KB/s, the curve at about
    // y 400 - 3300 / 16 = 194, in the first grid column.
    EXPECT_EQ(st.graph_y_scale, 400);
    EXPECT_GT(count_colour(0, 100, 10, 300, YELLOW), 0);
    EXPECT_EQ(curve_pixels_outside_grid(), 0);
    platform::save_png(TELVORN_TEST_TMP "/demo_scan_first_blocks.png");
    seen = true;
  });
  frontend.text("y");
  scan::run_scan();
  EXPECT_TRUE(seen);
}

TEST_F(ScanScreenTest, FinishedDemoScan) {
  // Its picture is kept as a PNG.
  add_demo_drive(clock);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  set_scan(50, 100, 3);
  // 52x is far above the 800 KB/s of the first view: 200 KB/s a row (Alt+Down
  // 15 times) and 16 rows up, so the grid spans 3200..6400 KB/s.
  for (int i = 0; i < 15; ++i) {
    frontend.wait_ms(1);
    frontend.key(0xA000);
  }
  for (int i = 0; i < 16; ++i) {
    frontend.wait_ms(1);
    frontend.key(0x4800);
  }
  frontend.call([&] { platform::save_png(TELVORN_TEST_TMP "/demo_scan_end.png"); });
  scan::run_scan();
  EXPECT_EQ(scan::scan_state().blocks_done, 333000u / 50);
  EXPECT_EQ(scan::scan_state().graph_y_scale, 200);
  EXPECT_EQ(scan::scan_state().graph_y_offset, 16);
  // 34000 sectors a column: x 50 is sector 28333, x 300 sector 170000. The
  // CAV rate grows with the radius: about 3940 KB/s there (y 400 - 492 + 400
  // = 308), about 6030 KB/s here (y 46).
  auto curve_y = [](int x) {
    for (int y = 0; y < 400; ++y)
      if (px(x, y) == YELLOW) return y;
    return 400;
  };
  // Reads of 24 to 26 ms on a millisecond clock make the curve a band some
  // 20 pixels high around those values; the top of the band is taken.
  EXPECT_NEAR(curve_y(50), 308, 20);
  EXPECT_NEAR(curve_y(300), 46, 20);
  EXPECT_GT(count_colour(0, 0, 600, 400, RED), 0);  // the failed blocks
  EXPECT_TRUE(shows_text(100, 210, "Scanning has finished now. Press any key.", 10));
  // The panel keeps its values on the end screen: the current sector is the
  // last block's end.
  EXPECT_TRUE(shows_text(130, 425, "333000", 14));
}

}  // namespace
