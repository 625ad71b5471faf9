#include <vector>

#include "platform/drives/drive.h"

namespace platform {
namespace {
std::vector<std::unique_ptr<DriveProvider>> g_drives;
}

int drive_count() { return static_cast<int>(g_drives.size()); }

DriveProvider* drive_at(int index) {
  if (index < 0 || index >= drive_count()) return nullptr;
  return g_drives[static_cast<size_t>(index)].get();
}

void add_drive(std::unique_ptr<DriveProvider> drive) { g_drives.push_back(std::move(drive)); }

void clear_drives() { g_drives.clear(); }

}  // namespace platform
