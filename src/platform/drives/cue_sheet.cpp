/*
 * Turns the text of a cue sheet into a disc layout in separate steps. parse_cue_sheet collects
 * file names and tracks, with index times as frames within a file. lay_out_cue_sheet also needs
 * the size of each named file, and converts those times to disc sectors and to extents that map
 * sectors to file bytes. find_cue_file resolves a name from the sheet to a readable path, so it
 * belongs between the two, before the files are measured. Each reports failure through its return
 * value and a short reason in `why`.
 */
#include "platform/drives/cue_sheet.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// The next word of a cue line; a quoted one may hold blanks.
std::string cue_word(const std::string& line, std::size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::string word;
  if (at < line.size() && line[at] == '"') {
    // Without a closing quote the word runs to the end of the line.
    const std::size_t end = line.find('"', at + 1);
    word = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end == std::string::npos ? line.size() : end + 1;
    return word;
  }
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') word += line[at++];
  return word;
}

bool parse_msf(const std::string& msf, std::uint64_t& frames) {
  unsigned m = 0, s = 0, f = 0;
  char tail = 0;
  // The extra %c catches trailing text: "00:02:00x" converts four fields, not three, and is
  // refused.
  if (std::sscanf(msf.c_str(), "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || s > 59 || f > 74 || m > 9999) return false;
  // A second has 75 frames, so 02:03:10 gives (2 * 60 + 3) * 75 + 10 = 9235.
  frames = (static_cast<std::uint64_t>(m) * 60 + s) * 75 + f;
  return true;
}

bool parse_number(const std::string& word, unsigned limit, unsigned& out) {
  // At most four digits, so the sum below cannot overflow.
  if (word.empty() || word.size() > 4) return false;
  out = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return out <= limit;
}

// How a track type stores its sectors.
struct TypeLayout {
  const char* type;
  // stride is the bytes a sector takes in the file; data_at is where its user data begins within
  // them.
  std::uint32_t stride, data_at;
  bool audio;
  std::uint8_t mode;
};
// Raw 2352-byte data sectors start with 12 sync and 4 header bytes, hence 16 for Mode 1; Mode 2
// adds an 8-byte subheader, hence 24, or 8 where the file leaves out sync and header.
constexpr TypeLayout TYPES[] = {
    {"AUDIO", 2352, 0, true, 0},       {"CDG", 2448, 0, true, 0},         {"MODE1/2048", 2048, 0, false, 1},
    {"MODE1/2352", 2352, 16, false, 1}, {"MODE2/2336", 2336, 8, false, 2}, {"MODE2/2352", 2352, 24, false, 2},
    {"CDI/2336", 2336, 8, false, 2},   {"CDI/2352", 2352, 24, false, 2},
};
const TypeLayout* type_layout(const std::string& type) {
  for (const TypeLayout& t : TYPES)
    if (type == t.type) return &t;
  return nullptr;
}

// A directory entry whose name equals `name` but for ASCII letter case,
// when exactly one does.
std::string case_match(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string found;
  int matches = 0;
  const std::string want = upper(name);
  while (const dirent* e = ::readdir(d))
    if (upper(e->d_name) == want) {
      found = e->d_name;
      ++matches;
    }
  ::closedir(d);
  // Two names that differ only in case are ambiguous, and count as no match.
  return matches == 1 ? found : std::string();
}

std::string line_says(std::size_t line_no, const std::string& what) { return "line " + std::to_string(line_no) + ": " + what; }

}  // namespace

// Lines are added to `cue` without clearing it, so pass an empty one; after a failure it holds
// what was read up to then. Lines with other keywords are skipped.
bool parse_cue_sheet(const std::string& text, CueSheet& cue, std::string& why) {
  std::size_t line_no = 0;
  unsigned session = 1;
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t pos = 0;
    const std::string keyword = upper(cue_word(line, pos));
    if (keyword == "REM") {
      if (upper(cue_word(line, pos)) != "SESSION") continue;
      unsigned n = 0;
      // Session numbers may repeat or rise but not fall; the limit of 99 lets them fit the track's
      // 8-bit field.
      if (!parse_number(cue_word(line, pos), 99, n) || n < session || n == 0) {
        why = line_says(line_no, "a bad session number");
        return false;
      }
      session = n;
    } else if (keyword == "FILE") {
      const std::string name = cue_word(line, pos);
      if (name.empty()) {
        why = line_says(line_no, "FILE without a name");
        return false;
      }
      cue.files.push_back(name);
    } else if (keyword == "TRACK") {
      if (cue.files.empty()) {
        why = line_says(line_no, "TRACK before any FILE");
        return false;
      }
      CueTrack t;
      unsigned number = 0;
      // Track numbers must rise, though they may leave gaps.
      if (!parse_number(cue_word(line, pos), 99, number) || number == 0 ||
          (!cue.tracks.empty() && number <= cue.tracks.back().number)) {
        why = line_says(line_no, "a bad track number");
        return false;
      }
      t.number = static_cast<std::uint8_t>(number);
      t.session = static_cast<std::uint8_t>(session);
      t.file = cue.files.size() - 1;
      t.type = upper(cue_word(line, pos));
      cue.tracks.push_back(t);
    } else if ((keyword == "INDEX" || keyword == "PREGAP" || keyword == "POSTGAP") && !cue.tracks.empty()) {
      CueTrack& t = cue.tracks.back();
      // PREGAP and POSTGAP carry no index number, so their time is the next word.
      unsigned index = 1;
      if (keyword == "INDEX" && !parse_number(cue_word(line, pos), 99, index)) {
        why = line_says(line_no, "a bad INDEX number");
        return false;
      }
      const std::string msf = cue_word(line, pos);
      std::uint64_t frames = 0;
      if (!parse_msf(msf, frames)) {
        why = line_says(line_no, "a bad " + keyword + " time \"" + msf + "\"");
        return false;
      }
      // Indexes above 1 are checked for form, then dropped.
      if (keyword == "PREGAP") t.pregap = frames;
      else if (keyword == "POSTGAP") t.postgap = frames;
      else if (index == 0) t.index0 = frames, t.has_index0 = true;
      else if (index == 1) t.index1 = frames, t.has_index1 = true;
    }
  }
  if (cue.tracks.empty()) {
    why = "no TRACK in the cue sheet";
    return false;
  }
  // The layout takes INDEX 01 as the start of a track, so each one must have it.
  for (const CueTrack& t : cue.tracks)
    if (!t.has_index1) {
      why = "track " + std::to_string(t.number) + " has no INDEX 01";
      return false;
    }
  return true;
}

// Works in two passes: the first finds each track's byte offset and frame count within its file,
// the second places the tracks on the disc. `file_bytes` must have an entry for each file of the
// sheet, in the same order.
bool lay_out_cue_sheet(const CueSheet& cue, const std::vector<std::uint64_t>& file_bytes, ImageLayout& out,
                       std::string& why) {
  const std::size_t n = cue.tracks.size();
  std::vector<std::uint64_t> byte_at(n), frames(n);
  std::vector<const TypeLayout*> types(n);
  for (std::size_t k = 0; k < n; ++k) {
    const CueTrack& t = cue.tracks[k];
    types[k] = type_layout(t.type);
    if (types[k] == nullptr) {
      why = "track " + std::to_string(t.number) + " is of a type this reader does not know (" + t.type + ")";
      return false;
    }
    if (t.has_index0 && t.index0 > t.index1) {
      why = "track " + std::to_string(t.number) + " has its INDEX 00 after its INDEX 01";
      return false;
    }
    const bool first_in_file = k == 0 || cue.tracks[k - 1].file != t.file;
    if (first_in_file) {
      byte_at[k] = t.index1 * types[k]->stride;
    } else {
      const CueTrack& p = cue.tracks[k - 1];
      // Checked first because the unsigned subtraction below would wrap. The distance between the
      // two starts is counted in the earlier track's stride, as tracks of one file may differ in
      // type: 1000 frames of MODE1/2048 put the next track 2048000 bytes further on.
      if (t.index1 < p.index1) {
        why = "track " + std::to_string(t.number) + " starts before the track before it";
        return false;
      }
      // The frames between two tracks of a file are the earlier track's,
      // except the pregap of a track that opens a new session.
      byte_at[k] = byte_at[k - 1] + (t.index1 - p.index1) * types[k - 1]->stride;
      // At a new session the earlier track ends at INDEX 00: with its start at 0, INDEX 00 at 900
      // and INDEX 01 at 1050, it gets 900 frames. The max keeps the length from wrapping when
      // INDEX 00 lies before that start.
      const std::uint64_t end = t.session != p.session && t.has_index0 ? std::max(t.index0, p.index1) : t.index1;
      frames[k - 1] = end - p.index1;
    }
    const bool last_in_file = k + 1 == n || cue.tracks[k + 1].file != t.file;
    if (last_in_file) {
      const std::uint64_t size = file_bytes[t.file];
      // The last track of a file runs to the file's end; an incomplete final sector is dropped,
      // and a file that ends before the track starts gives 0 frames.
      frames[k] = byte_at[k] >= size ? 0 : (size - byte_at[k]) / types[k]->stride;
    }
  }
  out.tracks.clear();
  out.extents.clear();
  std::uint64_t lba = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const CueTrack& t = cue.tracks[k];
    if (k > 0) {
      const CueTrack& p = cue.tracks[k - 1];
      lba += frames[k - 1] + p.postgap;
      // The session gap replaces the track's own pregap: 300 frames in session 1 put the next
      // session's track at 300 + 11400 = 11700, if there is no postgap. Within a session, index1
      // is added only for a new file, since in a shared file those frames already count towards
      // the earlier track.
      if (t.session != p.session) lba += p.session == 1 ? 11400 : 6900;
      else lba += t.pregap + (t.file != p.file ? t.index1 : 0);
    }
    // Keeps the casts to 32 bits below from losing anything.
    if (lba + frames[k] > 0xFFFFFFFFull - 11400) {
      why = "track " + std::to_string(t.number) + " lies beyond the largest disc";
      return false;
    }
    Track track;
    track.number = t.number;
    track.session = t.session;
    track.first = static_cast<std::uint32_t>(lba);
    track.length = static_cast<std::uint32_t>(frames[k]);
    track.audio = types[k]->audio;
    track.mode = types[k]->mode;
    // Stretches the earlier track over the gap, so that tracks of a session adjoin. If it has 300
    // frames and the next file has INDEX 01 at 150, the new track starts at 450 and the earlier
    // length becomes 450; the extent below then maps sectors 300 to 449 to the new file's start.
    if (!out.tracks.empty() && out.tracks.back().session == track.session)
      out.tracks.back().length = track.first - out.tracks.back().first;
    out.tracks.push_back(track);
    // The frames a new file holds before its track's INDEX 01 (its pregap)
    // lie on the disc just before the track: readable as that track's kind.
    const bool opens_file = k == 0 || cue.tracks[k - 1].file != t.file;
    if (k > 0 && opens_file && t.session == cue.tracks[k - 1].session && t.index1 > 0 &&
        file_bytes[t.file] >= t.index1 * types[k]->stride) {
      ImageExtent g;
      g.first = static_cast<std::uint32_t>(lba - t.index1);
      g.count = static_cast<std::uint32_t>(t.index1);
      g.file = t.file;
      g.offset = 0;
      g.stride = types[k]->stride;
      g.data_at = types[k]->data_at;
      g.audio = types[k]->audio;
      out.extents.push_back(g);
    }
    // An empty track stays in the track list but gets no extent.
    if (frames[k] == 0) continue;
    ImageExtent e;
    e.first = track.first;
    e.count = track.length;
    e.file = t.file;
    e.offset = byte_at[k];
    e.stride = types[k]->stride;
    e.data_at = types[k]->data_at;
    e.audio = types[k]->audio;
    out.extents.push_back(e);
  }
  return true;
}

std::string find_cue_file(const std::string& cue_path, const std::string& named, std::string& why) {
  std::string name = named;
  for (char& c : name)
    if (c == '\\') c = '/';  // as sheets written on DOS and Windows name folders
  if (name.empty()) {
    why = "an empty name";
    return std::string();
  }
  std::string path;
  if (name[0] == '/') {
    path = name;
  } else {
    for (std::size_t at = 0; at <= name.size();) {
      std::size_t end = name.find('/', at);
      if (end == std::string::npos) end = name.size();
      // Only a whole component of ".." is refused; a name such as "a..b" passes.
      if (name.compare(at, end - at, "..") == 0 && end - at == 2) {
        why = "it lies outside the cue sheet's folder";
        return std::string();
      }
      at = end + 1;
    }
    const std::size_t slash = cue_path.find_last_of('/');
    path = (slash == std::string::npos ? std::string() : cue_path.substr(0, slash + 1)) + name;
  }
  if (::access(path.c_str(), R_OK) == 0) return path;
  why = std::strerror(errno);
  // Kept because the calls below overwrite errno; a failed search then reports why the exact path
  // could not be read.
  const int missing = errno;
  // Sheets written on systems whose file names ignore letter case.
  std::string found = path[0] == '/' ? "/" : "";
  // Rebuilds the path one component at a time and replaces only those that do not exist as
  // written: "Music/Disc.BIN" becomes "music/disc.bin" if that is what the folders hold.
  for (std::size_t at = path[0] == '/' ? 1 : 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::string next = found + part;
    if (::access(next.c_str(), F_OK) != 0) {
      const std::string match = case_match(found, part);
      if (match.empty()) {
        errno = missing;
        return std::string();
      }
      next = found + match;
    }
    // `at` passes the path's size only after the last component, which therefore gets no slash.
    found = next + (at <= path.size() ? "/" : "");
  }
  if (::access(found.c_str(), R_OK) != 0) {
    why = std::strerror(errno);
    return std::string();
  }
  // Drops the reason left by the failed exact try.
  why.clear();
  return found;
}

}  // namespace platform
