/*
 * Copies a disc's files into a folder and can take the work up again on a later run. A plan of
 * items with disc extents and one status byte per sector carry the job: the statuses are loaded
 * from an earlier mapfile, corrected against the files really in the folder, used by the copy
 * engine, and written back during the copy and at its end. The rescue text stored beside the files
 * holds the fingerprint by which a later run knows whose copy the folder is. Order matters in
 * run(), since later steps read members that earlier ones fill: fingerprint, plan, states, folder
 * check, mapfile, then the copy.
 */
#include "cli/copy_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cdrom/disc_info.h"
#include "cli/progress.h"
#include "platform/dos/files.h"
#include "platform/machine/machine.h"
#include "report/disc_entries.h"
#include "report/fingerprint.h"
#include "report/mapfile.h"
#include "rescue/copy_engine.h"
#include "rescue/copy_plan.h"
#include "rescue/output_tree.h"
#include "rescue/rescue_report.h"
#include "ui/settings.h"

namespace cli {

namespace {

// Least time between two mapfile rewrites by the checkpoint hook. A rewrite formats the whole map
// again, so doing it at each checkpoint would cost more than it saves.
constexpr std::uint64_t REWRITE_MS = 3000;
constexpr std::uint64_t SECTOR = 2048;
// One state byte a sector is kept; as for the scan, no more than any disc.
constexpr std::uint64_t MAX_SECTORS = std::uint64_t{1} << 26;
// Names a mapfile of what a copy holds, beside the disc's comment line.
constexpr const char* COPY_MARK = "telvorn copy";
// finish_files adds this suffix and check_earlier_files takes it off again. If it changes, damaged
// files named aside by earlier runs are no longer found, and their sectors are read again.
constexpr const char* DAMAGED_SUFFIX = ".damaged";

// Gives "" for a file that cannot be opened, so callers treat missing and unreadable alike.
// O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
// from hanging on a FIFO that has no writer.
std::string read_small_file_at(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  // The size is tested before the read, so the text stops growing at 1 MiB, or at most 4095 bytes
  // beyond it after short reads. A read error ends the loop and keeps what came before.
  for (ssize_t n; text.size() < (1u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::string read_file_text(const std::string& path) { return read_small_file_at(AT_FDCWD, path.c_str()); }

std::string local_time_text(platform::Clock& clock) {
  const platform::LocalTime t = clock.local_time();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string sizes(std::uint64_t bytes) {
  char t[32];
  if (bytes >= (1u << 30)) std::snprintf(t, sizeof t, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  else std::snprintf(t, sizeof t, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
  return t;
}

// Rounds to the nearest second, with negative input shown as zero. 3725.6 becomes 3726, which
// prints as "1:02:06"; the hours are not wrapped at 24.
std::string hms(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// State of one copy command, meant for a single call of run(). It keeps references to the session,
// the options and the command line, so these must outlive it.
class CopyRun {
 public:
  CopyRun(Session& session, const Options& o, const std::string& command_line)
      : session_(session), o_(o), command_line_(command_line) {}
  int run(std::string& out, std::string& error);

 private:
  bool load_mapfile(std::string& error);
  bool load_image_map(std::string& error);
  bool write_mapfile(const char* state, std::string& error);
  bool check_folder(std::string& error);
  void check_earlier_files();
  void finish_files(std::vector<rescue::FileResult>& results);
  bool write_rescue_text(const std::vector<rescue::FileResult>& results, std::string& error);

  Session& session_;
  const Options& o_;
  const std::string& command_line_;
  rescue::CopyPlan plan_;
  rescue::OutputTree tree_;
  rescue::RescueSummary summary_;
  // Indexed by disc sector, with rescue::SECTOR_* values. run() sizes it before the mapfile is
  // loaded, because both map loaders take the number of sectors from it.
  std::vector<char> states_;
  // Stays empty without --image-map, and the engine is then given a null pointer. Otherwise it has
  // as many entries as states_, with 1 for a sector the image really holds.
  std::vector<char> readable_;
  std::string mapfile_;
  std::string start_time_;
};

// Needs summary_.fingerprint. An empty folder or --force passes without a look at the rescue list;
// otherwise the list must carry this disc's fingerprint. A folder with no such list yields an
// empty fingerprint and is refused as holding no earlier copy.
bool CopyRun::check_folder(std::string& error) {
  if (!tree_.open(o_.target_dir, error)) return false;
  if (tree_.was_empty() || o_.force) return true;
  const std::string text = read_small_file_at(tree_.root_fd(), rescue::RESCUE_LIST_NAME);
  const std::string fp = rescue::fingerprint_of_rescue_text(text);
  if (fp == summary_.fingerprint) return true;
  error = o_.target_dir + " is not empty and " +
          (fp.empty() ? std::string("holds no earlier copy of a disc") : "holds the copy of another disc (" + fp + ")") +
          "; --force copies into it anyway";
  return false;
}

// The mapfile names its disc; one of another disc, or one this command did
// not write, is refused (an image's ddrescue mapfile goes with --image-map).
bool CopyRun::load_mapfile(std::string& error) {
  // lstat sees a symbolic link itself, so even a dangling one counts as an existing mapfile.
  // read_file_text does not follow it and returns "", so the link is refused below for lacking the
  // mark.
  struct stat st{};
  if (::lstat(mapfile_.c_str(), &st) != 0) return true;  // a new one
  const std::string text = read_file_text(mapfile_);
  if (text.find(std::string("# ") + COPY_MARK) == std::string::npos) {
    error = mapfile_ + ": not a mapfile of telvorn copy (a ddrescue mapfile of an image given as DRIVE goes with "
                       "--image-map)";
    return false;
  }
  report::DiscExtent disc;
  disc.fingerprint = summary_.fingerprint;
  disc.sectors = summary_.disc_sectors;
  disc.medium_sectors = states_.size();  // files a record puts past the volume's end
  report::Mapfile map;
  if (!report::read_mapfile_of_disc(mapfile_, disc, map, error)) return false;
  const std::vector<char> s = report::sector_statuses(map, states_.size(), SECTOR);
  // Statuses other than '+' and '?' all become SECTOR_BAD, so the finer ddrescue states such as
  // '*', '/' and '-' are not told apart here.
  for (std::size_t i = 0; i < s.size(); ++i)
    states_[i] = s[i] == '+' ? rescue::SECTOR_COPIED : (s[i] == '?' ? rescue::SECTOR_UNTRIED : rescue::SECTOR_BAD);
  return true;
}

// A ddrescue mapfile of the image in DRIVE: only what it finished is in the
// image; the rest of the image is zeros that were never read off the disc.
bool CopyRun::load_image_map(std::string& error) {
  report::Mapfile map;
  if (!report::read_mapfile(o_.image_map, map, error)) return false;
  const std::vector<char> s = report::sector_statuses(map, states_.size(), SECTOR);
  readable_.assign(states_.size(), 0);
  // A sector counts as readable only with status '+'. Untried and failed ones alike stay 0, since
  // their zeros in the image would otherwise pass for file data.
  for (std::size_t i = 0; i < s.size(); ++i) readable_[i] = s[i] == '+';
  return true;
}

// The state text is both the last comment line and the switch for the map's current status:
// exactly "Finished" gives '+', while "Copying" and "Stopped" give '?'. The comment with COPY_MARK
// is what load_mapfile searches for, so without it the next run would refuse this mapfile.
bool CopyRun::write_mapfile(const char* state, std::string& error) {
  report::Mapfile map = report::mapfile_of_statuses(states_, SECTOR);
  map.current_status = std::strcmp(state, "Finished") == 0 ? '+' : '?';
  const std::vector<std::string> comments = {
      std::string("Mapfile. Created by telvorn version ") + TELVORN_VERSION,
      "Command line: " + command_line_,
      "Start time:   " + start_time_,
      "Current time: " + local_time_text(session_.clock()),
      report::disc_comment(summary_.fingerprint, summary_.disc_sectors),
      std::string(COPY_MARK) + ": only the sectors of the disc's files are read; '+' sectors are in the copy's files.",
      state,
  };
  const std::string text = report::format_mapfile(map, comments);
  if (platform::file_replace(mapfile_.c_str(), text.data(), static_cast<std::uint32_t>(text.size()), false) != 0) {
    error = mapfile_ + ": cannot be written (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// What an earlier run copied stays only where its file is still there as
// it was left; a file that is gone or changed in size is read again.
void CopyRun::check_earlier_files() {
  // Entry 0 of the plan is passed over, here as in the folder loop of finish_files.
  for (std::size_t i = 1; i < plan_.items.size(); ++i) {
    const rescue::CopyItem& item = plan_.items[i];
    if (item.directory) continue;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sectors;
    bool any = false;
    for (const rescue::Extent& e : item.extents) {
      // The start is rounded down and the end up, to cover each sector the extent touches. An
      // extent at byte 40960 of 5000 bytes gives first 20 and end 23, so sectors 20, 21 and 22.
      // The end is cut to the states, and an extent wholly beyond them is dropped.
      const std::uint64_t first = e.disc_byte / SECTOR;
      const std::uint64_t end = std::min<std::uint64_t>((e.disc_byte + e.bytes + SECTOR - 1) / SECTOR, states_.size());
      if (first >= end) continue;
      sectors.emplace_back(first, end);
      any = any || std::find(states_.begin() + static_cast<std::ptrdiff_t>(first),
                             states_.begin() + static_cast<std::ptrdiff_t>(end), rescue::SECTOR_COPIED) !=
                       states_.begin() + static_cast<std::ptrdiff_t>(end);
    }
    // With no sector marked as copied there is nothing to take back, so neither the folder is
    // looked at nor a file renamed.
    if (!any) continue;
    const int index = static_cast<int>(i);
    // A damaged file an earlier run named aside takes its name back.
    if (!tree_.existing_size(plan_, index)) tree_.rename_item(plan_, index, DAMAGED_SUFFIX, "");
    // A file still missing after the rename has no size, which also differs from item.size, so it
    // takes the same path as one of the wrong size. Only copied sectors go back to untried; those
    // marked bad keep that mark.
    if (tree_.existing_size(plan_, index) == item.size) continue;
    for (const auto& [first, end] : sectors)
      for (std::uint64_t s = first; s < end; ++s)
        if (states_[s] == rescue::SECTOR_COPIED) states_[s] = rescue::SECTOR_UNTRIED;
  }
}

// Every file read is there under its name, a damaged one as --damaged says,
// with the disc's dates on files and folders.
void CopyRun::finish_files(std::vector<rescue::FileResult>& results) {
  // Changes the results in place, setting written_as to the name the file ends up with. It may
  // also change states_, so it has to run before the final mapfile is written.
  for (rescue::FileResult& r : results) {
    const rescue::CopyItem& item = plan_.items[static_cast<std::size_t>(r.item)];
    if (r.status == rescue::FileStatus::NOT_COPIED) continue;
    // A missing file is opened and closed at once, with no data written through the descriptor, so
    // that the rename and the date below have something to work on. If that fails, the file is
    // left as it is and the loop goes on.
    if (!tree_.existing_size(plan_, r.item)) {
      std::string ignored;
      const int fd = tree_.open_file(plan_, r.item, false, ignored);
      if (fd < 0) continue;
      ::close(fd);
    }
    r.written_as = rescue::host_path(plan_, r.item);
    std::string suffix;
    if (r.status == rescue::FileStatus::DAMAGED && o_.damaged == "suffix") {
      suffix = DAMAGED_SUFFIX;
      tree_.rename_item(plan_, r.item, "", suffix);
      r.written_as += suffix;
    } else if (r.status == rescue::FileStatus::DAMAGED && o_.damaged == "skip") {
      // Left out: what it held is read again by a later run.
      tree_.remove_item(plan_, r.item, "");
      r.written_as.clear();
      // With the file removed, its sectors may not stay marked as copied, or the mapfile would
      // claim data that is in no file. The rounding to sectors is the same as in
      // check_earlier_files.
      for (const rescue::Extent& e : item.extents)
        for (std::uint64_t s = e.disc_byte / SECTOR; s < std::min<std::uint64_t>((e.disc_byte + e.bytes + SECTOR - 1) / SECTOR, states_.size()); ++s)
          if (states_[s] == rescue::SECTOR_COPIED) states_[s] = rescue::SECTOR_UNTRIED;
      continue;
    }
    // The suffix goes along because the file may have just been renamed; with an empty suffix the
    // plain name is meant.
    tree_.set_time(plan_, r.item, suffix);
  }
  // Folders get their dates after the files, since creating, renaming or removing an entry changes
  // the modification time of the folder around it. The index runs down: with 4 items it takes 3, 2
  // and 1.
  for (std::size_t i = plan_.items.size(); i-- > 1;)
    if (plan_.items[i].directory) tree_.set_time(plan_, static_cast<int>(i));
}

// Writes the list that check_folder reads on the next run. Trailing slashes are dropped before the
// name is joined, so "/mnt/out//" becomes "/mnt/out", while a lone "/" is kept.
bool CopyRun::write_rescue_text(const std::vector<rescue::FileResult>& results, std::string& error) {
  const std::string text = rescue::rescue_text(summary_, plan_, results);
  std::string dir = o_.target_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string path = dir + "/" + rescue::RESCUE_LIST_NAME;
  if (platform::file_replace(path.c_str(), text.data(), static_cast<std::uint32_t>(text.size()), false) != 0) {
    error = path + ": cannot be written (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// Carries out the whole command. Failures before the copy starts return with only error set; once
// the engine has run, out is filled however it ended.
int CopyRun::run(std::string& out, std::string& error) {
  platform::pending_error() = 0;
  // Has to come before summary_.reaction is read from the settings, or the report would show the
  // reaction that was in force before the option.
  if (o_.reaction) ui::settings().set_i16(ui::OFS_ERROR_REACTION, static_cast<std::int16_t>(*o_.reaction));
  summary_.drive = session_.drive();
  summary_.reaction = ui::settings().error_reaction();
  summary_.passes = o_.passes;
  summary_.damaged_mode = o_.damaged;
  if (report::read_disc_fingerprint(summary_.fingerprint) != 0) {
    error = error_text(platform::pending_error().exchange(0));
    return EXIT_FAILED;
  }
  summary_.label = report::disc_label();
  // A negative sector count becomes 0 before the cast, which would otherwise turn it into a huge
  // unsigned number.
  summary_.disc_sectors = static_cast<std::uint64_t>(std::max<std::int32_t>(cdrom::disc_info().sector_count, 0));
  if (summary_.disc_sectors > MAX_SECTORS) {
    error = "the volume descriptor claims " + std::to_string(summary_.disc_sectors) + " sectors, more than any disc holds";
    return EXIT_FAILED;
  }
  std::string why;
  const int plan_rc = rescue::make_copy_plan(plan_, o_.damaged == "suffix", why);
  // Tested before the plan's own return code, so that Ctrl-C during planning is told as an
  // interruption even if planning failed because of it.
  if (interrupted()) return EXIT_INTERRUPTED;
  if (const int rc = plan_rc; rc != 0) {
    error = why.empty() ? error_text(rc) : why;
    platform::pending_error() = 0;
    return EXIT_FAILED;
  }
  // The states cover the files even where a record puts them past the
  // volume's end (reads there fail, as on the disc).
  std::uint64_t sectors = summary_.disc_sectors;
  // The limit also holds for extents, so a wild directory record cannot make the state array
  // larger than 2^26 bytes, which is 64 MiB. With 1000 disc sectors and an extent ending in sector
  // 1200, the array gets 1201 entries.
  for (const rescue::CopyItem& item : plan_.items)
    for (const rescue::Extent& e : item.extents)
      sectors = std::max(sectors, std::min((e.disc_byte + e.bytes + SECTOR - 1) / SECTOR, MAX_SECTORS));
  states_.assign(sectors, rescue::SECTOR_UNTRIED);

  if (!check_folder(error)) return EXIT_FAILED;
  std::string dir = o_.target_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  mapfile_ = o_.mapfile.empty() ? dir + "/" + rescue::RESCUE_MAP_NAME : o_.mapfile;
  if (!load_mapfile(error)) return EXIT_FAILED;
  if (!o_.image_map.empty() && !load_image_map(error)) return EXIT_FAILED;
  start_time_ = local_time_text(session_.clock());
  const std::uint64_t start_us = session_.clock().now_us();
  // Comes after load_mapfile, whose states it corrects, and before the first write_mapfile, so
  // that the mapfile on disk already shows the corrected states.
  check_earlier_files();
  tree_.remove_stale_temporaries(plan_);
  summary_.result = "in progress";
  // The rescue list is written before any file is copied. A run broken off later thus leaves a
  // folder whose fingerprint check_folder recognizes, and the same command can go on without
  // --force.
  if (!write_rescue_text(rescue::file_results(plan_, states_, false), error) || !write_mapfile("Copying", error) ||
      !tree_.make_directories(plan_, error))
    return EXIT_FAILED;

  ProgressLine progress;
  std::uint64_t last_write_ms = session_.clock().now_us() / 1000;
  rescue::CopyHooks hooks;
  hooks.progress = [&](const rescue::CopyProgress& p) {
    const std::uint64_t now_us = session_.clock().now_us();
    progress.update_with(
        [&] {
          // The time left assumes the average rate since the start. 30000 of 90000 sectors in 60 s
          // make 500 a second, so the other 60000 show as 0:02:00. The min keeps the unsigned
          // subtraction from wrapping when more is done than was planned.
          const double elapsed = static_cast<double>(now_us - start_us) / 1e6;
          const double rate = elapsed > 0 ? static_cast<double>(p.sectors_done) / elapsed : 0;
          char text[200];
          std::snprintf(text, sizeof text, "pass %d  files %llu of %llu  %s of %s  bad %llu  left %s", p.pass,
                        static_cast<unsigned long long>(p.files_done), static_cast<unsigned long long>(p.files),
                        sizes(p.sectors_done * SECTOR).c_str(), sizes(p.sectors_todo * SECTOR).c_str(),
                        static_cast<unsigned long long>(p.bad_sectors),
                        rate > 0 ? hms(static_cast<double>(p.sectors_todo - std::min(p.sectors_todo, p.sectors_done)) / rate).c_str()
                                 : "--:--:--");
          return std::string(text);
        },
        now_us / 1000);
  };
  // Returns true when nothing is due. With the last write at 10000 ms, a call at 12500 does
  // nothing and one at 13000 writes. The result of a due write is passed back with its reason.
  hooks.checkpoint = [&](std::string& why_not) {
    const std::uint64_t now = session_.clock().now_us() / 1000;
    if (now - last_write_ms < REWRITE_MS) return true;
    last_write_ms = now;
    return write_mapfile("Copying", why_not);
  };
  hooks.stop_requested = [] { return interrupted(); };
  rescue::CopyEngine engine(plan_, tree_, states_, hooks, readable_.empty() ? nullptr : &readable_);
  std::string engine_error;
  const rescue::CopyEnd end = engine.run(o_.passes, engine_error);
  progress.finish();
  // Clears what failed reads left pending, since bad sectors are told through the states and
  // results instead.
  platform::pending_error() = 0;
  summary_.recovered_sectors = engine.recovered_sectors();
  summary_.elapsed_s = static_cast<double>(session_.clock().now_us() - start_us) / 1e6;
  summary_.result = end == rescue::CopyEnd::DONE          ? "finished"
                    : end == rescue::CopyEnd::INTERRUPTED ? "interrupted (run the same command again to go on)"
                                                          : "stopped: " + engine_error;
  std::vector<rescue::FileResult> results = rescue::file_results(plan_, states_, end == rescue::CopyEnd::DONE);
  // Has to precede both final writes: it can turn copied sectors back to untried, and it sets the
  // names the rescue text lists.
  finish_files(results);
  std::string write_error;
  // The rescue text is written only if the mapfile was, and write_error keeps the reason of the
  // first failure.
  const bool written = write_mapfile(end == rescue::CopyEnd::DONE ? "Finished" : "Stopped", write_error) &&
                       write_rescue_text(results, write_error);
  out = o_.json ? rescue::rescue_json(summary_, plan_, results) : rescue::rescue_text(summary_, plan_, results);
  // An interruption outranks a failed write, and below, an engine failure outranks it too, so the
  // error names what ended the copy.
  if (end == rescue::CopyEnd::INTERRUPTED) return EXIT_INTERRUPTED;
  if (end == rescue::CopyEnd::FAILED || !written) {
    error = end == rescue::CopyEnd::FAILED ? engine_error : write_error;
    return EXIT_FAILED;
  }
  // Clean needs more than whole files: a problem noted in the plan gives EXIT_BAD_FOUND even if
  // each listed file came over whole.
  bool all_whole = true;
  for (const rescue::FileResult& r : results) all_whole = all_whole && r.status == rescue::FileStatus::WHOLE;
  all_whole = all_whole && plan_.problems.empty();
  return all_whole ? EXIT_CLEAN : EXIT_BAD_FOUND;
}

}  // namespace

int run_copy(Session& session, const Options& o, const std::string& command_line, std::string& out,
             std::string& error) {
  CopyRun run(session, o, command_line);
  return run.run(out, error);
}

}  // namespace cli
