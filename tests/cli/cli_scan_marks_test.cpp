// The command-line scan's marks in the work buffer find the first sector a
// failed read did not deliver, however far the transfer got inside it.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/scan_command.h"
#include "cli/session.h"
#include "cli_fixture.h"
#include "common/test_drives.h"
#include "platform/drives/drive.h"

namespace {

// A blank volume whose reads through sector `bad` deliver the sectors before
// it and `partial` bytes of it, then fail; it fails every read of it alone.
class CutShort final : public platform::DriveProvider {
 public:
  CutShort(std::uint32_t sectors, std::uint32_t bad, std::uint32_t partial)
      : sectors_(sectors), bad_(bad), partial_(partial) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    if (start > bad_ || start + count <= bad_) {
      testdisc::put_blank_volume(start, count, buf, sectors_);
      return platform::ERROR_NONE;
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>(bad_ - start + 1) * 2048);
    testdisc::put_blank_volume(start, bad_ - start + 1, all.data(), sectors_);
    std::memcpy(buf, all.data(), static_cast<std::size_t>(bad_ - start) * 2048 + partial_);
    return platform::ERROR_NOT_READY;
  }
  std::string short_name() const override { return "CUT"; }
  std::string description() const override { return "cut-short reads"; }

 private:
  std::uint32_t sectors_, bad_, partial_;
};

TEST(ScanMarks, TheFirstSectorNotDeliveredWhereverTheTransferStopped) {
  const std::string dir = disctest::fresh_dir("cfg") + "/";
  const std::uint32_t partials[] = {0, 4, 12, 1000, 2000, 2036, 2040, 2044};
  for (const std::uint32_t partial : partials) {
    for (const int block : {50, 100}) {
      SCOPED_TRACE(testing::Message() << partial << " bytes of the sector, blocks of " << block);
      cli::Session session(platform::FilePlaces{dir, dir});
      platform::clear_drives();
      platform::add_drive(std::make_unique<CutShort>(1000, 370, partial));
      cdrom::detect_cdrom_driver();
      cli::ScanRequest rq;
      rq.block = block;
      rq.efficiency = 100;
      rq.reaction = 1;
      report::ScanReport r;
      std::string error;
      EXPECT_EQ(cli::run_scan(session, rq, r, error), cli::EXIT_BAD_FOUND) << error;
      EXPECT_EQ(r.bad_runs, (std::vector<report::BadRunEntry>{{370, 1, true}}));
    }
  }
}

}  // namespace
