/*
 * Reads a UDF volume through the caller's sector reader: finds its descriptors, turns partition
 * block numbers into absolute sectors, and reports files as runs of sectors. open_udf has to come
 * first, since it fills the UdfVolume whose partition bounds, sparing entries and metadata extents
 * sector_of consults for later addresses. read_udf_entry turns one file entry into a UdfFile;
 * list_udf_directory takes such a UdfFile, reads the directory's data and calls read_udf_entry for
 * its children. A failure is either the reader's own code, with `why` left untouched, or
 * ERROR_NOT_READY with the reason in `why`.
 */
#include "platform/cdfs/udf.h"

#include <algorithm>
#include <cstring>

#include "platform/machine/error_codes.h"
#include "platform/machine/little_endian.h"

namespace platform::cdfs {
namespace {

// Logical block and sector are the same size here. open_udf refuses a volume with another block
// size, so block counts and sector counts can be mixed freely below.
constexpr std::uint32_t BLOCK = 2048;
constexpr std::uint32_t ANCHOR_SECTOR = 256;
// A volume descriptor sequence is 16 sectors or more; a real one ends with
// its terminator within a few.
constexpr std::uint32_t MAX_SEQUENCE_SECTORS = 64;
// Directories larger than this are not read whole (a UDF directory of
// 100,000 entries takes about 6 MiB).
constexpr std::uint64_t MAX_DIRECTORY_BYTES = 64ull << 20;
// Chains of allocation extent descriptors followed at most.
constexpr int MAX_AD_EXTENTS = 4096;

enum Tag : std::uint16_t {
  TAG_PRIMARY = 1, TAG_ANCHOR = 2, TAG_PARTITION = 5, TAG_LOGICAL = 6, TAG_TERMINATING = 8,
  TAG_FILE_SET = 256, TAG_FILE_ID = 257, TAG_ALLOC_EXTENT = 258, TAG_FILE_ENTRY = 261, TAG_EXT_FILE_ENTRY = 266,
};

std::uint64_t le64(const std::uint8_t* p) { return static_cast<std::uint64_t>(le32(p + 4)) << 32 | le32(p); }

// A descriptor tag: its checksum, and the block it names as its own.
bool tag_ok(const std::uint8_t* d, std::uint16_t id, std::uint32_t location) {
  // The checksum is the low byte of the sum of the 16 tag bytes, leaving out byte 4, which holds
  // the checksum itself. The location test rejects a descriptor that is intact but belongs to
  // another block.
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += d[i];
  return le16(d) == id && (sum & 0xff) == d[4] && le32(d + 12) == location;
}

// Serves values up to 0xFFFF, in at most three bytes: 0xE9 becomes C3 A9. Four-byte sequences are
// written by decode_cs0 itself.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// OSTA compressed Unicode (a compression byte, then 8- or 16-bit units) as
// UTF-8; false for another compression. Surrogate pairs are joined.
bool decode_cs0(const std::uint8_t* p, std::size_t n, std::string& out) {
  out.clear();
  if (n == 0) return true;
  if (p[0] == 8) {
    for (std::size_t i = 1; i < n; ++i) append_utf8(out, p[i]);
  } else if (p[0] == 16) {
    for (std::size_t i = 1; i + 1 < n; i += 2) {
      std::uint32_t u = static_cast<std::uint32_t>(p[i]) << 8 | p[i + 1];
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
        const std::uint32_t lo = static_cast<std::uint32_t>(p[i + 2]) << 8 | p[i + 3];
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
          // extra step of i below skips the second half, which the loop's own step would otherwise
          // decode again.
          const std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          out.push_back(static_cast<char>(0xF0 | cp >> 18));
          out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          i += 2;
          continue;
        }
      }
      append_utf8(out, u);
    }
  } else {
    return false;
  }
  return true;
}

// A fixed-size dstring field: its last byte holds the length used.
std::string dstring(const std::uint8_t* p, std::size_t field) {
  // The length used includes the compression byte at the front. Capping it at field - 1 keeps the
  // length byte itself out of the text.
  const std::size_t used = std::min<std::size_t>(p[field - 1], field - 1);
  std::string s;
  if (!decode_cs0(p, used, s)) return std::string();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A UDF timestamp as the 7 bytes of a directory record's date.
void record_date(const std::uint8_t* t, std::uint8_t out[7]) {
  const std::uint16_t type_tz = le16(t);
  const auto year = static_cast<std::int16_t>(le16(t + 2));
  // The record's year is one byte counted from 1900, so 2024 becomes 124; years outside 1900 to
  // 2155 are clamped.
  out[0] = static_cast<std::uint8_t>(std::clamp(year - 1900, 0, 255));
  for (int i = 0; i < 5; ++i) out[1 + i] = t[4 + i];
  int tz = type_tz & 0x0FFF;
  // 0xFC4, for example, has the sign bit 0x800 set and becomes -60.
  if (tz & 0x800) tz -= 0x1000;  // 12-bit signed minutes
  // The record counts the zone in quarter hours: 60 minutes gives 4, -300 gives -20. The value
  // -2047, which means no zone was given, and offsets outside -720 to 780 are stored as 0.
  out[6] = (tz == -2047 || tz < -720 || tz > 780) ? 0 : static_cast<std::uint8_t>(static_cast<std::int8_t>(tz / 15));
}

int read_block(const UdfReader& read, std::uint32_t sector, std::uint8_t* buf) { return read(sector, 1, buf); }

// The partition maps of a logical volume descriptor, as far as this reader
// takes them.
struct PartitionMap {
  // kind stays UNKNOWN for a map that open_udf does not recognise, and the volume is then refused.
  enum Kind { PHYSICAL, SPARABLE, METADATA, VIRTUAL, UNKNOWN } kind = UNKNOWN;
  std::uint16_t partition = 0;
  std::uint32_t metadata_file = 0, metadata_mirror = 0;
  std::uint16_t packet = 0;
  std::vector<std::uint32_t> sparing_tables;
};

bool regid_is(const std::uint8_t* regid, const char* name) {
  const std::size_t n = std::strlen(name);
  // The name follows a flags byte. Only its own length is compared, so padding or a suffix after
  // it does not matter.
  return std::memcmp(regid + 1, name, n) == 0;
}

// Holes stand in data as well, in their place among the recorded extents, because entry_extents
// has to count them against the file's length.
struct Ads {
  std::vector<UdfExtent> data;  // recorded extents, absolute sectors
  std::uint64_t holes = 0;
};

// The allocation descriptors of a file entry (and the allocation extents
// they chain to) as absolute extents. 0, the reader's code, or 21.
int collect_ads(const UdfReader& read, const UdfVolume& v, std::uint16_t own_ref, int ad_type, const std::uint8_t* p,
                std::size_t len, Ads& out, std::string& why) {
  // p first points into the caller's block and later into held, a copy, so reading a further
  // chained block into next leaves the current descriptors alone.
  std::vector<std::uint8_t> next(BLOCK), held;
  for (int chained = 0;; ++chained) {
    // A short descriptor takes 8 bytes and names no partition, so own_ref stands in for it; a long
    // one takes 16 and carries its own reference.
    const std::size_t step = ad_type == 0 ? 8 : 16;
    std::size_t pos = 0;
    bool follow = false;
    std::uint32_t follow_sector = 0;
    std::size_t follow_len = 0;
    while (pos + step <= len) {
      const std::uint32_t raw = le32(p + pos);
      // The top two bits are the extent's type and the other 30 its length in bytes: 0x40000800 is
      // type 1 with 2048 bytes.
      const std::uint32_t bytes = raw & 0x3FFFFFFF;
      const std::uint32_t type = raw >> 30;
      if (bytes == 0) break;
      const std::uint32_t lbn = le32(p + pos + 4);
      const std::uint16_t ref = ad_type == 0 ? own_ref : le16(p + pos + 8);
      pos += step;
      // Type 3 holds no file data: it points to the block where the list of descriptors goes on,
      // so anything after it here is not looked at.
      if (type == 3) {
        if (!v.sector_of(ref, lbn, follow_sector)) {
          why = "allocation extent outside the partition";
          return ERROR_NOT_READY;
        }
        follow = true;
        follow_len = std::min<std::size_t>(bytes, BLOCK);
        break;
      }
      if (type != 0) {
        out.holes += bytes;
        out.data.push_back({0, bytes});  // a hole: sector 0 marks it, dropped by the caller
        continue;
      }
      // The extent is kept as one run, so its first and last block must map to sectors as far
      // apart as the blocks are. 5000 bytes at block 10 end in block 12, since 4999 / 2048 is 2. A
      // last block below the first means the 32-bit sum wrapped.
      const std::uint32_t last_lbn = lbn + (bytes - 1) / BLOCK;
      std::uint32_t sector = 0, last = 0;
      if (last_lbn < lbn || !v.sector_of(ref, last_lbn, last) || !v.sector_of(ref, lbn, sector) ||
          last != sector + (last_lbn - lbn)) {
        why = "data outside the partition";
        return ERROR_NOT_READY;
      }
      out.data.push_back({sector, bytes});
    }
    if (!follow) return 0;
    // Ends a chain that leads back into itself, which would otherwise never finish.
    if (chained == MAX_AD_EXTENTS) {
      why = "too many allocation extents";
      return ERROR_NOT_READY;
    }
    if (const int rc = read_block(read, follow_sector, next.data()); rc != 0) return rc;
    const std::uint32_t l_ad = le32(next.data() + 20);
    // The list has to fit in the block behind its 24-byte header and within the length given by
    // the descriptor that pointed here.
    if (le16(next.data()) != TAG_ALLOC_EXTENT || l_ad > BLOCK - 24 || l_ad > follow_len) {
      why = "damaged allocation extent";
      return ERROR_NOT_READY;
    }
    held.assign(next.begin() + 24, next.begin() + 24 + l_ad);
    p = held.data();
    len = l_ad;
  }
}

// A file entry's fields: where its allocation descriptors lie, its length.
struct EntryFields {
  std::uint8_t file_type = 0;
  int ad_type = 0;
  std::uint64_t length = 0;
  const std::uint8_t* ads = nullptr;
  std::size_t ads_len = 0;
  const std::uint8_t* modified = nullptr;
};

// Fills f with pointers into d, so the block must stay in place for as long as f is used. The
// plain and the extended entry hold the same kinds of fields at different offsets, which is what
// `extended` selects.
bool entry_fields(const std::uint8_t* d, bool extended, EntryFields& f) {
  const std::size_t head = extended ? 216 : 176;
  const std::uint32_t l_ea = le32(d + (extended ? 208 : 168));
  const std::uint32_t l_ad = le32(d + (extended ? 212 : 172));
  // Bounding each length first keeps their sum from wrapping where size_t has 32 bits.
  if (l_ea > BLOCK || l_ad > BLOCK || head + l_ea + l_ad > BLOCK) return false;
  f.file_type = d[16 + 11];
  // The low three flag bits say how the data is described: 0 for short descriptors, 1 for long
  // ones, 3 for data held in the entry itself.
  f.ad_type = le16(d + 16 + 18) & 7;
  f.length = le64(d + 56);
  f.ads = d + head + l_ea;
  f.ads_len = l_ad;
  f.modified = d + (extended ? 92 : 84);
  return true;
}

// The extents of the file entry in `d` (at partition reference ref).
int entry_extents(const UdfReader& read, const UdfVolume& v, std::uint16_t ref, const std::uint8_t* d,
                  std::uint32_t sector, UdfFile& out, std::string& why) {
  // The callers have already checked the tag through read_entry_block; here its id only picks the
  // layout.
  const bool extended = le16(d) == TAG_EXT_FILE_ENTRY;
  EntryFields f;
  if (!entry_fields(d, extended, f)) {
    why = "damaged file entry";
    return ERROR_NOT_READY;
  }
  // out.name is not touched in this function, which lets list_udf_directory set a child's name
  // first and then have the same object filled in.
  out.size = f.length;
  out.entry_sector = sector;
  out.extents.clear();
  out.embedded = false;
  record_date(f.modified, out.recorded);
  switch (f.file_type) {
    case 4: out.kind = UdfKind::DIRECTORY; break;
    case 0: case 5: case 250: case 251: case 252: out.kind = UdfKind::FILE; break;
    case 12: out.kind = UdfKind::SYMLINK; break;
    case 6: case 7: out.kind = UdfKind::DEVICE; break;
    case 9: out.kind = UdfKind::FIFO; break;
    case 10: out.kind = UdfKind::SOCKET; break;
    default: out.kind = UdfKind::OTHER; break;
  }
  // No extents come out of this case: whoever wants the data must take it from the block at
  // entry_sector, as list_udf_directory does.
  if (f.ad_type == 3) {
    if (f.length > f.ads_len) {
      why = "embedded data longer than its file entry";
      return ERROR_NOT_READY;
    }
    out.embedded = true;
    return 0;
  }
  if (f.ad_type > 1) {
    why = "extended allocation descriptors are not read";
    return ERROR_NOT_READY;
  }
  Ads ads;
  if (const int rc = collect_ads(read, v, ref, f.ad_type, f.ads, f.ads_len, ads, why); rc != 0) return rc;
  // Recorded extents in file order up to the file's length; holes dropped,
  // neighbours on the disc joined.
  std::uint64_t left = f.length;
  // With a length of 5000 and extents of 4096 and 2048 bytes, 4096 and then 904 are taken. If the
  // second starts two sectors after the first, they end up as one extent of 5000.
  for (const UdfExtent& e : ads.data) {
    if (left == 0) break;
    const std::uint64_t take = std::min(left, e.bytes);
    left -= take;
    // A hole has used up part of the length but adds no extent, so the extents of a file with
    // holes sum to less than out.size.
    if (e.sector == 0) continue;
    if (!out.extents.empty()) {
      UdfExtent& last = out.extents.back();
      // A run that ends inside a block cannot be extended, as the bytes that follow it on the disc
      // are not the next bytes of the file.
      if (last.bytes % BLOCK == 0 && last.sector + last.bytes / BLOCK == e.sector) {
        last.bytes += take;
        continue;
      }
    }
    out.extents.push_back({e.sector, take});
  }
  if (left > 0) {
    why = "allocation shorter than the file";
    return ERROR_NOT_READY;
  }
  return 0;
}

// Reads the file entry at `sector` (block lbn of partition ref) into buf.
int read_entry_block(const UdfReader& read, std::uint32_t sector, std::uint32_t lbn, std::uint8_t* buf,
                     std::string& why) {
  if (const int rc = read_block(read, sector, buf); rc != 0) return rc;
  // The tag records the block number within the partition, not the absolute sector, which is why
  // both are passed in. Either form of file entry will do.
  if (!tag_ok(buf, TAG_FILE_ENTRY, lbn) && !tag_ok(buf, TAG_EXT_FILE_ENTRY, lbn)) {
    why = "no file entry at sector " + std::to_string(sector);
    return ERROR_NOT_READY;
  }
  return 0;
}

// The block number within fs_ref of an absolute sector of it.
bool lbn_of(const UdfVolume& v, std::uint32_t sector, std::uint32_t& lbn) {
  // Does the reverse of sector_of, to get the number a file entry's tag must hold. Replacement
  // packets are searched first, because a sector in one stands for the original block: with
  // packets of 32 and block 64 moved to sector 9000, sector 9005 is block 69.
  if (v.metadata.empty()) {
    for (const auto& [orig, mapped] : v.spared) {
      if (sector >= mapped && sector < mapped + v.packet_blocks) {
        lbn = orig + (sector - mapped);
        return true;
      }
    }
    if (sector < v.partition_start || sector >= v.end_sector()) return false;
    lbn = sector - v.partition_start;
    return true;
  }
  // Block numbers run on from one metadata extent to the next: with 32 blocks at sector 1000 and
  // 32 more at 5000, sector 5003 is block 35.
  std::uint64_t block = 0;
  for (const UdfExtent& e : v.metadata) {
    const std::uint32_t n = static_cast<std::uint32_t>(e.bytes / BLOCK);
    if (sector >= e.sector && sector < e.sector + n) {
      lbn = static_cast<std::uint32_t>(block + (sector - e.sector));
      return true;
    }
    block += n;
  }
  return false;
}

}  // namespace

// Maps block lbn of partition reference ref to an absolute sector, or returns false and leaves
// `sector` alone when the block lies outside. ref is only compared with metadata_ref; another
// value means the physical partition, so callers check reference numbers from the disc against
// their own limit first.
bool UdfVolume::sector_of(std::uint16_t ref, std::uint32_t lbn, std::uint32_t& sector) const {
  if (ref == metadata_ref) {
    std::uint64_t offset = static_cast<std::uint64_t>(lbn) * BLOCK;
    for (const UdfExtent& e : metadata) {
      if (offset < e.bytes) {
        sector = e.sector + static_cast<std::uint32_t>(offset / BLOCK);
        return true;
      }
      offset -= e.bytes;
    }
    return false;
  }
  if (lbn >= partition_blocks) return false;
  if (packet_blocks > 0) {
    // Sparing moves whole packets, so the lookup goes by the packet's first block: with packets of
    // 32, block 69 is looked up as 64 and keeps its offset of 5.
    const std::uint32_t packet = lbn - lbn % packet_blocks;
    for (const auto& [orig, mapped] : spared) {
      if (orig == packet) {
        sector = mapped + lbn % packet_blocks;
        return true;
      }
    }
  }
  sector = partition_start + lbn;
  return true;
}

// Builds the volume in a local and moves it to `out` only at the very end, so a failed open leaves
// the caller's volume as it was.
int open_udf(const UdfReader& read, UdfVolume& out, std::string& why, VolumePlace place) {
  std::vector<std::uint8_t> b(BLOCK);
  auto refuse = [&why](const std::string& reason) {
    why = reason;
    return static_cast<int>(ERROR_NOT_READY);
  };
  // The anchor: at 256, else at the session's last sector or 256 before it.
  std::uint32_t seq_start = 0, seq_len = 0;
  bool anchored = false;
  // A place from 0 to 300000 gives 256, 299999 and 299743. The two conditions admit a later
  // candidate only if it lies beyond the first.
  std::vector<std::uint32_t> anchors{place.start + ANCHOR_SECTOR};
  if (place.end > place.start + ANCHOR_SECTOR + 1) anchors.push_back(place.end - 1);
  if (place.end > place.start + 2 * ANCHOR_SECTOR + 1) anchors.push_back(place.end - 1 - ANCHOR_SECTOR);
  for (std::uint32_t at : anchors) {
    if (const int rc = read_block(read, at, b.data()); rc != 0) {
      // An unreadable first candidate ends the open with the reader's code; an unreadable later
      // one merely moves on to the next.
      if (at == anchors.front()) return rc;
      continue;
    }
    if (!tag_ok(b.data(), TAG_ANCHOR, at)) continue;
    seq_len = le32(b.data() + 16);
    seq_start = le32(b.data() + 20);
    anchored = true;
    break;
  }
  if (!anchored) return refuse("No UDF anchor at sector 256");

  UdfVolume v;
  bool have_partition = false, have_logical = false, have_primary = false;
  std::uint16_t partition_number = 0;
  std::vector<PartitionMap> maps;
  std::uint32_t fsd_lbn = 0;
  std::uint16_t fsd_ref = 0;
  const std::uint32_t sectors = std::min(MAX_SEQUENCE_SECTORS, seq_len / BLOCK);
  for (std::uint32_t i = 0; i < sectors; ++i) {
    const std::uint32_t at = seq_start + i;
    if (const int rc = read_block(read, at, b.data()); rc != 0) return rc;
    const std::uint8_t* d = b.data();
    const std::uint16_t id = le16(d);
    // The tag is checked against its own id, so this tests the checksum and the location. A block
    // that fails ends the sequence just as a terminator does, and the checks after the loop then
    // name what was not found.
    if (!tag_ok(d, id, at)) break;
    if (id == TAG_TERMINATING) break;
    if (id == TAG_PRIMARY && !have_primary) {
      have_primary = true;
      v.descriptor_sector = at;
      v.year = le16(d + 376 + 2);
      v.month = d[376 + 4];
      v.day = d[376 + 5];
      // Used only while no name is known. The logical volume descriptor sets its name
      // unconditionally, so the order of the two descriptors does not matter.
      if (v.volume_id.empty()) v.volume_id = dstring(d + 24, 32);
    } else if (id == TAG_PARTITION) {
      if (have_partition) return refuse("UDF volume of more than one partition");
      have_partition = true;
      partition_number = le16(d + 22);
      v.partition_start = le32(d + 188);
      v.partition_blocks = le32(d + 192);
    } else if (id == TAG_LOGICAL && !have_logical) {
      have_logical = true;
      if (le32(d + 212) != BLOCK) return refuse("UDF logical block size is not 2048");
      v.volume_id = dstring(d + 84, 128);
      if (regid_is(d + 216, "*OSTA UDF Compliant")) v.revision = le16(d + 216 + 24);
      fsd_lbn = le32(d + 248 + 4);
      fsd_ref = le16(d + 248 + 8);
      const std::uint32_t table = le32(d + 264), count = le32(d + 268);
      // The maps start at byte 440, and this bound keeps the whole table inside the block just
      // read.
      if (table > BLOCK - 440 || count > 16) return refuse("Damaged UDF partition maps");
      std::size_t pos = 440;
      for (std::uint32_t m = 0; m < count; ++m) {
        if (pos + 2 > 440 + table) return refuse("Damaged UDF partition maps");
        const std::uint8_t* p = d + pos;
        const std::uint8_t type = p[0], len = p[1];
        // Six bytes are the least that hold a partition number at offset 4. Refusing shorter maps
        // also makes sure that pos moves forward.
        if (len < 6 || pos + len > 440 + table) return refuse("Damaged UDF partition maps");
        PartitionMap pm;
        if (type == 1) {
          pm.kind = PartitionMap::PHYSICAL;
          pm.partition = le16(p + 4);
        } else if (type == 2 && len >= 64) {
          pm.partition = le16(p + 38);
          if (regid_is(p + 4, "*UDF Metadata Partition")) {
            pm.kind = PartitionMap::METADATA;
            pm.metadata_file = le32(p + 40);
            pm.metadata_mirror = le32(p + 44);
          } else if (regid_is(p + 4, "*UDF Sparable Partition")) {
            pm.kind = PartitionMap::SPARABLE;
            pm.packet = le16(p + 40);
            const std::uint8_t tables = std::min<std::uint8_t>(p[42], 4);
            for (int t = 0; t < tables; ++t) pm.sparing_tables.push_back(le32(p + 48 + 4 * t));
          } else if (regid_is(p + 4, "*UDF Virtual Partition")) {
            pm.kind = PartitionMap::VIRTUAL;
          }
        }
        // Maps of an unknown kind are kept too, because the index in this list is the partition
        // reference that addresses on the disc use.
        maps.push_back(pm);
        pos += len;
      }
    }
  }
  if (!have_logical) return refuse("No UDF logical volume descriptor");
  if (!have_partition) return refuse("No UDF partition descriptor");
  if (maps.empty()) return refuse("No UDF partition map");
  for (const PartitionMap& pm : maps) {
    if (pm.partition != partition_number) return refuse("UDF partition map names no partition of the disc");
    if (pm.kind == PartitionMap::VIRTUAL) return refuse("UDF virtual partition (a disc written track by track) is not read");
    if (pm.kind == PartitionMap::UNKNOWN) return refuse("UDF partition map of an unknown kind");
  }
  if (v.partition_blocks == 0) return refuse("UDF partition is empty");

  // A sparable partition: its first readable sparing table.
  for (const PartitionMap& pm : maps) {
    if (pm.kind != PartitionMap::SPARABLE) continue;
    if (pm.packet == 0 || pm.packet > 64) return refuse("Damaged UDF sparable partition map");
    v.packet_blocks = pm.packet;
    bool got = false;
    for (std::uint32_t at : pm.sparing_tables) {
      if (read_block(read, at, b.data()) != 0 || !regid_is(b.data() + 16, "*UDF Sparing Table")) continue;
      // The table is taken from one block, so at most (2048 - 56) / 8 = 249 entries are used.
      const std::uint16_t n = std::min<std::uint16_t>(le16(b.data() + 48), (BLOCK - 56) / 8);
      for (std::uint16_t e = 0; e < n; ++e) {
        const std::uint32_t orig = le32(b.data() + 56 + 8 * e), mapped = le32(b.data() + 60 + 8 * e);
        // Values from 0xFFFFFFF0 up are markers, not the numbers of moved packets.
        if (orig < 0xFFFFFFF0u) v.spared.emplace_back(orig, mapped);
      }
      got = true;
      break;
    }
    if (!got) return refuse("No readable UDF sparing table");
  }
  // A metadata partition: the extents of its metadata file (else its mirror).
  for (std::size_t r = 0; r < maps.size(); ++r) {
    if (maps[r].kind != PartitionMap::METADATA) continue;
    v.metadata_ref = static_cast<std::uint16_t>(r);
    std::string last_why = "No readable UDF metadata file";
    bool got = false;
    for (std::uint32_t lbn : {maps[r].metadata_file, maps[r].metadata_mirror}) {
      std::uint32_t sector = 0;
      // The metadata file itself lies in the physical partition, and v.metadata is still empty at
      // this point. 0xFFFE differs from metadata_ref, so sector_of takes its physical branch, here
      // and for the file's own extents below.
      if (!v.sector_of(0xFFFE, lbn, sector)) continue;
      std::string w;
      if (read_entry_block(read, sector, lbn, b.data(), w) != 0) {
        last_why = "UDF metadata file: " + w;
        continue;
      }
      UdfFile meta;
      if (entry_extents(read, v, 0xFFFE, b.data(), sector, meta, w) != 0 || meta.embedded) {
        last_why = "UDF metadata file: " + w;
        continue;
      }
      v.metadata = meta.extents;
      got = !v.metadata.empty();
      if (got) break;
    }
    if (!got) return refuse(last_why);
  }
  // The reference under which read_udf_entry resolves the short descriptors of file entries, as
  // these name no partition themselves.
  v.fs_ref = v.metadata_ref != 0xFFFF ? v.metadata_ref : 0;

  // The file set descriptor, and the root directory's file entry.
  std::uint32_t fsd_sector = 0;
  // Has to follow the sparing and metadata steps: the file set may be addressed through either,
  // and sector_of can map it only once those tables are filled.
  if (fsd_ref >= maps.size() || !v.sector_of(fsd_ref, fsd_lbn, fsd_sector))
    return refuse("UDF file set outside the partition");
  if (const int rc = read_block(read, fsd_sector, b.data()); rc != 0) return rc;
  if (!tag_ok(b.data(), TAG_FILE_SET, fsd_lbn)) return refuse("No UDF file set descriptor");
  const std::uint32_t root_lbn = le32(b.data() + 400 + 4);
  const std::uint16_t root_ref = le16(b.data() + 400 + 8);
  if (root_ref >= maps.size() || !v.sector_of(root_ref, root_lbn, v.root_sector))
    return refuse("UDF root directory outside the partition");
  // The last resort for a name, when neither volume descriptor gave one.
  if (v.volume_id.empty()) v.volume_id = dstring(b.data() + 304, 32);
  out = std::move(v);
  return 0;
}

// Callers know an entry by its absolute sector, so the block number is worked out again with
// lbn_of to check the entry's tag.
int read_udf_entry(const UdfReader& read, const UdfVolume& v, std::uint32_t entry_sector, UdfFile& out,
                   std::string& why) {
  std::uint32_t lbn = 0;
  if (!lbn_of(v, entry_sector, lbn)) {
    why = "file entry outside the partition";
    return ERROR_NOT_READY;
  }
  std::vector<std::uint8_t> b(BLOCK);
  if (const int rc = read_entry_block(read, entry_sector, lbn, b.data(), why); rc != 0) return rc;
  return entry_extents(read, v, v.fs_ref, b.data(), entry_sector, out, why);
}

// Damaged entries are described in `problems` and the listing goes on or stops early with 0. A
// non-zero return can leave the children read so far in `out`. parent_sector stays 0 when no
// parent entry could be placed.
int list_udf_directory(const UdfReader& read, const UdfVolume& v, const UdfFile& dir, std::vector<UdfFile>& out,
                       std::uint32_t& parent_sector, std::vector<std::string>& problems, std::string& why) {
  out.clear();
  parent_sector = 0;
  if (dir.size > MAX_DIRECTORY_BYTES) {
    why = "directory over 64 MiB";
    return ERROR_NOT_READY;
  }
  // The whole directory is gathered before parsing, since an entry may straddle two blocks or two
  // extents.
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(dir.size));
  std::vector<std::uint8_t> b(BLOCK);
  // A UdfFile keeps only the sector of embedded data, so the entry is read again and its length
  // checked once more against the fresh block.
  if (dir.embedded) {
    if (const int rc = read_block(read, dir.entry_sector, b.data()); rc != 0) return rc;
    EntryFields f;
    if (!entry_fields(b.data(), le16(b.data()) == TAG_EXT_FILE_ENTRY, f) || dir.size > f.ads_len) {
      why = "damaged file entry";
      return ERROR_NOT_READY;
    }
    data.assign(f.ads, f.ads + dir.size);
  } else {
    for (const UdfExtent& e : dir.extents) {
      const auto n = static_cast<std::uint32_t>((e.bytes + BLOCK - 1) / BLOCK);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (const int rc = read_block(read, e.sector + i, b.data()); rc != 0) return rc;
        // The last block of an extent may be partly used: 5000 bytes are taken as 2048, 2048 and
        // 904.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, e.bytes - std::uint64_t{i} * BLOCK));
        data.insert(data.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(take));
      }
    }
  }
  std::size_t pos = 0;
  while (pos + 38 <= data.size()) {
    const std::uint8_t* f = data.data() + pos;
    const std::uint8_t chars = f[18], l_fi = f[19];
    const std::uint16_t l_iu = le16(f + 36);
    // 38 fixed bytes, the implementation use area and the name, rounded up to a multiple of four:
    // a 9-byte name with no such area gives 47, hence 48.
    const std::size_t len = (38u + l_iu + l_fi + 3u) & ~std::size_t{3};
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum += f[i];
    // An entry's length is the only clue to where the next one starts, so nothing after a damaged
    // one can be located.
    if (le16(f) != TAG_FILE_ID || (sum & 0xff) != f[4] || pos + len > data.size()) {
      problems.push_back(": damaged directory entry at byte " + std::to_string(pos) + "; the rest is not read");
      break;
    }
    // Advanced before the tests below, so that each `continue` goes on with the next entry.
    pos += len;
    const std::uint32_t lbn = le32(f + 20 + 4);
    const std::uint16_t ref = le16(f + 20 + 8);
    if (chars & 0x04) continue;  // deleted
    std::uint32_t sector = 0;
    // open_udf accepts at most 16 partition maps, so a higher reference cannot be valid.
    const bool placed = ref < 16 && v.sector_of(ref, lbn, sector);
    // The parent entry carries no name and has to be dealt with before the name check, which would
    // report it as a problem.
    if (chars & 0x08) {
      if (placed) parent_sector = sector;
      continue;
    }
    if (chars & 0x01) continue;  // hidden
    UdfFile child;
    if (!decode_cs0(f + 38 + l_iu, l_fi, child.name) || child.name.empty()) {
      problems.push_back(": entry with a name of an unknown encoding is not read");
      continue;
    }
    // A '/' would read as a separator once the name is part of a path, and a zero byte would cut
    // it short as a C string.
    for (char& c : child.name)
      if (c == '/' || c == '\0') c = '_';
    if (!placed) {
      problems.push_back(child.name + ": file entry outside the partition");
      continue;
    }
    std::string w;
    if (const int rc = read_udf_entry(read, v, sector, child, w); rc != 0) {
      // The failures found while checking an entry set a reason, so an empty one means a sector
      // could not be read. That ends the listing, while a damaged entry costs only itself.
      if (w.empty()) return rc;  // the reader's own failure
      problems.push_back(child.name + ": " + w);
      continue;
    }
    // The directory's own flag wins over the type in the file entry.
    if ((chars & 0x02) && child.kind != UdfKind::DIRECTORY) child.kind = UdfKind::DIRECTORY;
    out.push_back(std::move(child));
  }
  return 0;
}

}  // namespace platform::cdfs
