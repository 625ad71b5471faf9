// The demo disc the build writes: its size, its tree, and that the defects
// its record lists lie in the files it names (checked against xorriso's own
// report) and behave so on the demo drive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/drives/simulated_drive.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

const std::string DEMO = std::string(TELVORN_BINARY_DIR) + "/demo";

// Gives back what the command wrote to standard output. A failed popen gives an empty string and
// the exit status is dropped, so a missing tool shows up only when the caller's checks on the text
// fail.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

struct Defect {
  std::string kind;
  std::uint32_t first, last;
  int failing;  // weak only
  std::vector<std::string> files;
};

// Each record line reads: kind, first sector, last sector, failure count, then the files hit,
// split at white space, so a path holding a space would break into two. Blank lines and those
// starting with # are skipped.
std::vector<Defect> read_record() {
  std::ifstream f(DEMO + "/demo_defects.txt");
  std::vector<Defect> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    Defect d;
    std::string k, file;
    in >> d.kind >> d.first >> d.last >> k;
    // A dash stands for no count and becomes 0; other text that does not start with a number makes
    // std::stoi throw.
    d.failing = k == "-" ? 0 : std::stoi(k);
    while (in >> file)
      if (file != "-") d.files.push_back(file);
    out.push_back(d);
  }
  return out;
}

class DemoDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st{};
    // A fatal failure here keeps the test body from running, so a missing demo disc is reported
    // once, with the place it was expected.
    ASSERT_EQ(::stat((DEMO + "/demo.drive").c_str(), &st), 0) << "the build writes " << DEMO;
    platform::reset_machine(&clock, nullptr);
    platform::clear_drives();
  }
  void TearDown() override {
    platform::clear_drives();
    platform::machine().clock = nullptr;  // ours ends with the test
  }
  platform::VirtualClock clock;
};

TEST_F(DemoDisc, IsALargeDiscInASmallFile) {
  struct stat st{};
  ASSERT_EQ(::stat((DEMO + "/demo.iso").c_str(), &st), 0);
  // st_blocks counts allocated units of 512 bytes, not the file's length: 333000 sectors of 2048
  // bytes are about 682 MB, which fits under 20 MB only if the image is sparse.
  EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 20LL * 1000 * 1000);
  const std::string info = run("isoinfo -d -i '" + DEMO + "/demo.iso'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Volume size is: (\\d+)")));
  EXPECT_GE(std::stol(m[1]), 333000);
  // The tree: a hundred or so files in several directories, some deep.
  const std::string listing = run("isoinfo -f -i '" + DEMO + "/demo.iso'");
  std::istringstream in(listing);
  std::string path;
  int files = 0, dirs = 0;
  size_t longest = 0;
  // isoinfo prints files with their version suffix and directories without it, so ";1" tells the
  // two apart.
  while (std::getline(in, path)) {
    (path.find(";1") != std::string::npos ? files : dirs)++;
    longest = std::max(longest, path.size());
  }
  EXPECT_GE(files, 100);
  EXPECT_GE(dirs, 10);
  EXPECT_GE(longest, 70u);
}

TEST_F(DemoDisc, EveryRecordedDefectLiesInTheFilesItNames) {
  const std::string report = run("xorriso -indev '" + DEMO + "/demo.iso' -find / -exec report_lba 2>/dev/null");
  struct Extent { std::uint32_t start, blocks; };
  std::map<std::string, Extent> extents;  // DOS paths
  // The groups take the start sector, the block count and the quoted path; the first number and
  // the byte size are matched but not kept.
  const std::regex line("File data lba: +\\d+ , +(\\d+) , +(\\d+) , +\\d+ , '([^']*)'");
  for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it) {
    std::string p = (*it)[3];
    for (char& c : p)
      if (c == '/') c = '\\';
    extents[p] = {static_cast<std::uint32_t>(std::stoul((*it)[1])), static_cast<std::uint32_t>(std::stoul((*it)[2]))};
  }
  ASSERT_GE(extents.size(), 100u);
  const auto defects = read_record();
  ASSERT_GE(defects.size(), 5u);
  int weak = 0, in_files = 0, outside = 0;
  for (const Defect& d : defects) {
    SCOPED_TRACE(d.first);
    // The sector range of a defect includes its last sector, while an extent ends before start +
    // blocks. An extent at 100 of 10 blocks meets a defect 109-112 (109 < 110), but not one that
    // starts at 110.
    std::vector<std::string> holding;
    for (const auto& [p, e] : extents)
      if (e.start <= d.last && d.first < e.start + e.blocks) holding.push_back(p);
    // The map yields paths in sorted order, so the record must list a defect's files in that same
    // order.
    EXPECT_EQ(holding, d.files);
    weak += d.kind == "weak";
    (d.files.empty() ? outside : in_files)++;
  }
  EXPECT_GE(weak, 2);
  EXPECT_GE(in_files, 4);
  EXPECT_GE(outside, 1);
}

TEST_F(DemoDisc, TheTimingTestsReadNoDefect) {
  // What the speed, total and cache tests read on a disc of 2048-byte
  // sectors: the 10 MB transfer from sector 0, the cache test's blocks from
  // sector 1 (at most 32 repetitions of its largest block, 1676 KB = 838
  // sectors), the access targets, the seek positions for 8 and 32 steps,
  // and the last sector.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read = {{0, 5119}, {1, 32 * 838}, {102400, 102400},
                                                               {153600, 153600}, {307200, 307200}, {332999, 332999}};
  // These steps reach sector 297600 (31 * 9600), those of the next loop 268800 (7 * 38400).
  for (std::uint32_t i = 0; i < 32; ++i) read.push_back({9600 * i, 9600 * i});
  for (std::uint32_t i = 0; i < 8; ++i) read.push_back({38400 * i, 38400 * i});
  for (const Defect& d : read_record())
    for (auto [a, b] : read) EXPECT_TRUE(d.last < a || d.first > b) << d.first << "-" << d.last << " meets " << a << "-" << b;
}

TEST_F(DemoDisc, TheDemoDriveFailsWhereTheRecordSays) {
  std::string error;
  ASSERT_TRUE(platform::add_drive_from_argument(DEMO + "/demo.drive", error)) << error;
  // SetUp emptied the drive list, so the drive just added is at index 0. The cast gives access to
  // the profile and cache size.
  auto* d = dynamic_cast<platform::SimulatedDrive*>(platform::drive_at(0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->profile().speed_x, 52);
  EXPECT_TRUE(d->profile().cav);
  EXPECT_EQ(d->cache_sectors(), 1024u);  // 2 MB
  EXPECT_EQ(d->sector_count(), 333000u);
  std::vector<std::uint8_t> buf(2048);
  ASSERT_EQ(d->read(16, 1, buf.data()), 0);
  EXPECT_EQ(std::memcmp(buf.data() + 1, "CD001", 5), 0);
  std::uint32_t space;
  // Byte 80 of the volume descriptor holds the volume size, little-endian first, so the plain copy
  // is right on a little-endian host.
  std::memcpy(&space, buf.data() + 80, 4);
  EXPECT_EQ(space, 333000u);
  ASSERT_EQ(d->read(332999, 1, buf.data()), 0);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 2048);
  for (const Defect& def : read_record()) {
    SCOPED_TRACE(def.first);
    // The sectors on both sides of a defect must read at the first try, so recorded defects may
    // not touch each other or the disc's ends.
    EXPECT_EQ(d->read(def.first - 1, 1, buf.data()), 0);
    for (std::uint32_t s = def.first; s <= def.last; ++s) {
      if (def.kind == "unreadable") {
        // Read twice to show that the failure persists, unlike that of a weak sector.
        EXPECT_EQ(d->read(s, 1, buf.data()), platform::ERROR_NOT_READY);
        EXPECT_EQ(d->read(s, 1, buf.data()), platform::ERROR_NOT_READY);
      } else {
        // With a count of 2, the reads must go fail, fail, succeed. The drive is new in this test,
        // so no earlier read of the sector has altered that sequence.
        for (int i = 0; i < def.failing; ++i) EXPECT_EQ(d->read(s, 1, buf.data()), platform::ERROR_NOT_READY);
        EXPECT_EQ(d->read(s, 1, buf.data()), 0);
      }
    }
    EXPECT_EQ(d->read(def.last + 1, 1, buf.data()), 0);
  }
}

}  // namespace
