// cdd.lst, the database of measured drive models: a plain sequence of
// 234-byte DriveRecords, no header. While the table or the schedule graph is
// open the records sit in sector_buffer, record i at byte i x 234.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace measure {

constexpr int DRIVE_RECORD_SIZE = 234;
constexpr int MODEL_NAME_SIZE = 32;
constexpr int DRIVE_CACHE_SPEEDS = 96;
// One read of at most 65,535 bytes holds this many whole records.
constexpr int MAX_DRIVE_RECORDS = 280;
constexpr char DRIVE_FILE_NAME[] = "cdd.lst";

// Byte offsets of the fields in a record of the file; integers little-endian.
enum DriveRecordOffset : int {
  OFS_MODEL_NAME = 0,       // 32 bytes, code page 437, NUL padded (no NUL when 32 long)
  OFS_TRANSFER_RATE = 32,   // u16 KB/s
  OFS_AVERAGE_SEEK = 34,    // u16 ms
  OFS_FULL_ACCESS = 36,     // u16 ms
  OFS_MIDDLE_ACCESS = 38,   // u16 ms
  OFS_THIRD_ACCESS = 40,    // u16 ms
  OFS_CACHE_SPEEDS = 42,    // 96 x u16 KB/s
};
static_assert(OFS_CACHE_SPEEDS + 2 * DRIVE_CACHE_SPEEDS == DRIVE_RECORD_SIZE);

// A record as the program uses it. The file's bytes are never copied into it
// raw: read_drive_record/write_drive_record convert, so the host's byte order
// does not matter.
struct DriveRecord {
  std::uint8_t model_name[MODEL_NAME_SIZE];
  std::uint16_t transfer_rate;
  std::uint16_t average_seek;
  std::uint16_t full_access;
  std::uint16_t middle_access;
  std::uint16_t third_access;
  std::uint16_t cache_speeds[DRIVE_CACHE_SPEEDS];
};
static_assert(sizeof(DriveRecord) == DRIVE_RECORD_SIZE);
static_assert(offsetof(DriveRecord, transfer_rate) == OFS_TRANSFER_RATE);
static_assert(offsetof(DriveRecord, average_seek) == OFS_AVERAGE_SEEK);
static_assert(offsetof(DriveRecord, full_access) == OFS_FULL_ACCESS);
static_assert(offsetof(DriveRecord, middle_access) == OFS_MIDDLE_ACCESS);
static_assert(offsetof(DriveRecord, third_access) == OFS_THIRD_ACCESS);
static_assert(offsetof(DriveRecord, cache_speeds) == OFS_CACHE_SPEEDS);

DriveRecord read_drive_record(const std::uint8_t* bytes);
void write_drive_record(const DriveRecord& record, std::uint8_t* bytes);

// The order of sort_drive_records; the numbers follow the table's columns.
enum SortKey : std::uint16_t {
  SORT_MODEL_NAME = 0,     // ascending, byte values, case-sensitive
  SORT_TRANSFER_RATE = 1,  // descending
  SORT_FULL_ACCESS = 2,    // the rest ascending
  SORT_MIDDLE_ACCESS = 3,
  SORT_THIRD_ACCESS = 4,
  SORT_AVERAGE_SEEK = 5,
};
constexpr int SORT_KEY_COUNT = 6;

// Records loaded into sector_buffer; 0 after a failed load.
std::uint16_t& drive_record_count();
// Whole records in the file past the 280 the last load took: never shown,
// kept by a save.
int& drive_records_not_shown();
extern SortKey sort_key;

// Bytes of loaded record i in sector_buffer, and the record itself.
std::uint8_t* drive_record_bytes(int i);
DriveRecord drive_record(int i);
// The name's length within its 32 bytes (up to the first NUL).
int model_name_length(const std::uint8_t* name);

// Where cdd.lst is read and written.
std::string drive_file_path();
// Reads cdd.lst into sector_buffer: whole records only, at most 280.
// Returns the count, or -1 with pending_error 67 (the file is missing or
// cannot be read); a failed load leaves no records. Failures say under the
// message what happened (platform::error_detail).
int load_drive_file();
// Whether append_drive_record could add a record now (the file writable or
// creatable, fewer than 280 records in it); when not, why,
// in at most two lines. Asked before a long measurement, so none is lost.
bool drive_file_can_take_record(std::string& why);
// Adds one record at the end of the file, creating it when missing. Returns 0, or -1 with pending_error 67. Runs under a lock, so
// programs appending at once all keep their records.
int append_drive_record(const DriveRecord& record);
// Rewrites the file with the loaded records in their current order, followed
// by the file's records past those loaded (the ones not shown, or appended
// since the load). Returns 0, or -1 with pending_error 67.
int save_drive_file();
void sort_drive_records();
// Removes loaded record i; an index outside the records does nothing.
void delete_drive_record(int i);

}  // namespace measure
