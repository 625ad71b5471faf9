// The disc as the drive sees it: its tracks grouped into sessions, and where
// the volume lies (at the last session that holds data, as Linux mounts it).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/drives/drive.h"

namespace platform {

struct Session {
  std::uint8_t number = 1;
  std::uint8_t first_track = 1, last_track = 1;
  std::uint32_t first = 0;  // first sector of its first track
  std::uint32_t end = 0;    // one past the last sector of its last track
};

// The drive's tracks, or one data track over the sectors it reports when it
// cannot tell (none when it reports no sectors either).
std::vector<Track> disc_tracks(DriveProvider& drive);
std::vector<Session> disc_sessions(const std::vector<Track>& tracks);
// The first sector of the first data track of the last session holding
// data: sector 16 from there is the volume's descriptor. 0 without any.
std::uint32_t volume_start(const std::vector<Track>& tracks);
// One past the last sector of the last track: the readable area's end.
std::uint32_t tracks_end(const std::vector<Track>& tracks);
// Whether a sector of [first, end) lies in a data track: the scan reads no
// block that holds none (audio, the gap between sessions), as READ(10)
// cannot read them. Without tracks (a drive that cannot tell) every block
// may hold data, and there are no ranges without; so may one reaching past
// the last track (a volume that claims more than the disc has).
bool holds_data(const std::vector<Track>& tracks, std::uint64_t first, std::uint64_t end);
// The stretches of [0, end) before the last track's end outside every data
// track: an audio track's (with its number), or none's (0: between sessions).
struct NoDataRange {
  std::uint32_t first = 0, count = 0;
  std::uint8_t audio_track = 0;
};
std::vector<NoDataRange> no_data_ranges(const std::vector<Track>& tracks, std::uint32_t end);

// Where the volume's session lies: from volume_start to the end of that
// session's last track.
struct VolumePlace {
  std::uint32_t start = 0, end = 0;
};
VolumePlace volume_place(const std::vector<Track>& tracks);
// volume_place of the drive's disc, asked of the drive once per disc (a
// device answers it with a command).
VolumePlace volume_place(DriveProvider& drive);
inline std::uint32_t volume_start(DriveProvider& drive) { return volume_place(drive).start; }
// A volume's space size (in blocks of block_bytes) counts from sector 0 of
// the disc; one written after audio with no session before it (mkisofs -C
// without -M) counts from its own start. Whichever reading ends nearer the
// session's end is taken; the result counts from sector 0.
std::uint64_t volume_space_blocks(std::uint64_t space, std::uint32_t block_bytes, VolumePlace place);

}  // namespace platform
