#include "platform/cdfs/cdfs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/machine/little_endian.h"

namespace platform::cdfs {

// One directory as read from the disc: its entries with their names already
// in DOS form, where its ".." record points, and its names indexed so a
// lookup in a directory of tens of thousands of entries costs no scan.
struct ParsedDirectory {
  std::vector<Entry> entries;  // "." and ".." included
  bool has_parent = false;
  std::uint32_t parent_extent = 0;
  // The first entry of each name with ASCII case folded, and beside it
  // (exact) only the names whose folded form an earlier entry took, so a
  // huge directory keeps one index; "." and ".." are in neither.
  std::unordered_map<std::string, std::uint32_t> exact, folded;
  // Per entry: a directory whose extent an earlier sibling directory has.
  std::vector<bool> repeats_earlier;
  // What cut the listing short or was passed over in it (see read_listing).
  std::vector<std::string> problems;
};

namespace {

using Listing = ParsedDirectory;

// Descriptors are looked for in this many sectors from 16 on; real discs
// carry a handful (primary, Joliet, boot, terminator).
constexpr std::uint32_t DESCRIPTOR_SEARCH_SECTORS = 32;

// ECMA-119 8.4 primary volume descriptor / its High Sierra counterpart.
struct DescriptorLayout {
  int type;             // descriptor type byte
  int ident;            // "CD001" / "CDROM"
  const char* ident_text;
  int space_size;       // volume space size, little-endian half
  int block_size;       // logical block size, little-endian half
  int root_record;      // directory record of the root directory
  int copyright, abstract, bibliographic;  // file identifiers, -1 none
  int file_id_bytes;
};
constexpr DescriptorLayout ISO_LAYOUT{0, 1, "CD001", 80, 128, ISO_ROOT_RECORD, 702, 739, 776, 37};
constexpr DescriptorLayout HSG_LAYOUT{8, 9, "CDROM", 88, 136, HSG_ROOT_RECORD, 726, 758, -1, 32};

constexpr std::uint8_t FLAG_HIDDEN = 0x01;
constexpr std::uint8_t FLAG_DIRECTORY = 0x02;
constexpr std::uint8_t FLAG_ASSOCIATED = 0x04;
constexpr std::uint8_t FLAG_MULTI_EXTENT = 0x80;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

// Characters a DOS name cannot hold; a name with one of them gets an alias.
bool dos_name_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

std::string trim_field(const std::uint8_t* p, int n) {
  std::string s;
  for (int i = 0; i < n && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct DirRef {
  std::uint32_t extent = 0;
  std::uint32_t size = 0;
  std::uint8_t xar = 0;
};


// The identifier as a DOS name would carry it: version and trailing dots
// dropped. Empty for names that reduce to nothing.
std::string primary_name(const std::uint8_t* id, int n, bool directory) {
  std::string s(reinterpret_cast<const char*>(id), static_cast<std::size_t>(n));
  if (!directory) {
    const std::size_t semi = s.find(';');
    if (semi != std::string::npos) s.resize(semi);
  }
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// "BASE~N.EXT" from the usable characters of the name, not yet in `used`.
// `next` remembers per stem where the counting stopped, so a directory of
// many long names with one stem costs no more than a short one.
std::string make_alias(const std::string& name, std::set<std::string>& used,
                       std::map<std::string, std::uint32_t>& next) {
  const std::size_t dot = name.rfind('.');
  const std::string base_part = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext_part = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  auto clean = [](const std::string& s, std::size_t max) {
    std::string r;
    for (char c : s) {
      if (r.size() == max) break;
      const auto u = static_cast<unsigned char>(c);
      if (u == '.' || u == ' ') continue;
      r.push_back(dos_name_char(u) ? ascii_upper(c) : '_');
    }
    return r;
  };
  std::string base = clean(base_part, 6);
  const std::string ext = clean(ext_part, 3);
  if (base.empty()) base = "_";
  std::uint32_t& n = next[base + "." + ext];
  for (;;) {
    ++n;
    const std::string tail = "~" + std::to_string(n);
    const std::string b = base.substr(0, 8 - std::min<std::size_t>(tail.size(), 8));
    std::string alias = b + tail + (ext.empty() ? "" : "." + ext);
    if (used.insert(upper(alias)).second) return alias;
  }
}

// Gives every entry its DOS name: valid 8.3 names stay as they are (the
// first of several equal ones), every other name gets an alias that no
// name of the directory uses.
void assign_names(std::vector<Entry>& entries) {
  std::set<std::string> used;
  for (const Entry& e : entries)
    if (e.name != "." && e.name != ".." && is_dos_name(e.name)) used.insert(upper(e.name));
  std::set<std::string> taken_exact;
  std::map<std::string, std::uint32_t> next;
  for (Entry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (is_dos_name(e.name) && taken_exact.insert(e.name).second) continue;
    e.name = make_alias(e.name, used, next);
  }
}

void index_listing(Listing& out);

// The entries of a UDF directory (dir.extent: its file entry) in the form
// of directory records, so the DOS view, its names and its checks are the
// same as on an ISO 9660 volume. A file entry that cannot be used is left
// out, as a damaged record is.
int read_udf_listing(const SectorReader& read, const UdfVolume& u, const DirRef& dir, Listing& out) {
  out = Listing{};
  UdfFile self;
  std::string why;
  const auto cut = [&out, &why](int rc) {
    if (why.empty()) return rc;  // the reader's failure
    out.problems.push_back("Directory cannot be listed: " + why);
    return CDFS_OK;
  };
  if (const int rc = read_udf_entry(read, u, dir.extent, self, why); rc != 0) return cut(rc);
  std::vector<UdfFile> files;
  std::vector<std::string> problems;
  std::uint32_t parent = 0;
  if (const int rc = list_udf_directory(read, u, self, files, parent, problems, why); rc != 0) return cut(rc);
  for (const std::string& p : problems) out.problems.push_back(p.rfind(": ", 0) == 0 ? p.substr(2) : p);
  auto entry = [](const std::string& name, bool directory, std::uint32_t extent, std::uint64_t size,
                  const std::uint8_t date[7]) {
    Entry e;
    e.name = name;
    e.attr = directory ? ATTR_DIRECTORY : 0;
    e.size = size;
    e.extent = extent;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
    for (int i = 0; i < 4; ++i) {
      e.record[REC_EXTENT + i] = e.record[REC_EXTENT + 7 - i] = static_cast<std::uint8_t>(extent >> (8 * i));
      e.record[REC_DATA_LENGTH + i] = e.record[REC_DATA_LENGTH + 7 - i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    std::memcpy(e.record + REC_DATE, date, 7);
    e.record[REC_FLAGS_ISO] = directory ? FLAG_DIRECTORY : 0;
    e.record_length = REC_NAME;
    return e;
  };
  out.entries.push_back(entry(".", true, dir.extent, self.size, self.recorded));
  if (parent != 0) {
    out.has_parent = true;
    out.parent_extent = parent;
    out.entries.push_back(entry("..", true, parent, 0, self.recorded));
  }
  for (const UdfFile& f : files) {
    if (f.kind == UdfKind::DIRECTORY) {
      out.entries.push_back(entry(f.name, true, f.entry_sector, f.size, f.recorded));
    } else {
      const std::uint32_t first = f.embedded ? f.entry_sector : f.extents.empty() ? 0 : f.extents.front().sector;
      out.entries.push_back(entry(f.name, false, first, f.size, f.recorded));
    }
  }
  return CDFS_OK;
}

// Reads and parses one directory, sector by sector: what it keeps grows
// with the records found, not with what a length field claims, and the
// volume's end is its only bound. A length of 0 pads to the next sector. A
// record that crosses a sector end (invalid, but some writers burn them) is
// read on into the next sector when it is sound, else the rest of its sector
// is passed over; a record too short for its name is dropped. Whatever is
// passed over or cuts the listing is named in its problems, worded to fit a
// walk window's line beside the directory's path.
int read_listing(const SectorReader& read, const Volume& v, const DirRef& dir, Listing& out) {
  if (v.udf) {
    if (const int rc = read_udf_listing(read, *v.udf, dir, out); rc != 0) return rc;
    index_listing(out);
    return CDFS_OK;
  }
  out = Listing{};
  const std::uint64_t volume_end = static_cast<std::uint64_t>(v.volume_sectors) * v.block_size;
  const std::uint64_t start =
      (static_cast<std::uint64_t>(dir.extent) + dir.xar) * v.block_size;
  if (start >= volume_end) {
    out.problems.push_back("Directory lies past the volume's end");
    return CDFS_OK;
  }
  const std::uint64_t size = std::min<std::uint64_t>(dir.size, volume_end - start);
  if (size < dir.size) out.problems.push_back("Length runs past the volume's end");
  if (size == 0) return CDFS_OK;

  const auto first_lba = static_cast<std::uint32_t>(start / SECTOR_BYTES);
  const std::uint64_t lead = start % SECTOR_BYTES;
  const std::uint64_t end = lead + size;
  std::uint64_t damaged_count = 0, first_damaged = 0;  // bytes from the directory's start
  std::size_t past_count = 0, first_past = 0, last_past = SIZE_MAX;  // files with data past the volume's end
  auto note_past = [&](std::size_t index) {
    if (index == last_past) return;  // another extent of the same file
    if (past_count++ == 0) first_past = index;
    last_past = index;
  };
  auto damaged = [&](std::uint64_t at) {
    if (damaged_count++ == 0) first_damaged = at - lead;
  };
  // Sector by sector: a failing sector is then exactly the one the reader
  // (and a critical-error prompt behind it) deals with.
  std::uint8_t cur[SECTOR_BYTES], next[SECTOR_BYTES], whole[256];
  std::int64_t cur_index = -1, next_index = -1;
  const int flags_at = v.high_sierra ? REC_FLAGS_HSG : REC_FLAGS_ISO;
  std::uint64_t pos = lead;
  bool have_self = false;
  std::string prev_id;  // identifier of the last entry kept, for the parts of a multi-extent file
  while (pos < end) {
    const std::uint64_t index = pos / SECTOR_BYTES;
    if (static_cast<std::int64_t>(index) != cur_index) {
      if (static_cast<std::int64_t>(index) == next_index) {
        std::memcpy(cur, next, SECTOR_BYTES);
      } else if (const int rc = read(first_lba + static_cast<std::uint32_t>(index), 1, cur); rc != 0) {
        return rc;
      }
      cur_index = static_cast<std::int64_t>(index);
    }
    const std::size_t off = pos % SECTOR_BYTES;
    const std::uint64_t sector_end = (index + 1) * SECTOR_BYTES;
    const std::size_t len = cur[off + REC_LENGTH];
    if (len == 0) {
      pos = sector_end;
      continue;
    }
    if (pos + len > end) {
      damaged(pos);
      break;
    }
    const std::uint8_t* r = cur + off;
    if (off + len > SECTOR_BYTES) {
      if (next_index != static_cast<std::int64_t>(index) + 1) {
        if (const int rc = read(first_lba + static_cast<std::uint32_t>(index) + 1, 1, next); rc != 0) return rc;
        next_index = static_cast<std::int64_t>(index) + 1;
      }
      const std::size_t head = SECTOR_BYTES - off;
      std::memcpy(whole, cur + off, head);
      std::memcpy(whole + head, next, len - head);
      if (!record_reads_on(whole, len, next)) {
        damaged(pos);
        pos = sector_end;
        continue;
      }
      r = whole;
    } else if (len < REC_NAME + 1) {
      damaged(pos);
      pos = sector_end;
      continue;
    }
    const std::uint64_t record_at = pos;
    pos += len;
    const int name_len = r[REC_NAME_LENGTH];
    if (name_len == 0 || REC_NAME + name_len > static_cast<int>(len)) {
      damaged(record_at);
      continue;
    }
    const std::uint8_t flags = r[flags_at];
    const bool directory = (flags & FLAG_DIRECTORY) != 0;
    const std::uint8_t* id = r + REC_NAME;

    Entry e;
    e.attr = directory ? ATTR_DIRECTORY : 0;
    e.size = le32(r + REC_DATA_LENGTH);
    e.extent = le32(r + REC_EXTENT);
    e.xar_length = r[REC_XAR_LENGTH];
    e.block_size = v.block_size;
    e.record_length = static_cast<std::uint8_t>(len);
    std::memcpy(e.record, r, sizeof e.record);

    if (name_len == 1 && (id[0] == 0 || id[0] == 1)) {
      // Only the first "." and ".." count. A "." past them opens another
      // directory: a length that claims its sectors too ends here.
      if (!directory) continue;
      if (id[0] == 0) {
        if (have_self) {
          out.problems.push_back("Length runs into the next directory");
          break;
        }
        have_self = true;
        e.name = ".";
      } else {
        if (out.has_parent) continue;
        out.has_parent = true;
        out.parent_extent = e.extent;
        e.name = "..";
      }
      out.entries.push_back(std::move(e));
      prev_id.clear();
      continue;
    }
    if (flags & (FLAG_HIDDEN | FLAG_ASSOCIATED)) continue;
    e.name = primary_name(id, name_len, directory);
    const std::string_view raw(reinterpret_cast<const char*>(id), static_cast<std::size_t>(name_len));

    // A file's data (each extent of it) must lie on the volume.
    const bool past = !directory && e.size != 0 &&
                      (static_cast<std::uint64_t>(e.extent) + e.xar_length) * v.block_size + e.size > volume_end;
    // The parts of a multi-extent file follow each other under one name.
    if (!out.entries.empty()) {
      Entry& prev = out.entries.back();
      if ((prev.record[flags_at] & FLAG_MULTI_EXTENT) && !directory && prev.attr == 0 && prev_id == raw) {
        if (past) note_past(out.entries.size() - 1);
        prev.size += e.size;
        prev.record[flags_at] = static_cast<std::uint8_t>((prev.record[flags_at] & ~FLAG_MULTI_EXTENT) |
                                                          (flags & FLAG_MULTI_EXTENT));
        continue;
      }
    }
    prev_id.assign(raw);
    if (past) note_past(out.entries.size());
    out.entries.push_back(std::move(e));
  }
  if (damaged_count == 1) out.problems.push_back("Damaged directory record at byte " + std::to_string(first_damaged));
  if (damaged_count > 1)
    out.problems.push_back(std::to_string(damaged_count) + " damaged records, the first at byte " +
                           std::to_string(first_damaged));
  index_listing(out);
  // Named by their DOS names, which index_listing gives.
  if (past_count != 0) {
    const std::string& name = out.entries[first_past].name;
    out.problems.push_back(past_count == 1 ? "Data of " + name + " lie past the volume's end"
                                           : std::to_string(past_count) + " files past the volume's end, first " + name);
  }
  return CDFS_OK;
}

// The DOS names of a listing, its name index, its repeated directories.
void index_listing(Listing& out) {
  assign_names(out.entries);
  std::unordered_set<std::uint32_t> dir_extents;
  out.repeats_earlier.assign(out.entries.size(), false);
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    const Entry& e = out.entries[i];
    if (e.name == "." || e.name == "..") continue;
    if (!out.folded.emplace(upper(e.name), static_cast<std::uint32_t>(i)).second)
      out.exact.emplace(e.name, static_cast<std::uint32_t>(i));
    if ((e.attr & ATTR_DIRECTORY) && !dir_extents.insert(e.extent).second) out.repeats_earlier[i] = true;
  }
}

// The parsed directory, from the cache when it holds it.
int get_listing(const SectorReader& read, const Volume& v, const DirRef& dir, DirectoryCache* cache,
                std::shared_ptr<const Listing>& out) {
  const DirectoryCache::DirectoryKey key{dir.extent, dir.size, dir.xar, v.block_size, v.high_sierra, v.volume_sectors};
  if (cache != nullptr && (out = cache->find(key))) return CDFS_OK;
  const std::uint64_t epoch = cache != nullptr ? cache->epoch() : 0;
  auto parsed = std::make_shared<Listing>();
  const int rc = read_listing(read, v, dir, *parsed);
  if (rc != 0) return rc;
  if (cache != nullptr) cache->store(key, parsed, parsed->entries.size(), epoch);
  out = std::move(parsed);
  return CDFS_OK;
}

// Splits "\A\B" into its names; false for a path that cannot name an entry.
bool split_path(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.size() > MAX_PATH_CHARS) return false;
  std::size_t i = 0;
  if (i < path.size() && path[i] == '\\') ++i;
  while (i < path.size()) {
    const std::size_t j = std::min(path.find('\\', i), path.size());
    std::string part = path.substr(i, j - i);
    if (part.empty()) {
      if (j == path.size() - 1 || j == path.size()) break;  // one trailing backslash
      return false;
    }
    if (part == "." || part == "..") return false;
    parts.push_back(std::move(part));
    i = j + 1;
  }
  return true;
}

// The index of the entry called `name`: exact first, then ignoring case.
// "." and ".." are never found by name.
int find_entry(const Listing& dir, const std::string& name) {
  const auto folded = dir.folded.find(upper(name));
  if (folded != dir.folded.end() && dir.entries[folded->second].name == name) return static_cast<int>(folded->second);
  if (const auto hit = dir.exact.find(name); hit != dir.exact.end()) return static_cast<int>(hit->second);
  if (folded != dir.folded.end()) return static_cast<int>(folded->second);
  return -1;
}

// Walks from the root down `parts`, leaving the listing of the directory
// reached in `listing`. A step into a directory is refused when it would
// make the walk anything but a tree: its extent is the directory itself or
// an ancestor, an earlier sibling already leads there, or its ".." record
// does not point back to where the walk came from. So every directory of a
// disc is reached by at most one path, and no walk can loop or multiply.
// `refused`, when given, receives why such a step was refused.
int resolve_directory(const SectorReader& read, const Volume& v, const std::vector<std::string>& parts,
                      DirectoryCache* cache, std::shared_ptr<const Listing>& listing, std::string* refused = nullptr) {
  auto refuse = [refused](const std::string& why) {
    if (refused != nullptr) *refused = why;
    return CDFS_NOT_FOUND;
  };
  DirRef cur{v.root_extent, v.root_size, v.root_xar};
  std::vector<std::uint32_t> ancestors{cur.extent};
  int rc = get_listing(read, v, cur, cache, listing);
  if (rc != 0) return rc;
  for (const std::string& part : parts) {
    const int idx = find_entry(*listing, part);
    if (idx < 0) return CDFS_NOT_FOUND;
    const Entry& e = listing->entries[static_cast<std::size_t>(idx)];
    if (!(e.attr & ATTR_DIRECTORY)) return CDFS_NOT_FOUND;
    if (std::find(ancestors.begin(), ancestors.end(), e.extent) != ancestors.end() ||
        listing->repeats_earlier[static_cast<std::size_t>(idx)])
      return refuse("Directory repeats one listed before");
    const DirRef next{e.extent, static_cast<std::uint32_t>(e.size), e.xar_length};
    std::shared_ptr<const Listing> child;
    rc = get_listing(read, v, next, cache, child);
    if (rc != 0) return rc;
    if (!child->has_parent || child->parent_extent != cur.extent)
      return refuse(!child->has_parent && !child->problems.empty()
                        ? child->problems.front()
                        : "Its \"..\" does not lead back to the parent");
    ancestors.push_back(next.extent);
    cur = next;
    listing = std::move(child);
  }
  return CDFS_OK;
}

}  // namespace

bool sound_record(const std::uint8_t* r, std::size_t len) {
  if (len < REC_NAME + 1) return false;
  const std::size_t name_len = r[REC_NAME_LENGTH];
  if (name_len == 0 || REC_NAME + name_len > len) return false;
  const auto be32 = [](const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
  };
  return le32(r + REC_EXTENT) == be32(r + REC_EXTENT + 4) && le32(r + REC_DATA_LENGTH) == be32(r + REC_DATA_LENGTH + 4);
}

bool record_reads_on(const std::uint8_t* whole, std::size_t len, const std::uint8_t* next_sector) {
  return sound_record(whole, len) && !(next_sector[REC_LENGTH] != 0 && sound_record(next_sector, next_sector[REC_LENGTH]));
}

bool is_dos_name(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::size_t base_len = dot == std::string::npos ? name.size() : dot;
  if (base_len == 0 || base_len > 8) return false;
  if (dot != std::string::npos) {
    const std::size_t ext_len = name.size() - dot - 1;
    if (ext_len == 0 || ext_len > 3) return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != dot && !dos_name_char(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

int open_volume(const SectorReader& read, Volume& out, std::string* why, DirectoryCache* cache,
                VolumePlace session) {
  if (cache != nullptr) {
    if (const std::shared_ptr<const Volume> known = cache->volume()) {
      out = *known;
      return CDFS_OK;
    }
  }
  const std::uint64_t epoch = cache != nullptr ? cache->epoch() : 0;
  auto refuse = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return ERROR_NOT_READY;
  };
  std::vector<std::uint8_t> sector(SECTOR_BYTES);
  const std::uint32_t from = session.start + 16;
  bool lba_seen_descriptor = false;
  for (std::uint32_t lba = from; lba < from + DESCRIPTOR_SEARCH_SECTORS; ++lba) {
    const int rc = read(lba, 1, sector.data());
    if (rc != 0) return rc;
    const std::uint8_t* d = sector.data();
    const DescriptorLayout* layout = nullptr;
    if (std::memcmp(d + ISO_LAYOUT.ident, ISO_LAYOUT.ident_text, 5) == 0) layout = &ISO_LAYOUT;
    else if (std::memcmp(d + HSG_LAYOUT.ident, HSG_LAYOUT.ident_text, 5) == 0) layout = &HSG_LAYOUT;
    if (layout == nullptr) break;  // not a descriptor set at all
    lba_seen_descriptor = true;
    const std::uint8_t type = d[layout->type];
    if (type == 255) break;  // set terminator
    if (type != 1) continue;

    Volume v;
    v.high_sierra = layout == &HSG_LAYOUT;
    v.descriptor_sector = lba;
    v.session_start = session.start;
    v.block_size = le16(d + layout->block_size);
    if (v.block_size != 512 && v.block_size != 1024 && v.block_size != 2048)
      return refuse("Block size is not 512, 1024 or 2048");
    v.volume_sectors = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(volume_space_blocks(le32(d + layout->space_size), v.block_size, session), UINT32_MAX));
    const std::uint8_t* root = d + layout->root_record;
    if (root[REC_LENGTH] < 34) return refuse("Root directory record is broken");
    v.root_extent = le32(root + REC_EXTENT);
    v.root_size = le32(root + REC_DATA_LENGTH);
    v.root_xar = root[REC_XAR_LENGTH];
    v.copyright_file = trim_field(d + layout->copyright, layout->file_id_bytes);
    v.abstract_file = trim_field(d + layout->abstract, layout->file_id_bytes);
    if (layout->bibliographic >= 0)
      v.bibliographic_file = trim_field(d + layout->bibliographic, layout->file_id_bytes);
    if (cache != nullptr) cache->store_volume(std::make_shared<const Volume>(v), epoch);
    out = std::move(v);
    return CDFS_OK;
  }
  const bool iso_set = lba_seen_descriptor;
  UdfVolume u;
  std::string udf_why;
  const int rc = open_udf(read, u, udf_why, session);
  if (rc != 0 && udf_why.empty()) return rc;  // the reader's failure
  if (rc != 0) {
    if (iso_set) return refuse("No primary volume descriptor");
    if (udf_why.rfind("No UDF anchor", 0) == 0) return refuse("No ISO 9660, High Sierra or UDF volume");
    if (why != nullptr) *why = udf_why;
    return ERROR_NOT_READY;
  }
  Volume v;
  v.descriptor_sector = u.descriptor_sector;
  v.session_start = session.start;
  v.volume_sectors = u.end_sector();
  v.root_extent = u.root_sector;
  UdfFile root;
  std::string root_why;
  if (const int r = read_udf_entry(read, u, u.root_sector, root, root_why); r != 0) {
    if (root_why.empty()) return r;
    return refuse("UDF root directory is broken");
  }
  if (root.kind != UdfKind::DIRECTORY) return refuse("UDF root directory is broken");
  v.root_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(root.size, UINT32_MAX));
  if (v.root_size == 0) v.root_size = 1;  // an embedded, empty root still lies at its entry
  v.udf = std::make_shared<const UdfVolume>(std::move(u));
  if (cache != nullptr) cache->store_volume(std::make_shared<const Volume>(v), epoch);
  out = std::move(v);
  return CDFS_OK;
}

int for_each_listed(const SectorReader& read, const Volume& v, const std::string& path,
                    const std::function<void(const Entry&)>& each, DirectoryCache* cache,
                    std::vector<std::string>* problems) {
  std::vector<std::string> parts;
  if (!split_path(path, parts)) return CDFS_NOT_FOUND;
  std::shared_ptr<const Listing> listing;
  std::string refused;
  const int rc = resolve_directory(read, v, parts, cache, listing, &refused);
  if (problems != nullptr && !refused.empty()) problems->push_back(refused);
  if (rc != 0) return rc;
  if (problems != nullptr) problems->insert(problems->end(), listing->problems.begin(), listing->problems.end());
  for (const Entry& e : listing->entries) {
    if (parts.empty() && (e.name == "." || e.name == "..")) continue;
    each(e);
  }
  return CDFS_OK;
}

int list_directory(const SectorReader& read, const Volume& v, const std::string& path, std::vector<Entry>& out,
                   DirectoryCache* cache) {
  out.clear();
  return for_each_listed(read, v, path, [&out](const Entry& e) { out.push_back(e); }, cache);
}

int lookup(const SectorReader& read, const Volume& v, const std::string& path, Entry& out, DirectoryCache* cache) {
  std::vector<std::string> parts;
  if (!split_path(path, parts) || parts.empty()) return CDFS_NOT_FOUND;
  const std::string name = parts.back();
  parts.pop_back();
  std::shared_ptr<const Listing> listing;
  const int rc = resolve_directory(read, v, parts, cache, listing);
  if (rc != 0) return rc;
  const int idx = find_entry(*listing, name);
  if (idx < 0) return CDFS_NOT_FOUND;
  out = listing->entries[static_cast<std::size_t>(idx)];
  return CDFS_OK;
}

std::string volume_problem(const Volume& v) {
  if (v.volume_sectors == 0) return "Volume size is 0";
  const std::uint64_t volume_end = static_cast<std::uint64_t>(v.volume_sectors) * v.block_size;
  const std::uint64_t root_start = (static_cast<std::uint64_t>(v.root_extent) + v.root_xar) * v.block_size;
  if (v.root_size == 0 || root_start + v.root_size > volume_end) return "Root directory lies outside the disc";
  return std::string();
}

}  // namespace platform::cdfs
