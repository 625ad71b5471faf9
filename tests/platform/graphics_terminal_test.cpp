// The graphics screen in a terminal: the probe's answer parsing and the bytes
// chafa paints.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <regex>
#include <vector>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/graphics/framebuffer.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

using namespace platform;

struct ProbeCase {
  const char* what;
  std::string input;
  PixelProtocol protocol;
  int cell_w, cell_h;
  bool done;
  std::string other;  // what is handed back for the key parser
};

TEST(GraphicsProbe, ParsesTheAnswersAndPassesEverythingElseOn) {
  const ProbeCase cases[] = {
      {"xterm with sixel", "\x1b[6;20;10t\x1b[?63;1;2;4;6;9;15;22c", PixelProtocol::SIXELS, 10, 20, true, ""},
      {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[6;18;9t\x1b[?62;c", PixelProtocol::KITTY, 9, 18, true, ""},
      {"kitty query refused", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?62;22c", PixelProtocol::SYMBOLS, 0, 0, true, ""},
      {"tmux: no pixels", "\x1b[?1;2c", PixelProtocol::SYMBOLS, 0, 0, true, ""},
      {"4 only as a whole parameter", "\x1b[?62;14;44c", PixelProtocol::SYMBOLS, 0, 0, true, ""},
      {"the class number is not a feature", "\x1b[?4;2c", PixelProtocol::SYMBOLS, 0, 0, true, ""},
      {"keys typed meanwhile", "a\x1b[A\x1b[?62;4cb\x1bOP", PixelProtocol::SIXELS, 0, 0, true, "a\x1b[Ab\x1bOP"},
      {"lone Esc then an answer", "\x1b\x1b[?62;4c", PixelProtocol::SIXELS, 0, 0, true, "\x1b"},
      {"no device attributes yet", "\x1b[6;16;8t", PixelProtocol::SYMBOLS, 8, 16, false, ""},
      {"absurd cell size ignored", "\x1b[6;0;99999t\x1b[?1c", PixelProtocol::SYMBOLS, 0, 0, true, ""},
      {"other answers pass", "\x1b[8;24;80t\x1b[?1c", PixelProtocol::SYMBOLS, 0, 0, true, "\x1b[8;24;80t"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and one byte at a time: a read() is never one answer.
    for (bool bytewise : {false, true}) {
      GraphicsProbeParser p;
      std::string other;
      if (bytewise)
        for (char b : c.input) p.feed(&b, 1, other);
      else
        p.feed(c.input.data(), c.input.size(), other);
      p.finish(other);
      EXPECT_EQ(p.protocol(), c.protocol);
      EXPECT_EQ(p.cell_width(), c.cell_w);
      EXPECT_EQ(p.cell_height(), c.cell_h);
      EXPECT_EQ(p.done(), c.done);
      EXPECT_EQ(other, c.other);
    }
  }
}

TEST(GraphicsProbe, IncompleteSequenceIsGivenBackAtTheEnd) {
  GraphicsProbeParser p;
  std::string other;
  p.feed("\x1b[?62;", 6, other);
  EXPECT_EQ(other, "");
  p.finish(other);
  EXPECT_EQ(other, "\x1b[?62;");
  EXPECT_FALSE(p.done());
}

Framebuffer& solid(int colour) {
  static Framebuffer fb;
  fb.clear(static_cast<std::uint8_t>(colour));
  return fb;
}

// Only escape sequences and printable text: no bare control bytes.
bool only_sequences_and_text(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != 0x1b) || c == 0x7f) return false;
  return true;
}

TEST(ChafaPainter, SymbolsInTrueColourUseTheVgaColours) {
  ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
  std::string out;
  painter.paint(solid(1), 80, 25, out);
  EXPECT_NE(out.find("2;0;0;170"), std::string::npos) << "VGA blue is 0000AA";
  solid(14);
  out.clear();
  painter.paint(solid(14), 80, 25, out);
  EXPECT_NE(out.find("2;255;255;85"), std::string::npos) << "VGA yellow is FFFF55";
  EXPECT_TRUE(only_sequences_and_text(out));
}

TEST(ChafaPainter, SymbolsIn256ColoursAvoidTheTerminalsOwnSixteen) {
  ChafaPainter painter({PixelProtocol::SYMBOLS, false, 0, 0});
  std::string out;
  painter.paint(solid(1), 80, 25, out);
  // 0000AA is nearest to cube colour (0, 0, 175): 16 + 3 = 19.
  EXPECT_NE(out.find("5;19m"), std::string::npos) << out.substr(0, 200);
  EXPECT_EQ(out.find("2;0;0;170"), std::string::npos);
  EXPECT_TRUE(only_sequences_and_text(out));
}

TEST(ChafaPainter, SymbolsStayInsideTheTerminalWithTheAspectKept) {
  for (auto [cols, rows] : {std::pair{80, 25}, {200, 60}, {100, 24}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
    std::string out;
    painter.paint(solid(2), cols, rows, out);
    const std::regex pos("\x1b\\[(\\d+);(\\d+)H");
    int min_row = 1000, max_row = 0, min_col = 1000;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pos); it != std::sregex_iterator(); ++it) {
      const int r = std::stoi((*it)[1]), c = std::stoi((*it)[2]);
      min_row = std::min(min_row, r);
      max_row = std::max(max_row, r);
      min_col = std::min(min_col, c);
    }
    ASSERT_GT(max_row, 0);
    EXPECT_GE(min_row, 1);
    EXPECT_LE(max_row, rows);
    EXPECT_GE(min_col, 1);
    // 4:3 in cells of 1:2 is 8 columns for every 3 rows.
    const int used_rows = max_row - min_row + 1;
    const int used_cols = cols - 2 * (min_col - 1);
    EXPECT_NEAR(used_cols * 3.0 / used_rows, 8.0, 1.0);
  }
}

TEST(ChafaPainter, SixelsAndKittyImagesArePlacedAndRemoved) {
  {
    ChafaPainter painter({PixelProtocol::SIXELS, true, 10, 20});
    std::string out;
    painter.paint(solid(4), 80, 25, out);
    const std::size_t dcs = out.find("\x1bP");
    ASSERT_NE(dcs, std::string::npos);
    EXPECT_NE(out.find("\x1b\\", dcs), std::string::npos);
    EXPECT_NE(out.rfind("H", dcs), std::string::npos) << "the cursor is placed first";
  }
  {
    ChafaPainter painter({PixelProtocol::KITTY, true, 10, 20});
    std::string out;
    painter.paint(solid(4), 80, 25, out);
    EXPECT_NE(out.find("\x1b_Ga=T,f=100,"), std::string::npos);
    // The chunks' payloads joined and decoded are a PNG of the screen.
    std::string b64;
    for (std::size_t at = out.find("m=", 0); at != std::string::npos; at = out.find("m=", at + 1)) {
      const std::size_t semi = out.find(';', at), end = out.find("\x1b\\", at);
      b64.append(out, semi + 1, end - semi - 1);
    }
    std::string png;
    int bits = 0, acc = 0;
    for (char c : b64) {
      const char* set = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* f = c ? std::strchr(set, c) : nullptr;
      if (f == nullptr) break;  // '=' padding
      acc = acc << 6 | static_cast<int>(f - set);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        png.push_back(static_cast<char>(acc >> bits & 0xff));
      }
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
    img.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(img.width, 640u);
    EXPECT_EQ(img.height, 480u);
    EXPECT_EQ(rgb[0], 0xAA);  // VGA colour 4: AA0000
    EXPECT_EQ(rgb[1], 0x00);
    out.clear();
    painter.leave(out);
    EXPECT_NE(out.find("\x1b_Ga=d"), std::string::npos);
  }
}

TEST(ChafaPainter, TinyTerminalDrawsNothingAndDoesNotCrash) {
  ChafaPainter painter({PixelProtocol::SIXELS, true, 10, 20});
  std::string out;
  painter.paint(solid(4), 1, 1, out);
  EXPECT_EQ(out.find("\x1bP"), std::string::npos);
}

// The terminal frontend on a pseudo-terminal, output thrown away: how many
// pictures it paints while a program draws without pause.
int g_paints = 0;
std::uint8_t g_painted_probe = 0;
void counting_paint(const Framebuffer& fb, int cols, int rows, std::string& out) {
  ++g_paints;
  g_painted_probe = fb.at(639, 479);
  terminal_graphics_paint(fb, cols, rows, out);
}

TEST(TerminalGraphicsFrames, ContinuousDrawingIsBoundedByTheFrameCapAndTheLastPictureIsShown) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ::ioctl(master, TIOCSWINSZ, &ws);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(slave, 0);
  configure_terminal_graphics({PixelProtocol::SYMBOLS, true, 0, 0});
  const std::unique_ptr<Clock> clock = make_real_clock();
  {
    TerminalFrontend term(slave, null_fd);
    term.set_graphics({terminal_graphics_enter, counting_paint, terminal_graphics_leave});
    ASSERT_TRUE(term.start());
    reset_machine(clock.get(), &term);
    reset_graphics();
    term.show_user_screen(machine(), false);
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    ASSERT_TRUE(graphics_active());
    g_paints = 0;
    long ops = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 0.5) {
      for (int i = 0; i < 50; ++i, ++ops) {
        setcolor(static_cast<int>(ops % 14) + 1);
        line(static_cast<int>(ops % 600), 0, 0, 400);
      }
      bios_test_key();
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const int paints = g_paints;
    EXPECT_GE(paints, 3) << "pictures appear while the program draws";
    EXPECT_LE(paints, elapsed * 31 + 2) << "at most ~30 pictures a second";
    EXPECT_GT(ops, 20L * paints) << "not one picture per operation";

    // The last operation is shown once the program waits, not lost.
    setcolor(13);
    line(639, 479, 639, 479);
    for (int i = 0; i < 6; ++i) idle_until_next_tick();
    EXPECT_GT(g_paints, paints);
    EXPECT_EQ(g_painted_probe, 13);
    closegraph();
    term.stop();
  }
  reset_machine(nullptr, nullptr);
  ::close(null_fd);
  ::close(slave);
  ::close(master);
}

}  // namespace
