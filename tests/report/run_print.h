// Runs and files printed readably in failure messages.
#pragma once
#include <ostream>

#include "report/aging.h"
#include "report/scan_report.h"

namespace report {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads belong in the
// namespace of the types they print. {10, 5, true} comes out as {10+5 fatal}.
inline void PrintTo(const BadRunEntry& r, std::ostream* os) {
  *os << "{" << r.first << "+" << r.count << (r.fatal ? " fatal}" : "}");
}
inline void PrintTo(const GrownRun& g, std::ostream* os) {
  PrintTo(g.before, os);
  *os << "->";
  PrintTo(g.after, os);
}
inline void PrintTo(const DamagedFile& f, std::ostream* os) {
  *os << "{" << f.path << " " << f.first_sector << " " << f.length << " " << f.bad_sectors << " " << f.bad_bytes << "}";
}

}  // namespace report
