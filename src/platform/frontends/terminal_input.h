// Terminal input: a byte-fed parser with no I/O. Bytes and the time they
// arrived go in; BIOS key codes with their shift state, mouse reports,
// Ctrl-Break and Ctrl-Z come out. xterm-style sequences with modifiers (as
// tmux sends them), SS3 keys, the Linux console F-keys, SGR and X10 mouse
// reports and UTF-8 text are understood; anything else, terminal strings
// (OSC, DCS, APC, PM, SOS) included, is dropped whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TermEvent {
  enum Kind { KEY, MOUSE, CTRL_BREAK, SUSPEND } kind = KEY;
  std::uint16_t code = 0;     // KEY: BIOS key code
  std::uint8_t shift = 0;     // KEY: shift flags it was typed with
  int col = 0, row = 0;       // MOUSE: cell, from 0
  std::uint16_t buttons = 0;  // MOUSE: bit 0 left, 1 right, 2 middle
};

class TerminalInputParser {
 public:
  // A lone Esc is told from the start of a sequence by this much silence.
  static constexpr std::uint64_t ESC_TIMEOUT_US = 40000;
  // A terminal's string (OSC, DCS, APC, PM, SOS: a reply to a query, a late
  // graphics acknowledgement) is read whole up to its ST or BEL and dropped.
  // One cut off by this much silence, by MAX_STRING bytes, or by an Esc that
  // does not end it, is dropped as well.
  static constexpr std::uint64_t STRING_TIMEOUT_US = 500000;
  static constexpr std::size_t MAX_STRING = 4096;
  // After this much silence the parser is at rest, whatever came before.
  static constexpr std::uint64_t REST_US = STRING_TIMEOUT_US;

  void feed(std::uint8_t byte, std::uint64_t now_us, std::vector<TermEvent>& out);
  void feed(const std::string& bytes, std::uint64_t now_us, std::vector<TermEvent>& out);
  // Resolves a sequence that has waited ESC_TIMEOUT_US (a lone Esc).
  void tick(std::uint64_t now_us, std::vector<TermEvent>& out);
  // When tick must be called next; 0 when nothing is waiting.
  std::uint64_t deadline_us() const;

 private:
  enum State { GROUND, ESC, CSI, SS3, LINUX_F, X10_MOUSE, UTF8, STRING, STRING_ESC };
  void ground(std::uint8_t b, bool alt, std::vector<TermEvent>& out);
  void dispatch_csi(std::uint8_t final, std::vector<TermEvent>& out);
  void dispatch_ss3(std::uint8_t final, std::vector<TermEvent>& out);
  void codepoint(char32_t cp, bool alt, std::vector<TermEvent>& out);
  void mouse(int cb, int x, int y, bool release, std::vector<TermEvent>& out);

  State state_ = GROUND;
  std::uint64_t since_us_ = 0;   // when the pending sequence began
  std::string seq_;              // parameter and intermediate bytes
  bool alt_ = false;             // an Esc prefix before a UTF-8 character
  char32_t cp_ = 0;
  int utf8_left_ = 0;
  std::uint16_t buttons_ = 0;
  std::uint8_t string_intro_ = 0;  // the byte after Esc that began the string
  std::size_t string_len_ = 0;
};

}  // namespace platform
