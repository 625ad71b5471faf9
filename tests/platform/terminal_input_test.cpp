// The terminal's key and mouse parser: byte sequences as xterm and tmux send
// them, and the BIOS key codes and shift states they must become.
#include "platform/frontends/terminal_input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace {

using platform::TermEvent;
using platform::TerminalInputParser;

constexpr std::uint8_t NONE = 0, SHIFT = platform::SHIFT_LEFT, CTRL = platform::SHIFT_CTRL,
                       ALT = platform::SHIFT_ALT;
constexpr std::uint64_t LATER = TerminalInputParser::ESC_TIMEOUT_US + 1;

// Feeds the bytes at time 0, then lets the Esc timeout pass.
std::vector<TermEvent> parse(const std::string& bytes) {
  TerminalInputParser p;
  std::vector<TermEvent> out;
  p.feed(bytes, 0, out);
  p.tick(LATER, out);
  return out;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::uint16_t code;
  std::uint8_t shift;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, OneKey) {
  const KeyCase& c = GetParam();
  const std::vector<TermEvent> ev = parse(c.bytes);
  ASSERT_EQ(ev.size(), 1u) << c.name;
  EXPECT_EQ(ev[0].kind, TermEvent::KEY) << c.name;
  EXPECT_EQ(ev[0].code, c.code) << c.name << std::hex << " got " << ev[0].code;
  EXPECT_EQ(ev[0].shift, c.shift) << c.name;
}

const KeyCase KEYS[] = {
    {"Esc alone", "\x1b", 0x011B, NONE},
    {"Enter", "\r", 0x1C0D, NONE},
    {"Tab", "\t", 0x0F09, NONE},
    {"Backspace DEL", "\x7f", 0x0E08, NONE},
    {"Backspace BS", "\x08", 0x0E08, NONE},
    {"Space", " ", 0x3920, NONE},
    {"a", "a", 0x1E61, NONE},
    {"A", "A", 0x1E41, SHIFT},
    {"z", "z", 0x2C7A, NONE},
    {"1", "1", 0x0231, NONE},
    {"0", "0", 0x0B30, NONE},
    {"!", "!", 0x0221, SHIFT},
    {"-", "-", 0x0C2D, NONE},
    {"/", "/", 0x352F, NONE},
    {"?", "?", 0x353F, SHIFT},
    {"backslash", "\\", 0x2B5C, NONE},
    {"F1 SS3", "\x1bOP", 0x3B00, NONE},
    {"F4 SS3", "\x1bOS", 0x3E00, NONE},
    {"F1 CSI", "\x1b[11~", 0x3B00, NONE},
    {"F5", "\x1b[15~", 0x3F00, NONE},
    {"F6", "\x1b[17~", 0x4000, NONE},
    {"F10", "\x1b[21~", 0x4400, NONE},
    {"F1 Linux console", "\x1b[[A", 0x3B00, NONE},
    {"F5 Linux console", "\x1b[[E", 0x3F00, NONE},
    {"Shift+F5", "\x1b[15;2~", 0x5800, SHIFT},
    {"Alt+F5", "\x1b[15;3~", 0x6C00, ALT},
    {"Home CSI H", "\x1b[H", 0x4700, NONE},
    {"Home 1~", "\x1b[1~", 0x4700, NONE},
    {"Home 7~", "\x1b[7~", 0x4700, NONE},
    {"Home SS3", "\x1bOH", 0x4700, NONE},
    {"End CSI F", "\x1b[F", 0x4F00, NONE},
    {"End 4~", "\x1b[4~", 0x4F00, NONE},
    {"Up", "\x1b[A", 0x4800, NONE},
    {"Up SS3", "\x1bOA", 0x4800, NONE},
    {"Down", "\x1b[B", 0x5000, NONE},
    {"Right", "\x1b[C", 0x4D00, NONE},
    {"Left", "\x1b[D", 0x4B00, NONE},
    {"PgUp", "\x1b[5~", 0x4900, NONE},
    {"PgDn", "\x1b[6~", 0x5100, NONE},
    {"Ins", "\x1b[2~", 0x5200, NONE},
    {"Del", "\x1b[3~", 0x5300, NONE},
    {"Shift+Up", "\x1b[1;2A", 0x4800, SHIFT},
    {"Shift+Down", "\x1b[1;2B", 0x5000, SHIFT},
    {"Shift+Left", "\x1b[1;2D", 0x4B00, SHIFT},
    {"Shift+Right", "\x1b[1;2C", 0x4D00, SHIFT},
    {"Shift+Home", "\x1b[1;2H", 0x4700, SHIFT},
    {"Shift+End", "\x1b[1;2F", 0x4F00, SHIFT},
    {"Shift+PgUp", "\x1b[5;2~", 0x4900, SHIFT},
    {"Shift+PgDn", "\x1b[6;2~", 0x5100, SHIFT},
    {"Shift+Ins", "\x1b[2;2~", 0x5200, SHIFT},
    {"Shift+Del", "\x1b[3;2~", 0x5300, SHIFT},
    {"Ctrl+Left", "\x1b[1;5D", 0x7300, CTRL},
    {"Ctrl+Right", "\x1b[1;5C", 0x7400, CTRL},
    {"Shift+Ctrl+Left", "\x1b[1;6D", 0x7300, SHIFT | CTRL},
    {"Ctrl+PgUp", "\x1b[5;5~", 0x8400, CTRL},
    {"Ctrl+PgDn", "\x1b[6;5~", 0x7600, CTRL},
    {"Alt+Up", "\x1b[1;3A", 0x9800, ALT},
    {"Alt+Down", "\x1b[1;3B", 0xA000, ALT},
    {"Alt+Left", "\x1b[1;3D", 0x9B00, ALT},
    {"Alt+Right", "\x1b[1;3C", 0x9D00, ALT},
    {"Alt+s", "\x1bs", 0x1F00, ALT},
    {"Alt+S", "\x1bS", 0x1F00, SHIFT | ALT},
    {"Alt+c", "\x1b" "c", 0x2E00, ALT},
    // xterm's default: the letter with its eighth bit set, in UTF-8.
    {"eight-bit Alt+c", "\xc3\xa3", 0x2E00, ALT},
    {"eight-bit Alt+a", "\xc3\xa1", 0x1E00, ALT},
    {"eight-bit Alt+t", "\xc3\xb4", 0x1400, ALT},
    {"eight-bit Alt+u", "\xc3\xb5", 0x1600, ALT},
    {"eight-bit Alt+Z", "\xc3\x9a", 0x2C00, SHIFT | ALT},
    {"Alt+1", "\x1b" "1", 0x7800, ALT},
    {"Ctrl+A", "\x01", 0x1E01, CTRL},
    {"Shift+Tab", "\x1b[Z", 0x0F00, SHIFT},
    {"Alt+[ after the timeout", "\x1b[", 0x1A00, ALT},
    // Cyrillic letters as code page 866 with the scan code of their key in
    // the Russian layout.
    {"ф on A", "\xd1\x84", 0x1EE4, NONE},
    {"Ф on A", "\xd0\xa4", 0x1E94, SHIFT},
    {"к on R", "\xd0\xba", 0x13AA, NONE},
    {"К on R", "\xd0\x9a", 0x138A, SHIFT},
    {"ш on I", "\xd1\x88", 0x17E8, NONE},
    {"а on F", "\xd0\xb0", 0x21A0, NONE},
    {"А on F", "\xd0\x90", 0x2180, SHIFT},
    {"я on Z", "\xd1\x8f", 0x2CEF, NONE},
    {"й on Q", "\xd0\xb9", 0x10A9, NONE},
    {"р on H: E0h, the grey keys' marker, with a letter's scan code", "\xd1\x80", 0x23E0, NONE},
    {"№ on Shift+3", "\xe2\x84\x96", 0x04FC, SHIFT},
    {"ё on `", "\xd1\x91", 0x29F1, NONE},
    {"Ё on `", "\xd0\x81", 0x29F0, SHIFT},
};
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(KEYS));

TEST(TerminalInput, CtrlCIsCtrlBreakAndCtrlZSuspends) {
  std::vector<TermEvent> ev = parse("\x03");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, TermEvent::CTRL_BREAK);
  ev = parse("\x1a");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, TermEvent::SUSPEND);
}

TEST(TerminalInput, EscWaitsForItsTimeoutBeforeItIsAKey) {
  TerminalInputParser p;
  std::vector<TermEvent> out;
  p.feed(0x1b, 1000, out);
  p.tick(1000 + TerminalInputParser::ESC_TIMEOUT_US - 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(p.deadline_us(), 1000 + TerminalInputParser::ESC_TIMEOUT_US);
  p.tick(1000 + TerminalInputParser::ESC_TIMEOUT_US, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, 0x011B);
  EXPECT_EQ(p.deadline_us(), 0u);

  // A key after the timeout is a key of its own, not Alt+key.
  out.clear();
  p.feed(0x1b, 0, out);
  p.feed('x', LATER, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].code, 0x011B);
  EXPECT_EQ(out[1].code, 0x2D78);
  EXPECT_EQ(out[1].shift, 0);
}

TEST(TerminalInput, SequencesSplitAcrossReadsAndBackToBack) {
  TerminalInputParser p;
  std::vector<TermEvent> out;
  // tmux may deliver a sequence in pieces; one read is never one key.
  p.feed("\x1b[1;", 0, out);
  p.feed("2", 100, out);
  p.feed("Aq\x1b[6;5~\r", 200, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].code, 0x4800);
  EXPECT_EQ(out[0].shift, SHIFT);
  EXPECT_EQ(out[1].code, 0x1071);
  EXPECT_EQ(out[2].code, 0x7600);
  EXPECT_EQ(out[3].code, 0x1C0D);
}

TEST(TerminalInput, UnknownSequencesAreDroppedWhole) {
  // Focus reports, a device-attributes reply, a private mode report.
  const std::vector<TermEvent> ev = parse("\x1b[I\x1b[?62;4c\x1b[O\x1b[>0;10;1cx");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, 0x2D78);
}

// Replies of the terminal that come as strings (a late kitty graphics
// acknowledgement, a colour report, a DCS status string) are dropped whole,
// and so are cut ones: nothing of them is typed.
TEST(TerminalInput, TerminalStringsAreDroppedWhole) {
  struct Case { const char* name; std::string first, later; std::uint16_t want; };
  const Case cases[] = {
      {"APC ended by ST", "\x1b_Gi=31;OK\x1b\\x", "", 0x2D78},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", "", 0x2D78},
      {"DCS ended by ST", "\x1bP1$r0m\x1b\\x", "", 0x2D78},
      {"PM and SOS", "\x1b^pm\x1b\\\x1bXsos\x07x", "", 0x2D78},
      {"in pieces", "\x1b_Gi=3", "1;OK\x1b\\x", 0x2D78},
      {"cut by silence", "\x1b_Gi=31;O", "x", 0x2D78},
      {"cut by CAN", "\x1b]0;title\x18x", "", 0x2D78},
      {"cut by the next sequence", "\x1b]11;rgb:00\x1b[A", "", 0x4800},
      {"longer than the bound", "\x1b]" + std::string(TerminalInputParser::MAX_STRING + 1, 'a') + "x", "", 0x2D78},
  };
  for (const Case& c : cases) {
    TerminalInputParser p;
    std::vector<TermEvent> out;
    p.feed(c.first, 0, out);
    // The rest comes later: a piece in time, or after the string timed out.
    const std::uint64_t later = c.later.size() > 1 ? LATER : TerminalInputParser::STRING_TIMEOUT_US + 1;
    p.feed(c.later, later, out);
    p.tick(later + TerminalInputParser::REST_US, out);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].code, c.want) << c.name;
    EXPECT_EQ(out[0].shift, 0) << c.name;
  }
  // An introducer with nothing after it is the Alt key a person typed.
  const std::vector<TermEvent> alt_p = parse("\x1bP");
  ASSERT_EQ(alt_p.size(), 1u);
  EXPECT_EQ(alt_p[0].code, 0x1900);
  EXPECT_EQ(alt_p[0].shift, ALT | SHIFT);
}

TEST(TerminalInput, SgrMouseGivesCellsAndButtonStates) {
  const std::vector<TermEvent> ev = parse(
      "\x1b[<0;11;6M"     // left press at column 10, row 5
      "\x1b[<32;12;6M"    // drag
      "\x1b[<2;12;6M"     // right press as well
      "\x1b[<0;12;6m"     // left release
      "\x1b[<2;12;6m"     // right release
      "\x1b[<35;1;1M"     // motion with no button
      "\x1b[<64;5;5M");   // wheel: ignored
  ASSERT_EQ(ev.size(), 6u);
  const int want[6][3] = {{10, 5, 1}, {11, 5, 1}, {11, 5, 3}, {11, 5, 2}, {11, 5, 0}, {0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ev[i].kind, TermEvent::MOUSE) << i;
    EXPECT_EQ(ev[i].col, want[i][0]) << i;
    EXPECT_EQ(ev[i].row, want[i][1]) << i;
    EXPECT_EQ(ev[i].buttons, want[i][2]) << i;
  }
  // Middle button is bit 2.
  const std::vector<TermEvent> mid = parse("\x1b[<1;3;4M");
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0].buttons, 4);
}

TEST(TerminalInput, X10MouseReports) {
  // Button 0 at column 3, row 4, then the release.
  const std::vector<TermEvent> ev = parse(std::string("\x1b[M") + char(32) + char(35) + char(36) +
                                          "\x1b[M" + char(35) + char(35) + char(36));
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].col, 2);
  EXPECT_EQ(ev[0].row, 3);
  EXPECT_EQ(ev[0].buttons, 1);
  EXPECT_EQ(ev[1].buttons, 0);
}

TEST(TerminalInput, BrokenUtf8IsDroppedAndTheNextByteRead) {
  const std::vector<TermEvent> ev = parse("\xd0q\xff" "w");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].code, 0x1071);
  EXPECT_EQ(ev[1].code, 0x1177);
}

// Typed text is code page 866: an accented letter no key of the US or
// Russian layout types is not taken as its CP437 byte (ü would be Б there).
TEST(TerminalInput, AccentedLettersWithNoKeyAreNotTyped) {
  EXPECT_TRUE(parse("\xc3\xbc\xc3\x80\xc3\xbf").empty());  // ü À ÿ
}

// Any bytes at all: the parser never crashes, never grows without bound,
// and always ends up back at rest.
TEST(TerminalInput, RandomBytesNeverWedgeTheParser) {
  std::mt19937 rng(12345);
  TerminalInputParser p;
  std::vector<TermEvent> out;
  std::uint64_t t = 0;
  for (int i = 0; i < 200000; ++i) {
    const int r = static_cast<int>(rng() % 100);
    std::uint8_t b;
    if (r < 20) b = 0x1b;
    else if (r < 30) b = '[';
    else if (r < 40) b = static_cast<std::uint8_t>('0' + rng() % 10);
    else if (r < 45) b = ';';
    else b = static_cast<std::uint8_t>(rng());
    t += rng() % 3 == 0 ? 50000 : 10;
    p.feed(b, t, out);
    if (out.size() > 1000) out.clear();
  }
  p.tick(t + TerminalInputParser::REST_US, out);
  EXPECT_EQ(p.deadline_us(), 0u);
  out.clear();
  p.feed("\x1b[1;5D", t + 2 * TerminalInputParser::REST_US, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, 0x7300);
}

}  // namespace
