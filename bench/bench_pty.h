// A pseudo-terminal of 80x25 for the benchmarks that drive the terminal
// frontend: the program side is the slave.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace benchpty {

// The master's descriptor and the slave's in `slave`; -1 when the machine has none.
inline int open_80x25(int& slave) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ::ioctl(master, TIOCSWINSZ, &ws);
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  return slave < 0 ? -1 : master;
}

}  // namespace benchpty
