/*
 * Defines the palette and fills the whole surface with a colour's low four bits, so 17 clears to
 * 1.
 */
#include "platform/graphics/framebuffer.h"

#include <cstring>

namespace platform {

const std::uint32_t VGA_PALETTE[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void Framebuffer::clear(std::uint8_t colour) { std::memset(px_, colour & 15, sizeof px_); }

}  // namespace platform
