// The graphics screen in a terminal: the probe's answer parsing and the bytes
// chafa paints.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <regex>
#include <vector>
#include <string>

#include "platform/frontends/terminal_graphics.h"
#include "platform/graphics/framebuffer.h"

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

}  // namespace
