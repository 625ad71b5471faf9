/*
 * Walks a disc's directory tree depth first and hands its files and directories to a callback as
 * NamedEntry values, under the fullest names the disc offers. walk_named_tree chooses between a
 * UDF walker and an ISO 9660 one. The latter first settles in prepare whether Rock Ridge or Joliet
 * names exist, then follows the primary tree, borrowing Joliet names from a second tree by
 * comparing data blocks. Damage goes into the problem list and the walk goes on; a failed read of
 * a directory being listed ends it with the reader's code, and a callback that returns false ends
 * it with -1.
 */
#include "platform/cdfs/name_tree.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/cdfs/joliet.h"
#include "platform/cdfs/rock_ridge.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/little_endian.h"

namespace platform::cdfs {
namespace {

// These bits are tested in the flags byte at flags_at_, whose place differs between High Sierra
// and ISO 9660.
constexpr std::uint8_t FLAG_HIDDEN = 0x01;
constexpr std::uint8_t FLAG_DIRECTORY = 0x02;
constexpr std::uint8_t FLAG_ASSOCIATED = 0x04;
constexpr std::uint8_t FLAG_MULTI_EXTENT = 0x80;

// POSIX file types in a Rock Ridge PX mode.
constexpr std::uint32_t MODE_TYPE = 0170000;
constexpr std::uint32_t MODE_FIFO = 0010000, MODE_CHAR = 0020000, MODE_DIR = 0040000, MODE_BLOCK = 0060000;
constexpr std::uint32_t MODE_LINK = 0120000, MODE_SOCKET = 0140000;

struct Dir {
  std::uint32_t extent = 0, size = 0;
  std::uint8_t xar = 0;
};

// The identifier without its ";version" (digits only: a ';' followed by
// anything else is part of the name) and without the '.' of an empty
// extension.
std::string iso_name(const std::uint8_t* id, std::size_t n, bool directory) {
  std::string s(reinterpret_cast<const char*>(id), n);
  if (!directory) {
    std::size_t k = s.size();
    while (k > 0 && s[k - 1] >= '0' && s[k - 1] <= '9') --k;
    // For "README.;1" k stops at 8, just after the ';', and the cut leaves "README."; the next
    // line then takes the dot off. A ';' with no digits behind it stays.
    if (k < s.size() && k > 0 && s[k - 1] == ';') s.resize(k - 1);
    // The dot goes when it is the sole one: "README." loses it, "A.B." does not.
    if (!s.empty() && s.back() == '.' && s.find('.') == s.size() - 1) s.pop_back();
  }
  return s;
}

// What the record loops pass up: 0 goes on, STOPPED when `each` ended the
// walk, -code for a read that failed.
constexpr int STOPPED = -0x40000000;

// kind_name indexes this by the numeric value of FileKind, so the order must follow that enum.
const char* const KIND_NAMES[] = {"file", "directory", "symlink", "device", "fifo", "socket"};

// Holds references to the reader, volume, callback and problem list, which must outlive it. An
// object serves one run: visited_ is not cleared, so a second run would find the root already
// listed and report it as a repeat.
class Walker {
 public:
  Walker(const SectorReader& read, const Volume& v, const std::function<bool(const NamedEntry&)>& each,
         std::vector<TreeProblem>& problems)
      : read_(read), v_(v), each_(each), problems_(problems),
        volume_end_(static_cast<std::uint64_t>(v.volume_sectors) * v.block_size),
        flags_at_(v.high_sierra ? REC_FLAGS_HSG : REC_FLAGS_ISO) {}

  // Finds the names the disc carries besides its ISO 9660 ones: 0, or the
  // reader's code (the root's sector cannot be read).
  int prepare() {
    // walk_named_tree calls prepare to choose a tree and run calls it again. The flag is set
    // before the read, so the code of the first call is the one that counts.
    if (prepared_) return 0;
    prepared_ = true;
    // The root's "." record says whether the disc carries Rock Ridge.
    const std::uint64_t at = (static_cast<std::uint64_t>(v_.root_extent) + v_.root_xar) * v_.block_size;
    if (!v_.high_sierra && at < volume_end_) {
      std::uint8_t s[SECTOR_BYTES];
      const auto lba = static_cast<std::uint32_t>(at / SECTOR_BYTES);
      if (const int rc = read_(lba, 1, s); rc != 0) {
        problem("", "Sector " + std::to_string(lba) + " cannot be read", rc);
        return rc;
      }
      // With blocks smaller than a sector the root can start inside one: block 81 of 512 bytes is
      // byte 41472, which is sector 20, offset 512.
      const std::size_t off = at % SECTOR_BYTES;
      const std::uint8_t* r = s + off;
      // The record must be a "." (a one-byte identifier of 0) that fits in the sector before
      // has_susp may look through it. skip_ goes out by pointer here and is handed to
      // read_rock_ridge for the records met later.
      if (r[REC_LENGTH] >= 34 && off + r[REC_LENGTH] <= SECTOR_BYTES && r[REC_NAME_LENGTH] == 1 && r[REC_NAME] == 0)
        rock_ridge_ = has_susp(r, r[REC_LENGTH], &skip_);
    }
    JolietVolume j;
    // Joliet is looked for when Rock Ridge is absent, so the two are not both in force. No code is
    // asked for: an unreadable descriptor just leaves the ISO 9660 names.
    joliet_ = !rock_ridge_ && find_joliet(read_, v_, j);
    if (joliet_) jroot_ = Dir{j.root_extent, j.root_size, j.root_xar};
    return 0;
  }
  // Rock Ridge or Joliet names (after prepare).
  bool long_names() const { return rock_ridge_ || joliet_; }

  int run() {
    if (const int rc = prepare(); rc != 0) return rc;
    // The root's paths are empty, so a child's path, built as path + "/" + name, begins with a
    // single slash.
    const int rc = walk(Dir{v_.root_extent, v_.root_size, v_.root_xar}, joliet_ ? &jroot_ : nullptr, "", "", 0);
    if (rc == STOPPED) return -1;
    // walk passes read failures up as negative codes so that they stay apart from STOPPED; the
    // sign is turned back here.
    return rc < 0 ? -rc : 0;
  }

 private:
  struct Simple {  // an entry of a tree read only for its names
    std::string name;
    std::uint32_t extent = 0;
    // 64 bits, because the 32-bit lengths of a file's extents are added up here.
    std::uint64_t size = 0;
    bool directory = false;
    Dir dir;
    // Set once the entry has given its name away, so that two primary entries do not take the same
    // Joliet name.
    bool used = false;
    // Worked out when first needed and kept, since it costs a read of the whole directory.
    std::uint32_t signature = 0;
    bool has_signature = false;
  };

  void problem(const std::string& path, const std::string& reason, int code = 0) {
    problems_.push_back({path.empty() ? "/" : path, reason, code});
  }

  // Streams the records of dir to fn, which returns 0 to go on; anything
  // else ends the loop and is returned. A failed read returns -code. Records are read as their sectors hold them; one that
  // crosses a sector end is taken whole when it is sound (writers that let
  // records cross mean them to be read on), else the rest of the sector is
  // named damaged and passed over.
  template <typename Fn>
  int records(const Dir& dir, const std::string& path, std::vector<TreeProblem>& out, Fn fn) {
    // Reports go to the caller's list, not straight to problems_: signature and iso_name_in pass a
    // list they throw away, so that extra passes over a directory do not report its damage again.
    auto say = [&](const std::string& reason, int code = 0) { out.push_back({path.empty() ? "/" : path, reason, code}); };
    // Extended attribute blocks stand before the data, hence the added xar. The sum is made in 64
    // bits, as a 32-bit block number times the block size can overflow.
    const std::uint64_t start = (static_cast<std::uint64_t>(dir.extent) + dir.xar) * v_.block_size;
    if (start >= volume_end_) {
      say("Directory lies past the end of the volume");
      return 0;
    }
    std::uint64_t size = dir.size;
    if (start + size > volume_end_) {
      say("Directory length " + std::to_string(size) + " runs past the end of the volume; read up to it");
      // In a volume of 1000 blocks of 2048 bytes, a directory at block 998 claiming 8192 bytes is
      // read for 4096.
      size = volume_end_ - start;
    }
    const auto first_lba = static_cast<std::uint32_t>(start / SECTOR_BYTES);
    // pos and end count from the start of the first sector, not of the directory, so that the
    // sector index and offset are plain divisions; pos - lead gives the byte within the directory
    // for messages.
    const std::uint64_t lead = start % SECTOR_BYTES;
    const std::uint64_t end = lead + size;
    // The record length is one byte, at most 255, so whole holds the longest record.
    std::uint8_t cur[SECTOR_BYTES], next[SECTOR_BYTES], whole[256];
    std::int64_t cur_index = -1;
    auto load = [&](std::uint64_t index, std::uint8_t* buf) {
      const int rc = read_(first_lba + static_cast<std::uint32_t>(index), 1, buf);
      if (rc != 0) say("Sector " + std::to_string(first_lba + index) + " cannot be read", rc);
      return rc;
    };
    std::uint64_t damaged_count = 0, first_damaged = 0;
    // Damaged records are counted and reported in one line after the loop, so a directory full of
    // garbage does not flood the list. When fn ends the walk early, that line is not written.
    auto damaged = [&](std::uint64_t at) {
      if (damaged_count++ == 0) first_damaged = at;
    };
    std::uint64_t pos = lead, seen_records = 0;
    while (pos < end) {
      const std::uint64_t index = pos / SECTOR_BYTES;
      if (static_cast<std::int64_t>(index) != cur_index) {
        if (const int rc = load(index, cur); rc != 0) return -rc;
        cur_index = static_cast<std::int64_t>(index);
      }
      const std::size_t off = pos % SECTOR_BYTES;
      const std::size_t len = cur[off + REC_LENGTH];
      const std::uint64_t sector_end = (index + 1) * SECTOR_BYTES;
      // A zero length means the rest of the sector is filler; the next record, if there is one,
      // starts with the next sector.
      if (len == 0) {
        pos = sector_end;
        continue;
      }
      // Must come before the crossing case: it ensures that the next sector still belongs to the
      // directory when a record reaches into it.
      if (pos + len > end) {
        damaged(pos - lead);
        break;
      }
      const std::uint8_t* r = cur + off;
      if (off + len > SECTOR_BYTES) {
        if (const int rc = load(index + 1, next); rc != 0) return -rc;
        // A record of 40 bytes at offset 2030 has 18 bytes here and 22 at the start of the next
        // sector. That sector is loaded again into cur once pos moves there.
        const std::size_t head = SECTOR_BYTES - off;
        std::memcpy(whole, cur + off, head);
        std::memcpy(whole + head, next, len - head);
        if (!record_reads_on(whole, len, next)) {
          damaged(pos - lead);
          pos = sector_end;
          continue;
        }
        r = whole;
      } else if (!sound_record(r, len)) {
        // Writers fill both byte orders; data read as records (a forged
        // directory length) hardly ever agree in them.
        damaged(pos - lead);
        // A length too short to hold even a one-byte identifier cannot be relied on as a step to
        // the next record, so the rest of the sector is passed over.
        pos = len < REC_NAME + 1 ? sector_end : pos + len;
        continue;
      }
      // A "." record past the first opens another directory: a length that
      // claims more than this directory's sectors ends here.
      if (r[REC_NAME_LENGTH] == 1 && r[REC_NAME] == 0 && seen_records != 0) {
        say("Directory length " + std::to_string(dir.size) + " runs into the next directory at byte " +
            std::to_string(pos - lead) + "; read up to it");
        break;
      }
      ++seen_records;
      pos += len;
      // walk calls itself from within fn, so r must stay valid through whole subtrees. It does,
      // because cur and whole belong to this call and deeper levels have their own, at a cost of
      // over 4 KB of stack a level.
      if (const int rc = fn(r, len); rc != 0) return rc;
    }
    if (damaged_count == 1) say("Damaged directory record at byte " + std::to_string(first_damaged));
    if (damaged_count > 1)
      say(std::to_string(damaged_count) + " damaged directory records, the first at byte " + std::to_string(first_damaged));
    return 0;
  }

  // The entries of a Joliet directory, for their names.
  int simple_listing(const Dir& dir, const std::string& path, std::vector<Simple>& out) {
    // True while the last file record said that more extents follow. The next record of the same
    // name then adds its length instead of becoming an entry, so size is the file's total, as
    // joliet_twin_file compares it.
    bool goes_on = false;
    return records(dir, path, problems_, [&](const std::uint8_t* r, std::size_t) {
      const std::size_t n = r[REC_NAME_LENGTH];
      const std::uint8_t flags = r[flags_at_];
      // Identifiers 0 and 1 are the directory itself and its parent.
      if (n == 1 && r[REC_NAME] <= 1) return 0;
      if (flags & (FLAG_HIDDEN | FLAG_ASSOCIATED)) return 0;
      const bool directory = (flags & FLAG_DIRECTORY) != 0;
      std::string name = joliet_name(r + REC_NAME, n, directory);
      if (goes_on && !directory && !out.empty() && out.back().name == name) {
        out.back().size += le32(r + REC_DATA_LENGTH);  // a further extent
      } else {
        Simple s;
        s.name = std::move(name);
        s.extent = le32(r + REC_EXTENT);
        s.size = le32(r + REC_DATA_LENGTH);
        s.directory = directory;
        s.dir = Dir{s.extent, le32(r + REC_DATA_LENGTH), r[REC_XAR_LENGTH]};
        out.push_back(std::move(s));
      }
      goes_on = !directory && (flags & FLAG_MULTI_EXTENT) != 0;
      return 0;
    });
  }

  // What pairs a directory of one tree with its twin in the other: the
  // first block of the lowest file with data right inside it (0: none).
  std::uint32_t signature(const Dir& dir) {
    // Both trees point at the same file data while their directory records lie apart, so a data
    // block can identify a directory. With files at blocks 500 and 320 the result is 320. Empty
    // files are passed over, as their extent need not point at data. A failed read is not
    // reported: the lowest block found so far stands.
    std::vector<TreeProblem> quiet;
    std::uint32_t lowest = 0;
    records(dir, "", quiet, [&](const std::uint8_t* r, std::size_t) {
      const std::uint8_t flags = r[flags_at_];
      if (r[REC_NAME_LENGTH] == 1 && r[REC_NAME] <= 1) return 0;
      if ((flags & FLAG_DIRECTORY) || le32(r + REC_DATA_LENGTH) == 0) return 0;
      const std::uint32_t e = le32(r + REC_EXTENT);
      if (lowest == 0 || e < lowest) lowest = e;
      return 0;
    });
    return lowest;
  }

  // Takes the first unused directory with the same non-zero signature. A directory without file
  // data of its own gets the first unused one that also has none, so such directories pair up in
  // listing order. Null means no twin, and the primary name stays. The result points into jl,
  // which must not grow while it is in use.
  const Simple* joliet_twin_dir(std::vector<Simple>& jl, const Dir& primary) {
    const std::uint32_t sig = signature(primary);
    Simple* fallback = nullptr;
    for (Simple& s : jl) {
      if (!s.directory || s.used) continue;
      if (!s.has_signature) {
        s.signature = signature(s.dir);
        s.has_signature = true;
      }
      if (sig != 0 && s.signature == sig) {
        s.used = true;
        return &s;
      }
      if (sig == 0 && s.signature == 0 && fallback == nullptr) fallback = &s;
    }
    if (fallback != nullptr) fallback->used = true;
    return fallback;
  }

  // Looks among unused files starting at the same block, preferring an equal size. With sizes 10
  // and 20 at block 700, a file of 20 takes the second; one of 15 takes the first that the lookup
  // yields. Different files can share a start block, so the size is what tells them apart.
  const Simple* joliet_twin_file(std::vector<Simple>& jl, std::unordered_multimap<std::uint32_t, std::size_t>& by_extent,
                                 std::uint32_t extent, std::uint64_t size) {
    Simple* any = nullptr;
    const auto [from, to] = by_extent.equal_range(extent);
    for (auto it = from; it != to; ++it) {
      Simple& s = jl[it->second];
      if (s.used) continue;
      if (s.size == size) {
        s.used = true;
        return &s;
      }
      if (any == nullptr) any = &s;
    }
    if (any != nullptr) any->used = true;
    return any;
  }

  bool data_past_volume(std::uint32_t block, std::uint8_t xar, std::uint64_t bytes) const {
    // An empty file has nothing to read, whatever block it names.
    if (bytes == 0) return false;
    // Data that end exactly at the end of the volume are still inside it.
    return (static_cast<std::uint64_t>(block) + xar) * v_.block_size + bytes > volume_end_;
  }

  // An entry with data past the volume is reported but still handed to the callback, which can see
  // past_volume.
  int emit(NamedEntry& e, const std::string& path) {
    if (e.past_volume) problem(path, "Data lie past the end of the volume");
    return each_(e) ? 0 : STOPPED;
  }

  // Where a Rock Ridge CL record's directory lies: its "." record says.
  bool relocated_dir(std::uint32_t extent, Dir& out, std::uint32_t& parent, int& rc) {
    // On false, rc tells the two cases apart: non-zero for a failed read, zero for a place that
    // holds no usable "." record.
    rc = 0;
    const std::uint64_t at = static_cast<std::uint64_t>(extent) * v_.block_size;
    if (at + 34 > volume_end_) return false;
    std::uint8_t s[SECTOR_BYTES];
    rc = read_(static_cast<std::uint32_t>(at / SECTOR_BYTES), 1, s);
    if (rc != 0) return false;
    const std::size_t off = at % SECTOR_BYTES;
    const std::uint8_t* r = s + off;
    if (off + 34 > SECTOR_BYTES || r[REC_LENGTH] < 34 || r[REC_NAME_LENGTH] != 1 || r[REC_NAME] != 0) return false;
    out = Dir{le32(r + REC_EXTENT), le32(r + REC_DATA_LENGTH), r[REC_XAR_LENGTH]};
    // Its ".." record follows and names the relocation directory.
    const std::uint8_t* up = r + r[REC_LENGTH];
    // 0 stands for an unknown parent: the ".." record is too short or does not fit in this sector.
    parent = off + r[REC_LENGTH] + 34 <= SECTOR_BYTES && up[REC_LENGTH] >= 34 ? le32(up + REC_EXTENT) : 0;
    // The "." record must name the block it was found at. out is already filled by then, so its
    // contents mean nothing when false is returned.
    return out.extent == extent;
  }

  // The directory's identifier in the listing of dir, "" when not there.
  std::string iso_name_in(const Dir& dir, std::uint32_t extent) {
    std::vector<TreeProblem> quiet;
    std::string found;
    records(dir, "", quiet, [&](const std::uint8_t* r, std::size_t) {
      if (!(r[flags_at_] & FLAG_DIRECTORY) || le32(r + REC_EXTENT) != extent) return 0;
      if (r[REC_NAME_LENGTH] == 1 && r[REC_NAME] <= 1) return 0;
      found = iso_name(r + REC_NAME, r[REC_NAME_LENGTH], true);
      // A non-zero value ends the record loop at the first match.
      return 1;
    });
    return found;
  }

  // Where the primary tree keeps a relocated directory: under the
  // relocation directory (a directory of the root, or one walked already),
  // else where its CL record stands.
  std::string relocated_iso_path(std::uint32_t extent, std::uint32_t parent, const std::string& fallback) {
    std::string parent_path;
    Dir parent_dir{parent, 0, 0};
    // A parent already walked has its path on record, the root's being empty. Otherwise the parent
    // is searched for in the root: if it is "RR_MOVED" there and lists the directory as "DEEP",
    // the result is "/RR_MOVED/DEEP". A step that fails gives the fallback.
    if (const auto known = dir_iso_paths_.find(parent); known != dir_iso_paths_.end()) {
      parent_path = known->second;
    } else {
      const Dir root{v_.root_extent, v_.root_size, v_.root_xar};
      const std::string name = iso_name_in(root, parent);
      if (name.empty()) return fallback;
      parent_path = "/" + name;
    }
    // Its length comes from its own "." record.
    int rc = 0;
    std::uint32_t above = 0;
    if (!relocated_dir(parent, parent_dir, above, rc)) return fallback;
    const std::string name = iso_name_in(parent_dir, extent);
    return name.empty() ? fallback : parent_path + "/" + name;
  }

  // The directory dir at path (the user's names), its Joliet twin when known.
  int walk(const Dir& dir, const Dir* jdir, const std::string& path, const std::string& iso, int depth) {
    // emplace keeps the first path when a directory is met again, so later lookups still get the
    // place where it was really read.
    dir_iso_paths_.emplace(dir.extent, iso);
    // Keeps a directory that points back to one of its ancestors from being walked without end.
    // The entry itself has already gone to the callback; its contents alone are left out.
    if (!visited_.insert(dir.extent).second) {
      problem(path, "Directory is the same as one listed before (block " + std::to_string(dir.extent) + "); not read again");
      return 0;
    }
    std::vector<Simple> jl;
    std::unordered_multimap<std::uint32_t, std::size_t> jfiles;
    if (jdir != nullptr) {
      // The Joliet directory is read in full beforehand, because its records may be sorted
      // differently from the primary ones. jl keeps its size from here on: jfiles holds indexes
      // into it and twin pointers refer to its elements.
      if (const int rc = simple_listing(*jdir, path, jl); rc != 0) return rc;
      for (std::size_t i = 0; i < jl.size(); ++i)
        if (!jl[i].directory) jfiles.emplace(jl[i].extent, i);
    }

    // A file is held back until its last extent is met.
    NamedEntry pending;
    std::string pending_id;
    bool have_pending = false, pending_goes_on = false;
    // Hands over the held file, if there is one; with nothing held it does nothing. The Joliet
    // twin is sought here rather than when the file is first met, because pending.size is the full
    // total only after its last extent.
    auto flush = [&]() -> int {
      if (!have_pending) return 0;
      have_pending = false;
      if (!pending_id.empty() && jdir != nullptr && !rock_ridge_) {
        if (const Simple* twin = joliet_twin_file(jl, jfiles, pending.extent, pending.size)) {
          pending.name = twin->name;
          pending.name_is_utf8 = true;
        }
      }
      const std::string p = path + "/" + pending.name;
      // A filled extents list therefore means a file in several pieces; a file in one piece is
      // described by extent, xar_length and size.
      if (pending.extents.size() == 1) pending.extents.clear();
      return emit(pending, p);
    };

    const int rc = records(dir, path, problems_, [&](const std::uint8_t* r, std::size_t len) -> int {
      const std::size_t n = r[REC_NAME_LENGTH];
      const std::uint8_t* id = r + REC_NAME;
      if (n == 1 && id[0] <= 1) return 0;
      const std::uint8_t flags = r[flags_at_];
      if (flags & (FLAG_HIDDEN | FLAG_ASSOCIATED)) return 0;
      const bool directory = (flags & FLAG_DIRECTORY) != 0;
      const std::uint32_t extent = le32(r + REC_EXTENT);
      const std::uint32_t length = le32(r + REC_DATA_LENGTH);
      const std::uint8_t xar = r[REC_XAR_LENGTH];
      const std::string raw(reinterpret_cast<const char*>(id), n);

      // The raw identifiers are compared, version included, so "A;1" and "A;2" stay two files.
      // Pieces of 1000 and 500 bytes make one entry of 1500 with two extents.
      if (have_pending && pending_goes_on && !directory && raw == pending_id) {
        pending.extents.push_back({extent + xar, length});
        pending.size += length;
        if (data_past_volume(extent, xar, length)) pending.past_volume = true;
        pending_goes_on = (flags & FLAG_MULTI_EXTENT) != 0;
        return 0;
      }
      // The held file goes out before the new record is dealt with, which keeps the callback in
      // directory order and frees pending for the next file.
      if (const int f = flush(); f != 0) return f;

      RockRidge rr;
      if (rock_ridge_) {
        // A continuation area that cannot be read ends the walk, whereas one that is merely
        // damaged is noted and the entry is still listed.
        if (const int c = read_rock_ridge(read_, v_, r, len, skip_, rr); c != 0) {
          problem(path, "Rock Ridge continuation area cannot be read", c);
          return -c;
        }
        if (rr.damaged) problem(iso + "/" + iso_name(id, n, directory), "Damaged Rock Ridge continuation area");
        if (rr.relocated) return 0;  // listed where its CL record stands
      }
      NamedEntry e;
      e.depth = depth;
      const std::string own_iso_name = iso_name(id, n, directory);
      e.iso_path = iso + "/" + own_iso_name;
      // A Rock Ridge name that is present but empty would give a path without a last part, so the
      // ISO 9660 name stands in.
      e.name = rr.has_name && !rr.name.empty() ? rr.name : own_iso_name;
      e.extent = extent;
      e.xar_length = xar;
      std::memcpy(e.recorded, r + REC_DATE, sizeof e.recorded);
      e.size = length;
      e.kind = directory ? FileKind::DIRECTORY : FileKind::FILE;
      // For directories the record's own flag decides and the mode is ignored. A plain record with
      // a directory mode is shown as a directory but not entered unless it carries a child link,
      // since descend starts from the flag.
      if (!directory && rr.has_mode) {
        switch (rr.mode & MODE_TYPE) {
          case MODE_DIR: e.kind = FileKind::DIRECTORY; break;
          case MODE_LINK: e.kind = FileKind::SYMLINK; break;
          case MODE_CHAR: case MODE_BLOCK: e.kind = FileKind::DEVICE; break;
          case MODE_FIFO: e.kind = FileKind::FIFO; break;
          case MODE_SOCKET: e.kind = FileKind::SOCKET; break;
          default: break;
        }
      }
      // These two come after the mode and override it; when both are set, the device wins.
      if (!directory && rr.symlink) e.kind = FileKind::SYMLINK;
      if (!directory && rr.device) e.kind = FileKind::DEVICE;
      e.link_target = rr.link_target;

      Dir child{extent, length, xar};
      bool descend = directory;
      // The record is a placeholder for a directory moved elsewhere, so the extent and size come
      // from that directory's own "." record. When it is damaged the entry is still listed,
      // without contents.
      if (rr.child_link) {
        e.kind = FileKind::DIRECTORY;
        int c = 0;
        std::uint32_t moved_parent = 0;
        if (relocated_dir(rr.child_extent, child, moved_parent, c)) {
          e.extent = child.extent;
          e.size = child.size;
          e.iso_path = relocated_iso_path(child.extent, moved_parent, e.iso_path);
          descend = true;
        } else {
          if (c != 0) {
            problem(path + "/" + e.name, "Sector of the relocated directory cannot be read", c);
            return -c;
          }
          problem(path + "/" + e.name, "Relocated directory is damaged (block " + std::to_string(rr.child_extent) + ")");
          descend = false;
        }
      }
      // Files wait in pending, since the next record may be a further extent; the other kinds go
      // out at once.
      if (e.kind == FileKind::FILE) {
        pending = std::move(e);
        pending.extents.assign(1, {extent + xar, length});
        pending.past_volume = data_past_volume(extent, xar, length);
        pending_id = raw;
        have_pending = true;
        pending_goes_on = (flags & FLAG_MULTI_EXTENT) != 0;
        return 0;
      }
      if (e.kind != FileKind::DIRECTORY) {
        e.size = 0;  // a link or a device has no data of its own
        return emit(e, path + "/" + e.name);
      }
      const Simple* twin = nullptr;
      // A relocated directory stands elsewhere in the primary tree, so it is not matched against
      // this Joliet listing.
      if (jdir != nullptr && !rock_ridge_ && !rr.child_link) {
        twin = joliet_twin_dir(jl, child);
        if (twin != nullptr) {
          e.name = twin->name;
          e.name_is_utf8 = true;
        }
      }
      const std::string child_path = path + "/" + e.name;
      // The directory goes out before its contents, so the callback meets parents before children.
      if (const int f = emit(e, child_path); f != 0) return f;
      if (!descend) return 0;
      // This also limits the recursion: a level adds at least the slash to the path.
      if (child_path.size() > MAX_PATH_CHARS) {
        problem(child_path, "Path over " + std::to_string(MAX_PATH_CHARS) + " characters; not read");
        return 0;
      }
      // Without a twin the whole subtree is walked with no Joliet listing and keeps its ISO 9660
      // names.
      return walk(child, twin != nullptr ? &twin->dir : nullptr, child_path, e.iso_path, depth + 1);
    });
    // After a stop or a failed read the held file is dropped; otherwise the last file of the
    // directory is still waiting and goes out here.
    if (rc < 0) return rc;
    return flush();
  }

  const SectorReader& read_;
  const Volume& v_;
  const std::function<bool(const NamedEntry&)>& each_;
  std::vector<TreeProblem>& problems_;
  // In bytes, not blocks, since directory and file ends are compared with it byte by byte.
  const std::uint64_t volume_end_;
  const int flags_at_;
  bool rock_ridge_ = false, joliet_ = false, prepared_ = false;
  Dir jroot_;
  std::uint8_t skip_ = 0;
  // Keyed by the extent alone, so two records for the same block count as one directory whatever
  // lengths they give.
  std::unordered_set<std::uint32_t> visited_;
  std::unordered_map<std::uint32_t, std::string> dir_iso_paths_;  // of the directories walked
};

// The walk of a UDF volume: its names are the user's, there is no second
// naming to match.
class UdfWalker {
 public:
  UdfWalker(const SectorReader& read, const UdfVolume& u, const std::function<bool(const NamedEntry&)>& each,
            std::vector<TreeProblem>& problems)
      : read_(read), u_(u), each_(each), problems_(problems) {}

  int run() {
    UdfFile root;
    std::string why;
    // A filled why means the entry was rejected for its contents, so the problem gets that text
    // and code 0 while the caller gets ERROR_NOT_READY. An empty why means the read failed, and
    // its code is passed on.
    if (const int rc = read_udf_entry(read_, u_, u_.root_sector, root, why); rc != 0) {
      problem("", why.empty() ? "Sector " + std::to_string(u_.root_sector) + " cannot be read" : why, why.empty() ? rc : 0);
      return why.empty() ? rc : ERROR_NOT_READY;
    }
    const int rc = walk(root, "", 0);
    if (rc == STOPPED) return -1;
    return rc < 0 ? -rc : 0;
  }

 private:
  void problem(const std::string& path, const std::string& reason, int code = 0) {
    problems_.push_back({path.empty() ? "/" : path, reason, code});
  }

  int walk(const UdfFile& dir, const std::string& path, int depth) {
    // The sector of the file entry identifies a directory here, and a repeated one is not entered
    // again.
    if (!visited_.insert(dir.entry_sector).second) {
      problem(path, "Directory is the same as one listed before (sector " + std::to_string(dir.entry_sector) +
                        "); not read again");
      return 0;
    }
    std::vector<UdfFile> files;
    std::vector<std::string> notes;
    std::uint32_t parent = 0;
    std::string why;
    // A directory that cannot be made sense of is noted and its siblings are still walked; a
    // failed read ends the whole walk.
    if (const int rc = list_udf_directory(read_, u_, dir, files, parent, notes, why); rc != 0) {
      if (!why.empty()) {
        problem(path, "Directory cannot be listed: " + why);
        return 0;
      }
      problem(path, "Directory cannot be read", rc);
      return -rc;
    }
    for (const std::string& n : notes) {
      // Notes have the form "name: reason", and an empty name means the directory itself: ": bad"
      // goes to path, "X: bad" to path/X. A note must contain the separator.
      const std::size_t colon = n.find(": ");
      if (colon == 0) problem(path, n.substr(2));
      else problem(path + "/" + n.substr(0, colon), n.substr(colon + 2));
    }
    for (const UdfFile& f : files) {
      NamedEntry e;
      e.depth = depth;
      e.name = f.name;
      e.name_is_utf8 = true;
      const std::string child_path = path + "/" + f.name;
      e.iso_path = child_path;
      std::memcpy(e.recorded, f.recorded, sizeof e.recorded);
      e.size = f.size;
      switch (f.kind) {
        case UdfKind::DIRECTORY: e.kind = FileKind::DIRECTORY; break;
        case UdfKind::SYMLINK: e.kind = FileKind::SYMLINK; break;
        case UdfKind::DEVICE: e.kind = FileKind::DEVICE; break;
        case UdfKind::FIFO: e.kind = FileKind::FIFO; break;
        case UdfKind::SOCKET: e.kind = FileKind::SOCKET; break;
        default: e.kind = FileKind::FILE; break;
      }
      if (e.kind == FileKind::DIRECTORY) {
        // Its file entry first, then its records: both are needed to list it.
        e.extent = f.entry_sector;
        e.extents.push_back({f.entry_sector, SECTOR_BYTES});
        for (const UdfExtent& x : f.extents) e.extents.push_back({x.sector, x.bytes});
      } else if (e.kind == FileKind::FILE) {
        // Embedded data sit in the sector of the file entry itself. A file with neither embedded
        // data nor extents gets 0.
        e.extent = f.embedded ? f.entry_sector : f.extents.empty() ? 0 : f.extents.front().sector;
        if (f.extents.size() > 1)
          for (const UdfExtent& x : f.extents) e.extents.push_back({x.sector, x.bytes});
        // The last extent's length is rounded up to whole sectors: 3000 bytes from sector 900 end
        // at 902, which is past the volume if end_sector() is 901.
        e.past_volume = !f.extents.empty() && f.extents.back().sector + (f.extents.back().bytes + SECTOR_BYTES - 1) /
                                                                            SECTOR_BYTES > u_.end_sector();
      } else {
        e.extent = f.entry_sector;
        e.size = 0;
      }
      if (e.past_volume) problem(child_path, "Data lie past the end of the volume");
      // The problem is recorded before the callback runs, so it is in the list even when the
      // callback stops the walk here.
      if (!each_(e)) return STOPPED;
      if (e.kind != FileKind::DIRECTORY) continue;
      if (child_path.size() > MAX_PATH_CHARS) {
        problem(child_path, "Path over " + std::to_string(MAX_PATH_CHARS) + " characters; not read");
        continue;
      }
      if (const int rc = walk(f, child_path, depth + 1); rc != 0) return rc;
    }
    return 0;
  }

  const SectorReader& read_;
  const UdfVolume& u_;
  const std::function<bool(const NamedEntry&)>& each_;
  std::vector<TreeProblem>& problems_;
  std::unordered_set<std::uint32_t> visited_;
};

// A bridge disc's UDF volume: the volume recognition sequence after the ISO
// 9660 descriptor set announces one (the set's own sectors come from the
// cache of its opening), and it can be read.
bool bridge_udf(const SectorReader& read, const Volume& v, UdfVolume& out) {
  std::uint8_t s[SECTOR_BYTES];
  std::uint32_t at = v.descriptor_sector;
  const auto is = [&s](const char* id) { return std::memcmp(s + 1, id, 5) == 0; };
  // Passes over the ISO 9660 descriptors to the first sector without their identifier. If 64
  // sectors do not reach it, s still holds "CD001" and the loop below returns false.
  for (int i = 0; i < 64; ++i, ++at) {
    if (read(at, 1, s) != 0) return false;
    if (!is("CD001")) break;
  }
  for (int i = 0; i < 8; ++i) {
    // The NSR identifier announces UDF, but the answer is true only if open_udf also succeeds.
    // Other known identifiers are stepped over, eight sectors at most, and an unknown one ends the
    // search.
    if (is("NSR02") || is("NSR03")) {
      std::string why;
      return open_udf(read, out, why, VolumePlace{v.session_start, v.volume_sectors}) == 0;
    }
    if (!is("BEA01") && !is("BOOT2") && !is("CDW02")) return false;
    if (read(++at, 1, s) != 0) return false;
  }
  return false;
}

// How full a tree is: its entries, then the bytes of their names.
struct Fullness {
  std::uint64_t entries = 0, name_bytes = 0;
  bool operator>(const Fullness& o) const {
    // 120 entries beat 118 however short their names; at 120 each, the name bytes decide. Full
    // equality is not greater, so the ISO 9660 tree is kept on a tie.
    return entries != o.entries ? entries > o.entries : name_bytes > o.name_bytes;
  }
};

template <class W, class V>
Fullness fullness(const SectorReader& read, const V& v) {
  // Counts by walking the whole tree with a walker of its own. The problems are thrown away, as
  // the real walk will report them again, and the run's code is ignored: a tree that breaks off
  // counts for what it listed until then.
  Fullness f;
  std::vector<TreeProblem> ignored;
  const std::function<bool(const NamedEntry&)> count = [&f](const NamedEntry& e) {
    ++f.entries;
    f.name_bytes += e.name.size();
    return true;
  };
  W w(read, v, count, ignored);
  w.run();
  return f;
}

}  // namespace

const char* kind_name(FileKind k) { return KIND_NAMES[static_cast<int>(k)]; }

int walk_named_tree(const SectorReader& read, const Volume& v, const std::function<bool(const NamedEntry&)>& each,
                    std::vector<TreeProblem>& problems) {
  // The volume was opened as UDF, so there is no second tree to weigh it against.
  if (v.udf) {
    UdfWalker w(read, *v.udf, each, problems);
    return w.run();
  }
  Walker w(read, v, each, problems);
  // Needed before long_names can answer. No entry has been handed out yet, and the failure is
  // already in the problem list.
  if (const int rc = w.prepare(); rc != 0) return rc;
  // A bridge disc whose ISO 9660 tree has only its own names: the fuller of
  // its two trees (UDF's names in full). With Rock Ridge or Joliet names it
  // is not looked for.
  if (UdfVolume u; !v.high_sierra && !w.long_names() && bridge_udf(read, v, u) &&
                   fullness<UdfWalker>(read, u) > fullness<Walker>(read, v)) {
    // A fresh walker is needed, as the one that did the counting has marked its directories
    // visited and reported to another callback.
    UdfWalker uw(read, u, each, problems);
    return uw.run();
  }
  // w has prepared but not walked, so its visited set is still empty; the counting was done by
  // separate walkers.
  return w.run();
}

}  // namespace platform::cdfs
