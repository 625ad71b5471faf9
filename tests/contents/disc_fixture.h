// Discs for the tests of the disc commands: images written at test time by
// the independent ISO writers (xorriso, genisoimage) into the test directory,
// mounted as drive D: of a fresh headless machine on the virtual clock.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "common/test_drives.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "platform/dos/buffers.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/frontends/headless.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace disctest {

// Output of a shell command (stderr dropped); the exit status in *status.
inline std::string capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), p)) > 0) out.append(chunk.data(), n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// A fresh, empty directory under the test directory, of this test alone
// (CTest runs the tests side by side).
inline std::string fresh_dir(const std::string& name) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string owner = test ? std::string(test->test_suite_name()) + "." + test->name() : "any";
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/" + owner + "/" + name;
  capture("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir));
  return dir;
}

struct TreeFile {
  std::string path;   // relative, '/'-separated; a trailing '/' makes a directory
  std::size_t size;   // bytes of a repeating pattern
};

enum class Writer { XORRISO, GENISOIMAGE };

inline std::string writer_command(Writer w) {
  return w == Writer::XORRISO ? "xorriso -as mkisofs" : "genisoimage";
}

// Writes the tree under <dir>/root and an image of it to <dir>/disc.iso with
// the writer and its extra options; fails the test when the writer fails.
inline std::string make_iso(const std::string& name, const std::vector<TreeFile>& files,
                            Writer writer = Writer::XORRISO, const std::string& options = "") {
  const std::string dir = fresh_dir(name);
  const std::string root = dir + "/root";
  mkdir(root.c_str(), 0755);
  for (const TreeFile& f : files) {
    const std::string full = root + "/" + f.path;
    capture("mkdir -p " + quote(f.path.back() == '/' ? full : full.substr(0, full.rfind('/'))));
    if (f.path.back() == '/') continue;
    std::ofstream out(full, std::ios::binary);
    for (std::size_t i = 0; i < f.size; ++i) out.put(static_cast<char>('A' + i % 26));
  }
  const std::string iso = dir + "/disc.iso";
  int status = 0;
  const std::string log = capture("cd " + quote(dir) + " && " + writer_command(writer) + " -quiet " + options +
                                      " -o " + quote(iso) + " root 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << log;
  struct stat st{};
  EXPECT_EQ(stat(iso.c_str(), &st), 0) << "no image written (xorriso writes none of an empty tree)\n" << log;
  return iso;
}

// contents.lst as the program writes it: its header, and a line: the name
// padded to 50 (one blank after a longer name), the sector to 13, the length
// to 15, CR LF.
inline const std::string HEADER = "Full name of file                                 Sector       Length         \r\n";

inline std::string pad(std::string s, size_t width) {
  s.resize(std::max(width, s.size()), ' ');
  return s;
}

inline std::string line(const std::string& name, std::uint64_t sector, std::uint64_t length) {
  const std::string n = name.size() >= 50 ? name + " " : pad(name, 50);
  return n + pad(std::to_string(sector), 13) + pad(std::to_string(length), 15) + "\r\n";
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file as xorriso reports it: its path as this program names it on drive
// D: ("D:\DIR\NAME.EXT"), its first block and its length.
struct IsoFile {
  std::string name;
  std::uint32_t lba = 0;
  std::uint64_t size = 0;
};

inline std::string dos_path(std::string iso_path) {
  for (char& ch : iso_path) ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return "D:" + iso_path;
}

// xorriso's own account of the image's files (-find / -exec report_lba).
inline std::vector<IsoFile> xorriso_files(const std::string& iso) {
  std::vector<IsoFile> files;
  std::istringstream out(capture("xorriso -indev " + quote(iso) + " -find / -type f -exec report_lba 2>/dev/null"));
  std::string line;
  while (std::getline(out, line)) {
    unsigned xt = 0, lba = 0, blocks = 0;
    unsigned long long size = 0;
    char path[1024] = {};
    if (std::sscanf(line.c_str(), "File data lba: %u , %u , %u , %llu , '%1023[^']'", &xt, &lba, &blocks, &size, path) == 5)
      files.push_back({dos_path(path), lba, size});
  }
  return files;
}

// Its count of directories, the root not included.
inline int xorriso_directory_count(const std::string& iso) {
  const std::string out = capture("xorriso -indev " + quote(iso) + " -find / -type d 2>/dev/null");
  int lines = 0;
  for (char ch : out) lines += ch == '\n';
  return lines - 1;
}

// Bytes of an image changed in place (a forged descriptor field).
inline void patch(const std::string& path, long offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A drive that answers every read with one driver error code.
class FailingDrive final : public platform::DriveProvider {
 public:
  explicit FailingDrive(int code) : code_(code) {}
  int read(std::uint32_t, std::uint32_t, std::uint8_t*) override { return code_; }
  std::string short_name() const override { return "FAIL"; }
  std::string description() const override { return "failing drive"; }

 private:
  int code_;
};

// A drive over disc bytes in memory (crafted discs); 21 past their end.
class MemoryDrive final : public platform::DriveProvider {
 public:
  explicit MemoryDrive(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    const std::uint64_t begin = std::uint64_t{start} * platform::CD_SECTOR_BYTES;
    const std::uint64_t n = std::uint64_t{count} * platform::CD_SECTOR_BYTES;
    if (begin + n > bytes_.size()) return 21;
    std::memcpy(buf, bytes_.data() + begin, n);
    return 0;
  }
  std::string short_name() const override { return "MEMORY"; }
  std::string description() const override { return "disc in memory"; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A drive whose every read takes the time a test gives it, in whole
// milliseconds of the virtual clock, and which keeps a log of the reads.
class ScriptedDrive final : public platform::DriveProvider {
 public:
  struct Read { std::uint32_t start, count; };
  using Cost = std::function<std::uint64_t(std::uint32_t start, std::uint32_t count)>;
  ScriptedDrive(platform::VirtualClock& clock, Cost cost) : clock_(clock), cost_(std::move(cost)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    log.push_back({start, count});
    if (fail_at && start == *fail_at) return 21;
    clock_.advance_ms(cost_(start, count));
    std::memset(buf, 0, static_cast<size_t>(count) * platform::CD_SECTOR_BYTES);
    if (on_read) on_read(start);
    return 0;
  }
  std::string short_name() const override { return "SCRIPT"; }
  std::string description() const override { return "scripted drive"; }

  std::vector<Read> log;
  std::optional<std::uint32_t> fail_at;           // this start fails with 21
  std::function<void(std::uint32_t)> on_read;     // after each read

 private:
  platform::VirtualClock& clock_;
  Cost cost_;
};

using testdisc::HookedDrive;

// The headless frontend with a look at every flush: on_flush runs each time
// the program has changed the text page.
class WatchFrontend final : public platform::Frontend {
 public:
  void pump(platform::Machine& m) override {
    inner.pump(m);
    if (on_pump) on_pump();
  }
  void idle(platform::Machine& m, std::uint64_t deadline_us) override { inner.idle(m, deadline_us); }
  void text_changed(platform::Machine& m) override {
    inner.text_changed(m);
    if (on_flush) on_flush();
  }
  void measure(int& cols, int& rows) override { inner.measure(cols, rows); }
  void show_user_screen(platform::Machine& m, bool shown) override { inner.show_user_screen(m, shown); }

  platform::HeadlessFrontend inner;
  std::function<void()> on_flush;
  std::function<void()> on_pump;  // after each pump: a frame that takes time to present
};

// A fresh machine (80x25, headless, virtual clock), the built-in settings,
// the screen buffers, a sector buffer and start-up's disc state.
class DiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_machine(&clock, &frontend);
    ui::reset_settings();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    sector_memory.assign(platform::SECTOR_BUFFER_SIZE, 0);
    platform::sector_buffer() = sector_memory.data();
    platform::clear_drives();
    cdrom::selected_cd_drive() = 0;
    cdrom::reset_disc_info();
    cdrom::transfer_rate_kbps() = 0;
    platform::pending_error().store(0);
  }
  void TearDown() override {
    platform::clear_drives();
    platform::sector_buffer() = nullptr;
  }

  // The drive becomes D:, the only and active one.
  void use_drive(std::unique_ptr<platform::DriveProvider> drive) {
    ASSERT_TRUE(drive);
    platform::clear_drives();
    platform::add_drive(std::move(drive));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
  }
  void use_image(const std::string& iso) {
    std::string error;
    auto drive = platform::open_iso_image(iso, error);
    ASSERT_TRUE(drive) << error;
    use_drive(std::move(drive));
  }

  // Text of the screen as the program means it (screen_buffer), from (col, row).
  static std::string screen_text(int col, int row, int count) {
    std::string s;
    const std::uint16_t* cells = ui::text_screen.screen_buffer.data();
    for (int i = 0; i < count; ++i)
      s.push_back(static_cast<char>(cells[(row - ui::top_rows()) * ui::screen_cols + col + i] & 0xFF));
    return s;
  }
  // The same up to the first blank run of two or more (a value field).
  static std::string field(int col, int row, int count = 40) {
    std::string s = screen_text(col, row, count);
    const size_t end = s.find("  ");
    if (end != std::string::npos) s.resize(end);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  static std::uint8_t screen_attr(int col, int row) {
    return static_cast<std::uint8_t>(ui::text_screen.screen_buffer[(row - ui::top_rows()) * ui::screen_cols + col] >> 8);
  }

  // Text shown on the display (the text page), from (col, row).
  std::string shown_text(int col, int row, int count) const { return frontend.inner.row_text(row, col, count); }

  platform::VirtualClock clock;
  WatchFrontend frontend;
  std::vector<std::uint8_t> sector_memory;
};

// A DiscTest run in a fresh current directory of its own, where the disc
// commands write contents.lst and files.lst.
class WorkDirTest : public DiscTest {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    work = fresh_dir("cwd");
    ASSERT_EQ(chdir(work.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(old_cwd), 0);
    DiscTest::TearDown();
  }

  char old_cwd[4096] = {};
  std::string work;
};

}  // namespace disctest
