// C2 error pointers through the drives: the simulated drive's c2 key and the
// notes its reads leave, and the device provider reading data sectors with
// READ CD and their pointers, or saying why it cannot.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/device_drive_internal.h"
#include "platform/drives/scsi.h"
#include "platform/drives/simulated_drive.h"
#include "platform/machine/clock.h"

namespace {

namespace scsi = platform::scsi;
using platform::C2Note;

// ------------------------------------------------------ simulated drive --

TEST(SimulatedC2, TheProfileKeyTakesRangesAndSectors) {
  platform::SimProfile p;
  std::string error;
  ASSERT_TRUE(platform::parse_sim_profile("sectors = 1000\nc2 = 10-12:40, 20:2352\nc2 = 30:1\n", "", p, error)) << error;
  EXPECT_EQ(p.c2, (std::vector<platform::SimProfile::C2Run>{{10, 12, 40}, {20, 20, 2352}, {30, 30, 1}}));
  struct Bad {
    const char* text;
    const char* error;
  };
  for (const Bad& b : {Bad{"c2 = 10-12\n", "line 1: c2: FIRST-LAST:N or SECTOR:N (N C2 error bytes, 1 to 2352)"},
                       Bad{"c2 = 10:0\n", "line 1: c2: FIRST-LAST:N or SECTOR:N (N C2 error bytes, 1 to 2352)"},
                       Bad{"c2 = 10:2353\n", "line 1: c2: FIRST-LAST:N or SECTOR:N (N C2 error bytes, 1 to 2352)"},
                       Bad{"c2 = 12-10:5\n", "line 1: c2: 12-10:5 ends before it starts"}}) {
    platform::SimProfile q;
    EXPECT_FALSE(platform::parse_sim_profile(b.text, "", q, error)) << b.text;
    EXPECT_EQ(error, b.error);
  }
}

TEST(SimulatedC2, ReadsNoteTheC2SectorsTheyDeliverOnceAskedTo) {
  platform::SimProfile p;
  p.sectors = 1000;
  p.c2 = {{10, 12, 40}, {20, 20, 7}};
  p.unreadable = {{15, 15}};
  platform::VirtualClock clock;
  platform::SimulatedDrive d(p, nullptr, &clock);
  std::vector<std::uint8_t> buf(64 * 2048);
  ASSERT_EQ(d.read(0, 14, buf.data()), 0);
  EXPECT_TRUE(d.take_c2().empty());  // not asked for
  std::string why;
  ASSERT_TRUE(d.use_c2(true, why));
  EXPECT_NE(d.read(8, 16, buf.data()), 0);  // fails at 15: 8..14 delivered
  EXPECT_EQ(d.take_c2(), (std::vector<C2Note>{{10, 40}, {11, 40}, {12, 40}}));
  EXPECT_TRUE(d.take_c2().empty());  // taken
  ASSERT_EQ(d.read(16, 8, buf.data()), 0);
  ASSERT_EQ(d.read(20, 1, buf.data()), 0);  // read twice, noted twice
  EXPECT_EQ(d.take_c2(), (std::vector<C2Note>{{20, 7}, {20, 7}}));
  ASSERT_TRUE(d.use_c2(false, why));
  ASSERT_EQ(d.read(10, 1, buf.data()), 0);
  EXPECT_TRUE(d.take_c2().empty());
}

// --------------------------------------------------------- device drive --

// A drive of 1000 sectors of Mode 1 data, some of them with C2 errors, that
// offers C2 in its CD Read feature or its capabilities page, or not at all,
// and may refuse READ CD.
struct C2Model {
  bool feature_c2 = true, page_c2 = false, refuse_read_cd = false, mode2 = false;
  bool ignores_c2_field = false;  // sends 2048 bytes a sector whatever the error field asks
  std::uint32_t audio_from = UINT32_MAX;  // sectors from here on are audio (track 2), in the TOC too
  std::map<std::uint32_t, std::uint32_t> c2;  // sector -> flagged bytes
  std::uint32_t unreadable = UINT32_MAX;
  std::vector<std::uint8_t> opcodes;

  static std::uint8_t byte_of(std::uint32_t sector, std::uint32_t i) { return static_cast<std::uint8_t>(sector * 13 + i); }
  static scsi::Reply check(std::uint8_t key, std::uint8_t asc, std::uint32_t info = UINT32_MAX) {
    scsi::Reply r;
    r.status = scsi::Status::CHECK_CONDITION;
    const std::uint8_t s[18] = {static_cast<std::uint8_t>(info == UINT32_MAX ? 0x70 : 0xF0), 0, key,
                                static_cast<std::uint8_t>(info >> 24), static_cast<std::uint8_t>(info >> 16),
                                static_cast<std::uint8_t>(info >> 8), static_cast<std::uint8_t>(info), 10, 0, 0, 0, 0, asc};
    std::memcpy(r.sense, s, sizeof s);
    r.sense_len = sizeof s;
    return r;
  }

  // Audio sectors: READ CD of CD-DA alone reads them, 2352 bytes (and the
  // C2 pointers when asked); READ(10) fails with an illegal mode.
  scsi::Reply read_audio(const std::uint8_t* cdb, std::uint32_t lba, std::uint8_t* data, std::uint32_t len) {
    if (cdb[0] != 0xBE || ((cdb[1] >> 2) & 7) != 1) return check(5, 0x64);
    const std::uint32_t count = static_cast<std::uint32_t>(cdb[6] << 16 | cdb[7] << 8 | cdb[8]);
    const bool c2_field = cdb[9] & 0x02;
    const std::uint32_t size = 2352 + (c2_field ? 294 : 0);
    EXPECT_EQ(len, count * size);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t s = lba + i;
      if (s == unreadable) return check(3, 0x11, s);
      std::uint8_t* frame = data + static_cast<std::size_t>(i) * size;
      for (std::uint32_t k = 0; k < 2352; ++k) frame[k] = byte_of(s, k);
      if (c2_field && c2.count(s))
        for (std::uint32_t bit = 0; bit < c2[s]; ++bit) frame[2352 + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    scsi::Reply r;
    r.status = scsi::Status::GOOD;
    return r;
  }

  scsi::Reply run(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t len) {
    scsi::Reply r;
    r.status = scsi::Status::GOOD;
    opcodes.push_back(cdb[0]);
    if (data != nullptr) std::memset(data, 0, len);
    switch (cdb[0]) {
      case 0x46:
        if (cdb[1] == 0x02 && (cdb[2] << 8 | cdb[3]) == 0x001E) {
          const std::uint8_t f[] = {0, 0, 0, 12, 0, 0, 0, 0x08, 0x00, 0x1E, 0x09, 0x04,
                                    static_cast<std::uint8_t>(feature_c2 ? 0x02 : 0x00), 0, 0, 0};
          std::memcpy(data, f, std::min<std::size_t>(len, sizeof f));
        } else if (len >= 8) {
          data[7] = 0x08;
        }
        return r;
      case 0x5A: {
        const std::uint8_t page[] = {0, 30, 0, 0, 0, 0, 0, 0, 0x2A, 24, 0, 0, 0, static_cast<std::uint8_t>(page_c2 ? 0x10 : 0)};
        std::memcpy(data, page, std::min<std::size_t>(len, sizeof page));
        return r;
      }
      case 0x25:
        data[2] = 0x03;
        data[3] = 0xE7;
        return r;
      case 0x43: {  // READ TOC: format 0 the tracks, format 1 the one session
        if ((cdb[2] & 0x0F) == 1) {
          const std::uint8_t session[12] = {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0};
          std::memcpy(data, session, std::min<std::size_t>(len, sizeof session));
          return r;
        }
        std::vector<std::uint8_t> toc = {0, 0, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0};
        if (audio_from != UINT32_MAX) {
          toc[3] = 2;
          const std::uint8_t a[8] = {0, 0x10, 2, 0, static_cast<std::uint8_t>(audio_from >> 24), static_cast<std::uint8_t>(audio_from >> 16),
                                     static_cast<std::uint8_t>(audio_from >> 8), static_cast<std::uint8_t>(audio_from)};
          toc.insert(toc.end(), a, a + 8);
        }
        const std::uint8_t out[8] = {0, 0x10, 0xAA, 0, 0, 0, 0x03, 0xE8};  // lead-out at 1000
        toc.insert(toc.end(), out, out + 8);
        toc[1] = static_cast<std::uint8_t>(toc.size() - 2);
        std::memcpy(data, toc.data(), std::min<std::size_t>(len, toc.size()));
        return r;
      }
      case 0x52:  // READ TRACK INFORMATION: not a CD-ROM drive's
        return check(5, 0x20);
      case 0x28:
      case 0xBE: {
        const bool read_cd = cdb[0] == 0xBE;
        if (read_cd && refuse_read_cd) return check(5, 0x20);
        const std::uint32_t lba = static_cast<std::uint32_t>(cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
        if (lba >= audio_from) return read_audio(cdb, lba, data, len);
        if (read_cd && ((cdb[1] >> 2) & 7) != (mode2 ? 4 : 2)) return check(5, 0x64);  // not this track's mode
        const std::uint32_t count = read_cd ? static_cast<std::uint32_t>(cdb[6] << 16 | cdb[7] << 8 | cdb[8])
                                            : static_cast<std::uint32_t>(cdb[7] << 8 | cdb[8]);
        const std::uint32_t size = read_cd && !ignores_c2_field ? 2048 + 294 : 2048;
        if (read_cd) {
          EXPECT_EQ(cdb[9], 0x12);  // user data and the C2 pointers
        }
        if (read_cd && ignores_c2_field) r.resid = len - count * size;
        else EXPECT_EQ(len, count * size);
        for (std::uint32_t i = 0; i < count; ++i) {
          const std::uint32_t s = lba + i;
          if (s == unreadable) return check(3, 0x11, s);
          std::uint8_t* sector = data + static_cast<std::size_t>(i) * size;
          for (std::uint32_t k = 0; k < 2048; ++k) sector[k] = byte_of(s, k);
          if (read_cd && c2.count(s))
            for (std::uint32_t bit = 0; bit < c2[s]; ++bit) sector[2048 + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
        return r;
      }
      default:
        return r;
    }
  }
};

std::unique_ptr<platform::DriveProvider> over(const std::shared_ptr<C2Model>& m) {
  std::string error;
  auto d = platform::device_drive_over(
      "/dev/null", [m](int, const std::uint8_t* cdb, std::size_t, std::uint8_t* data, std::uint32_t len, unsigned) {
        return m->run(cdb, data, len);
      },
      error);
  EXPECT_TRUE(d) << error;
  return d;
}

bool holds_disc_data(const std::vector<std::uint8_t>& buf, std::uint32_t start, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    for (std::uint32_t k = 0; k < 2048; ++k)
      if (buf[i * 2048 + k] != C2Model::byte_of(start + i, k)) return false;
  return true;
}

TEST(DeviceC2, DataSectorsComeByReadCdWithTheirC2Errors) {
  for (const bool mode2 : {false, true}) {
    SCOPED_TRACE(mode2 ? "Mode 2 Form 1" : "Mode 1");
    auto m = std::make_shared<C2Model>();
    m->mode2 = mode2;
    m->c2 = {{103, 5}, {104, 2352}, {140, 1}};
    m->unreadable = 106;
    auto d = over(m);
    std::string why;
    ASSERT_TRUE(d->use_c2(true, why)) << why;
    std::vector<std::uint8_t> buf(64 * 2048);
    ASSERT_EQ(d->read(100, 4, buf.data()), 0);
    EXPECT_TRUE(holds_disc_data(buf, 100, 4));
    EXPECT_EQ(d->take_c2(), (std::vector<C2Note>{{103, 5}}));
    // A failed read: the sectors before the named one arrive, with their notes.
    m->opcodes.clear();
    EXPECT_NE(d->read(104, 8, buf.data()), 0);
    EXPECT_EQ(m->opcodes, std::vector<std::uint8_t>{0xBE});  // once, never again behind the caller's back
    EXPECT_TRUE(holds_disc_data(buf, 104, 2));
    EXPECT_EQ(d->take_c2(), (std::vector<C2Note>{{104, 2352}}));
    ASSERT_TRUE(d->use_c2(false, why));
    m->opcodes.clear();
    ASSERT_EQ(d->read(140, 1, buf.data()), 0);
    EXPECT_EQ(m->opcodes, std::vector<std::uint8_t>{0x28});  // READ(10) again
    EXPECT_TRUE(d->take_c2().empty());
  }
}

TEST(DeviceC2, ADriveWithoutC2OrRefusingReadCdSaysWhyAndReadsAsBefore) {
  struct Case {
    const char* name;
    bool feature_c2, page_c2, refuse;
    bool ignores = false;
    bool used = false;
    const char* why;
  };
  for (const Case& k : {Case{"feature", true, false, false, false, true, ""}, Case{"page only", false, true, false, false, true, ""},
                        Case{"neither", false, false, false, false, false, "the drive offers no C2 error pointers"},
                        Case{"refused", true, false, true, false, false,
                             "the drive refused READ CD with C2 error pointers (ILLEGAL REQUEST 20/00)"},
                        // As QEMU's ATAPI drive does: the error field masked off.
                        Case{"field ignored", true, false, false, true, false,
                             "the drive answers READ CD without the C2 error pointers asked for"}}) {
    SCOPED_TRACE(k.name);
    auto m = std::make_shared<C2Model>();
    m->feature_c2 = k.feature_c2;
    m->page_c2 = k.page_c2;
    m->refuse_read_cd = k.refuse;
    m->ignores_c2_field = k.ignores;
    auto d = over(m);
    std::string why;
    EXPECT_EQ(d->use_c2(true, why), k.used);
    EXPECT_EQ(why, k.why);
    std::vector<std::uint8_t> buf(8 * 2048);
    ASSERT_EQ(d->read(200, 8, buf.data()), 0);
    EXPECT_TRUE(holds_disc_data(buf, 200, 8));
  }
}

// A mixed-mode disc: data track 1, audio track 2 from sector 100. Asked
// for audio, the provider reads the audio sectors by READ CD of CD-DA with
// their C2 pointers (C2 off for data), the data ones by READ(10).
TEST(DeviceAudio, AudioSectorsComeByReadCdWithTheirC2Errors) {
  for (const bool c2_offered : {true, false}) {
    SCOPED_TRACE(c2_offered ? "C2 offered" : "no C2");
    auto m = std::make_shared<C2Model>();
    m->audio_from = 100;
    m->feature_c2 = c2_offered;
    m->c2 = {{98, 3}, {102, 40}, {103, 2352}};
    m->unreadable = 120;
    auto d = over(m);
    std::vector<std::uint8_t> buf(64 * 2048);
    EXPECT_NE(d->read(100, 1, buf.data()), 0);  // READ(10) of an audio sector fails
    std::string why;
    ASSERT_TRUE(d->read_audio_sectors(true, why)) << why;
    m->opcodes.clear();
    ASSERT_EQ(d->read(95, 10, buf.data()), 0);
    EXPECT_TRUE(holds_disc_data(buf, 95, 10));  // an audio frame's first 2048 bytes
    EXPECT_EQ(m->opcodes, (std::vector<std::uint8_t>{0x28, 0xBE}));
    EXPECT_EQ(d->take_c2(), c2_offered ? (std::vector<C2Note>{{102, 40}, {103, 2352}}) : std::vector<C2Note>{});
    m->opcodes.clear();
    EXPECT_NE(d->read(110, 20, buf.data()), 0);  // fails at 120, once
    EXPECT_EQ(m->opcodes, std::vector<std::uint8_t>{0xBE});
    EXPECT_TRUE(holds_disc_data(buf, 110, 10));
    EXPECT_EQ(d->last_failed_sector(), std::optional<std::uint32_t>(120));
    ASSERT_TRUE(d->read_audio_sectors(false, why));
    EXPECT_NE(d->read(100, 1, buf.data()), 0);
  }
}

}  // namespace
