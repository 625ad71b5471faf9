// Who the disc is, whatever drive reads it, whenever, and however far it
// has failed: two keys of what every drive reads alike and nothing about
// the drive. Two copies of one pressing, or one image burnt twice, are the
// same disc to them.
// - The fingerprint (the name of the disc's history folder): the whole
//   primary volume descriptor, read again until it reads, and the volume's
//   sector count; the table of contents joins them where the drive has one.
//   Not the root directory: the disc would change its identity just when it
//   begins to fail there.
// - The disc key: every file and directory of the disc (path, first sector,
//   length), when the whole tree reads. It tells apart two discs of one
//   fingerprint (a descriptor with fixed dates says nothing of the names and
//   sizes inside the directories), and is empty when the tree cannot be
//   read whole, so that a failing disc stays itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "report/disc_entries.h"

namespace report {

constexpr std::size_t FINGERPRINT_DIGITS = 16;
// Reads of the volume descriptor before the disc is called unknown.
constexpr int DESCRIPTOR_READS = 5;

// 64-bit FNV-1a of the descriptor, the sector count and toc (toc_bytes of
// it), as 16 lower-case hex digits.
std::string disc_fingerprint(const std::uint8_t* descriptor, std::uint32_t sector_count,
                             const std::uint8_t* toc = nullptr, std::size_t toc_bytes = 0);
// The table of contents as the fingerprint takes it: each track's number,
// session, kind and first sector (where it ends moves with a drive's
// reading of the lead-out, its start does not). Empty for a disc of one
// data track from sector 0 (a plain image, or a disc that has no table):
// it says nothing the descriptor does not.
std::vector<std::uint8_t> toc_bytes(const std::vector<platform::Track>& tracks);
// The fingerprint of before (descriptor, sector count, the root directory's
// first sector, or its number when it could not be read): only to find a
// history still kept under it.
std::string legacy_fingerprint(const std::uint8_t* descriptor, std::uint32_t sector_count,
                               const std::uint8_t* root_sector);
// The disc key of a tree's entries (16 hex digits).
std::string disc_key(const std::vector<DiscEntry>& entries);

// True for what disc_fingerprint makes (and so a safe folder name).
bool is_fingerprint(const std::string& text);

// Where the root directory starts, from a descriptor of either format.
std::uint32_t root_directory_sector(const std::uint8_t* descriptor);

struct DiscIdentity {
  std::string fingerprint;
  std::string legacy;    // the fingerprint of before
  std::string disc_key;  // empty: the tree could not be read whole (or was not read)
};

// Reads the descriptor from the active drive (refreshing the disc
// information) and makes the keys; the disc key only when with_key (a walk
// of the whole tree, without the critical-error prompt). 0, or -1 with the
// reason in pending_error.
int read_disc_identity(DiscIdentity& identity, bool with_key);
// The fingerprint alone.
int read_disc_fingerprint(std::string& fingerprint);

}  // namespace report
