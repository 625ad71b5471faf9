// The terminal key parser on arbitrary input: every other byte of the input
// is a byte from the terminal, the one before it how long after the previous
// one it came. Whatever arrives, the parser never crashes, its events are
// sound, and once it has been quiet long enough it is back at rest. Then a
// terminal string (OSC, DCS, APC, PM, SOS) made of the same input, ended by
// BEL, ST, CAN or nothing at all, gives no event of any kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/frontends/terminal_input.h"

namespace {

using Parser = platform::TerminalInputParser;

void expect_rest_reads_q(Parser& p, std::uint64_t t) {
  std::vector<platform::TermEvent> out;
  p.feed('q', t, out);
  if (out.size() != 1 || out[0].code != 0x1071) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Parser p;
  std::vector<platform::TermEvent> out;
  std::uint64_t t = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    t += static_cast<std::uint64_t>(data[i]) * 1000;
    p.feed(data[i + 1], t, out);
  }
  p.tick(t + Parser::REST_US, out);
  if (p.deadline_us() != 0) std::abort();
  for (const platform::TermEvent& e : out) {
    if (e.kind == platform::TermEvent::MOUSE && (e.buttons & ~7u)) std::abort();
    if (e.kind == platform::TermEvent::KEY && e.code == 0 && e.shift == 0) std::abort();
  }
  // At rest it reads a plain key as that key.
  t += 2 * Parser::REST_US;
  expect_rest_reads_q(p, t);

  // A string in one burst: its bytes may be anything but what ends it.
  if (size < 2) return 0;
  static constexpr std::uint8_t INTRO[] = {']', 'P', '_', '^', 'X'};
  out.clear();
  t += 2 * Parser::REST_US;
  p.feed(0x1B, t, out);
  p.feed(INTRO[data[0] % sizeof INTRO], t, out);
  const std::size_t body = size - 2 < Parser::MAX_STRING ? size - 2 : Parser::MAX_STRING;
  for (std::size_t i = 0; i < body; ++i) {
    const std::uint8_t b = data[2 + i];
    p.feed(b == 0x1B || b == 0x07 || b == 0x18 || b == 0x1A ? 'x' : b, t, out);
  }
  // An empty string cut by silence is its introducer as an Alt key.
  const bool cut = data[1] % 4 == 3;
  if (cut && body == 0) return 0;
  switch (data[1] % 4) {
    case 0: p.feed(0x07, t, out); break;
    case 1: p.feed(0x1B, t, out); p.feed('\\', t, out); break;
    case 2: p.feed(0x18, t, out); break;
    default: break;
  }
  p.tick(t + Parser::REST_US, out);
  if (!out.empty() || p.deadline_us() != 0) std::abort();
  expect_rest_reads_q(p, t + 2 * Parser::REST_US);
  return 0;
}
