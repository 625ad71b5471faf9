// UDF volumes (ECMA-167 with the OSTA profile, revisions 1.02 to 2.60), read
// sector by sector through the caller's reader like the ISO 9660 volumes:
// the anchor at sector 256 of the session, the volume descriptor sequence,
// one partition (plain, sparable, or with a metadata partition on it), the
// file set, file entries and directories.
//
// Everything read is outside input: every descriptor's tag is checked (its
// checksum and the block it names as its own), every length is bounded by
// the sector or the partition it lies in, and what cannot be read is named.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/drives/disc_layout.h"

namespace platform::cdfs {

using UdfReader = std::function<int(std::uint32_t lba, std::uint32_t count, std::uint8_t* buf)>;

struct UdfExtent {
  std::uint32_t sector = 0;  // absolute 2048-byte sector
  std::uint64_t bytes = 0;
};

struct UdfVolume {
  std::uint16_t revision = 0;           // 0x0102, 0x0150, 0x0201, 0x0250, 0x0260
  std::uint32_t partition_start = 0;    // absolute sector of the partition's block 0
  std::uint32_t partition_blocks = 0;
  std::uint32_t descriptor_sector = 0;  // the primary volume descriptor's
  std::string volume_id;                // UTF-8, from the logical volume descriptor
  std::uint16_t year = 0;               // the primary descriptor's recording time
  std::uint8_t month = 0, day = 0;
  std::uint32_t root_sector = 0;        // the root directory's file entry
  // Where the metadata partition's blocks lie (block n at byte n * 2048 of
  // these extents, in order); empty without one.
  std::vector<UdfExtent> metadata;
  // A sparable partition's remapped packets: original block -> sector.
  std::uint16_t packet_blocks = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spared;
  // The partition reference of file entries and directories (the metadata
  // partition's where there is one).
  std::uint16_t fs_ref = 0;
  std::uint16_t metadata_ref = 0xFFFF;

  std::uint32_t end_sector() const { return partition_start + partition_blocks; }
  // The absolute sector of block `lbn` of partition reference `ref`; false
  // when it lies outside the partition.
  bool sector_of(std::uint16_t ref, std::uint32_t lbn, std::uint32_t& sector) const;
};

// Finds a UDF volume in the session at `place`. 0, the reader's code, or 21
// with the reason in `why` when there is no usable one.
int open_udf(const UdfReader& read, UdfVolume& out, std::string& why, VolumePlace place);

enum class UdfKind : std::uint8_t { FILE, DIRECTORY, SYMLINK, DEVICE, FIFO, SOCKET, OTHER };

struct UdfFile {
  std::string name;  // UTF-8 ('/' and NUL as '_'); empty for the root
  UdfKind kind = UdfKind::FILE;
  std::uint32_t entry_sector = 0;   // its file entry
  std::uint64_t size = 0;
  std::vector<UdfExtent> extents;   // recorded data, in file order; holes left out
  bool embedded = false;            // data inside the file entry
  std::uint8_t recorded[7] = {};    // modification time as a directory record date
};

// Reads the file entry at `entry_sector` into `out` (all but its name).
// 0, the reader's code, or 21 with the reason in `why`.
int read_udf_entry(const UdfReader& read, const UdfVolume& v, std::uint32_t entry_sector, UdfFile& out,
                   std::string& why);

// The entries of directory `dir` (its file entry read before) in disc
// order, each with its own file entry read, and where its parent entry
// points (0 without one). Deleted and hidden entries are left out. An entry
// whose file entry cannot be used is left out and named in `problems`
// ("name: reason"). 0, the reader's code, or 21 with the reason in `why`.
int list_udf_directory(const UdfReader& read, const UdfVolume& v, const UdfFile& dir, std::vector<UdfFile>& out,
                       std::uint32_t& parent_sector, std::vector<std::string>& problems, std::string& why);

}  // namespace platform::cdfs
