// The program's main loop: menu, command, menu, until the user leaves.
#pragma once

namespace app {

int run_command_loop(int activate);

}  // namespace app
