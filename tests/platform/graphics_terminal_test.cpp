// The graphics screen in a terminal: the probe's answer parsing and the bytes
// chafa paints.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <regex>
#include <vector>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "common/pty.h"
#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/graphics/framebuffer.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

using namespace platform;

// One recorded reply and what the parser must make of it. A cell size of 0 by 0 means no usable
// size was reported, and SYMBOLS is the protocol expected when nothing better was announced.
struct ProbeCase {
  const char* what;
  std::string input;
  PixelProtocol protocol;
  int cell_w, cell_h;
  bool done;
  std::string other;  // what is handed back for the key parser
};

TEST(GraphicsProbe, ParsesTheAnswersAndPassesEverythingElseOn) {
  // The size reply carries the height first: "6;20;10t" is a cell 10 wide and 20 high. The device
  // attributes reply, ending in c, is what completes the probe. Its first number is the class, so
  // a 4 announces sixel graphics only in a later place.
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
      // A new parser for each pass, since it carries a half-read sequence and its findings from
      // one feed to the next.
      GraphicsProbeParser p;
      std::string other;
      if (bytewise)
        for (char b : c.input) p.feed(&b, 1, other);
      else
        p.feed(c.input.data(), c.input.size(), other);
      // Must come before other is compared: bytes held back as a possible answer are released
      // here.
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
  // All six bytes could still become a device attributes reply, as the final letter has not come.
  // They are held back until finish, or the key parser would get half an answer as typed keys.
  p.feed("\x1b[?62;", 6, other);
  EXPECT_EQ(other, "");
  p.finish(other);
  EXPECT_EQ(other, "\x1b[?62;");
  EXPECT_FALSE(p.done());
}

// Every call refills and returns the same static buffer, so a reference kept from an earlier call
// shows the newest colour.
Framebuffer& solid(int colour) {
  static Framebuffer fb;
  fb.clear(static_cast<std::uint8_t>(colour));
  return fb;
}

// Only escape sequences and printable text: no bare control bytes.
bool only_sequences_and_text(const std::string& s) {
  // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would fall below 0x20
  // and be refused. Newlines are refused too, so a painter has to move by cursor sequences.
  for (unsigned char c : s)
    if ((c < 0x20 && c != 0x1b) || c == 0x7f) return false;
  return true;
}

TEST(ChafaPainter, SymbolsInTrueColourUseTheVgaColours) {
  ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
  std::string out;
  painter.paint(solid(1), 80, 25, out);
  // The form 2;r;g;b is the same in a foreground (38) and a background (48) sequence, so the
  // painter may fill the cell either way.
  EXPECT_NE(out.find("2;0;0;170"), std::string::npos) << "VGA blue is 0000AA";
  solid(14);
  out.clear();
  painter.paint(solid(14), 80, 25, out);
  EXPECT_NE(out.find("2;255;255;85"), std::string::npos) << "VGA yellow is FFFF55";
  EXPECT_TRUE(only_sequences_and_text(out));
}

// The first 16 palette entries are commonly redefined by users, so a match there could show any
// colour. In the cube that starts at 16, blue 170 lies 5 from level 175 and 35 from level 135,
// which selects level 3.
TEST(ChafaPainter, SymbolsIn256ColoursAvoidTheTerminalsOwnSixteen) {
  ChafaPainter painter({PixelProtocol::SYMBOLS, false, 0, 0});
  std::string out;
  painter.paint(solid(1), 80, 25, out);
  // 0000AA is nearest to cube colour (0, 0, 175): 16 + 3 = 19.
  EXPECT_NE(out.find("5;19m"), std::string::npos) << out.substr(0, 200);
  EXPECT_EQ(out.find("2;0;0;170"), std::string::npos);
  EXPECT_TRUE(only_sequences_and_text(out));
}

TEST(ChafaPainter, SymbolsFillTheTerminal) {
  // The sizes differ in proportion, so a picture fitted with its own 4:3 shape kept would leave
  // rows or columns empty in some of them.
  for (auto [cols, rows] : {std::pair{80, 25}, {200, 60}, {100, 24}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
    std::string out;
    painter.paint(solid(2), cols, rows, out);
    // Cursor positions are row first and count from 1. They mark where output begins, which gives
    // the top, the bottom and the left edge.
    const std::regex pos("\x1b\\[(\\d+);(\\d+)H");
    // The start values lie outside any size tried here, so output without a single position fails
    // the checks.
    int min_row = 1000, max_row = 0, min_col = 1000;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pos); it != std::sregex_iterator(); ++it) {
      const int r = std::stoi((*it)[1]), c = std::stoi((*it)[2]);
      min_row = std::min(min_row, r);
      max_row = std::max(max_row, r);
      min_col = std::min(min_col, c);
    }
    // Every cell is the picture's: the texts get all the room there is.
    EXPECT_EQ(min_row, 1);
    EXPECT_EQ(max_row, rows);
    EXPECT_EQ(min_col, 1);
  }
}

// The cells a symbols painter has put on a terminal, fed its output.
struct CellScreen {
  // Cells outlast a feed, so a later frame that holds only changes lands on top of the earlier
  // one, as on a real terminal. fg keeps the part of the colour sequence after "38;", and stays
  // empty for a cell not yet written.
  int cols, rows;
  std::vector<std::u32string> text;
  std::vector<std::vector<std::string>> fg;
  CellScreen(int c, int r) : cols(c), rows(r), text(r, std::u32string(c, U' ')), fg(r, std::vector<std::string>(c)) {}
  void feed(const std::string& s) {
    // Position and colour start afresh with each feed, so a frame has to set both itself before
    // its first character.
    int row = 0, col = 0;
    std::string colour;
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] == '\x1b') {
        // Sequences are taken to end in H, m or J. For "\x1b[3;5H" end is 5, and the 3 characters
        // after Esc and the bracket are "3;5", which becomes row 2, column 4 counted from 0.
        const std::size_t end = s.find_first_of("HmJ", i);
        const std::string seq = s.substr(i + 2, end - i - 2);
        if (s[end] == 'H') std::sscanf(seq.c_str(), "%d;%d", &row, &col), --row, --col;
        // Background and reset sequences leave the colour alone. "38;2;255;255;85" is kept as
        // "2;255;255;85".
        if (s[end] == 'm' && seq.rfind("38;", 0) == 0) colour = seq.substr(3);
        i = end + 1;
        continue;
      }
      // UTF-8 to a code point.
      const auto b = static_cast<unsigned char>(s[i]);
      char32_t cp = b;
      int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
      // The mask strips the length bits of the lead byte. E2 98 BA has two bytes to follow: E2 &
      // 0x0F is 2, then 0x98 after adding 0x18, then 0x263A after adding 0x3A.
      if (more) cp = b & (0x3F >> more);
      for (int k = 1; k <= more; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += 1 + more;
      // Characters beyond the edges are dropped, but the column still advances by one for each.
      if (row >= 0 && row < rows && col >= 0 && col < cols) {
        text[row][col] = cp;
        fg[row][col] = colour;
      }
      ++col;
    }
  }
  // A symbol of the picture comes out as '#', so it cannot pass for text in a comparison. The
  // result is shorter than n at the right edge. The row must be on the screen, so a text that was
  // left out, with row -1, may not be asked for.
  std::string ascii(int row, int col, int n) const {
    std::string out;
    for (int k = 0; k < n && col + k < cols; ++k) {
      const char32_t c = text[row][col + k];
      out.push_back(c < 128 ? static_cast<char>(c) : '#');
    }
    return out;
  }
};

TEST(ChafaPainter, TextsBecomeCharactersInTheirColourOverThePicture) {
  // The screen itself only matters to sixels and kitty.
  const Framebuffer& fb = solid(0);
  ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
  // Each entry is x, y, width, height, colour, text. At 80 columns a cell is 8 pixels wide, so the
  // 128 pixel label fills 16 cells and the number at x 130 follows directly in the 17th.
  std::vector<ScreenText> texts = {
      {2, 415, 128, 8, 14, "Total sectors  :"},
      {130, 415, 48, 8, 14, "333000"},
      {2, 402, 8, 8, 15, "0 "},
      {0, 300, 24, 8, 12, "\x01\x1b\x9b"},  // control bytes are CP437 glyphs
  };
  Framebuffer picture;
  for (int x = 0; x < 640; ++x) picture.set(x, 200, 7);  // a grey line
  std::string out;
  painter.paint(fb, picture, texts, 80, 25, out);
  EXPECT_TRUE(only_sequences_and_text(out));
  CellScreen screen(80, 25);
  screen.feed(out);
  // The same texts and size as given to the painter, so these are the cells it should have used.
  // Entry i belongs to texts[i].
  const std::vector<TextPlace> at = place_texts(texts, 80, 25);
  EXPECT_EQ(screen.ascii(at[0].row, at[0].col, 22), "Total sectors  :333000");
  EXPECT_EQ(screen.fg[at[0].row][at[0].col], "2;255;255;85") << "yellow";
  EXPECT_EQ(screen.ascii(at[2].row, 0, 1), "0");
  EXPECT_EQ(screen.fg[at[2].row][0], "2;255;255;255");
  // Sent raw, 0x1b would start an escape sequence and 0x9b can do so on some terminals. They must
  // arrive as the glyphs' Unicode characters.
  EXPECT_EQ(screen.text[at[3].row][0], U'\u263A');
  EXPECT_EQ(screen.text[at[3].row][1], U'\u2190');
  EXPECT_EQ(screen.text[at[3].row][2], U'\u00A2');
  EXPECT_LT(at[2].row, at[0].row);
  // The line is a row of symbols, not text.
  bool line_drawn = false;
  // Pixel row 200 of 480 falls in 200 * 25 / 480 = row 10. One row either side is allowed for the
  // choice of symbol.
  for (int r = 9; r <= 11; ++r) line_drawn = line_drawn || screen.text[r][40] != U' ';
  EXPECT_TRUE(line_drawn);

  // A frame with nothing changed writes nothing; a new value only its cells.
  out.clear();
  painter.paint(fb, picture, texts, 80, 25, out);
  EXPECT_EQ(out, "");
  // One digit differs, so 60 bytes leave room for a position, colours and the character, but not
  // for a repainted line.
  texts[1].text = "333001";
  painter.paint(fb, picture, texts, 80, 25, out);
  EXPECT_LT(out.size(), 60u) << out;
  // Fed to the same screen: the rest of the line is still there from the first frame, and only the
  // new digit has to arrive.
  screen.feed(out);
  EXPECT_EQ(screen.ascii(at[0].row, at[0].col, 22), "Total sectors  :333001");
}

// A notice holds the last row alone, whatever texts were written there
// after it (the scan redraws its panel's values under a notice).
TEST(ChafaPainter, ANoticeHoldsTheLastRowOverLaterTexts) {
  ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
  const std::vector<ScreenText> texts = {
      {2, 445, 208, 8, 14, "Common speed   :      kb/s"},
      {0, 471, 640, 8, 10, "Saved telvorn-graph-1.png in /tmp", true},
      {130, 445, 32, 8, 14, "3317"},
  };
  Framebuffer picture;
  std::string out;
  painter.paint(solid(0), picture, texts, 80, 25, out);
  CellScreen screen(80, 25);
  screen.feed(out);
  EXPECT_EQ(screen.ascii(24, 0, 40), "Saved telvorn-graph-1.png in /tmp       ");
}

// On the Linux console the picture is drawn with what its fonts hold: box
// drawing, the full block, two shades and blanks, never an eighth or a half
// block.
TEST(ChafaPainter, TheConsoleGetsOnlyItsFontsSymbols) {
  EXPECT_TRUE(console_font_terminal("linux"));
  EXPECT_TRUE(console_font_terminal("con80x25"));
  EXPECT_FALSE(console_font_terminal("xterm-256color"));
  EXPECT_FALSE(console_font_terminal("screen.linux"));
  EXPECT_FALSE(console_font_terminal(nullptr));
  Framebuffer picture;
  for (int x = 0; x < 640; ++x) {
    for (int y = 479 - x * 3 / 4; y < 480; ++y) picture.set(x, y, 14);  // a rising curve, filled
    picture.set(x, 100 + x % 7, 7);
  }
  for (bool console : {false, true}) {
    TerminalGraphicsConfig config{PixelProtocol::SYMBOLS, true, 0, 0};
    config.console_symbols = console;
    ChafaPainter painter(config);
    std::string out;
    painter.paint(solid(0), picture, {}, 80, 25, out);
    CellScreen screen(80, 25);
    screen.feed(out);
    int outside = 0, eighths = 0;
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) {
        const char32_t ch = screen.text[r][c];
        const bool allowed = ch == U' ' || (ch >= 0x2500 && ch <= 0x257F) || ch == 0x2588 || ch == 0x2591 || ch == 0x2592;
        outside += !allowed;
        eighths += (ch >= 0x2581 && ch <= 0x2587) || (ch >= 0x2589 && ch <= 0x258F);
      }
    if (console) {
      EXPECT_EQ(outside, 0) << "symbols the console's fonts lack";
    } else {
      EXPECT_GT(eighths, 0) << "a terminal with the whole set uses the finer blocks";
    }
  }
}

// A Linux console tells what its font holds: the painter then also uses the
// block elements found there, and no other; a terminal that is no console
// has no font to tell and is known by its name.
TEST(ChafaPainter, AConsoleFontsOwnBlocksAreUsed) {
  testpty::Pty pty;
  EXPECT_FALSE(console_font_characters(pty.slave()).has_value()) << "a pseudo-terminal is no Linux console";
  struct Case {
    const char* what;
    const char* term;
    std::optional<std::vector<char32_t>> font;
    bool console;
    std::vector<char32_t> blocks;
  };
  const std::vector<char32_t> halves = {0x41, 0x2584, 0x2580, 0x2588, 0x2591, 0x2584, 0x258C, 0x2590};
  const Case cases[] = {
      {"no console, by name", "linux", std::nullopt, true, {}},
      {"no console, another name", "xterm-256color", std::nullopt, false, {}},
      {"a console whatever its name: its half blocks", "xterm", halves, true, {0x2580, 0x2584, 0x2588, 0x258C, 0x2590, 0x2591}},
      {"a console font without blocks", "linux", std::vector<char32_t>{0x41, 0x2500}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalGraphicsConfig config{PixelProtocol::SYMBOLS, true, 0, 0};
    choose_console_symbols(config, c.term, c.font);
    EXPECT_EQ(config.console_symbols, c.console);
    EXPECT_EQ(config.font_blocks, c.blocks);
  }
  // Drawn with the halves: some are used, and nothing the font lacks.
  TerminalGraphicsConfig config{PixelProtocol::SYMBOLS, true, 0, 0};
  choose_console_symbols(config, "linux", halves);
  Framebuffer picture;
  for (int x = 0; x < 640; ++x)
    for (int y = 479 - x * 3 / 4; y < 480; ++y) picture.set(x, y, 14);
  ChafaPainter painter(config);
  std::string out;
  painter.paint(solid(0), picture, {}, 80, 25, out);
  CellScreen screen(80, 25);
  screen.feed(out);
  int lacking = 0, halves_used = 0;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      const char32_t ch = screen.text[r][c];
      const bool half = ch == 0x2580 || ch == 0x2584 || ch == 0x258C || ch == 0x2590;
      halves_used += half;
      lacking += !(half || ch == U' ' || (ch >= 0x2500 && ch <= 0x257F) || ch == 0x2588 || ch == 0x2591 || ch == 0x2592);
    }
  EXPECT_EQ(lacking, 0);
  EXPECT_GT(halves_used, 0) << "the edge of the curve in half blocks";
}

// A model name typed on the Russian layout, written in a stroked font (the
// schedule graph's), comes out in its letters: as characters in the terminal.
TEST(ChafaPainter, CyrillicLettersOfAStrokedTextAreTheirLetters) {
  ChafaPainter painter({PixelProtocol::SYMBOLS, true, 0, 0});
  std::vector<ScreenText> texts = {{10, 300, 300, 19, 11, "\x8c\xa8\xe0 \xfc" "1"}, {10, 200, 300, 8, 11, "\x8c\xa8"}};
  texts[0].cp866 = true;  // stroked; the second is the bitmap font's CP437
  Framebuffer picture;
  std::string out;
  painter.paint(solid(0), picture, texts, 80, 25, out);
  CellScreen screen(80, 25);
  screen.feed(out);
  const std::vector<TextPlace> at = place_texts(texts, 80, 25);
  const std::u32string want = U"\u041c\u0438\u0440 \u21161";
  EXPECT_EQ(screen.text[at[0].row].substr(at[0].col, want.size()), want);
  EXPECT_EQ(screen.text[at[1].row].substr(at[1].col, 2), std::u32string(U"\u00ee\u00bf"));
}

// want runs parallel to texts. A row of -1 stands for a text that is left out.
struct PlaceCase {
  const char* what;
  int cols, rows;
  std::vector<ScreenText> texts;
  std::vector<TextPlace> want;
};

TEST(PlaceTexts, ADenseColumnOfLabelsLosesEveryOtherOneAndKeepsItsOrder) {
  // The cache graph's right edge: 27 labels 15 pixels apart under its title,
  // 29 lines for 25 rows.
  std::vector<ScreenText> texts = {{590, 10, 48, 8, 15, "Speed,"}, {590, 20, 48, 8, 15, "kb/sec"}};
  for (int i = 1; i <= 27; ++i) texts.push_back({605, 440 - 15 * i, 40, 8, 15, std::to_string(454 * i) + " "});
  const std::vector<TextPlace> at = place_texts(texts, 80, 25);
  EXPECT_EQ(at[0].row, 0);
  EXPECT_EQ(at[1].row, 1);
  int last_row = 25;
  for (int i = 1; i <= 27; ++i) {  // bottom up
    const TextPlace& p = at[static_cast<std::size_t>(i + 1)];
    if (i % 2 == 0) {
      EXPECT_EQ(p.row, -1) << "label " << i << " between two kept ones";
      continue;
    }
    ASSERT_GE(p.row, 0) << "label " << i;
    EXPECT_LT(p.row, last_row) << "label " << i << " below the one under it";
    EXPECT_LE(std::abs(p.row - (444 - 15 * i) * 25 / 480), 2) << "label " << i << " near its place";
    last_row = p.row;
  }
  EXPECT_GT(last_row, 1) << "no label on the title";
}

// Help lines 10 pixels apart over a column of labels: every line of text
// keeps a row of its own, in order, however far from its place.
TEST(PlaceTexts, LinesOfTextAreNeverLeftOut) {
  std::vector<ScreenText> texts;
  for (int i = 0; i < 9; ++i) texts.push_back({20, 50 + 10 * i, 296, 8, 9, "Key " + std::to_string(i) + " - does a thing"});
  for (int i = 1; i <= 14; ++i) texts.push_back({605, 390 - 25 * i, 40, 8, 15, std::to_string(400 * i) + " "});
  const std::vector<TextPlace> at = place_texts(texts, 80, 25);
  for (int i = 0; i < 9; ++i) {
    ASSERT_GE(at[i].row, 0) << texts[i].text;
    if (i > 0) {
      EXPECT_GT(at[i].row, at[i - 1].row) << texts[i].text;
    }
  }
}

// Numbers along a line that would run together lose every other one, the
// first kept; a text in a row next to a label keeps a blank between them.
TEST(PlaceTexts, LabelsNeverRunTogether) {
  std::vector<ScreenText> texts;
  for (int i = 0; i <= 11; ++i) texts.push_back({i * 34 + 2, 452, 25, 11, 15, std::to_string(150 * i) + " "});
  texts.push_back({388, 452, 22, 11, 15, "Block"});
  const std::vector<TextPlace> at = place_texts(texts, 80, 25);
  std::string row(80, ' ');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (at[i].row < 0) continue;
    EXPECT_EQ(at[i].row, 23);
    for (std::size_t k = 0; k < texts[i].text.size(); ++k)
      if (texts[i].text[k] != ' ') {
        const int c = at[i].col + static_cast<int>(k);
        ASSERT_TRUE(c >= 0 && c < 80);
        EXPECT_EQ(row[static_cast<std::size_t>(c)], ' ') << texts[i].text << " over another text";
        row[static_cast<std::size_t>(c)] = texts[i].text[k];
      }
  }
  EXPECT_GE(at[0].row, 0) << "the first label stays";
  EXPECT_EQ(at[1].row, -1) << "the second goes";
  EXPECT_GE(at[2].row, 0);
  // Each number kept has a blank after it.
  int prev_end = -2;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    if (at[i].row < 0) continue;
    const std::size_t f = texts[i].text.find_first_not_of(' '), l = texts[i].text.find_last_not_of(' ');
    EXPECT_GT(at[i].col + static_cast<int>(f), prev_end + 1) << texts[i].text << " runs into the label before it";
    prev_end = at[i].col + static_cast<int>(l);
  }
  const std::string words = row;
  EXPECT_NE(words.find("Block"), std::string::npos) << words;
}

TEST(PlaceTexts, NearestCellsOrderKeptNoOverlap) {
  const PlaceCase cases[] = {
      {"apart: the nearest cell each", 80, 25,
       {{0, 0, 48, 8, 15, "Speed,"}, {320, 240, 16, 8, 15, "ab"}},
       {{0, 0}, {12, 40}}},
      {"a value in its label's gap keeps its place in it", 120, 50,
       {{2, 435, 208, 8, 14, "Average speed  :      kb/s"}, {130, 435, 32, 8, 14, "3378"}},
       {{45, 0}, {45, 16}}},
      {"lines 10 pixels apart on rows of their own, in order, off the bottom", 80, 25,
       {{2, 402, 8, 8, 15, "0 "},
        {2, 415, 128, 8, 14, "Total sectors  :"},
        {2, 425, 128, 8, 14, "Current sector :"},
        {2, 435, 128, 8, 14, "Average speed  :"},
        {2, 445, 128, 8, 14, "Common speed   :"},
        {130, 425, 40, 8, 14, "6600"}},
       {{20, 0}, {21, 0}, {22, 0}, {23, 0}, {24, 0}, {22, 16}}},
      {"a value just after its label stays beside it", 120, 50,
       {{2, 415, 128, 8, 14, "Total sectors  :"}, {130, 415, 48, 8, 14, "333000"},
        {425, 425, 128, 8, 12, "Fatal errors   :"}, {560, 425, 8, 8, 12, "7"}},
       {{43, 0}, {43, 16}, {44, 80}, {44, 97}}},
      {"texts side by side share a row", 80, 25,
       {{2, 445, 128, 8, 14, "Common speed   :"}, {220, 445, 128, 8, 14, "Read zone, sect:"}},
       {{23, 0}, {23, 28}}},
      {"a clash on one row moves the later text right, a blank between", 80, 25,
       {{0, 100, 20, 8, 15, "abcdef"}, {24, 100, 20, 8, 15, "XY"}},
       {{5, 0}, {5, 7}}},
      {"wholly off the screen: left out", 80, 25, {{700, 10, 8, 8, 15, "x"}, {0, -20, 8, 8, 15, "y"}}, {{-1, 0}, {-1, 0}}},
      {"a notice takes the last row and moves no other text", 80, 25,
       {{2, 415, 128, 8, 14, "Total sectors  :"},
        {2, 425, 128, 8, 14, "Current sector :"},
        {2, 435, 128, 8, 14, "Average speed  :"},
        {2, 445, 128, 8, 14, "Common speed   :"},
        {0, 471, 640, 8, 10, "Saved telvorn-graph-1.png in /tmp", true}},
       {{21, 0}, {22, 0}, {23, 0}, {24, 0}, {24, 0}}},
      {"kept on the terminal at the right edge", 80, 25,
       {{605, 40, 40, 8, 15, "10000 "}},
       {{2, 75}}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TextPlace> got = place_texts(c.texts, c.cols, c.rows);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].row, c.want[i].row) << c.texts[i].text;
      EXPECT_EQ(got[i].col, c.want[i].col) << c.texts[i].text;
    }
  }
}

// Texts as the terminal shows them: one too long for the room from its place
// broken at a blank, or at the edge when one word is too long; an axis label
// running past the edge (a five-digit speed) held back whole, never broken;
// blanks after a text's last character take no room.
TEST(LayOutTexts, LongTextsAreBrokenLabelsNever) {
  struct Case {
    const char* what;
    std::vector<ScreenText> texts;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a label past the right edge", {{605, 65, 48, 8, 15, "10400 "}}, {"10400 "}},
      {"fits but for its trailing blanks", {{560, 100, 80, 8, 15, "abcdefghij  "}}, {"abcdefghij  "}},
      {"broken at its last blank that fits",
       {{435, 10, 200, 30, 11, "Model : TOSHIBA CD-ROM XM-6202B"}},
       {"Model : TOSHIBA CD-ROM", "XM-6202B"}},
      {"one word too long for the room: at the edge",
       {{435, 10, 200, 30, 11, "Model : WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"}},
       {"Model :", "WWWWWWWWWWWWWWWWWWWWWWWWWW", "WWWW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextLayout layout = lay_out_texts(c.texts, 80, 25);
    std::vector<std::string> pieces;
    for (const ScreenText& t : layout.texts) pieces.push_back(t.text);
    EXPECT_EQ(pieces, c.pieces);
    for (std::size_t i = 0; i < layout.texts.size(); ++i) {
      const std::string& t = layout.texts[i].text;
      EXPECT_GE(layout.place[i].row, 0) << t;
      EXPECT_LE(layout.place[i].col + static_cast<int>(t.find_last_not_of(' ')), 79) << t << " past the edge";
    }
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
    // rfind searches backwards from the start of the image, so it finds a cursor position sent
    // before it.
    EXPECT_NE(out.rfind("H", dcs), std::string::npos) << "the cursor is placed first";
  }
  {
    ChafaPainter painter({PixelProtocol::KITTY, true, 10, 20});
    std::string out;
    painter.paint(solid(4), 80, 25, out);
    EXPECT_NE(out.find("\x1b_Ga=T,f=100,"), std::string::npos);
    // The chunks' payloads joined and decoded are a PNG of the screen.
    std::string b64;
    // Each chunk has an m= key before its semicolon, and its payload runs from there to the
    // closing Esc and backslash.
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
      // bits counts the bits in acc not yet put out. It goes 6, 12, 10, 8 over four characters,
      // and a byte leaves at each of the last three, so four characters make three bytes.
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
    // Set after the header is read, because that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    img.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(img.width, 640u);
    EXPECT_EQ(img.height, 480u);
    EXPECT_EQ(rgb[0], 0xAA);  // VGA colour 4: AA0000
    EXPECT_EQ(rgb[1], 0x00);
    out.clear();
    // Kitty keeps images apart from the text cells, so leaving has to delete them explicitly.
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
// The bottom right pixel of the picture painted last, which tells which drawing that picture
// included.
std::uint8_t g_painted_probe = 0;
// Stands in for the paint function handed to the frontend and passes the work on, so the frame
// rate is measured with the real cost of painting. The results are globals because the signature
// has no room for them.
void counting_paint(const Framebuffer& fb, int cols, int rows, std::string& out) {
  ++g_paints;
  g_painted_probe = fb.at(639, 479);
  terminal_graphics_paint(fb, cols, rows, out);
}

// The terminal frontend in symbols mode on an 80x25 pseudo-terminal (input
// from it, output thrown away), in graphics mode on the real clock.
class TerminalGraphicsFrames : public ::testing::Test {
 protected:
  void start(bool count_paints) {
    ASSERT_GE(pty_.slave(), 0);
    configure_terminal_graphics({PixelProtocol::SYMBOLS, true, 0, 0});
    term_ = std::make_unique<TerminalFrontend>(pty_.slave(), null_fd_);
    if (count_paints) term_->set_graphics({terminal_graphics_enter, counting_paint, terminal_graphics_leave});
    ASSERT_TRUE(term_->start());
    reset_machine(clock_.get(), term_.get());
    reset_graphics();
    term_->show_user_screen(machine(), false);
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    ASSERT_TRUE(graphics_active());
  }
  void TearDown() override {
    if (term_) {
      closegraph();
      term_->stop();
    }
    reset_machine(nullptr, nullptr);
    ::close(null_fd_);
  }

  const testpty::Pty pty_{false};
  const int null_fd_ = ::open("/dev/null", O_WRONLY);
  const std::unique_ptr<Clock> clock_ = make_real_clock();
  std::unique_ptr<TerminalFrontend> term_;
};

// Whatever the terminal showed meanwhile (the user's screen, a stop), the
// picture comes back whole, not as the cells changed since.
TEST_F(TerminalGraphicsFrames, PictureIsPaintedWholeAfterTheUsersScreen) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  TerminalFrontend& term = *term_;
  setcolor(14);
  outtextxy(2, 415, "Total sectors  :");
  for (int i = 0; i < 6; ++i) idle_until_next_tick();
  const std::uint64_t whole = term.bytes_written();
  outtextxy(130, 415, "1");
  for (int i = 0; i < 6; ++i) idle_until_next_tick();
  const std::uint64_t one_cell = term.bytes_written() - whole;
  EXPECT_LT(one_cell, 100u) << "a new character is a few bytes";
  term.show_user_screen(machine(), true);
  const std::uint64_t before = term.bytes_written();
  term.show_user_screen(machine(), false);
  for (int i = 0; i < 6; ++i) idle_until_next_tick();
  EXPECT_GT(term.bytes_written() - before, 80u * 25u) << "every cell again";
}

TEST_F(TerminalGraphicsFrames, ContinuousDrawingIsBoundedByTheFrameCapAndTheLastPictureIsShown) {
  ASSERT_NO_FATAL_FAILURE(start(true));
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
}

}  // namespace
