#include <vector>

#include <cdio/logging.h>
#include <cdio/version.h>

#include "platform/drives/drive.h"

namespace platform {
namespace {
std::vector<std::unique_ptr<DriveProvider>> g_drives;
std::string g_last_cdio_message;
std::uint64_t g_table_generation = 0;

// libcdio prints to stderr by default, which would land in the middle of the
// text screen. Keep the last serious message for our own error texts instead.
void cdio_log_to_memory(cdio_log_level_t level, const char message[]) {
  if (level >= CDIO_LOG_WARN && message != nullptr) g_last_cdio_message = message;
}
}  // namespace

int drive_count() { return static_cast<int>(g_drives.size()); }

DriveProvider* drive_at(int index) {
  if (index < 0 || index >= drive_count()) return nullptr;
  return g_drives[static_cast<size_t>(index)].get();
}

void add_drive(std::unique_ptr<DriveProvider> drive) {
  g_drives.push_back(std::move(drive));
  ++g_table_generation;
}

void clear_drives() {
  g_drives.clear();
  ++g_table_generation;
}

std::uint64_t drive_table_generation() { return g_table_generation; }

DriveLayerVersion drive_layer_version() {
  // LIBCDIO_VERSION_NUM is major * 10000 + minor * 100 + patch.
  const unsigned v = libcdio_version_num;
  return {static_cast<std::uint8_t>(v / 10000), static_cast<std::uint8_t>(v / 100 % 100)};
}

void quiet_libcdio() { cdio_log_set_handler(cdio_log_to_memory); }

std::string last_libcdio_message() { return g_last_cdio_message; }

}  // namespace platform
