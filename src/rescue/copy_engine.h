// The copy's reading: the file data of a plan read off the disc in large
// runs in disc order, one pass over the surface, and written into the
// target folder as it arrives. A failed run is analysed as the scan
// analyses a failed block: the sectors before the failing one are kept, the
// failing sector is read again as the error reaction says, and the copy
// goes on after it. Later passes read only what is still missing, from the
// other end.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rescue/copy_plan.h"
#include "rescue/output_tree.h"

namespace rescue {

// Per disc sector: what the copy holds of it, as a ddrescue mapfile says.
constexpr char SECTOR_UNTRIED = '?';
constexpr char SECTOR_COPIED = '+';
constexpr char SECTOR_BAD = '-';

// Sectors of one read: the most the driver moves in one transfer.
std::uint32_t run_sectors();

struct CopyProgress {
  std::uint64_t sectors_done = 0, sectors_todo = 0;  // of this run's work
  std::uint64_t files_done = 0, files = 0;          // files with nothing left to read
  std::uint64_t bad_sectors = 0;                    // sectors that no read gave, so far
  std::uint64_t position = 0;                       // the sector reached
  int pass = 1;
};

struct CopyHooks {
  // After every read of the disc.
  std::function<void(const CopyProgress&)> progress;
  // After every read too: where the state is saved; false (with the reason
  // in its argument) ends the copy as a failure.
  std::function<bool(std::string&)> checkpoint;
  // Asked before every read: true once the copy is to stop (Ctrl-C, SIGTERM).
  std::function<bool()> stop_requested;
};

enum class CopyEnd { DONE, INTERRUPTED, FAILED };

class CopyEngine {
 public:
  // `states`: one per sector of the disc (SECTOR_*), read and updated;
  // sectors `readable` marks 0 are never read (none given: all may be).
  CopyEngine(const CopyPlan& plan, OutputTree& out, std::vector<char>& states, CopyHooks hooks,
             const std::vector<char>* readable = nullptr);
  ~CopyEngine();
  // The first pass and `extra_passes` more. FAILED with the reason.
  CopyEnd run(int extra_passes, std::string& error);
  std::uint64_t recovered_sectors() const { return recovered_; }

 private:
  struct Piece {
    std::uint64_t disc_byte, bytes, file_offset;
    int item;
  };
  enum class Step { ON, STOP, FAIL };
  void make_pieces();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> todo() const;
  Step read_span(std::uint64_t a, std::uint64_t end);
  Step resolve(std::uint64_t s, int reads_made);
  bool deliver(std::uint64_t first, std::uint64_t count, const std::uint8_t* data);
  bool write_piece(const Piece& p, std::uint64_t lo, std::uint64_t hi, const std::uint8_t* data);
  void close_file();
  void mark_done(std::uint64_t first, std::uint64_t count);
  Step after_read_failure();
  void clear_read_error();
  bool stopping() const;
  void report_progress(std::uint64_t position);

  const CopyPlan& plan_;
  OutputTree& out_;
  std::vector<char>& states_;
  CopyHooks hooks_;
  const std::vector<char>* readable_;
  std::vector<Piece> pieces_;              // by disc_byte
  std::vector<std::uint64_t> max_end_;     // of pieces_[0..i]
  std::vector<char> done_this_pass_;
  std::vector<char> had_data_;             // per item: held copied sectors when the run began
  int open_item_ = -1, open_fd_ = -1;
  std::string error_;
  CopyProgress progress_;
  std::vector<std::uint64_t> file_last_sector_;  // of the files still to read, sorted
  std::uint64_t recovered_ = 0;
};

}  // namespace rescue
