#include "cdrom/driver.h"

namespace cdrom {

std::uint16_t cd_drive_count = 0;
std::uint16_t first_cd_drive = 3;
std::uint16_t selected_cd_drive = 0;
std::uint8_t driver_version_major = 0;
std::uint8_t driver_version_minor = 0;
char cd_device_name[16] = {};

}  // namespace cdrom
