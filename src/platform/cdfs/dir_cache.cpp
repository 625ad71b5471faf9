/*
 * Keeps recently read sectors and parsed directories of one drive's disc in memory, so repeated
 * lookups need fewer drive reads. Each store pairs a map with an age list, most recently used in
 * front, and every slot holds its iterator into that list. bind ties the contents to a drive,
 * drive table and media generation; a change in any of them empties everything through drop. It
 * must come before read, which otherwise returns ERROR_NOT_READY.
 */
#include "platform/cdfs/dir_cache.h"

#include <cstring>

#include "platform/cdfs/cdfs.h"
#include "platform/machine/engine_session.h"

namespace platform::cdfs {

DirectoryCache& directory_cache() { return engine_session().part<DirectoryCache>(); }

void DirectoryCache::bind(DriveProvider& drive) {
  const std::uint64_t table = drive_table_generation();
  const std::uint32_t media = drive.media_generation();
  if (drive_ == &drive && table_generation_ == table && media_generation_ == media) return;
  drop();
  drive_ = &drive;
  table_generation_ = table;
  media_generation_ = media;
}

void DirectoryCache::drop() {
  sectors_.clear();
  sector_age_.clear();
  dirs_.clear();
  dir_age_.clear();
  dir_entries_ = 0;
  volume_.reset();
  // Lets store refuse a directory whose parsing began before this drop, as it may describe the
  // previous disc.
  ++epoch_;
}

int DirectoryCache::read(std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) {
  if (drive_ == nullptr) return ERROR_NOT_READY;
  bind(*drive_);  // a disc changed between two reads of one search
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* out = buf + static_cast<std::size_t>(i) * SECTOR_BYTES;
    const std::uint32_t at = lba + i;
    if (auto hit = sectors_.find(at); hit != sectors_.end()) {
      // splice moves the node without invalidating iterators, so the slot's age stays right.
      sector_age_.splice(sector_age_.begin(), sector_age_, hit->second.age);
      std::memcpy(out, hit->second.data.data(), SECTOR_BYTES);
      ++sector_hits;
      continue;
    }
    ++drive_sectors_read;
    const int rc = drive_->read(at, 1, out);
    if (rc != 0) {
      // Sectors cached earlier in this call go too; buf keeps what was already copied.
      drop();
      return rc;
    }
    if (sectors_.size() == MAX_SECTORS) {
      // The map entry goes first, because its key is read from the list node.
      sectors_.erase(sector_age_.back());
      sector_age_.pop_back();
    }
    sector_age_.push_front(at);
    sectors_.emplace(at, SectorSlot{Sector(out, out + SECTOR_BYTES), sector_age_.begin()});
  }
  return 0;
}

std::shared_ptr<const ParsedDirectory> DirectoryCache::find(const DirectoryKey& key) {
  const auto hit = dirs_.find(key);
  if (hit == dirs_.end()) return nullptr;
  dir_age_.splice(dir_age_.begin(), dir_age_, hit->second.age);
  return hit->second.dir;
}

void DirectoryCache::store(const DirectoryKey& key, std::shared_ptr<const ParsedDirectory> dir, std::size_t entries,
                           std::uint64_t epoch_at_start) {
  if (epoch_at_start != epoch_ || dirs_.count(key) != 0) return;
  // A huge directory replaces the huge one kept before; the others give way,
  // least recently used first, to stay within the bound.
  const bool huge = entries > MAX_ENTRIES;
  // With 10 entries of room and 30 to add, normal slots go from the back until at least 20 are
  // freed.
  for (auto it = dir_age_.end(); it != dir_age_.begin();) {
    if (!huge && dir_entries_ + entries <= MAX_ENTRIES) break;  // room enough: no walk of the list
    --it;
    const auto slot = dirs_.find(*it);
    const bool slot_huge = slot->second.entries > MAX_ENTRIES;
    if (huge != slot_huge) continue;
    // dir_entries_ counts normal directories only, so a huge one never uses up their bound.
    if (!slot_huge) dir_entries_ -= slot->second.entries;
    dirs_.erase(slot);
    it = dir_age_.erase(it);
  }
  dir_age_.push_front(key);
  dirs_.emplace(key, DirSlot{std::move(dir), entries, dir_age_.begin()});
  if (!huge) dir_entries_ += entries;
}

}  // namespace platform::cdfs
