#include "platform/frontends/terminal_graphics.h"

#include <chafa.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics/graphics.h"

namespace platform {

const char GRAPHICS_PROBE_QUERY[] =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty graphics: answers OK if it can
    "\x1b[16t"                                     // cell size in pixels
    "\x1b[c";                                      // primary device attributes

namespace {

constexpr std::size_t MAX_SEQUENCE = 512;  // longer is not an answer of ours

// Numbers of a "p1;p2;...": empty fields count as -1.
void split_params(const std::string& s, int* out, int max, int& n) {
  n = 0;
  int v = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      if (v > 100000) v = 100000;
    } else if (c == ';') {
      if (n < max) out[n++] = v;
      v = -1;
    } else {
      n = 0;  // not a plain parameter list
      return;
    }
  }
  if (n < max) out[n++] = v;
}

}  // namespace

void GraphicsProbeParser::sequence_done(std::string& other) {
  const std::string& s = seq_;
  bool answer = false;
  if (s.size() >= 4 && s[1] == '[' && s[2] == '?' && s.back() == 'c') {
    // Device attributes: "ESC [ ? 62 ; 4 ; 22 c", 4 = sixel graphics.
    int p[32], n = 0;
    split_params(s.substr(3, s.size() - 4), p, 32, n);
    for (int i = 1; i < n; ++i) sixel_ = sixel_ || p[i] == 4;
    done_ = answer = true;
  } else if (s.size() >= 4 && s[1] == '[' && s.back() == 't') {
    // Cell size: "ESC [ 6 ; height ; width t".
    int p[4], n = 0;
    split_params(s.substr(2, s.size() - 3), p, 4, n);
    if (n == 3 && p[0] == 6) {
      if (p[1] > 0 && p[2] > 0 && p[1] <= 1000 && p[2] <= 1000) {
        cell_h_ = p[1];
        cell_w_ = p[2];
      }
      answer = true;
    }
  } else if (s.size() >= 5 && s[1] == '_' && s[2] == 'G') {
    // Kitty graphics answer: "ESC _ G i=31;OK ESC \".
    const std::size_t semi = s.find(';');
    kitty_ = kitty_ || (semi != std::string::npos && s.compare(semi, 3, ";OK") == 0);
    answer = true;
  }
  if (!answer) other += s;
  seq_.clear();
  state_ = TEXT;
}

void GraphicsProbeParser::feed(const char* data, std::size_t n, std::string& other) {
  for (std::size_t i = 0; i < n; ++i) {
    const char b = data[i];
    const auto u = static_cast<unsigned char>(b);
    switch (state_) {
      case TEXT:
        if (b == '\x1b') {
          seq_.assign(1, b);
          state_ = ESC;
        } else {
          other.push_back(b);
        }
        break;
      case ESC:
        if (b == '\x1b') {  // a lone Esc key, then a new sequence
          other += seq_;
          break;
        }
        seq_.push_back(b);
        if (b == '[') state_ = CSI;
        else if (b == '_') state_ = APC;
        else {
          other += seq_;
          seq_.clear();
          state_ = TEXT;
        }
        break;
      case CSI:
        seq_.push_back(b);
        if (u >= 0x40 && u <= 0x7e) sequence_done(other);
        break;
      case APC:
        seq_.push_back(b);
        if (b == '\x1b') state_ = APC_ESC;
        break;
      case APC_ESC:
        seq_.push_back(b);
        if (b == '\\') sequence_done(other);
        else if (b != '\x1b') state_ = APC;
        break;
    }
    if (seq_.size() > MAX_SEQUENCE) {
      other += seq_;
      seq_.clear();
      state_ = TEXT;
    }
  }
}

void GraphicsProbeParser::finish(std::string& other) {
  other += seq_;
  seq_.clear();
  state_ = TEXT;
}

PixelProtocol GraphicsProbeParser::protocol() const {
  if (kitty_) return PixelProtocol::KITTY;
  if (sixel_) return PixelProtocol::SIXELS;
  return PixelProtocol::SYMBOLS;
}

TerminalGraphicsConfig probe_terminal_graphics(int in_fd, int out_fd, int timeout_ms, std::string& other_input) {
  TerminalGraphicsConfig config;
  // A terminal that says it takes direct colour; without that word the
  // 240 standard colours are the safe choice.
  const char* colorterm = std::getenv("COLORTERM");
  config.truecolor = colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);

  GraphicsProbeParser parser;
  const std::size_t len = sizeof GRAPHICS_PROBE_QUERY - 1;
  std::size_t sent = 0;
  while (sent < len) {
    const ssize_t w = ::write(out_fd, GRAPHICS_PROBE_QUERY + sent, len - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return config;
    sent += static_cast<std::size_t>(w);
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!parser.done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{in_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    const ssize_t got = ::read(in_fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    parser.feed(buf, static_cast<std::size_t>(got), other_input);
  }
  parser.finish(other_input);
  config.protocol = parser.protocol();
  config.cell_w = parser.cell_width();
  config.cell_h = parser.cell_height();
  if (config.cell_w == 0) {
    winsize ws{};
    if (::ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
      config.cell_w = ws.ws_xpixel / ws.ws_col;
      config.cell_h = ws.ws_ypixel / ws.ws_row;
    }
  }
  return config;
}

// ---- painting ----

namespace {

void append_cursor_to(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(col + 1);
  out += 'H';
}

// Kitty's own image format choice: the 4-bit PNG of the screen is some
// kilobytes where chafa's uncompressed RGBA frame is more than a megabyte.
void append_kitty_png(const Framebuffer& fb, int cols, int rows, std::string& out) {
  std::vector<std::uint8_t> png;
  if (!encode_png(fb, png)) return;
  static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  b64.reserve((png.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < png.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(png[i]) << 16 |
                            (i + 1 < png.size() ? static_cast<std::uint32_t>(png[i + 1]) << 8 : 0) |
                            (i + 2 < png.size() ? png[i + 2] : 0);
    b64.push_back(B64[v >> 18 & 63]);
    b64.push_back(B64[v >> 12 & 63]);
    b64.push_back(i + 1 < png.size() ? B64[v >> 6 & 63] : '=');
    b64.push_back(i + 2 < png.size() ? B64[v & 63] : '=');
  }
  // Chunks of at most 4096 bytes; the first names the image, placed over
  // cols x rows cells without moving the cursor, with no answer wanted.
  constexpr std::size_t CHUNK = 4096;
  for (std::size_t pos = 0; pos < b64.size(); pos += CHUNK) {
    const bool more = pos + CHUNK < b64.size();
    out += "\x1b_G";
    if (pos == 0) out += "a=T,f=100,q=2,C=1,c=" + std::to_string(cols) + ",r=" + std::to_string(rows) + ",";
    out += more ? "m=1;" : "m=0;";
    out.append(b64, pos, CHUNK);
    out += "\x1b\\";
  }
}

}  // namespace

ChafaPainter::ChafaPainter(const TerminalGraphicsConfig& config) : config_(config) {
  term_info_ = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
  rgb_ = new std::uint8_t[Framebuffer::WIDTH * Framebuffer::HEIGHT * 3];
}

ChafaPainter::~ChafaPainter() {
  if (canvas_) chafa_canvas_unref(static_cast<ChafaCanvas*>(canvas_));
  if (term_info_) chafa_term_info_unref(static_cast<ChafaTermInfo*>(term_info_));
  delete[] rgb_;
}

void ChafaPainter::rebuild(int term_cols, int term_rows) {
  if (canvas_) chafa_canvas_unref(static_cast<ChafaCanvas*>(canvas_));
  canvas_ = nullptr;
  cols_ = term_cols;
  rows_ = term_rows;
  const bool pixels = config_.protocol != PixelProtocol::SYMBOLS;
  // An image that touches the last row would scroll the screen.
  const int rows = pixels ? term_rows - 1 : term_rows;
  if (term_cols < 1 || rows < 1) return;
  const int cell_w = config_.cell_w > 0 ? config_.cell_w : 10;
  const int cell_h = config_.cell_h > 0 ? config_.cell_h : 20;
  gint w = term_cols, h = rows;
  chafa_calc_canvas_geometry(Framebuffer::WIDTH, Framebuffer::HEIGHT, &w, &h,
                             static_cast<gfloat>(cell_w) / static_cast<gfloat>(cell_h), TRUE, FALSE);
  canvas_w_ = w < 1 ? 1 : w;
  canvas_h_ = h < 1 ? 1 : h;
  left_ = (term_cols - canvas_w_) / 2;
  top_ = (rows - canvas_h_) / 2;

  if (config_.protocol == PixelProtocol::KITTY) return;  // drawn as PNG, no canvas
  ChafaCanvasConfig* cfg = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(cfg, canvas_w_, canvas_h_);
  chafa_canvas_config_set_cell_geometry(cfg, cell_w, cell_h);
  chafa_canvas_config_set_canvas_mode(cfg, config_.truecolor ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
  chafa_canvas_config_set_pixel_mode(cfg, config_.protocol == PixelProtocol::SIXELS ? CHAFA_PIXEL_MODE_SIXELS
                                          : config_.protocol == PixelProtocol::KITTY ? CHAFA_PIXEL_MODE_KITTY
                                                                                     : CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_dither_mode(cfg, CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_optimizations(cfg, CHAFA_OPTIMIZATION_ALL);
  // Block and box-drawing symbols: in every terminal font, and the grid lines
  // of the graphs come out as lines.
  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                                                     CHAFA_SYMBOL_TAG_SPACE));
  chafa_symbol_map_remove_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));
  chafa_canvas_config_set_symbol_map(cfg, symbols);
  chafa_symbol_map_unref(symbols);
  canvas_ = chafa_canvas_new(cfg);
  chafa_canvas_config_unref(cfg);
}

void ChafaPainter::enter(std::string& out) {
  out += "\x1b[0m\x1b[2J";
  cols_ = rows_ = -1;  // the next paint sizes the picture afresh
}

void ChafaPainter::leave(std::string& out) {
  if (config_.protocol == PixelProtocol::KITTY) out += "\x1b_Ga=d,d=A,q=2\x1b\\";
  out += "\x1b[0m\x1b[2J";
}

void ChafaPainter::paint(const Framebuffer& fb, int term_cols, int term_rows, std::string& out) {
  if (term_cols != cols_ || term_rows != rows_) {
    rebuild(term_cols, term_rows);
    out += "\x1b[0m\x1b[2J";
  }
  if (config_.protocol == PixelProtocol::KITTY) {
    if (canvas_w_ < 1 || rows_ < 2) return;
    out += "\x1b_Ga=d,d=A,q=2\x1b\\";  // the last frame's image
    append_cursor_to(out, top_, left_);
    append_kitty_png(fb, canvas_w_, canvas_h_, out);
    return;
  }
  if (canvas_ == nullptr) return;
  std::uint8_t* p = rgb_;
  for (int y = 0; y < Framebuffer::HEIGHT; ++y) {
    const std::uint8_t* row = fb.row(y);
    for (int x = 0; x < Framebuffer::WIDTH; ++x) {
      const std::uint32_t c = VGA_PALETTE[row[x] & 15];
      *p++ = static_cast<std::uint8_t>(c >> 16);
      *p++ = static_cast<std::uint8_t>(c >> 8);
      *p++ = static_cast<std::uint8_t>(c);
    }
  }
  auto* canvas = static_cast<ChafaCanvas*>(canvas_);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb_, Framebuffer::WIDTH, Framebuffer::HEIGHT,
                               Framebuffer::WIDTH * 3);
  GString* printed = chafa_canvas_print(canvas, static_cast<ChafaTermInfo*>(term_info_));
  const std::string text(printed->str, printed->len);
  g_string_free(printed, TRUE);
  if (config_.protocol == PixelProtocol::SYMBOLS) {
    // Rows come separated by newlines; each is placed by position instead, so
    // the terminal's line discipline plays no part.
    std::size_t start = 0;
    for (int r = 0; start <= text.size() && r < canvas_h_; ++r) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      append_cursor_to(out, top_ + r, left_);
      out.append(text, start, end - start);
      start = end + 1;
    }
    out += "\x1b[0m";
  } else {
    append_cursor_to(out, top_, left_);
    out += text;
    out += "\x1b[0m";
  }
}

namespace {
std::unique_ptr<ChafaPainter> g_painter;
bool g_configured = false;
ChafaPainter& painter() {
  if (!g_painter) g_painter = std::make_unique<ChafaPainter>(TerminalGraphicsConfig{});
  return *g_painter;
}
}  // namespace

void configure_terminal_graphics(const TerminalGraphicsConfig& config) {
  g_painter = std::make_unique<ChafaPainter>(config);
  g_configured = true;
}

bool terminal_graphics_configured() { return g_configured; }

void terminal_graphics_enter(int /*term_cols*/, int /*term_rows*/, std::string& out) { painter().enter(out); }

void terminal_graphics_paint(const Framebuffer& fb, int term_cols, int term_rows, std::string& out) {
  painter().paint(fb, term_cols, term_rows, out);
}

void terminal_graphics_leave(std::string& out) { painter().leave(out); }

}  // namespace platform
