// Cue sheets on arbitrary text, beside a small BIN file of 2352-byte MODE1
// sectors named like the sheet. A sheet that opens gives a drive that
// refuses reads past its size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "platform/drives/image_drive.h"

namespace {

constexpr int BIN_SECTORS = 40;

void write_bin_once() {
  static bool done = false;
  if (done) return;
  std::vector<std::uint8_t> bin(BIN_SECTORS * 2352);
  for (int s = 0; s < BIN_SECTORS; ++s) {
    std::uint8_t* raw = bin.data() + s * 2352;
    std::memset(raw + 1, 0xFF, 10);  // the sync pattern
    const int lba = s + 150;
    raw[12] = static_cast<std::uint8_t>((lba / 75 / 60 / 10) << 4 | (lba / 75 / 60) % 10);
    raw[13] = static_cast<std::uint8_t>(((lba / 75) % 60 / 10) << 4 | (lba / 75) % 60 % 10);
    raw[14] = static_cast<std::uint8_t>((lba % 75 / 10) << 4 | lba % 75 % 10);
    raw[15] = 1;
    std::memset(raw + 16, s, 2048);
  }
  fuzzfiles::write_file("sheet.bin", bin.data(), bin.size());
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_bin_once();
  const std::string path = fuzzfiles::write_file("sheet.cue", data, size);
  std::string error;
  const std::unique_ptr<platform::DriveProvider> drive = platform::open_image(path, error);
  if (!drive) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::uint32_t n = drive->sector_count();
  std::vector<std::uint8_t> buf(4 * 2048);
  if (n > 0)
    for (const std::uint32_t start : {0u, n / 2, n - 1}) drive->read(start, 1, buf.data());
  FUZZ_CHECK(drive->read(n, 1, buf.data()) != 0);
  return 0;
}
