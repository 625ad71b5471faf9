// What changed on a disc between two of its scans: bad runs that appeared
// or went, slow zones that appeared, grew or went, and the read speed of
// each tenth of the disc.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/scan_report.h"
#include "report/slow_zones.h"

namespace report {

// What a comparison needs of one scan.
struct ScanHealth {
  std::uint64_t disc_sectors = 0;
  std::vector<BadRunEntry> bad_runs;
  std::vector<SlowZone> slow_zones;
  std::vector<SpeedPoint> curve;
  std::string drive_identity;  // the drive that read it; empty: unknown
};

// A run that holds sectors the earlier scan did not have in its runs;
// `before` spans the earlier runs it overlaps.
struct GrownRun {
  BadRunEntry before, after;
  bool operator==(const GrownRun&) const = default;
};

struct RunChanges {
  std::vector<BadRunEntry> added;  // sharing no sector with an earlier run
  std::vector<BadRunEntry> gone;   // earlier runs sharing no sector with a run now
  std::vector<GrownRun> grown;     // overlapping earlier runs, and larger
};

struct ScanChanges {
  RunChanges bad_runs;
  RunChanges slow_zones;
  // Per tenth of the disc: the change of the mean speed of its good blocks,
  // in percent of the earlier mean, rounded; empty where either scan has no
  // good block there.
  std::array<std::optional<int>, 10> tenth_speed_percent;
  // Speeds are compared only when one drive read both scans (another
  // model reads at its own speed); else the earlier scan's drive.
  bool speed_compared = true;
  std::string earlier_drive;
};

RunChanges compare_runs(const std::vector<BadRunEntry>& earlier, const std::vector<BadRunEntry>& now);
ScanChanges compare_scans(const ScanHealth& earlier, const ScanHealth& now);

// The changes as short lines (at most 68 characters: the scan screen shows
// them under its end message), the earlier scan named by its date.
std::vector<std::string> describe_changes(const ScanChanges& changes, const std::string& earlier_date);

}  // namespace report
