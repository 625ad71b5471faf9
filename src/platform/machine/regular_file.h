// Opening a file the program reads or writes by name (settings, the drive
// database, mapfiles, lists, images and profiles): only a regular file is
// opened, so a FIFO, a device or a socket planted at the name is refused at
// once, never waited on nor written into.
#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// errno after open_regular found a name that holds no regular file.
constexpr int ERRNO_NOT_REGULAR = 0x10000;
// errno after open_regular with O_NOFOLLOW found a link at the name.
constexpr int ERRNO_LINK = 0x10001;

// open(2) with `flags` (O_CLOEXEC added) of a regular file, or -1 with errno
// set: EISDIR for a directory, ERRNO_NOT_REGULAR when the name holds
// anything else that is no regular file. With
// O_NOFOLLOW a link at the name is refused with ERRNO_LINK. The file is opened
// without blocking and checked before any byte moves; the descriptor returned
// blocks as usual.
int open_regular(const char* path, int flags, mode_t mode = 0666);

// strerror(err), or the words for the two codes above.
std::string file_error_text(int err);

}  // namespace platform
