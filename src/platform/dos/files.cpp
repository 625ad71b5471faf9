#include "platform/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>

#include "platform/machine/regular_file.h"
#include "platform/machine/engine_session.h"

namespace platform {

namespace {
struct FileErrors {
  std::uint16_t dos_error = 0;
  int err = 0;
  CriticalErrorHandler critical_handler = nullptr;
};
FileErrors& file_errors() { return engine_session().part<FileErrors>(); }
}  // namespace

std::uint16_t& last_dos_error() { return file_errors().dos_error; }
int& last_errno() { return file_errors().err; }

namespace {

int fail_with_errno() {
  last_errno() = errno;
  last_dos_error() = dos_error_of_errno(errno);
  return -1;
}

// DOS tells a missing file (2) from a missing directory on the way (3).
int fail_for_path(const char* path) {
  const int err = errno;
  last_errno() = err;
  last_dos_error() = dos_error_of_errno(err);
  if (err == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    if (slash && slash != path) {
      const std::string dir(path, static_cast<std::size_t>(slash - path));
      struct stat st {};
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) last_dos_error() = DOS_PATH_NOT_FOUND;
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
    case ERRNO_NOT_REGULAR: case ERRNO_LINK: return DOS_ACCESS_DENIED;
    default: return DOS_GENERAL_FAILURE;
  }
}

int file_open(const char* path) {
  const int fd = open_regular(path, O_RDWR);
  return fd < 0 ? fail_for_path(path) : fd;
}

int file_open_read(const char* path) {
  const int fd = open_regular(path, O_RDONLY);
  return fd < 0 ? fail_for_path(path) : fd;
}

int file_open_or_read(const char* path) {
  const int fd = file_open(path);
  // A directory of that name stays refused: only a file without write permission is read.
  if (fd >= 0 || (last_errno() != EACCES && last_errno() != EPERM && last_errno() != EROFS)) return fd;
  return file_open_read(path);
}

int file_create(const char* path, int) {
  // Truncated only once it is known to be a regular file.
  const int fd = open_regular(path, O_RDWR | O_CREAT);
  if (fd < 0) return fail_for_path(path);
  if (::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return fail_with_errno();
  }
  return fd;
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
      // Bytes already read are returned as a short count and the error is not recorded; only a
      // failure before the first byte gives -1.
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
      // Unlike file_read, a failure partway gives -1 even though earlier bytes are already in the
      // file.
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

int replace_in_place(const char* path, const void* data, std::uint32_t size, bool follow_link) {
  const int fd = open_regular(path, O_RDWR | O_CREAT | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return fail_for_path(path);
  const bool ok = write_all(fd, data, size) && ::ftruncate(fd, size) == 0;
  const int err = errno;
  if (::close(fd) < 0 || !ok) {
    last_errno() = ok ? errno : err;
    last_dos_error() = dos_error_of_errno(last_errno());
    return -1;
  }
  return 0;
}

// The file a replacement lands on: the one a link names, or the link itself.
std::string replaced_name(const char* path, bool follow_link) {
  std::string target = path;
  if (!follow_link) return target;
  // realpath fails for a file that does not exist yet, and then the path is used as given. Its
  // result is allocated, hence the free.
  if (char* real = ::realpath(path, nullptr)) {
    target = real;
    std::free(real);
  }
  return target;
}

}  // namespace

// The temporary file sits in the target's own directory so that the later rename stays within one
// file system. temp_path receives the name that file_commit or file_discard needs.
int file_create_beside(const char* path, bool follow_link, std::string& temp_path) {
  const std::string target = replaced_name(path, follow_link);
  struct stat st {};
  const bool exists = (follow_link ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) == 0;
  if (exists && S_ISDIR(st.st_mode)) {  // nothing can be renamed over it, so refuse now as a create would
    errno = EISDIR;
    return fail_with_errno();
  }
  // Zeroing st_mode selects the umask branch below: with a umask of 022 the file gets 0644, not
  // the link's own mode bits.
  if (exists && S_ISLNK(st.st_mode)) st = {};  // the link goes; the new file is the user's like any new one
  temp_path = target + ".XXXXXX";
  const int fd = ::mkstemp(temp_path.data());
  if (fd < 0) return fail_with_errno();
  // Made like any other new file of the user's (mkstemp makes it private),
  // or with the old file's permissions when there is one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, st.st_mode ? (st.st_mode & 07777) : (0666 & ~mask));
  return fd;
}

int file_commit(int handle, const std::string& temp_path, const char* path, bool follow_link) {
  const bool synced = ::fsync(handle) == 0;
  const int err = errno;
  const bool closed = ::close(handle) == 0;
  if (!synced || !closed || std::rename(temp_path.c_str(), replaced_name(path, follow_link).c_str()) != 0) {
    last_errno() = !synced ? err : errno;
    last_dos_error() = dos_error_of_errno(last_errno());
    ::unlink(temp_path.c_str());
    return -1;
  }
  return 0;
}

void file_discard(int handle, const std::string& temp_path) {
  // Cleanup must not disturb the errno of the failure that led here.
  const int err = errno;
  ::close(handle);
  ::unlink(temp_path.c_str());
  errno = err;
}

int file_replace(const char* path, const void* data, std::uint32_t size, bool follow_link) {
  struct stat st {};
  const std::string target = replaced_name(path, follow_link);
  const bool exists = (follow_link ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) == 0;
  // A FIFO, a device or a socket is never written into: where the name itself
  // is replaced (the lists of the current directory) it goes like a link,
  // where a named file is written (settings, mapfiles) it is refused.
  if (exists && follow_link && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ERRNO_NOT_REGULAR;
    return fail_with_errno();
  }
  std::string tmp;
  const int fd = file_create_beside(path, follow_link, tmp);
  if (fd < 0) return replace_in_place(path, data, size, follow_link);
  if (!write_all(fd, data, size)) {
    last_errno() = errno;
    last_dos_error() = dos_error_of_errno(last_errno());
    file_discard(fd, tmp);
    return -1;
  }
  return file_commit(fd, tmp, path, follow_link);
}

std::int32_t file_seek(int handle, std::int32_t offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: last_dos_error() = DOS_INVALID_FUNCTION; return -1;
  }
  const off_t pos = ::lseek(handle, offset, whence);
  if (pos < 0) return fail_with_errno();
  if (pos > INT32_MAX) {
    last_dos_error() = DOS_SEEK_ERROR;
    return -1;
  }
  return static_cast<std::int32_t>(pos);
}

void* dos_alloc(std::uint16_t count) { return dos_alloc_long(count); }

void* dos_alloc_long(std::uint32_t count) {
  // Whole pages on a page boundary: the kernel copies file data into such a
  // buffer several times faster than into one 16 bytes past a page.
  constexpr std::size_t PAGE = 4096;
  // Rounds up to whole pages: 5000 bytes become 8192. A count of 0 gives 0 here and is raised to
  // one page below.
  const std::size_t bytes = (static_cast<std::size_t>(count) + PAGE - 1) / PAGE * PAGE;
  void* block = std::aligned_alloc(PAGE, bytes ? bytes : PAGE);
  if (block) std::memset(block, 0, bytes ? bytes : PAGE);
  return block;
}

void dos_free(void* block) { std::free(block); }

CriticalErrorHandler set_critical_error_handler(CriticalErrorHandler handler) {
  return std::exchange(file_errors().critical_handler, handler);
}

int critical_error(int error_code, int drive) {
  const CriticalErrorHandler h = file_errors().critical_handler;
  return h ? h(error_code, drive) : CRITICAL_FAIL;
}

}  // namespace platform
