#include "platform/drives/device_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fstream>
#include <utility>

#include "platform/drives/command_limit.h"
#include "platform/drives/device_drive_internal.h"

namespace platform {
namespace {

constexpr std::uint32_t PIECE_SECTORS = 64;  // one aligned bounce buffer's worth
// A data sector read by READ CD with its C2 pointers.
constexpr std::uint32_t C2_DATA_BYTES = 2048 + 294;
// The largest sector READ CD brings here: CD-DA with its C2 pointers.
constexpr std::uint32_t READ_CD_MAX_BYTES = 2352 + 294;

// The largest transfer the kernel passes to this drive in one command, in
// sectors; a larger SG_IO is refused outright.
std::uint32_t piece_sectors_for(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return PIECE_SECTORS;
  const std::string name = std::string(real).substr(std::string(real).find_last_of('/') + 1);
  std::ifstream f("/sys/block/" + name + "/queue/max_hw_sectors_kb");
  unsigned kb = 0;
  if (!(f >> kb) || kb < 2) return PIECE_SECTORS;
  return std::min<std::uint32_t>(PIECE_SECTORS, kb / 2);
}

class DeviceDrive final : public DriveProvider {
 public:
  DeviceDrive(std::string path, scsi::Transport transport, DirectRead direct_read, std::uint8_t* bounce, std::uint32_t piece)
      : path_(std::move(path)),
        transport_(std::move(transport)),
        direct_read_(direct_read ? std::move(direct_read) : bounded_direct_read(::pread, COMMAND_LIMIT_MS)),
        bounce_(bounce),
        piece_(piece) {}
  ~DeviceDrive() override {
    close_fd();
    std::free(bounce_);
  }

  // False when the node cannot be opened at all.
  bool start() {
    if (!ensure_open()) return false;
    std::uint8_t cdb[6];
    std::uint8_t data[96] = {};
    scsi::inquiry(cdb, sizeof data);
    const scsi::Reply r = transport_(fd_, cdb, sizeof cdb, data, sizeof data, scsi::COMMAND_TIMEOUT_MS);
    if (r.status == scsi::Status::REFUSED) {
      // Not a SCSI-capable node (a loop device, a disk of another kind).
      sg_ = false;
      return true;
    }
    if (r.status == scsi::Status::GOOD) name_ = scsi::parse_inquiry(data, sizeof data - std::min<std::uint32_t>(r.resid, sizeof data));
    refresh_profile();
    return true;
  }

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    last_command_ = std::chrono::steady_clock::now();
    named_.reset();
    if (!ensure_open()) {
      note(scsi::MediumNews::NO_DISC, "cannot open " + path_);
      return ERROR_NOT_READY;
    }
    // A command over the disc's end is refused whole; cut at the end, the
    // sectors before it arrive as from any transfer that fails.
    const std::uint32_t end = sg_ ? capacity() : 0;
    for (std::uint32_t done = 0; done < count;) {
      // Audio and data sectors take commands of their own.
      std::uint32_t n = same_kind_run(start + done, std::min(count - done, piece_));
      const std::uint32_t want = n;
      if (end != 0 && start + done < end && start + done + n > end) n = end - (start + done);
      const std::uint32_t got = sg_ ? read_command(start + done, n) : read_direct(start + done, n);
      if (end != 0 && start + done >= end) located_ = true;  // past the end: failed at its first sector
      n = want;
      std::memcpy(buf + static_cast<size_t>(done) * CD_SECTOR_BYTES, bounce_, static_cast<size_t>(got) * CD_SECTOR_BYTES);
      if (got < n) return ERROR_NOT_READY;
      done += n;
    }
    return ERROR_NONE;
  }

  std::string short_name() const override {
    std::string s;
    for (char c : name_.product.empty() ? path_.substr(path_.find_last_of('/') + 1) : name_.product) {
      if (s.size() == 8) break;
      s += (c >= ' ' && c < 0x7f) ? c : '_';
    }
    return s;
  }

  // The disc's profile is asked for again once the medium has changed; that
  // is a command, hence the cast.
  std::string description() const override {
    const_cast<DeviceDrive*>(this)->refresh_profile();
    const std::string who = identity();
    std::string d = "drive " + path_;
    if (!who.empty()) d += " (" + who + ")";
    if (no_disc_) d += ", no disc";
    else if (sg_ && !profile_.empty()) d += ", " + profile_ + " disc";
    if (!sg_) d += ", SCSI commands refused: O_DIRECT reads, a failed piece located by single reads";
    if (!direct_) d += ", buffered reads: a bad sector fails with its page neighbour";
    return d;
  }

  std::uint32_t sector_count() override {
    if (!ensure_open()) return 0;
    capacity_for_ = UINT32_MAX;
    if (sg_) {
      std::uint8_t cdb[10], data[8] = {};
      scsi::read_capacity(cdb);
      const scsi::Reply r = transport_(fd_, cdb, sizeof cdb, data, sizeof data, scsi::COMMAND_TIMEOUT_MS);
      const scsi::ReadVerdict v = scsi::judge_read(r, 0, 1, sizeof data);
      if (!v.ok) {
        note(v.news, v.why);
        return 0;
      }
      const std::uint32_t last = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                                 static_cast<std::uint32_t>(data[2]) << 8 | data[3];
      capacity_ = last == UINT32_MAX ? last : last + 1;
      capacity_for_ = generation_;
      return capacity_;
    }
    std::uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / CD_SECTOR_BYTES, UINT32_MAX));
  }

  // The table of contents, asked once per disc: READ TOC, then each
  // track's session and size by READ TRACK INFORMATION where the drive
  // answers it (a CD-ROM drive may not), else by the session list.
  std::vector<Track> tracks() override {
    if (!sg_ || !ensure_open()) return {};
    const std::uint32_t generation = media_generation();
    if (tracks_known_ && tracks_for_ == generation) return tracks_;
    std::vector<Track> found;
    std::uint8_t cdb[10];
    std::vector<std::uint8_t> data(4 + 100 * 8);
    scsi::read_toc(cdb, 0, 1, static_cast<std::uint16_t>(data.size()));
    scsi::Reply r = transport_(fd_, cdb, sizeof cdb, data.data(), static_cast<std::uint32_t>(data.size()),
                               scsi::COMMAND_TIMEOUT_MS);
    std::vector<scsi::TocEntry> toc;
    if (r.status == scsi::Status::GOOD &&
        scsi::parse_toc(data.data(), data.size() - std::min<std::size_t>(r.resid, data.size()), toc)) {
      scsi::SessionInfo sessions;
      std::uint8_t s[12] = {};
      scsi::read_toc(cdb, 1, 0, sizeof s);
      r = transport_(fd_, cdb, sizeof cdb, s, sizeof s, scsi::COMMAND_TIMEOUT_MS);
      if (r.status != scsi::Status::GOOD || !scsi::parse_session_info(s, sizeof s - std::min<std::size_t>(r.resid, sizeof s), sessions))
        sessions = scsi::SessionInfo{};
      std::vector<std::optional<scsi::TrackInformation>> info;
      for (std::size_t i = 0; i + 1 < toc.size(); ++i) {
        std::uint8_t t[36] = {};
        scsi::read_track_information(cdb, toc[i].track, sizeof t);
        r = transport_(fd_, cdb, sizeof cdb, t, sizeof t, scsi::COMMAND_TIMEOUT_MS);
        scsi::TrackInformation ti;
        const bool answered = r.status == scsi::Status::GOOD &&
                              scsi::parse_track_information(t, sizeof t - std::min<std::size_t>(r.resid, sizeof t), ti);
        info.push_back(answered ? std::optional<scsi::TrackInformation>(ti) : std::nullopt);
        if (!answered && i == 0) break;  // a drive that answers none: no use asking for the rest
      }
      // Where track information is missing, the full TOC tells each
      // track's session and each session's lead-out.
      scsi::FullToc full;
      bool have_full = false;
      const bool missing = info.size() + 1 < toc.size() ||
                           std::any_of(info.begin(), info.end(), [](const auto& i) { return !i.has_value(); });
      if (toc.size() > 2 && missing) {
        std::vector<std::uint8_t> f(4 + 110 * 11);
        scsi::read_toc(cdb, 2, 1, static_cast<std::uint16_t>(f.size()));
        r = transport_(fd_, cdb, sizeof cdb, f.data(), static_cast<std::uint32_t>(f.size()), scsi::COMMAND_TIMEOUT_MS);
        have_full = r.status == scsi::Status::GOOD &&
                    scsi::parse_full_toc(f.data(), f.size() - std::min<std::size_t>(r.resid, f.size()), full);
      }
      found = scsi::tracks_from_toc(toc, sessions, info, have_full ? &full : nullptr);
    }
    tracks_ = found;
    tracks_known_ = true;
    tracks_for_ = generation;
    return tracks_;
  }

  // A disc swapped while nothing was read tells only the next command. After
  // a quiet second one TEST UNIT READY asks, so that a cache above does not
  // answer from the disc that was taken out; a walk served from the cache
  // costs at most one command a second.
  std::uint32_t media_generation() const override {
    const_cast<DeviceDrive*>(this)->ask_medium();
    return generation_;
  }

  // TEST UNIT READY every quarter second (a disc put in answers it, after
  // the unit attention that moves the generation), sleeping in between.
  bool wait_for_disc(std::uint32_t since, std::uint32_t wait_ms) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (!ensure_open()) return false;
      last_command_ = {};
      ask_medium();
      if (!no_disc_ && generation_ != since && sector_count() > 0) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(250)));
    }
  }

  // PREVENT ALLOW MEDIUM REMOVAL (allow), then START STOP UNIT with LoEj.
  bool eject() override {
    if (!sg_ || !ensure_open()) return false;
    const std::uint8_t allow[6] = {0x1E, 0, 0, 0, 0, 0};
    transport_(fd_, allow, sizeof allow, nullptr, 0, scsi::COMMAND_TIMEOUT_MS);
    const std::uint8_t stop[6] = {0x1B, 0, 0, 0, 0x02, 0};
    const scsi::Reply r = transport_(fd_, stop, sizeof stop, nullptr, 0, scsi::COMMAND_TIMEOUT_MS);
    const bool ok = scsi::judge_read(r, 0, 0, CD_SECTOR_BYTES).ok;
    if (ok) {
      ++generation_;
      no_disc_ = true;
    }
    return ok;
  }

  std::string identity() const override {
    std::string s = name_.vendor;
    for (const std::string* part : {&name_.product, &name_.revision})
      if (!part->empty()) s += (s.empty() ? "" : " ") + *part;
    return s;
  }

  // SET CD SPEED; a drive that refuses it is asked by SET STREAMING, as
  // DVD-era drives want. What it then reports is taken back from the
  // capabilities page, else from GET PERFORMANCE.
  ReadSpeedAnswer set_read_speed(double x) override {
    ReadSpeedAnswer a;
    if (!ensure_open()) {
      a.note = "cannot open " + path_;
      return a;
    }
    if (!sg_) {
      a.note = "SCSI commands refused: the read speed cannot be set";
      return a;
    }
    const std::uint16_t kbs = x > 0 ? scsi::cd_speed_kbs(x) : scsi::SPEED_MAX;
    std::uint8_t cdb[12];
    scsi::set_cd_speed(cdb, kbs);
    scsi::Reply r = transport_(fd_, cdb, sizeof cdb, nullptr, 0, scsi::COMMAND_TIMEOUT_MS);
    if (r.status == scsi::Status::GOOD) {
      a.set = true;
    } else if (scsi::refused_command(r)) {
      const std::uint32_t end = capacity();
      std::uint8_t d[scsi::STREAMING_DESCRIPTOR_BYTES];
      scsi::streaming_descriptor(d, end > 0 ? end - 1 : 0, kbs, x <= 0);
      scsi::set_streaming(cdb);
      r = transport_(fd_, cdb, sizeof cdb, d, sizeof d, scsi::COMMAND_TIMEOUT_MS);
      a.set = r.status == scsi::Status::GOOD;
      a.note = a.set ? "set by SET STREAMING (SET CD SPEED refused)"
                     : "the drive refused SET CD SPEED and SET STREAMING (" +
                           scsi::describe(scsi::decode_sense(r.sense, r.sense_len)) + ")";
    } else {
      a.note = "SET CD SPEED failed: " + scsi::describe(scsi::decode_sense(r.sense, r.sense_len));
    }
    a.reported_x = scsi::cd_speed_x(reported_read_kbs());
    return a;
  }

  // C2 where the drive offers it (its CD Read feature or capabilities page)
  // and takes READ CD of a data sector with the pointers: tried on sector 16,
  // as Mode 1, then as Mode 2 Form 1.
  bool use_c2(bool on, std::string& why) override {
    c2_log_.clear();
    if (!on) {
      c2_ = false;
      return true;
    }
    if (!ensure_open() || !sg_) {
      why = "SCSI commands refused: no C2 error pointers";
      return false;
    }
    std::uint8_t cdb[12] = {};
    scsi::Reply r;
    if (!c2_offered()) {
      why = "the drive offers no C2 error pointers";
      return false;
    }
    if (!c2_buffer_) c2_buffer_.reset(new std::uint8_t[static_cast<size_t>(piece_) * READ_CD_MAX_BYTES]);
    for (const scsi::CdSector kind : {scsi::CdSector::DATA, scsi::CdSector::DATA_MODE2_FORM1}) {
      scsi::read_cd(cdb, 16, 1, kind, true);
      r = transport_(fd_, cdb, sizeof cdb, c2_buffer_.get(), C2_DATA_BYTES, scsi::COMMAND_TIMEOUT_MS);
      if (!scsi::refused_command(r)) {
        // A drive that takes the command but not its error field sends the
        // user data alone: the pointers would be read from the next sector.
        if (r.status == scsi::Status::GOOD && r.resid != 0) {
          why = "the drive answers READ CD without the C2 error pointers asked for";
          return false;
        }
        c2_kind_ = kind;
        c2_ = true;
        return true;
      }
    }
    why = "the drive refused READ CD with C2 error pointers (" + scsi::describe(scsi::decode_sense(r.sense, r.sense_len)) + ")";
    return false;
  }
  std::vector<C2Note> take_c2() override { return std::exchange(c2_log_, {}); }
  std::vector<std::string> take_given_up() override { return std::exchange(given_up_, {}); }

  // Audio tracks by READ CD of CD-DA, with C2 pointers where offered; tried
  // on the first audio sector, without the pointers where they are refused.
  bool read_audio_sectors(bool on, std::string& why) override {
    audio_tracks_.clear();
    if (!on) return true;
    if (!ensure_open() || !sg_) {
      why = "SCSI commands refused: no audio sectors";
      return false;
    }
    std::vector<Track> audio;
    for (const Track& t : tracks())
      if (t.audio && t.length > 0) audio.push_back(t);
    if (audio.empty()) return true;
    if (!c2_buffer_) c2_buffer_.reset(new std::uint8_t[static_cast<size_t>(piece_) * READ_CD_MAX_BYTES]);
    std::uint8_t cdb[12];
    scsi::Reply r;
    for (const bool c2 : {c2_offered(), false}) {
      const std::uint32_t size = scsi::read_cd_sector_bytes(scsi::CdSector::AUDIO, c2);
      scsi::read_cd(cdb, audio.front().first, 1, scsi::CdSector::AUDIO, c2);
      r = transport_(fd_, cdb, sizeof cdb, c2_buffer_.get(), size, scsi::COMMAND_TIMEOUT_MS);
      if (scsi::refused_command(r)) continue;
      // Pointers asked for and not sent: the drive ignores the field.
      audio_c2_ = c2 && !(r.status == scsi::Status::GOOD && r.resid != 0);
      audio_tracks_ = audio;
      return true;
    }
    why = "the drive refused READ CD of audio sectors (" + scsi::describe(scsi::decode_sense(r.sense, r.sense_len)) + ")";
    return false;
  }

  bool last_failure_located() const override { return located_; }
  std::optional<std::uint32_t> last_failed_sector() const override { return named_; }
  const std::string& last_failure() const { return last_failure_; }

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

  // What a failed command taught us about the medium. Whatever was read
  // about the disc before is stale once the generation moves.
  void note(scsi::MediumNews news, const std::string& why) {
    last_failure_ = why;
    if (news == scsi::MediumNews::CHANGED) {
      ++generation_;
      no_disc_ = false;
    } else if (news == scsi::MediumNews::NO_DISC && !no_disc_) {
      ++generation_;
      no_disc_ = true;
    }
  }
  // A read that works after "no disc": a disc came, even where the kernel
  // took the unit attention that would have said so.
  void note_success() {
    if (!no_disc_) return;
    no_disc_ = false;
    ++generation_;
  }

  void ask_medium() {
    const auto now = std::chrono::steady_clock::now();
    if (!sg_ || fd_ < 0 || now - last_command_ < std::chrono::seconds(1)) return;
    last_command_ = now;
    const std::uint8_t cdb[6] = {};  // TEST UNIT READY
    const scsi::Reply r = transport_(fd_, cdb, sizeof cdb, nullptr, 0, scsi::COMMAND_TIMEOUT_MS);
    const scsi::ReadVerdict v = scsi::judge_read(r, 0, 0, CD_SECTOR_BYTES);
    if (v.ok) note_success();
    else if (v.news != scsi::MediumNews::NONE) note(v.news, v.why);
  }

  // The medium's size as READ CAPACITY gave it for this generation; 0 when
  // unknown.
  std::uint32_t capacity() {
    if (capacity_for_ != generation_) {
      const std::uint32_t before = generation_;
      if (sector_count() == 0 || generation_ != before) {
        capacity_ = 0;
        capacity_for_ = generation_;
      }
    }
    return capacity_;
  }

  void refresh_profile() {
    if (!sg_ || profile_known_for_ == generation_ || fd_ < 0) return;
    profile_known_for_ = generation_;
    std::uint8_t cdb[10], data[8] = {};
    scsi::get_configuration(cdb, sizeof data);
    const scsi::Reply r = transport_(fd_, cdb, sizeof cdb, data, sizeof data, scsi::COMMAND_TIMEOUT_MS);
    profile_ = r.status == scsi::Status::GOOD ? scsi::current_profile_name(data, sizeof data) : std::string();
  }

  // C2 pointers offered: the CD Read feature says so, else the capabilities page.
  bool c2_offered() {
    std::uint8_t cdb[12] = {}, data[252] = {};
    scsi::get_feature(cdb, scsi::FEATURE_CD_READ, 16);
    scsi::Reply r = transport_(fd_, cdb, 10, data, 16, scsi::COMMAND_TIMEOUT_MS);
    if (r.status == scsi::Status::GOOD && scsi::parse_cd_read_feature(data, 16).c2) return true;
    std::memset(data, 0, sizeof data);
    scsi::mode_sense_capabilities(cdb, sizeof data);
    r = transport_(fd_, cdb, 10, data, sizeof data, scsi::COMMAND_TIMEOUT_MS);
    return r.status == scsi::Status::GOOD &&
           scsi::parse_capabilities(data, sizeof data - std::min<std::uint32_t>(r.resid, sizeof data)).c2_pointers;
  }

  bool in_audio(std::uint32_t sector) const {
    for (const Track& t : audio_tracks_)
      if (sector >= t.first && sector - t.first < t.length) return true;
    return false;
  }
  // How many of the n sectors from start are of start's kind, audio or not.
  std::uint32_t same_kind_run(std::uint32_t start, std::uint32_t n) const {
    if (audio_tracks_.empty()) return n;
    const bool audio = in_audio(start);
    std::uint32_t k = 1;
    while (k < n && in_audio(start + k) == audio) ++k;
    return k;
  }

  // The read speed the drive reports, kB/s; 0 when it reports none.
  std::uint32_t reported_read_kbs() {
    std::uint8_t cdb[12] = {}, data[252] = {};
    scsi::mode_sense_capabilities(cdb, sizeof data);
    scsi::Reply r = transport_(fd_, cdb, 10, data, sizeof data, scsi::COMMAND_TIMEOUT_MS);
    if (r.status == scsi::Status::GOOD) {
      const scsi::Capabilities c = scsi::parse_capabilities(data, sizeof data - std::min<std::uint32_t>(r.resid, sizeof data));
      if (c.current_read_kbs != 0) return c.current_read_kbs;
    }
    std::memset(data, 0, sizeof data);
    scsi::get_performance(cdb, 1);
    const std::uint16_t alloc = scsi::get_performance_alloc(1);
    r = transport_(fd_, cdb, sizeof cdb, data, alloc, scsi::COMMAND_TIMEOUT_MS);
    if (r.status != scsi::Status::GOOD) return 0;
    return scsi::performance_read_kbs(data, alloc - std::min<std::uint32_t>(r.resid, alloc));
  }

  // One READ(10) of n sectors into the bounce buffer; how many arrived in
  // order before the failure. No second try: retries are the caller's.
  std::uint32_t read_command(std::uint32_t start, std::uint32_t n) {
    if (in_audio(start)) return read_cd_command(start, n, scsi::CdSector::AUDIO, audio_c2_).value_or(0);
    if (c2_) {
      const std::optional<std::uint32_t> got = read_cd_command(start, n, c2_kind_, true);
      if (got) return *got;
    }
    std::uint8_t cdb[10];
    scsi::read10(cdb, start, static_cast<std::uint16_t>(n));
    const scsi::Reply r = transport_(fd_, cdb, sizeof cdb, bounce_, n * CD_SECTOR_BYTES, scsi::COMMAND_TIMEOUT_MS);
    const scsi::ReadVerdict v = scsi::judge_read(r, start, n, CD_SECTOR_BYTES);
    if (v.ok) {
      note_success();
      return n;
    }
    note(v.news, "read of " + std::to_string(n) + " from " + std::to_string(start) + ": " + v.why);
    if (r.status == scsi::Status::TIMED_OUT && r.sys_errno == ETIMEDOUT) given_up_.push_back(last_failure_);
    located_ = v.located || n == 1;
    named_ = v.named;
    return std::min(v.delivered, n);
  }

  // READ CD of n data sectors with their C2 pointers: the user data to the
  // bounce buffer, the sectors that came with C2 errors to the log. None
  // when the drive refused the command after all: READ(10) then, from now on.
  // An audio sector's first 2048 bytes go to the bounce buffer as its data.
  std::optional<std::uint32_t> read_cd_command(std::uint32_t start, std::uint32_t n, scsi::CdSector kind, bool c2) {
    std::uint8_t cdb[12];
    const std::uint32_t size = scsi::read_cd_sector_bytes(kind, c2), user = size - (c2 ? scsi::C2_POINTER_BYTES : 0);
    scsi::read_cd(cdb, start, n, kind, c2);
    const scsi::Reply r = transport_(fd_, cdb, sizeof cdb, c2_buffer_.get(), n * size, scsi::COMMAND_TIMEOUT_MS);
    if (kind != scsi::CdSector::AUDIO && scsi::refused_command(r)) {
      c2_ = false;
      last_failure_ = "READ CD refused from sector " + std::to_string(start) + ": READ(10) without C2 from here";
      return std::nullopt;
    }
    const scsi::ReadVerdict v = scsi::judge_read(r, start, n, size);
    const std::uint32_t got = v.ok ? n : std::min(v.delivered, n);
    for (std::uint32_t i = 0; i < got; ++i) {
      const std::uint8_t* sector = c2_buffer_.get() + static_cast<size_t>(i) * size;
      std::memcpy(bounce_ + static_cast<size_t>(i) * CD_SECTOR_BYTES, sector, CD_SECTOR_BYTES);
      if (!c2) continue;
      if (const std::uint32_t bytes = scsi::c2_error_bytes(sector + user); bytes > 0) c2_log_.push_back({start + i, bytes});
    }
    if (v.ok) {
      note_success();
      return n;
    }
    note(v.news, "read of " + std::to_string(n) + " from " + std::to_string(start) + ": " + v.why);
    if (r.status == scsi::Status::TIMED_OUT && r.sys_errno == ETIMEDOUT) given_up_.push_back(last_failure_);
    located_ = v.located || n == 1;
    named_ = v.named;
    return got;
  }

  // Reads n sectors into the bounce buffer by one read; returns how many
  // arrived before the first failure. A failed direct read of several
  // sectors carries no data and says nothing of where it broke: the failure
  // is not located, and the scan's own single reads place it (a sector that
  // fails only once then reads, and the failure stays unplaced).
  std::uint32_t read_direct(std::uint32_t start, std::uint32_t n) {
    const off_t offset = static_cast<off_t>(start) * CD_SECTOR_BYTES;
    ssize_t got = direct_read_(fd_, bounce_, static_cast<size_t>(n) * CD_SECTOR_BYTES, offset);
    if (got < 0 && errno == EINVAL && direct_) {
      // A device whose blocks are larger than a sector refuses unaligned
      // direct reads: read it through the page cache from now on.
      close_fd();
      direct_ = false;
      if (!ensure_open()) return 0;
      got = direct_read_(fd_, bounce_, static_cast<size_t>(n) * CD_SECTOR_BYTES, offset);
    }
    if (got == static_cast<ssize_t>(n) * static_cast<ssize_t>(CD_SECTOR_BYTES)) {
      note_success();
      return n;
    }
    if (got < 0 && errno == ETIMEDOUT) {
      last_failure_ = "read of " + std::to_string(n) + " from " + std::to_string(start) + ": no answer within " +
                      std::to_string(COMMAND_LIMIT_MS / 1000) + " s: given up on the command";
      given_up_.push_back(last_failure_);
      located_ = n == 1;
      return 0;
    }
    if (got < 0 && errno == ENOMEDIUM) {
      note(scsi::MediumNews::NO_DISC, "no disc");
      close_fd();  // the next read opens again and sees a newly inserted disc
      return 0;
    }
    last_failure_ = "read of " + std::to_string(n) + " from " + std::to_string(start) + ": " +
                    (got < 0 ? std::strerror(errno) : "short read");
    // A short read ends at the disc's end or the bad sector.
    located_ = got > 0 || n == 1;
    return got > 0 ? static_cast<std::uint32_t>(got / CD_SECTOR_BYTES) : 0;
  }

  std::string path_;
  scsi::Transport transport_;
  DirectRead direct_read_;
  std::uint8_t* bounce_;
  std::uint32_t piece_;
  int fd_ = -1;
  bool direct_ = true;  // O_DIRECT until the device refuses it
  bool sg_ = true;      // SCSI commands until the node refuses them
  scsi::InquiryName name_;
  std::string profile_;
  std::uint32_t generation_ = 0;
  std::chrono::steady_clock::time_point last_command_ = std::chrono::steady_clock::now();
  std::uint32_t profile_known_for_ = UINT32_MAX;
  bool no_disc_ = false;
  bool located_ = true;
  std::optional<std::uint32_t> named_;
  std::uint32_t capacity_ = 0, capacity_for_ = UINT32_MAX;
  std::vector<Track> tracks_;
  bool tracks_known_ = false;
  std::uint32_t tracks_for_ = 0;
  std::string last_failure_;
  bool c2_ = false;  // reads by READ CD with C2 pointers
  scsi::CdSector c2_kind_ = scsi::CdSector::DATA;
  std::unique_ptr<std::uint8_t[]> c2_buffer_;  // READ CD's sectors, data or audio
  std::vector<Track> audio_tracks_;            // read by READ CD while the scan asks for audio
  bool audio_c2_ = false;
  std::vector<C2Note> c2_log_;
  std::vector<std::string> given_up_;
};

}  // namespace

std::string open_error_text(const std::string& path, int err) {
  if (err != EACCES && err != EPERM) return path + ": " + std::strerror(err);
  // Debian gives /dev/sr* to the cdrom group; name the node's own group
  // where it has another (never root: joining that is no fix).
  std::string name = "cdrom";
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0) {
    // /etc/group read directly: getgrgid cannot be linked statically.
    std::ifstream groups("/etc/group");
    for (std::string line; std::getline(groups, line);) {
      const size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
      if (c != std::string::npos && line.substr(b + 1, c - b - 1) == std::to_string(st.st_gid)) {
        name = line.substr(0, a);
        break;
      }
    }
  }
  return path + ": permission denied; on Debian add yourself to the " + name + " group (sudo adduser $USER " +
         name + ") and log in again";
}

DirectRead bounded_direct_read(DirectRead inner, unsigned limit_ms) {
  return [inner = std::move(inner), limit_ms](int fd, void* buf, std::size_t bytes, off_t offset) -> ssize_t {
    struct Job {
      void* data = nullptr;  // aligned for O_DIRECT
      ssize_t got = -1;
      int error = 0;
      ~Job() { std::free(data); }
    };
    auto job = std::make_shared<Job>();
    if (posix_memalign(&job->data, 4096, std::max<std::size_t>(bytes, 1)) != 0) {
      errno = ENOMEM;
      return -1;
    }
    const bool answered = finished_within(
        [job, inner, fd, bytes, offset] {
          job->got = inner(fd, job->data, bytes, offset);
          job->error = errno;
        },
        limit_ms);
    if (!answered) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (job->got > 0) std::memcpy(buf, job->data, static_cast<std::size_t>(job->got));
    errno = job->error;
    return job->got;
  };
}

std::unique_ptr<DriveProvider> device_drive_over(const std::string& path, scsi::Transport transport,
                                                 std::string& error, DirectRead direct_read) {
  void* bounce = nullptr;
  if (posix_memalign(&bounce, 4096, PIECE_SECTORS * CD_SECTOR_BYTES) != 0) {
    error = path + ": out of memory";
    return nullptr;
  }
  auto drive = std::make_unique<DeviceDrive>(path, std::move(transport), std::move(direct_read), static_cast<std::uint8_t*>(bounce),
                                             piece_sectors_for(path));
  if (!drive->start()) {
    error = open_error_text(path, errno);
    return nullptr;
  }
  return drive;
}

std::unique_ptr<DriveProvider> open_device_drive_with(const std::string& path, scsi::Transport transport,
                                                      std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    error = open_error_text(path, errno);
    return nullptr;
  }
  if (!S_ISBLK(st.st_mode)) {
    error = path + ": not a block device";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = open_error_text(path, errno);
    return nullptr;
  }
  ::close(fd);
  return device_drive_over(path, std::move(transport), error);
}

std::unique_ptr<DriveProvider> open_device_drive(const std::string& path, std::string& error) {
  return open_device_drive_with(path, scsi::bounded_transport(scsi::sg_io_transport(), COMMAND_LIMIT_MS), error);
}

std::string device_drive_last_failure(const DriveProvider& drive) {
  const auto* d = dynamic_cast<const DeviceDrive*>(&drive);
  return d != nullptr ? d->last_failure() : std::string();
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
