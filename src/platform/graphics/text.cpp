// Text in the four fonts: the 8x8 bitmap font and the three stroked fonts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/fonts/fonts.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/private/graph_state.h"

namespace platform {

namespace {

using graph::state;

// Capital height in pixels of each stroked font at its design size 4 and 1/1:
// the small font makes 8-pixel axis labels (a grid row is 15 pixels), the
// triplex and script faces headings and notes over a graph.
struct StrokeStyle {
  int font;
  const StrokeFont* strokes;
  double cap_px;
};
const StrokeStyle STROKE_STYLES[] = {
    {TRIPLEX_FONT, &STROKE_TRIPLEX, 24.0},
    {SMALL_FONT, &STROKE_SMALL, 8.0},
    {SCRIPT_FONT, &STROKE_SCRIPT, 24.0},
};
// Sizes 1..10 against the design size 4. The small sizes shrink less than in
// proportion, so that size 1 stays legible at half width (the panel texts).
constexpr double SIZE_FACTOR[11] = {0, 0.6, 0.7, 0.85, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

const StrokeStyle* stroke_style(int font) {
  for (const StrokeStyle& s : STROKE_STYLES)
    if (s.font == font) return &s;
  return nullptr;
}

// Pixels per font unit of the current style, each axis.
struct Scale {
  double x, y;
};
Scale stroke_scale(const StrokeStyle& st) {
  const graph::State& s = state();
  const double unit = st.cap_px * SIZE_FACTOR[s.size] / (st.strokes->baseline - st.strokes->cap_top);
  return {unit * s.multx / s.divx, unit * s.multy / s.divy};
}

const StrokeGlyph& glyph_of(const StrokeFont& f, unsigned char c) {
  // The stroked fonts have the printable ASCII characters; a Cyrillic letter
  // of code page 866 takes the room of an H (its glyph is the bitmap one,
  // scaled), others show as '?'.
  if (cp866_glyph_8x16(c)) c = 'H';
  if (c < 32 || c > 126) c = '?';
  return f.glyphs[c - 32];
}

// Held far inside int so that absurd user sizes cannot overflow a coordinate.
int round_px(double v) {
  const double r = std::floor(v + 0.5);
  return static_cast<int>(r < -1e9 ? -1e9 : r > 1e9 ? 1e9 : r);
}

// Width in font units of the whole text (sum of the advances).
long stroke_units(const StrokeFont& f, const char* text) {
  long units = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const StrokeGlyph& g = glyph_of(f, static_cast<unsigned char>(*p));
    units += g.right - g.left;
  }
  return units;
}

void draw_stroked(const StrokeStyle& st, int x, int y, const char* text) {
  const StrokeFont& f = *st.strokes;
  const Scale sc = stroke_scale(st);
  const auto colour = static_cast<std::uint8_t>(state().colour);
  long pen = 0;  // font units from x
  for (const char* p = text; *p != '\0'; ++p) {
    const StrokeGlyph& g = glyph_of(f, static_cast<unsigned char>(*p));
    if (const std::uint8_t* rows = cp866_glyph_8x16(static_cast<unsigned char>(*p))) {
      // The 8x16 glyph's capitals (rows 2 to 11) over the font's capitals,
      // its eight columns over the H's advance.
      const double col_w = static_cast<double>(g.right - g.left) * sc.x / 8;
      const double row_h = static_cast<double>(f.baseline - f.cap_top) * sc.y / 10;
      const double left = x + static_cast<double>(pen) * sc.x;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 8; ++c) {
          if (!(rows[r] & (0x80 >> c))) continue;
          const int x0 = round_px(left + c * col_w), x1 = std::max(x0, round_px(left + (c + 1) * col_w) - 1);
          const int y0 = round_px(y + (r - 2) * row_h), y1 = std::max(y0, round_px(y + (r - 1) * row_h) - 1);
          for (int yy = y0; yy <= y1; ++yy) graph::draw_line(x0, yy, x1, yy, colour);
        }
      pen += g.right - g.left;
      continue;
    }
    bool down = false;
    int last_x = 0, last_y = 0;
    for (int i = 0; i < g.count; ++i) {
      const std::int8_t* pt = f.points[g.first + i];
      if (pt[0] == STROKE_PEN_UP) {
        down = false;
        continue;
      }
      const int px = x + round_px(static_cast<double>(pen + pt[0] - g.left) * sc.x);
      const int py = y + round_px(static_cast<double>(pt[1] - f.cap_top) * sc.y);
      if (down) graph::draw_line(last_x, last_y, px, py, colour);
      last_x = px;
      last_y = py;
      down = true;
    }
    pen += g.right - g.left;
  }
}

// For every glyph row byte its eight pixels, leftmost first: 0xFF where the
// row sets the pixel, 0 where it leaves it, so that a whole glyph row is
// merged into the surface with one load and one store.
struct RowMasks {
  std::uint8_t bytes[256][8];
};
constexpr RowMasks make_row_masks() {
  RowMasks t{};
  for (int bits = 0; bits < 256; ++bits)
    for (int col = 0; col < 8; ++col) t.bytes[bits][col] = (bits << col) & 0x80 ? 0xFF : 0;
  return t;
}
constexpr RowMasks ROW_MASKS = make_row_masks();

// Glyph rows straight into the surface rows, clipped per character; pixel
// (x + col * size + dx, y + row * size + dy) for every set bit of the glyph.
void draw_bitmap(int x, int y, const char* text) {
  Framebuffer& fb = graph::surface();
  const int size = state().size;
  const int cell = 8 * size;
  const auto colour = static_cast<std::uint8_t>(state().colour & 15);
  const std::uint64_t ink = 0x0101010101010101ull * colour;
  // Rows of the cell on the screen; taken in 64 bits, y may be anything.
  const std::int64_t top = std::max<std::int64_t>(0, -static_cast<std::int64_t>(y));
  const std::int64_t bottom = std::min<std::int64_t>(cell, static_cast<std::int64_t>(Framebuffer::HEIGHT) - y);
  if (top >= bottom) return;
  for (const char* p = text; *p != '\0'; ++p, x += cell) {
    if (x >= Framebuffer::WIDTH) break;
    if (x + cell <= 0) continue;
    const std::uint8_t* glyph = FONT_8X8[static_cast<unsigned char>(*p)];
    const int from = std::max(x, 0), to = std::min(x + cell, Framebuffer::WIDTH);
    if (size == 1 && from == x && to == x + 8) {
      for (auto r = static_cast<int>(top); r < bottom; ++r) {
        if (glyph[r] == 0) continue;
        std::uint8_t* row = graph::pixel_row(fb, y + r) + x;
        std::uint64_t mask, pixels;
        std::memcpy(&mask, ROW_MASKS.bytes[glyph[r]], 8);
        std::memcpy(&pixels, row, 8);
        pixels = (pixels & ~mask) | (ink & mask);
        std::memcpy(row, &pixels, 8);
      }
      continue;
    }
    for (auto r = static_cast<int>(top); r < bottom; ++r) {
      const unsigned bits = glyph[r / size];
      if (bits == 0) continue;
      std::uint8_t* row = graph::pixel_row(fb, y + r);
      for (int px = from; px < to; ++px)
        if ((bits << ((px - x) / size)) & 0x80) row[px] = colour;
    }
  }
}

}  // namespace

void settextstyle(int font, int direction, int size) {
  graph::State& s = state();
  s.font = font == DEFAULT_FONT || stroke_style(font) ? font : DEFAULT_FONT;
  s.direction = direction;  // only horizontal text is ever drawn
  s.size = size < 1 ? 1 : size > 10 ? 10 : size;
  s.multx = s.divx = s.multy = s.divy = 1;
}

void setusercharsize(int multx, int divx, int multy, int divy) {
  graph::State& s = state();
  const bool x_ok = multx >= 0 && divx > 0, y_ok = multy >= 0 && divy > 0;
  s.multx = x_ok ? multx : 1;
  s.divx = x_ok ? divx : 1;
  s.multy = y_ok ? multy : 1;
  s.divy = y_ok ? divy : 1;
}

int textwidth(const char* text) {
  if (text == nullptr) return 0;
  const StrokeStyle* st = stroke_style(state().font);
  if (st == nullptr) return static_cast<int>(std::strlen(text)) * 8 * state().size;
  return round_px(static_cast<double>(stroke_units(*st->strokes, text)) * stroke_scale(*st).x);
}

int textheight(const char* /*text*/) {
  const StrokeStyle* st = stroke_style(state().font);
  if (st == nullptr) return 8 * state().size;
  return round_px((st->strokes->descent - st->strokes->cap_top) * stroke_scale(*st).y);
}

// At most this many texts are kept: a program that writes text after text
// without clearing keeps the newest.
constexpr std::size_t MAX_SCREEN_TEXTS = 4096;

void outtextxy(int x, int y, const char* text) {
  if (text == nullptr || *text == '\0') return;
  const StrokeStyle* st = stroke_style(state().font);
  if (st == nullptr) draw_bitmap(x, y, text);
  else draw_stroked(*st, x, y, text);
  // Text goes onto the screen only, never into the picture without text.
  const int w = std::max(textwidth(text), 1), h = std::max(textheight(text), 1);
  graph::cover_texts(x, y, std::int64_t{x} + w - 1, std::int64_t{y} + h - 1);
  std::vector<ScreenText>& texts = graph::texts();
  if (texts.size() >= MAX_SCREEN_TEXTS) texts.erase(texts.begin());
  texts.push_back(ScreenText{x, y, w, h, static_cast<std::uint8_t>(state().colour & 15), text});
  texts.back().cp866 = st != nullptr;
  graph::changed();
}

void outtext_notice(int x, int y, const char* text) {
  outtextxy(x, y, text);
  std::vector<ScreenText>& texts = graph::texts();
  if (!texts.empty() && texts.back().text == text) {
    texts.back().notice = true;
    graph::changed();
  }
}

}  // namespace platform
