// Disc image providers. A plain .iso (2048-byte sectors, what every ISO writer
// produces) is read with pread: libcdio's generic open refuses such files.
// Raw BIN/CUE images go through libcdio, which knows their sector layouts.
// Nero NRG images are read with pread from the track their footer describes:
// libcdio 2.1 misreads the data of their usual 2048-byte tracks.
#pragma once
#include <memory>
#include <string>

#include "platform/drives/drive.h"

namespace platform {

// Opens a plain 2048-byte-sector image. Null with a one-line reason on failure.
std::unique_ptr<DriveProvider> open_iso_image(const std::string& path, std::string& error);
// Opens a .cue (or the .bin beside it) through libcdio.
std::unique_ptr<DriveProvider> open_cdio_image(const std::string& path, std::string& error);
// Opens the first data track of a Nero image (2048, 2336 or 2352-byte sectors).
std::unique_ptr<DriveProvider> open_nrg_image(const std::string& path, std::string& error);
// Picks the reader by name: .cue/.bin through libcdio, .nrg by its footer,
// anything else as a plain image (which must show a volume descriptor at
// sector 16).
std::unique_ptr<DriveProvider> open_image(const std::string& path, std::string& error);

// The home-screen name of a file: its name without directory and extension,
// at most 8 printable ASCII characters.
std::string short_name_of_path(const std::string& path);

}  // namespace platform
