/*
 * Turns item numbers of a CopyPlan into file operations below one target folder. open must succeed
 * first, since the other methods work from root_fd_, and make_directories has to run before
 * open_file, which creates no folders. The item methods get their parent folder from dir_fd, which
 * keeps the last one open in cached_fd_. That descriptor stays the tree's own: callers use it at
 * once and do not close it. The cache is keyed by item number alone, so it holds for a single
 * plan.
 */
#include "rescue/output_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rescue {

namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno, so it has to run before another call can change it.
std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The directory `name` inside parent_fd, made when missing; a link or a
// file at the name is removed first. -1 with errno on failure.
int open_or_make_dir(int parent_fd, const std::string& name) {
  int fd = ::openat(parent_fd, name.c_str(), DIR_FLAGS);
  if (fd >= 0) return fd;
  if (errno == ELOOP || errno == ENOTDIR) {
    // Without AT_REMOVEDIR this takes away the link itself, not what it points to.
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  // EEXIST is accepted because the name may have appeared since the first try; the openat below
  // still refuses it unless it is a real directory.
  if (::mkdirat(parent_fd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(parent_fd, name.c_str(), DIR_FLAGS);
}

}  // namespace

OutputTree::~OutputTree() {
  // The cached descriptor is never root_fd_ itself, because dir_fd answers for the root before it
  // reaches the cache, so neither is closed twice.
  if (cached_fd_ >= 0) ::close(cached_fd_);
  if (root_fd_ >= 0) ::close(root_fd_);
}

bool OutputTree::open(const std::string& dir, std::string& error) {
  // "out//" becomes "out": with a slash at the end the system would resolve a link there in spite
  // of O_NOFOLLOW. A lone "/" is kept.
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    error = reason(dir);
    return false;
  }
  root_fd_ = ::open(path.c_str(), DIR_FLAGS);
  if (root_fd_ < 0) {
    error = errno == ELOOP ? dir + " is a link (the copy never follows one)" : reason(dir);
    return false;
  }
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over and
  // root_fd_ stays open.
  const int probe = ::dup(root_fd_);
  DIR* d = probe >= 0 ? ::fdopendir(probe) : nullptr;
  if (d == nullptr) {
    if (probe >= 0) ::close(probe);
    error = reason(dir);
    return false;
  }
  was_empty_ = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      was_empty_ = false;
      break;
    }
  }
  ::closedir(d);
  return true;
}

// Gives the descriptor of a folder of the plan, or -1 with the reason where error is not null. For
// a/b the chain is collected as b, a by following the parents, then opened in reverse. A later
// call for another folder closes the descriptor returned here.
int OutputTree::dir_fd(const CopyPlan& plan, int dir, std::string* error) {
  if (dir <= 0) return root_fd_;
  if (dir == cached_dir_) return cached_fd_;
  // From the top, one component at a time.
  std::vector<int> chain;
  for (int i = dir; i > 0; i = plan.items[static_cast<std::size_t>(i)].parent) chain.push_back(i);
  int fd = root_fd_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const int next = ::openat(fd, plan.items[static_cast<std::size_t>(*it)].name.c_str(), DIR_FLAGS);
    // Folders on the way are closed as soon as the next one is open; root_fd_ must outlive the
    // walk.
    if (fd != root_fd_) ::close(fd);
    if (next < 0) {
      if (error) *error = reason(host_path(plan, *it));
      return -1;
    }
    fd = next;
  }
  // The cache changes only after the whole walk worked, so a failed walk leaves the earlier entry
  // usable.
  if (cached_fd_ >= 0) ::close(cached_fd_);
  cached_dir_ = dir;
  cached_fd_ = fd;
  return fd;
}

void OutputTree::remove_stale_temporaries(const CopyPlan& plan) {
  std::vector<std::string> stale;
  // A duplicate shares its read position with root_fd_, and open has already read from there;
  // without the rewind below, entries could be missed.
  const int probe = ::dup(root_fd_);
  DIR* d = probe >= 0 ? ::fdopendir(probe) : nullptr;
  if (d == nullptr) {
    if (probe >= 0) ::close(probe);
    return;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    for (const char* ours : {RESCUE_LIST_NAME, RESCUE_MAP_NAME}) {
      const std::string head = std::string(ours) + ".";
      // The name must be one of ours, a dot and exactly six more characters. Names are only
      // collected here and removed once the listing is closed.
      if (name.size() == head.size() + 6 && name.compare(0, head.size(), head) == 0) stale.push_back(name);
    }
  }
  ::closedir(d);
  for (const std::string& name : stale) {
    bool planned = false;
    for (const CopyItem& item : plan.items) planned = planned || (item.parent == 0 && item.name == name);
    struct stat st{};
    if (!planned && ::fstatat(root_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      ::unlinkat(root_fd_, name.c_str(), 0);
  }
}

// Item 0 stands for the target folder itself, which open has made, so the loop starts at 1.
bool OutputTree::make_directories(const CopyPlan& plan, std::string& error) {
  // Parents come first, so each parent is there when its children are made.
  for (std::size_t i = 1; i < plan.items.size(); ++i) {
    const CopyItem& item = plan.items[i];
    if (!item.directory) continue;
    const int parent = dir_fd(plan, item.parent, &error);
    if (parent < 0) return false;
    const int fd = open_or_make_dir(parent, item.name);
    if (fd < 0) {
      error = reason(host_path(plan, static_cast<int>(i)));
      return false;
    }
    ::close(fd);
  }
  return true;
}

std::optional<std::uint64_t> OutputTree::existing_size(const CopyPlan& plan, int item) {
  // No error text is wanted: a folder that cannot be reached simply means that there is no earlier
  // file.
  const int parent = dir_fd(plan, plan.items[static_cast<std::size_t>(item)].parent, nullptr);
  struct stat st{};
  if (parent < 0 || ::fstatat(parent, plan.items[static_cast<std::size_t>(item)].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

int OutputTree::open_file(const CopyPlan& plan, int item, bool keep, std::string& error) {
  const CopyItem& it = plan.items[static_cast<std::size_t>(item)];
  const int parent = dir_fd(plan, it.parent, &error);
  if (parent < 0) return -1;
  const char* name = it.name.c_str();
  int fd = ::openat(parent, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block
  struct stat st{};
  // With `keep`, a file of 4096 bytes where the plan says 5000 is closed and made anew; one of
  // 5000 bytes is returned with its data untouched.
  if (fd >= 0 && (!keep || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != it.size)) {
    ::close(fd);
    fd = -1;
    // Set by hand so that the test below sees an occupied name and not an ENOENT, and removes what
    // is there.
    errno = EEXIST;
  }
  if (fd < 0) {
    if (errno != ENOENT) {  // a link, a directory, a file of another size: not ours to keep
      struct stat at{};
      // AT_REMOVEDIR takes only an empty directory; one with entries makes the call fail, and the
      // item with it.
      if (::fstatat(parent, name, &at, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::unlinkat(parent, name, S_ISDIR(at.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        error = reason(host_path(plan, item));
        return -1;
      }
    }
    // Asked after the old file is removed, so that its room can count as free. ftruncate reserves
    // no blocks on many file systems, hence the check beforehand. 1 MiB is kept in hand: with 1000
    // free blocks of 4096 bytes (4096000), a file of 3500000 needs 4548576 and is refused. If
    // fstatvfs fails, the check is skipped.
    struct statvfs vfs{};
    if (::fstatvfs(parent, &vfs) == 0 &&
        static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < it.size + (std::uint64_t{1} << 20)) {
      error = "no room for " + host_path(plan, item) + " (" + std::to_string(it.size) + " bytes, " +
              std::to_string(static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize) + " free)";
      return -1;
    }
    // O_EXCL makes this fail if something has taken the name again since the removal.
    fd = ::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(it.size)) != 0) {
      error = reason(host_path(plan, item));
      if (fd >= 0) ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool OutputTree::rename_item(const CopyPlan& plan, int item, const std::string& from_suffix,
                             const std::string& to_suffix) {
  const CopyItem& it = plan.items[static_cast<std::size_t>(item)];
  const int parent = dir_fd(plan, it.parent, nullptr);
  // renameat replaces a file that already has the new name.
  return parent >= 0 &&
         ::renameat(parent, (it.name + from_suffix).c_str(), parent, (it.name + to_suffix).c_str()) == 0;
}

void OutputTree::remove_item(const CopyPlan& plan, int item, const std::string& suffix) {
  const CopyItem& it = plan.items[static_cast<std::size_t>(item)];
  const int parent = dir_fd(plan, it.parent, nullptr);
  if (parent >= 0) ::unlinkat(parent, (it.name + suffix).c_str(), 0);
}

void OutputTree::set_time(const CopyPlan& plan, int item, const std::string& suffix) {
  const CopyItem& it = plan.items[static_cast<std::size_t>(item)];
  if (!it.mtime_s) return;
  const int parent = dir_fd(plan, it.parent, nullptr);
  if (parent < 0) return;
  // UTIME_OMIT leaves the access time alone. A later write would change the modification time
  // again, so this belongs after the last one.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*it.mtime_s), 0}};
  ::utimensat(parent, (it.name + suffix).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace rescue
