#include "platform/drives/image_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/drives/cue_sheet.h"
#include "platform/drives/disc_layout.h"
#include "platform/drives/image_layout.h"
#include "platform/machine/little_endian.h"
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

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// How Nero stores a track's sectors, by the mode its track tables give:
// 2048-byte mode 1 or mode 2 form 1, 2336-byte mode 2, raw 2352-byte data
// (its layout told by each sector's header), 2352-byte audio.
struct NrgMode {
  std::uint32_t mode, stride, data_at;
  bool raw, audio;
};
constexpr NrgMode NRG_MODES[] = {
    {0, 2048, 0, false, false}, {2, 2048, 0, false, false}, {3, 2336, 8, false, false},
    {5, 2352, 16, true, false}, {6, 2352, 24, true, false}, {7, 2352, 0, false, true},
};

// One track of a Nero image: where its index 1 lies in the file, its bytes
// from there, how its sectors are stored; its start on the disc when the
// table gives it.
struct NrgTrack {
  std::uint64_t offset = 0, bytes = 0, pregap_bytes = 0;
  NrgMode mode{};
  std::uint8_t session = 1;
  bool has_lba = false;
  std::uint32_t lba = 0;
};

// The footer of a Nero image: at the file's end "NER5" + 64-bit or "NERO" +
// 32-bit offset of the first chunk; chunks of a big-endian id and length,
// ending at "END!". Track-at-once images list each session's tracks in an
// "ETNF" chunk (per track 32-bit offset, length, mode, start sector, 0) or
// "ETN2" (64-bit offset and length); disc-at-once images each session in a
// "DAOX" (64-bit) or "DAOI" (32-bit) chunk: 22 bytes (its first and last
// track numbers at 20 and 21), then per track 10 bytes, the sector size, the
// mode byte and 3 more, then index 0, index 1 and end offsets. Everything is
// checked: the footer comes from a file like any other input.
bool parse_nrg_footer(int fd, std::vector<NrgTrack>& tracks, std::string& why) {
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
  const auto mode_of = [&](std::uint32_t mode, const NrgMode*& out) {
    for (const NrgMode& m : NRG_MODES)
      if (m.mode == mode) out = &m;
    if (out == nullptr) why = "a Nero track of an unknown mode " + std::to_string(mode);
    return out != nullptr;
  };
  std::uint8_t session = 0;
  for (size_t pos = 0;;) {
    if (pos + 8 > f.size()) return false;  // no "END!"
    const std::string id(reinterpret_cast<const char*>(&f[pos]), 4);
    const std::uint32_t len = be32(&f[pos + 4]);
    if (id == "END!") break;
    if (len > f.size() - pos - 8) return false;
    const std::uint8_t* c = &f[pos + 8];
    pos += 8 + len;
    const bool etnf = id == "ETNF", etn2 = id == "ETN2", daox = id == "DAOX", daoi = id == "DAOI";
    if (!etnf && !etn2 && !daox && !daoi) continue;
    if (session == 99) return false;
    ++session;
    if (etnf || etn2) {
      const std::uint32_t entry = etnf ? 20 : 32;
      for (std::uint32_t at = 0; at + entry <= len; at += entry) {
        const std::uint8_t* t = c + at;
        NrgTrack track;
        track.session = session;
        track.offset = etnf ? be32(t) : be64(t);
        track.bytes = etnf ? be32(t + 4) : be64(t + 8);
        const NrgMode* m = nullptr;
        if (!mode_of(be32(t + (etnf ? 8 : 16)), m)) return false;
        track.mode = *m;
        track.has_lba = true;
        track.lba = be32(t + (etnf ? 12 : 20));
        tracks.push_back(track);
      }
    } else {
      const std::uint32_t entry = daox ? 42 : 30;
      if (len < 22) return false;
      const int count = c[21] >= c[20] ? c[21] - c[20] + 1 : 0;
      if (count == 0 || 22 + static_cast<std::uint64_t>(count) * entry > len) return false;
      for (int k = 0; k < count; ++k) {
        const std::uint8_t* t = c + 22 + static_cast<std::size_t>(k) * entry;
        NrgTrack track;
        track.session = session;
        const std::uint32_t stride = be32(t + 10);
        const std::uint8_t mode = t[14];
        const NrgMode* m = nullptr;
        for (const NrgMode& candidate : NRG_MODES)
          if (candidate.stride == stride && (mode == 7) == candidate.audio && (stride != 2048 || candidate.mode == 0) &&
              (stride != 2352 || mode == 7 || candidate.mode == 5))
            m = &candidate;
        if (m == nullptr) {
          why = "a Nero track of " + std::to_string(stride) + "-byte sectors";
          return false;
        }
        track.mode = *m;
        const std::uint64_t index0 = daox ? be64(t + 18) : be32(t + 18);
        const std::uint64_t index1 = daox ? be64(t + 26) : be32(t + 22);
        const std::uint64_t stop = daox ? be64(t + 34) : be32(t + 26);
        track.offset = index1;
        track.bytes = stop > index1 ? stop - index1 : 0;
        track.pregap_bytes = index1 > index0 ? index1 - index0 : 0;
        tracks.push_back(track);
      }
    }
  }
  if (tracks.empty()) {
    why = "no track list in the Nero footer";
    return false;
  }
  why.clear();
  return true;
}

// The disc a Nero image holds: track-at-once tables give each track's start;
// disc-at-once tracks follow one another, pregaps included, and a session
// starts after the gap a recorder leaves (as cue sheets have it).
bool lay_out_nrg(int fd, std::vector<NrgTrack> nrg, ImageLayout& out, std::string& why) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t lba = 0;
  for (std::size_t k = 0; k < nrg.size(); ++k) {
    NrgTrack& t = nrg[k];
    if (t.offset > size) t.offset = size;
    t.bytes = std::min(t.bytes, size - t.offset);
    NrgMode m = t.mode;
    if (m.raw && t.bytes >= 2352) {  // the sectors' own header tells mode 1 from mode 2
      std::uint8_t head[16];
      if (pread_full(fd, head, sizeof head, static_cast<off_t>(t.offset)) != 16) return false;
      m.data_at = raw_data_offset(head);
      if (m.data_at == 0) m.audio = true;
    }
    const std::uint64_t count = t.bytes / m.stride;
    if (t.has_lba) {
      lba = t.lba;
    } else if (k > 0) {
      const NrgTrack& p = nrg[k - 1];
      lba += p.bytes / p.mode.stride;
      lba += t.session != p.session ? (p.session == 1 ? 11400 : 6900) : t.pregap_bytes / m.stride;
    }
    const std::uint64_t end_before = out.tracks.empty() ? 0 : static_cast<std::uint64_t>(out.tracks.back().first) +
                                                                 nrg[k - 1].bytes / nrg[k - 1].mode.stride;
    if (lba + count > 0xFFFFFFFFull - 11400 || lba < end_before) {
      why = "Nero tracks that overlap or lie beyond the largest disc";
      return false;
    }
    Track track;
    track.number = static_cast<std::uint8_t>(std::min<std::size_t>(k + 1, 99));
    track.session = t.session;
    track.first = static_cast<std::uint32_t>(lba);
    track.length = static_cast<std::uint32_t>(count);
    track.audio = m.audio;
    track.mode = m.audio ? 0 : m.data_at == 24 || m.mode == 2 || m.mode == 3 ? 2 : 1;
    // A track-at-once table may leave sectors no frame of the image holds
    // before a track: no track's, so no scan blames them. A disc-at-once
    // track's pregap is in the image, and the track before holds it.
    if (!out.tracks.empty() && out.tracks.back().session == track.session && !t.has_lba)
      out.tracks.back().length = track.first - out.tracks.back().first;
    out.tracks.push_back(track);
    const std::uint64_t pregap = t.pregap_bytes / m.stride;
    if (k > 0 && !t.has_lba && t.session == nrg[k - 1].session && pregap > 0 && t.offset >= pregap * m.stride) {
      ImageExtent g;
      g.first = static_cast<std::uint32_t>(lba - pregap);
      g.count = static_cast<std::uint32_t>(pregap);
      g.offset = t.offset - pregap * m.stride;
      g.stride = m.stride;
      g.data_at = m.data_at;
      g.audio = m.audio;
      out.extents.push_back(g);
    }
    if (count == 0) continue;
    ImageExtent e;
    e.first = track.first;
    e.count = static_cast<std::uint32_t>(count);
    e.offset = t.offset;
    e.stride = m.stride;
    e.data_at = m.data_at;
    e.audio = m.audio;
    out.extents.push_back(e);
  }
  if (nrg.size() > 99) {
    why = "more than 99 tracks";
    return false;
  }
  return true;
}

// The layout of a raw image without cue sheet: one data track whose first
// sector's header says where on the disc it lies.
bool lay_out_raw(int fd, std::uint64_t size, ImageLayout& out) {
  std::uint8_t head[16];
  long lba = 0;
  if (pread_full(fd, head, sizeof head, 0) != 16 || !raw_header_sector(head, lba)) return false;
  ImageExtent e;
  e.stride = 2352;
  e.data_at = raw_data_offset(head);
  const std::uint64_t skip = lba < 0 ? static_cast<std::uint64_t>(-lba) : 0;  // the pregap before sector 0
  e.offset = skip * 2352;
  e.first = lba < 0 ? 0 : static_cast<std::uint32_t>(lba);
  if (size <= e.offset) return false;
  e.count = static_cast<std::uint32_t>(std::min<std::uint64_t>((size - e.offset) / 2352, 0xFFFFFFFFull - e.first));
  Track t;
  t.first = e.first;
  t.length = e.count;
  t.mode = e.data_at == 24 ? 2 : 1;
  out.tracks = {t};
  out.extents = {e};
  return true;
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

bool has_data_track(const std::vector<Track>& tracks) {
  for (const Track& t : tracks)
    if (!t.audio && t.length > 0) return true;
  return false;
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
  std::vector<NrgTrack> tracks;
  ImageLayout layout;
  std::string why;
  const bool ok = parse_nrg_footer(fd, tracks, why) && lay_out_nrg(fd, tracks, layout, why);
  ::close(fd);
  if (!ok || !why.empty()) {
    error = path + ": not a readable NRG image (" + why + ")";
    return nullptr;
  }
  layout.files = {path};
  return open_layout_drive(path, "NRG", std::move(layout), error);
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

// A .bin with no cue sheet beside it: raw sectors by their sync pattern, or
// a copy of a disc's 2048-byte sectors (a .iso by another name).
std::unique_ptr<DriveProvider> open_lone_bin(const std::string& path, std::string& error) {
  const int fd = open_regular(path.c_str(), O_RDONLY);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = path + ": " + file_error_text(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  ImageLayout layout;
  const bool raw = lay_out_raw(fd, static_cast<std::uint64_t>(st.st_size), layout);
  ::close(fd);
  if (raw) {
    layout.files = {path};
    return open_layout_drive(path, "raw BIN", std::move(layout), error);
  }
  if (holds_cooked_descriptor(path)) return open_iso_image(path, error);
  error = path + ": no cue sheet beside it, no raw sectors (no sync pattern at its start) and no volume "
                 "descriptor at sector 16 of 2048-byte sectors";
  return nullptr;
}
}  // namespace

std::unique_ptr<DriveProvider> open_cue_image(const std::string& path, std::string& error) {
  if (::access(path.c_str(), R_OK) != 0) {
    error = path + ": " + file_error_text(errno);
    return nullptr;
  }
  // A .bin is read through the cue sheet beside it, when there is one.
  std::string cue_path = path;
  if (extension_of(path) == "bin") {
    const std::string base = path.substr(0, path.size() - 3);
    cue_path.clear();
    for (const char* ext : {"cue", "CUE", "Cue"})
      if (::access((base + ext).c_str(), R_OK) == 0) {
        cue_path = base + ext;
        break;
      }
    if (cue_path.empty()) return open_lone_bin(path, error);
  }
  std::string why;
  const std::string text = read_small_text(cue_path, why);
  CueSheet cue;
  if (!why.empty() || !parse_cue_sheet(text, cue, why)) {
    error = path + ": not a readable cue sheet (" + why + ")";
    return nullptr;
  }
  ImageLayout layout;
  std::vector<std::uint64_t> sizes;
  for (const std::string& name : cue.files) {
    const std::string file = find_cue_file(cue_path, name, why);
    struct stat st{};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = path + ": " + file + ": not a regular file";  // a FIFO or device is never waited on
      return nullptr;
    }
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
      error = path + ": the file \"" + name + "\" named in " + cue_path + " is missing (" +
              (file.empty() ? why : file_error_text(errno)) + ")";
      return nullptr;
    }
    layout.files.push_back(file);
    sizes.push_back(static_cast<std::uint64_t>(st.st_size));
  }
  if (!lay_out_cue_sheet(cue, sizes, layout, why)) {
    error = path + ": not a readable cue sheet (" + why + ")";
    return nullptr;
  }
  return open_layout_drive(path, "BIN/CUE", std::move(layout), error);
}
namespace {
// A disc that the program can show has a volume descriptor at sector 16.
bool refuse_without_descriptor(DriveProvider& drive, const std::string& path, std::string& error) {
  std::vector<std::uint8_t> sector(CD_SECTOR_BYTES);
  const std::uint32_t at = volume_start(disc_tracks(drive)) + 16;
  if (drive.sector_count() <= at || drive.read(at, 1, sector.data()) != ERROR_NONE) {
    error = path + ": no sector 16 to hold a volume descriptor: not a disc image of an ISO 9660 or High Sierra disc";
    return true;
  }
  if (std::memcmp(sector.data() + 1, "CD001", 5) == 0 || std::memcmp(sector.data() + 9, "CDROM", 5) == 0) return false;
  // A UDF disc: its anchor descriptor (tag 2, naming its own sector) at 256.
  const std::uint32_t anchor = at - 16 + 256;
  if (drive.sector_count() > anchor && drive.read(anchor, 1, sector.data()) == ERROR_NONE) {
    const std::uint8_t* t = sector.data();
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum += t[i];
    if (le16(t) == 2 && (sum & 0xff) == t[4] && le32(t + 12) == anchor) return false;
  }
  error = path + ": no ISO 9660 or High Sierra volume descriptor at sector 16, nor a UDF anchor at sector 256";
  return true;
}
}  // namespace

std::unique_ptr<DriveProvider> open_image(const std::string& path, std::string& error) {
  const std::string ext = extension_of(path);
  std::unique_ptr<DriveProvider> drive;
  if (ext == "nrg") drive = open_nrg_image(path, error);
  else if (ext == "cue" || ext == "bin") drive = open_cue_image(path, error);
  else drive = open_iso_image(path, error);
  // Refused now, with the reason, rather than "Disk Drive not ready" or
  // nonsense at every command later. An audio disc has no volume: its
  // tracks are what there is to read.
  if (drive && has_data_track(disc_tracks(*drive)) && refuse_without_descriptor(*drive, path, error)) {
    if (ext == "iso" || ext == "nrg" || ext == "cue" || ext == "bin") return nullptr;
    error = path + ": not a disc image, drive or simulated-drive profile";
    return nullptr;
  }
  return drive;
}

}  // namespace platform
