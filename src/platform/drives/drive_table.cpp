#include <chrono>
#include <thread>
#include <vector>

#include <cdio/version.h>

#include "platform/drives/drive.h"

namespace platform {
namespace {
std::vector<std::unique_ptr<DriveProvider>> g_drives;
std::uint64_t g_table_generation = 0;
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

bool DriveProvider::wait_for_disc(std::uint32_t since, std::uint32_t wait_ms) {
  if (sector_count() > 0 && media_generation() != since) return true;
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  return false;
}

DriveLayerVersion drive_layer_version() {
  // LIBCDIO_VERSION_NUM is major * 10000 + minor * 100 + patch.
  const unsigned v = libcdio_version_num;
  return {static_cast<std::uint8_t>(v / 10000), static_cast<std::uint8_t>(v / 100 % 100)};
}

}  // namespace platform
