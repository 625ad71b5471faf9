// BadSectorTable: the runs of bad sectors the last surface scan found. It
// lives in memory only (empty at program start, cleared when a scan starts)
// and is read by the scan's error panel, the file search and its own window.
#pragma once
#include <cstdint>
#include <vector>

namespace scan {

constexpr int BAD_TABLE_CAPACITY = 500;

struct BadRun {
  std::uint32_t first_sector = 0;
  std::uint8_t fatal = 0;       // 1: some sector of the run was not readable at all
  std::uint16_t quantity = 0;   // sectors in the run
};

struct BadSectorTable {
  BadRun bad_runs[BAD_TABLE_CAPACITY];
  std::uint16_t bad_run_count = 0;
  // Runs counted when they are created, not sectors.
  std::uint32_t fatal_runs = 0;
  std::uint32_t nonfatal_runs = 0;
};

// The one table.
BadSectorTable& bad_table();

// A read that failed where the drive named no sector, and whose sectors then
// each read on their own: the failure cannot be placed on one of them. Kept
// apart from the table's runs (no sector of it is known bad).
struct UnplacedRun {
  std::uint32_t first_sector = 0;
  std::uint16_t quantity = 0;  // sectors of the failed read
  std::uint16_t failures = 1;  // reads of it that failed
  bool operator==(const UnplacedRun&) const = default;
};
// The last scan's, in the order met; cleared with the table.
std::vector<UnplacedRun>& unplaced_runs();
void add_unplaced_run(std::uint32_t first, std::uint16_t count);

void bad_table_clear();
// A range recorded as fatal (the Instant reaction). 0, or -1 with
// pending_error 101 when the table is full.
int add_bad_range(std::uint32_t first, std::uint16_t count);
// One sector, fatal or not. 0, or -1 with pending_error 101 when full.
int add_bad_sector(std::uint32_t sector, bool fatal);

// The Table of error sectors command: the runs in a scrolling window until Esc.
void show_bad_sector_table();

}  // namespace scan
