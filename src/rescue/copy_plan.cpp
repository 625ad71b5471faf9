/*
 * Turns the tree of the active disc into a flat list of items, each naming its parent by index, so
 * that a host path can be rebuilt by climbing from an item to the root. The walk hands over one
 * entry at a time; the callback finds the entry's folder by its depth, picks a name still free
 * there, and converts extents to byte offsets and the record's date to Unix time. A folder has to
 * be listed before its contents, or their parent index would not exist yet.
 */
#include "rescue/copy_plan.h"

#include <algorithm>
#include <set>

#include "cdrom/driver.h"
#include "platform/cdfs/cdfs.h"
#include "platform/cdfs/name_tree.h"
#include "platform/drives/drive.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/machine.h"
#include "report/json.h"
#include "rescue/host_names.h"
#include "ui/settings.h"

namespace rescue {

namespace cdfs = platform::cdfs;

namespace {


// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so the leap day comes
// last and one formula fits the month lengths. 2000-03-01 has era 5 and yoe, doy and doe 0: 5 *
// 146097 - 719468 = 11017.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Text of the disc for the reports: UTF-8 as the name tree gives it, else
// the code page 437 glyphs the screens show.
std::string disc_text(const std::string& bytes, bool decoded) {
  return decoded || report::is_utf8(bytes) ? bytes : report::cp437_to_utf8(bytes);
}

}  // namespace

std::optional<std::int64_t> record_time(const std::uint8_t* d, bool high_sierra) {
  const unsigned month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t t = days_from_civil(1900 + d[0], month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (!high_sierra) {
    const auto offset = static_cast<std::int8_t>(d[6]);  // 15-minute steps east of GMT
    // An offset of 4 is one hour east, so 3600 seconds come off. One outside the range is ignored
    // and the time stands as UTC.
    if (offset >= -48 && offset <= 52) t -= std::int64_t{offset} * 15 * 60;
  }
  return t;
}

std::string host_path(const CopyPlan& plan, int index) {
  std::string path;
  // Stops at item 0, whose name is no part of the path; index 0 itself gives an empty string.
  for (int i = index; i > 0; i = plan.items[static_cast<std::size_t>(i)].parent)
    path = plan.items[static_cast<std::size_t>(i)].name + (path.empty() ? "" : "/" + path);
  return path;
}

int make_copy_plan(CopyPlan& plan, bool reserve_damaged, std::string& why) {
  plan = CopyPlan{};
  platform::DriveProvider* drive = platform::drive_at(cdrom::active_cd_drive() - cdrom::first_cd_drive());
  if (drive == nullptr) return platform::ERROR_INVALID_DRIVE;
  cdfs::DirectoryCache& cache = cdfs::directory_cache();
  cache.bind(*drive);
  // A failed directory sector gets the re-reads a file's sector gets.
  const cdfs::SectorReader read = [drive, &cache](std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) {
    int rc = 0;
    // At least one read is made, even with an error reaction of 0.
    for (int attempt = 1; attempt <= std::max(1, static_cast<int>(ui::settings().error_reaction())); ++attempt) {
      if (platform::pending_error() == platform::ERROR_CTRL_BREAK) return static_cast<int>(platform::ERROR_CTRL_BREAK);
      cache.bind(*drive);
      if ((rc = cache.read(lba, count, buf)) == 0) return 0;
    }
    return rc;
  };
  cdfs::Volume volume;
  if (const int rc = cdfs::open_volume(read, volume, &why, &cache); rc != 0) return rc;
  why = cdfs::volume_problem(volume);
  if (!why.empty()) return platform::ERROR_NOT_READY;

  CopyItem root;
  root.directory = true;
  root.disc_path = "";
  plan.items.push_back(root);  // item 0: the target folder itself
  // The open directories by depth, and the names taken in each.
  std::vector<int> dirs{0};
  std::vector<std::set<std::string>> taken{{RESCUE_LIST_NAME, RESCUE_MAP_NAME}};
  const auto each = [&](const cdfs::NamedEntry& n) {
    if (platform::pending_error() == platform::ERROR_CTRL_BREAK) return false;
    const auto d = static_cast<std::size_t>(n.depth);
    if (d + 1 > dirs.size()) return false;  // a walk never skips a level
    // Drops the folders the walk has left: after entries inside /A/B, one at depth 0 cuts both
    // lists to a single element, the top folder and its names.
    dirs.resize(d + 1);
    taken.resize(d + 1);
    const std::string text = disc_text(n.name, n.name_is_utf8);
    const std::string parent_path = plan.items[static_cast<std::size_t>(dirs[d])].disc_path;
    if (n.kind != cdfs::FileKind::FILE && n.kind != cdfs::FileKind::DIRECTORY) {
      plan.left_out.push_back({parent_path + "/" + text, cdfs::kind_name(n.kind), disc_text(n.link_target, false)});
      return true;
    }
    CopyItem item;
    item.disc_path = parent_path + "/" + text;
    item.directory = n.kind == cdfs::FileKind::DIRECTORY;
    item.name = unique_host_name(text, taken[d]);
    // With file A reserved, a later A.damaged in the same folder becomes A~2.damaged.
    if (reserve_damaged && !item.directory) taken[d].insert(item.name + ".damaged");
    item.parent = dirs[d];
    item.mtime_s = record_time(n.recorded, volume.high_sierra);
    if (item.directory) {
      ++plan.directories;
    } else {
      item.size = n.size;
      if (n.extents.empty()) {
        // The data starts after the extended attribute record: extent 100 with xar_length 1 and
        // 2048-byte blocks gives byte 206848.
        item.extents.push_back({(std::uint64_t{n.extent} + n.xar_length) * volume.block_size, n.size});
      } else {
        for (const cdfs::NamedExtent& x : n.extents) item.extents.push_back({std::uint64_t{x.block} * volume.block_size, x.bytes});
      }
      ++plan.files;
      plan.file_bytes += n.size;
    }
    plan.items.push_back(std::move(item));
    // The item has been moved from, so the flag is read from the stored copy.
    if (plan.items.back().directory) {
      dirs.push_back(static_cast<int>(plan.items.size() - 1));
      taken.emplace_back();
    }
    return true;
  };
  std::vector<cdfs::TreeProblem> problems;
  cdfs::walk_named_tree(read, volume, each, problems);
  for (const cdfs::TreeProblem& p : problems) plan.problems.push_back(disc_text(p.path, false) + ": " + p.reason);
  // Error codes left by failed reads are cleared, while a Ctrl-Break stays for the caller to see,
  // since 0 is returned either way.
  if (platform::pending_error() != platform::ERROR_CTRL_BREAK) platform::pending_error() = 0;
  return 0;
}

}  // namespace rescue
