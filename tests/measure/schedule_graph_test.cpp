// The schedule graph on the headless frontend: pixel probes of the grid, the
// labels, the curves (at the pixels the position rule gives, worked out here
// from the block sizes) and the panel; the keys with their limits and the view
// they leave in the settings block; the failures.
#include "measure/schedule_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "measure/cache_test.h"
#include "platform/dos/buffers.h"
#include "platform/dos/program_dir.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

constexpr int GREY = 7, GREEN = 10, CYAN = 11, RED = 12, YELLOW = 14, WHITE = 15;
constexpr std::uint16_t ESC = 0x011B, TAB = 0x0F09, F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, HOME = 0x4700,
                        END = 0x4F00, RIGHT = 0x4D00, LEFT = 0x4B00, UP = 0x4800, DOWN = 0x5000,
                        ALT_LEFT = 0x9B00, ALT_RIGHT = 0x9D00, ALT_UP = 0x9800, ALT_DOWN = 0xA000, F4 = 0x3E00;

// The block sizes of the cache test, KB.
constexpr int SIZES[96] = {
    8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,   64,   68,   72,   80,   88,   96,
    104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184, 196, 208, 220,  232,  244,  256,  268,  280,  296,
    312, 328, 344, 360, 376, 392, 408, 424, 444, 464, 484, 504, 524, 548,  572,  596,  620,  644,  668,  692,
    716, 740, 764, 788, 812, 836, 860, 884, 900, 924, 948, 972, 996, 1020, 1044, 1068, 1092, 1116, 1140, 1164,
    1196, 1228, 1260, 1292, 1324, 1356, 1388, 1420, 1452, 1484, 1516, 1548, 1580, 1612, 1644, 1676,
};

struct Model {
  std::string name;
  std::uint16_t rate = 0, seek = 0, full = 0, middle = 0, third = 0;
  std::function<std::uint16_t(int)> speed;
};

// Three curves that never come closer than 48 pixels at 100 KB/s per line.
const Model ALPHA{"ALPHA", 3000, 90, 150, 110, 95, [](int k) { return static_cast<std::uint16_t>(2000 - 10 * k); }};
const Model BETA{"BETA", 1800, 120, 190, 140, 120, [](int k) { return static_cast<std::uint16_t>(1200 - 5 * k); }};
const Model GAMMA{"GAMMA", 900, 160, 240, 180, 150, [](int k) { return static_cast<std::uint16_t>(300 + 2 * k); }};

void put16(std::vector<std::uint8_t>& b, std::size_t ofs, unsigned v) {
  b[ofs] = static_cast<std::uint8_t>(v & 0xFF);
  b[ofs + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One 234-byte record: name at 0, rate 32, seek 34, full 36, middle 38,
// third 40, the 96 speeds from 42.
std::vector<std::uint8_t> record_bytes(const Model& m) {
  std::vector<std::uint8_t> b(234, 0);
  for (std::size_t i = 0; i < m.name.size() && i < 32; ++i) b[i] = static_cast<std::uint8_t>(m.name[i]);
  put16(b, 32, m.rate);
  put16(b, 34, m.seek);
  put16(b, 36, m.full);
  put16(b, 38, m.middle);
  put16(b, 40, m.third);
  for (int k = 0; k < 96; ++k) put16(b, 42 + 2 * static_cast<std::size_t>(k), m.speed(k));
  return b;
}

struct View {
  std::int32_t xs = 100, xo = 0;
  std::int16_t ys = 100, yo = 0;
  bool operator==(const View&) const = default;
};
std::ostream& operator<<(std::ostream& os, const View& v) {
  return os << "{x scale " << v.xs << ", x offset " << v.xo << ", y scale " << v.ys << ", y offset " << v.yo << "}";
}

// The view as telvorn.cfg will hold it: little-endian at 35, 39, 41, 45.
View saved_view() {
  const std::uint8_t* b = ui::settings().bytes;
  auto u32 = [&](int o) {
    return static_cast<std::int32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<std::uint32_t>(b[o + 3]) << 24);
  };
  auto u16 = [&](int o) { return static_cast<std::int16_t>(b[o] | b[o + 1] << 8); };
  return {u32(35), u32(41), u16(39), u16(45)};
}
void set_view(const View& v) {
  std::uint8_t* b = ui::settings().bytes;
  for (int i = 0; i < 4; ++i) {
    b[35 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v.xs) >> (8 * i));
    b[41 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v.xo) >> (8 * i));
  }
  for (int i = 0; i < 2; ++i) {
    b[39 + i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v.ys) >> (8 * i));
    b[45 + i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v.yo) >> (8 * i));
  }
}

int px(int x, int y) { return platform::framebuffer().at(x, y); }
int count_colour(int x1, int y1, int x2, int y2, int colour) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += px(x, y) == colour;
  return n;
}

// The pixel of block k at speed s in a view with columns w pixels wide.
int point_x(int k, const View& v, int w) { return SIZES[k] * w / v.xs - v.xo * w; }
int point_y(unsigned s, const View& v) { return static_cast<int>(450 - s * 15 / v.ys + v.yo * 15); }

struct Placed {
  int x, y;
  std::string text;
};

// Whether the texts in `colour`, drawn at their places in the style `style`
// sets, are on the screen: every pixel the graphics layer draws for them there
// has that colour (or `covered`, the colour of what is drawn over them
// later), and no other pixel of that colour lies in the box they span.
::testing::AssertionResult shows_texts(const std::vector<Placed>& texts, int colour, const std::function<void()>& style,
                                       int covered = -1) {
  platform::Framebuffer& fb = platform::framebuffer();
  const platform::Framebuffer seen = fb;
  fb.clear();
  style();
  const int old = platform::getcolor();
  platform::setcolor(colour);
  for (const Placed& t : texts) platform::outtextxy(t.x, t.y, t.text.c_str());
  platform::setcolor(old);
  const platform::Framebuffer want = fb;
  fb = seen;
  int x1 = 640, y1 = 480, x2 = -1, y2 = -1;
  for (int yy = 0; yy < 480; ++yy)
    for (int xx = 0; xx < 640; ++xx)
      if (want.at(xx, yy) == colour) {
        x1 = std::min(x1, xx), y1 = std::min(y1, yy), x2 = std::max(x2, xx), y2 = std::max(y2, yy);
      }
  const std::string what = "\"" + texts.front().text + "\" at (" + std::to_string(texts.front().x) + ", " +
                           std::to_string(texts.front().y) + ")";
  if (x2 < 0) return ::testing::AssertionFailure() << what << " draws nothing";
  int differ = 0;
  for (int yy = y1; yy <= y2; ++yy)
    for (int xx = x1; xx <= x2; ++xx) {
      const int s = seen.at(xx, yy);
      if (want.at(xx, yy) == colour) differ += s != colour && s != covered;
      else differ += s == colour;
    }
  if (differ == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": " << differ << " pixels differ";
}
::testing::AssertionResult shows_text(int x, int y, const std::string& text, int colour,
                                      const std::function<void()>& style, int covered = -1) {
  return shows_texts({{x, y, text}}, colour, style, covered);
}

// The axis labels' style at columns of w pixels.
std::function<void()> label_style(int w) {
  return [w] {
    platform::settextstyle(platform::SMALL_FONT, platform::HORIZ_DIR, 4);
    platform::setusercharsize(w, 50, 1, 1);
  };
}
// The model name with the panel off: about 300 pixels wide, 5/6 high.
std::function<void()> name_style(const std::string& name) {
  return [name] {
    platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 1);
    platform::setusercharsize(100, platform::textwidth(name.c_str()) / 3, 5, 6);
  };
}
std::function<void()> panel_style(int multx, int divx) {
  return [multx, divx] {
    platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 1);
    platform::setusercharsize(multx, divx, 1, 1);
  };
}

class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_machine(&clock, &frontend);
    platform::reset_graphics();
    ui::reset_settings();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::path(TELVORN_TEST_TMP) / "schedule" / (std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::set_program_dir(dir.string() + "/");
    platform::sector_buffer() = work.data();
    platform::pending_error().store(0);
    measure::schedule_state = measure::ScheduleState{};
  }
  void TearDown() override {
    if (platform::graphics_active()) platform::closegraph();
    platform::set_program_dir("");
    platform::sector_buffer() = nullptr;
    platform::pending_error().store(0);
  }

  void write_models(const std::vector<Model>& models) const {
    std::vector<std::uint8_t> all;
    for (const Model& m : models) {
      const auto b = record_bytes(m);
      all.insert(all.end(), b.begin(), b.end());
    }
    write_file(all);
  }
  void write_file(const std::vector<std::uint8_t>& b) const {
    std::ofstream out(dir / "cdd.lst", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  void keys(std::initializer_list<std::uint16_t> codes) {
    for (std::uint16_t c : codes) frontend.key(c);
  }
  void key_times(std::uint16_t code, int n) {
    for (int i = 0; i < n; ++i) frontend.key(code);
  }
  // Runs fn on the picture as it stands while the graph waits for a key.
  void at_idle(std::function<void()> fn) { frontend.call(std::move(fn)); }
  void run() {
    measure::show_schedule();
    EXPECT_FALSE(platform::graphics_active());
    EXPECT_FALSE(frontend.graphics_shown());
  }

  // Whether the vertices of `m` that lie on the grid show in `colour`.
  static ::testing::AssertionResult curve_shown(const Model& m, int colour, const View& v, int w) {
    int checked = 0;
    for (int k = 0; k < 96; ++k) {
      const int x = point_x(k, v, w), y = point_y(m.speed(k), v);
      if (x < 0 || x > 12 * w || y < 0 || y > 450) continue;
      ++checked;
      if (px(x, y) != colour)
        return ::testing::AssertionFailure() << m.name << " block " << k << " at (" << x << ", " << y << ") has colour "
                                             << px(x, y) << ", not " << colour;
    }
    if (checked < 10) return ::testing::AssertionFailure() << m.name << ": only " << checked << " points on the grid";
    return ::testing::AssertionSuccess();
  }

  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(platform::SECTOR_BUFFER_SIZE);
  std::filesystem::path dir;
};

TEST_F(ScheduleTest, GridAndLabelsAtTheDefaultView) {
  // One curve of speed 0 lies on the bottom line and leaves the grid alone.
  write_models({{"FLAT", 100, 1, 1, 1, 1, [](int) { return std::uint16_t{0}; }}});
  at_idle([] {
    for (int i = 0; i <= 12; ++i)
      for (int y : {0, 7, 200, 449}) EXPECT_EQ(px(50 * i, y), GREY) << "column line " << i << " y " << y;
    for (int j = 1; j <= 30; ++j)
      for (int x : {1, 333, 599}) EXPECT_EQ(px(x, 450 - 15 * j), GREY) << "row line " << j << " x " << x;
    EXPECT_EQ(px(25, 200), 0);
    EXPECT_EQ(px(25, 451), 0);
    EXPECT_EQ(px(300, 450), YELLOW);
    // Right of the grid: neither grid nor the curve that ran on to x 838.
    EXPECT_EQ(count_colour(601, 0, 639, 479, GREY), 0);
    EXPECT_EQ(count_colour(601, 0, 639, 479, YELLOW), 0);

    // The model's name is written over the first labels.
    const auto style = label_style(50);
    for (int i = 0; i <= 10; ++i)
      EXPECT_TRUE(shows_text(50 * i + 2, 452, std::to_string(100 * i) + " ", WHITE, style, CYAN));
    for (int i = 1; i <= 27; ++i)
      EXPECT_TRUE(shows_text(605, 440 - 15 * i, std::to_string(100 * i) + " ", WHITE, style));
    EXPECT_TRUE(shows_texts({{580, 452, "Block"}, {580, 462, "size,Kb"}}, WHITE, style));
    EXPECT_TRUE(shows_texts({{595, 5, "Speed,"}, {595, 15, "kb/sec"}}, WHITE, style));
    // The eleventh and twelfth columns carry no number.
    EXPECT_EQ(count_colour(540, 452, 578, 460, WHITE), 0);
  });
  run();
  EXPECT_TRUE(frontend.script_done());
}

TEST_F(ScheduleTest, LabelsFollowTheView) {
  write_models({{"FLAT", 100, 1, 1, 1, 1, [](int) { return std::uint16_t{0}; }}});
  set_view({200, 3, 400, 1});
  at_idle([] {
    const auto style = label_style(50);
    EXPECT_TRUE(shows_text(2, 452, "600 ", WHITE, style, CYAN));  // (0 + 3) x 200
    EXPECT_TRUE(shows_text(502, 452, "2600 ", WHITE, style));     // (10 + 3) x 200
    EXPECT_TRUE(shows_text(605, 425, "800 ", WHITE, style));      // (1 + 1) x 400
    EXPECT_TRUE(shows_text(605, 95, "9600 ", WHITE, style));      // i = 23
    EXPECT_TRUE(shows_text(595, 80, "10000 ", WHITE, style));     // i = 24, above 9999
    EXPECT_TRUE(shows_text(595, 35, "11200 ", WHITE, style));     // i = 27
  });
  run();
}

TEST_F(ScheduleTest, CurvesInTheirColours) {
  write_models({ALPHA, BETA, GAMMA});
  const View v;
  at_idle([&] {
    EXPECT_TRUE(curve_shown(ALPHA, YELLOW, v, 50));
    EXPECT_TRUE(curve_shown(BETA, RED, v, 50));
    EXPECT_TRUE(curve_shown(GAMMA, RED, v, 50));
    // Between two vertices the line runs on: block 0 (x 4) to 1 (x 6).
    EXPECT_EQ(px(5, point_y(1995, v)), YELLOW);
    EXPECT_EQ(count_colour(601, 0, 639, 479, YELLOW) + count_colour(601, 0, 639, 479, RED), 0);
  });
  frontend.key(TAB);
  at_idle([&] {
    EXPECT_TRUE(curve_shown(ALPHA, RED, v, 50));
    EXPECT_TRUE(curve_shown(BETA, YELLOW, v, 50));
    EXPECT_TRUE(curve_shown(GAMMA, RED, v, 50));
  });
  keys({TAB, TAB});  // past the last model back to the first
  at_idle([&] {
    EXPECT_TRUE(curve_shown(ALPHA, YELLOW, v, 50));
    EXPECT_TRUE(curve_shown(GAMMA, RED, v, 50));
  });
  keys({TAB, TAB, F2});  // GAMMA alone
  at_idle([&] {
    EXPECT_TRUE(curve_shown(GAMMA, YELLOW, v, 50));
    EXPECT_EQ(count_colour(0, 0, 639, 479, RED), 0);
  });
  frontend.key(F2);
  at_idle([&] { EXPECT_TRUE(curve_shown(ALPHA, RED, v, 50)); });
  run();
  EXPECT_TRUE(frontend.script_done());
}

TEST_F(ScheduleTest, CurvesAtAnotherView) {
  write_models({ALPHA, GAMMA});
  // 50 KB a column from the fourth column on, 60 KB/s a line from the fifth.
  const View v{50, 3, 60, 5};
  set_view(v);
  at_idle([&] {
    EXPECT_TRUE(curve_shown(GAMMA, RED, v, 50));
    EXPECT_TRUE(curve_shown(ALPHA, YELLOW, v, 50));
  });
  run();
}

TEST_F(ScheduleTest, OneModelShowsOnlyTheYellowCurve) {
  write_models({BETA});
  at_idle([] {
    EXPECT_GT(count_colour(0, 0, 600, 450, YELLOW), 100);
    EXPECT_EQ(count_colour(0, 0, 639, 479, RED), 0);
  });
  run();
}

TEST_F(ScheduleTest, NameStretchedToAboutThreeHundredPixels) {
  const std::string names[] = {"AB", "CDR-8420", "A drive with a name of 32 chars."};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_LE(name.size(), 32u);
    Model m = GAMMA;
    m.name = name;
    write_models({m});
    at_idle([name] {
      int x1 = 640, x2 = -1;
      for (int y = 440; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
          if (px(x, y) == CYAN) x1 = std::min(x1, x), x2 = std::max(x2, x);
      EXPECT_GE(x1, 10);
      EXPECT_LE(x1, 16);
      // 300 pixels from x 10, give or take the truncated divisor.
      EXPECT_GE(x2, 280);
      EXPECT_LE(x2, 340);
      EXPECT_TRUE(shows_text(10, 461, name, CYAN, name_style(name)));
      EXPECT_EQ(count_colour(400, 0, 639, 300, CYAN), 0);  // no panel
      // Readable: capitals some 12 pixels high, below the x labels (which
      // end at y 460) and on the screen.
      int y1 = 480, y2 = -1;
      for (int y = 0; y < 480; ++y)
        if (count_colour(0, y, 639, y, CYAN) > 0) y1 = std::min(y1, y), y2 = std::max(y2, y);
      EXPECT_GE(y1, 461);
      EXPECT_GE(y2 - y1 + 1, 12) << "the name's height";
      EXPECT_EQ(count_colour(0, 452, 639, 460, CYAN), 0) << "clear of the x labels";
    });
    run();
  }
}

TEST_F(ScheduleTest, ThirtyTwoCharacterNameEndsAtItsField) {
  // The name fills its field; the transfer rate after it is 0x4141 ("AA")
  // and must not be read as more of the name.
  Model m = GAMMA;
  m.name = std::string(32, 'W');
  m.rate = 0x4141;
  write_models({m});
  at_idle([&] {
    EXPECT_TRUE(shows_text(10, 461, m.name, CYAN, name_style(m.name)));
  });
  run();
}

// The panel's model line is about 200 pixels wide whatever the name; a name
// too long to keep its letters' shape at full height is drawn lower, above
// the speed line, so it still reads.
TEST_F(ScheduleTest, PanelModelLineOfALongNameIsLowerNotThinner) {
  struct Case {
    std::string name;
    bool lower;
  };
  const Case cases[] = {{"CDR-8420", false}, {std::string(32, 'W'), true}, {"TOSHIBA CD-ROM XM-6202B 1995 REV", true}};
  Model m = GAMMA;
  for (const Case& c : cases) {
    m.name = c.name;
    write_models({m});
    measure::schedule_state = measure::ScheduleState{};
    frontend.key(F3);
    at_idle([&] {
      int x1 = 640, x2 = -1, y1 = 480, y2 = -1;
      // Above the speed line, whose tallest strokes reach up to y 44.
      for (int y = 0; y < 44; ++y)
        for (int x = 409; x < 640; ++x)
          if (px(x, y) == CYAN) x1 = std::min(x1, x), x2 = std::max(x2, x), y1 = std::min(y1, y), y2 = std::max(y2, y);
      SCOPED_TRACE(c.name);
      ASSERT_GE(x2, 0);
      EXPECT_GE(x1, 435);
      EXPECT_GE(x2 - x1, 180) << "about 200 pixels wide";
      EXPECT_LE(x2, 639);
      // The capitals of "Model : " at size 4 are some 25 pixels high.
      const int height = y2 - y1 + 1;
      if (c.lower) {
        EXPECT_LT(height, 20) << "as high as a short name's, its letters under 7 pixels wide";
        EXPECT_GE(height, 10);
      } else {
        EXPECT_GE(height, 20);
      }
    });
    run();
  }
}

// The texts of the graph as a terminal without pixels writes them, at 80x25
// and larger: every x label, every other y label (all where there is room),
// the axis names, and each panel line whole, right of the grid, in order,
// nothing written over another; a name too long for the room is broken into
// lines there, never written over the grid.
TEST_F(ScheduleTest, PanelAndLabelsAsCharactersOfASmallTerminal) {
  struct Size {
    int cols, rows;
  };
  const std::string names[] = {"CDR-8420", "TOSHIBA CD-ROM XM-6202B 1995 REV", std::string(32, 'W')};
  for (const std::string& name : names)
    for (const Size size : {Size{80, 25}, Size{100, 30}, Size{132, 43}}) {
      Model m = GAMMA;
      m.name = name;
      write_models({m});
      measure::schedule_state = measure::ScheduleState{};
      frontend.key(F3);
      at_idle([&] {
        SCOPED_TRACE(name + " at " + std::to_string(size.cols) + "x" + std::to_string(size.rows));
        const std::vector<platform::ScreenText>& drawn = platform::screen_texts();
        const platform::TextLayout layout = platform::lay_out_texts(drawn, size.cols, size.rows);
        std::vector<std::string> grid(static_cast<std::size_t>(size.rows), std::string(static_cast<std::size_t>(size.cols), ' '));
        std::vector<std::string> words_of(layout.texts.size());
        for (std::size_t i = 0; i < layout.texts.size(); ++i) {
          const platform::TextPlace at = layout.place[i];
          if (at.row < 0) continue;
          const std::string& t = layout.texts[i].text;
          for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] == ' ') continue;
            const int col = at.col + static_cast<int>(k);
            ASSERT_TRUE(col >= 0 && col < size.cols) << "\"" << t << "\" past the edge";
            char& cell = grid[static_cast<std::size_t>(at.row)][static_cast<std::size_t>(col)];
            ASSERT_EQ(cell, ' ') << "\"" << t << "\" written over another text at row " << at.row;
            cell = t[k];
          }
        }
        std::string screen;
        for (const std::string& r : grid) screen += r + "\n";
        // Whole words of a row, and the columns they start at.
        auto words = [&](int row) {
          std::vector<std::pair<int, std::string>> out;
          const std::string& r = grid[static_cast<std::size_t>(row)];
          for (std::size_t c = 0; c < r.size();) {
            if (r[c] == ' ') { ++c; continue; }
            const std::size_t e = std::min(r.find(' ', c), r.size());
            out.push_back({static_cast<int>(c), r.substr(c, e - c)});
            c = e;
          }
          return out;
        };
        std::vector<std::string> all;
        for (int r = 0; r < size.rows; ++r)
          for (const auto& w : words(r)) all.push_back(w.second);
        auto shown = [&](const std::string& w) { return std::count(all.begin(), all.end(), w) > 0; };
        for (int i = 0; i <= 10; ++i) EXPECT_TRUE(shown(std::to_string(i * 100))) << "x label " << i * 100 << "\n" << screen;
        for (int i = 1; i <= 27; i += 2) EXPECT_TRUE(shown(std::to_string(i * 100))) << "y label " << i * 100 << "\n" << screen;
        for (const char* w : {"Speed,", "kb/sec", "Block", "size,Kb"}) EXPECT_TRUE(shown(w)) << w << "\n" << screen;
        // The panel lines: every piece placed right of the grid's last
        // column, and the pieces of a line, joined again, the line.
        const int grid_end = (12 * 34 * size.cols + 320) / 640;
        std::size_t p = 0;
        for (const platform::ScreenText& t : drawn) {
          if (t.x != 435) continue;
          std::string line;
          for (; p < layout.texts.size() && line.size() < t.text.size(); ++p) {
            if (layout.texts[p].x != 435) continue;
            EXPECT_GT(layout.place[p].row, -1) << layout.texts[p].text;
            EXPECT_GT(layout.place[p].col, grid_end) << "\"" << layout.texts[p].text << "\" over the grid\n" << screen;
            if (!line.empty() && t.text[line.size()] == ' ') line += ' ';
            line += layout.texts[p].text;
          }
          EXPECT_EQ(line, t.text) << screen;
        }
      });
      run();
    }
}

TEST_F(ScheduleTest, InformationPanel) {
  Model m = ALPHA;
  m.name = "CDR-8420";
  // 40000 in block 3 is the cache speed only when compared unsigned; 50000
  // in block 64 (812 KB) is past the blocks that count.
  m.speed = [](int k) -> std::uint16_t { return k == 3 ? 40000 : k == 64 ? 50000 : 1500 - 5 * k; };
  write_models({m, GAMMA});
  frontend.key(F3);
  at_idle([&] {
    const View v;
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(px(34 * i, 3), GREY) << i;
    EXPECT_EQ(px(409, 450), 0);
    EXPECT_EQ(px(408, 450), GREY);
    EXPECT_TRUE(curve_shown(GAMMA, RED, v, 34));
    // GAMMA runs on to x 569 (1676 KB); nothing of it is left past 408.
    EXPECT_EQ(count_colour(409, 0, 639, 479, RED), 0);
    EXPECT_EQ(count_colour(409, 0, 639, 479, YELLOW), 0);
    const auto labels = label_style(34);
    EXPECT_TRUE(shows_text(36, 452, "100 ", WHITE, labels));
    EXPECT_TRUE(shows_text(413, 425, "100 ", WHITE, labels));
    EXPECT_TRUE(shows_texts({{388, 452, "Block"}, {388, 462, "size,Kb"}}, WHITE, labels));
    EXPECT_TRUE(shows_texts({{403, 5, "Speed,"}, {403, 15, "kb/sec"}}, WHITE, labels));

    const std::string model = "Model : CDR-8420";
    EXPECT_TRUE(shows_text(435, 10, model, CYAN, [&] {
      platform::settextstyle(platform::TRIPLEX_FONT, platform::HORIZ_DIR, 4);
      platform::setusercharsize(100, platform::textwidth(model.c_str()) / 2, 1, 1);
    }));
    int x2 = -1;
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 640; ++x)
        if (px(x, y) == CYAN) x2 = std::max(x2, x);
    EXPECT_GE(x2, 600);  // about 200 pixels from 435
    const auto half = panel_style(1, 2);
    EXPECT_TRUE(shows_text(435, 50, "Speed : 3000 kb/sec", CYAN, half));
    EXPECT_TRUE(shows_text(435, 80, "Full seek : 150 ms", CYAN, half));
    EXPECT_TRUE(shows_text(435, 110, "Half seek : 110 ms", CYAN, half));
    EXPECT_TRUE(shows_text(435, 140, "Third seek : 95 ms", CYAN, half));
    EXPECT_TRUE(shows_text(435, 170, "Average seek : 90 ms", CYAN, half));
    EXPECT_TRUE(shows_text(435, 200, "Cache speed : 40000 kb/sec", CYAN, panel_style(2, 5)));
    EXPECT_TRUE(shows_text(435, 230, "Cache index : 1333 %", CYAN, half));  // 4000000 / 3000
    EXPECT_EQ(count_colour(0, 455, 400, 479, CYAN), 0);  // no name below the grid
  });
  frontend.key(TAB);
  at_idle([] {
    const auto half = panel_style(1, 2);
    EXPECT_TRUE(shows_text(435, 50, "Speed : 900 kb/sec", CYAN, half));
    EXPECT_TRUE(shows_text(435, 200, "Cache speed : 426 kb/sec", CYAN, panel_style(2, 5)));  // 300 + 2 x 63
    EXPECT_TRUE(shows_text(435, 230, "Cache index : 47 %", CYAN, half));                      // 42600 / 900
  });
  frontend.key(F3);
  at_idle([] {
    EXPECT_EQ(px(600, 3), GREY);
    EXPECT_EQ(count_colour(435, 0, 639, 240, CYAN), 0);
    EXPECT_GT(count_colour(0, 455, 400, 479, CYAN), 0);
  });
  run();
}

TEST_F(ScheduleTest, CacheIndexWithoutTransferRateIsZero) {
  Model m = GAMMA;
  m.rate = 0;
  write_models({m});
  frontend.key(F3);
  at_idle([] {
    EXPECT_TRUE(shows_text(435, 50, "Speed : 0 kb/sec", CYAN, panel_style(1, 2)));
    EXPECT_TRUE(shows_text(435, 230, "Cache index : 0 %", CYAN, panel_style(1, 2)));
  });
  run();
}

TEST_F(ScheduleTest, HelpUntilTheNextRedraw) {
  write_models({ALPHA, BETA});
  auto help_shown = [] { return count_colour(0, 40, 639, 200, GREEN) > 0; };
  at_idle([&] { EXPECT_FALSE(help_shown()); });
  frontend.key(F1);
  at_idle([&] {
    EXPECT_TRUE(help_shown());
    EXPECT_TRUE(shows_text(20, 50, "Arrow keys      - Walk around diagram", GREEN, [] {
      platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 4);
      platform::setusercharsize(1, 2, 1, 2);
    }));
  });
  frontend.key('a');  // not a key of the graph: no redraw
  at_idle([&] { EXPECT_TRUE(help_shown()); });
  frontend.key(RIGHT);
  at_idle([&] { EXPECT_FALSE(help_shown()); });
  run();
}

// A key at its limit changes nothing and does not redraw: help put up by F1
// is still there after it.
TEST_F(ScheduleTest, KeysAtTheirLimitsDoNotRedraw) {
  struct Case {
    const char* name;
    View view;
    std::uint16_t key;
    bool redraws;
  };
  const Case cases[] = {
      {"Home at 0", {100, 0, 100, 0}, HOME, false},     {"Home at 1", {100, 1, 100, 0}, HOME, true},
      {"Left at 0", {100, 0, 100, 0}, LEFT, false},     {"Down at 0", {100, 0, 100, 0}, DOWN, false},
      {"Alt+Left at 160", {160, 0, 100, 0}, ALT_LEFT, false},
      {"Alt+Right at 10", {10, 0, 100, 0}, ALT_RIGHT, false},
      {"Alt+Up at 4", {100, 0, 4, 0}, ALT_UP, false},   {"Alt+Down at 200", {100, 0, 200, 0}, ALT_DOWN, false},
      {"End", {200, 0, 100, 0}, END, true},             {"Right at its clamp", {100, 20, 100, 0}, RIGHT, true},
  };
  write_models({ALPHA});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_view(c.view);
    keys({F1, c.key});
    at_idle([&] { EXPECT_EQ(count_colour(0, 40, 639, 200, GREEN) == 0, c.redraws); });
    run();
    if (!c.redraws) {
      EXPECT_EQ(saved_view(), c.view);
    }
  }
}

TEST_F(ScheduleTest, ViewKeysAndTheViewSaved) {
  struct Case {
    const char* name;
    View start;
    std::vector<std::pair<std::uint16_t, int>> keys;  // key, times
    View saved;
  };
  const Case cases[] = {
      {"End at 100", {}, {{END, 1}}, {100, 5, 100, 0}},
      {"End at 130", {130, 0, 100, 0}, {{END, 1}}, {130, 1, 100, 0}},
      {"End at 131", {131, 0, 100, 0}, {{END, 1}}, {131, 0, 100, 0}},
      {"End at 200", {200, 0, 100, 0}, {{END, 1}}, {200, 0, 100, 0}},
      {"End then Home", {}, {{END, 1}, {HOME, 1}}, {100, 0, 100, 0}},
      {"Right twice, Left once", {}, {{RIGHT, 2}, {LEFT, 1}}, {100, 1, 100, 0}},
      {"Right up to 2000 KB", {}, {{RIGHT, 25}}, {100, 20, 100, 0}},
      {"Up twice, Down three times", {}, {{UP, 2}, {DOWN, 3}}, {100, 0, 100, 0}},
      {"Up up to 24000 KB/s", {}, {{UP, 300}}, {100, 0, 100, 240}},
      {"Alt+Left", {}, {{ALT_LEFT, 3}}, {200, 0, 100, 0}},
      {"Alt+Left from 159", {159, 0, 100, 0}, {{ALT_LEFT, 2}}, {318, 0, 100, 0}},
      {"Alt+Right", {}, {{ALT_RIGHT, 12}}, {9, 0, 100, 0}},
      {"Alt+Up", {}, {{ALT_UP, 15}}, {100, 0, 4, 0}},
      {"Alt+Down", {}, {{ALT_DOWN, 1}}, {100, 0, 104, 0}},
      {"Alt+Down from 199", {100, 0, 199, 0}, {{ALT_DOWN, 3}}, {100, 0, 203, 0}},
      // A smaller scale lets the offset further out.
      {"Right at 10 KB a column", {10, 0, 100, 0}, {{RIGHT, 250}}, {10, 200, 100, 0}},
      {"Offsets cut at the start", {100, 50, 100, 300}, {}, {100, 20, 100, 240}},
      {"Offsets cut after zooming out", {100, 20, 100, 240}, {{ALT_LEFT, 1}, {ALT_DOWN, 1}}, {200, 10, 104, 230}},
      // An edited telvorn.cfg with scales that cannot divide.
      {"Scales of 0", {0, 0, 0, 0}, {}, {100, 0, 100, 0}},
      {"Negative scales", {-8, 0, -3, 0}, {{ALT_LEFT, 1}}, {200, 0, 100, 0}},
  };
  write_models({ALPHA, BETA});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::pending_error().store(0);
    set_view(c.start);
    for (const auto& [k, n] : c.keys) key_times(k, n);
    frontend.key(ESC);
    run();
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(saved_view(), c.saved);
    EXPECT_TRUE(frontend.script_done());
    EXPECT_EQ(frontend.escapes_sent(), 0);
  }
}

// Curve pixels (yellow or red) of the picture, texts left out, off the grid
// of 12 columns of w pixels and 30 lines.
int curve_pixels_off_the_grid(int w) {
  const platform::Framebuffer& pic = platform::picture_without_text();
  int n = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if ((x > 12 * w || y > 450) && (pic.at(x, y) == YELLOW || pic.at(x, y) == RED)) ++n;
  return n;
}

TEST_F(ScheduleTest, FitPutsTheWholeSelectedCurveOnTheGrid) {
  // A drive with a cache: 15000 KB/s from its cache, 3000 past it, far above
  // the widest view the keys reach.
  const Model cached{"CACHED", 3000, 90, 150, 110, 95,
                     [](int k) { return static_cast<std::uint16_t>(k < 40 ? 15000 - 20 * k : 3000 + k); }};
  const Model slow{"SLOW", 300, 90, 150, 110, 95, [](int k) { return static_cast<std::uint16_t>(150 + k); }};
  write_models({cached, slow, GAMMA});
  struct Step {
    std::vector<std::uint16_t> keys;
    const Model& selected;
    int w;
  };
  const Step steps[] = {{{F4}, cached, 50}, {{TAB, F4}, slow, 50}, {{F3, TAB, F4}, GAMMA, 34}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.selected.name);
    for (std::uint16_t k : step.keys) frontend.key(k);
    at_idle([&] {
      const View v = saved_view();
      int on_grid = 0;
      for (int k = 0; k < 96; ++k) {
        const int x = point_x(k, v, step.w), y = point_y(step.selected.speed(k), v);
        EXPECT_TRUE(x >= 0 && x <= 12 * step.w && y >= 0 && y <= 450) << "block " << k << " at " << x << "," << y;
        on_grid += px(x, y) == YELLOW;
      }
      EXPECT_EQ(on_grid, 96);
      EXPECT_EQ(v.xo, 0);
      EXPECT_EQ(curve_pixels_off_the_grid(step.w), 0);
      platform::save_png((dir / ("fitted_" + step.selected.name + ".png")).string().c_str());
    });
  }
  frontend.key(F1);
  at_idle([] {
    EXPECT_TRUE(shows_text(20, 170, "F4              - Fit curve to grid", GREEN, [] {
      platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 4);
      platform::setusercharsize(1, 2, 1, 2);
    }));
  });
  run();
}

TEST_F(ScheduleTest, CurvesAreCutAtTheGrid) {
  // Scrolled up past the slow curves and left of the end: the curves run
  // below the bottom line and past the right one.
  write_models({ALPHA, BETA, GAMMA});
  set_view({50, 0, 100, 15});
  at_idle([] { EXPECT_EQ(curve_pixels_off_the_grid(50), 0); });
  frontend.key(F3);
  at_idle([] {
    EXPECT_EQ(curve_pixels_off_the_grid(34), 0);
    EXPECT_GT(count_colour(0, 0, 408, 450, RED) + count_colour(0, 0, 408, 450, YELLOW), 0);
  });
  run();
}

TEST_F(ScheduleTest, ZoomSteps) {
  write_models({ALPHA});
  std::vector<int> x_scales, y_scales;
  for (int i = 0; i < 10; ++i) {
    frontend.key(ALT_RIGHT);
    at_idle([&] { x_scales.push_back(saved_view().xs); });
  }
  for (int i = 0; i < 14; ++i) {
    frontend.key(ALT_UP);
    at_idle([&] { y_scales.push_back(saved_view().ys); });
  }
  run();
  EXPECT_EQ(x_scales, (std::vector<int>{75, 57, 43, 33, 25, 19, 15, 12, 9, 9}));
  EXPECT_EQ(y_scales, (std::vector<int>{75, 57, 43, 33, 25, 19, 15, 12, 9, 7, 6, 5, 4, 4}));
}

TEST_F(ScheduleTest, PanelAndDrawingModeKeptForTheNextUse) {
  write_models({ALPHA, BETA, GAMMA});
  measure::cache_points() = 7;
  keys({TAB, F2, F3, ESC});
  run();
  EXPECT_EQ(measure::cache_points(), 0);
  // Again: the panel and the one-curve mode stay, the selection starts over.
  at_idle([] {
    EXPECT_EQ(px(408, 3), GREY);
    EXPECT_TRUE(curve_shown(ALPHA, YELLOW, View{}, 34));
    EXPECT_EQ(count_colour(0, 0, 639, 479, RED), 0);
    EXPECT_TRUE(shows_text(435, 50, "Speed : 3000 kb/sec", CYAN, panel_style(1, 2)));
  });
  frontend.key(ESC);
  run();
  EXPECT_TRUE(frontend.script_done());
}

TEST_F(ScheduleTest, Failures) {
  struct Case {
    const char* name;
    bool file;
    std::size_t bytes;  // of three records
    bool surface;
    std::uint16_t posted;
  };
  const Case cases[] = {
      {"no cdd.lst", false, 0, true, 67},
      {"no graphics surface", true, 3 * 234, false, 102},
      {"empty file", true, 0, true, 0},
      {"shorter than a record", true, 233, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::pending_error().store(0);
    std::filesystem::remove(dir / "cdd.lst");
    if (c.file) {
      std::vector<std::uint8_t> all;
      for (const Model& m : {ALPHA, BETA, GAMMA}) {
        const auto b = record_bytes(m);
        all.insert(all.end(), b.begin(), b.end());
      }
      all.resize(c.bytes);
      write_file(all);
    }
    frontend.set_graphics_available(c.surface);
    // initgraph would clear this pixel; the key would be read by the graph.
    platform::framebuffer().set(0, 0, 5);
    frontend.key(ESC);
    run();
    EXPECT_EQ(platform::pending_error().load(), c.posted);
    EXPECT_EQ(px(0, 0), 5);
    EXPECT_FALSE(frontend.script_done());
  }
}

TEST_F(ScheduleTest, ErrorPostedWhileShownEndsAtTheNextKey) {
  write_models({ALPHA});
  at_idle([] { platform::pending_error().store(100); });
  keys({RIGHT, RIGHT, ESC});
  run();
  EXPECT_EQ(platform::pending_error().load(), 100);
  EXPECT_EQ(saved_view(), (View{100, 1, 100, 0}));  // the one key read was acted on
  EXPECT_FALSE(frontend.script_done());
}

// A picture with three models, with and without the panel, to look at.
TEST_F(ScheduleTest, Pictures) {
  write_models({ALPHA, BETA, GAMMA});
  const std::string plain = (dir / "three_models.png").string();
  const std::string panel = (dir / "three_models_panel.png").string();
  bool saved[2] = {false, false};
  at_idle([&] { saved[0] = platform::save_png(plain.c_str()); });
  keys({F3});
  at_idle([&] { saved[1] = platform::save_png(panel.c_str()); });
  run();
  EXPECT_TRUE(saved[0]);
  EXPECT_TRUE(saved[1]);
  EXPECT_GT(std::filesystem::file_size(plain), 1000u);
}

}  // namespace
