/*
 * Draws lines, bars and formatted labels into a 640x480 surface held in file-wide state, and
 * tracks whether graphics is on. initgraph needs a frontend with graphics, resets the drawing
 * state, clears both surfaces and then switches the frontend over; closegraph hands the screen
 * back to the text page. Drawing goes to the surface g_target selects, the shown framebuffer or
 * the picture without texts, and then calls changed, which passes the shown one to the frontend
 * while graphics is active. A bar also drops the listed texts it covers by half or more.
 */
#include "platform/graphics/graphics.h"

#include <cstdarg>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/graphics/private/graph_state.h"
#include "platform/machine/machine.h"

namespace platform {

namespace graph {

namespace {
State g_state;
Framebuffer g_framebuffer;
Framebuffer g_picture;  // the screen without its texts
// Where surface() points; it stays on the surface last chosen through set_surface_to_picture, so a
// switch to the picture has to be switched back.
Framebuffer* g_target = &g_framebuffer;
std::vector<ScreenText> g_texts;
}  // namespace

State& state() { return g_state; }
Framebuffer& surface() { return *g_target; }
void set_surface_to_picture(bool picture) { g_target = picture ? &g_picture : &g_framebuffer; }
std::vector<ScreenText>& texts() { return g_texts; }
Framebuffer& picture() { return g_picture; }

namespace {
// Pixels of a inside b, in 64 bits.
using I64 = std::int64_t;
I64 overlap_area(I64 al, I64 at, I64 ar, I64 ab, I64 bl, I64 bt, I64 br, I64 bb) {
  // Edges are inclusive, hence the + 1: 0..7 against 4..10 share 4..7, which is 7 - 4 + 1 = 4
  // pixels.
  const I64 w = std::min(ar, br) - std::max(al, bl) + 1;
  const I64 h = std::min(ab, bb) - std::max(at, bt) + 1;
  // Both sides are tested because two negative extents would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}
}  // namespace

// Each call is judged alone: two bars that cover a different third of a text each leave it in the
// list.
void cover_texts(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  std::erase_if(g_texts, [&](const ScreenText& t) {
    const std::int64_t area = std::int64_t{t.width} * t.height;
    const std::int64_t covered =
        overlap_area(t.x, t.y, I64{t.x} + t.width - 1, I64{t.y} + t.height - 1, left, top, right, bottom);
    // A 40x8 text has 320 pixels, so it goes at 160 covered and stays at 159. A text with an empty
    // box goes on any call.
    return area <= 0 || 2 * covered >= area;
  });
}

// Hands over g_framebuffer whatever g_target is, so the picture without texts never reaches the
// screen this way. Outside graphics nothing is sent.
void changed() {
  Machine& m = machine();
  if (g_state.active && m.frontend) m.frontend->graphics_changed(m, g_framebuffer);
}

}  // namespace graph

namespace {

using graph::state;

bool surface_available() {
  const Machine& m = machine();
  return m.frontend != nullptr && m.frontend->has_graphics();
}

// The 8x8 fill patterns, top row first, most significant bit leftmost.
constexpr std::uint8_t FILL_PATTERNS[12][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // empty
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // solid
    {0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00},  // lines
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // light slashes
    {0xe0, 0xc1, 0x83, 0x07, 0x0e, 0x1c, 0x38, 0x70},  // slashes
    {0xf0, 0x78, 0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1},  // backslashes
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // light backslashes
    {0xff, 0x88, 0x88, 0x88, 0xff, 0x88, 0x88, 0x88},  // hatch
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // cross hatch
    {0xcc, 0x33, 0xcc, 0x33, 0xcc, 0x33, 0xcc, 0x33},  // interleave
    {0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00},  // wide dots
    {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00},  // close dots
};

// Coordinates come from 32-bit arithmetic of the callers; the first step of a
// far-off line needs more than 64 bits.
__extension__ typedef __int128 Wide;

// Pixels of the line along its major axis: step i puts the minor coordinate at
// round(i * minor / major) (halves rounded up), which draws both end points and
// is the same set of pixels Bresenham's stepping gives. Only the steps whose
// major coordinate lies on the screen are visited.
}  // namespace

void graph::draw_line(int x1, int y1, int x2, int y2, std::uint8_t colour, const LineClip& clip) {
  // Horizontal and vertical lines (grids, frames) as one clipped span: the
  // pixels the stepping below gives them, without its per-pixel work.
  if (y1 == y2 || x1 == x2) {
    const bool across = y1 == y2;
    const int fixed = across ? y1 : x1;
    // This path writes rows directly instead of through Framebuffer::set and its bounds check, so
    // it relies on the clip lying inside the screen, as set_line_clip keeps it.
    if (fixed < (across ? clip.top : clip.left) || fixed > (across ? clip.bottom : clip.right)) return;
    const int a = across ? std::min(x1, x2) : std::min(y1, y2);
    const int b = across ? std::max(x1, x2) : std::max(y1, y2);
    const int from = std::max(a, across ? clip.left : clip.top);
    const int to = std::min(b, across ? clip.right : clip.bottom);
    if (from > to) return;
    const auto c = static_cast<std::uint8_t>(colour & 15);
    Framebuffer& fb = surface();
    if (across) {
      fill_span(pixel_row(fb, fixed) + from, static_cast<size_t>(to - from + 1), c);
    } else {
      for (int y = from; y <= to; ++y) pixel_row(fb, y)[fixed] = c;
    }
    return;
  }
  Framebuffer& fb = surface();
  // Strictly greater, so an exact diagonal steps along x. For a steep line x and y trade places
  // here and put trades them back, leaving one loop for both cases.
  const bool steep = (y2 > y1 ? std::int64_t{y2} - y1 : std::int64_t{y1} - y2) >
                     (x2 > x1 ? std::int64_t{x2} - x1 : std::int64_t{x1} - x2);
  if (steep) {
    std::swap(x1, y1);
    std::swap(x2, y2);
  }
  const std::int64_t limit_major = steep ? Framebuffer::HEIGHT - 1 : Framebuffer::WIDTH - 1;
  const std::int64_t limit_minor = steep ? Framebuffer::WIDTH - 1 : Framebuffer::HEIGHT - 1;
  const std::int64_t d_major = std::int64_t{x2} - x1, d_minor = std::int64_t{y2} - y1;
  const int s_major = d_major < 0 ? -1 : 1, s_minor = d_minor < 0 ? -1 : 1;
  const std::int64_t n = d_major < 0 ? -d_major : d_major;
  const std::int64_t m = d_minor < 0 ? -d_minor : d_minor;
  // Steps i with 0 <= x1 + s_major * i <= limit_major.
  std::int64_t first, last;
  // A line going right from x1 = -10 starts at step 10; one going left from 700 starts at step 61,
  // on column 639. A line heading away from the screen gets a negative last and draws nothing.
  if (s_major > 0) {
    first = x1 < 0 ? -std::int64_t{x1} : 0;
    last = limit_major - x1;
  } else {
    first = x1 > limit_major ? x1 - limit_major : 0;
    last = x1;
  }
  // Without this cap the line would run on past its end point to the screen edge.
  if (last > n) last = n;
  if (first > last) return;
  auto put = [&](std::int64_t major, std::int64_t minor) {
    // Only the major coordinate is limited beforehand. The minor one can still be far off the
    // screen, so it is checked in 64 bits before the cast to int.
    if (minor < 0 || minor > limit_minor) return;
    const int px = static_cast<int>(steep ? minor : major), py = static_cast<int>(steep ? major : minor);
    if (px < clip.left || px > clip.right || py < clip.top || py > clip.bottom) return;
    fb.set(px, py, colour);
  };
  if (n == 0) {
    put(x1, y1);
    return;
  }
  // q = floor((2 i m + n) / 2n), r its remainder; each step adds 2m to the numerator.
  const Wide num = Wide{2} * first * m + n;
  std::int64_t q = static_cast<std::int64_t>(num / (2 * n));
  std::int64_t r = static_cast<std::int64_t>(num % (2 * n));
  for (std::int64_t i = first; i <= last; ++i) {
    put(x1 + s_major * i, y1 + s_minor * q);
    // m is at most n, so the remainder passes 2n at most once a step and one subtraction brings it
    // back into range.
    r += 2 * m;
    if (r >= 2 * n) {
      ++q;
      r -= 2 * n;
    }
  }
}

namespace {

void append_number(std::string& out, unsigned long long magnitude, bool negative, int base, bool upper,
                   bool left, bool zero_pad, int width) {
  char digits[32];
  int n = 0;
  // Digits come out lowest first and are appended in reverse below. The do loop runs once even for
  // 0, which gives "0" instead of nothing.
  do {
    const int d = static_cast<int>(magnitude % static_cast<unsigned>(base));
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  const int len = n + (negative ? 1 : 0);
  const int pad = width > len ? width - len : 0;
  // Spaces go before the sign and zeros after it: -5 in width 4 is "  -5", or "-005" with
  // zero_pad. With left set, zero_pad is ignored and the spaces follow.
  if (!left && !zero_pad) out.append(static_cast<size_t>(pad), ' ');
  if (negative) out.push_back('-');
  if (!left && zero_pad) out.append(static_cast<size_t>(pad), '0');
  while (n > 0) out.push_back(digits[--n]);
  if (left) out.append(static_cast<size_t>(pad), ' ');
}

// printf-style formatting of the conversions the graph labels use. Written
// out rather than left to vsnprintf so that a conversion it does not know (a
// lone % at the end of a format) is text, never undefined behaviour.
std::string format_args(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    // Keeps the position of the % so that an unknown conversion can be copied out whole, flags and
    // width included.
    const char* start = p++;
    bool left = false, zero_pad = false;
    for (; *p == '-' || *p == '0'; ++p) (*p == '-' ? left : zero_pad) = true;
    int width = 0;
    // Further digits are read but no longer counted once the width reaches 1000, so 12345 gives
    // 1234 and the value cannot overflow.
    for (; *p >= '0' && *p <= '9'; ++p) width = width < 1000 ? width * 10 + (*p - '0') : width;
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    switch (*p) {
      case '%':
        out.push_back('%');
        break;
      case 'd':
      case 'i': {
        const long v = is_long ? va_arg(args, long) : va_arg(args, int);
        // The negation is done in unsigned arithmetic because the most negative long has no
        // positive counterpart.
        const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        append_number(out, mag, v < 0, 10, false, left, zero_pad, width);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const unsigned long v = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        append_number(out, v, false, *p == 'u' ? 10 : 16, *p == 'X', left, zero_pad, width);
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        const int pad = width > 1 ? width - 1 : 0;
        if (!left) out.append(static_cast<size_t>(pad), ' ');
        out.push_back(c);
        if (left) out.append(static_cast<size_t>(pad), ' ');
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        // A null string is formatted as an empty one and still padded to the width.
        const std::string text = s ? s : "";
        const size_t pad = static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
        if (!left) out.append(pad, ' ');
        out += text;
        if (left) out.append(pad, ' ');
        break;
      }
      default:  // not a conversion: the text as written
        // No argument is consumed here, so the next known conversion takes it.
        out.append(start, static_cast<size_t>(p - start));
        // Returning now keeps the loop's ++p from stepping past the terminator.
        if (*p == '\0') return out;
        out.push_back(*p);
        break;
    }
  }
  return out;
}

}  // namespace

Framebuffer& framebuffer() { return graph::g_framebuffer; }
const Framebuffer& picture_without_text() { return graph::picture(); }
const std::vector<ScreenText>& screen_texts() { return graph::texts(); }

namespace {
void clear_screen() {
  graph::g_framebuffer.clear();
  graph::picture().clear();
  graph::texts().clear();
}
}  // namespace

void reset_graphics() {
  graph::state() = graph::State{};
  clear_screen();
}

void detectgraph(int* driver, int* mode) {
  const bool ok = surface_available();
  state().result = ok ? GR_OK : GR_NOT_DETECTED;
  if (driver) *driver = ok ? VGA : GR_NOT_DETECTED;
  if (mode) *mode = ok ? VGAHI : 0;
}

// Reading clears the code, so a caller that needs it twice has to keep the returned value.
int graphresult() {
  const int r = state().result;
  state().result = GR_OK;
  return r;
}

void initgraph(int* driver, int* mode, const char* /*path: the driver is built in*/) {
  graph::State& s = state();
  if (!surface_available()) {
    s.result = GR_NOT_DETECTED;
    if (driver) *driver = GR_NOT_DETECTED;
    return;
  }
  const int d = driver ? *driver : DETECT;
  const int md = mode ? *mode : VGAHI;
  // With DETECT the requested mode is ignored and VGAHI is used; an explicit VGA must come with
  // VGAHI. A refused call changes no drawing state apart from the result.
  if ((d != DETECT && d != VGA) || (d == VGA && md != VGAHI)) {
    s.result = GR_INVALID_MODE;
    if (driver) *driver = GR_INVALID_MODE;
    return;
  }
  if (driver) *driver = VGA;
  if (mode) *mode = VGAHI;
  // Saved before the state is replaced, which also resets active. A second initgraph then clears
  // and repaints without sending the frontend another mode switch.
  const bool was_active = s.active;
  s = graph::State{};
  s.active = true;
  clear_screen();
  Machine& m = machine();
  if (!was_active) m.frontend->graphics_mode(m, true);
  graph::changed();
}

void closegraph() {
  graph::State& s = state();
  if (!s.active) return;
  // Cleared before the frontend is called, so graphics_active() is already false during the
  // switch. The pixels and the text list stay as they were.
  s.active = false;
  Machine& m = machine();
  if (m.frontend) m.frontend->graphics_mode(m, false);
  // The text page was never touched: showing it again is a full repaint.
  text_page_changed();
}

bool graphics_active() { return state().active; }

bool enter_graph_screen() {
  int driver = 0, mode = 0;
  detectgraph(&driver, &mode);
  if (graphresult() == 0 && driver == VGA && mode == VGAHI) initgraph(&driver, &mode, "");
  // After a failed detection the first graphresult() has already reset the code to GR_OK; it is
  // the driver value, GR_NOT_DETECTED, that still reveals the failure here.
  if (graphresult() != 0 || driver != VGA || mode != VGAHI) {
    pending_error() = ERROR_VGA_REQUIRED;
    return false;
  }
  // These follow initgraph because it replaces the whole drawing state, styles included.
  setfillstyle(EMPTY_FILL, 0);
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
  return true;
}

void cleardevice() {
  clear_screen();
  graph::changed();
}

// The left and top never fall below 0 and the right and bottom never pass the screen edge, which
// draw_line's direct writes need. Reversed bounds are kept as they are and let no pixel through.
void set_line_clip(int left, int top, int right, int bottom) {
  LineClip& c = state().clip;
  c.left = std::max(left, 0);
  c.top = std::max(top, 0);
  c.right = std::min(right, Framebuffer::WIDTH - 1);
  c.bottom = std::min(bottom, Framebuffer::HEIGHT - 1);
}

void reset_line_clip() { state().clip = LineClip{}; }

void setcolor(int colour) { state().colour = colour & 15; }
int getcolor() { return state().colour; }

void line(int x1, int y1, int x2, int y2) {
  // There is no cover_texts call here, so a text crossed by a line stays listed.
  graph::on_both([&] { graph::draw_line(x1, y1, x2, y2, static_cast<std::uint8_t>(state().colour), state().clip); });
  graph::changed();
}

void setfillstyle(int pattern, int colour) {
  graph::State& s = state();
  // bar indexes FILL_PATTERNS with this value unchecked, so anything outside 0..11 becomes
  // SOLID_FILL.
  s.fill_pattern = pattern >= 0 && pattern < 12 ? pattern : SOLID_FILL;
  s.fill_colour = colour & 15;
}

void bar(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right >= Framebuffer::WIDTH) right = Framebuffer::WIDTH - 1;
  if (bottom >= Framebuffer::HEIGHT) bottom = Framebuffer::HEIGHT - 1;
  // A bar wholly off the screen ends up reversed by the clamping: 700..800 becomes 700..639. The
  // line clip plays no part in bars.
  if (left > right || top > bottom) return;
  const graph::State& s = state();
  const std::uint8_t* pattern = FILL_PATTERNS[s.fill_pattern];
  const auto colour = static_cast<std::uint8_t>(s.fill_colour);
  const auto width = static_cast<size_t>(right - left + 1);
  graph::on_both([&] {
    Framebuffer& fb = graph::surface();
    for (int y = top; y <= bottom; ++y) {
      // The row is picked by screen position, so the patterns of adjoining bars meet without a
      // seam.
      const std::uint8_t bits = pattern[y & 7];
      std::uint8_t* row = graph::pixel_row(fb, y);
      // Empty and solid rows (every erase) are one span; the others repeat the
      // row's eight pixels, which follow the screen column, not the bar.
      if (bits == 0x00 || bits == 0xff) {
        graph::fill_span(row + left, width, bits != 0 ? colour : 0);
        continue;
      }
      std::uint8_t cells[8];
      // Clear bits paint colour 0 instead of leaving the old pixel. Pattern 3 has 0x01 in its top
      // row, which colours only cell 7, so columns 7, 15, 23 and so on.
      for (int k = 0; k < 8; ++k) cells[k] = (bits << k) & 0x80 ? colour : 0;
      for (int x = left; x <= right; ++x) row[x] = cells[x & 7];
    }
  });
  // The clamped bounds are passed, and any fill pattern counts, erasing ones included.
  graph::cover_texts(left, top, right, bottom);
  graph::changed();
}

std::string graph_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = format_args(format, args);
  va_end(args);
  return out;
}

int graph_printf(int x, int y, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_args(format, args);
  va_end(args);
  outtextxy(x, y, text.c_str());
  // Counts the formatted characters, including those that fall outside the screen.
  return static_cast<int>(text.size());
}

}  // namespace platform
