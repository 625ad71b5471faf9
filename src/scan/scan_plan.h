// How a scan lays its blocks on a disc: blocks of `block` sectors end to
// end from sector 0, the last one holding what is left (it may be shorter,
// and is read and judged like the others); of every block the first `zone`
// sectors are read. The one place where that arithmetic lives.
#pragma once
#include <cstdint>

namespace scan {

struct ScanPlan {
  std::uint64_t sectors = 0;          // on the disc
  std::uint32_t sector_bytes = 2048;
  std::uint32_t block = 50;           // sectors per block
  std::uint32_t efficiency = 100;     // percent of a block read
  std::uint32_t zone = 50;            // sectors read at the start of a whole block
  int reaction = 1;                   // the error reaction setting
  int stop_after = 0;                 // fatal runs that end the scan; 0: never

  // Blocks on the disc, the final partial one included.
  std::uint64_t blocks() const { return block == 0 ? 0 : (sectors + block - 1) / block; }
  std::uint64_t block_first(std::uint64_t k) const { return k * block; }
  // One past the last sector of block k: the disc's end for the last block.
  std::uint64_t block_end(std::uint64_t k) const { return k * block + block < sectors ? k * block + block : sectors; }
  // Sectors read of block k: its zone, or less where the disc ends first.
  std::uint32_t zone_of(std::uint64_t k) const {
    const std::uint64_t end = block_end(k), first = block_first(k);
    return first >= end ? 0 : static_cast<std::uint32_t>(end - first < zone ? end - first : zone);
  }
  // The block that holds `sector`.
  std::uint64_t block_of(std::uint64_t sector) const { return block == 0 ? 0 : sector / block; }
};

// Sectors read at the start of a block: block x efficiency / 100, at most
// what the work buffer holds with 8 bytes to spare for the pattern check.
std::uint32_t zone_sectors(std::uint32_t block, std::uint32_t efficiency, std::uint32_t sector_bytes);

// A block size or efficiency the menu cannot give (a damaged telvorn.cfg)
// would divide by zero or overrun the work buffer: the defaults instead, in
// the settings too, so that they are saved sound.
void sanitise_scan_settings();

// The plan of the current settings (sanitised first) for a disc of
// `sectors` sectors of `sector_bytes`.
ScanPlan plan_from_settings(std::uint64_t sectors, std::uint32_t sector_bytes);

}  // namespace scan
