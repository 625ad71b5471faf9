/*
 * Builds CSV text in memory for a table of bad runs and a table of drives. Drive names, the one
 * free-text column, go through csv_field for quoting; numbers and fixed words are written as they
 * are.
 */
#include "report/csv.h"

#include <algorithm>

namespace report {

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside the field is doubled, so 5" disc becomes "5"" disc".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string bad_runs_csv(const std::vector<BadRunEntry>& runs) {
  std::string out = "first_sector,count,type\r\n";
  for (const BadRunEntry& r : runs)
    out += std::to_string(r.first) + "," + std::to_string(r.count) + "," + (r.fatal ? "fatal" : "non-fatal") + "\r\n";
  return out;
}

std::string drive_table_csv(const std::vector<DriveCharacteristics>& drives) {
  // The longest cache list sets the number of cache columns. With lists of 3 and 5 speeds, the
  // first drive's row ends in two empty cells.
  std::size_t speeds = 0;
  for (const DriveCharacteristics& d : drives) speeds = std::max(speeds, d.cache_kbps.size());
  std::string out = "name,transfer_rate_kbps,average_seek_ms,full_access_ms,middle_access_ms,third_access_ms";
  for (std::size_t i = 1; i <= speeds; ++i) out += ",cache_" + std::to_string(i);
  out += "\r\n";
  for (const DriveCharacteristics& d : drives) {
    out += csv_field(d.name);
    for (const std::uint32_t v : {d.transfer_rate_kbps, d.average_seek_ms, d.full_access_ms, d.middle_access_ms,
                                  d.third_access_ms})
      out += "," + std::to_string(v);
    for (std::size_t i = 0; i < speeds; ++i) out += "," + (i < d.cache_kbps.size() ? std::to_string(d.cache_kbps[i]) : "");
    out += "\r\n";
  }
  return out;
}

}  // namespace report
