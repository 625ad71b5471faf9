#include "platform/drives/device_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cdio/cdio.h>
#include <cdio/device.h>

namespace platform {
namespace {

constexpr std::uint32_t PIECE_SECTORS = 64;  // one aligned bounce buffer's worth

std::string trim(const char* s) {
  std::string t(s);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  return t;
}

class DeviceDrive final : public DriveProvider {
 public:
  DeviceDrive(std::string path, std::string model, std::string identity, std::uint8_t* bounce)
      : path_(std::move(path)), model_(std::move(model)), identity_(std::move(identity)), bounce_(bounce) {}
  ~DeviceDrive() override {
    close_fd();
    std::free(bounce_);
  }

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    if (!ensure_open()) return DRIVE_NOT_READY;
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t n = std::min(count - done, PIECE_SECTORS);
      const std::uint32_t got = read_piece(start + done, n);
      std::memcpy(buf + static_cast<size_t>(done) * CD_SECTOR_BYTES, bounce_, static_cast<size_t>(got) * CD_SECTOR_BYTES);
      if (got < n) return DRIVE_NOT_READY;
      done += n;
    }
    return DRIVE_OK;
  }

  std::string short_name() const override {
    std::string s;
    for (char c : model_.empty() ? path_.substr(path_.find_last_of('/') + 1) : model_) {
      if (s.size() == 8) break;
      s += (c >= ' ' && c < 0x7f) ? c : '_';
    }
    return s;
  }
  // Buffered reads still read every readable sector, but fail a whole page
  // (two sectors) round a bad one and may come from the page cache: said here
  // so that a scan of such a drive is not taken for the drive's own answer.
  std::string description() const override {
    return "drive " + path_ + (identity_.empty() ? "" : " (" + identity_ + ")") +
           (direct_ ? "" : ", buffered reads: a bad sector fails with its page neighbour");
  }
  std::uint32_t sector_count() override {
    if (!ensure_open()) return 0;
    std::uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / CD_SECTOR_BYTES, UINT32_MAX));
  }

 private:
  bool ensure_open() {
    if (fd_ >= 0) return true;
    // O_NONBLOCK lets a drive without a disc open; O_DIRECT may be refused by
    // an unusual driver, and a buffered handle is still better than none.
    fd_ = -1;
    if (direct_) fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECT);
    if (fd_ < 0 && (!direct_ || errno == EINVAL)) {
      direct_ = false;
      fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    return fd_ >= 0;
  }
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads n sectors into the bounce buffer; returns how many arrived before
  // the first failure. A failed request carries no data, so the sectors before
  // the bad one are fetched one by one, as a real transfer would have
  // delivered them.
  std::uint32_t read_piece(std::uint32_t start, std::uint32_t n) {
    const off_t offset = static_cast<off_t>(start) * CD_SECTOR_BYTES;
    ssize_t got = ::pread(fd_, bounce_, static_cast<size_t>(n) * CD_SECTOR_BYTES, offset);
    if (got < 0 && errno == EINVAL && direct_) {
      // A device whose blocks are larger than a sector refuses unaligned
      // direct reads: read it through the page cache from now on.
      close_fd();
      direct_ = false;
      if (!ensure_open()) return 0;
      got = ::pread(fd_, bounce_, static_cast<size_t>(n) * CD_SECTOR_BYTES, offset);
    }
    if (got == static_cast<ssize_t>(n) * static_cast<ssize_t>(CD_SECTOR_BYTES)) return n;
    if (got < 0 && errno == ENOMEDIUM) {
      close_fd();  // the next read opens again and sees a newly inserted disc
      return 0;
    }
    std::uint32_t whole = got > 0 ? static_cast<std::uint32_t>(got / CD_SECTOR_BYTES) : 0;
    if (got > 0 || n == 1) return whole;  // a short read ends at the disc's end or the bad sector
    for (whole = 0; whole < n; ++whole) {
      got = ::pread(fd_, bounce_ + static_cast<size_t>(whole) * CD_SECTOR_BYTES, CD_SECTOR_BYTES,
                    offset + static_cast<off_t>(whole) * CD_SECTOR_BYTES);
      if (got != static_cast<ssize_t>(CD_SECTOR_BYTES)) break;
    }
    return whole;
  }

  std::string path_, model_, identity_;
  std::uint8_t* bounce_;
  int fd_ = -1;
  bool direct_ = true;  // O_DIRECT until the device refuses it
};

}  // namespace

std::unique_ptr<DriveProvider> open_device_drive(const std::string& path, std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISBLK(st.st_mode)) {
    error = path + ": not a block device";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  ::close(fd);
  void* bounce = nullptr;
  if (posix_memalign(&bounce, 4096, PIECE_SECTORS * CD_SECTOR_BYTES) != 0) {
    error = path + ": out of memory";
    return nullptr;
  }
  quiet_libcdio();
  std::string model, identity;
  if (CdIo_t* cdio = cdio_open(path.c_str(), DRIVER_DEVICE)) {
    cdio_hwinfo_t hw{};
    if (cdio_get_hwinfo(cdio, &hw)) {
      model = trim(hw.psz_model);
      identity = trim(hw.psz_vendor) + " " + model + " " + trim(hw.psz_revision);
    }
    cdio_destroy(cdio);
  }
  return std::make_unique<DeviceDrive>(path, model, trim(identity.c_str()), static_cast<std::uint8_t*>(bounce));
}

std::vector<std::string> machine_optical_drive_paths() {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = ::opendir("/dev")) {
    while (const dirent* e = ::readdir(dir)) {
      const char* name = e->d_name;
      if (std::strncmp(name, "sr", 2) != 0 || name[2] < '0' || name[2] > '9') continue;
      char* end = nullptr;
      const long n = std::strtol(name + 2, &end, 10);
      if (*end == '\0') found.emplace_back(n, std::string("/dev/") + name);
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(f.second);
  return paths;
}

}  // namespace platform
