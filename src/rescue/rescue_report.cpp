/*
 * Works out what the copy holds of each file and renders it twice, as text for people and as JSON.
 * file_results lays the per-sector states over each file's extents; its results leave written_as
 * empty, for the caller to fill in before rendering. rescue_text and rescue_json then read the
 * same list and look up names and sizes through each result's item number.
 * fingerprint_of_rescue_text reads back the first line that rescue_text writes, so the two must
 * change together.
 */
#include "rescue/rescue_report.h"

#include <algorithm>
#include <cstdio>

#include "report/json.h"
#include "rescue/copy_engine.h"

namespace rescue {

namespace {

// Bytes per entry of the states vector: state s covers disc bytes s * 2048 up to (s + 1) * 2048.
constexpr std::uint64_t SECTOR = 2048;
// Shared by the writer and the reader of the first line; a changed wording makes texts written
// earlier unrecognised.
constexpr const char* FIRST_LINE_HEAD = "telvorn copy of disc ";

// A name of the disc in the text file: its control characters (C0, DEL,
// C1) as \xNN, so that showing the file sends none to a terminal.
std::string shown(const std::string& text) {
  std::string out;
  char hex[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    // 0 at the end of the text, so a lone last 0xC2 is copied as it is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // C1 characters are two bytes in UTF-8, 0xC2 and 0x80 to 0x9F. The bytes C2 9B come out as
    // \x9b, and a single 1B as \x1b. A newline is escaped too, so a name cannot start a line of
    // its own.
    if (u < 0x20 || u == 0x7F || (u == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      std::snprintf(hex, sizeof hex, "\\x%02x", u == 0xC2 ? next : u);
      out += hex;
      // Steps over the second byte of the two-byte form.
      i += u == 0xC2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

const char* status_name(FileStatus s) {
  switch (s) {
    case FileStatus::WHOLE: return "whole";
    case FileStatus::DAMAGED: return "damaged";
    case FileStatus::NOT_COPIED: return "not copied";
  }
  // Reached only by a value outside the enum.
  return "";
}

std::vector<FileResult> file_results(const CopyPlan& plan, const std::vector<char>& states, bool finished) {
  std::vector<FileResult> out;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const CopyItem& item = plan.items[i];
    if (item.directory) continue;
    FileResult r;
    // Directories are left out of the results, so a position in `out` is not a position in
    // plan.items; this number links the two.
    r.item = static_cast<int>(i);
    bool any_tried = false;
    std::vector<std::uint64_t> bad;
    std::uint64_t offset = 0;
    for (const Extent& e : item.extents) {
      // The last extent may reach past the file's end. With a size of 5000 and two extents of 4096
      // bytes, the second counts for 904. The inner min keeps the unsigned subtraction from
      // wrapping once offset has passed the size.
      const std::uint64_t bytes = std::min(e.bytes, item.size - std::min(item.size, offset));
      for (std::uint64_t pos = 0; pos < bytes;) {
        const std::uint64_t disc = e.disc_byte + pos;
        const std::uint64_t s = disc / SECTOR;
        // A piece ends at the sector's end or the extent's, whichever is first. From disc byte
        // 5000 (sector 2) it is at most 6144 - 5000 = 1144 bytes, so each piece has a single
        // state.
        const std::uint64_t n = std::min(bytes - pos, (s + 1) * SECTOR - disc);
        // A sector beyond the end of the states counts as not tried.
        const char st = s < states.size() ? states[s] : SECTOR_UNTRIED;
        any_tried = any_tried || st != SECTOR_UNTRIED;
        if (st == SECTOR_BAD) bad.push_back(s);
        if (st != SECTOR_COPIED) {
          const std::uint64_t from = offset + pos;
          // Pieces that touch in the file become one range: [2048, 4096) and [4096, 6144) are kept
          // as [2048, 6144), even where they lie apart on the disc.
          if (!r.unread.empty() && r.unread.back().second == from) r.unread.back().second += n;
          else r.unread.emplace_back(from, from + n);
          r.unread_bytes += n;
        }
        pos += n;
      }
      // Moves on by the full extent, not the clipped length; any extent after the file's end then
      // gets 0 bytes.
      offset += e.bytes;
    }
    // Two extents can touch the same sector, so the numbers are sorted and each is counted once.
    std::sort(bad.begin(), bad.end());
    r.bad_sectors = static_cast<std::uint64_t>(std::unique(bad.begin(), bad.end()) - bad.begin());
    // After a finished copy, untried sectors also make a file DAMAGED. An empty file has no unread
    // bytes and stays WHOLE.
    if (r.unread_bytes > 0) r.status = !finished && !any_tried ? FileStatus::NOT_COPIED : FileStatus::DAMAGED;
    out.push_back(std::move(r));
  }
  return out;
}

std::string fingerprint_of_rescue_text(const std::string& text) {
  const std::string head = FIRST_LINE_HEAD;
  if (text.compare(0, head.size(), head) != 0) return "";
  const std::size_t open = text.find("(fingerprint ");
  // Without a newline this is npos, the largest value, so the comparisons with it still hold.
  const std::size_t eol = text.find('\n');
  if (open == std::string::npos || open > eol) return "";
  // 13 is the length of "(fingerprint ". From "(fingerprint ab12, 9000 sectors)" the result is
  // "ab12".
  const std::size_t from = open + 13;
  const std::size_t end = text.find_first_of(",)", from);
  return end == std::string::npos || end > eol ? "" : text.substr(from, end - from);
}

std::string rescue_text(const RescueSummary& s, const CopyPlan& plan, const std::vector<FileResult>& files) {
  std::string t;
  char line[512];
  std::snprintf(line, sizeof line, "%s%s (fingerprint %s, %llu sectors)\n", FIRST_LINE_HEAD, s.label.c_str(),
                s.fingerprint.c_str(), static_cast<unsigned long long>(s.disc_sectors));
  t += line;
  t += "Drive       " + s.drive.path + " (" + s.drive.name + ", " + s.drive.kind + ")\n";
  t += "Result      " + s.result + "\n";
  std::uint64_t whole = 0, damaged = 0, missing = 0, bad = 0, unread = 0;
  for (const FileResult& f : files) {
    whole += f.status == FileStatus::WHOLE;
    damaged += f.status == FileStatus::DAMAGED;
    missing += f.status == FileStatus::NOT_COPIED;
    // Added up file by file: a bad sector that two files share counts twice.
    bad += f.bad_sectors;
    unread += f.unread_bytes;
  }
  std::snprintf(line, sizeof line,
                "Files       %llu whole, %llu damaged, %llu not copied; %llu directories\n"
                "Unread      %llu bytes of files (zeros in the copy), %llu bad sectors; %llu read only after retries\n"
                "Settings    reaction %d, %d more passes, damaged files: %s\n",
                static_cast<unsigned long long>(whole), static_cast<unsigned long long>(damaged),
                static_cast<unsigned long long>(missing), static_cast<unsigned long long>(plan.directories),
                static_cast<unsigned long long>(unread), static_cast<unsigned long long>(bad),
                static_cast<unsigned long long>(s.recovered_sectors), s.reaction, s.passes, s.damaged_mode.c_str());
  t += line;
  for (const std::string& p : plan.problems) t += "Not read    " + shown(p) + "\n";
  for (const LeftOut& l : plan.left_out)
    t += "Left out    " + shown(l.disc_path) + " (" + l.kind + (l.link_target.empty() ? "" : " to " + shown(l.link_target)) + ")\n";
  bool header = false;
  for (const FileResult& f : files) {
    if (f.status == FileStatus::WHOLE) continue;
    if (!header) {
      t += "\nFiles not whole (status, bad sectors, unread bytes, path on the disc, path in this folder)\n";
      header = true;
    }
    const CopyItem& item = plan.items[static_cast<std::size_t>(f.item)];
    // Only the fixed-width columns go through the buffer; the paths are appended as strings, so
    // their length has no limit here.
    std::snprintf(line, sizeof line, "%-10s %6llu %12llu  ", status_name(f.status),
                  static_cast<unsigned long long>(f.bad_sectors), static_cast<unsigned long long>(f.unread_bytes));
    t += line + shown(item.disc_path) + "  ->  " + (f.written_as.empty() ? std::string("(left out)") : f.written_as) + "\n";
    // A file not copied yet has no ranges listed, as all of it is unread.
    if (f.status != FileStatus::DAMAGED) continue;
    t += "           unread bytes:";
    // The text shows the last byte included, so [2048, 4096) reads 2048-4095. No range is empty,
    // so to - 1 is never below from.
    for (const auto& [from, to] : f.unread) t += " " + std::to_string(from) + "-" + std::to_string(to - 1);
    t += "\n";
  }
  return t;
}

// Names go to the writer as they are, not through shown, and a missing value becomes null where
// the text leaves it out or uses words.
std::string rescue_json(const RescueSummary& s, const CopyPlan& plan, const std::vector<FileResult>& files) {
  report::JsonWriter j;
  j.begin_object();
  j.key("drive");
  report::write_drive(j, s.drive);
  j.key("disc").begin_object().key("label").value(s.label).key("sectors").value(s.disc_sectors).key("fingerprint");
  if (s.fingerprint.empty()) j.null();
  else j.value(s.fingerprint);
  j.end_object();
  j.key("settings").begin_object().key("reaction").value(s.reaction).key("passes").value(s.passes).key("damaged").value(
      s.damaged_mode);
  j.end_object();
  j.key("result").value(s.result).key("elapsed_s").value(s.elapsed_s);
  j.key("recovered_sectors").value(s.recovered_sectors);
  j.key("directories").value(plan.directories);
  j.key("problems").begin_array();
  for (const std::string& p : plan.problems) j.value(p);
  j.end_array();
  j.key("left_out").begin_array();
  for (const LeftOut& l : plan.left_out) {
    j.begin_object().key("path").value(l.disc_path).key("kind").value(l.kind).key("link_target");
    if (l.link_target.empty()) j.null();
    else j.value(l.link_target);
    j.end_object();
  }
  j.end_array();
  // Files not copied get no total here; they are told by their own status below.
  std::uint64_t whole = 0, damaged = 0, bad = 0;
  for (const FileResult& f : files) {
    whole += f.status == FileStatus::WHOLE;
    damaged += f.status == FileStatus::DAMAGED;
    bad += f.bad_sectors;
  }
  j.key("whole_files").value(whole).key("damaged_files").value(damaged).key("bad_sectors").value(bad);
  j.key("files").begin_array();
  for (const FileResult& f : files) {
    const CopyItem& item = plan.items[static_cast<std::size_t>(f.item)];
    j.begin_object().key("path").value(item.disc_path).key("written_as");
    if (f.written_as.empty()) j.null();
    else j.value(f.written_as);
    j.key("size").value(item.size).key("status").value(status_name(f.status));
    j.key("bad_sectors").value(f.bad_sectors).key("unread_bytes").value(f.unread_bytes);
    j.key("unread").begin_array();
    // Unlike the text, the end stays exclusive: [2048, 4096].
    for (const auto& [from, to] : f.unread) j.begin_array().value(from).value(to).end_array();
    j.end_array().end_object();
  }
  j.end_array();
  j.end_object();
  return j.text() + "\n";
}

}  // namespace rescue
