/*
 * Puts disc images, written by xorriso or genisoimage or built in memory, into a simulated drive
 * and checks what the disc information window shows for them. A test picks its disc with
 * use_image() or use_drive(), has the descriptor read by show_disc_information() or
 * refresh_disc_info(), then reads the screen back with field() and screen_text(). Expected values
 * come from isoinfo, from options given to the writer, or from bytes patched into the descriptor
 * at sector 16. The record behind disc_info() and the pending error are shared state: an error
 * left pending stops the next read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "cdrom/disc_info.h"
#include "contents/disc_fixture.h"
#include "fixtures/cdfs_disc_builder.h"

namespace {

using disctest::capture;
using disctest::make_iso;
using disctest::TreeFile;
using disctest::Writer;

// Labels start at column 12 and are 24 wide, so values start at 12 + 24 = 36. A field of 34 then
// ends at column 69, just inside the frame's right side at 70.
constexpr int VALUE_COL = 36;

// What isoinfo says of an image's primary volume descriptor.
struct IsoinfoView {
  std::string label;
  // The numbers stay -1 when isoinfo's output has no matching line, so a missing value can't pass
  // for a real one.
  int block_size = -1;
  long volume_size = -1;
  int year = -1, month = -1, day = -1;
};

// Runs isoinfo and picks each value out of its text with a separate search, so one missing line
// leaves the others intact. The label loses its trailing spaces because the descriptor pads it to
// 32 characters.
IsoinfoView isoinfo_of(const std::string& iso) {
  // Without -debug isoinfo leaves the dates out.
  const std::string out = capture("isoinfo -d -debug -i " + disctest::quote(iso));
  IsoinfoView v;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("Volume id: ([^\n]*)"))) v.label = m[1];
  while (!v.label.empty() && v.label.back() == ' ') v.label.pop_back();
  if (std::regex_search(out, m, std::regex("Logical block size is: (\\d+)"))) v.block_size = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("Volume size is: (\\d+)"))) v.volume_size = std::stol(m[1]);
  if (std::regex_search(out, m, std::regex("Creation Date: +(\\d{4}) (\\d\\d) (\\d\\d)"))) {
    v.year = std::stoi(m[1]);
    v.month = std::stoi(m[2]);
    v.day = std::stoi(m[3]);
  }
  return v;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

class DiscInfoTest : public disctest::DiscTest {};

const std::vector<TreeFile> SMALL_TREE = {{"README.TXT", 1234}, {"DOCS/GUIDE.TXT", 5000}};

TEST_F(DiscInfoTest, AgreesWithIsoinfoForEachWriter) {
  struct Case { Writer writer; const char* name; const char* options; };
  const Case cases[] = {
      {Writer::XORRISO, "vi_xorriso", "-V XORRISO_DISC"},
      {Writer::GENISOIMAGE, "vi_genisoimage", "-V GENISO_DISC"},
      {Writer::XORRISO, "vi_xorriso_date", "-V DATED --modification-date=1995101712300000"},
  };
  // The dated image has to stay last: the check after the loop reads the screen that the final
  // pass left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iso = make_iso(c.name, SMALL_TREE, c.writer, c.options);
    const IsoinfoView want = isoinfo_of(iso);
    ASSERT_GT(want.volume_size, 0);
    use_image(iso);
    cdrom::show_disc_information();
    // Checked before the fields, since a failed read would leave nothing of this disc to compare.
    ASSERT_EQ(platform::pending_error().load(), 0);

    EXPECT_EQ(cdrom::sector_size(), want.block_size);
    EXPECT_EQ(cdrom::disc_info().sector_count, want.volume_size);
    EXPECT_EQ(cdrom::disc_info().disc_bytes, want.volume_size * want.block_size);
    EXPECT_EQ(field(VALUE_COL, 9, 34), want.label);
    EXPECT_EQ(field(VALUE_COL, 10, 34), two(want.day) + "-" + two(want.month) + "-" + std::to_string(want.year));
    EXPECT_EQ(field(VALUE_COL, 14, 34), std::to_string(want.block_size));
    EXPECT_EQ(field(VALUE_COL, 15, 34), std::to_string(want.volume_size));
    // Kilobytes come from the byte total, multiplied first and then divided; with blocks of 2048
    // bytes that is twice the sector count.
    EXPECT_EQ(field(VALUE_COL, 16, 34), std::to_string(want.volume_size * want.block_size / 1024));
    EXPECT_EQ(field(VALUE_COL, 8, 34), "ISO-9660");
  }
  // The writer was told the date; isoinfo and the window agree on it.
  EXPECT_EQ(field(VALUE_COL, 10, 34), "17-10-1995");
}

TEST_F(DiscInfoTest, WindowLayout) {
  use_image(make_iso("vi_layout", SMALL_TREE, Writer::XORRISO, "-V LAYOUT"));
  cdrom::show_disc_information();
  EXPECT_EQ(screen_text(28, 6, 26), "Information about CD-drive");
  const char* labels[] = {
      "Format of disk        : ", "Label of volume       : ", "Date of creation      : ",
      "Copyrights            : ", "Abstract name         : ", "Bibliographic name    : ",
      "Size of sector, bytes : ", "Quantity of sectors   : ", "Size of disk, Kb      : ",
  };
  // Nine labels fill rows 8 to 16 without a gap.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(screen_text(12, 8 + i, 24), labels[i]) << "row " << 8 + i;
  // The frame, FRAME_MIXED, and the desktop shade around it.
  EXPECT_EQ(screen_text(10, 6, 1), "\xD5");
  // The frame's opposite corners are (10, 6) and (70, 20); column 5, read below, lies outside it.
  EXPECT_EQ(screen_text(70, 20, 1), "\xBE");
  EXPECT_EQ(screen_text(10, 12, 1), "\xB3");
  EXPECT_EQ(screen_text(5, 12, 1), "\xB0");
  EXPECT_EQ(screen_attr(5, 12), ui::settings().color(ui::DESKTOP_COLOR));
  EXPECT_EQ(screen_attr(40, 12), ui::settings().color(ui::WINDOW_COLOR));
  // The disc names the writer was not given show as "No".
  for (int row = 11; row <= 13; ++row) EXPECT_EQ(field(VALUE_COL, row, 34), "No") << "row " << row;
  // Below them, in a free row: a plain image is one session of one track.
  EXPECT_EQ(screen_text(12, 18, 24), "Sessions, tracks      : ");
  EXPECT_EQ(field(VALUE_COL, 18, 34), "1, 1");
}

// A disc of audio, then two data sessions: the first screen says so, and
// shows the last session's volume.
TEST_F(DiscInfoTest, SessionsAndTracksOfTheDiscShowBelowTheDescriptor) {
  // The two volumes differ in label, so the label on the screen tells which session was read.
  const std::string first = make_iso("vi_first", SMALL_TREE, Writer::XORRISO, "-V FIRST");
  const std::string last = make_iso("vi_last", SMALL_TREE, Writer::XORRISO, "-V LAST");
  // The cue sheet names its files without a folder, so they must all lie beside it. The first
  // image is already there as disc.iso; the audio and the second image are added to the same
  // folder.
  const std::string dir = first.substr(0, first.rfind('/'));
  // 300 raw sectors of 2352 bytes, which is 4 seconds of silence at 75 sectors a second.
  capture("head -c " + std::to_string(300 * 2352) + " /dev/zero > " + disctest::quote(dir + "/audio.bin"));
  capture("cp " + disctest::quote(last) + " " + disctest::quote(dir + "/last.iso"));
  // The last session's image written for where it lies (-C), as a recorder's
  // second session: only its descriptor is read here.
  std::ofstream(dir + "/disc.cue") << "FILE audio.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                      "FILE disc.iso BINARY\n TRACK 02 MODE1/2048\n  INDEX 01 00:00:00\n"
                                      "REM SESSION 02\nFILE last.iso BINARY\n TRACK 03 MODE1/2048\n  INDEX 01 00:00:00\n";
  std::string error;
  auto drive = platform::open_image(dir + "/disc.cue", error);
  ASSERT_TRUE(drive) << error;
  use_drive(std::move(drive));
  cdrom::show_disc_information();
  EXPECT_EQ(field(VALUE_COL, 9, 34), "LAST");
  // The audio track is part of the three, not added to them.
  EXPECT_EQ(field(VALUE_COL, 18, 34), "2, 3 (1 audio)");
}

TEST_F(DiscInfoTest, CopyrightAbstractAndBibliographicNames) {
  const std::vector<TreeFile> tree = {{"COPYR.TXT", 10}, {"ABSTR.TXT", 10}, {"BIBLIO.TXT", 10}};
  // Three different names, so a value taken from the wrong descriptor field would show up in the
  // wrong row.
  use_image(make_iso("vi_names", tree, Writer::GENISOIMAGE,
                     "-V NAMES -copyright COPYR.TXT -abstract ABSTR.TXT -biblio BIBLIO.TXT"));
  cdrom::show_disc_information();
  EXPECT_EQ(field(VALUE_COL, 11, 34), "COPYR.TXT");
  EXPECT_EQ(field(VALUE_COL, 12, 34), "ABSTR.TXT");
  EXPECT_EQ(field(VALUE_COL, 13, 34), "BIBLIO.TXT");
}

TEST_F(DiscInfoTest, LabelOf32CharactersShowsItsFirst31) {
  const std::string label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  ASSERT_EQ(label.size(), 32u);
  const std::string iso = make_iso("vi_label32", SMALL_TREE, Writer::XORRISO, "-V " + label);
  // Makes sure that the image itself holds all 32 characters, so the one missing later was dropped
  // by the reader and not by the writer.
  ASSERT_EQ(isoinfo_of(iso).label, label);
  use_image(iso);
  cdrom::show_disc_information();
  EXPECT_STREQ(cdrom::disc_info().volume_label, label.substr(0, 31).c_str());
  // Reads one column past the 31 characters: a space there shows that the final 5 of the label was
  // not drawn.
  EXPECT_EQ(screen_text(VALUE_COL, 9, 32), label.substr(0, 31) + " ");
}

TEST_F(DiscInfoTest, ForgedDateFields) {
  // Year, month and day must keep their widths of 4, 2 and 2, since they are joined into one
  // patch. Leading blanks are skipped and a number ends at its first other character: "19x5" gives
  // 0019, "1a" gives 01 and "--" gives 00.
  struct Case { const char* name; std::string year, month, day; const char* shown; };
  const Case cases[] = {
      {"zeros", "0000", "00", "00", "00-00-0000"},
      {"blanks", "    ", "  ", "  ", "00-00-0000"},
      {"blank-led", "  95", " 7", " 3", "03-07-0095"},
      {"garbage", "19x5", "1a", "--", "00-01-0019"},
  };
  const std::string iso = make_iso("vi_dates", SMALL_TREE);
  use_image(iso);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The creation date starts at byte 813 of the descriptor. The image is patched under the open
    // drive, so each pass also relies on the window reading the descriptor again.
    disctest::patch(iso, 16 * 2048 + 813, c.year + c.month + c.day);
    cdrom::show_disc_information();
    EXPECT_EQ(field(VALUE_COL, 10, 34), c.shown);
  }
}

TEST_F(DiscInfoTest, LargeDiscSizes) {
  // A descriptor that claims 333000 sectors of 2048 bytes: 650 MB.
  const std::string iso = make_iso("vi_large", SMALL_TREE);
  // Little-endian, 0x000514C8 = 333000. The length of 4 is given because a string made from the
  // bare literal would stop at its zero byte.
  disctest::patch(iso, 16 * 2048 + 80, std::string("\xC8\x14\x05\x00", 4));  // 333000
  use_image(iso);
  cdrom::show_disc_information();
  EXPECT_EQ(field(VALUE_COL, 14, 34), "2048");
  EXPECT_EQ(field(VALUE_COL, 15, 34), "333000");
  EXPECT_EQ(field(VALUE_COL, 16, 34), "666000");
}

TEST_F(DiscInfoTest, DiscSizesPast2GiBIn64Bits) {
  struct Case { const char* name; std::string sectors, block; const char* count, *size, *kb; };
  const Case cases[] = {
      // 1500000 * 2048 = 3072000000, which 32 bits made -1222967296.
      {"past 2 GiB", std::string("\x60\xE3\x16\x00", 4), std::string("\x00\x08", 2), "1500000", "2048", "3000000"},
      // A DVD-5 of 4.59 GB (2295104 sectors); 32 bits showed 395904.
      {"DVD-5", std::string("\x40\x05\x23\x00", 4), std::string("\x00\x08", 2), "2295104", "2048", "4590208"},
      // A double-layer BD of about 50 GB.
      {"BD-50", std::string("\x00\x00\x75\x01", 4), std::string("\x00\x08", 2), "24444928", "2048", "48889856"},
      // The largest volume field: all of it counts, none of it is a sign.
      {"largest field", std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x01\x00", 2), "4294967295", "1", "4194303"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iso = make_iso("vi_shift", SMALL_TREE);
    // Only the descriptor claims the size; the image file stays small. Sectors are at byte 80 and
    // the block size at byte 128: for the last case 4294967295 * 1 / 1024 rounds down to 4194303.
    disctest::patch(iso, 16 * 2048 + 80, c.sectors);
    disctest::patch(iso, 16 * 2048 + 128, c.block);
    use_image(iso);
    cdrom::show_disc_information();
    ASSERT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(field(VALUE_COL, 14, 34), c.size);
    EXPECT_EQ(field(VALUE_COL, 15, 34), c.count);
    EXPECT_EQ(field(VALUE_COL, 16, 34), c.kb);
  }
}

TEST_F(DiscInfoTest, BlockSizeOfZeroOrNegativeIsAnUnreadableDisc) {
  const std::string good = make_iso("vi_good", SMALL_TREE, Writer::XORRISO, "-V GOOD");
  use_image(good);
  ASSERT_EQ(cdrom::refresh_disc_info(), 0);
  // A copy, because disc_info() gives access to the live record that later reads may change.
  const cdrom::DiscInfo before = cdrom::disc_info();

  // Read as signed 16-bit little-endian numbers these are 0, -32768 and -1.
  for (const char* bytes : {"\x00\x00", "\x00\x80", "\xFF\xFF"}) {
    const std::string bad = make_iso("vi_bad", SMALL_TREE, Writer::XORRISO, "-V BAD");
    disctest::patch(bad, 16 * 2048 + 128, std::string(bytes, 2));
    use_image(bad);
    // The previous pass left 21 pending, and with an error pending refresh_disc_info() returns -1
    // without reading, so this pass would prove nothing.
    platform::pending_error().store(0);
    EXPECT_EQ(cdrom::refresh_disc_info(), -1);
    EXPECT_EQ(platform::pending_error().load(), 21);
    EXPECT_EQ(cdrom::sector_size(), 2048);
    EXPECT_EQ(cdrom::disc_info().sector_count, before.sector_count);
    // The label is the telling check: both images hold the same tree, so their sector counts could
    // agree anyway.
    EXPECT_STREQ(cdrom::disc_info().volume_label, before.volume_label);
  }
}

TEST_F(DiscInfoTest, DriveNotReadyShowsTheFrameOnly) {
  use_drive(std::make_unique<disctest::FailingDrive>(21));
  cdrom::show_disc_information();
  EXPECT_EQ(platform::pending_error().load(), 21);
  EXPECT_EQ(screen_text(10, 6, 1), "\xD5");
  // Columns 11 to 69 lie between the corners. The frame is drawn even though the read fails, but
  // the title and the labels are not.
  EXPECT_EQ(screen_text(11, 6, 59), std::string(59, '\xCD'));  // no title
  for (int row = 7; row <= 19; ++row) EXPECT_EQ(screen_text(11, row, 59), std::string(59, ' ')) << "row " << row;
}

TEST_F(DiscInfoTest, HighSierraDescriptorIsReadAtItsOwnOffsets) {
  cdfs_fixture::Disc disc(true);
  disc.descriptor(20);
  disc.directory(20, {cdfs_fixture::self(20), cdfs_fixture::parent(20), cdfs_fixture::file("README.TXT;1", 21, 100)});
  std::uint8_t* d = disc.at(16);
  // High Sierra keeps the label at byte 48 and the date at 790, where ISO-9660 has them at 40 and
  // 813. Each copy fills its whole field, without a terminator.
  std::memcpy(d + 48, "HIGH SIERRA DISC                ", 32);  // volume identifier
  std::memcpy(d + 790, "1990061512000000", 16);                 // creation date and time
  use_drive(std::make_unique<disctest::MemoryDrive>(disc.bytes));
  cdrom::show_disc_information();
  ASSERT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(field(VALUE_COL, 8, 34), "High Sierra");
  EXPECT_EQ(field(VALUE_COL, 9, 34), "HIGH SIERRA DISC");
  EXPECT_EQ(field(VALUE_COL, 10, 34), "15-06-1990");
  EXPECT_EQ(field(VALUE_COL, 14, 34), "2048");
  EXPECT_EQ(field(VALUE_COL, 15, 34), std::to_string(disc.sectors()));
}

TEST_F(DiscInfoTest, PendingErrorReadsNothing) {
  use_image(make_iso("vi_pending", SMALL_TREE));
  // Differs from the 21 of a failed read, so the check below can tell that the earlier error was
  // kept and not replaced.
  platform::pending_error().store(100);
  EXPECT_EQ(cdrom::refresh_disc_info(), -1);
  EXPECT_EQ(platform::pending_error().load(), 100);
  EXPECT_EQ(cdrom::disc_info().sector_count, 0);
}

TEST_F(DiscInfoTest, CreationDateFormat) {
  struct Case { std::uint16_t day, month, year; const char* text; };
  // Values too wide for their place keep their last digits: month 123 shows as 23 and year 12345
  // as 2345, so the text is 10 characters long whatever the record holds.
  const Case cases[] = {{17, 10, 1995, "17-10-1995"}, {0, 0, 0, "00-00-0000"}, {5, 123, 12345, "05-23-2345"}};
  for (const Case& c : cases) {
    cdrom::disc_info().creation_day = c.day;
    cdrom::disc_info().creation_month = c.month;
    cdrom::disc_info().creation_year = c.year;
    char buffer[12];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(cdrom::format_creation_date(buffer), c.text);
    // Ten characters and the terminator take bytes 0 to 10; the twelfth must be untouched.
    EXPECT_EQ(buffer[11], 'x');
  }
}

}  // namespace
