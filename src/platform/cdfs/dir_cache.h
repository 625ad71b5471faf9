// The directory cache: the disc's descriptor and directory sectors, and the
// directories parsed from them, kept between directory searches and lookups
// the way a CD-ROM extension keeps its sector buffers. One cache for the
// program, tied to one drive at one media generation; another drive, a
// changed disc or any failed read drops it whole.
//
// Only the file-system layer reads through it. The commands that measure the
// drive (speed, cache and total tests, the scan) read raw sectors and always
// meet the drive itself.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/drives/drive.h"

namespace platform::cdfs {

struct ParsedDirectory;  // cdfs.cpp
struct Volume;           // cdfs.h

class DirectoryCache {
 public:
  static constexpr std::size_t MAX_SECTORS = 2048;   // 4 MiB of sector data
  // Parsed entries kept (about 300 bytes each). One directory larger than
  // that is kept beside them, outside the bound, so that a walk of a huge
  // directory, and the lookups through its parents, stay linear at any depth.
  static constexpr std::size_t MAX_ENTRIES = 16384;

  // Ties the cache to `drive` as it is now: a different drive (or the same
  // address after the drive table changed) or a moved media generation
  // drops everything first.
  void bind(DriveProvider& drive);
  // `count` sectors from `lba` of the bound drive: served from the cache
  // where held, read sector by sector otherwise. A failed read drops the
  // cache and returns the drive's code. 21 when nothing is bound.
  int read(std::uint32_t lba, std::uint32_t count, std::uint8_t* buf);
  void drop();

  // Identifies one parsed directory of one volume.
  struct DirectoryKey {
    std::uint32_t extent, size;
    std::uint8_t xar;
    std::uint16_t block_size;
    bool high_sierra;
    std::uint32_t volume_sectors;
    auto operator<=>(const DirectoryKey&) const = default;
  };
  std::shared_ptr<const ParsedDirectory> find(const DirectoryKey& key);
  // Kept unless the cache was dropped since `epoch_at_start` (the directory
  // was then parsed from sectors that may have been failed or ignored reads).
  void store(const DirectoryKey& key, std::shared_ptr<const ParsedDirectory> dir, std::size_t entries,
             std::uint64_t epoch_at_start);
  std::uint64_t epoch() const { return epoch_; }

  // The volume as open_volume found it on the bound disc, null before.
  std::shared_ptr<const Volume> volume() const { return volume_; }
  void store_volume(std::shared_ptr<const Volume> v, std::uint64_t epoch_at_start) {
    if (epoch_at_start == epoch_) volume_ = std::move(v);
  }

  // Counted since the program started, for tests and benchmarks.
  std::uint64_t drive_sectors_read = 0, sector_hits = 0;

 private:
  using Sector = std::vector<std::uint8_t>;
  struct SectorSlot { Sector data; std::list<std::uint32_t>::iterator age; };
  struct DirSlot { std::shared_ptr<const ParsedDirectory> dir; std::size_t entries; std::list<DirectoryKey>::iterator age; };

  DriveProvider* drive_ = nullptr;
  std::uint64_t table_generation_ = 0;
  std::uint32_t media_generation_ = 0;
  std::uint64_t epoch_ = 0;
  std::unordered_map<std::uint32_t, SectorSlot> sectors_;
  std::list<std::uint32_t> sector_age_;  // most recent first
  std::map<DirectoryKey, DirSlot> dirs_;
  std::list<DirectoryKey> dir_age_;      // most recent first
  std::size_t dir_entries_ = 0;
  std::shared_ptr<const Volume> volume_;
};

// The program's one cache.
DirectoryCache& directory_cache();

}  // namespace platform::cdfs
