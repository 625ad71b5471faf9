#include "measure/drive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/machine/little_endian.h"
#include "platform/machine/machine.h"
#include "platform/machine/regular_file.h"
#include "platform/machine/engine_session.h"

namespace measure {

namespace {
struct DriveRecordCountPart {
  std::uint16_t value = 0;
};
}  // namespace
std::uint16_t& drive_record_count() { return platform::engine_session().part<DriveRecordCountPart>().value; }
namespace {
struct DriveRecordsNotShownPart {
  int value = 0;
};
}  // namespace
int& drive_records_not_shown() { return platform::engine_session().part<DriveRecordsNotShownPart>().value; }
SortKey sort_key = SORT_MODEL_NAME;

namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Records the last load took from the file: a save keeps what lies past them.
struct LoadedFromFile {
  int records = 0;
};
int& loaded_from_file() { return platform::engine_session().part<LoadedFromFile>().records; }

int fail() {
  platform::pending_error().store(platform::ERROR_OPENING_FILE);
  return -1;
}

// Whether the last failed open found no file (or no folder for it).
bool missing() {
  return platform::last_dos_error() == platform::DOS_FILE_NOT_FOUND || platform::last_dos_error() == platform::DOS_PATH_NOT_FOUND;
}

std::string reason() { return platform::file_error_text(platform::last_errno()); }

// 67, with what a Linux user needs to know under it.
int fail_saying(const std::string& why) {
  platform::error_detail() = why;
  return fail();
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Holds an exclusive lock on the file's directory while it lives, so that
// one program's count-and-append or read-tail-and-rewrite cannot interleave
// with another's. The directory, not the file: a save renames a new file over
// the old one, and a lock on the old one would no longer guard anything.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& dir) {
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

// Whole records in the open file h, or -1.
std::int32_t whole_records(int h) {
  const std::int32_t length = platform::file_seek(h, 0, 2);
  return length < 0 ? -1 : length / DRIVE_RECORD_SIZE;
}

// The path goes into edit_buffer, as every file path does; a directory too
// long for it cannot be used.
const char* build_path() {
  const std::string& dir = platform::program_dir();
  const std::size_t name_len = sizeof DRIVE_FILE_NAME;  // with its NUL
  if (dir.size() + name_len > static_cast<std::size_t>(platform::EDIT_BUFFER_SIZE)) return nullptr;
  std::memcpy(platform::edit_buffer(), dir.data(), dir.size());
  std::memcpy(platform::edit_buffer() + dir.size(), DRIVE_FILE_NAME, name_len);
  return platform::edit_buffer();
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
    case SORT_TRANSFER_RATE: return platform::le16(b + OFS_TRANSFER_RATE) - platform::le16(a + OFS_TRANSFER_RATE);
    case SORT_FULL_ACCESS: return platform::le16(a + OFS_FULL_ACCESS) - platform::le16(b + OFS_FULL_ACCESS);
    case SORT_MIDDLE_ACCESS: return platform::le16(a + OFS_MIDDLE_ACCESS) - platform::le16(b + OFS_MIDDLE_ACCESS);
    case SORT_THIRD_ACCESS: return platform::le16(a + OFS_THIRD_ACCESS) - platform::le16(b + OFS_THIRD_ACCESS);
    case SORT_AVERAGE_SEEK: return platform::le16(a + OFS_AVERAGE_SEEK) - platform::le16(b + OFS_AVERAGE_SEEK);
  }
  return 0;
}
}  // namespace

DriveRecord read_drive_record(const std::uint8_t* bytes) {
  DriveRecord r{};
  std::memcpy(r.model_name, bytes + OFS_MODEL_NAME, MODEL_NAME_SIZE);
  r.transfer_rate = platform::le16(bytes + OFS_TRANSFER_RATE);
  r.average_seek = platform::le16(bytes + OFS_AVERAGE_SEEK);
  r.full_access = platform::le16(bytes + OFS_FULL_ACCESS);
  r.middle_access = platform::le16(bytes + OFS_MIDDLE_ACCESS);
  r.third_access = platform::le16(bytes + OFS_THIRD_ACCESS);
  for (int k = 0; k < DRIVE_CACHE_SPEEDS; ++k) r.cache_speeds[k] = platform::le16(bytes + OFS_CACHE_SPEEDS + 2 * k);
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

std::uint8_t* drive_record_bytes(int i) { return platform::sector_buffer() + i * DRIVE_RECORD_SIZE; }

DriveRecord drive_record(int i) { return read_drive_record(drive_record_bytes(i)); }

int model_name_length(const std::uint8_t* name) {
  int n = 0;
  while (n < MODEL_NAME_SIZE && name[n] != 0) ++n;
  return n;
}

std::string drive_file_path() { return platform::program_dir() + DRIVE_FILE_NAME; }

int load_drive_file() {
  drive_record_count() = 0;
  drive_records_not_shown() = 0;
  loaded_from_file() = 0;
  const char* path = build_path();
  if (!path || !platform::sector_buffer()) return fail();
  // A read-only database (pinned by its owner, or on a read-only mount) is
  // still shown.
  const int h = platform::file_open_or_read(path);
  if (h < 0) {
    if (missing())
      return fail_saying("No drive database yet: Testing > Total testing creates\n" + drive_file_path());
    return fail_saying("Cannot read " + drive_file_path() + "\n" + reason());
  }
  const std::int32_t length = platform::file_seek(h, 0, 2);
  if (length < 0 || platform::file_seek(h, 0, 0) != 0) {
    platform::file_close(h);
    return fail();
  }
  // A file longer than 280 records is read as its first 280, not as the low
  // 16 bits of its length (which could be any few of them, or none).
  const std::int32_t wanted = std::min<std::int32_t>(length, MAX_DRIVE_RECORDS * DRIVE_RECORD_SIZE);
  const int got = platform::file_read(h, platform::sector_buffer(), static_cast<std::uint16_t>(wanted));
  platform::file_close(h);
  if (got < 0) return fail_saying("Cannot read " + drive_file_path() + "\n" + reason());
  drive_record_count() = static_cast<std::uint16_t>(got / DRIVE_RECORD_SIZE);
  loaded_from_file() = drive_record_count();
  drive_records_not_shown() = std::max<std::int32_t>(0, length / DRIVE_RECORD_SIZE - drive_record_count());
  return drive_record_count();
}

bool drive_file_can_take_record(std::string& why) {
  const std::string path = drive_file_path();
  const std::string dir = directory_of(path);
  const int h = platform::file_open(path.c_str());
  if (h < 0) {
    if (!missing()) {
      why = "Cannot write " + path + "\n" + reason();
      return false;
    }
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0) {
      why = "Cannot create " + path + "\n" + std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::int32_t records = whole_records(h);
  platform::file_close(h);
  if (records >= MAX_DRIVE_RECORDS) {
    why = "The drive database holds " + std::to_string(records) + " records, the most the table shows:\n"
          "delete some in Testing > Table first.";
    return false;
  }
  return true;
}

int append_drive_record(const DriveRecord& record) {
  const char* built = build_path();
  if (!built) return fail();
  const std::string path = built;
  const DirectoryLock lock(directory_of(path));
  int h = platform::file_open(path.c_str());
  if (h < 0) h = platform::file_create(path.c_str(), 0);
  if (h < 0) return fail_saying("Cannot write " + path + "\n" + reason());
  // The new record goes right after the last whole one: written after a
  // partial tail it would be read back shifted, and so would every later one.
  // A file that already holds all the records a reader takes gets no more,
  // or the new one would never be seen and a save from the table would drop it.
  const std::int32_t whole = whole_records(h);
  bool ok = whole >= 0 && whole < MAX_DRIVE_RECORDS &&
            platform::file_seek(h, whole * DRIVE_RECORD_SIZE, 0) == whole * DRIVE_RECORD_SIZE;
  if (ok) {
    std::uint8_t bytes[DRIVE_RECORD_SIZE];
    write_drive_record(record, bytes);
    ok = platform::file_write(h, bytes, DRIVE_RECORD_SIZE) == DRIVE_RECORD_SIZE;
  }
  if (platform::file_close(h) != 0) ok = false;
  if (ok) return 0;
  if (whole >= MAX_DRIVE_RECORDS) return fail_saying("The drive database is full: " + path);
  return fail_saying("Cannot write " + path + "\n" + reason());
}

int save_drive_file() {
  const char* built = build_path();
  if (!built || (drive_record_count() > 0 && !platform::sector_buffer())) return fail();
  const std::string path = built;
  const int count = std::min<int>(drive_record_count(), MAX_DRIVE_RECORDS);
  std::vector<std::uint8_t> bytes(platform::sector_buffer(), platform::sector_buffer() + count * DRIVE_RECORD_SIZE);
  const DirectoryLock lock(directory_of(path));
  // The records past those the table took (more than it shows, or appended
  // meanwhile by another run) stay after the shown ones.
  const int h = platform::file_open_or_read(path.c_str());
  if (h >= 0) {
    const std::int32_t whole = whole_records(h);
    if (whole > loaded_from_file() &&
        platform::file_seek(h, loaded_from_file() * DRIVE_RECORD_SIZE, 0) == loaded_from_file() * DRIVE_RECORD_SIZE) {
      std::vector<std::uint8_t> tail(static_cast<std::size_t>(whole - loaded_from_file()) * DRIVE_RECORD_SIZE);
      std::size_t done = 0;
      while (done < tail.size()) {
        const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(tail.size() - done, 0xF000));
        const int n = platform::file_read(h, tail.data() + done, piece);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      bytes.insert(bytes.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(done / DRIVE_RECORD_SIZE * DRIVE_RECORD_SIZE));
    }
    platform::file_close(h);
  }
  // Replaced whole, so a failed write (a full disc) keeps the old database.
  if (platform::file_replace(path.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0)
    return fail_saying("Cannot write " + path + "\n" + reason());
  return 0;
}

void sort_drive_records() {
  const int count = std::min<int>(drive_record_count(), MAX_DRIVE_RECORDS);
  if (count < 2 || !platform::sector_buffer()) return;
  using Bytes = std::array<std::uint8_t, DRIVE_RECORD_SIZE>;
  std::vector<Bytes> records(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) std::memcpy(records[i].data(), drive_record_bytes(i), DRIVE_RECORD_SIZE);
  const SortKey key = sort_key;
  std::sort(records.begin(), records.end(),
            [key](const Bytes& a, const Bytes& b) { return compare(a.data(), b.data(), key) < 0; });
  for (int i = 0; i < count; ++i) std::memcpy(drive_record_bytes(i), records[i].data(), DRIVE_RECORD_SIZE);
}

void delete_drive_record(int i) {
  if (i < 0 || i >= drive_record_count()) return;
  std::memmove(drive_record_bytes(i), drive_record_bytes(i + 1),
               static_cast<std::size_t>(drive_record_count() - 1 - i) * DRIVE_RECORD_SIZE);
  --drive_record_count();
}

}  // namespace measure
