// What the guest program's modes share: the checks and their tally, the
// arguments, and the drive wrapper that counts failing reads.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cdrom/driver.h"
#include "platform/drives/drive.h"

namespace vmguest {

constexpr std::uint32_t SECTOR = platform::CD_SECTOR_BYTES;
constexpr std::uint32_t PIECE = cdrom::MAX_TRANSFER_BYTES / SECTOR;  // 64

// Failed checks so far.
extern int g_failures;
// Prints "VM-CHECK ok|FAIL what" and counts a failure.
void check(bool ok, const std::string& what);
// "[a,b,c]".
std::string list_of(const std::vector<std::uint32_t>& v);

struct Timer {
  const char* name;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~Timer() {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    std::printf("VM-TIME %s %.2f\n", name, d.count());
  }
};

struct Args {
  std::string device, image, image2, tree, vendor, product, mode = "drive";
  std::set<std::uint32_t> bad, once;
  int block = 50;
};

// Passes every read on to the device and counts, per injected sector, the
// reads that failed on it: a failed read is put down to the first injected
// sector it covers. `after_read` lets a test act in the middle of a scan.
class CountingDrive final : public platform::DriveProvider {
 public:
  CountingDrive(std::unique_ptr<platform::DriveProvider> inner, std::set<std::uint32_t> bad)
      : inner_(std::move(inner)), bad_(std::move(bad)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    const int rc = inner_->read(start, count, buf);
    ++reads;
    if (rc != 0) {
      ++failed_reads;
      auto it = bad_.lower_bound(start);
      if (it != bad_.end() && *it < start + count) ++failed[*it];
    }
    if (after_read) after_read();
    return rc;
  }
  std::string short_name() const override { return inner_->short_name(); }
  std::string description() const override { return inner_->description(); }
  std::uint32_t sector_count() override { return inner_->sector_count(); }
  std::uint32_t media_generation() const override { return inner_->media_generation(); }
  std::string identity() const override { return inner_->identity(); }
  bool last_failure_located() const override { return inner_->last_failure_located(); }
  std::optional<std::uint32_t> last_failed_sector() const override { return inner_->last_failed_sector(); }
  platform::DriveProvider& inner() { return *inner_; }

  std::map<std::uint32_t, int> failed;
  std::uint32_t reads = 0, failed_reads = 0;
  std::function<void()> after_read;

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  std::set<std::uint32_t> bad_;
};

extern CountingDrive* g_counter;

// The scan's block loop over [first, end) with blocks of 100 read at
// efficiency 70 over sectors that fail once; with must_locate every failed
// block read has to be placed and the table has to hold exactly `once`.
void check_once_failing(const std::string& name, int reaction, std::uint32_t first, std::uint32_t end,
                        const std::set<std::uint32_t>& once, bool must_locate = false);

// The mode on the kernel's scsi_debug target (guest_scsi_debug.cpp).
int scsi_debug_main(const Args& a, const std::vector<std::uint8_t>& image);

}  // namespace vmguest
