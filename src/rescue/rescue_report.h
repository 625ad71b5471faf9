// What a copy got of each file: whole, damaged (its unread bytes are zeros
// in the copy, and listed), or not copied yet (an interrupted copy); the
// text of telvorn-rescue.txt and the JSON report.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/scan_report.h"
#include "rescue/copy_plan.h"

namespace rescue {

enum class FileStatus { WHOLE, DAMAGED, NOT_COPIED };
const char* status_name(FileStatus s);  // "whole", "damaged", "not copied"

struct FileResult {
  int item = 0;
  FileStatus status = FileStatus::WHOLE;
  std::uint64_t bad_sectors = 0;  // sectors of it that no read gave
  std::uint64_t unread_bytes = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> unread;  // byte ranges of the file, [from, to)
  std::string written_as;  // its path below the target folder; "" when left out
};

// The files of the plan as the per-sector states leave them. A file with
// unread bytes is NOT_COPIED when none of its sectors was tried yet and
// `finished` is false; otherwise DAMAGED.
std::vector<FileResult> file_results(const CopyPlan& plan, const std::vector<char>& states, bool finished);

struct RescueSummary {
  report::DriveDesc drive;
  std::string label, fingerprint;
  std::uint64_t disc_sectors = 0;
  std::string result;  // "finished", "interrupted (resumable)", or "stopped: REASON"
  std::string damaged_mode;  // keep, suffix or skip
  int reaction = 0, passes = 0;
  double elapsed_s = 0;
  std::uint64_t recovered_sectors = 0;  // read only after retries
};

// telvorn-rescue.txt: the disc and the outcome, then every file that is not
// whole with its unread byte ranges. Its first line names the disc, which
// is how a later copy knows its own folder.
std::string rescue_text(const RescueSummary& s, const CopyPlan& plan, const std::vector<FileResult>& files);
// The disc's fingerprint a rescue text names on its first line, "" if none.
std::string fingerprint_of_rescue_text(const std::string& text);

std::string rescue_json(const RescueSummary& s, const CopyPlan& plan, const std::vector<FileResult>& files);

}  // namespace rescue
