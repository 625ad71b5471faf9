// The disc's fingerprint: who the disc is, whatever drive reads it and
// whenever. Made of what every drive reads alike and nothing about the
// drive: the primary volume descriptor (label, dates, sizes, the root
// directory's record), the volume's sector count and the first sector of
// the root directory (the names at the top of the disc). Two copies of one
// pressing, or one image burnt twice, are the same disc to it.
#pragma once
#include <cstdint>
#include <string>

namespace report {

constexpr std::size_t FINGERPRINT_DIGITS = 16;

// 64-bit FNV-1a of the three, as 16 lower-case hex digits. root_sector may
// be null (the root directory could not be read): the root's sector number
// from the descriptor stands in for it.
std::string disc_fingerprint(const std::uint8_t* descriptor, std::uint32_t sector_count,
                             const std::uint8_t* root_sector);

// True for what disc_fingerprint makes (and so a safe folder name).
bool is_fingerprint(const std::string& text);

// Where the root directory starts, from a descriptor of either format.
std::uint32_t root_directory_sector(const std::uint8_t* descriptor);

// Reads the descriptor and the root directory's first sector from the
// active drive (refreshing the disc information) and makes the fingerprint.
// 0, or -1 with the reason in pending_error.
int read_disc_fingerprint(std::string& fingerprint);

}  // namespace report
