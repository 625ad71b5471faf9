#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <cdio/version.h>

#include "platform/drives/drive.h"
#include "platform/machine/engine_session.h"

namespace platform {
namespace {
// Each session's table of drives.
struct DriveTable {
  std::vector<std::unique_ptr<DriveProvider>> drives;
  std::uint64_t generation = 0;
};
DriveTable& table() { return engine_session().part<DriveTable>(); }
// Generations are unique in the process, so that no cache of one table
// takes another's for its own.
std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}
}  // namespace

int drive_count() { return static_cast<int>(table().drives.size()); }

DriveProvider* drive_at(int index) {
  if (index < 0 || index >= drive_count()) return nullptr;
  return table().drives[static_cast<size_t>(index)].get();
}

void add_drive(std::unique_ptr<DriveProvider> drive) {
  table().drives.push_back(std::move(drive));
  table().generation = next_generation();
}

void clear_drives() {
  table().drives.clear();
  table().generation = next_generation();
}

std::uint64_t drive_table_generation() { return table().generation; }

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
