#include "scan/failed_block.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/machine/little_endian.h"
#include "platform/machine/machine.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_display.h"
#include "scan/scan_state.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/engine_session.h"

namespace scan {

ScanState& scan_state() { return platform::engine_session().part<ScanState>(); }

namespace {

// Words of the fill pattern in vector registers (GCC and Clang vector
// extension), 64 bytes a step from offset 0 up to n; returns where they
// stopped. Only stored, never read: the fill costs a good part of a cached
// block read, and copying a ready-made pattern would read as many bytes again.
typedef std::uint32_t Words4 __attribute__((vector_size(16)));
std::uint32_t fill_in_steps(std::uint8_t* buf, std::uint32_t n) {
  Words4 a = {0, 4, 8, 12}, b = a + 16, c = a + 32, d = a + 48;
  std::uint32_t pos = 0;
  for (; pos + 64 <= n; pos += 64) {
    std::memcpy(buf + pos, &a, 16);
    std::memcpy(buf + pos + 16, &b, 16);
    std::memcpy(buf + pos + 32, &c, 16);
    std::memcpy(buf + pos + 48, &d, 16);
    a += 64;
    b += 64;
    c += 64;
    d += 64;
  }
  return pos;
}

#if defined(__x86_64__) || defined(__i386__)
// The same with eight words a register where the processor has them.
typedef std::uint32_t Words8 __attribute__((vector_size(32)));
__attribute__((target("avx2"))) std::uint32_t fill_in_wide_steps(std::uint8_t* buf, std::uint32_t n) {
  Words8 a = {0, 4, 8, 12, 16, 20, 24, 28}, b = a + 32;
  std::uint32_t pos = 0;
  for (; pos + 64 <= n; pos += 64) {
    std::memcpy(buf + pos, &a, 32);
    std::memcpy(buf + pos + 32, &b, 32);
    a += 64;
    b += 64;
  }
  return pos;
}
#endif

}  // namespace

namespace {
// Set by read_block_zone, cleared by each new fill: how the last zone read
// laid out its pieces.
struct PiecesInPlace {
  bool value = false;
};
bool& pieces_in_place() { return platform::engine_session().part<PiecesInPlace>().value; }
FillPath g_fill_path = FillPath::AUTO;
}  // namespace

void set_fill_path(FillPath path) { g_fill_path = path; }

// The whole zone every time, not only what a read could have reached: a
// transfer cut short inside a sector leaves the pattern intact only in that
// sector's second part, and that is where the search has to find it.
void write_fill_pattern() {
  pieces_in_place() = false;
  std::uint8_t* buf = platform::sector_buffer();
  const std::uint32_t n = std::min(scan_state().zone_bytes, platform::SECTOR_BUFFER_SIZE) & ~3u;
  std::uint32_t pos = 0;
  if (std::endian::native == std::endian::little && g_fill_path != FillPath::WORDS) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool wide = __builtin_cpu_supports("avx2");
    pos = wide && g_fill_path == FillPath::AUTO ? fill_in_wide_steps(buf, n) : fill_in_steps(buf, n);
#else
    pos = fill_in_steps(buf, n);
#endif
  }
  for (; pos < n; pos += 4) {
    const std::uint8_t word[4] = {static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(pos >> 8),
                                  static_cast<std::uint8_t>(pos >> 16), static_cast<std::uint8_t>(pos >> 24)};
    std::memcpy(buf + pos, word, 4);
  }
}

int read_block_zone() {
  const ScanState& st = scan_state();
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  const auto first = static_cast<std::uint32_t>(st.plan.block_first(st.blocks_done));
  // With another sector size the pattern's sectors are not the transfer's:
  // read as one call, every piece at the buffer's start.
  pieces_in_place() = sector_bytes == cdrom::TRANSFER_SECTOR_BYTES;
  if (!pieces_in_place()) return cdrom::read_sectors(first, st.read_zone, platform::sector_buffer());
  const std::uint32_t piece = cdrom::MAX_TRANSFER_BYTES / sector_bytes;
  for (std::uint32_t done = 0; done < st.read_zone; done += piece) {
    const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(piece, st.read_zone - done));
    if (cdrom::read_sectors(first + done, n, platform::sector_buffer() + done * sector_bytes) != 0) return -1;
  }
  return 0;
}

std::uint32_t find_intact_pattern() {
  const std::uint8_t* buf = platform::sector_buffer();
  const std::uint32_t zone = scan_state().zone_bytes;
  for (std::uint32_t pos = 0; pos < zone; pos += 4) {
    if (platform::le32(buf + pos) == pos && platform::le32(buf + pos + 4) == pos + 4 &&
        platform::le32(buf + pos + 8) == pos + 8)
      return pos;
  }
  return zone;
}

namespace {

// A Ctrl-Break during the analysis must not be lost: it is tested before
// every read (a failed read would overwrite it) and survives the clearing
// of the read errors at the end. The input is read first, so that Ctrl-C
// typed at a terminal stops a dying disc's retries at the next command.
bool break_pressed() {
  platform::pump();
  return platform::pending_error() == platform::ERROR_CTRL_BREAK;
}

}  // namespace

namespace {

// A disc taken out or changed under the analysis: what a read says now is
// not this disc's.
bool medium_changed() { return cdrom::active_media_generation() != scan_state().medium; }

}  // namespace

void write_sector_marks(std::uint32_t sectors, std::uint32_t sector_bytes) {
  pieces_in_place() = false;
  std::uint8_t* buf = platform::sector_buffer();
  const auto put = [buf](std::uint32_t pos) {
    const std::uint8_t word[4] = {static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(pos >> 8),
                                  static_cast<std::uint8_t>(pos >> 16), static_cast<std::uint8_t>(pos >> 24)};
    std::memcpy(buf + pos, word, 4);
  };
  if (sector_bytes % 4 == 0 && sector_bytes >= 24) {  // every size a drive reports: six words, no tests
    for (std::uint32_t i = 0, start = 0; i < sectors; ++i, start += sector_bytes) {
      const std::uint32_t end = start + sector_bytes;
      put(start), put(start + 4), put(start + 8), put(end - 12), put(end - 8), put(end - 4);
    }
    return;
  }
  for (std::uint32_t i = 0; i < sectors; ++i) {
    const std::uint32_t start = i * sector_bytes, end = start + sector_bytes;
    for (std::uint32_t pos = start; pos < start + 12 && pos < end; pos += 4) put(pos);
    for (std::uint32_t pos = std::max(start + 12, (end - 12) & ~3u); pos + 4 <= end; pos += 4) put(pos);
  }
}

Reread reread_sector(std::uint32_t s, int reads_made, int reaction) {
  for (int attempt = reads_made + 1; attempt <= reaction; ++attempt) {
    if (break_pressed()) return Reread::BREAK;
    if (cdrom::read_one_sector(s) == 0) return Reread::ARRIVED;
    if (medium_changed()) return Reread::MEDIUM_CHANGED;
  }
  return Reread::FAILED;
}

int analyse_failed_block(const SectorSink& sink) {
  ScanState& st = scan_state();
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  const std::uint32_t pos = find_intact_pattern();
  const auto block_first = static_cast<std::uint32_t>(st.plan.block_first(st.blocks_done));
  const std::uint32_t first_bad = block_first + pos / sector_bytes;
  // The last block of the disc ends with the disc.
  const auto block_end = static_cast<std::uint32_t>(st.plan.block_end(st.blocks_done));
  const int reaction = st.plan.reaction;
  const auto settle = [&sink](std::uint32_t s, SectorState state) {
    if (sink) sink(s, state);
  };
  // What arrived before the failure was read.
  for (std::uint32_t s = block_first; s < first_bad && s < block_first + st.read_zone; ++s) settle(s, SectorState::GOOD);

  if (reaction == 0) {
    if (first_bad < block_end && add_bad_range(first_bad, static_cast<std::uint16_t>(block_end - first_bad)) != 0)
      return ANALYSIS_TABLE_FULL;
    for (std::uint32_t s = first_bad; s < block_end; ++s) settle(s, SectorState::FATAL);
    // The failed read is dealt with; left pending it would end the scan.
    if (!break_pressed()) platform::pending_error() = 0;
    return 0;
  }
  // The block read counts as the first attempt at the sector where it broke
  // off, where that is sure. Read with each piece in its place, the intact
  // pattern marks that sector in any piece. Read the old way, every piece at
  // the buffer's start, only a failure in the first piece is sure. A sector
  // beyond the zone was never read. Where nothing of the command arrived and
  // the drive named the piece's first sector, what arrived agrees and the
  // failure is that sector's; a sector named further on, with the ones
  // before it not delivered, is not believed. Otherwise the failure is
  // unplaced: it goes to the first sector of that piece that fails on its
  // own, and when every one of them then reads, the piece is kept as an
  // unplaced run.
  const std::uint32_t piece_bytes = cdrom::MAX_TRANSFER_BYTES / sector_bytes * sector_bytes;
  const bool in_zone = pos < st.zone_bytes && (pieces_in_place() || pos < piece_bytes);
  const bool located = cdrom::last_failure_located();
  const bool first_read_failed = in_zone && located;
  const std::uint32_t piece_end =
      std::min(block_first + (pos / piece_bytes + 1) * (piece_bytes / sector_bytes), block_end);
  const std::optional<std::uint32_t> named = cdrom::last_failed_sector();
  const bool named_in_piece = in_zone && !located && pieces_in_place() && named && *named == first_bad;
  const bool unplaced = in_zone && !located && pieces_in_place() && !named_in_piece;
  bool unclaimed = unplaced;

  for (std::uint32_t s = first_bad; s < block_end; ++s) {
    if (break_pressed()) return 0;
    int attempt = 1;
    const bool block_read_failed_here = (s == first_bad && first_read_failed) || (named_in_piece && s == *named);
    if (!block_read_failed_here) {
      if (cdrom::read_one_sector(s) == 0) {
        settle(s, SectorState::GOOD);
        continue;
      }
      if (medium_changed()) return ANALYSIS_MEDIUM_CHANGED;
      // It failed alone: the failed block read was its first attempt.
      if (unclaimed && s < piece_end) attempt = 2;
    }
    unclaimed = false;
    const Reread got = reread_sector(s, attempt, reaction);
    if (got == Reread::BREAK) return 0;
    if (got == Reread::MEDIUM_CHANGED) return ANALYSIS_MEDIUM_CHANGED;
    const bool fatal = got != Reread::ARRIVED;
    if (add_bad_sector(s, fatal) != 0) return ANALYSIS_TABLE_FULL;
    settle(s, fatal ? SectorState::FATAL : SectorState::NONFATAL);
    show_error_panel();
  }
  if (unplaced && unclaimed) add_unplaced_run(first_bad, static_cast<std::uint16_t>(piece_end - first_bad));
  if (!break_pressed()) platform::pending_error() = 0;
  return 0;
}

void keep_data_sectors(const std::vector<platform::Track>& tracks) {
  if (tracks.empty()) return;
  BadSectorTable& t = bad_table();
  std::vector<BadRun> kept;
  const std::uint64_t disc_end = platform::tracks_end(tracks);
  for (int i = 0; i < t.bad_run_count; ++i) {
    const BadRun& r = t.bad_runs[i];
    const std::uint64_t first = r.first_sector, end = first + r.quantity;
    const auto keep = [&](std::uint64_t from, std::uint64_t to) {
      if (from >= to) return;
      if (!kept.empty() && kept.back().fatal == r.fatal &&
          std::uint64_t{kept.back().first_sector} + kept.back().quantity == from) {  // tracks that touch
        kept.back().quantity = static_cast<std::uint16_t>(kept.back().quantity + (to - from));
        return;
      }
      BadRun piece = r;
      piece.first_sector = static_cast<std::uint32_t>(from);
      piece.quantity = static_cast<std::uint16_t>(to - from);
      kept.push_back(piece);
    };
    for (const platform::Track& track : tracks)
      if (!track.audio)
        keep(std::max<std::uint64_t>(first, track.first), std::min<std::uint64_t>(end, std::uint64_t{track.first} + track.length));
    keep(std::max(first, disc_end), end);  // what a volume claims past the disc's end is no gap
  }
  // A run is cut where a gap or audio track lies inside it: at most a few
  // more runs, never more than the table holds.
  t.bad_run_count = static_cast<std::uint16_t>(std::min<std::size_t>(kept.size(), BAD_TABLE_CAPACITY));
  std::copy(kept.begin(), kept.begin() + t.bad_run_count, t.bad_runs);
}

}  // namespace scan
