// GNU ddrescue mapfiles: comment lines ('#'), the current-position line
// (position, status, optionally the pass), then one line per area
// "pos size status" in bytes, hexadecimal. Area statuses: '?' non-tried,
// '*' non-trimmed, '/' non-scraped, '-' bad sector, '+' finished.
//
// The scan keeps one status byte per sector: the area statuses above, and
// 'n' for a bad sector that a re-read returned (non-fatal). A mapfile has no
// such status; it is written '-' and named in a comment line of ours,
// "# telvorn non-fatal: POS SIZE", which ddrescue passes over. Sectors that
// read but came with C2 errors are '+' and named the same way in
// "# telvorn C2: POS SIZE" lines. Another comment line of ours names the
// disc the mapfile belongs to: "# telvorn disc: fingerprint HEX16 sectors N"
// (fingerprint "-" when it could not be read).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/scan_report.h"

namespace report {

constexpr char SECTOR_NONFATAL = 'n';

struct MapArea {
  std::uint64_t pos = 0, size = 0;  // bytes
  char status = '?';
  bool operator==(const MapArea&) const = default;
};

struct Mapfile {
  std::uint64_t current_pos = 0;
  char current_status = '?';
  int current_pass = 1;
  std::vector<MapArea> areas;
  std::vector<MapArea> nonfatal;  // from our comment lines; status unused
  std::vector<MapArea> c2;        // sectors read with C2 errors, from our comment lines; status unused
  // From our disc comment line; disc_sectors 0 when there is none.
  std::string disc_fingerprint;  // empty when unknown
  std::uint64_t disc_sectors = 0;
};

// A mapfile longer than this is no mapfile of a disc (a few hundred
// thousand areas), and is refused unread.
constexpr std::uint64_t MAX_MAPFILE_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t MAX_MAPFILE_LINE = 4096;

// False with "line N: reason" on the first line that is not a mapfile's.
bool parse_mapfile(std::string_view text, Mapfile& out, std::string& error);
// Reads and parses a file as a stream (never more than one line held):
// only a regular file (no FIFO, device or link at the name) of at most
// MAX_MAPFILE_BYTES with lines of at most MAX_MAPFILE_LINE bytes. False with
// the reason (the path named) in error.
bool read_mapfile(const std::string& path, Mapfile& out, std::string& error);

// The disc a mapfile is checked against: its fingerprint (empty when
// unknown), the volume's sectors and the medium's (0 when unknown).
struct DiscExtent {
  std::string fingerprint;
  std::uint64_t sectors = 0, medium_sectors = 0;
  std::uint32_t sector_bytes = 2048;
};
// Empty when the mapfile may be of this disc; else why it is not: its disc
// comment names another disc, or its areas reach past the end of this one.
std::string disc_mismatch(const Mapfile& map, const DiscExtent& disc);
// read_mapfile, then disc_mismatch: false with "path: reason".
bool read_mapfile_of_disc(const std::string& path, const DiscExtent& disc, Mapfile& out, std::string& error);
// The active drive's disc (the disc information read, the fingerprint read
// from it).
DiscExtent active_disc_extent();
// The disc comment line's text (without "# ").
std::string disc_comment(const std::string& fingerprint, std::uint64_t sectors);

// The text of a mapfile: `comments` (each a line without its '#'), the
// non-fatal lines, the current position and the areas.
std::string format_mapfile(const Mapfile& map, const std::vector<std::string>& comments);

// Per-sector statuses of a mapfile over `sectors` sectors of sector_bytes:
// '?' where it says nothing; a sector partly finished counts as not
// finished, a sector any bad area touches as bad.
std::vector<char> sector_statuses(const Mapfile& map, std::uint64_t sectors, std::uint32_t sector_bytes);

// The areas and non-fatal comment ranges of per-sector statuses; the
// current position is the caller's.
Mapfile mapfile_of_statuses(const std::vector<char>& statuses, std::uint32_t sector_bytes);

// True when no sector in the first `zone` of each block of `block` sectors
// in [0, end) is untried ('?'): every block's read zone has been read.
bool zones_tried(const std::vector<char>& statuses, std::uint64_t block, std::uint64_t zone, std::uint64_t end);

// The bad runs of per-sector statuses: maximal runs of bad sectors ('-',
// '*', '/', 'n'), fatal unless every sector of it is 'n'. A run is cut
// after max_run sectors, as the bad sector table cuts its 16-bit counts.
std::vector<BadRunEntry> runs_of_statuses(const std::vector<char>& statuses, std::uint64_t max_run = UINT64_MAX);

// The sectors that the areas of `statuses` (any of "-*/" for the bad ones)
// touch, as normalised runs, all fatal: what a rescue found bad. Works on
// areas, so a mapfile of any size is fine.
std::vector<BadRunEntry> runs_of_areas(const Mapfile& map, std::string_view statuses, std::uint32_t sector_bytes);

}  // namespace report
