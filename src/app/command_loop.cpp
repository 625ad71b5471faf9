#include "app/command_loop.h"

#include "platform/machine/machine.h"

namespace app {

// Until the menu engine exists the program only waits for Esc.
int run_command_loop(int) {
  while (platform::bios_read_key() != 0x011B) {
  }
  return 0;
}

}  // namespace app
