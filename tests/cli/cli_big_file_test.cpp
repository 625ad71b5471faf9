// A file past 4 GiB is two extents on the disc: its bad sectors in the
// second are blamed on it, with the right count, by files and scan.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_fixture.h"

namespace {

using namespace clitest;

TEST(CliBigFile, BadSectorsInTheSecondExtentOfA5GiBFile) {
  const std::string dir = disctest::fresh_dir("big");
  // Sparse all the way: the tree's file and the image xorriso writes.
  int status = 0;
  const std::string log =
      capture("cd " + quote(dir) + " && mkdir root && truncate -s 5G root/big.bin && echo hi > root/small.txt && "
              "xorriso -as mkisofs -quiet -iso-level 3 -o - root 2>/dev/null | cp --sparse=always /dev/stdin big.iso 2>&1",
              &status);
  ASSERT_EQ(status, 0) << log;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // first sector, blocks
  std::istringstream report(capture("xorriso -indev " + quote(dir + "/big.iso") + " -find /big.bin -exec report_lba 2>/dev/null"));
  for (std::string line; std::getline(report, line);) {
    unsigned xt = 0;
    unsigned long long lba = 0, blocks = 0, size = 0;
    if (std::sscanf(line.c_str(), "File data lba: %u , %llu , %llu , %llu", &xt, &lba, &blocks, &size) == 4)
      extents.push_back({lba, blocks});
  }
  ASSERT_EQ(extents.size(), 2u);
  const std::uint64_t bad = extents[1].first + 400000;  // 11 sectors well inside the second extent

  std::ostringstream map;
  map << "# Mapfile\n0x0 +\n0x0 0x" << std::hex << bad * 2048 << " +\n0x" << bad * 2048 << " 0x" << 11 * 2048 << " -\n";
  write_text(dir + "/bad.map", map.str());
  const RunResult files = telvorn(dir, "files --json --mapfile bad.map big.iso");
  EXPECT_EQ(files.status, 1) << files.err;
  EXPECT_EQ(py(files.out, "[(f['path'], f['first_sector'], f['length'], f['bad_sectors']) for f in d['files']]"),
            "[('/big.bin', " + std::to_string(extents[0].first) + ", 5368709120, 11)]");

  write_text(dir + "/bad.drive", "image = big.iso\nunreadable = " + std::to_string(bad) + "-" + std::to_string(bad + 10) +
                                     "\nclock = virtual\n");
  const RunResult scan = telvorn(dir, "scan --json --reaction 1 --block 50 --from " + std::to_string(bad - 500) + " --to " +
                                          std::to_string(bad + 500) + " bad.drive");
  EXPECT_EQ(scan.status, 1) << scan.err;
  EXPECT_EQ(py(scan.out, "[(f['path'], f['length'], f['bad_sectors']) for f in d['files']]"), "[('/big.bin', 5368709120, 11)]");
  capture("rm -f " + quote(dir + "/big.iso"));
}

}  // namespace
