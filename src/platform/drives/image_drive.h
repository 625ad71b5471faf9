// Disc image providers, all read with pread. A plain .iso (2048-byte
// sectors, what every ISO writer produces) is one track from sector 0. Cue
// sheets, Nero images and raw .bin files are laid out as the disc they
// hold (image_layout.h): every track where the drive would address it.
#pragma once
#include <memory>
#include <string>

#include "platform/drives/drive.h"

namespace platform {

// Opens a plain 2048-byte-sector image. Null with a one-line reason on failure.
std::unique_ptr<DriveProvider> open_iso_image(const std::string& path, std::string& error);
// Opens a .cue, or a .bin through the cue sheet of its name beside it; a
// .bin without one as raw sectors (by their sync pattern) or a plain image.
std::unique_ptr<DriveProvider> open_cue_image(const std::string& path, std::string& error);
// Opens a Nero image: its sessions and tracks as its footer lists them.
std::unique_ptr<DriveProvider> open_nrg_image(const std::string& path, std::string& error);
// Picks the reader by name: .cue/.bin by the sheet, .nrg by its footer,
// anything else as a plain image. The disc must show a volume descriptor at
// sector 16 of its last data session.
std::unique_ptr<DriveProvider> open_image(const std::string& path, std::string& error);

// The home-screen name of a file: its name without directory and extension,
// at most 8 printable ASCII characters.
std::string short_name_of_path(const std::string& path);

}  // namespace platform
