#include "platform/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

std::uint16_t last_dos_error = 0;

namespace {
CriticalErrorHandler g_critical_handler = nullptr;

int fail_with_errno() {
  last_dos_error = dos_error_of_errno(errno);
  return -1;
}

// DOS tells a missing file (2) from a missing directory on the way (3).
int fail_for_path(const char* path) {
  const int err = errno;
  last_dos_error = dos_error_of_errno(err);
  if (err == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    if (slash && slash != path) {
      const std::string dir(path, static_cast<std::size_t>(slash - path));
      struct stat st {};
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) last_dos_error = DOS_PATH_NOT_FOUND;
    }
  }
  return -1;
}
}  // namespace

std::uint16_t dos_error_of_errno(int err) {
  switch (err) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return DOS_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EISDIR: case ETXTBSY: case EEXIST: return DOS_ACCESS_DENIED;
    case EBADF: return DOS_INVALID_HANDLE;
    case ENOMEM: return DOS_INSUFFICIENT_MEMORY;
    case EROFS: return DOS_WRITE_PROTECTED;
    case ENXIO: case ENODEV: case ENOMEDIUM: return DOS_NOT_READY;
    case ESPIPE: case EINVAL: case EOVERFLOW: return DOS_SEEK_ERROR;
    case ENOSPC: case EDQUOT: case EFBIG: return DOS_DISK_FULL;
    case EIO: return DOS_GENERAL_FAILURE;
    default: return DOS_GENERAL_FAILURE;
  }
}

int file_open(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  return fd < 0 ? fail_for_path(path) : fd;
}

int file_create(const char* path, int) {
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? fail_for_path(path) : fd;
}

int file_close(int handle) { return ::close(handle) < 0 ? fail_with_errno() : 0; }

int file_read(int handle, void* buffer, std::uint16_t count) {
  if (count == 0) return 0;
  // DOS hands back everything up to the count or the end of the file.
  auto* p = static_cast<std::uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    const ssize_t n = ::read(handle, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return fail_with_errno();
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

int file_write(int handle, const void* buffer, std::uint16_t count) {
  if (count == 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    const ssize_t n = ::write(handle, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with_errno();
    }
    done += static_cast<int>(n);
  }
  return done;
}

namespace {

bool write_all(int fd, const void* data, std::uint32_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::uint32_t>(n);
  }
  return true;
}

int replace_in_place(const char* path, const void* data, std::uint32_t size) {
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_for_path(path);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool ok = write_all(fd, data, size) && (!regular || ::ftruncate(fd, size) == 0);
  const int err = errno;
  if (::close(fd) < 0 || !ok) {
    last_dos_error = dos_error_of_errno(ok ? errno : err);
    return -1;
  }
  return 0;
}

}  // namespace

int file_replace(const char* path, const void* data, std::uint32_t size) {
  // A link is followed, so the file it names is the one replaced.
  std::string target = path;
  if (char* real = ::realpath(path, nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return replace_in_place(path, data, size);
  std::string tmp = target + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return replace_in_place(path, data, size);
  // Made like any other new file of the user's (mkstemp makes it private),
  // or with the old file's permissions when there is one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, st.st_mode ? (st.st_mode & 07777) : (0666 & ~mask));
  const bool written = write_all(fd, data, size) && ::fsync(fd) == 0;
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(tmp.c_str(), target.c_str()) != 0) {
    last_dos_error = dos_error_of_errno(!written ? err : errno);
    ::unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

std::int32_t file_seek(int handle, std::int32_t offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: last_dos_error = DOS_INVALID_FUNCTION; return -1;
  }
  const off_t pos = ::lseek(handle, offset, whence);
  if (pos < 0) return fail_with_errno();
  if (pos > INT32_MAX) {
    last_dos_error = DOS_SEEK_ERROR;
    return -1;
  }
  return static_cast<std::int32_t>(pos);
}

void* dos_alloc(std::uint16_t count) { return dos_alloc_long(count); }

void* dos_alloc_long(std::uint32_t count) {
  // Whole pages on a page boundary: the kernel copies file data into such a
  // buffer several times faster than into one 16 bytes past a page.
  constexpr std::size_t PAGE = 4096;
  const std::size_t bytes = (static_cast<std::size_t>(count) + PAGE - 1) / PAGE * PAGE;
  void* block = std::aligned_alloc(PAGE, bytes ? bytes : PAGE);
  if (block) std::memset(block, 0, bytes ? bytes : PAGE);
  return block;
}

void dos_free(void* block) { std::free(block); }

void set_critical_error_handler(CriticalErrorHandler handler) { g_critical_handler = handler; }

int critical_error(int error_code, int drive) {
  return g_critical_handler ? g_critical_handler(error_code, drive) : CRITICAL_FAIL;
}

}  // namespace platform
