/*
 * Turns the stored block size and efficiency into a scan plan, first replacing out-of-range
 * settings in place, then deriving the zone from them.
 */
#include "scan/scan_plan.h"

#include <algorithm>

#include "platform/dos/buffers.h"
#include "ui/settings.h"

namespace scan {

std::uint32_t zone_sectors(std::uint32_t block, std::uint32_t efficiency, std::uint32_t sector_bytes) {
  // The division rounds down: 25 sectors at 30 percent give 7, and 1 sector at 50 percent gives 0.
  const std::uint32_t zone = block * efficiency / 100;
  return std::min(zone, (platform::SECTOR_BUFFER_SIZE - 8) / std::max<std::uint32_t>(sector_bytes, 1));
}

void sanitise_scan_settings() {
  ui::SettingsBlock& s = ui::settings();
  if (s.scan_block_size() < 1 || s.scan_block_size() > 100) s.set_i16(ui::OFS_SCAN_BLOCK_SIZE, 50);
  if (s.scan_efficiency() < 0 || s.scan_efficiency() > 100) s.set_i16(ui::OFS_SCAN_EFFICIENCY, 100);
}

ScanPlan plan_from_settings(std::uint64_t sectors, std::uint32_t sector_bytes) {
  sanitise_scan_settings();
  const ui::SettingsBlock& s = ui::settings();
  ScanPlan p;
  p.sectors = sectors;
  p.sector_bytes = sector_bytes;
  // Both casts rely on the sanitising above: a negative setting would become a huge unsigned
  // count.
  p.block = static_cast<std::uint32_t>(s.scan_block_size());
  p.efficiency = static_cast<std::uint32_t>(s.scan_efficiency());
  p.zone = zone_sectors(p.block, p.efficiency, sector_bytes);
  p.reaction = s.error_reaction();
  p.stop_after = s.scan_stop_errors();
  return p;
}

}  // namespace scan
