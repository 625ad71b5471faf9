// PNG snapshots of the graphics screen: 4-bit indexed with the VGA palette,
// so a snapshot keeps the colour numbers exactly.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/graphics/graphics.h"

namespace platform {

namespace {

void write_to_vector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flush_nothing(png_structp) {}

// Encodes fb into a PNG written by libpng to the file f, or to vec when f is null.
bool encode(const Framebuffer& fb, std::FILE* f, std::vector<std::uint8_t>* vec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Rows packed two pixels a byte, left pixel in the high nibble.
  std::vector<png_byte> rows(static_cast<size_t>(Framebuffer::HEIGHT) * (Framebuffer::WIDTH / 2));
  std::vector<png_bytep> row_ptrs(Framebuffer::HEIGHT);
  for (int y = 0; y < Framebuffer::HEIGHT; ++y) {
    png_bytep out = &rows[static_cast<size_t>(y) * (Framebuffer::WIDTH / 2)];
    const std::uint8_t* in = fb.row(y);
    for (int x = 0; x < Framebuffer::WIDTH; x += 2)
      out[x / 2] = static_cast<png_byte>((in[x] & 15) << 4 | (in[x + 1] & 15));
    row_ptrs[y] = out;
  }
  png_color palette[16];
  for (int i = 0; i < 16; ++i) {
    palette[i].red = static_cast<png_byte>(VGA_PALETTE[i] >> 16);
    palette[i].green = static_cast<png_byte>(VGA_PALETTE[i] >> 8);
    palette[i].blue = static_cast<png_byte>(VGA_PALETTE[i]);
  }
  if (setjmp(png_jmpbuf(png))) {  // libpng reports a write error by longjmp
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (f) png_init_io(png, f);
  else png_set_write_fn(png, vec, write_to_vector, flush_nothing);
  png_set_IHDR(png, info, Framebuffer::WIDTH, Framebuffer::HEIGHT, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 16);
  png_write_info(png, info);
  png_write_image(png, row_ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool save_png(const Framebuffer& fb, const char* path) {
  if (path == nullptr) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = encode(fb, f, nullptr);
  if (std::fclose(f) != 0 || !ok) {
    std::remove(path);
    return false;
  }
  return true;
}

bool encode_png(const Framebuffer& fb, std::vector<std::uint8_t>& out) {
  out.clear();
  return encode(fb, nullptr, &out);
}

bool save_png(const char* path) { return save_png(framebuffer(), path); }

}  // namespace platform
