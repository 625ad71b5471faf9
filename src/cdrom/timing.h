// Drive timing: the sustained transfer rate, the access times from the start
// of the disc to the 600, 300 and 200 MiB marks, the average seek, and the two
// checks that must pass before any of them means something.
#pragma once
#include <cstdint>

namespace cdrom {

constexpr std::uint32_t FULL_STROKE_BYTES = 629145600;    // 600 MiB
constexpr std::uint32_t MIDDLE_STROKE_BYTES = 314572800;  // 300 MiB
constexpr std::uint32_t THIRD_STROKE_BYTES = 209715200;   // 200 MiB
constexpr std::int32_t CACHE_LIMIT_MS = 6;

// The last measured rate in KB/s (1 KB = 1024 bytes); the access times take
// the transfer of the sectors they read off at this rate.
std::int32_t& transfer_rate_kbps();

// Milliseconds of the platform clock (wraps after 49 days; differences of
// two readings are taken as 32-bit numbers).
std::uint32_t now_ms();
// The reading that ends a timed read: the clock first, then the frontend
// pump that now_ms does before it, so that nothing but the read (no frame
// presented, no input parsed) lies between the two readings. A Ctrl-C typed
// during the read still arrives.
std::uint32_t now_ms_after_read();
// Microseconds of the platform clock (monotonic), read without pumping the
// frontend: the two readings around a block read time the read alone.
std::uint64_t now_us();

// KB/s of a sequential read of `bytes` from the data origin, also kept in
// transfer_rate_kbps; -1 (the rate unchanged) on a read failure.
std::int32_t measure_transfer_rate(std::uint32_t bytes);

// One access from the data origin to the mark past it, less one sector's transfer time;
// -1 on a read failure, 0 without reading when an error is already pending.
std::int16_t full_access_time();
std::int16_t middle_access_time();
std::int16_t third_access_time();

// Means of n accesses; -1 as soon as an error is pending; 0 for n = 0.
std::int16_t average_full_access(std::uint16_t n);
std::int16_t average_middle_access(std::uint16_t n);
std::int16_t average_third_access(std::uint16_t n);

// Accesses to n positions spread over the first 600 MiB, each from the data origin,
// less their transfer time, averaged; -1 on a read failure or when an error
// becomes pending; 0 for n = 0.
std::int16_t average_seek_time(std::uint16_t n);

// Where the timed reads start: the first sector of the disc's first data
// track (0 on a disc that begins with data). A disc that begins with audio
// has no data there for a READ to deliver; the strokes are measured from it.
std::uint32_t data_origin();
// One past the last sector of the disc's last data track (the disc's size
// without tracks); the check that the data are not cached reads before it.
std::uint32_t data_end();

// The disc's size in the drive's sectors of TRANSFER_SECTOR_BYTES: its
// readable area as the drive reports it, or the volume where that claims more
// (DiscInfo counts the volume's logical blocks, which may be smaller).
std::uint32_t drive_sector_count();
// Posts 83 when the last sector comes back faster than CACHE_LIMIT_MS.
void check_data_not_cached();
// Posts 81 when the disc's data do not hold the full-access target.
void check_disc_size();

}  // namespace cdrom
