// The MMC commands beyond READ(10): READ CD with C2 error pointers, SET CD
// SPEED and SET STREAMING, the capabilities mode page, GET PERFORMANCE and
// the CD Read feature, built and decoded from byte strings laid out as the
// MMC standard lays them out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/device_drive_internal.h"
#include "platform/drives/scsi.h"

namespace {

namespace scsi = platform::scsi;

// ------------------------------------------------------------- READ CD --

struct ReadCdCase {
  const char* name;
  scsi::CdSector kind;
  bool c2;
  std::uint8_t byte1, byte9;  // expected sector type; what each sector holds
  std::uint32_t sector_bytes;
};

const ReadCdCase READ_CD_CASES[] = {
    {"audio", scsi::CdSector::AUDIO, false, 0x04, 0x10, 2352},
    {"audio_c2", scsi::CdSector::AUDIO, true, 0x04, 0x12, 2352 + 294},
    {"data", scsi::CdSector::DATA, false, 0x08, 0x10, 2048},
    {"data_c2", scsi::CdSector::DATA, true, 0x08, 0x12, 2048 + 294},
};

class ReadCdCommand : public ::testing::TestWithParam<ReadCdCase> {};

TEST_P(ReadCdCommand, LaysOutTheCdbAndSizesTheSector) {
  const ReadCdCase& c = GetParam();
  std::uint8_t cdb[12];
  std::memset(cdb, 0xAA, sizeof cdb);
  scsi::read_cd(cdb, 0x00012345, 0x010203, c.kind, c.c2);
  const std::uint8_t want[12] = {0xBE, c.byte1, 0x00, 0x01, 0x23, 0x45, 0x01, 0x02, 0x03, c.byte9, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 12), std::vector<std::uint8_t>(want, want + 12));
  EXPECT_EQ(scsi::read_cd_sector_bytes(c.kind, c.c2), c.sector_bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadCdCommand, ::testing::ValuesIn(READ_CD_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

// One CD-DA sector with its C2 pointer field, as READ CD with error field
// 01b returns it: 2352 bytes of audio, then 294 bytes whose bits flag the
// sector's bytes in order, the most significant bit of the first byte for
// byte 0.
TEST(ReadCdC2, CountsTheFlaggedBytesOfEachSector) {
  std::vector<std::uint8_t> block(2 * (2352 + 294), 0x5A);  // audio samples, then the fields
  std::uint8_t* c2_first = block.data() + 2352;
  std::uint8_t* c2_second = block.data() + 2352 + 294 + 2352;
  std::memset(c2_first, 0, 294);
  std::memset(c2_second, 0, 294);
  c2_first[0] = 0x81;   // bytes 0 and 7
  c2_first[1] = 0x80;   // byte 8
  c2_first[293] = 0x01; // byte 2351, the last
  EXPECT_EQ(scsi::c2_error_bytes(c2_first), 4u);
  EXPECT_EQ(scsi::c2_error_bytes(c2_second), 0u);
  c2_second[100] = 0xFF;  // a burst over eight bytes
  c2_second[101] = 0xF0;
  EXPECT_EQ(scsi::c2_error_bytes(c2_second), 12u);
  std::vector<std::uint8_t> all(294, 0xFF);
  EXPECT_EQ(scsi::c2_error_bytes(all.data()), 2352u);
}

// ------------------------------------------------------- refusals --

scsi::Reply check(std::uint8_t key, std::uint8_t asc) {
  scsi::Reply r;
  r.status = scsi::Status::CHECK_CONDITION;
  const std::uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, 0, 0, 0, 0, 0};
  std::memcpy(r.sense, sense, sizeof sense);
  r.sense_len = sizeof sense;
  return r;
}

TEST(RefusedCommand, OnlyAnIllegalRequestOfTheCommandItself) {
  EXPECT_TRUE(scsi::refused_command(check(5, 0x20)));   // invalid command operation code
  EXPECT_TRUE(scsi::refused_command(check(5, 0x24)));   // invalid field in CDB
  EXPECT_TRUE(scsi::refused_command(check(5, 0x64)));   // illegal mode for this track
  EXPECT_FALSE(scsi::refused_command(check(5, 0x21)));  // LBA out of range: the read's fault
  EXPECT_FALSE(scsi::refused_command(check(3, 0x11)));  // a medium error is the disc's
  EXPECT_FALSE(scsi::refused_command(check(2, 0x3A)));  // no disc
  scsi::Reply good;
  good.status = scsi::Status::GOOD;
  EXPECT_FALSE(scsi::refused_command(good));
  scsi::Reply node;
  node.status = scsi::Status::REFUSED;
  EXPECT_TRUE(scsi::refused_command(node));
}

// A READ CD of C2-carrying sectors that fails is judged as READ(10) is, in
// its own sector size.
TEST(ReadCdC2, AFailedReadDeliversTheSectorsBeforeTheNamedOne) {
  scsi::Reply r = check(3, 0x11);
  r.sense[0] |= 0x80;
  r.sense[6] = 103;  // Information: LBA 103
  const scsi::ReadVerdict v = scsi::judge_read(r, 100, 8, scsi::read_cd_sector_bytes(scsi::CdSector::AUDIO, true));
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.delivered, 3u);
  EXPECT_EQ(v.named, std::optional<std::uint32_t>(103));
}

// ------------------------------------------------------- read speed --

TEST(SetCdSpeed, NamesTheReadSpeedAndLeavesTheWriteSpeed) {
  std::uint8_t cdb[12];
  scsi::set_cd_speed(cdb, scsi::cd_speed_kbs(4));
  const std::uint8_t want[12] = {0xBB, 0, 0x02, 0xC2, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};  // 706 kB/s
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 12), std::vector<std::uint8_t>(want, want + 12));
  scsi::set_cd_speed(cdb, scsi::SPEED_MAX);
  EXPECT_EQ(cdb[2], 0xFF);
  EXPECT_EQ(cdb[3], 0xFF);
}

TEST(SetCdSpeed, SpeedsInKilobytesRoundUpFromTheCdRate) {
  EXPECT_EQ(scsi::cd_speed_kbs(1), 177);
  EXPECT_EQ(scsi::cd_speed_kbs(4), 706);
  EXPECT_EQ(scsi::cd_speed_kbs(10), 1764);
  EXPECT_EQ(scsi::cd_speed_kbs(48), 8468);
  EXPECT_LT(scsi::cd_speed_kbs(1000), scsi::SPEED_MAX);  // a number, never "the maximum" by accident
  EXPECT_NEAR(scsi::cd_speed_x(7056), 40.0, 1e-9);
}

TEST(SetStreaming, SendsOneDescriptorOfTheReadRate) {
  std::uint8_t cdb[12];
  scsi::set_streaming(cdb);
  EXPECT_EQ(cdb[0], 0xB6);
  EXPECT_EQ(cdb[10] << 8 | cdb[11], 28);
  std::uint8_t d[28];
  scsi::streaming_descriptor(d, 0x0005DF00, 706, false);
  const std::uint8_t want[28] = {0, 0, 0, 0,    0, 0, 0, 0,    0x00, 0x05, 0xDF, 0x00, 0, 0, 0x02, 0xC2,
                                 0, 0, 0x03, 0xE8, 0, 0, 0x02, 0xC2, 0, 0, 0x03, 0xE8};
  EXPECT_EQ(std::vector<std::uint8_t>(d, d + 28), std::vector<std::uint8_t>(want, want + 28));
  scsi::streaming_descriptor(d, 100, 706, true);
  EXPECT_EQ(d[0], 0x04);  // RDD
}

// MODE SENSE(10) replies: the 8-byte mode parameter header (mode data
// length, medium type, block descriptor length in bytes 6-7), any block
// descriptors, then page 2Ah: byte 5 the CD-DA and C2 bits, bytes 8-9 the
// maximum read speed, 14-15 the current read speed, in kB/s.
std::vector<std::uint8_t> capabilities_reply(std::uint8_t page_length, std::size_t block_descriptors,
                                              std::uint8_t caps5, std::uint16_t max_kbs, std::uint16_t cur_kbs) {
  std::vector<std::uint8_t> page(2 + 28, 0);
  page[0] = 0x2A;
  page[1] = page_length;
  page[2] = 0x03;  // reads CD-R and CD-RW
  page[5] = caps5;
  page[8] = static_cast<std::uint8_t>(max_kbs >> 8);
  page[9] = static_cast<std::uint8_t>(max_kbs);
  page[14] = static_cast<std::uint8_t>(cur_kbs >> 8);
  page[15] = static_cast<std::uint8_t>(cur_kbs);
  page.resize(2 + page_length);
  std::vector<std::uint8_t> d(8 + block_descriptors, 0);
  d[7] = static_cast<std::uint8_t>(block_descriptors);
  d.insert(d.end(), page.begin(), page.end());
  const std::size_t length = d.size() - 2;
  d[0] = static_cast<std::uint8_t>(length >> 8);
  d[1] = static_cast<std::uint8_t>(length);
  return d;
}

struct CapsCase {
  const char* name;
  std::vector<std::uint8_t> reply;
  bool present, cd_da, accurate, c2;
  std::uint16_t max_kbs, cur_kbs;
};

const CapsCase CAPS_CASES[] = {
    {"mmc2_page_of_24", capabilities_reply(24, 0, 0x13, 7056, 706), true, true, true, true, 7056, 706},
    {"mmc3_page_of_28", capabilities_reply(28, 0, 0x01, 8467, 8467), true, true, false, false, 8467, 8467},
    {"after_a_block_descriptor", capabilities_reply(24, 8, 0x10, 4234, 1411), true, false, false, true, 4234, 1411},
    {"page_cut_before_current_speed", capabilities_reply(10, 0, 0x11, 7056, 706), true, true, false, true, 7056, 0},
    {"another_page", [] {
       auto d = capabilities_reply(24, 0, 0x13, 7056, 706);
       d[8] = 0x01;
       return d;
     }(),
     false, false, false, false, 0, 0},
    {"header_only", std::vector<std::uint8_t>{0, 6, 0, 0, 0, 0, 0, 0}, false, false, false, false, 0, 0},
};

class CapabilitiesPage : public ::testing::TestWithParam<CapsCase> {};

TEST_P(CapabilitiesPage, DecodesSpeedsAndC2) {
  const CapsCase& c = GetParam();
  const scsi::Capabilities caps = scsi::parse_capabilities(c.reply.data(), c.reply.size());
  EXPECT_EQ(caps.present, c.present);
  EXPECT_EQ(caps.cd_da, c.cd_da);
  EXPECT_EQ(caps.cd_da_accurate, c.accurate);
  EXPECT_EQ(caps.c2_pointers, c.c2);
  EXPECT_EQ(caps.max_read_kbs, c.max_kbs);
  EXPECT_EQ(caps.current_read_kbs, c.cur_kbs);
}

INSTANTIATE_TEST_SUITE_P(Replies, CapabilitiesPage, ::testing::ValuesIn(CAPS_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CapabilitiesPage, BytesPastTheModeDataLengthAreNotTheDrives) {
  auto d = capabilities_reply(24, 0, 0x13, 7056, 706);
  d[1] = 8 - 2 + 2 + 10;  // the drive sent the page up to byte 11 only
  const scsi::Capabilities caps = scsi::parse_capabilities(d.data(), d.size());
  EXPECT_TRUE(caps.present);
  EXPECT_EQ(caps.max_read_kbs, 7056);
  EXPECT_EQ(caps.current_read_kbs, 0);
  std::uint8_t cdb[10];
  scsi::mode_sense_capabilities(cdb, 252);
  const std::uint8_t want[10] = {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 252, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 10), std::vector<std::uint8_t>(want, want + 10));
}

// GET PERFORMANCE (type 00h): an 8-byte header (data length, the Write bit
// in byte 4), then descriptors of start LBA, start performance, end LBA and
// end performance, kB/s.
TEST(GetPerformance, TakesTheReadSpeedAtTheEndOfTheFirstDescriptor) {
  std::uint8_t cdb[12];
  scsi::get_performance(cdb, 4);
  const std::uint8_t want[12] = {0xAC, 0x10, 0, 0, 0, 0, 0, 0, 0, 4, 0x00, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 12), std::vector<std::uint8_t>(want, want + 12));
  EXPECT_EQ(scsi::get_performance_alloc(4), 8 + 64);

  const std::vector<std::uint8_t> reply = {0, 0, 0, 20, 0, 0, 0, 0,  // 20 bytes follow the length
                                           0, 0, 0, 0,  0, 0, 0x0B, 0xB8,        // from LBA 0 at 3000 kB/s
                                           0, 0x05, 0x7F, 0xFF, 0, 0, 0x1B, 0x90};  // to 360447 at 7056 kB/s
  EXPECT_EQ(scsi::performance_read_kbs(reply.data(), reply.size()), 7056u);
  std::vector<std::uint8_t> write = reply;
  write[4] = 0x02;
  EXPECT_EQ(scsi::performance_read_kbs(write.data(), write.size()), 0u);
  std::vector<std::uint8_t> none = {0, 0, 0, 4, 0, 0, 0, 0};
  EXPECT_EQ(scsi::performance_read_kbs(none.data(), none.size()), 0u);
}

// GET CONFIGURATION: an 8-byte feature header, then feature descriptors
// (code, version/persistent/current, additional length, data). CD Read is
// 001Eh, its byte 4 holding DAP, C2 Flags (bit 1) and CD-Text (bit 0).
struct FeatureCase {
  const char* name;
  std::vector<std::uint8_t> reply;
  bool present, current, c2, cd_text;
};

const FeatureCase FEATURE_CASES[] = {
    {"with_c2", {0, 0, 0, 16, 0, 0, 0, 0x08, 0x00, 0x1E, 0x09, 0x04, 0x02, 0, 0, 0}, true, true, true, false},
    {"cd_text_no_c2", {0, 0, 0, 16, 0, 0, 0, 0x08, 0x00, 0x1E, 0x09, 0x04, 0x01, 0, 0, 0}, true, true, false, true},
    {"not_current", {0, 0, 0, 16, 0, 0, 0, 0x10, 0x00, 0x1E, 0x08, 0x04, 0x82, 0, 0, 0}, true, false, true, false},
    {"after_the_profile_list",
     {0, 0, 0, 24, 0, 0, 0, 0x08, 0x00, 0x00, 0x03, 0x04, 0x00, 0x08, 0x01, 0x00,
      0x00, 0x1E, 0x09, 0x04, 0x02, 0, 0, 0},
     true, true, true, false},
    {"absent", {0, 0, 0, 4, 0, 0, 0, 0x08}, false, false, false, false},
    {"cut_by_the_length", {0, 0, 0, 4, 0, 0, 0, 0x08, 0x00, 0x1E, 0x09, 0x04, 0x02, 0, 0, 0}, false, false, false, false},
};

class CdReadFeature : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(CdReadFeature, SaysWhetherC2IsOffered) {
  const FeatureCase& c = GetParam();
  const scsi::CdReadFeature f = scsi::parse_cd_read_feature(c.reply.data(), c.reply.size());
  EXPECT_EQ(f.present, c.present);
  EXPECT_EQ(f.current, c.current);
  EXPECT_EQ(f.c2, c.c2);
  EXPECT_EQ(f.cd_text, c.cd_text);
}

INSTANTIATE_TEST_SUITE_P(Replies, CdReadFeature, ::testing::ValuesIn(FEATURE_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CdReadFeature, AsksForThatOneFeature) {
  std::uint8_t cdb[10];
  scsi::get_feature(cdb, scsi::FEATURE_CD_READ, 16);
  const std::uint8_t want[10] = {0x46, 0x02, 0x00, 0x1E, 0, 0, 0, 0, 16, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 10), std::vector<std::uint8_t>(want, want + 10));
}

// ------------------------------------------- the device's read speed --

// A drive that takes SET CD SPEED or refuses it, and reports its speed in
// the capabilities page or only through GET PERFORMANCE.
struct SpeedModel {
  bool takes_set_cd_speed = true, takes_streaming = true, page_has_speed = true;
  std::uint32_t speed_kbs = 7056;
  std::vector<std::vector<std::uint8_t>> commands;  // every CDB after INQUIRY
  std::vector<std::uint8_t> streaming;             // the descriptor SET STREAMING sent

  scsi::Reply run(const std::uint8_t* cdb, std::size_t cdb_len, std::uint8_t* data, std::uint32_t len) {
    scsi::Reply r;
    r.status = scsi::Status::GOOD;
    if (cdb[0] == 0x12) return r;  // INQUIRY: nameless
    commands.emplace_back(cdb, cdb + cdb_len);
    switch (cdb[0]) {
      case 0xBB:
        if (!takes_set_cd_speed) return check(5, 0x20);
        speed_kbs = (cdb[2] << 8 | cdb[3]) == 0xFFFF ? 7056 : std::min<std::uint32_t>(cdb[2] << 8 | cdb[3], 7056);
        return r;
      case 0xB6:
        if (!takes_streaming) return check(5, 0x20);
        streaming.assign(data, data + len);
        speed_kbs = (data[0] & 0x04) ? 7056 : (data[12] << 24 | data[13] << 16 | data[14] << 8 | data[15]);
        return r;
      case 0x5A: {
        const auto reply = capabilities_reply(24, 0, 0x13, 7056, page_has_speed ? static_cast<std::uint16_t>(speed_kbs) : 0);
        std::memset(data, 0, len);
        std::memcpy(data, reply.data(), std::min<std::size_t>(len, reply.size()));
        r.resid = len > reply.size() ? static_cast<std::uint32_t>(len - reply.size()) : 0;
        return r;
      }
      case 0xAC: {
        std::memset(data, 0, len);
        data[3] = 20;
        for (int i = 0; i < 4; ++i) data[8 + 12 + i] = static_cast<std::uint8_t>(speed_kbs >> (24 - 8 * i));
        return r;
      }
      case 0x25:  // READ CAPACITY: 1000 sectors
        std::memset(data, 0, len);
        data[2] = 0x03;
        data[3] = 0xE7;
        return r;
      default:
        return r;
    }
  }
};

std::unique_ptr<platform::DriveProvider> over(const std::shared_ptr<SpeedModel>& m) {
  std::string error;
  auto d = platform::device_drive_over("/dev/null", [m](int, const std::uint8_t* cdb, std::size_t cdb_len, std::uint8_t* data,
                                                         std::uint32_t len, unsigned) { return m->run(cdb, cdb_len, data, len); },
                                       error);
  EXPECT_TRUE(d) << error;
  return d;
}

std::vector<std::uint8_t> opcodes(const SpeedModel& m) {
  std::vector<std::uint8_t> ops;
  for (const auto& c : m.commands) ops.push_back(c[0]);
  return ops;
}

TEST(DeviceReadSpeed, SetCdSpeedThenTheSpeedTheDriveReports) {
  auto m = std::make_shared<SpeedModel>();
  auto d = over(m);
  m->commands.clear();
  const platform::ReadSpeedAnswer a = d->set_read_speed(4);
  EXPECT_TRUE(a.set);
  EXPECT_EQ(a.note, "");
  EXPECT_NEAR(a.reported_x, 706 / 176.4, 1e-9);
  ASSERT_EQ(opcodes(*m), (std::vector<std::uint8_t>{0xBB, 0x5A}));
  EXPECT_EQ(m->commands[0][2] << 8 | m->commands[0][3], 706);
  EXPECT_NEAR(d->set_read_speed(0).reported_x, 40.0, 1e-9);  // the maximum: 0xFFFF
  EXPECT_EQ(m->commands[2][2] << 8 | m->commands[2][3], 0xFFFF);
}

TEST(DeviceReadSpeed, ARefusedSetCdSpeedIsAskedBySetStreaming) {
  auto m = std::make_shared<SpeedModel>();
  m->takes_set_cd_speed = false;
  auto d = over(m);
  m->commands.clear();
  const platform::ReadSpeedAnswer a = d->set_read_speed(8);
  EXPECT_TRUE(a.set);
  EXPECT_EQ(a.note, "set by SET STREAMING (SET CD SPEED refused)");
  EXPECT_NEAR(a.reported_x, 1412 / 176.4, 1e-9);
  ASSERT_EQ(m->streaming.size(), 28u);
  EXPECT_EQ(m->streaming[11], 0xE7);  // up to the last sector, 999
  EXPECT_EQ(m->streaming[14] << 8 | m->streaming[15], 1412);
  EXPECT_EQ(d->set_read_speed(0).reported_x, 40.0);
  EXPECT_EQ(m->streaming[0], 0x04);  // the maximum again: the drive's own performance restored
}

TEST(DeviceReadSpeed, ASpeedNotInThePageComesFromGetPerformance) {
  auto m = std::make_shared<SpeedModel>();
  m->page_has_speed = false;
  auto d = over(m);
  m->commands.clear();
  const platform::ReadSpeedAnswer a = d->set_read_speed(10);
  EXPECT_TRUE(a.set);
  EXPECT_NEAR(a.reported_x, 1764 / 176.4, 1e-9);
  EXPECT_EQ(opcodes(*m), (std::vector<std::uint8_t>{0xBB, 0x5A, 0xAC}));
}

TEST(DeviceReadSpeed, ADriveThatRefusesBothSaysSo) {
  auto m = std::make_shared<SpeedModel>();
  m->takes_set_cd_speed = m->takes_streaming = false;
  auto d = over(m);
  const platform::ReadSpeedAnswer a = d->set_read_speed(4);
  EXPECT_FALSE(a.set);
  EXPECT_EQ(a.note, "the drive refused SET CD SPEED and SET STREAMING (ILLEGAL REQUEST 20/00)");
  EXPECT_NEAR(a.reported_x, 40.0, 1e-9);  // what it reads at
}

}  // namespace
