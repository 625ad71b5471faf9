// The window frontend: the text page through the font RAM, the graphics
// framebuffer in the VGA palette, keys, mouse, frame rate and idle. The
// window tests run on SDL's dummy driver (a software renderer in memory), so
// they need no display. (The offscreen driver renders through EGL, which
// neither resizes its surface nor frees its memory at exit.)
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fonts/fonts.h"
#include "platform/frontends/window.h"
#include "platform/graphics/framebuffer.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

// The standard VGA colours, 0xRRGGBB.
constexpr std::uint32_t BLACK = 0x000000, BLUE = 0x0000AA, RED = 0xAA0000, GREY = 0xAAAAAA,
                        LIGHT_GREEN = 0x55FF55, YELLOW = 0xFFFF55, WHITE = 0xFFFFFF;

// A test glyph: left half set on even rows, right half on odd rows.
constexpr std::uint8_t TEST_CHAR = 1;
void load_test_glyph(Machine& m) {
  for (int y = 0; y < 16; ++y) m.font[TEST_CHAR][y] = (y % 2 == 0) ? 0xF0 : 0x0F;
}

void put(Machine& m, int col, int row, std::uint8_t ch, std::uint8_t attr) {
  m.text_page[static_cast<std::size_t>(row) * m.video.cols + col] = static_cast<std::uint16_t>(attr << 8 | ch);
}

class TextRender : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine(&clock_, nullptr);
    load_test_glyph(machine());
    pixels_.assign(640 * 400, 0);
  }
  std::uint32_t px(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * 640 + x] & 0xFFFFFF; }
  VirtualClock clock_;
  std::vector<std::uint32_t> pixels_;
};

TEST_F(TextRender, GlyphPixelsShowForegroundAndBackground) {
  Machine& m = machine();
  m.video.cursor_row = 200;  // off the page
  put(m, 3, 2, TEST_CHAR, 0x1E);  // yellow on blue
  put(m, 79, 24, TEST_CHAR, 0x4A);  // light green on red, the last cell
  render_text_page(m, true, true, pixels_.data());
  const int x = 3 * 8, y = 2 * 16;
  EXPECT_EQ(px(x, y), YELLOW);          // even row, left half set
  EXPECT_EQ(px(x + 3, y), YELLOW);
  EXPECT_EQ(px(x + 4, y), BLUE);        // right half clear
  EXPECT_EQ(px(x, y + 1), BLUE);        // odd row: left clear
  EXPECT_EQ(px(x + 7, y + 1), YELLOW);  // and right set
  EXPECT_EQ(px(x + 7, y + 15), YELLOW);
  EXPECT_EQ(px(639, 399), LIGHT_GREEN);
  EXPECT_EQ(px(632, 399), RED);
  // A blank cell of the reset page: grey on black, nothing set.
  EXPECT_EQ(px(0, 0), BLACK);
}

// A marked cell of typed Russian-layout text shows the Cyrillic letter; the
// same byte unmarked (text from a disc) shows its CP437 glyph.
TEST_F(TextRender, MarkedTypedTextShowsCyrillicGlyphs) {
  Machine& m = machine();
  m.video.cursor_row = 200;
  const struct { std::uint8_t ch; char32_t cp; } typed[] = {{0xE0, U'р'}, {0xFC, U'№'}, {0x86, U'Ж'}};
  m.cp866_marks.assign(m.text_page.size(), 0);
  for (int i = 0; i < 3; ++i) {
    put(m, i, 4, typed[i].ch, 0x1F);
    m.cp866_marks[4 * 80 + i] = static_cast<std::uint16_t>(0x1F00 | typed[i].ch);
    put(m, i, 6, typed[i].ch, 0x1F);  // not marked
  }
  render_text_page(m, true, false, pixels_.data());
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* want = cyrillic_glyph_8x16(typed[i].cp);
    ASSERT_NE(want, nullptr);
    ASSERT_NE(std::memcmp(want, FONT_8X16[typed[i].ch], 16), 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool bit = want[y] & (0x80 >> x), cp437_bit = FONT_8X16[typed[i].ch][y] & (0x80 >> x);
        ASSERT_EQ(px(i * 8 + x, 4 * 16 + y), bit ? WHITE : BLUE) << i << ":" << x << "," << y;
        ASSERT_EQ(px(i * 8 + x, 6 * 16 + y), cp437_bit ? WHITE : BLUE) << i << ":" << x << "," << y;
      }
  }
}

TEST_F(TextRender, BlinkBitBlinksAndIsNoBrightBackground) {
  Machine& m = machine();
  m.video.cursor_row = 200;
  put(m, 0, 5, TEST_CHAR, 0x9E);  // blinking yellow on blue
  put(m, 1, 5, TEST_CHAR, 0xF0);  // blinking black on grey: background 7, not 15
  render_text_page(m, true, false, pixels_.data());
  EXPECT_EQ(px(0, 80), YELLOW);
  EXPECT_EQ(px(4, 80), BLUE);
  EXPECT_EQ(px(12, 80), GREY);
  render_text_page(m, false, false, pixels_.data());
  EXPECT_EQ(px(0, 80), BLUE);  // the foreground is gone in the off phase
  EXPECT_EQ(px(4, 80), BLUE);
  EXPECT_EQ(px(8, 80), GREY);
}

TEST_F(TextRender, CursorTakesTwoScanLinesInTheForeground) {
  Machine& m = machine();
  put(m, 7, 3, ' ', 0x1F);
  m.video.cursor_row = 3;
  m.video.cursor_col = 7;
  render_text_page(m, true, true, pixels_.data());
  const int x = 7 * 8, y = 3 * 16;
  EXPECT_EQ(px(x, y + 12), BLUE);
  EXPECT_EQ(px(x, y + 13), WHITE);
  EXPECT_EQ(px(x + 7, y + 14), WHITE);
  EXPECT_EQ(px(x, y + 15), BLUE);
  render_text_page(m, true, false, pixels_.data());
  EXPECT_EQ(px(x, y + 13), BLUE);
}

TEST_F(TextRender, FontRamChangesShowAtOnce) {
  Machine& m = machine();
  m.video.cursor_row = 200;
  put(m, 10, 10, 'A', 0x07);
  for (auto& row : m.font['A']) row = 0x80;  // a program rebuilding a glyph
  render_text_page(m, true, true, pixels_.data());
  EXPECT_EQ(px(80, 165), GREY);
  EXPECT_EQ(px(81, 165), BLACK);
}

TEST(FramebufferRender, VgaPaletteByColourNumber) {
  auto fb = std::make_unique<Framebuffer>();
  fb->set(0, 0, 14);
  fb->set(639, 479, 1);
  fb->set(320, 240, 4);
  fb->set(321, 240, 15);
  std::vector<std::uint32_t> px(640 * 480);
  render_framebuffer(*fb, px.data());
  EXPECT_EQ(px[0] & 0xFFFFFF, YELLOW);
  EXPECT_EQ(px[479 * 640 + 639] & 0xFFFFFF, BLUE);
  EXPECT_EQ(px[240 * 640 + 320] & 0xFFFFFF, RED);
  EXPECT_EQ(px[240 * 640 + 321] & 0xFFFFFF, WHITE);
  EXPECT_EQ(px[1] & 0xFFFFFF, BLACK);
}

std::uint64_t mono_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}
std::uint64_t cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int g_breaks = 0;
void count_break() { ++g_breaks; }

struct HandlerCall {
  std::uint16_t buttons;
  int x, y;
  bool operator==(const HandlerCall&) const = default;
};
std::vector<HandlerCall> g_handler_calls;

// A real window on SDL's dummy driver, the machine on the real clock.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    clock_ = make_real_clock();
    // The window takes its size from the machine: not from an earlier test's.
    reset_machine(clock_.get(), nullptr);
    std::string error;
    ASSERT_TRUE(window_.start(error)) << error;
    reset_machine(clock_.get(), &window_);
    Machine& m = machine();
    load_test_glyph(m);
    m.video.cursor_row = 200;  // no blinking cursor in the probes
    g_breaks = 0;
    g_handler_calls.clear();
  }
  void TearDown() override {
    set_ctrl_break_handler(nullptr);
    window_.stop();
    reset_machine(clock_.get(), nullptr);
  }
  std::uint32_t at(int x, int y) const { return shot_[static_cast<std::size_t>(y) * w_ + x]; }
  void shoot() { ASSERT_TRUE(window_.read_back(machine(), shot_, w_, h_)); }
  static void push(const SDL_Event& e) {
    SDL_Event copy = e;
    ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
  }
  static void push_key(SDL_Scancode sc, SDL_Keycode sym, std::uint16_t mod, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    push(e);
  }
  // Lets the frontend take SDL's events (it asks SDL at most once a ms).
  void pump_now() {
    SDL_Delay(2);
    window_.pump(machine());
  }
  std::unique_ptr<Clock> clock_;
  WindowFrontend window_;
  std::vector<std::uint32_t> shot_;
  int w_ = 0, h_ = 0;
};

TEST_F(WindowTest, TextPageAsTheRendererShowsIt) {
  Machine& m = machine();
  put(m, 3, 2, TEST_CHAR, 0x1E);
  put(m, 79, 24, TEST_CHAR, 0x4A);
  text_page_changed();
  int ww = 0, wh = 0;
  window_.window_size(ww, wh);
  EXPECT_EQ(ww, 640);
  EXPECT_EQ(wh, 25 * 16);
  shoot();
  ASSERT_EQ(w_, 640);
  ASSERT_EQ(h_, 400);
  EXPECT_EQ(at(24, 32), YELLOW);
  EXPECT_EQ(at(28, 32), BLUE);
  EXPECT_EQ(at(24, 33), BLUE);
  EXPECT_EQ(at(31, 33), YELLOW);
  EXPECT_EQ(at(639, 399), LIGHT_GREEN);
  EXPECT_EQ(at(632, 399), RED);
  EXPECT_EQ(at(100, 100), BLACK);
}

TEST_F(WindowTest, GraphicsModeShowsTheFramebufferThenTheTextAgain) {
  Machine& m = machine();
  put(m, 0, 0, TEST_CHAR, 0x1E);
  text_page_changed();
  auto fb = std::make_unique<Framebuffer>();
  fb->set(10, 10, 14);
  fb->set(639, 479, 1);
  fb->set(320, 240, 4);
  window_.graphics_mode(m, true);
  window_.graphics_changed(m, *fb);
  int ww = 0, wh = 0;
  window_.window_size(ww, wh);
  EXPECT_EQ(ww, 640);
  EXPECT_EQ(wh, 480);  // the window follows the picture it had not been resized from
  shoot();
  ASSERT_EQ(w_, 640);
  ASSERT_EQ(h_, 480);
  EXPECT_EQ(at(10, 10), YELLOW);
  EXPECT_EQ(at(639, 479), BLUE);
  EXPECT_EQ(at(320, 240), RED);
  EXPECT_EQ(at(0, 0), BLACK);  // not the text cell underneath
  window_.graphics_mode(m, false);
  window_.window_size(ww, wh);
  EXPECT_EQ(wh, 400);
  shoot();
  ASSERT_EQ(h_, 400);
  EXPECT_EQ(at(0, 0), YELLOW);
}

TEST_F(WindowTest, KeysCarryTheirShiftStateIntoTheKeyBuffer) {
  Machine& m = machine();
  push_key(SDL_SCANCODE_A, SDLK_a, KMOD_LALT);
  push_key(SDL_SCANCODE_A, SDLK_a, KMOD_LALT, false);
  push_key(SDL_SCANCODE_F5, SDLK_F5, KMOD_LALT);
  push_key(SDL_SCANCODE_UP, SDLK_UP, KMOD_LSHIFT);
  push_key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT);  // no key of its own
  pump_now();
  KeyEntry k;
  ASSERT_TRUE(m.keyboard.pop(k));
  EXPECT_EQ(k.code, 0x1E00);
  EXPECT_EQ(k.shift, SHIFT_ALT);
  ASSERT_TRUE(m.keyboard.pop(k));
  EXPECT_EQ(k.code, 0x6C00);
  ASSERT_TRUE(m.keyboard.pop(k));
  EXPECT_EQ(k.code, 0x4800);
  EXPECT_EQ(k.shift, SHIFT_LEFT);
  EXPECT_FALSE(m.keyboard.pop(k));
}

TEST_F(WindowTest, LeftCtrlAndLeftAltHeldSetTheFlagsCtrlPauseBreaks) {
  Machine& m = machine();
  set_ctrl_break_handler(count_break);
  push_key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
  push_key(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LCTRL | KMOD_LALT);
  pump_now();
  EXPECT_EQ(m.flags2 & (FLAG2_LEFT_CTRL | FLAG2_LEFT_ALT), FLAG2_LEFT_CTRL | FLAG2_LEFT_ALT);
  EXPECT_TRUE(m.keyboard.empty());
  push_key(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LCTRL, false);
  push_key(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL);
  pump_now();
  EXPECT_EQ(m.flags2 & (FLAG2_LEFT_CTRL | FLAG2_LEFT_ALT), FLAG2_LEFT_CTRL);
  EXPECT_EQ(g_breaks, 1);
  EXPECT_TRUE(m.keyboard.empty());
}

TEST_F(WindowTest, MouseReportsPixelsAndAButtonChangeOnlyOnceTheLastWasSeen) {
  Machine& m = machine();
  m.mouse.max_x = 632;
  m.mouse.max_y = 400;
  m.mouse.handler = [](std::uint16_t, std::uint16_t buttons, int x, int y) {
    g_handler_calls.push_back({buttons, x, y});
  };
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 123;
  e.motion.y = 57;
  push(e);
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_RIGHT;
  down.button.state = SDL_PRESSED;
  down.button.x = 123;
  down.button.y = 57;
  push(down);
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  up.button.state = SDL_RELEASED;
  push(up);
  pump_now();
  EXPECT_EQ(m.mouse.x, 123);
  EXPECT_EQ(m.mouse.y, 57);
  EXPECT_EQ(m.mouse.buttons, 2);  // the release waits until the program has looked
  window_.pump(m);
  EXPECT_EQ(m.mouse.buttons, 2);
  mouse_buttons_seen();
  window_.pump(m);
  EXPECT_EQ(m.mouse.buttons, 0);
  const std::vector<HandlerCall> want = {{0, 123, 57}, {2, 123, 57}, {0, 123, 57}};
  EXPECT_TRUE(g_handler_calls == want);
}

TEST_F(WindowTest, AtMostSixtyFramesASecond) {
  Machine& m = machine();
  const std::uint64_t frames0 = window_.frames_presented();
  const std::uint64_t t0 = mono_us();
  int changes = 0;
  while (mono_us() - t0 < 300000) {
    put(m, changes % 80, 5, TEST_CHAR, static_cast<std::uint8_t>(changes & 0x7F));
    text_page_changed();
    window_.pump(m);
    ++changes;
  }
  const std::uint64_t elapsed = mono_us() - t0;
  const std::uint64_t frames = window_.frames_presented() - frames0;
  ASSERT_GT(changes, 1000) << "too slow to say anything";
  EXPECT_LE(frames, elapsed / WindowFrontend::FRAME_US + 1);
  EXPECT_GE(frames, 5u);  // the picture kept up while the program was busy
}

TEST_F(WindowTest, AChangeInsideAFrameIsShownWhenTheFrameIsDue) {
  Machine& m = machine();
  text_page_changed();  // presents: a frame has just been shown
  const std::uint64_t frames0 = window_.frames_presented();
  put(m, 40, 20, TEST_CHAR, 0x1E);
  text_page_changed();
  window_.pump(m);
  EXPECT_EQ(window_.frames_presented(), frames0);  // deferred, not dropped
  SDL_Delay(20);
  window_.pump(m);
  EXPECT_EQ(window_.frames_presented(), frames0 + 1);
  shoot();
  EXPECT_EQ(at(320, 320), YELLOW);
  EXPECT_EQ(at(324, 320), BLUE);
}

TEST_F(WindowTest, IdleSleepsUntilTheDeadlineWithoutCpu) {
  Machine& m = machine();
  window_.pump(m);
  const std::uint64_t t0 = mono_us(), c0 = cpu_us();
  window_.idle(m, clock_->now_us() + 200000);
  // The cursor is off the page and nothing blinks: one wait to the deadline.
  const std::uint64_t wall = mono_us() - t0, cpu = cpu_us() - c0;
  EXPECT_GE(wall, 190000u);
  EXPECT_LT(wall, 400000u);
  EXPECT_LT(cpu, wall / 4) << "busy while idle";
}

TEST_F(WindowTest, IdleEndsAtAKey) {
  Machine& m = machine();
  window_.pump(m);
  push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, 0);
  const std::uint64_t t0 = mono_us();
  window_.idle(m, clock_->now_us() + 2000000);
  EXPECT_LT(mono_us() - t0, 500000u);
  KeyEntry k;
  ASSERT_TRUE(m.keyboard.pop(k));
  EXPECT_EQ(k.code, 0x1C0D);
}

TEST_F(WindowTest, ClosingTheWindowBreaksThenTypesEscAtEveryWait) {
  Machine& m = machine();
  set_ctrl_break_handler(count_break);
  SDL_Event q{};
  q.type = SDL_QUIT;
  push(q);
  pump_now();
  EXPECT_EQ(g_breaks, 1);
  for (int i = 0; i < 2; ++i) {
    window_.idle(m, clock_->now_us() + 1000);
    KeyEntry k;
    ASSERT_TRUE(m.keyboard.pop(k));
    EXPECT_EQ(k.code, 0x011B);
  }
}

TEST_F(WindowTest, DesktopPointerHidesWhileTheProgramDrawsItsOwn) {
  Machine& m = machine();
  text_page_changed();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  // The text-mode pointer borrows characters 219..222 and rebuilds their glyphs.
  m.mouse.reset_done = true;
  m.font[220][3] ^= 0x40;
  SDL_Delay(20);
  text_page_changed();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  // Glyphs given back at shutdown: the desktop's pointer returns.
  m.font[220][3] ^= 0x40;
  SDL_Delay(20);
  text_page_changed();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// The program with no display to open its window on.
TEST(WindowProgram, NoDisplayIsAOneLineErrorAndStatus2) {
  const std::string exe = std::string(TELVORN_BINARY_DIR) + "/src/telvorn";
  struct stat st {};
  if (stat(exe.c_str(), &st) != 0) GTEST_SKIP() << "no " << exe;
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + exe +
                          " --frontend=window 2>&1 </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(out.rfind("telvorn: cannot open a window", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

// A run without a window never loads SDL: its libraries cost every start
// milliseconds. The loader's own list of the files it opened tells.
TEST(WindowProgram, OnlyAWindowLoadsSdl) {
  const std::string exe = std::string(TELVORN_BINARY_DIR) + "/src/telvorn";
  struct stat st {};
  if (stat(exe.c_str(), &st) != 0) GTEST_SKIP() << "no " << exe;
  FILE* p = popen(("LD_DEBUG=files " + exe + " --version 2>&1 >/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  ASSERT_NE(out.find("libc.so.6"), std::string::npos) << "the loader listed nothing:\n" << out;
  EXPECT_EQ(out.find("libSDL2"), std::string::npos) << out;
}

}  // namespace
}  // namespace platform
