// CSV files (RFC 4180: fields with a comma, quote or line break quoted,
// lines ended by CR LF) of the error table and the drive characteristics.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/scan_report.h"

namespace report {

std::string csv_field(std::string_view text);

// "first_sector,count,type", then one line per run; type fatal or non-fatal.
std::string bad_runs_csv(const std::vector<BadRunEntry>& runs);

// One drive of the characteristics table.
struct DriveCharacteristics {
  std::string name;  // UTF-8
  std::uint32_t transfer_rate_kbps = 0, average_seek_ms = 0, full_access_ms = 0, middle_access_ms = 0,
                third_access_ms = 0;
  std::vector<std::uint32_t> cache_kbps;  // the cache graph's speeds, KB/s
};

// "name,transfer_rate_kbps,average_seek_ms,full_access_ms,middle_access_ms,
// third_access_ms,cache_1,...,cache_N" (N the most speeds of a record), then
// one line per drive.
std::string drive_table_csv(const std::vector<DriveCharacteristics>& drives);

}  // namespace report
