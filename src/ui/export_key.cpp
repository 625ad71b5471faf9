/*
 * Passes F9 to the hook; without a hook, F9 still counts as handled.
 */
#include "ui/export_key.h"

namespace ui {

void (*export_hook)(ExportScreen) = nullptr;

bool export_key(std::uint16_t key, ExportScreen screen) {
  if (key != KEY_F9) return false;
  if (export_hook) export_hook(screen);
  return true;
}

}  // namespace ui
