// The disc file system: ISO 9660 and High Sierra volumes read sector by
// sector through a caller's reader (the drive layer), never through a mount.
//
// Everything here comes from the disc, which is outside input: every length,
// extent and name is checked before it is used, and a broken structure ends
// in an error code or an empty directory.
//
// Names are the primary (ISO) names in DOS 8.3 form: the ";1" version and a
// trailing "." are dropped. A primary name that is no valid 8.3 name (longer
// names of level 2 and later discs, characters a path cannot carry, a
// duplicate) is given a unique alias of the form "BASE~N.EXT", built in
// directory order; lookup resolves aliases too, so every name a listing
// returns can be used again as a path component.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cdfs/dir_cache.h"
#include "platform/cdfs/udf.h"
#include "platform/drives/disc_layout.h"
#include "platform/machine/error_codes.h"

namespace platform::cdfs {

// Reads `count` 2048-byte sectors from `lba` into buf: 0 or a driver error
// code (21 unreadable).
using SectorReader = std::function<int(std::uint32_t lba, std::uint32_t count, std::uint8_t* buf)>;

constexpr std::uint32_t SECTOR_BYTES = 2048;
// The one path limit: a path handed to lookup or list_directory (without
// the drive, "\DIR\FILE.EXT") is at most this long, and the walks report an
// entry whose path would be longer as an error. Far beyond what discs carry
// (ISO 9660 itself allows 255), well inside what a stack of walk levels of
// two characters each can take.
constexpr std::size_t MAX_PATH_CHARS = 1024;

// Result codes (the driver's codes).
constexpr int CDFS_OK = 0;
constexpr int CDFS_NOT_FOUND = 2;

struct Volume {
  bool high_sierra = false;
  std::uint16_t block_size = 2048;    // logical block size: 512, 1024 or 2048
  std::uint32_t volume_sectors = 0;   // volume space size, in logical blocks
  std::uint32_t root_extent = 0, root_size = 0;
  std::uint8_t root_xar = 0;          // extended attribute record length of the root
  std::uint32_t descriptor_sector = 16;  // where the primary descriptor was found
  std::uint32_t session_start = 0;       // of the volume's session
  // Trailing blanks removed; High Sierra has no bibliographic file.
  std::string copyright_file, abstract_file, bibliographic_file;
  // A UDF volume (a disc without an ISO 9660 one): the root's file entry is
  // root_extent, a directory's extent is its file entry's sector, a file's
  // its first data sector; everything else as on an ISO 9660 volume.
  std::shared_ptr<const UdfVolume> udf;
};

constexpr std::uint8_t ATTR_DIRECTORY = 0x10;

// Offsets in a directory record (ECMA-119 9.1; both-byte-order fields named
// at their little-endian half). High Sierra has a 6-byte date, so its flags
// byte sits one earlier; the fields after it are where ISO 9660 has them.
constexpr int REC_LENGTH = 0;
constexpr int REC_XAR_LENGTH = 1;
constexpr int REC_EXTENT = 2;
constexpr int REC_DATA_LENGTH = 10;
constexpr int REC_DATE = 18;  // 7 bytes; High Sierra 6
constexpr int REC_FLAGS_HSG = 24;
constexpr int REC_FLAGS_ISO = 25;
constexpr int REC_FILE_UNIT_SIZE = 26;
constexpr int REC_INTERLEAVE_GAP = 27;
constexpr int REC_VOLUME_SEQUENCE = 28;  // 16 bits
constexpr int REC_NAME_LENGTH = 32;
constexpr int REC_NAME = 33;  // the name, after the 33 bytes every record has

// Where the root directory's record lies in the primary volume descriptor
// (ECMA-119 8.4.18) and in its High Sierra counterpart.
constexpr int ISO_ROOT_RECORD = 156;
constexpr int HSG_ROOT_RECORD = 180;

struct Entry {
  std::string name;           // DOS 8.3 form, or "." / ".."
  std::uint8_t attr = 0;      // ATTR_DIRECTORY or 0
  std::uint64_t size = 0;     // data length in bytes (all extents of a multi-extent file summed)
  std::uint32_t extent = 0;   // first logical block (extended attribute record included)
  std::uint16_t block_size = 2048;
  // The fixed part of the raw directory record (the first one of a
  // multi-extent file), without its name and system use area.
  std::uint8_t record[REC_NAME] = {};
  std::uint8_t record_length = 0;  // of the whole record on the disc
  std::uint8_t xar_length = 0;    // extended attribute record length, in logical blocks
};

// Finds the primary volume descriptor (from sector 16 of the volume's
// session on, see disc_layout.h), else a UDF volume there. 0, the reader's
// code, or 21 when there is no usable ISO 9660 / High Sierra / UDF volume.
// `why`, when given, receives a short reason for a 21 that is not the reader's.
// With a cache, a volume found before on the same disc is taken from it.
int open_volume(const SectorReader& read, Volume& out, std::string* why = nullptr, DirectoryCache* cache = nullptr,
                VolumePlace session = {});

// The entry of "\DIR\FILE.EXT" (no drive; files and directories; names as a
// listing returns them, matched exactly first, then ignoring ASCII case).
// 0, 2 not found (also: "\" itself, a broken or looping path), or the
// reader's code.
// With a cache, parsed directories are taken from it and kept in it, so the
// lookups of a walk reuse the directories of their parents; `read` should
// then read through the same cache (see find.cpp).
int lookup(const SectorReader& read, const Volume& v, const std::string& path, Entry& out,
           DirectoryCache* cache = nullptr);

// The entries of a directory in disc order; "\" (or "") is the root. A
// subdirectory's listing includes "." and ".."; the root's does not. Hidden
// and associated entries are left out; the parts of a multi-extent file are
// one entry. 0, 2 not found, or the reader's code.
//
// The path must lead down a tree: a step into a directory whose extent is
// one of its ancestors (or itself), that an earlier sibling already leads
// to, or whose ".." record does not point back to the parent (also: one
// whose data lies off the volume) gives 2. Such entries are still listed as
// the disc has them; a walk simply finds them empty, and no walk can loop
// or visit a directory twice.
int list_directory(const SectorReader& read, const Volume& v, const std::string& path,
                   std::vector<Entry>& out, DirectoryCache* cache = nullptr);

// list_directory without a copy of the listing: each entry in turn.
// `problems`, when given, receives what cut this directory's listing short
// or was passed over in it (damaged records, a length past the volume or
// into the next directory), or why a step into it was refused.
int for_each_listed(const SectorReader& read, const Volume& v, const std::string& path,
                    const std::function<void(const Entry&)>& each, DirectoryCache* cache = nullptr,
                    std::vector<std::string>* problems = nullptr);

// Why a volume open_volume accepted cannot be walked ("" when it can): a
// volume size of 0, or a root directory that lies outside the volume.
std::string volume_problem(const Volume& v);

// Whether the record r of `len` bytes has a name that fits it and both byte
// orders of its extent and length agree.
bool sound_record(const std::uint8_t* r, std::size_t len);

// Whether a record that crosses a sector end (`whole`: its bytes from both
// sectors) was written to be read on into the next sector: it is sound, and
// the next sector does not open with a sound record of its own (then the
// crossing one overlaps it and is damaged).
bool record_reads_on(const std::uint8_t* whole, std::size_t len, const std::uint8_t* next_sector);

// Whether `name` is a valid DOS 8.3 name as listings return it unchanged.
bool is_dos_name(const std::string& name);

}  // namespace platform::cdfs
