/*
 * Lets the user walk through folders in a pick list until something usable as a drive is chosen.
 * Each round reads one folder afresh into a sorted list of entries, shows it, and then either
 * returns the chosen path or moves into the chosen folder and starts again. Nothing is remembered
 * between calls.
 */
#include "app/file_chooser.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "ui/pick_list.h"
#include "ui/text_screen.h"

namespace app {

namespace {

constexpr const char* EXTENSIONS[] = {".iso", ".cue", ".nrg", ".drive"};
// A row takes at most 56 bytes of its 64-byte slot, so zeros always end it; SHOWN must stay below
// STRIDE.
constexpr int SHOWN = 56, STRIDE = 64;
constexpr std::size_t MAX_ENTRIES = 1000;

bool drive_file(const std::string& name) {
  for (const char* ext : EXTENSIONS) {
    const std::size_t n = std::strlen(ext);
    // A name that is nothing but the extension does not count, and a shorter one would make the
    // subtraction below wrap around.
    if (name.size() <= n) continue;
    std::string tail = name.substr(name.size() - n);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (tail == ext) return true;
  }
  return false;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// "/home/user" gives "/home"; "/home" has its only slash at 0 and gives "/", not an empty string.
std::string parent_of(const std::string& dir) {
  const std::size_t slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

}  // namespace

std::vector<ChooserEntry> chooser_entries(const std::string& dir) {
  std::vector<ChooserEntry> folders, files;
  // A folder that cannot be opened adds no rows, but "../" below still leads back out of it.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      struct stat st{};
      const std::string path = joined(dir, name);
      // stat follows symbolic links, so a link is listed as what it points to, and a dangling one
      // is skipped.
      if (::stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) folders.push_back({name + "/", path, true});
      else if (S_ISREG(st.st_mode) && drive_file(name)) files.push_back({name, path, false});
    }
    ::closedir(d);
  }
  const auto by_name = [](const ChooserEntry& a, const ChooserEntry& b) { return a.shown < b.shown; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  std::vector<ChooserEntry> out;
  if (dir != "/") out.push_back({"../", parent_of(dir), true});
  out.insert(out.end(), folders.begin(), folders.end());
  out.insert(out.end(), files.begin(), files.end());
  glob_t g{};
  if (::glob("/dev/sr[0-9]*", 0, nullptr, &g) == 0)
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.push_back({g.gl_pathv[i], g.gl_pathv[i], false});
  ::globfree(&g);
  if (out.size() > MAX_ENTRIES) out.resize(MAX_ENTRIES);
  return out;
}

std::string choose_drive_file(const std::string& start) {
  std::string dir = start.size() > 1 && start.back() == '/' ? start.substr(0, start.size() - 1) : start;
  for (;;) {
    const std::vector<ChooserEntry> entries = chooser_entries(dir);
    if (entries.empty()) return {};
    std::vector<char> slots(entries.size() * STRIDE, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i)
      std::strncpy(slots.data() + i * STRIDE, entries[i].shown.c_str(), SHOWN);
    // The folder in the title, its end kept when it is long.
    std::string title = " " + dir + " ";
    // A title over 52 characters becomes the 4 of " ..." and its own last 48, which is 52 again.
    if (title.size() > SHOWN - 4) title = " ..." + title.substr(title.size() - (SHOWN - 8));
    const int top = ui::top_rows() + 2;
    const int chosen = ui::pick_list(10, top, 10 + SHOWN + 1, top + 16, slots.data(), title.c_str(),
                                     static_cast<int>(entries.size()), SHOWN, STRIDE, 0);
    if (chosen < 0) return {};
    const ChooserEntry& e = entries[static_cast<std::size_t>(chosen)];
    if (!e.folder) return e.path;
    dir = e.path;
  }
}

}  // namespace app
