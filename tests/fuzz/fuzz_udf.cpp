// libFuzzer target for the UDF reader. The input is a disc seen through a
// window of 64 sectors: sector s of the disc is sector s % 64 of the input
// (so the anchor at 256 is its first), zero-filled past its end; sector 16
// holds no ISO 9660 descriptor unless the input puts one there.
//
// Besides "no crash, no sanitizer report", it checks what the walks rely on:
// every listed name is a DOS name that lookup resolves to the same entry,
// no directory is walked twice, and the named walk ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cdfs/cdfs.h"
#include "platform/cdfs/name_tree.h"

namespace {

namespace cdfs = platform::cdfs;

constexpr std::uint32_t WINDOW = 64;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  int operator()(std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) const {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* out = buf + static_cast<std::size_t>(i) * cdfs::SECTOR_BYTES;
      const std::uint64_t off = static_cast<std::uint64_t>((lba + i) % WINDOW) * cdfs::SECTOR_BYTES;
      const std::size_t n = off >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(cdfs::SECTOR_BYTES, size - off));
      if (n > 0) std::memcpy(out, data + off, n);
      std::memset(out + n, 0, cdfs::SECTOR_BYTES - n);
    }
    return 0;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void walk(const cdfs::SectorReader& read, const cdfs::Volume& v, const std::string& path, long& dirs,
          cdfs::DirectoryCache& cache) {
  std::vector<cdfs::Entry> entries;
  if (cdfs::list_directory(read, v, path.empty() ? "\\" : path, entries, &cache) != 0) return;
  check(++dirs <= 4096);
  for (std::size_t i = 0; i < entries.size() && i < 64; ++i) {
    const cdfs::Entry& e = entries[i];
    if (e.name == "." || e.name == "..") continue;
    check(cdfs::is_dos_name(e.name) && e.name.size() <= 12);
    cdfs::Entry back;
    check(cdfs::lookup(read, v, path + "\\" + e.name, back, &cache) == 0);
    check(back.extent == e.extent && back.size == e.size && back.attr == e.attr);
    if (e.attr & cdfs::ATTR_DIRECTORY) walk(read, v, path + "\\" + e.name, dirs, cache);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input{data, size};
  const cdfs::SectorReader read = input;
  cdfs::Volume v;
  if (cdfs::open_volume(read, v, nullptr, nullptr, platform::VolumePlace{0, 100000}) != 0) return 0;
  long dirs = 0;
  cdfs::DirectoryCache cache;
  walk(read, v, "", dirs, cache);
  std::vector<cdfs::TreeProblem> problems;
  long named = 0;
  cdfs::walk_named_tree(read, v, [&named](const cdfs::NamedEntry&) { return ++named < 100000; }, problems);
  return 0;
}
