#include "platform/drives/image_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cdio/cdio.h>
#include <cdio/disc.h>
#include <cdio/read.h>

#include "platform/machine/regular_file.h"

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
      if (got < 0) return ERROR_NOT_READY;
      // A last sector cut short by the file's end reads as zero-filled.
      std::memset(buf + got, 0, bytes - static_cast<size_t>(got));
    }
    return avail == count ? ERROR_NONE : ERROR_NOT_READY;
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
      return ERROR_NONE;
    // The whole run failed: deliver what precedes the first bad sector.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t s = static_cast<std::uint64_t>(start) + i;
      if (s >= sectors_) return ERROR_NOT_READY;
      if (cdio_read_data_sectors(cdio_, buf + static_cast<size_t>(i) * CD_SECTOR_BYTES, static_cast<lsn_t>(s),
                                 CD_SECTOR_BYTES, 1) != DRIVER_OP_SUCCESS)
        return ERROR_NOT_READY;
    }
    return ERROR_NONE;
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

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// The first track of a Nero image: where its sector 0 lies in the file, its
// sector size, and where the 2048 data bytes sit inside a sector.
struct NrgTrack {
  std::uint64_t offset = 0, bytes = 0;
  std::uint32_t sector_bytes = 0, data_at = 0;
};

// The footer of a Nero image, after the layout libcdio's reader knows: at the
// file's end "NER5" + 64-bit or "NERO" + 32-bit offset of the first chunk;
// chunks of a big-endian id and length, ending at "END!". Track-at-once
// images list their tracks in "ETNF" (32-bit fields: offset, length, mode,
// start sector, 0) or "ETN2" (64-bit offset and length); disc-at-once images
// in "DAOX" (64-bit) or "DAOI" (32-bit): 22 bytes, then per track 10 bytes,
// the sector size, 4 bytes, then index 0, index 1 and end offsets.
// Everything is checked: the footer comes from a file like any other input.
bool parse_nrg_footer(int fd, NrgTrack& track, std::string& why) {
  struct stat st{};
  why = "a broken Nero footer";
  if (::fstat(fd, &st) != 0 || st.st_size < 12) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t tail[12];
  if (pread_full(fd, tail, 12, static_cast<off_t>(size - 12)) != 12) return false;
  std::uint64_t first = 0, end = 0;
  if (std::memcmp(tail, "NER5", 4) == 0) {
    first = be64(tail + 4);
    end = size - 12;
  } else if (std::memcmp(tail + 4, "NERO", 4) == 0) {
    first = be32(tail + 8);
    end = size - 8;
  } else {
    why = "no Nero footer";
    return false;
  }
  if (first >= end || end - first > 65536) return false;
  std::vector<std::uint8_t> f(static_cast<size_t>(end - first));
  if (pread_full(fd, f.data(), f.size(), static_cast<off_t>(first)) != static_cast<ssize_t>(f.size())) return false;
  bool found = false;
  for (size_t pos = 0;;) {
    if (pos + 8 > f.size()) return false;  // no "END!"
    const std::string id(reinterpret_cast<const char*>(&f[pos]), 4);
    const std::uint32_t len = be32(&f[pos + 4]);
    if (id == "END!") break;
    if (len > f.size() - pos - 8) return false;
    const std::uint8_t* c = &f[pos + 8];
    if (!found && id == "ETNF" && len >= 20) {
      track.offset = be32(c);
      track.bytes = be32(c + 4);
      track.sector_bytes = be32(c + 8) == 0 || be32(c + 8) == 2 ? 2048 : be32(c + 8) == 3 ? 2336 : 0;
      found = true;
    } else if (!found && id == "ETN2" && len >= 32) {
      track.offset = be64(c);
      track.bytes = be64(c + 8);
      track.sector_bytes = be32(c + 16) == 0 || be32(c + 16) == 2 ? 2048 : be32(c + 16) == 3 ? 2336 : 0;
      found = true;
    } else if ((id == "DAOX" && len >= 22 + 42) || (id == "DAOI" && len >= 22 + 30)) {
      const std::uint8_t* t = c + 22;
      const bool x = id == "DAOX";
      track.sector_bytes = be32(t + 10);
      const std::uint64_t index1 = x ? be64(t + 26) : be32(t + 22);
      const std::uint64_t stop = x ? be64(t + 34) : be32(t + 26);
      track.offset = index1;
      track.bytes = stop > index1 ? stop - index1 : 0;
      found = true;
    }
    pos += 8 + len;
  }
  if (!found) {
    why = "no track list in the Nero footer";
    return false;
  }
  if (track.sector_bytes == 2048) {
    track.data_at = 0;
  } else if (track.sector_bytes == 2336) {
    track.data_at = 8;  // mode 2 form 1: the subheader comes first
  } else if (track.sector_bytes == 2352) {
    std::uint8_t mode = 0;  // raw sectors: sync and header, then (mode 2) the subheader
    if (pread_full(fd, &mode, 1, static_cast<off_t>(track.offset + 15)) != 1) return false;
    track.data_at = mode == 2 ? 24 : 16;
  } else {
    why = "a Nero track that holds no data sectors";
    return false;
  }
  if (track.offset > size) return false;
  track.bytes = std::min(track.bytes, size - track.offset);
  return true;
}

// One data track of an image file, read with pread: a Nero image's first
// one (libcdio 2.1 shifts the data of 2048-byte Nero tracks by 16 bytes and
// takes DAO offsets as 2336-byte sectors) and a cue sheet's MODE1/2048 track
// (which libcdio 2.1 reads as raw sectors, so every read fails).
class TrackImageDrive final : public DriveProvider {
 public:
  TrackImageDrive(int fd, std::string path, std::string kind, NrgTrack track)
      : fd_(fd), path_(std::move(path)), kind_(std::move(kind)), track_(track),
        sectors_(static_cast<std::uint32_t>(std::min<std::uint64_t>(track.bytes / track.sector_bytes, UINT32_MAX))) {}
  ~TrackImageDrive() override { ::close(fd_); }

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t s = static_cast<std::uint64_t>(start) + i;
      if (s >= sectors_) return ERROR_NOT_READY;
      const off_t at = static_cast<off_t>(track_.offset + s * track_.sector_bytes + track_.data_at);
      if (pread_full(fd_, buf + static_cast<size_t>(i) * CD_SECTOR_BYTES, CD_SECTOR_BYTES, at) !=
          static_cast<ssize_t>(CD_SECTOR_BYTES))
        return ERROR_NOT_READY;
    }
    return ERROR_NONE;
  }
  std::string short_name() const override { return short_name_of_path(path_); }
  std::string description() const override { return kind_ + " image " + path_; }
  std::uint32_t sector_count() override { return sectors_; }

 private:
  int fd_;
  std::string path_;
  std::string kind_;
  NrgTrack track_;
  std::uint32_t sectors_;
};

// What a cue sheet says: its files, and each track's file, type and start.
struct CueTrack {
  std::size_t file = 0;
  std::string type;               // "AUDIO", "MODE1/2048", ...
  std::uint64_t index1 = 0;       // frames from the start of its file
  bool has_index1 = false;
};
struct CueSheet {
  std::vector<std::string> files;  // as named in the sheet
  std::vector<CueTrack> tracks;
};

// The next word of a cue line; a quoted one may hold blanks.
std::string cue_word(const std::string& line, std::size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::string word;
  if (at < line.size() && line[at] == '"') {
    const std::size_t end = line.find('"', at + 1);
    word = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end == std::string::npos ? line.size() : end + 1;
    return word;
  }
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') word += line[at++];
  return word;
}

bool parse_cue(const std::string& text, CueSheet& cue, std::string& why) {
  std::size_t line_no = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t pos = 0;
    std::string keyword = cue_word(line, pos);
    for (char& c : keyword) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (keyword == "FILE") {
      cue.files.push_back(cue_word(line, pos));
    } else if (keyword == "TRACK") {
      if (cue.files.empty()) {
        why = "line " + std::to_string(line_no) + ": TRACK before any FILE";
        return false;
      }
      cue_word(line, pos);
      CueTrack t;
      t.file = cue.files.size() - 1;
      t.type = cue_word(line, pos);
      for (char& c : t.type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      cue.tracks.push_back(t);
    } else if (keyword == "INDEX" && !cue.tracks.empty()) {
      if (cue_word(line, pos) != "01") continue;
      const std::string msf = cue_word(line, pos);
      unsigned m = 0, sec = 0, f = 0;
      char tail = 0;
      if (std::sscanf(msf.c_str(), "%u:%u:%u%c", &m, &sec, &f, &tail) != 3 || sec > 59 || f > 74) {
        why = "line " + std::to_string(line_no) + ": a bad INDEX time \"" + msf + "\"";
        return false;
      }
      cue.tracks.back().index1 = (static_cast<std::uint64_t>(m) * 60 + sec) * 75 + f;
      cue.tracks.back().has_index1 = true;
    }
  }
  if (cue.tracks.empty()) {
    why = "no TRACK in the cue sheet";
    return false;
  }
  return true;
}

// The sector size a track type gives, or 0 for one that holds no data.
std::uint32_t cue_data_sector_bytes(const std::string& type) {
  if (type == "MODE1/2048") return 2048;
  if (type == "MODE1/2352" || type == "MODE2/2352") return 2352;
  if (type == "MODE2/2336") return 2336;
  return 0;
}

std::string read_small_text(const std::string& path, std::string& why) {
  const int fd = open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) {
    why = file_error_text(errno);
    return std::string();
  }
  std::string text(65536, '\0');
  const ssize_t n = pread_full(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0);
  ::close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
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
  const int fd = open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = path + ": " + file_error_text(errno);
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

std::unique_ptr<DriveProvider> open_nrg_image(const std::string& path, std::string& error) {
  const int fd = open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = path + ": " + file_error_text(errno);
    return nullptr;
  }
  NrgTrack track;
  std::string why;
  if (!parse_nrg_footer(fd, track, why)) {
    ::close(fd);
    error = path + ": not a readable NRG image (" + why + ")";
    return nullptr;
  }
  return std::make_unique<TrackImageDrive>(fd, path, "NRG", track);
}

namespace {
// Whether sector 16 of the file, in 2048-byte sectors, is a volume descriptor.
bool holds_cooked_descriptor(const std::string& path) {
  const int fd = open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::uint8_t sector[CD_SECTOR_BYTES];
  const bool read = ::pread(fd, sector, sizeof sector, 16 * static_cast<off_t>(CD_SECTOR_BYTES)) ==
                    static_cast<ssize_t>(sizeof sector);
  ::close(fd);
  return read && (std::memcmp(sector + 1, "CD001", 5) == 0 || std::memcmp(sector + 9, "CDROM", 5) == 0);
}
}  // namespace

std::unique_ptr<DriveProvider> open_cdio_image(const std::string& path, std::string& error) {
  quiet_libcdio();
  if (::access(path.c_str(), R_OK) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // A .bin is read through the cue sheet beside it, when there is one.
  std::string cue_path = path;
  if (extension_of(path) == "bin") {
    cue_path = path.substr(0, path.size() - 3) + (path.compare(path.size() - 3, 3, "BIN") == 0 ? "CUE" : "cue");
    if (::access(cue_path.c_str(), R_OK) != 0) cue_path.clear();
    // With no cue sheet the file's own layout decides: a copy of a disc's
    // 2048-byte sectors (a .iso by another name) is read as one; anything
    // else is left to libcdio, which takes raw 2352-byte sectors.
    if (cue_path.empty() && holds_cooked_descriptor(path)) return open_iso_image(path, error);
  }
  if (!cue_path.empty()) {
    std::string why;
    const std::string text = read_small_text(cue_path, why);
    CueSheet cue;
    if (!why.empty() || !parse_cue(text, cue, why)) {
      error = path + ": not a readable cue sheet (" + why + ")";
      return nullptr;
    }
    const std::size_t slash = cue_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : cue_path.substr(0, slash + 1);
    const auto file_path = [&](std::size_t i) { return cue.files[i][0] == '/' ? cue.files[i] : dir + cue.files[i]; };
    for (std::size_t i = 0; i < cue.files.size(); ++i) {
      if (cue.files[i].empty() || ::access(file_path(i).c_str(), R_OK) != 0) {
        error = path + ": the file \"" + cue.files[i] + "\" named in " + cue_path + " is missing (" +
                std::strerror(errno) + ")";
        return nullptr;
      }
    }
    std::size_t data = 0;
    while (data < cue.tracks.size() && cue_data_sector_bytes(cue.tracks[data].type) == 0) ++data;
    if (data == cue.tracks.size()) {
      error = path + ": no data track (an audio disc): nothing to read";
      return nullptr;
    }
    if (cue.tracks[data].type == "MODE1/2048") {
      // Where the track starts in its file: after the earlier tracks there,
      // each of its own sector size.
      const CueTrack& t = cue.tracks[data];
      std::uint64_t offset = 0;
      bool first_in_file = true;
      for (std::size_t k = 0; k <= data; ++k) {
        const CueTrack& a = cue.tracks[k];
        if (a.file != t.file) continue;
        const std::uint32_t size = a.type == "AUDIO" ? 2352 : cue_data_sector_bytes(a.type);
        if (size == 0 || (k < data && cue.tracks[k + 1].index1 < a.index1)) {
          error = path + ": a track before the data track that cannot be measured (" + a.type + ")";
          return nullptr;
        }
        if (first_in_file) offset = a.index1 * size;
        first_in_file = false;
        if (k < data) offset += (cue.tracks[k + 1].index1 - a.index1) * size;
      }
      const int fd = open_regular(file_path(t.file).c_str(), O_RDONLY);
      struct stat st{};
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = path + ": " + file_path(t.file) + ": " + file_error_text(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
      }
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      std::uint64_t end = size;  // the track runs to the next one in its file, or to the file's end
      if (data + 1 < cue.tracks.size() && cue.tracks[data + 1].file == t.file && cue.tracks[data + 1].index1 >= t.index1)
        end = std::min(size, offset + (cue.tracks[data + 1].index1 - t.index1) * 2048);
      NrgTrack track;
      track.offset = std::min(offset, size);
      track.bytes = end > track.offset ? end - track.offset : 0;
      track.sector_bytes = 2048;
      return std::make_unique<TrackImageDrive>(fd, path, "BIN/CUE", track);
    }
  }
  const std::string kind = "BIN/CUE";
  CdIo_t* cdio = extension_of(path) == "cue" ? cdio_open_cue(path.c_str())
                                             : cdio_open_bincue(path.c_str());  // a .bin finds the .cue beside it
  if (cdio == nullptr) {
    const std::string why = last_libcdio_message();
    error = path + ": not a readable " + kind + " image" + (why.empty() ? "" : " (" + why + ")");
    return nullptr;
  }
  return std::make_unique<CdioImageDrive>(cdio, path, kind);
}

namespace {
// A disc that the program can show has a volume descriptor at sector 16.
bool refuse_without_descriptor(DriveProvider& drive, const std::string& path, std::string& error) {
  std::vector<std::uint8_t> sector(CD_SECTOR_BYTES);
  if (drive.sector_count() <= 16 || drive.read(16, 1, sector.data()) != ERROR_NONE) {
    error = path + ": no sector 16 to hold a volume descriptor: not a disc image of an ISO 9660 or High Sierra disc";
    return true;
  }
  if (std::memcmp(sector.data() + 1, "CD001", 5) == 0 || std::memcmp(sector.data() + 9, "CDROM", 5) == 0) return false;
  error = path + ": no ISO 9660 or High Sierra volume descriptor at sector 16";
  return true;
}
}  // namespace

std::unique_ptr<DriveProvider> open_image(const std::string& path, std::string& error) {
  const std::string ext = extension_of(path);
  std::unique_ptr<DriveProvider> drive;
  if (ext == "nrg") drive = open_nrg_image(path, error);
  else if (ext == "cue" || ext == "bin") drive = open_cdio_image(path, error);
  else drive = open_iso_image(path, error);
  // Refused now, with the reason, rather than "Disk Drive not ready" or
  // nonsense at every command later.
  if (drive && refuse_without_descriptor(*drive, path, error)) {
    if (ext == "iso" || ext == "nrg" || ext == "cue" || ext == "bin") return nullptr;
    error = path + ": not a disc image, drive or simulated-drive profile";
    return nullptr;
  }
  return drive;
}

}  // namespace platform
