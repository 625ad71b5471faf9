// The result of a surface scan as plain data: what the command line prints
// and writes as JSON, what the mapfile and the history are made from. Sector
// numbers and sizes are 64-bit so that nothing wraps on a large disc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/json.h"

namespace report {

// The drive a report was made on.
struct DriveDesc {
  std::string name;  // the short name the home screen shows
  std::string path;  // what was named on the command line
  std::string kind;  // "device", "image" or "simulated"
};

// The scan settings, as the Setup menu stores them.
struct ScanSettings {
  int block = 50;        // sectors per block: 25, 50 or 100
  int efficiency = 100;  // percent of each block read: 100, 80, 50, 30 or 10
  int reaction = 0;      // 0 instant, 1 all sectors in blocks, 3, 5, 7, 16
};

struct BadRunEntry {
  std::uint64_t first = 0;  // first sector
  std::uint64_t count = 0;  // sectors
  bool fatal = false;       // some sector of it could not be read at all
  bool operator==(const BadRunEntry&) const = default;
};

// Sectors that read, but came with C2 errors (the drive's CIRC decoder met
// bytes it could not correct on the first pass): an early warning.
struct CorrectedRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t c2_bytes = 0;  // of all its sectors
  bool operator==(const CorrectedRun&) const = default;
};

// One track of the disc as the scan saw it (its table of contents).
struct TrackSpan {
  unsigned number = 1;
  bool audio = false;
  std::uint64_t first = 0;   // first sector
  std::uint64_t length = 0;  // sectors
  bool operator==(const TrackSpan&) const = default;
};

// One block's read speed: the block's first sector and KB/s (0: it failed).
struct SpeedPoint {
  std::uint64_t sector = 0;
  std::uint32_t kbps = 0;
  bool operator==(const SpeedPoint&) const = default;
};

// A file or directory that bad sectors meet. A directory's path ends in "/".
struct DamagedFile {
  std::string path;  // "/dir/name", UTF-8: the names the disc's owner gave (see disc_entries.h)
  std::uint64_t first_sector = 0;
  std::uint64_t length = 0;       // bytes
  std::uint64_t bad_sectors = 0;  // of its sectors, those in bad runs
  std::uint64_t bad_bytes = 0;    // of its bytes, those in bad sectors
  std::string iso_path;           // "/DIR/NAME.EXT", the ISO 9660 names (empty in a history of older versions)
  bool operator==(const DamagedFile&) const = default;
};

// A read that failed where the drive named no sector, each of whose sectors
// then read: kept apart from the bad runs, since no sector of it is known bad.
struct UnplacedEntry {
  std::uint64_t first = 0, count = 0;
  std::uint32_t failures = 1;  // reads of it that failed
  bool operator==(const UnplacedEntry&) const = default;
};
// "a read of 64 sectors from 1500 failed once; each then read"
std::string unplaced_text(const UnplacedEntry& u);

struct ScanReport {
  DriveDesc drive;
  std::string disc_label;  // UTF-8
  std::uint64_t disc_sectors = 0;
  ScanSettings settings;
  // The range scanned, both ends included; last < first when nothing was
  // read (an interrupt before the first block).
  std::uint64_t first = 0;
  std::int64_t last = -1;
  double elapsed_s = 0;
  // A scan resumed from a mapfile that, with what the mapfile held, has now
  // tried every block of the disc: a whole scan in two or more runs.
  bool resumed_complete = false;
  // Why the scan ended before the end of its range ("interrupted", the
  // drive's error); empty when it reached it.
  std::string stopped_by;
  std::vector<BadRunEntry> bad_runs;  // in sector order
  std::vector<UnplacedEntry> unplaced;  // in the order met
  // The drive's commands given up for want of an answer, as it says them.
  std::vector<std::string> given_up;
  std::vector<SpeedPoint> speed_kbps;
  std::vector<DamagedFile> files;
  // --c2: asked, whether the drive gave C2 pointers (else why not), and the
  // sectors that came with C2 errors, in sector order.
  bool c2_asked = false;
  bool c2_used = false;
  std::string c2_note;
  std::vector<CorrectedRun> corrected;
  // A disc with audio tracks: its tracks, and the sectors of audio tracks
  // that came with C2 errors (the C2 class: read, not bad), in sector order.
  std::vector<TrackSpan> tracks;
  std::vector<CorrectedRun> c2_runs;
  std::string audio_note;  // why the audio tracks could not be read; empty when they were
  bool has_audio() const;
  // Stretches of the range no data track holds (audio tracks, the gaps
  // between sessions): never read.
  struct NotScanned {
    std::uint64_t first = 0, count = 0;
    int audio_track = 0;  // 0: no track there
  };
  std::vector<NotScanned> not_scanned;
};

std::uint64_t corrected_sector_count(const std::vector<CorrectedRun>& runs);
// {"used":...,"note":...} and [{"first","count","c2_bytes"}, ...]
void write_c2(JsonWriter& json, const ScanReport& report);
void write_corrected(JsonWriter& json, const std::vector<CorrectedRun>& runs);

// How many times a sector of a fatal run was read before it was given up,
// under an error reaction: once under 0 (Instant: the block's read) and 1
// (never retried), else the reaction's value (the menu's N attempts are N
// re-reads after the first failure).
int reads_before_fatal(int reaction);
// "fatal after 1 read, never retried", "fatal after 4 reads", or under
// Instant "fatal (Instant: the rest of the block, not read alone)".
std::string fatal_text(int reaction);

// Bad sectors of all runs.
std::uint64_t bad_sector_count(const std::vector<BadRunEntry>& runs);

// Sorts runs by first sector and joins runs that touch or overlap (a fatal
// part makes the joined run fatal).
std::vector<BadRunEntry> normalise_runs(std::vector<BadRunEntry> runs);

// The sectors of [first, first + count) that lie in runs (runs normalised).
std::uint64_t bad_sectors_in(const std::vector<BadRunEntry>& runs, std::uint64_t first, std::uint64_t count);

// What bad runs do to a file or directory of `length` bytes from
// first_sector: its sectors and bytes in bad sectors. sector_bytes > 0.
struct Damage {
  std::uint64_t bad_sectors = 0, bad_bytes = 0;
};
Damage damage_of(const std::vector<BadRunEntry>& runs, std::uint64_t first_sector, std::uint64_t length,
                 std::uint32_t sector_bytes);

// {"name":...,"path":...,"kind":...}
void write_drive(JsonWriter& json, const DriveDesc& drive);
// [{"path":...,"first_sector":...,"length":...,"bad_sectors":...,"bad_bytes":...}, ...]
// kind names the sectors counted: "bad" (bad_sectors, bad_bytes) or "slow".
void write_damaged_files(JsonWriter& json, const std::vector<DamagedFile>& files, const std::string& kind = "bad");
// The text report's lines of the files: bad sectors, bad bytes, path.
std::string damaged_files_text(const std::vector<DamagedFile>& files);
// The whole report as one JSON document (keys: drive, disc, settings,
// first, last, elapsed_s, bad_runs, speed_kbps, files; with --c2 also c2
// and corrected; on a disc with audio tracks also tracks, c2_runs and
// audio_note).
std::string scan_report_json(const ScanReport& report);

}  // namespace report
