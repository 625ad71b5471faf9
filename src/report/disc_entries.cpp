#include "report/disc_entries.h"

#include <cstring>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/find.h"
#include "platform/machine/machine.h"
#include "report/json.h"
#include "scan/bad_files.h"

namespace report {

namespace {

constexpr std::uint8_t ATTR_SUBDIR = 0x10;

int take_error() {
  const int code = platform::pending_error.exchange(0);
  return code;
}

// dos_dir: "D:\DIR" (no trailing backslash); shown: "/DIR".
int walk(DiscTree& tree, const std::string& dos_dir, const std::string& shown, bool with_extents) {
  const std::string pattern = dos_dir + "\\*.*";
  platform::FindRecord rec{};
  for (int found = platform::find_first(pattern.c_str(), ATTR_SUBDIR, &rec); found == 0;
       found = platform::find_next(&rec)) {
    if (platform::pending_error != 0) return take_error();
    if (rec.name[0] == '.') continue;
    DiscEntry e;
    const std::string dos_path = dos_dir + "\\" + rec.name;
    e.path = shown + "/" + cp437_to_utf8(rec.name);
    e.directory = (rec.attr & ATTR_SUBDIR) != 0;
    e.length = e.directory ? 0 : rec.size;
    if (with_extents) {
      if (cdrom::get_directory_entry(dos_path.c_str()) != 0 || platform::pending_error != 0) return take_error();
      cdrom::DirEntryRecord r;
      std::memcpy(r.bytes, platform::edit_buffer, sizeof r.bytes);
      e.first_sector = scan::entry_sectors(r.extent_start(), r.block_size(), r.data_length()).first;
      e.length = r.data_length();
    }
    if (e.directory) {
      ++tree.directories;
    } else {
      ++tree.files;
      tree.file_bytes += e.length;
    }
    tree.entries.push_back(e);
    if (e.directory) {
      const std::string shown_dir = e.path;
      if (const int rc = walk(tree, dos_path, shown_dir, with_extents)) return rc;
    }
  }
  return platform::pending_error != 0 ? take_error() : 0;
}

}  // namespace

std::string disc_label() {
  std::string label = cdrom::disc_info.volume_label;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return cp437_to_utf8(label);
}

int walk_disc(DiscTree& tree, bool with_extents) {
  tree = DiscTree{};
  const std::string root = {cdrom::active_drive_letter(), ':'};
  return walk(tree, root, "", with_extents);
}

std::vector<DamagedFile> damaged_files(const DiscTree& tree, const std::vector<BadRunEntry>& runs,
                                               std::uint32_t sector_bytes) {
  std::vector<DamagedFile> files;
  for (const DiscEntry& e : tree.entries) {
    const Damage d = damage_of(runs, e.first_sector, e.length, sector_bytes);
    if (d.bad_sectors != 0)
      files.push_back({e.path + (e.directory ? "/" : ""), e.first_sector, e.length, d.bad_sectors, d.bad_bytes});
  }
  return files;
}

std::vector<DamagedFile> entries_for_risk() {
  std::vector<DamagedFile> entries;
  DiscTree tree;
  platform::pending_error = 0;
  walk_disc(tree, true);
  platform::pending_error = 0;
  for (const DiscEntry& e : tree.entries)
    entries.push_back({e.path + (e.directory ? "/" : ""), e.first_sector, e.length, 0, 0});
  return entries;
}

}  // namespace report
