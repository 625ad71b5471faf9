/*
 * Sends a run's report to standard output unchanged, and its messages to standard error through
 * platform::printable.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/machine/printable.h"

namespace cli {

void say(const std::string& text) { std::fprintf(stderr, "telvorn: %s\n", platform::printable(text).c_str()); }

bool write_stdout(const std::string& text) {
  errno = 0;
  // fwrite may only fill the buffer; a full disc can show first at fflush.
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 &&
                  !std::ferror(stdout);
  if (ok) return true;
  say(std::string("standard output: ") + (errno ? std::strerror(errno) : "write error"));
  return false;
}

}  // namespace cli
