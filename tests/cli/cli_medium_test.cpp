// A disc taken out or changed under a command-line scan, and Ctrl-C during
// the retries of a failed block: the scan ends at the next command, what was
// read before stays (the mapfile keeps the rest untried, never bad), and no
// history is kept of a scan that did not read the whole disc.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>

#include "cli/disc_health.h"
#include "cli/scan_command.h"
#include "cli/session.h"
#include "cli_fixture.h"
#include "common/test_drives.h"
#include "platform/drives/device_drive_internal.h"
#include "platform/drives/drive.h"

namespace {

using namespace clitest;

// A blank volume that calls `event` before every read with its first sector
// and count; the event may take the disc out (every read then fails "not
// ready"), change it (reads then deliver another disc), or stand for a
// Ctrl-C. Sectors in `failing` fail every read.
class EventDrive final : public platform::DriveProvider {
 public:
  enum class State { IN, OUT, OTHER };
  EventDrive(std::uint32_t sectors, std::vector<std::uint32_t> failing) : sectors_(sectors), failing_(std::move(failing)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    ++reads;
    if (event) event(start, count, *this);
    if (state == State::OUT) return platform::ERROR_NOT_READY;
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::uint32_t f : failing_)
        if (start + i == f) {
          testdisc::BlankVolume(sectors_).read(start, i, buf);
          return platform::ERROR_NOT_READY;
        }
    }
    testdisc::BlankVolume(sectors_).read(start, count, buf);
    if (state == State::OTHER)
      for (std::uint32_t i = 0; i < count; ++i) buf[static_cast<std::size_t>(i) * 2048 + 100] ^= 0xFF;
    return platform::ERROR_NONE;
  }
  std::string short_name() const override { return "EVENT"; }
  std::string description() const override { return "a disc that goes"; }
  std::uint32_t sector_count() override { return sectors_; }
  std::uint32_t media_generation() const override { return generation; }

  std::function<void(std::uint32_t, std::uint32_t, EventDrive&)> event;
  State state = State::IN;
  std::uint32_t generation = 0;
  int reads = 0;

 private:
  std::uint32_t sectors_;
  std::vector<std::uint32_t> failing_;
};

struct ScanRunResult {
  int status = -1;
  std::string error, map;
  report::ScanReport report;
  cli::ScanHealth health;
  int reads_after_event = 0;
};

class CliMedium : public testing::Test {
 protected:
  ScanRunResult scan(std::vector<std::uint32_t> failing, int reaction,
           std::function<void(std::uint32_t, std::uint32_t, EventDrive&)> event) {
    auto d = std::make_unique<EventDrive>(4000, std::move(failing));
    d->event = std::move(event);
    return scan_on(std::move(d), reaction);
  }
  ScanRunResult scan_on(std::unique_ptr<platform::DriveProvider> drive, int reaction) {
    const std::string dir = disctest::fresh_dir("medium") + "/";
    ScanRunResult out;
    cli::Session session(platform::FilePlaces{dir, dir});
    platform::clear_drives();
    platform::add_drive(std::move(drive));
    cdrom::detect_cdrom_driver();
    cli::ScanRequest rq;
    rq.block = 50;
    rq.efficiency = 100;
    rq.reaction = reaction;
    rq.mapfile = dir + "scan.map";
    out.status = cli::run_scan(session, rq, out.report, out.error);
    out.health = cli::assess_scan_health(out.report, out.status, dir + "catalog.sqlite");
    out.map = read_text(rq.mapfile);
    return out;
  }
};

// The map's data lines (after the current-position line), as "pos size status".
std::vector<std::string> areas(const std::string& map) {
  std::vector<std::string> out;
  std::istringstream in(map);
  bool position_seen = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (!position_seen) {
      position_seen = true;
      continue;
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(CliMedium, ADiscTakenOutOrChangedEndsTheScanAndKeepsWhatWasRead) {
  // Out or changed as the scan comes to sector 950.
  for (const EventDrive::State then : {EventDrive::State::OUT, EventDrive::State::OTHER}) {
    SCOPED_TRACE(then == EventDrive::State::OUT ? "taken out" : "changed");
    const ScanRunResult r = scan({}, 3, [then](std::uint32_t start, std::uint32_t, EventDrive& d) {
      if (start == 950 && d.state == EventDrive::State::IN) {
        d.state = then;
        ++d.generation;
      }
    });
    EXPECT_EQ(r.status, cli::EXIT_FAILED);
    EXPECT_EQ(r.error, "Disk Drive not ready");
    EXPECT_EQ(r.report.last, 19 * 50 - 1) << "the blocks read before it";
    EXPECT_TRUE(r.report.bad_runs.empty());
    // Read up to sector 950, untried after it; nothing called bad.
    EXPECT_EQ(areas(r.map), (std::vector<std::string>{"0x00000000  0x001DB000  +", "0x001DB000  0x005F5000  ?"}))
        << r.map;
    EXPECT_FALSE(r.health.whole_disc);
    EXPECT_TRUE(r.health.history_file.empty());
    // What was read found nothing, and still the report calls no verdict.
    const std::string text = cli::scan_health_text(r.health);
    EXPECT_NE(text.find("Verdict     incomplete (the disc was taken out or changed), so far good (0 fatal, 0 non-fatal "
                        "runs, 0 slow zones)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(py(cli::scan_health_json(r.report, r.health), "d['verdict'], d['incomplete'], d['verdict_so_far']"),
              "incomplete the disc was taken out or changed good");
  }
}

// Ctrl-C arrives during the retries of a failed block (reaction 16): no
// command is sent after it, the sectors settled before it stay, and the run
// exits 3.
TEST_F(CliMedium, CtrlCDuringTheRetriesOfAFailedBlockEndsAtTheNextCommand) {
  int alone = 0;
  bool after = false;
  const ScanRunResult r = scan({130}, 16, [&](std::uint32_t start, std::uint32_t count, EventDrive&) {
    // The block read of 100..149 fails at 130, then the analysis reads 130
    // alone: Ctrl-C during its third retry.
    EXPECT_FALSE(after) << "a read of " << count << " from " << start << " after Ctrl-C";
    if (start == 130 && count == 1 && ++alone == 3) {
      ::raise(SIGINT);
      after = true;
    }
  });
  EXPECT_EQ(r.status, cli::EXIT_INTERRUPTED) << r.error;
  EXPECT_EQ(alone, 3);
  // 0..129 read; 130 not settled (its retries were cut), the rest untried.
  EXPECT_EQ(areas(r.map), (std::vector<std::string>{"0x00000000  0x00041000  +", "0x00041000  0x0078F000  ?"}))
      << r.map;
  EXPECT_EQ(r.report.last, 129) << "the report scanned no further than what was settled";
  EXPECT_FALSE(r.health.whole_disc);
  const std::string text = cli::scan_health_text(r.health);
  EXPECT_NE(text.find("Verdict     incomplete (interrupted), so far good (0 fatal, 0 non-fatal runs, 0 slow zones)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(py(cli::scan_health_json(r.report, r.health), "d['verdict'], d['incomplete'], d['verdict_so_far']"),
            "incomplete interrupted good");
}

// A device node that refuses SCSI commands, read directly, whose reads that
// touch sector 130 never answer in time (given up after 30 ms here): the
// scan goes on, and its report names each command given up.
TEST_F(CliMedium, ACommandGivenUpIsNamedInTheReport) {
  const platform::DirectRead disc = [](int, void* buf, std::size_t bytes, off_t offset) -> ssize_t {
    const auto first = static_cast<std::uint32_t>(offset / 2048), count = static_cast<std::uint32_t>(bytes / 2048);
    if (first <= 130 && 130 < first + count) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testdisc::BlankVolume(4000).read(first, count, static_cast<std::uint8_t*>(buf));
    return static_cast<ssize_t>(bytes);
  };
  const platform::scsi::Transport no_scsi = [](int, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t,
                                               unsigned) {
    platform::scsi::Reply r;
    r.status = platform::scsi::Status::REFUSED;
    r.sys_errno = ENOTTY;
    return r;
  };
  std::string error;
  auto drive = platform::device_drive_over("/dev/null", no_scsi, error, platform::bounded_direct_read(disc, 30));
  ASSERT_TRUE(drive) << error;
  const ScanRunResult r = scan_on(std::move(drive), 1);
  EXPECT_EQ(r.status, cli::EXIT_BAD_FOUND) << r.error;
  // The block's read, then 130's own: given up both; the block's other
  // sectors read alone.
  const std::string text = cli::scan_text(r.report);
  EXPECT_NE(text.find("Given up    read of 50 from 100: no answer within 25 s: given up on the command\n"
                      "Given up    read of 1 from 130: no answer within 25 s: given up on the command\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("         130      1  fatal"), std::string::npos) << text;
  EXPECT_EQ(py(cli::scan_health_json(r.report, r.health), "d['given_up']"),
            "['read of 50 from 100: no answer within 25 s: given up on the command', "
            "'read of 1 from 130: no answer within 25 s: given up on the command']");
}

}  // namespace
