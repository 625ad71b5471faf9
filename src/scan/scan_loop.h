// The scan's one block loop. It reads the blocks of the plan in
// scan_state.plan, times every read, has a failed block analysed, applies
// the stop rule, and tells an observer of every block, every sector the
// analysis settles and the end of the pass. The screen's diagram and panel
// and the command line's progress, mapfile and JSON are observers; none of
// them restates a rule of the loop.
#pragma once
#include <cstdint>
#include <functional>

#include "scan/failed_block.h"

namespace scan {

// One block as the loop read it.
struct BlockReport {
  std::uint64_t index = 0, first = 0, end = 0;  // the block's sectors [first, end)
  std::uint32_t zone = 0;                       // sectors read of it
  bool failed = false;                          // its read failed; the analysis went over it
  bool no_data = false;                         // no data track holds it (audio, between sessions): not read
  std::uint16_t read_error = 0;                 // another driver error of the read: the pass ends on it
  // The stop rule or a full table ended the scan on this block: the screen
  // neither samples nor plots it.
  bool ends_scan = false;
  std::uint16_t sample = 0;      // KB/s as the diagram keeps it (16 bits); 0 for a failed block
  std::uint64_t read_us = 0;     // the block read's own time
  std::uint32_t kbps = 0;        // KB/s from read_us, without the 16-bit cap; 0 for a failed block
};

enum class Next { GO_ON, STOP, RESTART };

// How a pass ended.
enum class PassEnd {
  DONE,            // every block of the range
  STOPPED,         // the observer asked (Esc and Y, a mapfile that cannot be written)
  RESTART,         // the observer asked for a new pass (a block size key)
  STOP_RULE,       // "stop after N errors" reached
  TABLE_FULL,      // error 101
  BREAK,           // Ctrl-Break, SIGINT, SIGTERM: error 100
  MEDIUM_CHANGED,  // the disc was taken out or changed: nothing read after that is believed
  READ_ERROR,      // another driver error, left in error
};

struct PassResult {
  PassEnd how = PassEnd::DONE;
  std::uint16_t error = 0;        // the error code that ended it, or 0
  std::uint64_t next_block = 0;   // the first block not (wholly) settled
};

// Every member may be left empty.
struct ScanObserver {
  // Before block k is read: false passes over it (a resumed scan reads only
  // blocks that hold untried sectors).
  std::function<bool(std::uint64_t k)> wants_block;
  // Every sector of a failed block as the analysis settles it. (A block
  // read whole, not failed, has its zone read: its report says so.)
  SectorSink sector;
  // After every block read (and analysed).
  std::function<void(const BlockReport&)> block;
  // Between blocks: keys, progress, the panel. May change scan_state.plan's
  // zone (an efficiency key) for the blocks after.
  std::function<Next()> between_blocks;
  // Once when the pass ends, for every way out: the point where a follow-up
  // of the whole pass (a re-read of slow blocks, a report) takes over.
  std::function<void(const PassResult&)> pass_end;
};

// One pass over the blocks [first_block, end_block) of scan_state.plan.
// scan_state's block count, times and samples follow it as the screen
// reads them.
PassResult run_pass(std::uint64_t first_block, std::uint64_t end_block, const ScanObserver& observer);

}  // namespace scan
