// cdd.lst as the database loads it, from arbitrary bytes: whole records only,
// at most 280 shown and the rest counted, every name within its 32 bytes,
// each sort a true order, and a save followed by a load giving the records
// back, those not shown included.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "measure/drive_file.h"
#include "platform/dos/buffers.h"
#include "platform/dos/program_dir.h"
#include "platform/machine/machine.h"

namespace m = measure;

namespace {

bool in_order(const m::DriveRecord& a, const m::DriveRecord& b) {
  switch (m::sort_key) {
    case m::SORT_MODEL_NAME: {  // the names up to their NUL, byte by byte
      const std::uint8_t* x = a.model_name;
      const std::uint8_t* y = b.model_name;
      return !std::lexicographical_compare(y, y + m::model_name_length(y), x, x + m::model_name_length(x));
    }
    case m::SORT_TRANSFER_RATE: return a.transfer_rate >= b.transfer_rate;
    case m::SORT_FULL_ACCESS: return a.full_access <= b.full_access;
    case m::SORT_MIDDLE_ACCESS: return a.middle_access <= b.middle_access;
    case m::SORT_THIRD_ACCESS: return a.third_access <= b.third_access;
    case m::SORT_AVERAGE_SEEK: return a.average_seek <= b.average_seek;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint8_t work_area[platform::SECTOR_BUFFER_SIZE];  // start-up's allocation
  platform::sector_buffer() = work_area;
  platform::set_program_dir(fuzzfiles::scratch_dir());
  fuzzfiles::write_file(m::DRIVE_FILE_NAME, data, size);
  platform::pending_error().store(0);
  const int count = m::load_drive_file();
  const int total = static_cast<int>(size / m::DRIVE_RECORD_SIZE);
  const int whole = std::min(total, m::MAX_DRIVE_RECORDS);
  FUZZ_CHECK(count == whole && m::drive_record_count() == whole);
  FUZZ_CHECK(m::drive_records_not_shown() == total - whole);
  for (int i = 0; i < count; ++i) {
    const int len = m::model_name_length(m::drive_record(i).model_name);
    FUZZ_CHECK(len >= 0 && len <= m::MODEL_NAME_SIZE);
  }
  for (int key = 0; key < m::SORT_KEY_COUNT; ++key) {
    m::sort_key = static_cast<m::SortKey>(key);
    m::sort_drive_records();
    FUZZ_CHECK(m::drive_record_count() == count);
    for (int i = 1; i < count; ++i) FUZZ_CHECK(in_order(m::drive_record(i - 1), m::drive_record(i)));
  }
  m::delete_drive_record(count);  // outside the records: nothing happens
  m::delete_drive_record(-1);
  FUZZ_CHECK(m::drive_record_count() == count);
  if (count == 0) return 0;
  m::delete_drive_record(0);
  FUZZ_CHECK(m::save_drive_file() == 0);
  std::uint8_t kept[m::DRIVE_RECORD_SIZE];
  std::memcpy(kept, m::drive_record_bytes(0), sizeof kept);
  // The save keeps the records past the 280 shown.
  FUZZ_CHECK(m::load_drive_file() == std::min(total - 1, m::MAX_DRIVE_RECORDS));
  if (count > 1) FUZZ_CHECK(std::memcmp(kept, m::drive_record_bytes(0), sizeof kept) == 0);
  return 0;
}
