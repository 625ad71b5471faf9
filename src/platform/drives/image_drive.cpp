#include "platform/drives/image_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <cdio/cdio.h>
#include <cdio/disc.h>
#include <cdio/read.h>

namespace platform {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lower(path.substr(dot + 1));
}

// Reads exactly `bytes` at `offset`, or as many as the file holds.
ssize_t pread_full(int fd, std::uint8_t* buf, size_t bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, buf + done, bytes - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

class IsoImageDrive final : public DriveProvider {
 public:
  IsoImageDrive(int fd, std::string path, std::uint64_t bytes)
      : fd_(fd), path_(std::move(path)),
        sectors_(static_cast<std::uint32_t>((bytes + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES)) {}
  ~IsoImageDrive() override { ::close(fd_); }

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    // Sectors inside the file are delivered; the first one past its end fails
    // the read, as a real drive answers a block beyond the disc.
    const std::uint64_t end = static_cast<std::uint64_t>(start) + count;
    const std::uint32_t avail = start >= sectors_ ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(end, sectors_) - start);
    if (avail > 0) {
      const size_t bytes = static_cast<size_t>(avail) * CD_SECTOR_BYTES;
      const ssize_t got = pread_full(fd_, buf, bytes, static_cast<off_t>(start) * CD_SECTOR_BYTES);
      if (got < 0) return DRIVE_NOT_READY;
      // A last sector cut short by the file's end reads as zero-filled.
      std::memset(buf + got, 0, bytes - static_cast<size_t>(got));
    }
    return avail == count ? DRIVE_OK : DRIVE_NOT_READY;
  }
  std::string short_name() const override { return short_name_of_path(path_); }
  std::string description() const override { return "image " + path_; }
  std::uint32_t sector_count() override { return sectors_; }

 private:
  int fd_;
  std::string path_;
  std::uint32_t sectors_;
};

class CdioImageDrive final : public DriveProvider {
 public:
  CdioImageDrive(CdIo_t* cdio, std::string path, std::string kind)
      : cdio_(cdio), path_(std::move(path)), kind_(std::move(kind)) {
    const lsn_t last = cdio_get_disc_last_lsn(cdio_);
    sectors_ = last == CDIO_INVALID_LSN || last < 0 ? 0 : static_cast<std::uint32_t>(last);
  }
  ~CdioImageDrive() override { cdio_destroy(cdio_); }

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    const std::uint64_t end = static_cast<std::uint64_t>(start) + count;
    if (end <= sectors_ && count > 0 &&
        cdio_read_data_sectors(cdio_, buf, static_cast<lsn_t>(start), CD_SECTOR_BYTES, count) == DRIVER_OP_SUCCESS)
      return DRIVE_OK;
    // The whole run failed: deliver what precedes the first bad sector.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t s = static_cast<std::uint64_t>(start) + i;
      if (s >= sectors_) return DRIVE_NOT_READY;
      if (cdio_read_data_sectors(cdio_, buf + static_cast<size_t>(i) * CD_SECTOR_BYTES, static_cast<lsn_t>(s),
                                 CD_SECTOR_BYTES, 1) != DRIVER_OP_SUCCESS)
        return DRIVE_NOT_READY;
    }
    return DRIVE_OK;
  }
  std::string short_name() const override { return short_name_of_path(path_); }
  std::string description() const override { return kind_ + " image " + path_; }
  std::uint32_t sector_count() override { return sectors_; }

 private:
  CdIo_t* cdio_;
  std::string path_;
  std::string kind_;
  std::uint32_t sectors_ = 0;
};

bool has_volume_descriptor(int fd) {
  std::uint8_t d[16] = {};
  if (pread_full(fd, d, sizeof d, 16 * static_cast<off_t>(CD_SECTOR_BYTES)) != static_cast<ssize_t>(sizeof d)) return false;
  return std::memcmp(d + 1, "CD001", 5) == 0 || std::memcmp(d + 9, "CDROM", 5) == 0;  // ISO 9660, High Sierra
}

}  // namespace

std::string short_name_of_path(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string out;
  for (char c : name) {
    if (out.size() == 8) break;
    out += (c > ' ' && c < 0x7f) ? c : '_';
  }
  return out;
}

std::unique_ptr<DriveProvider> open_iso_image(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<IsoImageDrive>(fd, path, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<DriveProvider> open_cdio_image(const std::string& path, std::string& error) {
  quiet_libcdio();
  if (::access(path.c_str(), R_OK) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string ext = extension_of(path);
  CdIo_t* cdio = nullptr;
  std::string kind;
  if (ext == "nrg") {
    cdio = cdio_open_nrg(path.c_str());
    kind = "NRG";
  } else if (ext == "cue") {
    cdio = cdio_open_cue(path.c_str());
    kind = "BIN/CUE";
  } else {
    cdio = cdio_open_bincue(path.c_str());  // a .bin finds the .cue beside it
    kind = "BIN/CUE";
  }
  if (cdio == nullptr) {
    const std::string why = last_libcdio_message();
    error = path + ": not a readable " + kind + " image" + (why.empty() ? "" : " (" + why + ")");
    return nullptr;
  }
  return std::make_unique<CdioImageDrive>(cdio, path, kind);
}

std::unique_ptr<DriveProvider> open_image(const std::string& path, std::string& error) {
  const std::string ext = extension_of(path);
  if (ext == "cue" || ext == "bin" || ext == "nrg") return open_cdio_image(path, error);
  auto drive = open_iso_image(path, error);
  if (drive && ext != "iso") {
    // An unfamiliar name is taken as a plain image only if it looks like one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool looks = fd >= 0 && has_volume_descriptor(fd);
    if (fd >= 0) ::close(fd);
    if (!looks) {
      error = path + ": not a disc image, drive or simulated-drive profile";
      return nullptr;
    }
  }
  return drive;
}

}  // namespace platform
