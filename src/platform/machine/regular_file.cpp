#include "platform/machine/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int open_regular(const char* path, int flags, mode_t mode) {
  // A name already taken by something else is not even opened: opening a
  // device can have effects of its own.
  struct stat st {};
  const int looked = (flags & O_NOFOLLOW) ? ::lstat(path, &st) : ::stat(path, &st);
  if (looked == 0 && (flags & O_NOFOLLOW) && S_ISLNK(st.st_mode)) {
    errno = ERRNO_LINK;
    return -1;
  }
  if (looked == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ERRNO_NOT_REGULAR;
    return -1;
  }
  // Without blocking, so what took the name since the look above is found
  // before anything waits for it.
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    if (errno == ELOOP && (flags & O_NOFOLLOW)) errno = ERRNO_LINK;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : S_ISDIR(st.st_mode) ? EISDIR : ERRNO_NOT_REGULAR;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string file_error_text(int err) {
  if (err == ERRNO_NOT_REGULAR) return "not a regular file";
  if (err == ERRNO_LINK) return "a link, not followed";
  return std::strerror(err);
}

}  // namespace platform
