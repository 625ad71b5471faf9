// The Nero image reader on arbitrary files: the footer and its track chunks
// come from the file. An image it opens reads inside its data tracks (what
// the file holds of them) and refuses past its end, never outside the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "platform/drives/image_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzfiles::write_file("image.nrg", data, size);
  std::string error;
  const std::unique_ptr<platform::DriveProvider> drive = platform::open_nrg_image(path, error);
  if (!drive) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::uint32_t n = drive->sector_count();
  std::vector<std::uint8_t> buf(4 * 2048);
  for (const platform::Track& t : drive->tracks()) {
    FUZZ_CHECK(static_cast<std::uint64_t>(t.first) + t.length <= n);
    if (t.audio || t.length == 0) continue;
    drive->read(t.first, 1, buf.data());
    drive->read(t.first + t.length - 1, 1, buf.data());
  }
  FUZZ_CHECK(drive->read(n, 1, buf.data()) != 0);
  return 0;
}
