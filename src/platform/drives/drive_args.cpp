/*
 * Turns a command-line name, or each optical drive the machine lists, into a provider and appends
 * it to the shared drive table. The file's type picks the opener first, then its extension, then
 * its content. Openers return null and fill the error text on failure, so the table grows only by
 * drives that opened.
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

// Only ASCII capitals in s are folded, so tail must be given in lower case: "DISC.ISO" matches
// ".iso".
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
  // Size alone cannot decide: 18 sectors are 36864 bytes, under this limit, so the search for a
  // zero byte settles it.
  if (size == 0 || size > 65536) return false;
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str().find('\0') == std::string::npos;
}

}  // namespace

bool add_drive_from_argument(const std::string& arg, std::string& error) {
  if (drive_count() >= MAX_DRIVES) {
    error = arg + ": too many drives (D: to Z: are " + std::to_string(MAX_DRIVES) + ")";
    return false;
  }
  struct stat st{};
  // stat follows symbolic links, so a link to a block device takes the device branch below.
  if (arg.empty() || ::stat(arg.c_str(), &st) != 0) {
    error = (arg.empty() ? std::string("an empty drive name") : arg + ": " + std::strerror(errno));
    return false;
  }
  std::unique_ptr<DriveProvider> drive;
  if (S_ISBLK(st.st_mode)) {
    drive = open_device_drive(arg, error);
  } else if (!S_ISREG(st.st_mode)) {
    error = arg + ": not a drive, disc image or simulated-drive profile";
    return false;
  } else if (ends_with(arg, ".iso") || ends_with(arg, ".cue") || ends_with(arg, ".bin") || ends_with(arg, ".nrg")) {
    drive = open_image(arg, error);
  } else if (ends_with(arg, ".drive") || looks_like_profile(arg, static_cast<std::uint64_t>(st.st_size))) {
    drive = open_simulated_drive(arg, error);
  } else {
    // Any other name is tried as a plain sector image, which open_image refuses without a volume
    // descriptor at sector 16.
    drive = open_image(arg, error);
  }
  if (!drive) return false;
  add_drive(std::move(drive));
  return true;
}

int add_machine_optical_drives(std::string* refused) {
  int added = 0;
  for (const std::string& path : machine_optical_drive_paths()) {
    if (drive_count() >= MAX_DRIVES) break;
    std::string error;
    // On failure access() is called afresh so that errno tells a permission problem from other
    // causes; only the first such reason is kept.
    if (auto drive = open_device_drive(path, error)) {
      add_drive(std::move(drive));
      ++added;
    } else if (refused != nullptr && refused->empty() && ::access(path.c_str(), R_OK) != 0 &&
               (errno == EACCES || errno == EPERM)) {
      *refused = error;
    }
  }
  return added;
}

}  // namespace platform
