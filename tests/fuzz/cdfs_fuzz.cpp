// libFuzzer target for the disc file system. The input is a disc from
// sector 16 on (sectors 0..15 read as zeros, so no input is spent on the
// system area); reads past its end fail as an unreadable sector does.
//
// Besides "no crash, no sanitizer report", it checks what the walks rely on:
// every listed name is a DOS name that lookup resolves to the same entry,
// and a whole walk visits no more directories than the disc can hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cdfs/cdfs.h"

namespace {

namespace cdfs = platform::cdfs;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  int operator()(std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) const {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* out = buf + static_cast<std::size_t>(i) * cdfs::SECTOR_BYTES;
      const std::uint64_t sector = static_cast<std::uint64_t>(lba) + i;
      if (sector < 16) {
        std::memset(out, 0, cdfs::SECTOR_BYTES);
        continue;
      }
      const std::uint64_t off = (sector - 16) * cdfs::SECTOR_BYTES;
      if (off >= size) return 21;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cdfs::SECTOR_BYTES, size - off));
      std::memcpy(out, data + off, n);
      std::memset(out + n, 0, cdfs::SECTOR_BYTES - n);
    }
    return 0;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void walk(const cdfs::SectorReader& read, const cdfs::Volume& v, const std::string& path, long& dirs, long limit,
          cdfs::DirectoryCache& cache) {
  std::vector<cdfs::Entry> entries;
  if (cdfs::list_directory(read, v, path.empty() ? "\\" : path, entries) != 0) return;
  // Through the parsed directories a walk keeps: the same listing.
  std::vector<cdfs::Entry> cached;
  check(cdfs::list_directory(read, v, path.empty() ? "\\" : path, cached, &cache) == 0);
  check(cached.size() == entries.size());
  check(++dirs <= limit);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const cdfs::Entry& e = entries[i];
    if (e.name == "." || e.name == "..") continue;
    check(cdfs::is_dos_name(e.name) && e.name.size() <= 12);
    // Each lookup lists the directory again: the first entries and the last
    // one are enough to keep the fuzzer fast.
    if (i < 16 || i + 1 == entries.size()) {
      cdfs::Entry back;
      check(cdfs::lookup(read, v, path + "\\" + e.name, back) == 0);
      check(back.extent == e.extent && back.size == e.size && back.attr == e.attr);
    }
    cdfs::Entry kept;
    check(cdfs::lookup(read, v, path + "\\" + e.name, kept, &cache) == 0);
    check(kept.extent == e.extent && kept.size == e.size && kept.attr == e.attr && cached[i].name == e.name);
    check(e.record_length >= 34 && e.record[0] == e.record_length);
    if (e.attr & cdfs::ATTR_DIRECTORY) walk(read, v, path + "\\" + e.name, dirs, limit, cache);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input{data, size};
  const cdfs::SectorReader read = input;
  cdfs::Volume v;
  if (cdfs::open_volume(read, v) != 0) return 0;
  // Each directory walked has an extent of its own on the readable part of
  // the disc: at most four per sector (512-byte blocks), plus the root.
  const long sectors = static_cast<long>(size / cdfs::SECTOR_BYTES) + 17;
  long dirs = 0;
  cdfs::DirectoryCache cache;
  walk(read, v, "", dirs, 4 * sectors + 1, cache);
  return 0;
}
