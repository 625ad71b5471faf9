/*
 * Turns command line arguments, or the machine's own optical drives, into entries of the drive
 * table, then settles which clock the program runs on. An argument is sorted by what stat says of
 * it, then by its extension, then by its content, and passed to the matching opener. The clock
 * choice looks at the drives already in the table, so it comes after they are added.
 */
#include "platform/drives/drive_args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/drives/device_drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/simulated_drive.h"

namespace platform {
namespace {

// Only s is lowered, so tail must be given in lower case: "DISC.ISO" ends with ".iso", but nothing
// ends with ".ISO".
bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// A small file of text is taken as a profile (so a mistake in it is reported
// as such); a disc image is at least 18 sectors and full of zero bytes.
bool looks_like_profile(const std::string& path, std::uint64_t size) {
  // Size alone cannot decide: 18 sectors of 2048 bytes are 36864, under this limit, so the search
  // for a zero byte tells such an image from text.
  if (size == 0 || size > 65536) return false;
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str().find('\0') == std::string::npos;
}

}  // namespace

bool add_drive_from_argument(const std::string& arg, std::string& error) {
  // Checked before opening, so a drive that has no letter left is never opened.
  if (drive_count() >= MAX_DRIVES) {
    error = arg + ": too many drives (D: to Z: are " + std::to_string(MAX_DRIVES) + ")";
    return false;
  }
  std::unique_ptr<DriveProvider> drive = open_drive_argument(arg, error);
  if (!drive) return false;
  add_drive(std::move(drive));
  return true;
}

std::unique_ptr<DriveProvider> open_drive_argument(const std::string& arg, std::string& error) {
  struct stat st{};
  if (arg.empty() || ::stat(arg.c_str(), &st) != 0) {
    error = (arg.empty() ? std::string("an empty drive name") : arg + ": " + std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<DriveProvider> drive;
  if (S_ISBLK(st.st_mode)) {
    drive = open_device_drive(arg, error);
  } else if (!S_ISREG(st.st_mode)) {
    error = arg + ": not a drive, disc image or simulated-drive profile";
    return nullptr;
  } else if (ends_with(arg, ".iso") || ends_with(arg, ".cue") || ends_with(arg, ".bin") || ends_with(arg, ".nrg")) {
    // The extension goes before the look at the content: a cue sheet is small text too and would
    // otherwise be taken as a profile.
    drive = open_image(arg, error);
  } else if (ends_with(arg, ".drive") || looks_like_profile(arg, static_cast<std::uint64_t>(st.st_size))) {
    drive = open_simulated_drive(arg, error);
  } else {
    drive = open_image(arg, error);
  }
  return drive;
}

bool choose_clock(const std::vector<std::string>& names, bool& virtual_clock, std::string& line, std::string& error) {
  const auto name = [&](int i) {
    return i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : drive_at(i)->description();
  };
  // A simulated drive on the real clock keeps its model's time on either
  // clock; a device's or an image's reads take the real clock's.
  int on_virtual = -1, on_real = -1;
  // The last drive of each sort is the one named in the messages; a simulated drive on the real
  // clock counts as neither.
  for (int i = 0; i < drive_count(); ++i) {
    DriveProvider* d = drive_at(i);
    if (d->on_virtual_time()) on_virtual = i;
    else if (dynamic_cast<SimulatedDrive*>(d) == nullptr) on_real = i;
  }
  // With the virtual clock already asked for, a mix is accepted and line stays untouched.
  if (on_virtual < 0 || virtual_clock) return true;
  if (on_real >= 0) {
    error = name(on_virtual) + " runs on virtual time and " + name(on_real) +
            " on the real clock: give them in separate runs, or all on --clock=virtual";
    return false;
  }
  virtual_clock = true;
  line = name(on_virtual) + ": the drive runs on virtual time, and so does the program (as with --clock=virtual)";
  return true;
}

int add_machine_optical_drives(std::string* refused) {
  int added = 0;
  for (const std::string& path : machine_optical_drive_paths()) {
    if (drive_count() >= MAX_DRIVES) break;
    std::string error;
    if (auto drive = open_device_drive(path, error)) {
      add_drive(std::move(drive));
      // Only the first drive refused for lack of permission is told, so *refused must come in
      // empty; other failures are passed over. access() is asked afresh because the opener gives
      // its reason only as text, and it sets the errno tested next.
      ++added;
    } else if (refused != nullptr && refused->empty() && ::access(path.c_str(), R_OK) != 0 &&
               (errno == EACCES || errno == EPERM)) {
      *refused = error;
    }
  }
  return added;
}

}  // namespace platform
