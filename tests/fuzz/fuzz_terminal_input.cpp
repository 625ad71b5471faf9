// The terminal key parser on arbitrary input: every other byte of the input
// is a byte from the terminal, the one before it how long after the previous
// one it came. Whatever arrives, the parser never crashes, its events are
// sound, and once the Esc timeout has passed it is back at rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/frontends/terminal_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::TerminalInputParser p;
  std::vector<platform::TermEvent> out;
  std::uint64_t t = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    t += static_cast<std::uint64_t>(data[i]) * 1000;
    p.feed(data[i + 1], t, out);
  }
  p.tick(t + platform::TerminalInputParser::ESC_TIMEOUT_US, out);
  if (p.deadline_us() != 0) std::abort();
  for (const platform::TermEvent& e : out) {
    if (e.kind == platform::TermEvent::MOUSE && (e.buttons & ~7u)) std::abort();
    if (e.kind == platform::TermEvent::KEY && e.code == 0 && e.shift == 0) std::abort();
  }
  // At rest it reads a plain key as that key.
  out.clear();
  p.feed('q', t + 2 * platform::TerminalInputParser::ESC_TIMEOUT_US, out);
  if (out.size() != 1 || out[0].code != 0x1071) std::abort();
  return 0;
}
