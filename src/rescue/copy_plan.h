// What a copy of the disc's files makes: every directory and file of the
// disc's tree with the name it gets in the target folder, where its data
// lies on the disc and its date.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rescue {

// A piece of a file's data on the disc, in bytes from the disc's start.
struct Extent {
  std::uint64_t disc_byte = 0, bytes = 0;
};

struct CopyItem {
  std::string disc_path;  // "/DIR/NAME" of the disc's own names (UTF-8), for the reports
  std::string name;       // its name in the target folder: one safe component
  int parent = -1;        // the item of its folder; -1: the target folder itself
  bool directory = false;
  std::uint64_t size = 0;        // bytes
  std::vector<Extent> extents;   // in the file's order
  std::optional<std::int64_t> mtime_s;  // seconds since 1970 UTC, when the record's date is valid
};

// An entry that is no file or directory (a symbolic link, a device, ...):
// never made in the target folder, only named.
struct LeftOut {
  std::string disc_path, kind, link_target;
};

struct CopyPlan {
  std::vector<CopyItem> items;  // parents before their contents
  std::uint64_t files = 0, directories = 0, file_bytes = 0;
  std::vector<LeftOut> left_out;
  // What kept part of the tree from being read ("PATH: reason"); the files
  // behind it are missing from the plan.
  std::vector<std::string> problems;
};

// Names the target folder's own files take at its top; a disc name that is
// one of them gets a suffix.
inline constexpr const char* RESCUE_LIST_NAME = "telvorn-rescue.txt";
inline constexpr const char* RESCUE_MAP_NAME = "telvorn-rescue.map";

// Walks the tree of the disc in the active drive under its owner's names
// (Rock Ridge, else Joliet, else ISO 9660 without versions); directory
// sectors that fail are read again as the error reaction says.
// `reserve_damaged` keeps NAME.damaged free beside every file NAME. 0, or a
// driver error code that kept the volume from being read (then `why` may
// say more); a directory that still cannot be read ends the walk with a
// problem, and the files met before it are the plan. Ctrl-Break ends the
// walk and stays pending.
int make_copy_plan(CopyPlan& plan, bool reserve_damaged, std::string& why);

// The item's path below the target folder, "DIR/NAME".
std::string host_path(const CopyPlan& plan, int index);

// The date of a directory record (ISO 9660: 7 bytes with the offset from
// GMT; High Sierra: 6, taken as UTC) as seconds since 1970 UTC.
std::optional<std::int64_t> record_time(const std::uint8_t* date, bool high_sierra);

}  // namespace rescue
