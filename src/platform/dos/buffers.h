// The program's shared work areas: sector_buffer (256 KiB, obtained once at
// start-up) and edit_buffer (520 bytes). Their contents are valid only until
// the next user; nothing keeps data in them across a call to another piece.
#pragma once
#include <cstdint>

namespace platform {

constexpr std::uint32_t SECTOR_BUFFER_SIZE = 262144;
constexpr int EDIT_BUFFER_SIZE = 520;

// The session's work buffer: null until start-up allocates it.
std::uint8_t*& sector_buffer();
// The session's edit buffer.
char (&edit_buffer())[EDIT_BUFFER_SIZE];

}  // namespace platform
