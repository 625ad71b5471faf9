// A fresh program directory per test (tests run in parallel) and the shared
// sector_buffer, with cdd.lst records written byte by byte at the offsets
// the file format fixes, independent of the code that reads them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/machine/machine.h"

namespace drivetest {

using Bytes = std::vector<std::uint8_t>;

struct Values {
  std::string name;
  std::uint16_t rate = 0, seek = 0, full = 0, middle = 0, third = 0;
  std::uint16_t cache_base = 0;  // cache speed k is cache_base + 3 k
};

inline void put16(Bytes& b, std::size_t ofs, std::uint16_t v) {
  b[ofs] = static_cast<std::uint8_t>(v & 0xFF);
  b[ofs + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Name at 0 (32 bytes, NUL padded), then rate 32, seek 34, full 36,
// middle 38, third 40, 96 cache speeds from 42; 234 bytes.
inline Bytes record_bytes(const Values& v) {
  Bytes b(234, 0);
  for (std::size_t i = 0; i < v.name.size() && i < 32; ++i) b[i] = static_cast<std::uint8_t>(v.name[i]);
  put16(b, 32, v.rate);
  put16(b, 34, v.seek);
  put16(b, 36, v.full);
  put16(b, 38, v.middle);
  put16(b, 40, v.third);
  for (int k = 0; k < 96; ++k) put16(b, 42 + 2 * static_cast<std::size_t>(k), static_cast<std::uint16_t>(v.cache_base + 3 * k));
  return b;
}

inline Bytes records_bytes(const std::vector<Values>& vs) {
  Bytes all;
  for (const Values& v : vs) {
    const Bytes b = record_bytes(v);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

class DriveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::path(TELVORN_TEST_TMP) / "drive_file" /
          (std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::set_program_dir(dir.string() + "/");
    platform::sector_buffer() = static_cast<std::uint8_t*>(platform::dos_alloc_long(platform::SECTOR_BUFFER_SIZE));
    platform::pending_error().store(0);
  }
  void TearDown() override {
    platform::dos_free(platform::sector_buffer());
    platform::sector_buffer() = nullptr;
    platform::set_program_dir("");
    platform::pending_error().store(0);
  }

  std::filesystem::path file() const { return dir / "cdd.lst"; }
  void write_file(const Bytes& b) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  Bytes read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Bytes of record i as they stand in sector_buffer.
  static Bytes buffer_record(int i) {
    const std::uint8_t* p = platform::sector_buffer() + i * 234;
    return Bytes(p, p + 234);
  }

  std::filesystem::path dir;
};

}  // namespace drivetest
