// A disc whose volume has 512-byte logical blocks is still read in the
// drive's 2048-byte sectors: its speed test measures what the same disc with
// 2048-byte blocks gives on the same simulated drive. The size check takes
// the disc's size as the drive reports it.
#include <gtest/gtest.h>

#include <fstream>

#include "cli_fixture.h"

namespace clitest {
namespace {

// The test disc's primary descriptor made to claim `block`-byte logical
// blocks over a CD's 333000 sectors (both byte orders of both fields).
std::string disc_of_blocks(const TestDisc& disc, std::uint32_t block) {
  const std::string path = disc.dir + "/blocks" + std::to_string(block) + ".iso";
  capture("cp " + quote(disc.iso) + " " + quote(path));
  const std::uint32_t space = static_cast<std::uint32_t>(333000ull * 2048 / block);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  const auto both = [&](std::streamoff at, std::uint32_t v, int bytes) {
    char le[4], be[4];
    for (int i = 0; i < bytes; ++i) {
      le[i] = static_cast<char>(v >> (8 * i));
      be[bytes - 1 - i] = static_cast<char>(v >> (8 * i));
    }
    f.seekp(16 * 2048 + at);
    f.write(le, bytes);
    f.write(be, bytes);
  };
  both(80, space, 4);
  both(128, block, 2);
  return path;
}

TEST(BlockSize, SpeedTestOfA512ByteBlockDiscGivesThe2048ByteDiscsFigures) {
  const TestDisc disc = make_test_disc();
  std::string figures[2];
  int i = 0;
  for (const std::uint32_t block : {2048u, 512u}) {
    SCOPED_TRACE(block);
    const std::string image = disc_of_blocks(disc, block);
    const std::string profile = disc.dir + "/blocks" + std::to_string(block) + ".drive";
    write_text(profile, "image = " + image + "\nsectors = 333000\nspeed = 40\nmode = CAV\nclock = real\n");
    const RunResult info = telvorn(disc.dir, "info --json " + quote(profile));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(py(info.out, "d['sector_size'], d['sectors']"), std::to_string(block) + " " + std::to_string(333000ull * 2048 / block));
    const RunResult speed = telvorn(disc.dir, "speed --json --clock=virtual " + quote(profile));
    ASSERT_EQ(speed.status, 0) << speed.err << speed.out;
    figures[i++] = speed.out;
  }
  for (const char* key : {"transfer_rate_kbps", "full_access_ms", "middle_access_ms", "third_access_ms", "average_seek_ms"}) {
    SCOPED_TRACE(key);
    const double a = std::stod(py(figures[0], std::string("d['") + key + "']"));
    const double b = std::stod(py(figures[1], std::string("d['") + key + "']"));
    EXPECT_GT(a, 0);
    EXPECT_LE(std::abs(a - b), 0.01 * a) << a << " against " << b;
  }
  // The measured rate is the drive's: 40 x 150 KB/s at the outer edge of a
  // CAV disc, less inside; never four times it.
  EXPECT_LT(std::stod(py(figures[1], "d['transfer_rate_kbps']")), 40 * 150 * 1.03);
}

// The scan of a disc whose volume has 512-byte blocks reads the drive's
// 2048-byte sectors: as many as the 2048-byte disc has, at its speeds, a bad
// sector named where the drive has it, and the mapfile's bytes the drive's.
TEST(BlockSize, TheScanOfA512ByteBlockDiscCountsTheDrivesSectors) {
  const TestDisc disc = make_test_disc();
  const std::uint64_t bad = disc.sectors / 2;
  std::string scans[2];
  int i = 0;
  for (const std::uint32_t block : {2048u, 512u}) {
    SCOPED_TRACE(block);
    const std::string image = disc.dir + "/scan" + std::to_string(block) + ".iso";
    capture("cp " + quote(disc.iso) + " " + quote(image));
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    const auto both = [&](std::streamoff at, std::uint32_t v, int bytes) {
      char le[4], be[4];
      for (int k = 0; k < bytes; ++k) {
        le[k] = static_cast<char>(v >> (8 * k));
        be[bytes - 1 - k] = static_cast<char>(v >> (8 * k));
      }
      f.seekp(16 * 2048 + at);
      f.write(le, bytes);
      f.write(be, bytes);
    };
    both(80, static_cast<std::uint32_t>(disc.sectors * 2048 / block), 4);
    both(128, block, 2);
    f.close();
    const std::string profile = disc.dir + "/scan" + std::to_string(block) + ".drive";
    write_text(profile, "image = " + image + "\nspeed = 40\nmode = CAV\nclock = virtual\nunreadable = " +
                            std::to_string(bad) + "\n");
    const RunResult scan = telvorn(disc.dir, "scan --json --mapfile scan" + std::to_string(block) + ".map " + quote(profile));
    EXPECT_EQ(scan.status, 1) << scan.err;
    EXPECT_EQ(py(scan.out, "d['first'], d['last'], [(r['first'], r['count']) for r in d['bad_runs']]"),
              "0 " + std::to_string(disc.sectors - 1) + " [(" + std::to_string(bad) + ", 1)]");
    const std::string map = read_text(disc.dir + "/scan" + std::to_string(block) + ".map");
    char area[64];
    std::snprintf(area, sizeof area, "0x%08llX  0x00000800  -", static_cast<unsigned long long>(bad * 2048));
    EXPECT_NE(map.find(area), std::string::npos) << map;
    scans[i++] = scan.out;
  }
  EXPECT_EQ(py(scans[1], "d['speed_kbps']"), py(scans[0], "d['speed_kbps']"));
}

// A small volume on a drive that reports a CD's sectors can be timed to the
// 600 MiB mark; on a drive that reports no more than the volume it cannot.
TEST(BlockSize, TheSizeCheckTakesTheDrivesReadableArea) {
  const TestDisc disc = make_test_disc();
  const struct {
    std::uint64_t sectors;
    int status;
  } cases[] = {{333000, 0}, {disc.sectors, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectors);
    write_text(disc.dir + "/area.drive", "image = disc.iso\nsectors = " + std::to_string(c.sectors) +
                                             "\nspeed = 40\nmode = CAV\nclock = real\n");
    const RunResult speed = telvorn(disc.dir, "speed --json --clock=virtual area.drive");
    EXPECT_EQ(speed.status, c.status) << speed.err << speed.out;
    if (c.status != 0) EXPECT_NE(speed.err.find("CD is too small for complet test"), std::string::npos) << speed.err;
  }
}

}  // namespace
}  // namespace clitest
