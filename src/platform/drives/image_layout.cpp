/*
 * Serves 2048-byte disc sectors out of image files. open_layout_drive opens the files a layout
 * names and hands their descriptors to a drive object, which closes them when it is destroyed. A
 * read finds the extent holding its first sector, takes what that extent covers and goes on with
 * the next, fetching bytes through pread_full. The raw-sector helpers recognise a sector by its
 * sync pattern and decode the address in its header.
 */
#include "platform/drives/image_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/drives/disc_layout.h"
#include "platform/drives/image_drive.h"
#include "platform/machine/regular_file.h"

namespace platform {

// One pread may return fewer bytes than asked, so it is repeated until the buffer is full or the
// file ends. An error after some bytes arrived still returns -1, and their count is lost.
ssize_t pread_full(int fd, std::uint8_t* buf, size_t bytes, std::uint64_t offset) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, buf + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

namespace {

class LayoutImageDrive final : public DriveProvider {
 public:
  LayoutImageDrive(std::vector<int> fds, std::string path, std::string kind, ImageLayout layout)
      : fds_(std::move(fds)), path_(std::move(path)), kind_(std::move(kind)), layout_(std::move(layout)),
        sectors_(tracks_end(layout_.tracks)) {}
  ~LayoutImageDrive() override {
    for (const int fd : fds_) ::close(fd);
  }

  // A read may cross extents: with one extent at 100 of 50 sectors, a read of 20 from 140 takes 10
  // there and looks up 150 for the rest. A sector in no extent ends the read with an error, with
  // the sectors before it already in buf.
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    while (count > 0) {
      const ImageExtent* e = extent_of(start);
      if (e == nullptr || (e->audio && !audio_)) return ERROR_NOT_READY;
      const std::uint32_t n = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(e->first) + e->count - start);
      const int rc = read_extent(*e, start - e->first, n, buf);
      if (rc != ERROR_NONE) return rc;
      start += n;
      count -= n;
      buf += static_cast<size_t>(n) * CD_SECTOR_BYTES;
    }
    return ERROR_NONE;
  }
  std::string short_name() const override { return short_name_of_path(path_); }
  std::string description() const override { return kind_ + " image " + path_; }
  std::uint32_t sector_count() override { return sectors_; }
  std::vector<Track> tracks() override { return layout_.tracks; }
  // An image holds every audio frame whole: its first 2048 bytes as a sector.
  bool read_audio_sectors(bool on, std::string&) override {
    audio_ = on;
    return true;
  }

 private:
  // Finds the first extent starting after the sector and steps back one, which needs the extents
  // sorted by first. The final test rejects a sector in the gap behind that extent.
  const ImageExtent* extent_of(std::uint32_t sector) const {
    const auto it = std::upper_bound(layout_.extents.begin(), layout_.extents.end(), sector,
                                     [](std::uint32_t s, const ImageExtent& e) { return s < e.first; });
    if (it == layout_.extents.begin()) return nullptr;
    const ImageExtent& e = *(it - 1);
    return sector - e.first < e.count ? &e : nullptr;
  }

  // Sectors cut short by the file's end are not there: the read fails at
  // the first of them, after delivering those before.
  int read_extent(const ImageExtent& e, std::uint32_t at, std::uint32_t n, std::uint8_t* buf) {
    const int fd = fds_[e.file];
    const std::uint64_t from = e.offset + static_cast<std::uint64_t>(at) * e.stride;
    if (e.stride == CD_SECTOR_BYTES) {
      const ssize_t got = pread_full(fd, buf, static_cast<size_t>(n) * CD_SECTOR_BYTES, from);
      if (got < 0) return ERROR_NOT_READY;
      return static_cast<size_t>(got) == static_cast<size_t>(n) * CD_SECTOR_BYTES ? ERROR_NONE : ERROR_NOT_READY;
    }
    constexpr std::uint32_t CHUNK = 64;
    scratch_.resize(static_cast<size_t>(CHUNK) * e.stride);
    for (std::uint32_t done = 0; done < n;) {
      const std::uint32_t k = std::min(CHUNK, n - done);
      const ssize_t got = pread_full(fd, scratch_.data(), static_cast<size_t>(k) * e.stride,
                                    from + static_cast<std::uint64_t>(done) * e.stride);
      if (got < 0) return ERROR_NOT_READY;
      // Counts a last sector whose 2048 data bytes arrived even if its trailing bytes did not.
      // With stride 2352 and data_at 16, 4416 bytes give (4416 - 16 - 2048) / 2352 + 1 = 2
      // sectors; one byte less gives 1.
      const std::uint32_t whole = static_cast<std::uint32_t>(
          static_cast<size_t>(got) < e.data_at + CD_SECTOR_BYTES ? 0 : (static_cast<size_t>(got) - e.data_at - CD_SECTOR_BYTES) / e.stride + 1);
      const std::uint32_t have = std::min(whole, k);
      for (std::uint32_t i = 0; i < have; ++i)
        std::memcpy(buf + static_cast<size_t>(done + i) * CD_SECTOR_BYTES,
                    scratch_.data() + static_cast<size_t>(i) * e.stride + e.data_at, CD_SECTOR_BYTES);
      if (have < k) return ERROR_NOT_READY;
      done += k;
    }
    return ERROR_NONE;
  }

  std::vector<int> fds_;
  std::string path_;
  std::string kind_;
  ImageLayout layout_;
  // Computed from layout_, so it must stay declared after it: members are initialised in
  // declaration order.
  std::uint32_t sectors_;
  std::vector<std::uint8_t> scratch_;
  bool audio_ = false;
};

unsigned from_bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 15); }
bool valid_bcd(std::uint8_t b) { return (b >> 4) < 10 && (b & 15) < 10; }

}  // namespace

std::uint32_t raw_data_offset(const std::uint8_t* sector) {
  static const std::uint8_t SYNC[12] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
  if (std::memcmp(sector, SYNC, sizeof SYNC) != 0) return 0;
  return sector[15] == 2 ? 24 : 16;
}

// Address 00:02:16 gives (0 * 60 + 2) * 75 + 16 - 150 = sector 16. On false, out is left as it
// was.
bool raw_header_sector(const std::uint8_t* sector, long& out) {
  if (raw_data_offset(sector) == 0) return false;
  for (int i = 12; i < 15; ++i)
    if (!valid_bcd(sector[i])) return false;
  const unsigned m = from_bcd(sector[12]), s = from_bcd(sector[13]), f = from_bcd(sector[14]);
  if (s > 59 || f > 74) return false;
  out = static_cast<long>((m * 60 + s) * 75 + f) - 150;
  return true;
}

std::unique_ptr<DriveProvider> open_layout_drive(const std::string& path, const std::string& kind,
                                                 ImageLayout layout, std::string& error) {
  // Kept in the order of layout.files, because ImageExtent::file indexes both.
  std::vector<int> fds;
  for (const std::string& file : layout.files) {
    const int fd = open_regular(file.c_str(), O_RDONLY);
    if (fd < 0) {
      // The text is built before the close calls below, which may change errno.
      error = path + ": " + file + ": " + file_error_text(errno);
      for (const int open_fd : fds) ::close(open_fd);
      return nullptr;
    }
    fds.push_back(fd);
  }
  return std::make_unique<LayoutImageDrive>(std::move(fds), path, kind, std::move(layout));
}

}  // namespace platform
