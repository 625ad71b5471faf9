#include "rescue/copy_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/machine.h"
#include "scan/failed_block.h"
#include "scan/scan_state.h"
#include "ui/settings.h"

namespace rescue {

namespace {

constexpr std::uint64_t SECTOR = 2048;

bool all_zero(const std::uint8_t* p, std::uint64_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w != 0) return false;
  }
  for (; n > 0; ++p, --n)
    if (*p != 0) return false;
  return true;
}

}  // namespace

std::uint32_t run_sectors() { return cdrom::MAX_TRANSFER_BYTES / cdrom::TRANSFER_SECTOR_BYTES; }

CopyEngine::CopyEngine(const CopyPlan& plan, OutputTree& out, std::vector<char>& states, CopyHooks hooks,
                       const std::vector<char>* readable)
    : plan_(plan), out_(out), states_(states), hooks_(std::move(hooks)), readable_(readable) {
  make_pieces();
  had_data_.assign(plan_.items.size(), 0);
  for (const Piece& p : pieces_) {
    const std::uint64_t first = p.disc_byte / SECTOR, end = (p.disc_byte + p.bytes + SECTOR - 1) / SECTOR;
    for (std::uint64_t s = first; s < end && !had_data_[static_cast<std::size_t>(p.item)]; ++s)
      if (states_[s] == SECTOR_COPIED) had_data_[static_cast<std::size_t>(p.item)] = 1;
  }
}

CopyEngine::~CopyEngine() { close_file(); }

// A piece of a file beyond the state vector (an extent a broken record puts
// past any disc) is never read: its bytes stay unread.
void CopyEngine::make_pieces() {
  const std::uint64_t limit = states_.size() * SECTOR;
  for (std::size_t i = 0; i < plan_.items.size(); ++i) {
    const CopyItem& item = plan_.items[i];
    if (item.directory) continue;
    std::uint64_t offset = 0;
    for (const Extent& e : item.extents) {
      const std::uint64_t bytes = std::min(e.bytes, item.size - std::min(item.size, offset));
      if (bytes > 0 && e.disc_byte < limit)
        pieces_.push_back({e.disc_byte, std::min(bytes, limit - e.disc_byte), offset, static_cast<int>(i)});
      offset += e.bytes;
    }
  }
  std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.disc_byte < b.disc_byte; });
  max_end_.resize(pieces_.size());
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) max_end_[i] = m = std::max(m, pieces_[i].disc_byte + pieces_[i].bytes);
}

// The sectors still to read, as runs in disc order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> CopyEngine::todo() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Piece& p : pieces_) {
    const std::uint64_t first = p.disc_byte / SECTOR, end = (p.disc_byte + p.bytes + SECTOR - 1) / SECTOR;
    for (std::uint64_t s = std::max(first, out.empty() ? 0 : out.back().second); s < end; ++s) {
      if (states_[s] == SECTOR_COPIED || (readable_ && !(*readable_)[s])) continue;
      if (!out.empty() && out.back().second == s) ++out.back().second;
      else out.emplace_back(s, s + 1);
    }
  }
  return out;
}

void CopyEngine::close_file() {
  if (open_fd_ >= 0) ::close(open_fd_);
  open_fd_ = -1;
  open_item_ = -1;
}

bool CopyEngine::write_piece(const Piece& p, std::uint64_t lo, std::uint64_t hi, const std::uint8_t* data) {
  if (open_item_ != p.item) {
    close_file();
    const int fd = out_.open_file(plan_, p.item, had_data_[static_cast<std::size_t>(p.item)] != 0, error_);
    if (fd < 0) return false;
    open_fd_ = fd;
    open_item_ = p.item;
    had_data_[static_cast<std::size_t>(p.item)] = 1;  // from now on it is ours
  }
  // A new file is all holes: zeros need no write, so a sparse file stays
  // sparse, and an earlier copy's bytes there are these same zeros.
  if (all_zero(data, hi - lo)) return true;
  std::uint64_t done = 0;
  while (done < hi - lo) {
    const ssize_t n = ::pwrite(open_fd_, data + done, hi - lo - done, static_cast<off_t>(p.file_offset + (lo - p.disc_byte) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = host_path(plan_, p.item) + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Sectors [first, first + count) arrived (data: their bytes): into every
// file piece they meet, then marked copied.
bool CopyEngine::deliver(std::uint64_t first, std::uint64_t count, const std::uint8_t* data) {
  if (count == 0) return true;
  const std::uint64_t lo = first * SECTOR, hi = (first + count) * SECTOR;
  // The last piece starting before hi; pieces before it overlap while the
  // running maximum of their ends passes lo.
  auto it = std::lower_bound(pieces_.begin(), pieces_.end(), hi,
                             [](const Piece& p, std::uint64_t v) { return p.disc_byte < v; });
  for (std::size_t i = static_cast<std::size_t>(it - pieces_.begin()); i-- > 0;) {
    if (max_end_[i] <= lo) break;
    const Piece& p = pieces_[i];
    const std::uint64_t a = std::max(lo, p.disc_byte), b = std::min(hi, p.disc_byte + p.bytes);
    if (a < b && !write_piece(p, a, b, data + (a - lo))) return false;
  }
  for (std::uint64_t s = first; s < first + count; ++s) states_[s] = SECTOR_COPIED;
  return true;
}

// A read failed with pending_error set: Ctrl-Break stops, a failed read is
// the analysis' business, anything else (no disc, a drive gone) ends the copy.
CopyEngine::Step CopyEngine::after_read_failure() {
  const std::uint16_t code = platform::pending_error();
  if (stopping()) return Step::STOP;
  if (code != platform::ERROR_NOT_READY) {
    error_ = "drive error " + std::to_string(code);
    return Step::FAIL;
  }
  clear_read_error();
  return Step::ON;
}

// Sector s failed `reads_made` reads: read again as the reaction says.
CopyEngine::Step CopyEngine::resolve(std::uint64_t s, int reads_made) {
  mark_done(s, 1);
  const scan::Reread got = scan::reread_sector(static_cast<std::uint32_t>(s), reads_made, ui::settings().error_reaction());
  if (got == scan::Reread::ARRIVED) {
    ++recovered_;
    clear_read_error();  // of the failed re-reads before it
    return deliver(s, 1, platform::sector_buffer()) ? Step::ON : Step::FAIL;
  }
  if (got == scan::Reread::BREAK || stopping()) return Step::STOP;
  if (got == scan::Reread::MEDIUM_CHANGED) {
    error_ = "the disc was taken out or changed";
    return Step::FAIL;
  }
  clear_read_error();
  if (states_[s] != SECTOR_BAD) ++progress_.bad_sectors;
  states_[s] = SECTOR_BAD;
  return Step::ON;
}

CopyEngine::Step CopyEngine::read_span(std::uint64_t a, const std::uint64_t end) {
  const std::uint64_t run = run_sectors();
  const bool instant = ui::settings().error_reaction() == 0;
  while (a < end) {
    if (stopping()) return Step::STOP;
    if (done_this_pass_[a]) {
      ++a;
      continue;
    }
    std::uint64_t n = 1;
    while (a + n < end && n < run && !done_this_pass_[a + n]) ++n;
    scan::scan_state().zone_bytes = static_cast<std::uint32_t>(n * SECTOR);
    scan::write_sector_marks(static_cast<std::uint32_t>(n), SECTOR);
    if (cdrom::read_sectors(static_cast<std::uint32_t>(a), static_cast<std::uint16_t>(n), platform::sector_buffer()) == 0) {
      if (!deliver(a, n, platform::sector_buffer())) return Step::FAIL;
      mark_done(a, n);
      a += n;
      report_progress(a);
      if (hooks_.checkpoint && !hooks_.checkpoint(error_)) return Step::FAIL;
      continue;
    }
    if (const Step st = after_read_failure(); st != Step::ON) return st;
    const std::uint64_t pos = scan::find_intact_pattern();
    const std::uint64_t first_bad = a + std::min<std::uint64_t>(pos / SECTOR, n);
    Step st = Step::ON;
    if (cdrom::last_failure_located()) {
      // The sectors before the failing one arrived.
      if (!deliver(a, first_bad - a, platform::sector_buffer())) return Step::FAIL;
      mark_done(a, first_bad - a);
      if (first_bad < a + n) {
        st = resolve(first_bad, 1);
        // Instant: the rest of the run is left for a later pass, untried.
        if (instant) mark_done(first_bad, a + n - first_bad);
      }
      a = instant ? a + n : std::min(first_bad + 1, a + n);
    } else if (const auto named = cdrom::last_failed_sector(); named && *named >= a && *named < a + n) {
      // Nothing arrived, but the drive named the sector: the next runs go
      // around it.
      st = resolve(*named, 1);
    } else {
      // Nothing arrived and nobody said where: sector by sector, the first
      // that fails alone had the run's read as its first.
      std::uint64_t s = a;
      for (; s < a + n; ++s) {
        if (stopping()) return Step::STOP;
        if (cdrom::read_one_sector(static_cast<std::uint32_t>(s)) == 0) {
          if (!deliver(s, 1, platform::sector_buffer())) return Step::FAIL;
          mark_done(s, 1);
          continue;
        }
        if (const Step f = after_read_failure(); f != Step::ON) return f;
        st = resolve(s, 2);
        break;
      }
      a = std::min(s + 1, a + n);
    }
    if (st != Step::ON) return st;
    report_progress(a);
    if (hooks_.checkpoint && !hooks_.checkpoint(error_)) return Step::FAIL;
  }
  return Step::ON;
}

// Sectors this pass is through with, whatever they gave.
void CopyEngine::mark_done(std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t s = first; s < first + count; ++s) {
    progress_.sectors_done += done_this_pass_[s] == 0;
    done_this_pass_[s] = 1;
  }
}

void CopyEngine::report_progress(std::uint64_t position) {
  progress_.position = position;
  progress_.files_done = progress_.files - file_last_sector_.size() +
                         static_cast<std::uint64_t>(std::upper_bound(file_last_sector_.begin(), file_last_sector_.end(),
                                                                     position == 0 ? 0 : position - 1) -
                                                    file_last_sector_.begin());
  if (hooks_.progress) hooks_.progress(progress_);
}

// A failed read's code goes, never a Ctrl-Break that came meanwhile.
void CopyEngine::clear_read_error() {
  std::uint16_t failed = platform::ERROR_NOT_READY;
  platform::pending_error().compare_exchange_strong(failed, 0);
}

// The driver's error code of a failed read overwrites a Ctrl-Break that
// came during it; the hook has the request to stop for sure.
bool CopyEngine::stopping() const {
  return platform::pending_error() == platform::ERROR_CTRL_BREAK || (hooks_.stop_requested && hooks_.stop_requested());
}

CopyEnd CopyEngine::run(int extra_passes, std::string& error) {
  if (!stopping()) platform::pending_error() = 0;
  // The disc the re-reads keep to: a change of medium ends the copy.
  scan::scan_state().medium = cdrom::active_media_generation();
  progress_.files = plan_.files;
  for (char c : states_) progress_.bad_sectors += c == SECTOR_BAD;
  for (int pass = 0; pass <= extra_passes; ++pass) {
    const auto spans = todo();
    if (spans.empty()) break;
    progress_.pass = pass + 1;
    progress_.sectors_todo = progress_.sectors_done = 0;
    for (const auto& [lo, hi] : spans) progress_.sectors_todo += hi - lo;
    if (pass == 0) {
      // The last sector of every file that has something to read.
      std::vector<std::uint64_t> last(plan_.items.size(), 0);
      std::vector<char> needed(plan_.items.size(), 0);
      for (const Piece& p : pieces_) {
        const std::uint64_t first = p.disc_byte / SECTOR, end = (p.disc_byte + p.bytes + SECTOR - 1) / SECTOR;
        auto& l = last[static_cast<std::size_t>(p.item)];
        l = std::max(l, end - 1);
        for (std::uint64_t s = first; s < end && !needed[static_cast<std::size_t>(p.item)]; ++s)
          needed[static_cast<std::size_t>(p.item)] = states_[s] != SECTOR_COPIED && (!readable_ || (*readable_)[s]);
      }
      file_last_sector_.clear();
      for (std::size_t i = 0; i < last.size(); ++i)
        if (needed[i]) file_last_sector_.push_back(last[i]);
      std::sort(file_last_sector_.begin(), file_last_sector_.end());
    }
    done_this_pass_.assign(states_.size(), 0);
    Step st = Step::ON;
    if (pass % 2 == 0) {
      for (const auto& [lo, hi] : spans)
        if ((st = read_span(lo, hi)) != Step::ON) break;
    } else {
      // From the other end: runs taken from the end of each span backwards.
      const std::uint64_t run = run_sectors();
      for (auto sp = spans.rbegin(); sp != spans.rend() && st == Step::ON; ++sp) {
        for (std::uint64_t hi = sp->second; hi > sp->first && st == Step::ON;) {
          const std::uint64_t lo = hi - std::min(run, hi - sp->first);
          st = read_span(lo, hi);
          hi = lo;
        }
      }
    }
    if (st == Step::STOP) {
      close_file();
      return CopyEnd::INTERRUPTED;
    }
    if (st == Step::FAIL) {
      close_file();
      error = error_;
      return CopyEnd::FAILED;
    }
  }
  close_file();
  return CopyEnd::DONE;
}

}  // namespace rescue
