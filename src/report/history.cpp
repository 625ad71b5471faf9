/*
 * Keeps past scans of a disc as JSON files in a folder named by its fingerprint, and judges a new
 * scan against them. append_history works under a folder lock: it writes a temporary file, gives
 * it a free final name, then prunes the oldest files. The loaders read the files back in name
 * order, which is date order, and skip with a warning what cannot be read or parsed;
 * load_disc_history also skips records of another disc. earlier_scans picks the records that
 * assess_scan compares with, assessment_lines words the outcome, and history_record turns it into
 * the next record to append.
 */
#include "report/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dos/user_dirs.h"
#include "platform/machine/machine.h"
#include "report/fingerprint.h"
#include "report/json.h"
#include "platform/machine/engine_session.h"

namespace report {

namespace {

constexpr const char* FILE_PREFIX = "scan-";
constexpr const char* FILE_SUFFIX = ".json";
// The leading dot keeps an unfinished file out of history_files, which matches FILE_PREFIX from
// the first character, while prune still finds leftovers by this prefix.
constexpr const char* TEMP_PREFIX = ".scan-";
constexpr const char* TEMP_SUFFIX = ".tmp";
constexpr const char* LOCK_NAME = ".lock";
// A history file is a few hundred KB at most (a DVD's curve); anything far
// larger is no file of ours.
constexpr off_t MAX_FILE_BYTES = 64 << 20;

// Appends to out as it goes, so after false out may hold the runs before the faulty one and the
// caller has to drop the record. A missing "fatal" reads as false, because write_run leaves it out
// for slow zones.
bool read_runs(const JsonValue* v, std::vector<BadRunEntry>& out) {
  if (!v || v->kind != JsonValue::Kind::ARRAY) return false;
  for (const JsonValue& item : v->items) {
    const JsonValue* first = item.get("first");
    const JsonValue* count = item.get("count");
    const JsonValue* fatal = item.get("fatal");
    if (!first || !count || !first->as_count() || !count->as_count()) return false;
    out.push_back({*first->as_count(), *count->as_count(), fatal && fatal->kind == JsonValue::Kind::BOOL && fatal->flag});
  }
  return true;
}

// Files as the scan report writes them, or as files at risk (whose sectors
// and bytes in slow zones are called slow_ rather than bad_).
bool read_files(const JsonValue* v, std::vector<DamagedFile>& out, const char* kind = "bad") {
  if (!v || v->kind != JsonValue::Kind::ARRAY) return false;
  // With kind "slow" the keys become "slow_sectors" and "slow_bytes". The two strings stay alive
  // for the whole loop because the table below keeps pointers into them.
  const std::string sectors = std::string(kind) + "_sectors", bytes = std::string(kind) + "_bytes";
  for (const JsonValue& item : v->items) {
    const JsonValue* path = item.get("path");
    DamagedFile f;
    if (!path || path->kind != JsonValue::Kind::STRING) return false;
    f.path = path->text;
    if (const JsonValue* iso = item.get("iso_path"); iso && iso->kind == JsonValue::Kind::STRING) f.iso_path = iso->text;
    // Pairs each key with the field of f it fills, so the four numbers share one check: a single
    // missing or non-count value rejects the whole list.
    const std::pair<const char*, std::uint64_t*> numbers[] = {
        {"first_sector", &f.first_sector}, {"length", &f.length}, {sectors.c_str(), &f.bad_sectors}, {bytes.c_str(), &f.bad_bytes}};
    for (const auto& [name, field] : numbers) {
      const JsonValue* n = item.get(name);
      if (!n || !n->as_count()) return false;
      *field = *n->as_count();
    }
    out.push_back(std::move(f));
  }
  return true;
}

// The corrected sectors of a scan with --c2; a scan without has none.
bool read_c2(const JsonValue& doc, ScanReport& s) {
  const JsonValue* c2 = doc.get("c2");
  if (!c2) return true;
  const JsonValue* used = c2->get("used");
  // The runs sit beside "c2" in the document, not inside it. Once "c2" is there, "corrected" is
  // required too, even if it is an empty array.
  const JsonValue* runs = doc.get("corrected");
  if (!used || used->kind != JsonValue::Kind::BOOL || !runs || runs->kind != JsonValue::Kind::ARRAY) return false;
  s.c2_asked = true;
  s.c2_used = used->flag;
  if (const JsonValue* note = c2->get("note"); note && note->kind == JsonValue::Kind::STRING) s.c2_note = note->text;
  for (const JsonValue& item : runs->items) {
    const JsonValue* first = item.get("first");
    const JsonValue* count = item.get("count");
    const JsonValue* bytes = item.get("c2_bytes");
    if (!first || !count || !bytes || !first->as_count() || !count->as_count() || !bytes->as_count()) return false;
    s.corrected.push_back({*first->as_count(), *count->as_count(), *bytes->as_count()});
  }
  return true;
}

// The tracks and audio C2 runs of a disc with audio tracks; none before.
bool read_audio(const JsonValue& doc, ScanReport& s) {
  const JsonValue* tracks = doc.get("tracks");
  if (!tracks) return true;
  const JsonValue* runs = doc.get("c2_runs");
  if (tracks->kind != JsonValue::Kind::ARRAY || !runs || runs->kind != JsonValue::Kind::ARRAY) return false;
  for (const JsonValue& t : tracks->items) {
    const JsonValue* number = t.get("number");
    const JsonValue* audio = t.get("audio");
    const JsonValue* first = t.get("first");
    const JsonValue* length = t.get("length");
    // The track number is held to 99 before it is narrowed to unsigned below, so the cast cannot
    // cut off a larger value.
    if (!number || !number->as_count() || *number->as_count() > 99 || !audio || audio->kind != JsonValue::Kind::BOOL ||
        !first || !first->as_count() || !length || !length->as_count())
      return false;
    s.tracks.push_back({static_cast<unsigned>(*number->as_count()), audio->flag, *first->as_count(), *length->as_count()});
  }
  for (const JsonValue& item : runs->items) {
    const JsonValue* first = item.get("first");
    const JsonValue* count = item.get("count");
    const JsonValue* bytes = item.get("c2_bytes");
    if (!first || !count || !bytes || !first->as_count() || !count->as_count() || !bytes->as_count()) return false;
    s.c2_runs.push_back({*first->as_count(), *count->as_count(), *bytes->as_count()});
  }
  if (const JsonValue* note = doc.get("audio_note"); note && note->kind == JsonValue::Kind::STRING) s.audio_note = note->text;
  return true;
}

// Leaves out as it was when the member is missing or is no string, so a default set before the
// call survives.
bool read_text(const JsonValue& doc, const char* name, std::string& out) {
  const JsonValue* v = doc.get(name);
  if (!v || v->kind != JsonValue::Kind::STRING) return false;
  out = v->text;
  return true;
}

// Takes the pointer as get returns it, so a missing member (null) and a value that is no count
// both end in false with out unchanged.
bool read_count(const JsonValue* v, std::uint64_t& out) {
  if (!v || !v->as_count()) return false;
  out = *v->as_count();
  return true;
}

// "2026-12-24T16:13:05Z" -> "20261224T161305Z": a name that sorts in time.
std::string compact_date(const std::string& iso) {
  // Only digits, T and Z pass, so a date can bring no slash or dot into the file name. A date with
  // none of these gives "undated", which sorts after the names that start with a year.
  std::string out;
  for (char c : iso)
    if ((c >= '0' && c <= '9') || c == 'T' || c == 'Z') out += c;
  return out.empty() ? "undated" : out;
}

// Returns bare names, oldest first, without looking at what kind of file each one is. A folder
// that cannot be opened gives an empty list, the same as one without scans.
std::vector<std::string> history_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // rfind from position 0 is a test of how the name begins. The size check comes before the
    // subtraction, which would wrap around for a name shorter than the suffix.
    if (name.rfind(FILE_PREFIX, 0) == 0 && name.size() > std::strlen(FILE_SUFFIX) &&
        name.compare(name.size() - std::strlen(FILE_SUFFIX), std::string::npos, FILE_SUFFIX) == 0)
      names.push_back(name);
  }
  closedir(d);
  // readdir promises no order. The names carry the compact date and then a two-digit number, so
  // sorting them as text puts them in time order; prune and load_last_history depend on it.
  std::sort(names.begin(), names.end());
  return names;
}

// The reason an errno gives, as the system words it.
std::string system_words(int error) { return std::strerror(error); }

// A history folder is a place other programs (or a copy from another disc)
// may have put anything: a FIFO would block a read for ever, a link to
// /dev/zero would never end. Only a regular file, not a link, of at most
// MAX_FILE_BYTES is read; its size is checked on the file as opened.
// True with the text, or false with why it was skipped.
bool read_regular_file(int dirfd, const std::string& name, std::string& text, std::string& why) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK lets the open of a FIFO return at once
  // instead of waiting for a writer, so that fstat below can refuse it. O_NOCTTY keeps a terminal
  // device from becoming the process's own.
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP ? "is a link" : "cannot be read: " + system_words(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) != 0) {
    why = "cannot be read: " + system_words(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
  } else if (st.st_size > MAX_FILE_BYTES) {
    why = "is larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MB";
  } else {
    // The file may still grow while it is read: never past the cap.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    // ok is set only when read returns 0, the end of the file. A read error or the cap leaves it
    // false, with part of the file already in text, so text counts only when the result is true.
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A signal that interrupts the read is no failure: nothing was taken, so the same read is
      // tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = "cannot be read: " + system_words(errno);
        break;
      }
      if (n == 0) {
        ok = true;
        break;
      }
      text.append(chunk, static_cast<std::size_t>(n));
      // Tested after the append, so text can pass the cap by up to one chunk (64 KB) before the
      // loop gives up.
      if (text.size() > static_cast<std::size_t>(MAX_FILE_BYTES)) {
        why = "is larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MB";
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

// The folder's history files, regular ones only, oldest first.
std::vector<std::string> regular_history_files(int dirfd, const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : history_files(dir)) {
    struct stat st {};
    // The link itself is examined, not its target. Links, folders and other special files
    // therefore neither count towards HISTORY_KEEP in prune nor are rewritten by disc_history_dir.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  return names;
}

// Held while a file is added and the oldest are pruned, so that scans ending
// together neither pick one name nor prune each other's files.
class FolderLock {
 public:
  // Waits until another holder lets go of the lock. error() reports only a lock file that could
  // not be opened; when flock itself fails, error() stays 0 and the caller goes on without the
  // lock.
  explicit FolderLock(int dirfd) {
    fd_ = ::openat(dirfd, LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) break;  // a folder without locks: O_EXCL still keeps names apart
  }
  // Closing the descriptor is what releases the flock. The lock file itself stays in the folder,
  // where its name matches neither pattern that prune deletes by.
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Writes the text whole into a new temporary file of the folder; its name in
// temp. 0, or an errno.
int write_temp(int dirfd, const std::string& text, std::string& temp) {
  int fd = -1;
  // Names run like .scan-1234-0.tmp for process 1234, then -1 and so on while O_EXCL finds them
  // taken. An error other than EEXIST ends the search at once, and a hundred taken names end it
  // with EEXIST.
  for (int n = 0; n < 100 && fd < 0; ++n) {
    temp = TEMP_PREFIX + std::to_string(::getpid()) + "-" + std::to_string(n) + TEMP_SUFFIX;
    fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int error = 0;
  // write may take only part of the text, so the loop goes on from done. After EINTR neither done
  // nor error changes and the same piece is written again.
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // The data is forced to disk before place_file gives the file its final name, so that a crash
  // does not leave a finished name on a file whose contents were never stored.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close can report a late write error, so its result counts as well, but it does not replace an
  // earlier error that tells the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlinkat(dirfd, temp.c_str(), 0);
  return error;
}

// Gives the temporary file the first free name of stem-NN.json: a link
// made only where no file is (and where the file system has no links, a
// name taken with O_EXCL and the file renamed over it). 0 with the name, or
// an errno.
int place_file(int dirfd, const std::string& temp, const std::string& stem, std::string& name) {
  for (int n = 0; n < 100; ++n) {
    // The zero in front keeps the numbers two digits wide and so in text order:
    // scan-20261224T161305Z-00.json, then -01, up to -99.
    name = stem + (n < 10 ? "0" : "") + std::to_string(n) + FILE_SUFFIX;
    // linkat fails with EEXIST instead of replacing a file, so finding a free name and taking it
    // are one step. The name appears with the whole text already behind it.
    if (::linkat(dirfd, temp.c_str(), dirfd, name.c_str(), 0) == 0) {
      ::unlinkat(dirfd, temp.c_str(), 0);
      return 0;
    }
    if (errno == EEXIST) continue;
    // These three errors mean that a hard link cannot be made here, which the rename below gets
    // round. Other errors, such as a full disk, would meet the rename too and go back to the
    // caller.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    // renameat replaces an existing file without asking, so the name is first claimed with an
    // empty file under O_EXCL. If the rename then fails, that empty file is removed, and the
    // temporary one is left for the caller to delete.
    const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    ::close(fd);
    if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(dirfd, name.c_str(), 0);
      return error;
    }
    return 0;
  }
  return EEXIST;
}

// Under the folder's lock: the oldest files beyond HISTORY_KEEP, and the
// temporary files a writer killed midway left behind.
void prune(int dirfd, const std::string& dir) {
  const std::vector<std::string> names = regular_history_files(dirfd, dir);
  // With HISTORY_KEEP + 2 names, indexes 0 and 1 are removed, the two oldest. The sum on the left
  // avoids names.size() - HISTORY_KEEP, which would wrap around in a folder with fewer files.
  for (std::size_t i = 0; i + HISTORY_KEEP < names.size(); ++i) ::unlinkat(dirfd, names[i].c_str(), 0);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  // The names are collected first and deleted after closedir, so the folder does not change while
  // readdir walks it. append_history calls this after place_file, when its own temporary name is
  // no longer needed.
  std::vector<std::string> stale;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(TEMP_PREFIX, 0) == 0) stale.push_back(name);
  }
  closedir(d);
  for (const std::string& name : stale) ::unlinkat(dirfd, name.c_str(), 0);
}

// Owns a descriptor of the history folder, so that the openat, linkat and renameat calls work in
// one and the same directory even if its path is renamed meanwhile. fd() is negative when the
// folder could not be opened.
class DirHandle {
 public:
  explicit DirHandle(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Slow zones are written with with_fatal false: the flag has no meaning for them, and read_runs
// takes its absence as false.
void write_run(JsonWriter& json, const BadRunEntry& r, bool with_fatal) {
  json.begin_object();
  json.key("first").value(r.first);
  json.key("count").value(r.count);
  if (with_fatal) json.key("fatal").value(r.fatal);
  json.end_object();
}

void write_runs(JsonWriter& json, const std::vector<BadRunEntry>& runs, bool with_fatal) {
  json.begin_array();
  for (const BadRunEntry& r : runs) write_run(json, r, with_fatal);
  json.end_array();
}

// Bad runs carry their fatal flag and slow zones do not. A grown run is written as a pair,
// "before" and "after", so a reader of the JSON sees both extents without the earlier scan.
void write_changes(JsonWriter& json, const ScanChanges& c, const std::string& since) {
  const auto runs = [&](const char* name, const std::vector<BadRunEntry>& list, bool fatal) {
    json.key(name);
    write_runs(json, list, fatal);
  };
  const auto grown = [&](const char* name, const std::vector<GrownRun>& list, bool fatal) {
    json.key(name).begin_array();
    for (const GrownRun& g : list) {
      json.begin_object().key("before");
      write_run(json, g.before, fatal);
      json.key("after");
      write_run(json, g.after, fatal);
      json.end_object();
    }
    json.end_array();
  };
  json.begin_object();
  json.key("since").value(since);
  runs("new_bad_runs", c.bad_runs.added, true);
  grown("grown_bad_runs", c.bad_runs.grown, true);
  runs("gone_bad_runs", c.bad_runs.gone, true);
  runs("new_slow_zones", c.slow_zones.added, false);
  grown("grown_slow_zones", c.slow_zones.grown, false);
  runs("gone_slow_zones", c.slow_zones.gone, false);
  json.key("speed_compared").value(c.speed_compared);
  json.key("speed_change_percent").begin_array();
  // An entry without a value is written as null rather than left out, so the position of each
  // number in the array keeps its meaning.
  for (const auto& p : c.tenth_speed_percent) {
    if (p) json.value(*p);
    else json.null();
  }
  json.end_array();
  json.end_object();
}

// Puts members, a non-empty list without braces of its own, in front of the closing brace. {"a":1}
// with "b":2 becomes {"a":1,"b":2}, and {} takes no comma. Line ends and spaces after the brace
// are dropped, and text that does not end in a brace comes back without the members.
std::string json_with_members(std::string object, const std::string& members) {
  while (!object.empty() && (object.back() == '\n' || object.back() == ' ')) object.pop_back();
  if (object.size() < 2 || object.back() != '}') return object;
  object.pop_back();
  return object + (object.back() == '{' ? "" : ",") + members + "}";
}

// The fingerprint becomes part of a path, so it has to pass is_fingerprint first. "" means there
// is no place for a history: append_history reports it as an error, the loaders as an empty
// history. The result ends in a slash, and file names are appended to it directly.
std::string disc_history_dir(const std::string& fingerprint) {
  const std::string base = platform::user_data_dir();
  if (base.empty() || !is_fingerprint(fingerprint)) return "";
  return base + "discs/" + fingerprint + "/";
}

// With no session clock the answer is "real". The word is stored in the record, and same_settings
// later compares it, so that scans timed by different clocks are not set against each other.
std::string clock_name() {
  const platform::Clock* clock = platform::session_clock_or_null();
  return clock && clock->is_virtual() ? "virtual" : "real";
}

// The fixed width and the UTC zone matter: record_problem compares such dates as plain text, and
// compact_date makes sortable file names from them.
std::string utc_now_iso() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string history_record_json(const HistoryRecord& r) {
  JsonWriter json;
  json.begin_object();
  json.key("date").value(r.date);
  json.key("fingerprint").value(r.fingerprint);
  json.key("disc_key").value(r.disc_key);
  json.key("drive_identity").value(r.drive_identity);
  json.key("clock").value(r.clock);
  json.key("slow_zones");
  write_runs(json, r.slow_zones, false);
  json.key("files_at_risk");
  write_damaged_files(json, r.files_at_risk, "slow");
  json.key("verdict").value(r.verdict);
  // Written only when it is set, and history_record_from_json accepts a record without it.
  if (!r.scan_key.empty()) json.key("scan_key").value(r.scan_key);
  json.end_object();
  // The members above, after the scan report's own.
  const std::string own = json.text().substr(1, json.text().size() - 2);
  return json_with_members(scan_report_json(r.scan), own) + "\n";
}

// Fills r step by step, so after false it is half filled and must be thrown away, as
// read_history_file does. The optional members may be absent, but one that is present with the
// wrong type still makes the record damaged.
bool history_record_from_json(const JsonValue& doc, HistoryRecord& r) {
  if (doc.kind != JsonValue::Kind::OBJECT) return false;
  if (!read_text(doc, "date", r.date) || !read_text(doc, "fingerprint", r.fingerprint) ||
      !read_text(doc, "drive_identity", r.drive_identity) || !read_text(doc, "verdict", r.verdict))
    return false;
  if (!read_runs(doc.get("slow_zones"), r.slow_zones) || !read_files(doc.get("files_at_risk"), r.files_at_risk, "slow"))
    return false;
  // Files of before the disc key and the clock were kept have neither.
  if (doc.get("disc_key") && !read_text(doc, "disc_key", r.disc_key)) return false;
  if (doc.get("clock") && !read_text(doc, "clock", r.clock)) return false;
  if (doc.get("scan_key") && !read_text(doc, "scan_key", r.scan_key)) return false;
  ScanReport& s = r.scan;
  const JsonValue* drive = doc.get("drive");
  if (!drive || !read_text(*drive, "name", s.drive.name) || !read_text(*drive, "path", s.drive.path) ||
      !read_text(*drive, "kind", s.drive.kind))
    return false;
  const JsonValue* disc = doc.get("disc");
  if (!disc || !read_text(*disc, "label", s.disc_label) || !read_count(disc->get("sectors"), s.disc_sectors)) return false;
  const JsonValue* settings = doc.get("settings");
  std::uint64_t block = 0, efficiency = 0, reaction = 0;
  // The ranges are checked while the values are still 64 bits wide, so the casts to int below lose
  // nothing: block 1 to 100, efficiency 0 to 100, reaction 0 to 16.
  if (!settings || !read_count(settings->get("block"), block) || !read_count(settings->get("efficiency"), efficiency) ||
      !read_count(settings->get("reaction"), reaction) || block == 0 || block > 100 || efficiency > 100 || reaction > 16)
    return false;
  s.settings = {static_cast<int>(block), static_cast<int>(efficiency), static_cast<int>(reaction)};
  const JsonValue* last = doc.get("last");
  const JsonValue* elapsed = doc.get("elapsed_s");
  // Unlike first, last is read as a signed integer and may lie below first; assess_scan counts
  // such a scan as zero sectors. elapsed_s may have a fraction.
  if (!read_count(doc.get("first"), s.first) || !last || last->kind != JsonValue::Kind::NUMBER || !last->integer ||
      !elapsed || elapsed->kind != JsonValue::Kind::NUMBER)
    return false;
  s.last = last->int_value;
  s.elapsed_s = elapsed->number;
  if (!read_runs(doc.get("bad_runs"), s.bad_runs) || !read_files(doc.get("files"), s.files) || !read_c2(doc, s) || !read_audio(doc, s)) return false;
  const JsonValue* curve = doc.get("speed_kbps");
  if (!curve || curve->kind != JsonValue::Kind::ARRAY) return false;
  for (const JsonValue& p : curve->items) {
    // Each point of the curve is an array of exactly two counts, and the second has to fit 32 bits
    // because it is narrowed below.
    if (p.kind != JsonValue::Kind::ARRAY || p.items.size() != 2 || !p.items[0].as_count() || !p.items[1].as_count() ||
        *p.items[1].as_count() > UINT32_MAX)
      return false;
    s.speed_kbps.push_back({*p.items[0].as_count(), static_cast<std::uint32_t>(*p.items[1].as_count())});
  }
  return true;
}

// dir must end in a slash, as disc_history_dir returns it. On -1 the reason is in error; written
// may be null and is set only on success.
int append_history(const std::string& dir, const HistoryRecord& record, std::string& error, std::string* written) {
  if (dir.empty()) {
    error = "no directory for the scan history (HOME is not set)";
    return -1;
  }
  const auto fail = [&](int e) {
    error = dir + ": " + system_words(e);
    return -1;
  };
  if (!platform::make_dirs(dir)) return fail(errno);
  const DirHandle folder(dir);
  if (folder.fd() < 0) return fail(errno);
  // Held until the function returns, so it covers choosing the name as well as pruning. It is
  // declared after folder and therefore released before folder closes.
  const FolderLock lock(folder.fd());
  if (lock.error() != 0) return fail(lock.error());
  std::string temp, name;
  if (const int e = write_temp(folder.fd(), history_record_json(record), temp); e != 0) return fail(e);
  const std::string stem = FILE_PREFIX + compact_date(record.date) + "-";
  if (const int e = place_file(folder.fd(), temp, stem, name); e != 0) {
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    // Dates go down to the second, so this means that the hundred numbers 00 to 99 of one second
    // are used up. It gets its own message because the system's "file exists" would not tell that.
    if (e == EEXIST) {
      error = dir + stem + "*: too many scans in one second";
      return -1;
    }
    return fail(e);
  }
  // Pruning comes last: the new file counts among the HISTORY_KEEP kept, and a scan that could not
  // be stored costs no older one.
  prune(folder.fd(), dir);
  if (written) *written = dir + name;
  return 0;
}

// An unreadable or damaged file costs one warning and an empty result, not the whole load: the
// loaders go on to the next name.
static std::optional<HistoryRecord> read_history_file(int dirfd, const std::string& dir, const std::string& name,
                                                      std::vector<std::string>& warnings) {
  std::string text, why;
  HistoryRecord r;
  if (!read_regular_file(dirfd, name, text, why)) {
    warnings.push_back("history file " + dir + name + " " + why + "; skipped");
    return std::nullopt;
  }
  const std::optional<JsonValue> doc = parse_json(text);
  if (!doc || !history_record_from_json(*doc, r)) {
    warnings.push_back("history file " + dir + name + " is damaged; skipped");
    return std::nullopt;
  }
  return r;
}

// Returns the folder of today's fingerprint whether or not something was moved, and whether or not
// it exists yet. moved is set, to the old path, only when the folder was really renamed.
std::string disc_history_dir(const DiscIdentity& id, std::string* moved) {
  const std::string dir = disc_history_dir(id.fingerprint);
  const std::string old_dir = disc_history_dir(id.legacy);
  struct stat st {};
  // An existing folder of today's name is never replaced, and only a real directory is moved,
  // since lstat does not follow a link. An empty legacy fingerprint gives an empty old_dir and
  // ends here too.
  if (dir.empty() || old_dir.empty() || id.legacy == id.fingerprint || ::lstat(dir.c_str(), &st) == 0 ||
      ::lstat(old_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return dir;
  // Once: the folder under today's name, its records given today's
  // fingerprint (written whole and renamed over, as a scan writes them).
  if (::rename(old_dir.substr(0, old_dir.size() - 1).c_str(), dir.substr(0, dir.size() - 1).c_str()) != 0) return dir;
  const DirHandle folder(dir);
  // Warnings gathered here are dropped, because the loaders read the same files again and report
  // them then.
  std::vector<std::string> ignored;
  for (const std::string& name : regular_history_files(folder.fd(), dir)) {
    std::optional<HistoryRecord> r = read_history_file(folder.fd(), dir, name, ignored);
    if (!r || r->fingerprint != id.legacy) continue;  // not this disc's: the checks will say so
    r->fingerprint = id.fingerprint;
    std::string temp;
    // The new text goes over the old name in one rename, so a reader finds either the old record
    // or the new one, never a half-written file.
    if (write_temp(folder.fd(), history_record_json(*r), temp) == 0 &&
        ::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0)
      ::unlinkat(folder.fd(), temp.c_str(), 0);
  }
  if (moved) *moved = old_dir;
  return dir;
}

// Gives the readable records of the folder, oldest first, without asking whether they belong to
// the disc; load_disc_history does that. A folder that does not exist is an empty history and
// gives no warning.
std::vector<HistoryRecord> load_history(const std::string& dir, std::vector<std::string>& warnings) {
  std::vector<HistoryRecord> records;
  if (dir.empty()) return records;
  const DirHandle folder(dir);
  if (folder.fd() < 0) return records;
  // Takes history_files rather than the regular ones, so that a link or a folder with a scan's
  // name is reported as skipped instead of silently passed over.
  for (const std::string& name : history_files(dir))
    if (std::optional<HistoryRecord> r = read_history_file(folder.fd(), dir, name, warnings))
      records.push_back(std::move(*r));
  return records;
}

std::optional<HistoryRecord> load_last_history(const std::string& dir, std::vector<std::string>& warnings) {
  if (dir.empty()) return std::nullopt;
  const DirHandle folder(dir);
  if (folder.fd() < 0) return std::nullopt;
  const std::vector<std::string> names = history_files(dir);
  // Goes from the newest name backwards and stops at the first record that reads, so only damaged
  // files newer than that one are reported.
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (std::optional<HistoryRecord> r = read_history_file(folder.fd(), dir, *it, warnings)) return r;
  return std::nullopt;
}

// Cuts a stored record down to what compare_scans needs, the same fields that assess_scan fills
// for the scan of now.
ScanHealth scan_health(const HistoryRecord& record) {
  ScanHealth h;
  h.disc_sectors = record.scan.disc_sectors;
  h.bad_runs = record.scan.bad_runs;
  h.slow_zones = record.slow_zones;
  h.curve = record.scan.speed_kbps;
  h.drive_identity = record.drive_identity;
  return h;
}

// Returns "" for a record that belongs to this disc, otherwise words that continue the sentence
// "history file ..." in load_disc_history. Only the first mismatch is named.
std::string record_problem(const HistoryRecord& r, const DiscIdentity& id, std::uint64_t disc_sectors,
                           const std::string& now) {
  // ISO 8601 UTC dates of one form compare as text.
  if (r.date > now) return "is dated in the future (" + r.date + ")";
  if (r.fingerprint != id.fingerprint) return "is of another disc (fingerprint " + r.fingerprint + ")";
  if (r.scan.disc_sectors != disc_sectors)
    return "is of another disc (" + std::to_string(r.scan.disc_sectors) + " sectors, this one " +
           std::to_string(disc_sectors) + ")";
  // Compared only when both sides have a key. A record without one, or a disc whose tree cannot be
  // read whole now, rests on the fingerprint and the sector count alone.
  if (!r.disc_key.empty() && !id.disc_key.empty() && r.disc_key != id.disc_key)
    return "is of another disc of this fingerprint (its files differ)";
  return "";
}

// The kept records stay oldest first; earlier_scans depends on that when it takes the last one as
// the latest.
std::vector<HistoryRecord> load_disc_history(const std::string& dir, const DiscIdentity& id, std::uint64_t disc_sectors,
                                             const std::string& now, std::vector<std::string>& warnings) {
  std::vector<HistoryRecord> kept;
  if (dir.empty()) return kept;
  const DirHandle folder(dir);
  if (folder.fd() < 0) return kept;
  for (const std::string& name : history_files(dir)) {
    std::optional<HistoryRecord> r = read_history_file(folder.fd(), dir, name, warnings);
    if (!r) continue;
    if (const std::string why = record_problem(*r, id, disc_sectors, now); !why.empty()) {
      warnings.push_back("history file " + dir + name + " " + why + "; skipped");
      continue;
    }
    kept.push_back(std::move(*r));
  }
  return kept;
}

// A record without a clock matches either clock, since it cannot tell which one timed it.
bool same_settings(const HistoryRecord& r, const ScanSettings& s, const std::string& clock) {
  const ScanSettings& o = r.scan.settings;
  return o.block == s.block && o.efficiency == s.efficiency && o.reaction == s.reaction &&
         (r.clock.empty() || r.clock == clock);
}

std::string settings_text(const HistoryRecord& r) {
  const ScanSettings& o = r.scan.settings;
  std::string t = "blocks of " + std::to_string(o.block) + ", efficiency " + std::to_string(o.efficiency) +
                  "%, reaction " + std::to_string(o.reaction);
  // The clock has to stay last: assess_scan adds " (" and the date behind it, and assessment_lines
  // looks for " clock (" when it shortens the line.
  if (!r.clock.empty()) t += ", " + r.clock + " clock";
  return t;
}

// last is the newest record whatever its settings, same_settings the newest that matches. Both are
// copies, so records need not outlive the result, and both stay empty when there is no history.
EarlierScans earlier_scans(const std::vector<HistoryRecord>& records, const ScanSettings& settings,
                           const std::string& clock) {
  EarlierScans e;
  if (!records.empty()) e.last = records.back();
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (same_settings(*it, settings, clock)) {
      e.same_settings = *it;
      break;
    }
  return e;
}

ScanAssessment assess_scan(const ScanReport& scan, const std::vector<DamagedFile>& entries, std::uint32_t sector_bytes,
                           const HistoryRecord* earlier, const SlowZoneCheck* check) {
  ScanAssessment a;
  // Without a check made beforehand, the zones are worked out here from the scan alone. They have
  // to be known before the files at risk and the verdict, which are both built on them.
  a.slow_check = check ? *check : check_slow_zones(scan, 0, nullptr);
  a.slow_zones = a.slow_check.zones;
  a.files_at_risk = files_at_risk(entries, a.slow_zones, sector_bytes);
  // Both ends count: first 0 and last 99 make 100 sectors. The comparison is signed, so first 0
  // with last -1 gives 0 instead of wrapping to a huge number.
  const std::uint64_t scanned = scan.last >= static_cast<std::int64_t>(scan.first)
                                    ? static_cast<std::uint64_t>(scan.last) - scan.first + 1 : 0;
  a.basis = verdict_basis(scan.bad_runs, a.slow_zones, scanned);
  // verdict_basis gets only the bad runs, the slow zones and the scanned count, so these three are
  // added here, before disc_verdict is given the basis.
  a.basis.corrected_sectors = corrected_sector_count(scan.corrected);
  a.basis.unplaced_runs = scan.unplaced.size();
  a.basis.c2_sectors = corrected_sector_count(scan.c2_runs);
  a.verdict = disc_verdict(a.basis);
  if (earlier) {
    a.has_earlier = true;
    a.earlier_date = earlier->date;
    ScanHealth now;
    now.disc_sectors = scan.disc_sectors;
    now.bad_runs = scan.bad_runs;
    now.slow_zones = a.slow_zones;
    now.curve = scan.speed_kbps;
    a.changes = compare_scans(scan_health(*earlier), now);
  }
  return a;
}

ScanAssessment assess_scan(const ScanReport& scan, const std::vector<DamagedFile>& entries, std::uint32_t sector_bytes,
                           const EarlierScans& earlier, const std::string& drive_identity,
                           const SlowZoneCheck* check) {
  // The null pointer makes the other overload leave the comparison out. It is done below instead,
  // where the drive's identity goes into it as well.
  ScanAssessment a = assess_scan(scan, entries, sector_bytes, nullptr, check);
  if (earlier.same_settings) {
    a.has_earlier = true;
    a.earlier_date = earlier.same_settings->date;
    ScanHealth now;
    now.disc_sectors = scan.disc_sectors;
    now.bad_runs = scan.bad_runs;
    now.slow_zones = a.slow_zones;
    now.curve = scan.speed_kbps;
    now.drive_identity = drive_identity;
    a.changes = compare_scans(scan_health(*earlier.same_settings), now);
  } else if (earlier.last) {
    // Told only when there are earlier scans but none with these settings; with no history at all
    // the text stays empty. The first ten characters of the date are its day, 2026-12-24.
    // assessment_lines splits this sentence at " used ", so the two have to change together.
    a.no_earlier = "no earlier scan with these settings; the last one used " + settings_text(*earlier.last) + " (" +
                   earlier.last->date.substr(0, 10) + ")";
  }
  return a;
}

// Adds the disc key and the clock to what the shorter overload fills in. Neither of them sets
// scan_key.
HistoryRecord history_record(const ScanReport& scan, const ScanAssessment& a, const std::string& date,
                             const DiscIdentity& identity, const std::string& drive_identity, const std::string& clock) {
  HistoryRecord r = history_record(scan, a, date, identity.fingerprint, drive_identity);
  r.disc_key = identity.disc_key;
  r.clock = clock;
  return r;
}

HistoryRecord history_record(const ScanReport& scan, const ScanAssessment& a, const std::string& date,
                             const std::string& fingerprint, const std::string& drive_identity) {
  HistoryRecord r;
  r.date = date;
  r.fingerprint = fingerprint;
  r.drive_identity = drive_identity;
  r.scan = scan;
  r.slow_zones = a.slow_zones;
  r.files_at_risk = a.files_at_risk;
  r.verdict = verdict_name(a.verdict);
  return r;
}

// The order of the tests matters: a check that was not judged or not timed says so before its
// candidates are looked at. "" means there is nothing to tell, and assessment_lines then leaves
// the line out.
std::string slow_check_line(const SlowZoneCheck& c) {
  if (!c.judged) return "No slow zones: an image file has no surface";
  if (!c.timed) return "No slow zones: blocks read too fast to time (under 4 ms)";
  const auto zones = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " zone" : " zones"); };
  if (c.candidates.empty()) return "";
  if (!c.read_again) return "Slow zones not read again: " + zones(c.candidates.size()) + " kept unconfirmed";
  // Three candidates of which one is left give "Slow zones read again: 3 zones, 1 zone kept".
  std::string line = "Slow zones read again: " + zones(c.candidates.size()) + ", " + zones(c.zones.size()) + " kept";
  if (c.stopped) line += " (stopped: kept unread)";
  return line;
}

std::vector<std::string> assessment_lines(const ScanAssessment& a) {
  std::vector<std::string> lines;
  lines.push_back(std::string("Verdict: ") + verdict_name(a.verdict) + " (" + std::to_string(a.basis.fatal_runs) +
                  " fatal, " + std::to_string(a.basis.nonfatal_runs) + " non-fatal runs, " +
                  std::to_string(a.basis.slow_zones) + " slow zones" +
                  (a.basis.unplaced_runs > 0 ? ", " + std::to_string(a.basis.unplaced_runs) + " unplaced" : "") + ")");
  // A line of its own: the verdict's would pass the end screen's width.
  if (a.basis.c2_sectors > 0) lines.push_back("C2 sectors: " + std::to_string(a.basis.c2_sectors) + ", read with C2 errors");
  if (const std::string s = slow_check_line(a.slow_check); !s.empty()) lines.push_back(s);
  if (a.has_earlier)
    for (std::string& l : describe_changes(a.changes, a.earlier_date)) lines.push_back(std::move(l));
  if (!a.no_earlier.empty()) {
    // Two lines of the end screen's width (68 characters).
    std::string used = a.no_earlier.substr(a.no_earlier.find(" used ") + 6);
    // used is what follows " used ", and only a text over 68 characters loses the word " clock".
    // "blocks of 100, efficiency 100%, reaction 16, virtual clock (2026-12-24)" has 71 characters
    // and comes down to 65, with "virtual" still there to tell the clock.
    if (const std::size_t clock = used.find(" clock ("); used.size() > 68 && clock != std::string::npos)
      used.erase(clock, 6);
    lines.push_back("No earlier scan with these settings; the last one used");
    lines.push_back(used);
  }
  return lines;
}

}  // namespace report
