#include "app/ctrl_break.h"

#include "platform/machine/error_codes.h"
#include "platform/machine/machine.h"

namespace app {

void ctrl_break_handler() {
  platform::pending_error.store(platform::ERROR_CTRL_BREAK);
  platform::machine().keyboard.clear();
}

void install_ctrl_break_handler() { platform::set_ctrl_break_handler(ctrl_break_handler); }

}  // namespace app
