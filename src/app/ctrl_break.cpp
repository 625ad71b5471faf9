/*
 * Turns Ctrl-Break into an error raised in every session, without interrupting the running work
 * itself.
 */
#include "app/ctrl_break.h"

#include "platform/machine/error_codes.h"
#include "platform/machine/machine.h"
#include "platform/machine/engine_session.h"

namespace app {

void ctrl_break_handler() {
  platform::raise_in_every_session(platform::ERROR_CTRL_BREAK);
  // Keys typed before the break would otherwise be read after it.
  platform::machine().keyboard.clear();
}

void install_ctrl_break_handler() { platform::set_ctrl_break_handler(ctrl_break_handler); }

}  // namespace app
