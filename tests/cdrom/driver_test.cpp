// The CD-ROM driver operations over the drive table: transfer pieces, the
// refusal while an error is pending, error codes, the active drive, and the
// directory services against images written by xorriso.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/machine/machine.h"

namespace {

// Exercises the CD-ROM driver calls against drives placed in the platform's drive table, and
// checks the return values, the pending error and the reads that reach a drive. A recording drive
// logs its reads and can fail or post a break on a chosen call, while real images, built from a
// small file tree, serve the directory and volume queries. Drive table, pending error, sector
// size, selected drive and sector buffer are process-wide, so the fixture resets them before a
// test body runs. A test adds its drives first, then selects one if needed, then calls the driver.
struct Call {
  std::uint32_t start, count;
  const std::uint8_t* buf;
  bool operator==(const Call&) const = default;
};

// Records every absolute read; answers `fail_code` from call number
// `fail_on_call` on (or never), and can post Ctrl-Break during a call.
class RecordingDrive final : public platform::DriveProvider {
 public:
  explicit RecordingDrive(std::string name = "RECORDER") : name_(std::move(name)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    calls.push_back({start, count, buf});
    // Fills the full size of the request, so the caller's buffer must have room for count sectors
    // of CD_SECTOR_BYTES each.
    std::memset(buf, 0xA5, static_cast<size_t>(count) * platform::CD_SECTOR_BYTES);
    // The call is logged before this check, so call numbers start at 1 and the default of -1 never
    // matches. The read itself still succeeds: only the pending error tells the driver to stop.
    if (break_on_call == static_cast<int>(calls.size())) platform::pending_error() = 100;
    // Once the chosen call is reached, later calls fail too, because the log only grows until a
    // test clears it.
    return static_cast<int>(calls.size()) >= fail_on_call ? fail_code : 0;
  }
  std::string short_name() const override { return name_; }
  std::string description() const override { return "recording drive"; }

  std::vector<Call> calls;
  int fail_on_call = 1 << 30;
  int fail_code = 0;
  int break_on_call = -1;

 private:
  std::string name_;
};

// Lives at file scope because sector_buffer() keeps pointing at it after a test ends; TearDown
// does not reset that pointer.
std::vector<std::uint8_t> g_sector_buffer(platform::SECTOR_BUFFER_SIZE);

class DriverTest : public ::testing::Test {
 protected:
  // The selected drive and sector size are set here and not in TearDown, so a test may leave them
  // changed without affecting the next one in this fixture.
  void SetUp() override {
    platform::clear_drives();
    platform::pending_error() = 0;
    platform::sector_buffer() = g_sector_buffer.data();
    cdrom::sector_size() = 2048;
    cdrom::selected_cd_drive() = 0;
  }
  void TearDown() override {
    platform::clear_drives();
    platform::pending_error() = 0;
  }
  // The raw pointer is taken before the move, since the unique_ptr is null afterwards. The table
  // then owns the drive, so the pointer must not be used once clear_drives() has run.
  RecordingDrive* add_recorder(std::string name = "RECORDER") {
    auto d = std::make_unique<RecordingDrive>(std::move(name));
    RecordingDrive* p = d.get();
    platform::add_drive(std::move(d));
    return p;
  }
};

TEST_F(DriverTest, ReadSectorsCutsTransfersIntoPiecesAtTheBufferStart) {
  struct Case {
    int sector_size;
    std::uint16_t count;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // start, count
  };
  const Case cases[] = {
      {2048, 0, {}},
      {2048, 1, {{1000, 1}}},
      {2048, 64, {{1000, 64}}},
      {2048, 65, {{1000, 64}, {1064, 1}}},
      {2048, 512, {{1000, 64}, {1064, 64}, {1128, 64}, {1192, 64}, {1256, 64}, {1320, 64}, {1384, 64}, {1448, 64}}},
      // A broken descriptor's block size must neither divide by zero nor make
      // a piece carry more than MAX_TRANSFER_BYTES of 2048-byte sectors.
      {0, 65, {{1000, 64}, {1064, 1}}},
      {512, 65, {{1000, 64}, {1064, 1}}},
  };
  // Room for one full piece only. The 512-sector case asks for 1048576 bytes in all, which works
  // because each piece lands at the start of the buffer and overwrites the one before.
  std::vector<std::uint8_t> buf(cdrom::MAX_TRANSFER_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sector_size " << c.sector_size << ", count " << c.count);
    // A fresh recorder for each case starts with an empty call log and is again the first drive,
    // the one selected by index 0.
    platform::clear_drives();
    RecordingDrive* d = add_recorder();
    cdrom::sector_size() = c.sector_size;
    EXPECT_EQ(cdrom::read_sectors(1000, c.count, buf.data()), 0);
    std::vector<Call> want;
    for (auto [s, n] : c.pieces) want.push_back({s, n, buf.data()});
    EXPECT_EQ(d->calls, want);
    EXPECT_EQ(platform::pending_error(), 0);
  }
}

TEST_F(DriverTest, PendingErrorRefusesReadSectorsButNotReadOneSector) {
  RecordingDrive* d = add_recorder();
  std::vector<std::uint8_t> buf(cdrom::MAX_TRANSFER_BYTES);
  platform::pending_error() = 100;
  EXPECT_EQ(cdrom::read_sectors(0, 1, buf.data()), -1);
  EXPECT_TRUE(d->calls.empty());
  EXPECT_EQ(cdrom::read_one_sector(16), 0);
  // The single-sector read takes no buffer from its caller: the data goes to the shared sector
  // buffer, and the error that was already pending stays as it was.
  EXPECT_EQ(d->calls, (std::vector<Call>{{16, 1, platform::sector_buffer()}}));
  EXPECT_EQ(platform::pending_error(), 100);
}

TEST_F(DriverTest, CtrlBreakDuringALongReadStopsAfterThePieceInProgress) {
  RecordingDrive* d = add_recorder();
  // Without the break, 512 sectors would take eight calls of 64. The second call returns 0 but
  // leaves 100 pending, so the driver has to look at the pending error between pieces to stop at
  // two.
  d->break_on_call = 2;
  std::vector<std::uint8_t> buf(cdrom::MAX_TRANSFER_BYTES);
  EXPECT_EQ(cdrom::read_sectors(0, 512, buf.data()), -1);
  EXPECT_EQ(d->calls.size(), 2u);
  EXPECT_EQ(platform::pending_error(), 100);
}

TEST_F(DriverTest, DriverCodesBecomePendingErrors) {
  struct Case { int code; std::uint16_t pending; };
  // Reads keep the low 8 bits of the driver's code.
  const Case cases[] = {{2, 2}, {15, 15}, {18, 18}, {21, 21}, {1, 1}, {0x0115, 0x15}};
  std::vector<std::uint8_t> buf(cdrom::MAX_TRANSFER_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    platform::clear_drives();
    RecordingDrive* d = add_recorder();
    d->fail_code = c.code;
    // 200 sectors split into 64, 64, 64 and 8, so failing on the second call shows that the
    // remaining two pieces are not requested.
    d->fail_on_call = 2;
    // Must be cleared for each case, because read_sectors refuses to start while an error is
    // pending.
    platform::pending_error() = 0;
    EXPECT_EQ(cdrom::read_sectors(0, 200, buf.data()), -1);
    EXPECT_EQ(d->calls.size(), 2u);  // the failing piece is the last one asked for
    EXPECT_EQ(platform::pending_error(), c.pending);
    platform::pending_error() = 0;
    d->fail_on_call = 1;
    EXPECT_EQ(cdrom::read_one_sector(5), -1);
    EXPECT_EQ(platform::pending_error(), c.pending);
  }
}

TEST_F(DriverTest, ASelectedDriveThatDoesNotExistIsAnInvalidDrive) {
  add_recorder();
  // The index counts from 0, so with one drive in the table 1 is the first value out of range.
  cdrom::selected_cd_drive() = 1;
  std::vector<std::uint8_t> buf(cdrom::MAX_TRANSFER_BYTES);
  EXPECT_EQ(cdrom::read_sectors(0, 1, buf.data()), -1);
  EXPECT_EQ(platform::pending_error(), 15);
  // Cleared so that the 15 expected below can only come from the directory call.
  platform::pending_error() = 0;
  EXPECT_EQ(cdrom::get_directory_entry("E:\\README.TXT"), -1);
  EXPECT_EQ(platform::pending_error(), 15);
}

TEST_F(DriverTest, DetectTakesTheDriveTable) {
  // With an empty table, detection fails and leaves a count of 0 and an empty name.
  EXPECT_EQ(cdrom::detect_cdrom_driver(), -1);
  EXPECT_EQ(cdrom::cd_drive_count(), 0);
  EXPECT_STREQ(cdrom::cd_device_name(), "");

  add_recorder("LONGNAME-OF-DRIVE\x1b");
  add_recorder("SECOND");
  EXPECT_EQ(cdrom::detect_cdrom_driver(), 0);
  EXPECT_EQ(cdrom::cd_drive_count(), 2);
  // Drive numbers count from A: as 0, so 3 is D:.
  EXPECT_EQ(cdrom::first_cd_drive(), 3);
  EXPECT_EQ(cdrom::active_drive_letter(), 'D');
  EXPECT_STREQ(cdrom::cd_device_name(), "LONGNAME");  // at most 8 characters
  // The version shown is libcdio's, as pkg-config reports it.
  std::string libcdio;
  FILE* p = popen("pkg-config --modversion libcdio", "r");
  char line[64] = {};
  if (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) libcdio = line;
  if (p != nullptr) pclose(p);
  ASSERT_FALSE(libcdio.empty());
  const int major = std::atoi(libcdio.c_str());
  // atoi stops at the first character that is not a digit, so text of the form 7.8.9 gives 7 above
  // and 8 here, and the trailing newline does no harm.
  const int minor = std::atoi(libcdio.c_str() + libcdio.find('.') + 1);
  EXPECT_EQ(cdrom::driver_version_major(), major);
  EXPECT_EQ(cdrom::driver_version_minor(), minor);
}

// ---- the directory services, on images written by xorriso ----

std::string run(const std::string& cmd) {
  // Collects what the command writes to standard output. The exit status is not passed on, and a
  // failed popen gives an empty string, so callers judge a command by its text.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

struct Extent { std::uint32_t lba, size; };

// Builds an image of a small tree with xorriso and reads the file extents
// back with xorriso's own report.
class XorrisoDisc {
 public:
  // The name serves as directory name, image name and volume label, so each test picks its own to
  // keep its files apart. It goes into shell commands, unquoted after -V, and must therefore be a
  // plain word.
  explicit XorrisoDisc(const std::string& name) {
    dir_ = std::string(TELVORN_TEST_TMP) + "/driver_" + name;
    iso = dir_ + ".iso";
    // Removes the tree of an earlier run first, so that leftover files cannot get into the image.
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/tree/DOCS/DEEP'").c_str());
    // The three sizes end partway through a 2048-byte sector: 1234 bytes take 1 sector, 5000 take
    // 3 and 70000 take 35. A length rounded up to whole sectors would therefore not match.
    write(dir_ + "/tree/README.TXT", 1234);
    write(dir_ + "/tree/DOCS/GUIDE.TXT", 5000);
    write(dir_ + "/tree/DOCS/DEEP/LAST.DAT", 70000);
    // The three identifiers are only recorded in the volume descriptor; the tree holds no files of
    // those names.
    const std::string cmd = "xorriso -as mkisofs -quiet -o '" + iso + "' -V " + name +
                            " -copyright COPY.TXT -abstract ABSTRACT.TXT -biblio BIBLIO.TXT '" + dir_ + "/tree' 2>&1";
    run(cmd);
    const std::string report = run("xorriso -indev '" + iso + "' -find / -exec report_lba 2>/dev/null");
    // Captures the start sector, the size in bytes and the quoted path, and skips the other two
    // numbers. The iterator below refers to both this regex and the report, so both must be named
    // objects that outlive the loop.
    const std::regex line("File data lba: +\\d+ , +(\\d+) , +\\d+ , +(\\d+) , '([^']*)'");
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
      files[(*it)[3]] = {static_cast<std::uint32_t>(std::stoul((*it)[1])), static_cast<std::uint32_t>(std::stoul((*it)[2]))};
  }
  std::string iso;
  std::map<std::string, Extent> files;

 private:
  static void write(const std::string& path, size_t bytes) {
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) f.put(static_cast<char>('a' + i % 26));
  }
  std::string dir_;
};

// The expectation is not fatal: if the image cannot be opened, the message is reported and a null
// pointer is returned.
std::unique_ptr<platform::DriveProvider> open_iso(const std::string& path) {
  std::string error;
  auto d = platform::open_iso_image(path, error);
  EXPECT_TRUE(d) << error;
  return d;
}

TEST_F(DriverTest, DirectoryEntryRecordHoldsTheFilesExtentAndLength) {
  XorrisoDisc disc("DIRENT");
  ASSERT_EQ(disc.files.size(), 3u);
  platform::add_drive(open_iso(disc.iso));
  struct Case { const char* path; const char* iso_path; };
  const Case cases[] = {{"D:\\README.TXT", "/README.TXT"},
                        {"D:\\DOCS\\GUIDE.TXT", "/DOCS/GUIDE.TXT"},
                        {"D:\\DOCS\\DEEP\\LAST.DAT", "/DOCS/DEEP/LAST.DAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The record is returned through the shared edit buffer. Overwriting it first keeps the
    // previous case's record from passing for this one.
    std::memset(platform::edit_buffer(), 0xEE, platform::EDIT_BUFFER_SIZE);
    ASSERT_EQ(cdrom::get_directory_entry(c.path), 0);
    cdrom::DirEntryRecord r;
    std::memcpy(r.bytes, platform::edit_buffer(), sizeof r.bytes);
    EXPECT_EQ(r.extent_start(), disc.files[c.iso_path].lba);
    EXPECT_EQ(r.block_size(), 2048);
    EXPECT_EQ(r.data_length(), disc.files[c.iso_path].size);
    EXPECT_EQ(platform::pending_error(), 0);
  }
}

TEST_F(DriverTest, DirectoryEntryFailuresPostTheDriversCode) {
  XorrisoDisc disc("MISSING");
  platform::add_drive(open_iso(disc.iso));
  EXPECT_EQ(cdrom::get_directory_entry("D:\\NOSUCH.TXT"), -1);
  EXPECT_EQ(platform::pending_error(), 2);
  platform::pending_error() = 0;
  // A disc that cannot be read: no volume descriptor anywhere.
  platform::clear_drives();
  RecordingDrive* blank = add_recorder();
  // Code 21 from the first call on means that no sector, and so no volume descriptor, can be read.
  blank->fail_code = 21;
  blank->fail_on_call = 1;
  EXPECT_EQ(cdrom::get_directory_entry("D:\\README.TXT"), -1);
  EXPECT_EQ(platform::pending_error(), 21);
  // Unlike a read, the directory entry keeps the driver's whole code.
  platform::pending_error() = 0;
  blank->fail_code = 0x0115;
  EXPECT_EQ(cdrom::get_directory_entry("D:\\README.TXT"), -1);
  EXPECT_EQ(platform::pending_error(), 0x0115);
}

TEST_F(DriverTest, DiscFileNamesAndFormatComeFromTheVolume) {
  XorrisoDisc disc("NAMES");
  platform::add_drive(open_iso(disc.iso));
  // isoinfo reads the same descriptor fields independently.
  const std::string info = run("isoinfo -d -i '" + disc.iso + "'");
  std::smatch m;
  const struct { int kind; const char* label; } kinds[] = {{cdrom::DISC_FILE_COPYRIGHT, "Copyright File id: "},
                                                           {cdrom::DISC_FILE_ABSTRACT, "Abstract File id: "},
                                                           {cdrom::DISC_FILE_BIBLIOGRAPHIC, "Bibliographic File id: "}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.label);
    // The match refers into info, which must stay alive and unchanged while m is used.
    ASSERT_TRUE(std::regex_search(info, m, std::regex(std::string(k.label) + "([^\n]*)")));
    std::string want = m[1];
    while (!want.empty() && want.back() == ' ') want.pop_back();
    ASSERT_FALSE(want.empty());
    // An identifier field in the volume descriptor is 37 bytes long; the last byte is for the
    // terminator.
    char buf[38];
    // Filled with a non-zero byte, so the terminator has to come from the call.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(cdrom::get_disc_file_name(k.kind, buf), buf);
    EXPECT_EQ(std::string(buf), want);
  }
  EXPECT_EQ(cdrom::query_disc_format(), cdrom::DISC_FORMAT_ISO9660);
  EXPECT_EQ(platform::pending_error(), 0);

  // An unreadable disc: no names, no format, and still no pending error.
  platform::clear_drives();
  RecordingDrive* dead = add_recorder();
  dead->fail_code = 21;
  dead->fail_on_call = 1;
  char buf[38];
  EXPECT_EQ(cdrom::get_disc_file_name(cdrom::DISC_FILE_COPYRIGHT, buf), nullptr);
  EXPECT_EQ(cdrom::query_disc_format(), -1);
  EXPECT_EQ(platform::pending_error(), 0);
}

// An image whose sector `bad` cannot be read.
class FailingSectorDrive final : public platform::DriveProvider {
 public:
  FailingSectorDrive(std::unique_ptr<platform::DriveProvider> inner, std::uint32_t bad)
      : inner_(std::move(inner)), bad_(bad) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    // Refuses a request that touches the bad sector anywhere, and compares by subtraction because
    // start + count could wrap. With bad_ at 20, a read of 4 from 18 fails (2 < 4), while a read
    // of 2 from 18 goes through (2 < 2 is false).
    if (start <= bad_ && bad_ - start < count) return platform::ERROR_NOT_READY;
    return inner_->read(start, count, buf);
  }
  std::string short_name() const override { return "FAILING"; }
  std::string description() const override { return "image with a bad sector"; }

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  std::uint32_t bad_;
};

// At file scope so that the handler, a lambda without captures, can count in it.
int g_prompts = 0;

TEST_F(DriverTest, FormatQueryOfAnUnreadableRootMeetsTheCriticalErrorPrompt) {
  XorrisoDisc disc("BADROOT");
  // The root directory's extent, from the primary descriptor's root record.
  std::vector<std::uint8_t> pvd(2048);
  {
    auto plain = open_iso(disc.iso);
    ASSERT_EQ(plain->read(16, 1, pvd.data()), 0);
  }
  // The root directory record starts at byte 156 of the primary descriptor, and its extent at byte
  // 2 of the record, lowest byte first. Bytes 0x17, 0, 0, 0 would give sector 23. The top byte is
  // made unsigned before the shift so that it cannot run into the sign bit of an int.
  const std::uint32_t root = pvd[158] | pvd[159] << 8 | pvd[160] << 16 | static_cast<std::uint32_t>(pvd[161]) << 24;
  // Only the root's sector fails. The descriptor at sector 16 stays readable, so the query gets as
  // far as the root directory before it meets the error.
  platform::add_drive(std::make_unique<FailingSectorDrive>(open_iso(disc.iso), root));
  g_prompts = 0;
  platform::set_critical_error_handler([](int code, int drive) {
    ++g_prompts;
    EXPECT_EQ(code, 21);
    EXPECT_EQ(drive, 3);  // D:
    return static_cast<int>(platform::CRITICAL_FAIL);
  });
  EXPECT_EQ(cdrom::query_disc_format(), -1);
  // The fixture does not reset the handler, so it is removed here before another test can meet it.
  platform::set_critical_error_handler(nullptr);
  EXPECT_EQ(g_prompts, 1);
  // The failure was answered at the prompt and shows in the return value alone; nothing is left
  // pending.
  EXPECT_EQ(platform::pending_error(), 0);
}

TEST_F(DriverTest, WithTwoDrivesAndTheSecondSelectedEverythingGoesToTheSecond) {
  XorrisoDisc disc("SECOND");
  // Takes D: and logs whatever reaches it, so an empty log at the end proves that none of the
  // calls, detection included, read from the wrong drive.
  RecordingDrive* first = add_recorder("FIRST");
  platform::add_drive(open_iso(disc.iso));
  ASSERT_EQ(cdrom::detect_cdrom_driver(), 0);
  cdrom::selected_cd_drive() = 1;
  EXPECT_EQ(cdrom::active_drive_letter(), 'E');

  std::vector<std::uint8_t> buf(cdrom::MAX_TRANSFER_BYTES);
  ASSERT_EQ(cdrom::read_sectors(16, 1, buf.data()), 0);
  // Byte 0 of a volume descriptor is its type; the standard identifier follows it.
  EXPECT_EQ(std::memcmp(buf.data() + 1, "CD001", 5), 0);  // the image's volume descriptor
  ASSERT_EQ(cdrom::read_one_sector(16), 0);
  // The volume label starts at byte 40 and is padded with spaces, so only its six letters are
  // compared.
  EXPECT_EQ(std::memcmp(platform::sector_buffer() + 40, "SECOND", 6), 0);
  char name[38];
  EXPECT_NE(cdrom::get_disc_file_name(cdrom::DISC_FILE_ABSTRACT, name), nullptr);
  EXPECT_EQ(cdrom::query_disc_format(), cdrom::DISC_FORMAT_ISO9660);
  EXPECT_EQ(cdrom::get_directory_entry("E:\\README.TXT"), 0);
  EXPECT_TRUE(first->calls.empty());
}

}  // namespace
