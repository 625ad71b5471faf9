// The DOS file and memory services the program calls, over POSIX. File
// operations return -1 on failure and leave the DOS error code in
// last_dos_error; memory comes from the heap, once, at start-up.
#pragma once
#include <cstdint>
#include <string>
#include "platform/machine/error_codes.h"

namespace platform {

// DOS error codes the wrappers report.
enum DosError : std::uint16_t {
  DOS_INVALID_FUNCTION = 1,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_OPEN_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_INSUFFICIENT_MEMORY = 8,
  DOS_INVALID_DATA = 13,
  DOS_WRITE_PROTECTED = 19,
  DOS_NOT_READY = 21,
  DOS_SEEK_ERROR = 25,
  DOS_WRITE_FAULT = 29,
  DOS_READ_FAULT = 30,
  DOS_GENERAL_FAILURE = 31,
  DOS_DISK_FULL = 39,
};


// This session's last file error.
std::uint16_t& last_dos_error();
// The errno behind last_dos_error, for messages that name the reason.
int& last_errno();

// The DOS code for a POSIX errno.
std::uint16_t dos_error_of_errno(int err);

// The opens and the create take only a regular file: anything else at the
// name (a FIFO, a device) fails with last_errno ERRNO_NOT_REGULAR
// (platform::file_error_text words it) before a byte moves.
// Always opens for reading and writing, as the program's own DOS wrapper did.
int file_open(const char* path);
// Opens for reading only (DOS open mode 0): for a file the user made
// read-only, or one on a read-only mount, that is still to be read.
int file_open_read(const char* path);
// file_open, or file_open_read where reading and writing is refused.
int file_open_or_read(const char* path);
// Creates or truncates; the attribute (0 = normal) is accepted and ignored.
int file_create(const char* path, int attribute = 0);
int file_close(int handle);
// A count of 0 returns 0 without a system call.
int file_read(int handle, void* buffer, std::uint16_t count);
int file_write(int handle, const void* buffer, std::uint16_t count);
// origin: 0 start, 1 current, 2 end. Returns the new position.
std::int32_t file_seek(int handle, std::int32_t offset, int origin);

// Replaces the whole contents of the file at `path` (telvorn.cfg, cdd.lst) so
// that a crash, a full disc or a failed write never leaves it short or empty:
// the bytes go to a temporary file beside it, renamed over it once written.
// Where that cannot be done (no new file may be made in the directory) a
// regular file is written in place, never shorter than before during the
// write. A link at `path` is followed (the file it names is replaced, and
// must be a regular file) unless follow_link is false: then the link itself
// is replaced, and its target never written, for the lists written in the
// current directory; a FIFO or a device there is replaced the same way.
// Returns 0, or -1 with last_dos_error set.
int file_replace(const char* path, const void* data, std::uint32_t size, bool follow_link = true);

// The same for a file written piece by piece: file_create_beside opens a new
// temporary file beside `path` (its name in temp_path), file_commit renames
// it over `path` once complete and file_discard drops it, so the older file
// stays whole until then. Return -1 with last_dos_error set on failure.
int file_create_beside(const char* path, bool follow_link, std::string& temp_path);
int file_commit(int handle, const std::string& temp_path, const char* path, bool follow_link);
void file_discard(int handle, const std::string& temp_path);

// Memory blocks of ceil(count / 16) paragraphs, zero-filled; null when the
// system cannot give them.
void* dos_alloc(std::uint16_t count);
void* dos_alloc_long(std::uint32_t count);
void dos_free(void* block);

// The DOS critical-error call (interrupt 24h). Whoever reads a drive inside a
// DOS service (the directory search) calls critical_error() when a read
// fails; the handler the program installed answers.
enum CriticalAnswer : int { CRITICAL_IGNORE = 0, CRITICAL_RETRY = 1, CRITICAL_ABORT = 2, CRITICAL_FAIL = 3 };
using CriticalErrorHandler = int (*)(int error_code, int drive);
// Returns the handler it replaces.
CriticalErrorHandler set_critical_error_handler(CriticalErrorHandler handler);
// Without a handler the answer is Fail.
int critical_error(int error_code, int drive);

}  // namespace platform
