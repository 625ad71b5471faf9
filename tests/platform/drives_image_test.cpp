// Image providers, the command-line drive arguments and the device provider.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/drives/device_drive.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/drives/image_drive.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

// A folder of our own: other test programs share the test folder.
const std::string TMP = [] {
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/drives";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}();
constexpr std::uint32_t SECTORS = 40;

// The 2048 data bytes of sector s: its number, then a running pattern.
std::vector<std::uint8_t> sector_data(std::uint32_t s) {
  std::vector<std::uint8_t> d(2048);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(s * 7 + i);
  std::memcpy(d.data(), &s, 4);
  if (s == 16) std::memcpy(d.data(), "\x01" "CD001", 6);  // looks like a volume descriptor
  return d;
}

std::string write_plain(const std::string& name, std::uint32_t sectors, size_t extra_bytes = 0) {
  const std::string path = TMP + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const auto d = sector_data(s);
    f.write(reinterpret_cast<const char*>(d.data()), 2048);
  }
  const auto d = sector_data(sectors);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(extra_bytes));
  return path;
}

// A raw MODE1/2352 track as a CD recorder writes it: sync, BCD address
// (sector 0 is 00:02:00), mode byte, 2048 data bytes, EDC/ECC (left zero:
// readers of cooked sectors skip it).
std::string raw_sector(std::uint32_t s) {
  std::uint8_t raw[2352] = {};
  std::memset(raw + 1, 0xff, 10);
  const std::uint32_t lba = s + 150;
  const auto bcd = [](std::uint32_t v) { return static_cast<std::uint8_t>(v / 10 * 16 + v % 10); };
  raw[12] = bcd(lba / 75 / 60);
  raw[13] = bcd(lba / 75 % 60);
  raw[14] = bcd(lba % 75);
  raw[15] = 1;
  const auto d = sector_data(s);
  std::memcpy(raw + 16, d.data(), 2048);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

std::string write_bin_cue(const std::string& name) {
  const std::string bin = TMP + "/" + name + ".bin";
  std::ofstream f(bin, std::ios::binary | std::ios::trunc);
  for (std::uint32_t s = 0; s < SECTORS; ++s) f << raw_sector(s);
  const std::string cue = TMP + "/" + name + ".cue";
  std::ofstream c(cue, std::ios::trunc);
  c << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  return cue;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}
void put_be64(std::string& out, std::uint64_t v) {
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}

// A Nero image of one mode 1 track written track-at-once: the 2048-byte
// sectors, then the chunks ("ETNF" with 32-bit or "ETN2" with 64-bit fields:
// offset, length, mode 0, start sector, 0; then "END!"), then the footer
// ("NERO" + 32-bit or "NER5" + 64-bit offset of the first chunk).
std::string nrg_image(bool v55, std::uint32_t sectors = SECTORS) {
  std::string out;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const auto d = sector_data(s);
    out.append(reinterpret_cast<const char*>(d.data()), 2048);
  }
  const std::uint64_t first = out.size();
  if (v55) {
    out += "ETN2";
    put_be32(out, 32);
    put_be64(out, 0);
    put_be64(out, static_cast<std::uint64_t>(sectors) * 2048);
    put_be32(out, 0);
    put_be32(out, 0);
    put_be64(out, 0);
  } else {
    out += "ETNF";
    put_be32(out, 20);
    for (std::uint32_t v : {0u, sectors * 2048, 0u, 0u, 0u}) put_be32(out, v);
  }
  out += "END!";
  put_be32(out, 0);
  if (v55) {
    out += "NER5";
    put_be64(out, first);
  } else {
    out += "NERO";
    put_be32(out, static_cast<std::uint32_t>(first));
  }
  return out;
}

// A disc-at-once Nero image of one raw mode 1 track: a 150-sector pregap,
// the 2352-byte sectors, then "DAOX": 22 bytes (chunk size, catalogue
// number, 3 bytes, first and last track), and per track 10 zero bytes, the
// sector size, 4 bytes of mode, index 0, index 1 and end offsets (64-bit).
std::string nrg_dao_image() {
  std::string out(150 * 2352, '\0');
  const std::uint64_t index1 = out.size();
  for (std::uint32_t s = 0; s < SECTORS; ++s) out += raw_sector(s);
  const std::uint64_t first = out.size();
  out += "DAOX";
  put_be32(out, 22 + 42);
  put_be32(out, 22 + 42);
  out += std::string(13, '\0') + std::string(3, '\0') + '\x01' + '\x01';
  out += std::string(10, '\0');
  put_be32(out, 2352);
  out += std::string("\x00\x00\x00\x00", 4);
  put_be64(out, 0);
  put_be64(out, index1);
  put_be64(out, first);
  out += "END!";
  put_be32(out, 0);
  out += "NER5";
  put_be64(out, first);
  return out;
}

std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = TMP + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

void expect_sectors(platform::DriveProvider& d, std::uint32_t start, std::uint32_t count) {
  std::vector<std::uint8_t> buf(count * 2048);
  ASSERT_EQ(d.read(start, count, buf.data()), 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto want = sector_data(start + i);
    EXPECT_EQ(std::memcmp(buf.data() + i * 2048, want.data(), 2048), 0) << "sector " << start + i;
  }
}

TEST(ImageDrive, PlainImageReadsSectorsAndFailsPastItsEnd) {
  std::string error;
  auto d = platform::open_image(write_plain("plain.iso", SECTORS), error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->sector_count(), SECTORS);
  EXPECT_EQ(d->short_name(), "plain");
  expect_sectors(*d, 0, SECTORS);
  expect_sectors(*d, 16, 1);
  // The transfer delivers what the image holds, then fails.
  std::vector<std::uint8_t> buf(4 * 2048, 0xEE);
  EXPECT_EQ(d->read(SECTORS - 2, 4, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(std::memcmp(buf.data() + 2048, sector_data(SECTORS - 1).data(), 2048), 0);
  EXPECT_EQ(buf[2 * 2048], 0xEE);
  EXPECT_EQ(d->read(SECTORS, 1, buf.data()), platform::ERROR_NOT_READY);
}

TEST(ImageDrive, ATruncatedLastSectorReadsZeroFilled) {
  std::string error;
  auto d = platform::open_image(write_plain("short.iso", 20, 100), error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->sector_count(), 21u);
  std::vector<std::uint8_t> buf(2048, 0xEE);
  ASSERT_EQ(d->read(20, 1, buf.data()), 0);
  EXPECT_EQ(std::memcmp(buf.data(), sector_data(20).data(), 100), 0);
  EXPECT_EQ(buf[100], 0);
  EXPECT_EQ(buf[2047], 0);
}

// Raw MODE1/2352 tracks; the cue sheet common burning tools write for a
// data disc, one MODE1/2048 track over a plain 2048-byte image (alone or
// after an audio track in the same file). Each found through the .cue or
// the .bin; a plain image named .bin without a cue read as the plain image
// it is.
TEST(ImageDrive, BinCueImagesReadTheSameData) {
  const std::string cue = write_bin_cue("raw");
  const std::string plain = write_plain("cooked.bin", SECTORS);
  std::ofstream(TMP + "/cooked.cue", std::ios::trunc)
      << "REM made by a burning tool\r\nFILE \"cooked.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n";
  // Two seconds (150 sectors) of audio first, then the data track.
  std::string mixed(150 * 2352, '\x11');
  {
    std::ifstream in(plain, std::ios::binary);
    mixed.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(TMP + "/mixed.bin", std::ios::binary | std::ios::trunc) << mixed;
  std::ofstream(TMP + "/mixed.cue", std::ios::trunc)
      << "FILE mixed.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 MODE1/2048\n  INDEX 00 00:01:74\n"
         "  INDEX 01 00:02:00\n";
  // A plain image named .bin with no cue sheet beside it.
  const std::string lone = write_plain("lone.bin", SECTORS);
  for (const std::string& path : {cue, TMP + "/raw.bin", TMP + "/cooked.cue", plain, lone}) {
    SCOPED_TRACE(path);
    std::string error;
    auto d = platform::open_image(path, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->sector_count(), SECTORS);
    expect_sectors(*d, 0, SECTORS);
    expect_sectors(*d, 17, 3);
    std::vector<std::uint8_t> buf(3 * 2048, 0xEE);
    EXPECT_EQ(d->read(SECTORS - 1, 3, buf.data()), platform::ERROR_NOT_READY);
    EXPECT_EQ(std::memcmp(buf.data(), sector_data(SECTORS - 1).data(), 2048), 0);
  }
  // The data track after the audio lies where the disc has it: sector 150
  // is its first, and the audio before it reads as no data.
  std::string error;
  auto d = platform::open_image(TMP + "/mixed.cue", error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->sector_count(), 150 + SECTORS);
  const std::vector<platform::Track> want = {{1, 1, 0, 150, true, 0}, {2, 1, 150, SECTORS, false, 1}};
  EXPECT_EQ(d->tracks(), want);
  std::vector<std::uint8_t> buf(2048);
  ASSERT_EQ(d->read(150 + 17, 1, buf.data()), 0);
  EXPECT_EQ(std::memcmp(buf.data(), sector_data(17).data(), 2048), 0);
  EXPECT_EQ(d->read(149, 1, buf.data()), platform::ERROR_NOT_READY);
}

// Images the program could only answer "Disk Drive not ready" or nonsense
// for are refused at the start, each with its reason in one line.
TEST(ImageDrive, ImagesWithoutADiscToShowAreRefusedSayingWhy) {
  std::ofstream(TMP + "/audio.bin", std::ios::binary | std::ios::trunc) << std::string(40 * 2352, '\x22');
  std::ofstream(TMP + "/audio.cue", std::ios::trunc) << "FILE \"audio.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n";
  std::ofstream(TMP + "/lost.cue", std::ios::trunc) << "FILE \"gone away.bin\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n";
  std::ofstream(TMP + "/text.iso", std::ios::trunc) << std::string(50000, 't');
  std::ofstream(TMP + "/zeros.iso", std::ios::binary | std::ios::trunc) << std::string(40 * 2048, '\0');
  std::ofstream(TMP + "/tiny.iso", std::ios::trunc) << "hello\n";
  const std::string bare = write_plain("nodesc.bin", SECTORS);
  std::ofstream(TMP + "/nodesc.cue", std::ios::trunc) << "FILE nodesc.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n";
  {  // sector 16 of that image loses its descriptor
    std::fstream f(bare, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(16 * 2048);
    f.write("\0\0\0\0\0\0", 6);
  }
  struct Case { std::string path; std::string says; };
  const Case cases[] = {
      {TMP + "/lost.cue", "the file \"gone away.bin\" named in " + TMP + "/lost.cue is missing"},
      {TMP + "/text.iso", "no ISO 9660 or High Sierra volume descriptor at sector 16, nor a UDF anchor at sector 256"},
      {TMP + "/zeros.iso", "no ISO 9660 or High Sierra volume descriptor at sector 16, nor a UDF anchor at sector 256"},
      {TMP + "/tiny.iso", "no sector 16"},
      {TMP + "/nodesc.cue", "no ISO 9660 or High Sierra volume descriptor at sector 16, nor a UDF anchor at sector 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(platform::add_drive_from_argument(c.path, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_EQ(platform::drive_count(), 0);
}

// An audio disc has no volume to refuse it for: its frames are read as
// sectors once audio is asked for, and fail as READ(10) fails before.
TEST(ImageDrive, AnAudioOnlyImageOpensAndReadsItsFrames) {
  std::string frames;
  for (int i = 0; i < 40; ++i) frames += std::string(2352, static_cast<char>(i));
  std::ofstream(TMP + "/music.bin", std::ios::binary | std::ios::trunc) << frames;
  std::ofstream(TMP + "/music.cue", std::ios::trunc) << "FILE \"music.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n";
  std::string error;
  auto d = platform::open_image(TMP + "/music.cue", error);
  ASSERT_TRUE(d) << error;
  const std::vector<platform::Track> tracks = d->tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(tracks[0].audio);
  EXPECT_EQ(tracks[0].length, 40u);
  std::vector<std::uint8_t> buf(2048);
  EXPECT_EQ(d->read(16, 1, buf.data()), platform::ERROR_NOT_READY);
  std::string why;
  ASSERT_TRUE(d->read_audio_sectors(true, why)) << why;
  ASSERT_EQ(d->read(16, 1, buf.data()), platform::ERROR_NONE);
  EXPECT_EQ(buf, std::vector<std::uint8_t>(2048, 16));
}

TEST(ImageDrive, NeroImagesReadTheirFirstDataTrack) {
  for (bool v55 : {false, true}) {
    SCOPED_TRACE(v55 ? "NER5" : "NERO");
    std::string error;
    auto d = platform::open_image(write_file(v55 ? "v55.nrg" : "v50.nrg", nrg_image(v55)), error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->sector_count(), SECTORS);
    expect_sectors(*d, 0, SECTORS);
    std::vector<std::uint8_t> buf(2 * 2048);
    EXPECT_EQ(d->read(SECTORS - 1, 2, buf.data()), platform::ERROR_NOT_READY);
  }
}

TEST(ImageDrive, DiscAtOnceNeroImagesOfRawSectorsReadTheirData) {
  std::string error;
  auto d = platform::open_image(write_file("dao.nrg", nrg_dao_image()), error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->sector_count(), SECTORS);
  expect_sectors(*d, 0, SECTORS);
}

TEST(ImageDrive, BrokenNeroFootersAreRefused) {
  const std::string good = nrg_image(false);
  const size_t chunks = SECTORS * 2048;
  auto with = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  std::string be;
  put_be32(be, 0);
  const std::string offset_zero = be;  // first chunk at 0: a footer of 80 KB
  be.clear();
  put_be32(be, 0x7ffffff0);
  const std::string huge = be;
  be.clear();
  put_be32(be, 7);  // an audio track
  const std::string audio = be;
  const struct { const char* name; std::string bytes; } cases[] = {
      {"offset", with(good.size() - 4, offset_zero)},
      {"chunk_length", with(chunks + 4, huge)},
      {"no_end", with(chunks + 28, "ENDX")},
      {"no_tracks", with(chunks, "SINF")},
      {"no_footer", good.substr(0, chunks)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    testing::internal::CaptureStderr();
    auto d = platform::open_image(write_file(std::string("broken_") + c.name + ".nrg", c.bytes), error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(d);
    EXPECT_NE(error.find("not a readable NRG image"), std::string::npos) << error;
  }
  // Its one track audio: no broken footer, an audio disc.
  std::string error;
  auto d = platform::open_image(write_file("audio.nrg", with(chunks + 16, audio)), error);
  ASSERT_TRUE(d) << error;
  const std::vector<platform::Track> tracks = d->tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(tracks[0].audio);
}

TEST(ImageDrive, BrokenImagesAreRefusedWithoutPrintingAnything) {
  const std::string nrg = TMP + "/broken.nrg";
  std::ofstream(nrg, std::ios::binary | std::ios::trunc) << std::string(5000, 'x');
  const std::string cue = TMP + "/broken.cue";
  std::ofstream(cue, std::ios::trunc) << "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  const std::string odd = TMP + "/notes.img";
  std::ofstream(odd, std::ios::binary | std::ios::trunc) << std::string(100000, '\0');
  for (const std::string& path : {nrg, cue, odd, TMP + "/absent.iso"}) {
    SCOPED_TRACE(path);
    std::string error;
    testing::internal::CaptureStderr();
    auto d = platform::open_image(path, error);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(d);
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_EQ(printed, "");
  }
}

class DriveArgs : public ::testing::Test {
 protected:
  // A simulated drive takes the machine's clock: a virtual one here.
  void SetUp() override {
    platform::clear_drives();
    platform::machine().clock = &clock;
  }
  void TearDown() override {
    platform::clear_drives();
    platform::machine().clock = nullptr;
  }
  platform::VirtualClock clock;
};

TEST_F(DriveArgs, EachKindOfArgumentAddsADriveInOrder) {
  const std::string iso = write_plain("args.iso", SECTORS);
  const std::string cue = write_bin_cue("argsraw");
  ::mkdir((TMP + "/profiles").c_str(), 0755);
  const std::string profile = TMP + "/profiles/sim.drive";
  std::ofstream(profile, std::ios::trunc) << "name = SIMDRIVE\nimage = ../args.iso\nsectors = 1000\nspeed = 52\nmode = CAV\n";
  const std::string bare = TMP + "/profiles/bare_profile";  // no extension: recognised as text
  std::ofstream(bare, std::ios::trunc) << "sectors = 5000\nspeed = 4\n";
  std::string error;
  for (const std::string& arg : {iso, cue, profile, bare}) EXPECT_TRUE(platform::add_drive_from_argument(arg, error)) << error;
  ASSERT_EQ(platform::drive_count(), 4);
  EXPECT_EQ(platform::drive_at(0)->description(), "image " + iso);
  EXPECT_EQ(platform::drive_at(1)->description(), "BIN/CUE image " + cue);
  EXPECT_EQ(platform::drive_at(2)->short_name(), "SIMDRIVE");
  EXPECT_EQ(platform::drive_at(2)->sector_count(), 1000u);
  EXPECT_EQ(platform::drive_at(3)->short_name(), "bare_pro");
  EXPECT_EQ(platform::drive_at(3)->sector_count(), 5000u);
  // The profile's image is the disc: sector 5 comes from args.iso.
  std::vector<std::uint8_t> buf(2048);
  ASSERT_EQ(platform::drive_at(2)->read(5, 1, buf.data()), 0);
  EXPECT_EQ(std::memcmp(buf.data(), sector_data(5).data(), 2048), 0);
}

TEST_F(DriveArgs, BadArgumentsSayWhy) {
  const std::string bad_profile = TMP + "/bad.drive";
  std::ofstream(bad_profile, std::ios::trunc) << "speed = 52\nspede = 4\n";
  const std::string lost_image = TMP + "/lost.drive";
  std::ofstream(lost_image, std::ios::trunc) << "image = nowhere.iso\n";
  const std::string empty_disc = TMP + "/empty.drive";
  std::ofstream(empty_disc, std::ios::trunc) << "speed = 4\n";
  const struct { std::string arg, error; } cases[] = {
      {TMP + "/nothing-here.iso", TMP + "/nothing-here.iso: No such file or directory"},
      {TMP, TMP + ": not a drive, disc image or simulated-drive profile"},
      {bad_profile, bad_profile + ": line 2: unknown key 'spede'"},
      {lost_image, lost_image + ": image " + TMP + "/nowhere.iso: No such file or directory"},
      {empty_disc, empty_disc + ": no image and no sectors = COUNT: the disc would be empty"},
      {"", "an empty drive name"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::add_drive_from_argument(c.arg, error)) << c.arg;
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(platform::drive_count(), 0);
}

// One clock for the drives: a drive on virtual time puts the program on the
// virtual clock, and says so; one beside an image or device is refused, as
// both clocks would then time one program's reads.
TEST_F(DriveArgs, ADriveOnVirtualTimeSetsTheClockOrIsRefusedBesideARealOne) {
  const std::string iso = write_plain("clock.iso", SECTORS);
  const std::string on_virtual = TMP + "/virtual.drive", on_real = TMP + "/real.drive", any = TMP + "/any.drive";
  std::ofstream(on_virtual, std::ios::trunc) << "sectors = 100\nclock = virtual\n";
  std::ofstream(on_real, std::ios::trunc) << "sectors = 100\nclock = real\n";
  std::ofstream(any, std::ios::trunc) << "sectors = 100\n";
  const std::string line = on_virtual + ": the drive runs on virtual time, and so does the program (as with --clock=virtual)";
  struct Case {
    std::vector<std::string> drives;
    bool asked, ok, virtual_after;
    std::string line, error;
  };
  const Case cases[] = {
      {{on_virtual}, false, true, true, line, ""},
      {{on_virtual}, true, true, true, "", ""},
      {{any, on_virtual}, false, true, true, line, ""},
      {{on_real, on_virtual}, false, true, true, line, ""},
      {{on_virtual, iso}, false, false, false, "",
       on_virtual + " runs on virtual time and " + iso + " on the real clock: give them in separate runs, or all on --clock=virtual"},
      {{on_virtual, iso}, true, true, true, "", ""},
      {{iso, any}, false, true, false, "", ""},
      {{iso}, true, true, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives.back() + (c.asked ? " asked" : ""));
    platform::clear_drives();
    std::string error;
    for (const std::string& d : c.drives) ASSERT_TRUE(platform::add_drive_from_argument(d, error)) << error;
    bool virtual_clock = c.asked;
    std::string said;
    error.clear();
    EXPECT_EQ(platform::choose_clock(c.drives, virtual_clock, said, error), c.ok);
    EXPECT_EQ(virtual_clock, c.virtual_after);
    EXPECT_EQ(said, c.line);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(DriveArgs, LettersEndAtZ) {
  const std::string profile = TMP + "/small.drive";
  std::ofstream(profile, std::ios::trunc) << "sectors = 100\n";
  std::string error;
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(platform::add_drive_from_argument(profile, error)) << error;
  EXPECT_FALSE(platform::add_drive_from_argument(profile, error));
  EXPECT_EQ(error, profile + ": too many drives (D: to Z: are 23)");
  EXPECT_EQ(platform::drive_count(), 23);
}

TEST(DeviceDrive, ReadsTheMachinesFirstOpticalDrive) {
  const auto paths = platform::machine_optical_drive_paths();
  if (paths.empty()) GTEST_SKIP() << "no /dev/sr* on this machine";
  std::string error;
  auto d = platform::open_device_drive(paths.front(), error);
  if (!d) GTEST_SKIP() << error;  // e.g. no permission to open it
  EXPECT_FALSE(d->short_name().empty());
  EXPECT_LE(d->short_name().size(), 8u);
  std::vector<std::uint8_t> buf(2 * 2048);
  const std::uint32_t sectors = d->sector_count();
  const int rc = d->read(16, 1, buf.data());
  if (sectors == 0) {
    EXPECT_EQ(rc, platform::ERROR_NOT_READY);  // no disc
  } else {
    EXPECT_EQ(rc, 0);
    // Past the end of the disc: the last sector arrives, the next one fails.
    std::memset(buf.data(), 0xEE, buf.size());
    EXPECT_EQ(d->read(sectors - 1, 2, buf.data()), platform::ERROR_NOT_READY);
  }
}

// The device reader's O_DIRECT path on a block device that needs no drive: a
// loop device over an image (skipped where loop devices cannot be set up).
TEST(DeviceDrive, ReadsABlockDeviceDirectly) {
  const std::string image = write_plain("loop.iso", SECTORS);
  FILE* p = popen(("losetup -f --show -r '" + image + "' 2>/dev/null").c_str(), "r");
  char dev[64] = {};
  const bool got = p != nullptr && std::fgets(dev, sizeof dev, p) != nullptr;
  if (p != nullptr) pclose(p);
  std::string path = got ? std::string(dev) : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  if (path.empty()) GTEST_SKIP() << "no loop device available";
  struct Detach {
    std::string dev;
    ~Detach() { std::system(("losetup -d '" + dev + "'").c_str()); }
  } detach{path};
  std::string error;
  auto d = platform::open_device_drive(path, error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->sector_count(), SECTORS);
  EXPECT_EQ(d->short_name(), path.substr(5, 8));  // a loop device answers no INQUIRY
  expect_sectors(*d, 0, SECTORS);
  expect_sectors(*d, 3, 1);
  std::vector<std::uint8_t> big(100 * 2048, 0xEE);  // more than one bounce buffer's worth, odd start
  ASSERT_EQ(d->read(0, SECTORS, big.data() + 1), 0);
  EXPECT_EQ(std::memcmp(big.data() + 1 + 17 * 2048, sector_data(17).data(), 2048), 0);
  std::fill(big.begin(), big.end(), 0xEE);
  EXPECT_EQ(d->read(SECTORS - 3, 5, big.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(std::memcmp(big.data() + 2 * 2048, sector_data(SECTORS - 1).data(), 2048), 0);
  EXPECT_EQ(big[3 * 2048], 0xEE);
}

// A block device of 4 KiB blocks refuses direct reads of single 2048-byte
// sectors: the reader goes on through the page cache and says so.
TEST(DeviceDrive, RefusedDirectReadsFallBackVisibly) {
  const std::string image = write_plain("loop4k.iso", SECTORS);
  FILE* p = popen(("losetup -b 4096 -f --show -r '" + image + "' 2>/dev/null").c_str(), "r");
  char dev[64] = {};
  const bool got = p != nullptr && std::fgets(dev, sizeof dev, p) != nullptr;
  if (p != nullptr) pclose(p);
  std::string path = got ? std::string(dev) : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  if (path.empty()) GTEST_SKIP() << "no loop device of 4096-byte blocks available";
  struct Detach {
    std::string dev;
    ~Detach() { std::system(("losetup -d '" + dev + "'").c_str()); }
  } detach{path};
  std::string error;
  auto d = platform::open_device_drive(path, error);
  ASSERT_TRUE(d) << error;
  const std::string refused = ", SCSI commands refused: O_DIRECT reads, a failed piece located by single reads";
  EXPECT_EQ(d->description(), "drive " + path + refused);
  expect_sectors(*d, 3, 1);  // an odd sector: half a block
  expect_sectors(*d, 0, SECTORS);
  EXPECT_EQ(d->description(),
            "drive " + path + refused + ", buffered reads: a bad sector fails with its page neighbour");
}

TEST(DeviceDrive, RefusesWhatIsNoBlockDevice) {
  std::string error;
  EXPECT_FALSE(platform::open_device_drive("/dev/null", error));
  EXPECT_EQ(error, "/dev/null: not a block device");
}

}  // namespace
