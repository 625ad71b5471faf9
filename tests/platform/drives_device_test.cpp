// The device provider's SCSI path against a drive model in place of SG_IO:
// sense data in both formats, what a failed read delivers, media changes,
// timeouts, and that no command is ever repeated behind the caller's back.
#include <gtest/gtest.h>

#include <optional>

#include <cerrno>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/drives/device_drive_internal.h"
#include "platform/drives/scsi.h"

namespace {

using platform::scsi::Reply;
using platform::scsi::Sense;
using platform::scsi::Status;

// ---------------------------------------------------------------- sense --

struct SenseCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool present, deferred;
  std::uint8_t key, asc, ascq;
  bool info_valid;
  std::uint64_t info;
};

const SenseCase SENSE_CASES[] = {
    {"fixed with VALID information",
     {0xF0, 0, 0x03, 0x00, 0x00, 0x04, 0xD2, 10, 0, 0, 0, 0, 0x11, 0x05, 0, 0, 0, 0},
     true, false, 3, 0x11, 0x05, true, 1234},
    {"fixed without VALID", {0x70, 0, 0x05, 0, 0, 0, 9, 10, 0, 0, 0, 0, 0x21, 0x00, 0, 0, 0, 0},
     true, false, 5, 0x21, 0, false, 0},
    {"fixed, additional length stops before ASC", {0x70, 0, 0x02, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0x3A, 0x01},
     true, false, 2, 0, 0, false, 0},
    {"fixed, deferred", {0xF1, 0, 0x03, 0, 0, 0, 7, 10, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0},
     true, true, 3, 0x11, 0, true, 7},
    {"descriptor with an information descriptor",
     {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 5},
     true, false, 3, 0x11, 0, true, (1ull << 32) + 5},
    {"descriptor, information not VALID",
     {0x72, 0x06, 0x28, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 5},
     true, false, 6, 0x28, 0, false, 0},
    {"descriptor cut short", {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80}, true, false, 2, 0x3A, 0, false, 0},
    {"no sense data", {0x00, 0, 0, 0}, false, false, 0, 0, 0, false, 0},
};

class SenseDecoding : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseDecoding, KeyCodesAndInformation) {
  const SenseCase& c = GetParam();
  const Sense s = platform::scsi::decode_sense(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(s.present, c.present);
  EXPECT_EQ(s.deferred, c.deferred);
  EXPECT_EQ(s.key, c.key);
  EXPECT_EQ(s.asc, c.asc);
  EXPECT_EQ(s.ascq, c.ascq);
  EXPECT_EQ(s.info_valid, c.info_valid);
  EXPECT_EQ(s.info, c.info);
}

std::string case_name(const ::testing::TestParamInfo<SenseCase>& i) {
  std::string n;
  for (const char* p = i.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}
INSTANTIATE_TEST_SUITE_P(Formats, SenseDecoding, ::testing::ValuesIn(SENSE_CASES), case_name);

// ---------------------------------------------------------- drive model --

std::uint8_t pattern_byte(std::uint32_t sector, std::uint32_t i) { return static_cast<std::uint8_t>(sector * 7 + i); }

// A drive as the commands see it: a disc of `sectors`, sectors that fail a
// given number of times, and what it reports of a failure.
struct ModelDrive {
  // INFORMATION_NO_DATA: the failing LBA, and a residual of the whole
  // transfer: the data phase stopped before anything arrived.
  enum Report { INFORMATION_FIXED, INFORMATION_DESCRIPTOR, RESIDUAL, NOTHING, INFORMATION_NO_DATA };
  std::uint32_t sectors = 1000;
  std::map<std::uint32_t, int> failing;  // sector -> failing reads left (-1: always)
  Report report = INFORMATION_FIXED;
  bool disc = true;
  bool refuse = false;  // not a SCSI node
  std::deque<Status> forced;  // replies to give first (TIMED_OUT, ...)
  bool unit_attention = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // (lba, count) of every READ(10)
  int unit_tests = 0;  // TEST UNIT READY commands
  std::uint8_t fail_key = 3, fail_asc = 0x11;  // MEDIUM ERROR, unrecovered read error
  std::optional<std::uint32_t> info;           // the Information field, if not the failing LBA
  std::vector<std::uint8_t> toc, sessions;     // READ TOC format 0 and 1 replies; empty: refused
  int toc_requests = 0;
  std::vector<std::vector<std::uint8_t>> tray;
  int polls = 0;  // TEST UNIT READY commands, with a disc or without  // PREVENT ALLOW MEDIUM REMOVAL and START STOP UNIT commands

  static void set_sense(Reply& r, std::uint8_t key, std::uint8_t asc) {
    r.status = Status::CHECK_CONDITION;
    r.sense[0] = 0x70;
    r.sense[2] = key;
    r.sense[7] = 10;
    r.sense[12] = asc;
    r.sense_len = 18;
  }

  Reply run(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t len) {
    Reply r;
    if (refuse) {
      r.status = Status::REFUSED;
      r.sys_errno = ENOTTY;
      return r;
    }
    if (cdb[0] == 0x12) {  // INQUIRY
      std::memset(data, 0, len);
      std::memcpy(data + 8, "MAKER   ", 8);
      std::memcpy(data + 16, "OPTICAL DRIVE X ", 16);
      std::memcpy(data + 32, "1.0A", 4);
      r.status = Status::GOOD;
      return r;
    }
    if (!forced.empty()) {
      r.status = forced.front();
      forced.pop_front();
      return r;
    }
    if (cdb[0] == 0x00) ++polls;
    if (cdb[0] == 0x1E || cdb[0] == 0x1B) {
      tray.emplace_back(cdb, cdb + 6);
      if (cdb[0] == 0x1B && (cdb[4] & 0x02) && !(cdb[4] & 0x01)) disc = false;  // LoEj, stop: the tray opens
      r.status = Status::GOOD;
      return r;
    }
    if (unit_attention) {
      unit_attention = false;
      set_sense(r, 6, 0x28);
      return r;
    }
    if (!disc) {
      set_sense(r, 2, 0x3A);
      return r;
    }
    if (cdb[0] == 0x00) {  // TEST UNIT READY
      ++unit_tests;
      r.status = Status::GOOD;
      return r;
    }
    if (cdb[0] == 0x43) {  // READ TOC
      ++toc_requests;
      const std::vector<std::uint8_t>& reply = (cdb[2] & 0x0F) == 1 ? sessions : toc;
      if (reply.empty()) {
        set_sense(r, 5, 0x24);
        return r;
      }
      std::memset(data, 0, len);
      std::memcpy(data, reply.data(), std::min<std::size_t>(len, reply.size()));
      r.resid = len > reply.size() ? static_cast<std::uint32_t>(len - reply.size()) : 0;
      r.status = Status::GOOD;
      return r;
    }
    if (cdb[0] == 0x52) {  // READ TRACK INFORMATION: not a recorder
      set_sense(r, 5, 0x20);
      return r;
    }
    if (cdb[0] == 0x46) {  // GET CONFIGURATION: CD-ROM profile
      std::memset(data, 0, len);
      data[7] = 0x08;
      r.status = Status::GOOD;
      return r;
    }
    if (cdb[0] == 0x25) {  // READ CAPACITY
      const std::uint32_t last = sectors - 1;
      data[0] = static_cast<std::uint8_t>(last >> 24);
      data[1] = static_cast<std::uint8_t>(last >> 16);
      data[2] = static_cast<std::uint8_t>(last >> 8);
      data[3] = static_cast<std::uint8_t>(last);
      r.status = Status::GOOD;
      return r;
    }
    const std::uint32_t lba = static_cast<std::uint32_t>(cdb[2]) << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
    const std::uint32_t count = static_cast<std::uint32_t>(cdb[7] << 8 | cdb[8]);
    reads.emplace_back(lba, count);
    EXPECT_EQ(len, count * 2048u);
    if (lba + count > sectors) {
      set_sense(r, 5, 0x21);
      return r;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      auto f = failing.find(lba + i);
      if (f != failing.end() && f->second != 0) {
        if (f->second > 0) --f->second;
        set_sense(r, fail_key, fail_asc);
        // What a real transfer leaves: the sectors before the bad one.
        if (report != INFORMATION_NO_DATA)
          for (std::uint32_t k = 0; k < i * 2048; ++k) data[k] = pattern_byte(lba + k / 2048, k % 2048);
        if (report == INFORMATION_FIXED || report == INFORMATION_NO_DATA) {
          if (report == INFORMATION_NO_DATA) r.resid = count * 2048;
          r.sense[0] |= 0x80;
          const std::uint32_t bad = info.value_or(lba + i);
          r.sense[3] = static_cast<std::uint8_t>(bad >> 24);
          r.sense[4] = static_cast<std::uint8_t>(bad >> 16);
          r.sense[5] = static_cast<std::uint8_t>(bad >> 8);
          r.sense[6] = static_cast<std::uint8_t>(bad);
        } else if (report == INFORMATION_DESCRIPTOR) {
          const std::uint8_t d[] = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0,
                                    static_cast<std::uint8_t>((lba + i) >> 24), static_cast<std::uint8_t>((lba + i) >> 16),
                                    static_cast<std::uint8_t>((lba + i) >> 8), static_cast<std::uint8_t>(lba + i)};
          std::memset(r.sense, 0, sizeof r.sense);
          std::memcpy(r.sense, d, sizeof d);
          r.sense_len = sizeof d;
        } else if (report == RESIDUAL) {
          r.resid = (count - i) * 2048;
        }
        return r;
      }
    }
    for (std::uint32_t k = 0; k < len; ++k) data[k] = pattern_byte(lba + k / 2048, k % 2048);
    r.status = Status::GOOD;
    return r;
  }
};

class DeviceDriveModel : public ::testing::Test {
 protected:
  std::unique_ptr<platform::DriveProvider> open() {
    std::string error;
    auto d = platform::device_drive_over("/dev/null", [m = model](int, const std::uint8_t* cdb, std::size_t,
                                                                   std::uint8_t* data, std::uint32_t len, unsigned timeout) {
      EXPECT_EQ(timeout, platform::scsi::COMMAND_TIMEOUT_MS);
      return m->run(cdb, data, len);
    }, error);
    EXPECT_TRUE(d) << error;
    return d;
  }
  // Sectors of buf that hold what the disc has at start.., until the first that does not.
  static std::uint32_t matching(const std::vector<std::uint8_t>& buf, std::uint32_t start) {
    std::uint32_t n = 0;
    for (; (n + 1) * 2048 <= buf.size(); ++n)
      for (std::uint32_t k = 0; k < 2048; ++k)
        if (buf[n * 2048 + k] != pattern_byte(start + n, k)) return n;
    return n;
  }
  std::shared_ptr<ModelDrive> model = std::make_shared<ModelDrive>();
};

TEST_F(DeviceDriveModel, NamesItselfFromInquiryAndTheCurrentProfile) {
  auto d = open();
  EXPECT_EQ(d->identity(), "MAKER OPTICAL DRIVE X 1.0A");
  EXPECT_EQ(d->short_name(), "OPTICAL ");
  EXPECT_NE(d->description().find("drive /dev/null (MAKER OPTICAL DRIVE X 1.0A), CD-ROM disc"), std::string::npos)
      << d->description();
  EXPECT_EQ(d->sector_count(), 1000u);
}

// A failed command delivers exactly the sectors before the failing LBA, by
// whichever means the drive says where that was, and is sent once only.
TEST_F(DeviceDriveModel, AFailedReadDeliversWhatPrecedesTheFailingSectorAndIsNotRepeated) {
  struct Case {
    ModelDrive::Report report;
    std::uint32_t delivered;
    bool located;
    std::optional<std::uint32_t> named;
  };
  for (const Case c : {Case{ModelDrive::INFORMATION_FIXED, 10, true, 110},
                       Case{ModelDrive::INFORMATION_DESCRIPTOR, 10, true, 110},
                       Case{ModelDrive::RESIDUAL, 10, true, std::nullopt},
                       Case{ModelDrive::NOTHING, 0, false, std::nullopt},
                       Case{ModelDrive::INFORMATION_NO_DATA, 0, false, 110}}) {
    SCOPED_TRACE(static_cast<int>(c.report));
    model = std::make_shared<ModelDrive>();
    model->report = c.report;
    model->failing[110] = -1;
    auto d = open();
    std::vector<std::uint8_t> buf(64 * 2048, 0xEE);
    model->reads.clear();
    EXPECT_EQ(d->read(100, 64, buf.data()), platform::ERROR_NOT_READY);
    EXPECT_EQ(model->reads.size(), 1u) << "one command, no re-reads";
    EXPECT_EQ(matching(buf, 100), c.delivered);
    EXPECT_EQ(buf[c.delivered * 2048], 0xEE) << "nothing past what was delivered";
    EXPECT_EQ(d->last_failure_located(), c.located);
    EXPECT_EQ(d->last_failed_sector(), c.named);
    EXPECT_NE(platform::device_drive_last_failure(*d).find("MEDIUM ERROR 11/00"), std::string::npos);
  }
}

// Only a bad medium names the failing sector. QEMU's IDE drive answers any
// failed read with ILLEGAL REQUEST 21/00 and a valid Information of 0: a read
// from sector 0 must not blame that good sector.
TEST_F(DeviceDriveModel, OnlyAMediumOrHardwareErrorNamesTheFailingSector) {
  struct Case {
    std::uint8_t key, asc;
    std::optional<std::uint32_t> info;
    std::uint32_t delivered;
    std::optional<std::uint32_t> named;
  };
  for (const Case c : {Case{3, 0x11, std::nullopt, 20, 20}, Case{4, 0x44, std::nullopt, 20, 20},
                       Case{5, 0x21, 0, 0, std::nullopt}, Case{5, 0x21, std::nullopt, 0, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.asc));
    model = std::make_shared<ModelDrive>();
    model->fail_key = c.key;
    model->fail_asc = c.asc;
    model->info = c.info;
    model->failing[20] = -1;
    auto d = open();
    std::vector<std::uint8_t> buf(64 * 2048, 0xEE);
    EXPECT_EQ(d->read(0, 64, buf.data()), platform::ERROR_NOT_READY);
    EXPECT_EQ(matching(buf, 0), c.delivered);
    EXPECT_EQ(d->last_failed_sector(), c.named);
    EXPECT_EQ(d->last_failure_located(), c.named.has_value());
  }
}

// A sector that fails once: the read that met it fails, the next one reads.
// The failure is never turned into success by a quiet second try.
TEST_F(DeviceDriveModel, ASectorFailingOnceFailsTheReadThatMetIt) {
  model->failing[200] = 1;
  auto d = open();
  std::vector<std::uint8_t> buf(100 * 2048);
  model->reads.clear();
  EXPECT_EQ(d->read(150, 100, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(model->reads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{150, 64}}));
  EXPECT_EQ(matching(buf, 150), 50u);
  EXPECT_EQ(d->read(150, 100, buf.data()), 0);
  EXPECT_EQ(matching(buf, 150), 100u);
}

TEST_F(DeviceDriveModel, AReadOverTheEndDeliversTheLastSectorsThenFails) {
  auto d = open();
  std::vector<std::uint8_t> buf(4 * 2048, 0xEE);
  EXPECT_EQ(d->read(998, 4, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(matching(buf, 998), 2u);
  EXPECT_EQ(buf[2 * 2048], 0xEE);
  EXPECT_EQ(d->read(1000, 1, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(d->read(1000, 4, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_TRUE(d->last_failure_located()) << "a read from past the end failed at its first sector";
}

// No disc, a disc again, a unit attention: each read that meets them fails,
// and the generation moves once per change, so what was read about the disc
// before is dropped above.
TEST_F(DeviceDriveModel, MediaChangesMoveTheGeneration) {
  auto d = open();
  std::vector<std::uint8_t> buf(2048);
  ASSERT_EQ(d->read(5, 1, buf.data()), 0);
  const std::uint32_t g0 = d->media_generation();
  model->disc = false;
  EXPECT_EQ(d->read(5, 1, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(d->read(6, 1, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(d->media_generation(), g0 + 1);
  EXPECT_EQ(d->sector_count(), 0u);
  EXPECT_NE(platform::device_drive_last_failure(*d).find("NOT READY 3A/00"), std::string::npos);
  EXPECT_NE(d->description().find(", no disc"), std::string::npos) << d->description();
  model->disc = true;
  model->sectors = 500;
  EXPECT_EQ(d->read(5, 1, buf.data()), 0);
  EXPECT_EQ(d->media_generation(), g0 + 2);
  EXPECT_EQ(d->sector_count(), 500u);
  model->unit_attention = true;
  EXPECT_EQ(d->read(5, 1, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(d->media_generation(), g0 + 3);
  EXPECT_EQ(d->read(5, 1, buf.data()), 0);
  EXPECT_EQ(d->media_generation(), g0 + 3);
}

// A disc swapped while nothing is read (a walk answered from the directory
// cache) is noticed by asking the drive once the drive has been quiet for a
// second, never more often.
TEST_F(DeviceDriveModel, ADiscSwappedWhileIdleIsNoticedWithoutARead) {
  auto d = open();
  std::vector<std::uint8_t> buf(2048);
  ASSERT_EQ(d->read(5, 1, buf.data()), 0);
  const std::uint32_t g0 = d->media_generation();
  model->unit_attention = true;
  EXPECT_EQ(d->media_generation(), g0);  // within the quiet second: not asked
  EXPECT_EQ(model->unit_tests, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(d->media_generation(), g0 + 1);
  EXPECT_EQ(d->media_generation(), g0 + 1);
  EXPECT_EQ(model->unit_tests, 0);  // the unit attention answered the one command
  EXPECT_FALSE(model->unit_attention);
  EXPECT_TRUE(model->reads.size() == 1u);
}

TEST_F(DeviceDriveModel, ATimedOutOrBrokenCommandIsAFailedRead) {
  auto d = open();
  std::vector<std::uint8_t> buf(8 * 2048, 0xEE);
  ASSERT_EQ(d->sector_count(), 1000u);  // asked once per disc, before the reads
  for (Status s : {Status::TIMED_OUT, Status::FAILED}) {
    model->forced.push_back(s);
    EXPECT_EQ(d->read(10, 8, buf.data()), platform::ERROR_NOT_READY);
    EXPECT_EQ(buf[0], 0xEE);
  }
  EXPECT_NE(platform::device_drive_last_failure(*d).find("transport"), std::string::npos);
  EXPECT_EQ(d->read(10, 8, buf.data()), 0);
}

TEST_F(DeviceDriveModel, ANodeRefusingScsiCommandsIsReadDirectlyAndSaysSo) {
  model->refuse = true;
  auto d = open();
  EXPECT_NE(d->description().find("SCSI commands refused"), std::string::npos) << d->description();
  EXPECT_EQ(d->identity(), "");
}

// The fallback of a node refusing SCSI commands sends one read a piece and
// never reads again behind the caller: a failed read of several sectors
// delivers nothing and is not located; one of one sector, and a read cut
// short after whole sectors, say where the failure is.
TEST_F(DeviceDriveModel, TheDirectFallbackSendsOneReadAPieceAndPlacesOnlyWhatItCan) {
  struct Case {
    std::uint32_t start, count;
    ssize_t answer;  // bytes delivered, or -1 (EIO)
    int rc;
    std::uint32_t delivered;
    bool located;
  };
  for (const Case c : {Case{100, 64, -1, platform::ERROR_NOT_READY, 0, false},
                       Case{100, 1, -1, platform::ERROR_NOT_READY, 0, true},
                       Case{100, 64, 10 * 2048, platform::ERROR_NOT_READY, 10, true},
                       Case{100, 64, 64 * 2048, 0, 64, true}}) {
    SCOPED_TRACE(std::to_string(c.count) + " sectors, answer " + std::to_string(c.answer));
    model = std::make_shared<ModelDrive>();
    model->refuse = true;
    std::vector<std::pair<off_t, std::size_t>> reads;
    std::string error;
    auto d = platform::device_drive_over(
        "/dev/null", [m = model](int, const std::uint8_t* cdb, std::size_t, std::uint8_t* data, std::uint32_t len,
                                 unsigned) { return m->run(cdb, data, len); },
        error, [&](int, void* buf, std::size_t bytes, off_t offset) -> ssize_t {
          reads.emplace_back(offset, bytes);
          if (c.answer < 0) {
            errno = EIO;
            return -1;
          }
          auto* out = static_cast<std::uint8_t*>(buf);
          for (ssize_t k = 0; k < c.answer; ++k) out[k] = pattern_byte(static_cast<std::uint32_t>(offset / 2048 + k / 2048), k % 2048);
          return c.answer;
        });
    ASSERT_TRUE(d) << error;
    std::vector<std::uint8_t> buf(64 * 2048, 0xEE);
    EXPECT_EQ(d->read(c.start, c.count, buf.data()), c.rc);
    EXPECT_EQ(reads, (std::vector<std::pair<off_t, std::size_t>>{{c.start * 2048, c.count * 2048}})) << "one read, no re-reads";
    EXPECT_EQ(matching(buf, c.start), c.delivered);
    if (c.delivered < 64) EXPECT_EQ(buf[c.delivered * 2048], 0xEE) << "nothing past what was delivered";
    if (c.rc != 0) EXPECT_EQ(d->last_failure_located(), c.located);
  }
}

// A command without an answer is given up after the limit, by SCSI command
// and by the direct-read fallback alike: the caller has its answer in time,
// says why, and the command that ends later writes nothing of the caller's.
TEST(CommandLimit, ACommandWithoutAnswerIsGivenUpInTimeAndTouchesNothingAfter) {
  using namespace std::chrono;
  using platform::scsi::Reply;
  constexpr unsigned LIMIT_MS = 50;
  for (const int answer_ms : {0, 400}) {
    SCOPED_TRACE("answer after " + std::to_string(answer_ms) + " ms");
    const bool in_time = answer_ms < static_cast<int>(LIMIT_MS);
    auto ended = std::make_shared<std::atomic<int>>(0);  // outlives the test in the commands' threads
    const platform::scsi::Transport slow_scsi = [answer_ms, ended](int, const std::uint8_t*, std::size_t, std::uint8_t* data,
                                                                     std::uint32_t len, unsigned) {
      std::this_thread::sleep_for(milliseconds(answer_ms));
      std::memset(data, 0x11, len);
      ++*ended;
      Reply r;
      r.status = Status::GOOD;
      return r;
    };
    const platform::DirectRead slow_read = [answer_ms, ended](int, void* buf, std::size_t bytes, off_t) -> ssize_t {
      std::this_thread::sleep_for(milliseconds(answer_ms));
      std::memset(buf, 0x22, bytes);
      ++*ended;
      return static_cast<ssize_t>(bytes);
    };
    std::vector<std::uint8_t> scsi_buf(4096, 0xEE), read_buf(4096, 0xEE);
    const auto t0 = steady_clock::now();
    std::uint8_t cdb[10] = {0x28};
    const Reply r = platform::scsi::bounded_transport(slow_scsi, LIMIT_MS)(-1, cdb, sizeof cdb, scsi_buf.data(), 4096, 20000);
    const ssize_t got = platform::bounded_direct_read(slow_read, LIMIT_MS)(-1, read_buf.data(), 4096, 0);
    const int read_errno = errno;
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 2 * (LIMIT_MS + 100));
    if (in_time) {
      EXPECT_EQ(r.status, Status::GOOD);
      EXPECT_EQ(scsi_buf[4095], 0x11);
      EXPECT_EQ(got, 4096);
      EXPECT_EQ(read_buf[4095], 0x22);
      continue;
    }
    EXPECT_EQ(r.status, Status::TIMED_OUT);
    EXPECT_EQ(platform::scsi::judge_read(r, 100, 2, 2048).why, "no answer within 25 s: given up on the command");
    EXPECT_EQ(got, -1);
    EXPECT_EQ(read_errno, ETIMEDOUT);
    for (int i = 0; i < 100 && *ended < 2; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(*ended, 2) << "both commands ended in the end";
    EXPECT_EQ(std::count(scsi_buf.begin(), scsi_buf.end(), 0xEE), 4096) << "nothing written after the give-up";
    EXPECT_EQ(std::count(read_buf.begin(), read_buf.end(), 0xEE), 4096) << "nothing written after the give-up";
  }
}

// The device provider over a node that refuses SCSI commands, its read
// given up: the piece fails, and the provider says why.
TEST(CommandLimit, AGivenUpDirectReadFailsThePieceAndSaysWhy) {
  using namespace std::chrono;
  std::string error;
  auto d = platform::device_drive_over(
      "/dev/null",
      [](int, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t, unsigned) {
        platform::scsi::Reply r;
        r.status = Status::REFUSED;
        r.sys_errno = ENOTTY;
        return r;
      },
      error,
      platform::bounded_direct_read(
          [](int, void*, std::size_t bytes, off_t) -> ssize_t {
            std::this_thread::sleep_for(milliseconds(300));
            return static_cast<ssize_t>(bytes);
          },
          30));
  ASSERT_TRUE(d) << error;
  std::vector<std::uint8_t> buf(64 * 2048, 0xEE);
  EXPECT_EQ(d->read(100, 64, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(platform::device_drive_last_failure(*d), "read of 64 from 100: no answer within 25 s: given up on the command");
  EXPECT_FALSE(d->last_failure_located()) << "the scan's own single reads place it";
  EXPECT_EQ(buf[0], 0xEE);
}

TEST(DeviceDriveOpen, PermissionErrorsSayHowToFixThem) {
  EXPECT_EQ(platform::open_error_text("/dev/sr0", EACCES),
            "/dev/sr0: permission denied; on Debian add yourself to the cdrom group "
            "(sudo adduser $USER cdrom) and log in again");
  EXPECT_EQ(platform::open_error_text("/dev/sr9", ENOENT), "/dev/sr9: No such file or directory");
  // The hint names the node's own group, but never root: /dev/null keeps cdrom.
  EXPECT_EQ(platform::open_error_text("/dev/null", EACCES).find("/dev/null: permission denied; on Debian add "
                                                                 "yourself to the cdrom group"),
            0u);
}


// ---- the table of contents: READ TOC formats 0 and 1, READ TRACK INFORMATION ----

std::vector<std::uint8_t> bytes_be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// A format 0 reply: the header (data length, first and last track), then
// per track reserved, ADR/control, number, reserved and its LBA.
std::vector<std::uint8_t> toc_reply(const std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint32_t>>& entries) {
  std::vector<std::uint8_t> d = {0, static_cast<std::uint8_t>(2 + entries.size() * 8), 1,
                                 static_cast<std::uint8_t>(entries.size() - 1)};
  for (const auto& [control, track, lba] : entries) {
    d.insert(d.end(), {0, static_cast<std::uint8_t>(0x10 | control), track, 0});
    const auto a = bytes_be32(lba);
    d.insert(d.end(), a.begin(), a.end());
  }
  return d;
}

std::vector<std::uint8_t> track_information_reply(std::uint8_t track, std::uint8_t session, std::uint8_t control,
                                                  std::uint8_t data_mode, std::uint32_t start, std::uint32_t size) {
  std::vector<std::uint8_t> d(36, 0);
  d[1] = 34;
  d[2] = track;
  d[3] = session;
  d[5] = control;
  d[6] = data_mode;
  const auto a = bytes_be32(start), b = bytes_be32(size);
  std::copy(a.begin(), a.end(), d.begin() + 8);
  std::copy(b.begin(), b.end(), d.begin() + 24);
  return d;
}

TEST(TocCommands, BuildReadTocAndReadTrackInformation) {
  std::uint8_t cdb[10];
  platform::scsi::read_toc(cdb, 1, 0, 12);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 10), (std::vector<std::uint8_t>{0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}));
  platform::scsi::read_toc(cdb, 0, 1, 804);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 10), (std::vector<std::uint8_t>{0x43, 0, 0, 0, 0, 0, 1, 3, 0x24, 0}));
  platform::scsi::read_track_information(cdb, 7, 36);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 10), (std::vector<std::uint8_t>{0x52, 1, 0, 0, 0, 7, 0, 0, 36, 0}));
}

// A CD-Extra disc: audio, then a data session; and a home-burned CD-R of two
// data sessions.
TEST(TocDecoding, TracksAndSessionsFromTheDrivesReplies) {
  using platform::scsi::TocEntry;
  std::vector<TocEntry> toc;
  const auto two_sessions = toc_reply({{4, 1, 0}, {4, 2, 11637}, {4, 0xAA, 11945}});
  ASSERT_TRUE(platform::scsi::parse_toc(two_sessions.data(), two_sessions.size(), toc));
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_EQ(toc[1].track, 2);
  EXPECT_EQ(toc[1].lba, 11637u);
  EXPECT_TRUE(toc[1].data);
  EXPECT_EQ(toc[2].track, platform::scsi::LEAD_OUT);

  const std::vector<std::uint8_t> session_reply = {0, 10, 1, 2, 0, 0x14, 2, 0, 0, 0, 0x2D, 0x75};
  platform::scsi::SessionInfo s;
  ASSERT_TRUE(platform::scsi::parse_session_info(session_reply.data(), session_reply.size(), s));
  EXPECT_EQ(s.last_session, 2);
  EXPECT_EQ(s.first_track_of_last, 2);
  EXPECT_EQ(s.last_start, 11637u);

  // TOC and sessions alone: the first session ends where the recorder's
  // lead-out, lead-in and pregap (11400 sectors) begin, not at the second.
  EXPECT_EQ(platform::scsi::tracks_from_toc(toc, s, {}),
            (std::vector<platform::Track>{{1, 1, 0, 237, false, 1}, {2, 2, 11637, 308, false, 1}}));
  // With READ TRACK INFORMATION: the first track's own size, mode 2 named.
  platform::scsi::TrackInformation t1, t2;
  const auto r1 = track_information_reply(1, 1, 4, 1, 0, 237), r2 = track_information_reply(2, 2, 4, 2, 11637, 308);
  ASSERT_TRUE(platform::scsi::parse_track_information(r1.data(), r1.size(), t1));
  ASSERT_TRUE(platform::scsi::parse_track_information(r2.data(), r2.size(), t2));
  EXPECT_EQ(platform::scsi::tracks_from_toc(toc, s, {t1, t2}),
            (std::vector<platform::Track>{{1, 1, 0, 237, false, 1}, {2, 2, 11637, 308, false, 2}}));

  const auto extra = toc_reply({{0, 1, 0}, {0, 2, 20000}, {4, 3, 42000}, {4, 0xAA, 50000}});
  ASSERT_TRUE(platform::scsi::parse_toc(extra.data(), extra.size(), toc));
  platform::scsi::SessionInfo es;
  es.last_session = 2;
  es.first_track_of_last = 3;
  EXPECT_EQ(platform::scsi::tracks_from_toc(toc, es, {}),
            (std::vector<platform::Track>{{1, 1, 0, 20000, true, 0}, {2, 1, 20000, 10600, true, 0},
                                          {3, 2, 42000, 8000, false, 1}}));
}

// A full TOC (format 2) entry: session, ADR/control, TNO, POINT, MSF, zero,
// PMIN/PSEC/PFRAME: the address of `lba` (150 frames on).
std::vector<std::uint8_t> full_toc_entry(std::uint8_t session, std::uint8_t point, std::uint32_t lba) {
  const std::uint32_t f = lba + 150;
  return {session, 0x14, 0, point, 0, 0, 0, 0, static_cast<std::uint8_t>(f / 75 / 60), static_cast<std::uint8_t>(f / 75 % 60),
          static_cast<std::uint8_t>(f % 75)};
}

// Three data sessions from a drive that answers no READ TRACK INFORMATION:
// the full TOC tells the middle session from the first, and where each
// session's lead-out begins (here not the recorder's usual 11400 and 6900).
TEST(TocDecoding, TheFullTocPlacesTracksInTheirSessions) {
  using platform::scsi::TocEntry;
  std::vector<TocEntry> toc;
  const auto reply = toc_reply({{4, 1, 0}, {4, 2, 20000}, {4, 3, 40000}, {4, 0xAA, 45000}});
  ASSERT_TRUE(platform::scsi::parse_toc(reply.data(), reply.size(), toc));
  platform::scsi::SessionInfo s;
  s.last_session = 3;
  s.first_track_of_last = 3;
  std::vector<std::uint8_t> full = {0, 0, 1, 3};
  for (const auto& e : {full_toc_entry(1, 1, 0), full_toc_entry(1, 0xA2, 9000), full_toc_entry(2, 2, 20000),
                        full_toc_entry(2, 0xA2, 31000), full_toc_entry(3, 3, 40000), full_toc_entry(3, 0xA2, 45000)})
    full.insert(full.end(), e.begin(), e.end());
  full[1] = static_cast<std::uint8_t>(full.size() - 2);
  platform::scsi::FullToc f;
  ASSERT_TRUE(platform::scsi::parse_full_toc(full.data(), full.size(), f));
  EXPECT_EQ(platform::scsi::tracks_from_toc(toc, s, {}, &f),
            (std::vector<platform::Track>{{1, 1, 0, 9000, false, 1}, {2, 2, 20000, 11000, false, 1},
                                          {3, 3, 40000, 5000, false, 1}}));
  // Without it the middle session cannot be told from the first.
  EXPECT_EQ(platform::scsi::tracks_from_toc(toc, s, {}),
            (std::vector<platform::Track>{{1, 1, 0, 20000, false, 1}, {2, 1, 20000, 8600, false, 1},
                                          {3, 3, 40000, 5000, false, 1}}));
  // One that disagrees with the TOC (another disc's, or another format
  // read as this one) is not used.
  std::vector<std::uint8_t> other = full;
  other[other.size() - 3] = 0x55;  // the last session's lead-out elsewhere
  ASSERT_TRUE(platform::scsi::parse_full_toc(other.data(), other.size(), f));
  EXPECT_EQ(platform::scsi::tracks_from_toc(toc, s, {}, &f), platform::scsi::tracks_from_toc(toc, s, {}));
  // A reply cut before its descriptors is none.
  EXPECT_FALSE(platform::scsi::parse_full_toc(full.data(), 4, f));
}

TEST(TocDecoding, BrokenRepliesAreNoTableOfContents) {
  std::vector<platform::scsi::TocEntry> toc;
  const auto good = toc_reply({{4, 1, 0}, {4, 0xAA, 500}});
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"no lead-out", toc_reply({{4, 1, 0}, {4, 2, 500}})},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)},
      {"backwards", toc_reply({{4, 1, 900}, {4, 2, 100}, {4, 0xAA, 1000}})},
      {"only a lead-out", toc_reply({{4, 0xAA, 500}})},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::scsi::parse_toc(c.bytes.data(), c.bytes.size(), toc));
  }
  platform::scsi::SessionInfo s;
  const std::vector<std::uint8_t> short_session = {0, 2, 1, 1};
  EXPECT_FALSE(platform::scsi::parse_session_info(short_session.data(), short_session.size(), s));
  platform::scsi::TrackInformation t;
  const auto info = track_information_reply(1, 1, 4, 1, 0, 237);
  EXPECT_FALSE(platform::scsi::parse_track_information(info.data(), 20, t));
}

TEST_F(DeviceDriveModel, TracksComeFromTheDrivesTableOfContents) {
  model->toc = toc_reply({{0, 1, 0}, {4, 2, 400}, {4, 0xAA, 1000}});
  model->sessions = {0, 10, 1, 1, 0, 0x10, 1, 0, 0, 0, 0, 0};
  auto d = open();
  EXPECT_EQ(d->tracks(), (std::vector<platform::Track>{{1, 1, 0, 400, true, 0}, {2, 1, 400, 600, false, 1}}));
  // Asked of the drive once per disc.
  const int asked = model->toc_requests;
  d->tracks();
  EXPECT_EQ(model->toc_requests, asked);
}

TEST_F(DeviceDriveModel, ADriveWithoutTableOfContentsReportsNoTracks) {
  auto d = open();  // the model refuses READ TOC
  EXPECT_TRUE(d->tracks().empty());
}

// The station's wait: TEST UNIT READY a few times a second, sleeping in
// between, until a disc of another generation than the one done is in;
// then the eject: medium removal allowed, START STOP UNIT with LoEj.
TEST_F(DeviceDriveModel, AStationWaitsForTheNextDiscAndEjectsIt) {
  model->disc = false;
  auto d = open();
  const std::uint32_t before = d->media_generation();
  const int polls_before = model->polls;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(d->wait_for_disc(UINT32_MAX, 600));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(550));
  EXPECT_GE(model->polls - polls_before, 2);
  EXPECT_LE(model->polls - polls_before, 4) << "the wait polled faster than four times a second";

  // A disc put in: the drive's unit attention, then ready.
  model->disc = true;
  model->unit_attention = true;
  EXPECT_TRUE(d->wait_for_disc(UINT32_MAX, 600));
  const std::uint32_t in = d->media_generation();
  EXPECT_NE(in, before);
  EXPECT_EQ(d->sector_count(), 1000u);

  // Done with it: the same disc is no new one, and the wait sleeps.
  const int polls_in = model->polls;
  EXPECT_FALSE(d->wait_for_disc(in, 600));
  EXPECT_GE(model->polls - polls_in, 2);
  EXPECT_LE(model->polls - polls_in, 4) << "the wait polled faster than four times a second";

  ASSERT_TRUE(d->eject());
  ASSERT_EQ(model->tray.size(), 2u);
  EXPECT_EQ(model->tray[0], (std::vector<std::uint8_t>{0x1E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(model->tray[1], (std::vector<std::uint8_t>{0x1B, 0, 0, 0, 0x02, 0}));
  EXPECT_FALSE(model->disc);
  EXPECT_NE(d->media_generation(), in);
  EXPECT_FALSE(d->wait_for_disc(in, 300));
}

}  // namespace
