/*
 * Holds the storage behind two program-wide buffers, edit_buffer starting zero-filled.
 */
#include "platform/dos/buffers.h"

namespace platform {

std::uint8_t* sector_buffer = nullptr;
char edit_buffer[EDIT_BUFFER_SIZE] = {};

}  // namespace platform
