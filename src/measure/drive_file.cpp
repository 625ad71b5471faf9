#include "measure/drive_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/machine/machine.h"

namespace measure {

std::uint16_t drive_record_count = 0;
SortKey sort_key = SORT_MODEL_NAME;

namespace {
constexpr std::uint16_t ERROR_FILE = 67;

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

int fail() {
  platform::pending_error.store(ERROR_FILE);
  return -1;
}

// The path goes into edit_buffer, as every file path does; a directory too
// long for it cannot be used.
const char* build_path() {
  const std::string& dir = platform::program_dir();
  const std::size_t name_len = sizeof DRIVE_FILE_NAME;  // with its NUL
  if (dir.size() + name_len > static_cast<std::size_t>(platform::EDIT_BUFFER_SIZE)) return nullptr;
  std::memcpy(platform::edit_buffer, dir.data(), dir.size());
  std::memcpy(platform::edit_buffer + dir.size(), DRIVE_FILE_NAME, name_len);
  return platform::edit_buffer;
}

// Negative, zero or positive as record a sorts before, with or after b.
int compare(const std::uint8_t* a, const std::uint8_t* b, SortKey key) {
  switch (key) {
    case SORT_MODEL_NAME:
      for (int i = 0; i < MODEL_NAME_SIZE; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
      }
      return 0;
    case SORT_TRANSFER_RATE: return get_u16(b + OFS_TRANSFER_RATE) - get_u16(a + OFS_TRANSFER_RATE);
    case SORT_FULL_ACCESS: return get_u16(a + OFS_FULL_ACCESS) - get_u16(b + OFS_FULL_ACCESS);
    case SORT_MIDDLE_ACCESS: return get_u16(a + OFS_MIDDLE_ACCESS) - get_u16(b + OFS_MIDDLE_ACCESS);
    case SORT_THIRD_ACCESS: return get_u16(a + OFS_THIRD_ACCESS) - get_u16(b + OFS_THIRD_ACCESS);
    case SORT_AVERAGE_SEEK: return get_u16(a + OFS_AVERAGE_SEEK) - get_u16(b + OFS_AVERAGE_SEEK);
  }
  return 0;
}
}  // namespace

DriveRecord read_drive_record(const std::uint8_t* bytes) {
  DriveRecord r{};
  std::memcpy(r.model_name, bytes + OFS_MODEL_NAME, MODEL_NAME_SIZE);
  r.transfer_rate = get_u16(bytes + OFS_TRANSFER_RATE);
  r.average_seek = get_u16(bytes + OFS_AVERAGE_SEEK);
  r.full_access = get_u16(bytes + OFS_FULL_ACCESS);
  r.middle_access = get_u16(bytes + OFS_MIDDLE_ACCESS);
  r.third_access = get_u16(bytes + OFS_THIRD_ACCESS);
  for (int k = 0; k < DRIVE_CACHE_SPEEDS; ++k) r.cache_speeds[k] = get_u16(bytes + OFS_CACHE_SPEEDS + 2 * k);
  return r;
}

void write_drive_record(const DriveRecord& r, std::uint8_t* bytes) {
  std::memcpy(bytes + OFS_MODEL_NAME, r.model_name, MODEL_NAME_SIZE);
  put_u16(bytes + OFS_TRANSFER_RATE, r.transfer_rate);
  put_u16(bytes + OFS_AVERAGE_SEEK, r.average_seek);
  put_u16(bytes + OFS_FULL_ACCESS, r.full_access);
  put_u16(bytes + OFS_MIDDLE_ACCESS, r.middle_access);
  put_u16(bytes + OFS_THIRD_ACCESS, r.third_access);
  for (int k = 0; k < DRIVE_CACHE_SPEEDS; ++k) put_u16(bytes + OFS_CACHE_SPEEDS + 2 * k, r.cache_speeds[k]);
}

std::uint8_t* drive_record_bytes(int i) { return platform::sector_buffer + i * DRIVE_RECORD_SIZE; }

DriveRecord drive_record(int i) { return read_drive_record(drive_record_bytes(i)); }

int model_name_length(const std::uint8_t* name) {
  int n = 0;
  while (n < MODEL_NAME_SIZE && name[n] != 0) ++n;
  return n;
}

int load_drive_file() {
  drive_record_count = 0;
  const char* path = build_path();
  if (!path || !platform::sector_buffer) return fail();
  const int h = platform::file_open(path);
  if (h < 0) return fail();
  const std::int32_t length = platform::file_seek(h, 0, 2);
  if (length < 0 || platform::file_seek(h, 0, 0) != 0) {
    platform::file_close(h);
    return fail();
  }
  // A file longer than 280 records is read as its first 280, not as the low
  // 16 bits of its length (which could be any few of them, or none).
  const std::int32_t wanted = std::min<std::int32_t>(length, MAX_DRIVE_RECORDS * DRIVE_RECORD_SIZE);
  const int got = platform::file_read(h, platform::sector_buffer, static_cast<std::uint16_t>(wanted));
  platform::file_close(h);
  if (got < 0) return fail();
  drive_record_count = static_cast<std::uint16_t>(got / DRIVE_RECORD_SIZE);
  return drive_record_count;
}

int append_drive_record(const DriveRecord& record) {
  const char* path = build_path();
  if (!path) return fail();
  int h = platform::file_open(path);
  if (h < 0) h = platform::file_create(path, 0);
  if (h < 0) return fail();
  const std::int32_t length = platform::file_seek(h, 0, 2);
  // The new record goes right after the last whole one: written after a
  // partial tail it would be read back shifted, and so would every later one.
  // A file that already holds all the records a reader takes gets no more,
  // or the new one would never be seen and a save from the table would drop it.
  const std::int32_t whole = length < 0 ? -1 : length / DRIVE_RECORD_SIZE;
  bool ok = whole >= 0 && whole < MAX_DRIVE_RECORDS &&
            platform::file_seek(h, whole * DRIVE_RECORD_SIZE, 0) == whole * DRIVE_RECORD_SIZE;
  if (ok) {
    std::uint8_t bytes[DRIVE_RECORD_SIZE];
    write_drive_record(record, bytes);
    ok = platform::file_write(h, bytes, DRIVE_RECORD_SIZE) == DRIVE_RECORD_SIZE;
  }
  if (platform::file_close(h) != 0) ok = false;
  return ok ? 0 : fail();
}

int save_drive_file() {
  const char* path = build_path();
  if (!path || (drive_record_count > 0 && !platform::sector_buffer)) return fail();
  const int count = std::min<int>(drive_record_count, MAX_DRIVE_RECORDS);
  // Replaced whole, so a failed write (a full disc) keeps the old database.
  const auto bytes = static_cast<std::uint32_t>(count * DRIVE_RECORD_SIZE);
  return platform::file_replace(path, platform::sector_buffer, bytes) == 0 ? 0 : fail();
}

void sort_drive_records() {
  const int count = std::min<int>(drive_record_count, MAX_DRIVE_RECORDS);
  if (count < 2 || !platform::sector_buffer) return;
  using Bytes = std::array<std::uint8_t, DRIVE_RECORD_SIZE>;
  std::vector<Bytes> records(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) std::memcpy(records[i].data(), drive_record_bytes(i), DRIVE_RECORD_SIZE);
  const SortKey key = sort_key;
  std::sort(records.begin(), records.end(),
            [key](const Bytes& a, const Bytes& b) { return compare(a.data(), b.data(), key) < 0; });
  for (int i = 0; i < count; ++i) std::memcpy(drive_record_bytes(i), records[i].data(), DRIVE_RECORD_SIZE);
}

void delete_drive_record(int i) {
  if (i < 0 || i >= drive_record_count) return;
  std::memmove(drive_record_bytes(i), drive_record_bytes(i + 1),
               static_cast<std::size_t>(drive_record_count - 1 - i) * DRIVE_RECORD_SIZE);
  --drive_record_count;
}

}  // namespace measure
