/*
 * Walks the file system of the disc in the active drive and matches its entries against runs of
 * bad sectors. One walk serves all callers: it opens the volume through the directory cache,
 * builds each entry with its full path and its place in disc sectors, and hands it to a visitor.
 * Collecting the entries in a tree is just one such visitor. The walk watches the machine's
 * pending error, so an error left over from earlier work stops it at the first entry.
 */
#include "report/disc_entries.h"

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/cdfs/cdfs.h"
#include "platform/cdfs/name_tree.h"
#include "platform/drives/drive.h"
#include "platform/machine/machine.h"
#include "report/json.h"

namespace report {

namespace {

// Entries between two looks at the keyboard and Ctrl-C.
constexpr std::uint64_t PUMP_EVERY = 256;

// A name as the disc has it, as UTF-8: names that are UTF-8 already (Rock
// Ridge and level-4 names of today's writers) as they are, others as the
// code page 437 glyphs the screens show.
std::string name_utf8(const std::string& bytes, bool decoded) {
  return decoded || is_utf8(bytes) ? bytes : cp437_to_utf8(bytes);
}

// Reads and clears in one atomic step, so a Ctrl-Break stored at that moment is not lost between
// the two.
int take_error() { return platform::pending_error().exchange(0); }

}  // namespace

std::string disc_label() {
  std::string label = cdrom::disc_info().volume_label;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return cp437_to_utf8(label);
}

int walk_disc(DiscTree& tree, bool) {
  // The tree is emptied before the first visit, so entries of an earlier walk do not remain.
  return for_each_disc_entry(tree, [&tree](const DiscEntry& e) {
    tree.entries.push_back(e);
    return true;
  });
}

int for_each_disc_entry(DiscTree& tree, const std::function<bool(const DiscEntry&)>& visit) {
  namespace cdfs = platform::cdfs;
  tree = DiscTree{};
  platform::DriveProvider* drive = platform::drive_at(cdrom::active_cd_drive() - cdrom::first_cd_drive());
  if (drive == nullptr) return platform::ERROR_FILE_NOT_FOUND;
  cdfs::DirectoryCache& cache = cdfs::directory_cache();
  cache.bind(*drive);
  const cdfs::SectorReader read = [drive, &cache](std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) {
    cache.bind(*drive);
    return cache.read(lba, count, buf);
  };
  cdfs::Volume volume;
  std::string why;
  if (const int rc = cdfs::open_volume(read, volume, &why, &cache, cdrom::volume_place()); rc != 0) {
    tree.problems.push_back(why.empty() ? "the volume descriptor cannot be read" : why);
    return rc;
  }
  if (const std::string problem = cdfs::volume_problem(volume); !problem.empty()) {
    tree.problems.push_back(problem);
    return platform::ERROR_NOT_READY;
  }
  const std::uint64_t sector = cdrom::TRANSFER_SECTOR_BYTES;
  // Volume blocks may be smaller than sectors; the division rounds down to the sector that holds
  // the block's start. With 512-byte blocks and 2048-byte sectors, block 9 is in sector 2.
  const auto sector_of = [&](std::uint64_t block) { return block * volume.block_size / sector; };
  // The path of each open directory by depth, in both namings.
  std::vector<std::string> paths{""};
  std::uint64_t seen = 0;
  const auto each = [&](const cdfs::NamedEntry& n) {
    // The pump comes before the test below, so a Ctrl-C it delivers stops the walk at this same
    // entry.
    if (++seen % PUMP_EVERY == 0) platform::pump();
    if (platform::pending_error().load() != 0) return false;
    const auto d = static_cast<std::size_t>(n.depth);
    DiscEntry e;
    // paths[d] is the parent's path and paths[0] the empty root: directory "a" at depth 0 stores
    // "/a" in paths[1], and "b" at depth 1 becomes "/a/b". This needs each directory to come
    // before its contents.
    e.path = paths[d] + "/" + name_utf8(n.name, n.name_is_utf8);
    e.iso_path = name_utf8(n.iso_path, false);
    e.kind = cdfs::kind_name(n.kind);
    e.directory = n.kind == cdfs::FileKind::DIRECTORY;
    e.first_sector = sector_of(n.extent);
    // Links, devices and the like get length 0.
    e.length = n.kind == cdfs::FileKind::DIRECTORY || n.kind == cdfs::FileKind::FILE ? n.size : 0;
    for (const cdfs::NamedExtent& x : n.extents) e.pieces.push_back({sector_of(x.block), x.bytes});
    e.link_target = name_utf8(n.link_target, false);
    if (e.directory) {
      ++tree.directories;
      // Shrinks as well as grows, dropping the paths of deeper directories left behind.
      paths.resize(d + 2);
      paths[d + 1] = e.path;
    } else if (n.kind == cdfs::FileKind::FILE) {
      ++tree.files;
      tree.file_bytes += e.length;
    }
    return visit(e);
  };
  std::vector<cdfs::TreeProblem> problems;
  const int rc = cdfs::walk_named_tree(read, volume, each, problems);
  // Done before the error checks, so a walk that was stopped still reports the problems it met.
  for (const cdfs::TreeProblem& p : problems) tree.problems.push_back(name_utf8(p.path, false) + ": " + p.reason);
  // A negative rc is answered with the pending error, which is 0 when none is set.
  if (rc < 0 || platform::pending_error().load() != 0) return take_error();
  if (rc != 0) return rc;
  return tree.problems.empty() ? 0 : platform::ERROR_NOT_READY;
}

bool damage_of_entry(const DiscEntry& e, const std::vector<BadRunEntry>& runs, std::uint32_t sector_bytes,
                     DamagedFile& f) {
  if (e.kind != "file" && !e.directory) return false;
  Damage d;
  if (e.pieces.empty()) {
    d = damage_of(runs, e.first_sector, e.length, sector_bytes);
  } else {
    // Extents may lie apart on the disc, so each is matched by itself and the damage summed.
    for (const DiscEntry::Piece& p : e.pieces) {
      const Damage part = damage_of(runs, p.first_sector, p.length, sector_bytes);
      d.bad_sectors += part.bad_sectors;
      d.bad_bytes += part.bad_bytes;
    }
  }
  // f stays untouched when nothing is hit.
  if (d.bad_sectors == 0) return false;
  f = DamagedFile{e.path + (e.directory ? "/" : ""), e.first_sector, e.length, d.bad_sectors, d.bad_bytes};
  f.iso_path = e.iso_path + (e.directory ? "/" : "");
  return true;
}

std::vector<DamagedFile> damaged_files(const DiscTree& tree, const std::vector<BadRunEntry>& runs,
                                       std::uint32_t sector_bytes) {
  std::vector<DamagedFile> files;
  DamagedFile f;
  for (const DiscEntry& e : tree.entries)
    if (damage_of_entry(e, runs, sector_bytes, f)) files.push_back(std::move(f));
  return files;
}

std::vector<DamagedFile> entries_for_risk() {
  std::vector<DamagedFile> entries;
  DiscTree tree;
  // Cleared first so that an old error cannot end the walk at once, and again afterwards because a
  // volume that fails to open returns without clearing it.
  platform::pending_error() = 0;
  walk_disc(tree, true);
  platform::pending_error() = 0;
  for (const DiscEntry& e : tree.entries) {
    if (e.kind != "file" && !e.directory) continue;
    // Damage counts start at zero: these entries are listed whether or not a bad run meets them.
    DamagedFile f{e.path + (e.directory ? "/" : ""), e.first_sector, e.length, 0, 0};
    f.iso_path = e.iso_path + (e.directory ? "/" : "");
    entries.push_back(std::move(f));
  }
  return entries;
}

}  // namespace report
