#include "scan/scan_loop.h"

#include <algorithm>

#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "platform/drives/disc_layout.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/machine.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_engine.h"
#include "scan/scan_state.h"

namespace scan {

namespace {

bool medium_changed() { return cdrom::active_media_generation() != scan_state().medium; }

// KB/s of `bytes` read in `us` microseconds (under one counts as one).
std::uint32_t exact_kbps(std::uint64_t bytes, std::uint64_t us) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes * 1000000 / std::max<std::uint64_t>(us, 1) / 1024, UINT32_MAX));
}

PassEnd end_of_error(std::uint16_t code) {
  return code == platform::ERROR_CTRL_BREAK ? PassEnd::BREAK : PassEnd::READ_ERROR;
}

}  // namespace

PassResult run_pass(std::uint64_t first_block, std::uint64_t end_block, const ScanObserver& o) {
  ScanState& st = scan_state();
  PassResult r;
  st.scan_start_ms = cdrom::now_ms();
  st.speed_sum = 0;
  // Blocks without data (audio, the gap between sessions) are not read, and
  // the sectors of a failed block that lie there are no defect of the disc:
  // they stay untried.
  std::vector<platform::Track> tracks = cdrom::active_tracks();
  if (st.audio_sectors)
    for (platform::Track& t : tracks) t.audio = false;
  const SectorSink data_only = [&](std::uint32_t s, SectorState state) {
    if (o.sector && platform::holds_data(tracks, s, std::uint64_t{s} + 1)) o.sector(s, state);
  };
  std::uint64_t k = first_block;
  for (; k < end_block; ++k) {
    r.next_block = k;
    if (platform::pending_error() != 0) {
      r.error = platform::pending_error();
      r.how = end_of_error(r.error);
      break;
    }
    if (o.wants_block && !o.wants_block(k)) continue;
    const ScanPlan& plan = st.plan;
    BlockReport b;
    b.index = k;
    b.first = plan.block_first(k);
    b.end = plan.block_end(k);
    b.zone = plan.zone_of(k);
    if (!platform::holds_data(tracks, b.first, b.first + b.zone)) {
      b.no_data = true;
      if (k < st.speed_samples.size()) st.speed_samples[k] = 0;
      if (o.block) o.block(b);
      st.blocks_done = static_cast<std::uint32_t>(k + 1);
      r.next_block = k + 1;
      continue;
    }
    st.blocks_done = static_cast<std::uint32_t>(k);
    st.read_zone = static_cast<std::uint16_t>(b.zone);
    st.zone_bytes = b.zone * plan.sector_bytes;
    write_sector_marks(b.zone, plan.sector_bytes);
    st.read_start_ms = cdrom::now_ms();
    const std::uint64_t t0 = cdrom::now_us();
    const int rc = read_block_zone();
    const std::uint64_t t1 = cdrom::now_us();
    st.read_end_ms = cdrom::now_ms_after_read();
    b.read_us = t1 - t0;
    // A disc taken out or changed: nothing of this read is believed, and
    // the block stays untried.
    if (medium_changed()) {
      r.how = PassEnd::MEDIUM_CHANGED;
      break;
    }
    const std::uint16_t read_error = platform::pending_error();
    if (rc != 0 && read_error == platform::ERROR_CTRL_BREAK) {
      // Stopped during a read that failed: what it delivered is not sure, so
      // the block stays untried.
      r.how = PassEnd::BREAK;
      r.error = read_error;
      break;
    }
    if (rc != 0 && read_error == platform::ERROR_NOT_READY) {
      b.failed = true;
      const int a = analyse_failed_block(data_only);
      keep_data_sectors(tracks);
      if (a == ANALYSIS_MEDIUM_CHANGED) {
        r.how = PassEnd::MEDIUM_CHANGED;
        break;
      }
      const int stop_after = plan.stop_after;
      if (a == ANALYSIS_TABLE_FULL) {
        b.ends_scan = true;
        r.how = PassEnd::TABLE_FULL;
        r.error = platform::ERROR_TOO_MANY_ERRORS;
      } else if (stop_after > 0 && bad_table().fatal_runs >= static_cast<std::uint32_t>(stop_after)) {
        b.ends_scan = true;
        r.how = PassEnd::STOP_RULE;
      }
    } else if (rc == 0) {
      // Read whole (a break during it ends the loop before the next block).
      b.sample = block_sample(st.zone_bytes, st.read_end_ms - st.read_start_ms);
      b.kbps = exact_kbps(st.zone_bytes, b.read_us);
    } else {
      // Another driver error: the block is sampled as it was timed, and the
      // loop ends at the next block with the error.
      b.read_error = read_error;
      b.sample = block_sample(st.zone_bytes, st.read_end_ms - st.read_start_ms);
    }
    if (b.ends_scan) {
      if (o.block) o.block(b);
      r.next_block = k + 1;
      if (o.pass_end) o.pass_end(r);
      return r;
    }
    if (k < st.speed_samples.size()) st.speed_samples[k] = b.sample;
    st.speed_sum += b.sample;
    if (o.block) o.block(b);
    st.blocks_done = static_cast<std::uint32_t>(k + 1);
    r.next_block = k + 1;
    const Next next = o.between_blocks ? o.between_blocks() : Next::GO_ON;
    if (next == Next::STOP) {
      r.how = PassEnd::STOPPED;
      ++k;
      break;
    }
    if (next == Next::RESTART) {
      r.how = PassEnd::RESTART;
      ++k;
      break;
    }
  }
  if (k == end_block && r.how == PassEnd::DONE) {
    r.next_block = end_block;
    // An error after the last block's read (a break during it) is still the end's.
    if (platform::pending_error() != 0 && platform::pending_error() != platform::ERROR_NOT_READY) {
      r.error = platform::pending_error();
      r.how = end_of_error(r.error);
    }
  }
  // The disc's error, for the dispatcher and the command line alike.
  if (r.how == PassEnd::MEDIUM_CHANGED) {
    platform::pending_error() = platform::ERROR_NOT_READY;
    r.error = platform::ERROR_NOT_READY;
  }
  if (o.pass_end) o.pass_end(r);
  return r;
}

}  // namespace scan
