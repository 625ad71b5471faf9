// A disc image as a map from disc sectors to places in its files: what a
// cue sheet, a Nero footer or a raw image's sector headers describe. Disc
// sectors are absolute, as a drive addresses them: a data track after an
// audio track starts where the disc has it, not at 0.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform {

// Sectors [first, first + count) of the disc, stored in file `file` from
// byte `offset` on, `stride` bytes apart; each one's 2048 data bytes sit
// `data_at` bytes into it. An audio extent holds no data sectors: a read of
// one fails, as READ(10) of an audio sector does, unless the scan asked for
// audio sectors (read_audio_sectors): then a frame's first 2048 bytes.
struct ImageExtent {
  std::uint32_t first = 0, count = 0;
  std::size_t file = 0;
  std::uint64_t offset = 0;
  std::uint32_t stride = 2048, data_at = 0;
  bool audio = false;
};

struct ImageLayout {
  std::vector<std::string> files;    // paths as opened
  std::vector<ImageExtent> extents;  // in disc order, not overlapping
  std::vector<Track> tracks;
};

// Where the 2048 data bytes of a raw 2352-byte sector sit, by its header's
// mode byte: 16 for mode 1, 24 for mode 2 form 1 (after the subheader);
// 0 when the sector carries no sync pattern (audio, or not raw at all).
std::uint32_t raw_data_offset(const std::uint8_t* sector);
// The disc sector a raw sector's header names: its MSF address less the 150
// sectors before sector 0 (negative in the first track's pregap). False for
// a sector without sync pattern or valid address.
bool raw_header_sector(const std::uint8_t* sector, long& out);

// Reads exactly `bytes` at `offset`, or as many as the file holds; -1 on an error.
ssize_t pread_full(int fd, std::uint8_t* buf, size_t bytes, std::uint64_t offset);

// A drive reading the layout's files. `kind` names the image format in the
// description ("BIN/CUE", "NRG"). Null with a reason when a file cannot be
// opened.
std::unique_ptr<DriveProvider> open_layout_drive(const std::string& path, const std::string& kind,
                                                 ImageLayout layout, std::string& error);

}  // namespace platform
