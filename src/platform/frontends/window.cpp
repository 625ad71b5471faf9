#include "platform/frontends/window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/fonts/fonts.h"
#include "platform/frontends/cp437.h"
#include "platform/frontends/window_keys.h"
#include "platform/graphics/framebuffer.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/key_codes.h"

namespace platform {

namespace {

constexpr std::uint32_t OPAQUE = 0xFF000000u;
// The characters the program's text-mode pointer borrows.
constexpr int POINTER_FIRST = 219, POINTER_COUNT = 4;
// Status when a second close request ends the program at once (nothing saved).
constexpr int EXIT_CLOSED = 1;

std::uint64_t mono_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int char_height(const Machine& m) { return std::clamp<int>(m.video.char_height, 1, 16); }

bool cursor_inside(const Machine& m) {
  return m.video.cursor_row <= m.video.rows_minus_1 && m.video.cursor_col < m.video.cols;
}

// The program draws its own pointer into the font RAM once the mouse moves:
// then the desktop's pointer would be a second one.
bool program_pointer_drawn(const Machine& m) {
  return m.mouse.reset_done &&
         std::memcmp(m.font[POINTER_FIRST], FONT_8X16[POINTER_FIRST], POINTER_COUNT * sizeof m.font[0]) != 0;
}

// SDL is loaded when a window is opened, not with the program: with the
// libraries it needs it is some fifty shared objects, which every start
// would otherwise map and relocate, the command-line runs' included.
constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

#define TELVORN_SDL_CALLS(X) \
  X(CreateRenderer) X(CreateTexture) X(CreateWindow) X(DestroyRenderer) X(DestroyTexture) X(DestroyWindow) \
  X(GetError) X(GetRendererOutputSize) X(GetWindowFlags) X(GetWindowSize) X(InitSubSystem) X(PollEvent) \
  X(QuitSubSystem) X(RenderClear) X(RenderCopy) X(RenderPresent) X(RenderReadPixels) X(RenderSetLogicalSize) \
  X(SetHint) X(SetRenderDrawColor) X(SetWindowSize) X(ShowCursor) X(StopTextInput) X(UpdateTexture) \
  X(WaitEventTimeout)

struct SdlCalls {
#define X(name) decltype(&SDL_##name) name = nullptr;
  TELVORN_SDL_CALLS(X)
#undef X
};
SdlCalls sdl;

template <typename F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

// Once a process; false, with the reason, when the library or one of its
// calls is missing.
bool load_sdl(std::string& error) {
  static void* lib = nullptr;
  if (lib) return true;
  void* opened = ::dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!opened) {
    const char* why = ::dlerror();
    error = why ? why : SDL_LIBRARY;
    return false;
  }
  const char* missing = nullptr;
#define X(name) \
  if (!missing && !resolve(opened, "SDL_" #name, sdl.name)) missing = "SDL_" #name;
  TELVORN_SDL_CALLS(X)
#undef X
  if (missing) {
    error = std::string(SDL_LIBRARY) + " has no " + missing;
    ::dlclose(opened);
    return false;
  }
  lib = opened;
  return true;
}

struct sigaction g_old_sigint {};
bool g_sigint_installed = false;

void on_sigint(int) { ctrl_break(); }

}  // namespace

void render_text_page(const Machine& m, bool blink_on, bool cursor_on, std::uint32_t* pixels) {
  const int cols = m.video.cols, rows = m.video.rows_minus_1 + 1, h = char_height(m);
  const int width = cols * 8;
  const bool cursor = cursor_on && cursor_inside(m);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * cols + c;
      const std::uint16_t cell = i < m.text_page.size() ? m.text_page[i] : 0x0720;
      const auto attr = static_cast<std::uint8_t>(cell >> 8);
      const std::uint8_t* glyph = m.font[cell & 0xFF];
      // Text typed on the Russian layout: its letters, not the CP437 ones.
      if (i < m.cp866_marks.size() && m.cp866_marks[i] == cell)
        if (const std::uint8_t* typed = cyrillic_glyph_8x16(cp866_typed_glyph(static_cast<unsigned char>(cell))))
          glyph = typed;
      const std::uint32_t bg = OPAQUE | VGA_PALETTE[(attr >> 4) & 7];
      const std::uint32_t fg_colour = OPAQUE | VGA_PALETTE[attr & 15];
      const std::uint32_t fg = (attr & 0x80) && !blink_on ? bg : fg_colour;
      const bool cursor_here = cursor && r == m.video.cursor_row && c == m.video.cursor_col;
      for (int y = 0; y < h; ++y) {
        std::uint32_t* out = pixels + static_cast<std::size_t>(r * h + y) * width + c * 8;
        if (cursor_here && (y == h - 3 || y == h - 2)) {
          std::fill_n(out, 8, fg_colour);
          continue;
        }
        const std::uint8_t bits = glyph[y];
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
      }
    }
  }
}

void render_framebuffer(const Framebuffer& fb, std::uint32_t* pixels) {
  for (int y = 0; y < Framebuffer::HEIGHT; ++y) {
    const std::uint8_t* row = fb.row(y);
    std::uint32_t* out = pixels + static_cast<std::size_t>(y) * Framebuffer::WIDTH;
    for (int x = 0; x < Framebuffer::WIDTH; ++x) out[x] = OPAQUE | VGA_PALETTE[row[x] & 15];
  }
}

WindowFrontend::~WindowFrontend() { stop(); }

bool WindowFrontend::start(std::string& error) {
  if (window_) return true;
  if (!load_sdl(error)) return false;
  // Ctrl-C in the starting terminal is Ctrl-Break, not a quit request.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // Unless SDL_VIDEODRIVER names a driver, only a desktop the environment
  // points at: SDL would otherwise fall back to drawing into memory, or take
  // over the machine's console.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (!asked || !*asked) {
    std::string drivers;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 && *x11) drivers = "x11";
    if (wayland && *wayland) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) {
      error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
      return false;
    }
    sdl.SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = sdl.GetError();
    return false;
  }
  video_on_ = true;
  const Machine& m = machine();
  const int w = cols_ * 8, h = rows_ * char_height(m);
  window_ = sdl.CreateWindow("telvorn", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_RESIZABLE);
  if (window_) renderer_ = sdl.CreateRenderer(window_, -1, 0);
  if (window_ && !renderer_) renderer_ = sdl.CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!window_ || !renderer_) {
    error = sdl.GetError();
    stop();
    return false;
  }
  sdl.StopTextInput();  // keys come from the key events; no input method
  sdl.RenderSetLogicalSize(renderer_, w, h);
  sdl.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  sdl.RenderClear(renderer_);
  sdl.RenderPresent(renderer_);

  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &sa, &g_old_sigint) == 0) g_sigint_installed = true;

  dirty_ = true;
  next_frame_us_ = 0;
  close_requested_ = false;
  return true;
}

void WindowFrontend::stop() {
  if (g_sigint_installed) {
    ::sigaction(SIGINT, &g_old_sigint, nullptr);
    g_sigint_installed = false;
  }
  if (texture_) sdl.DestroyTexture(texture_);
  if (renderer_) sdl.DestroyRenderer(renderer_);
  if (window_) sdl.DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  tex_w_ = tex_h_ = 0;
  if (video_on_) sdl.QuitSubSystem(SDL_INIT_VIDEO);
  video_on_ = false;
}

void WindowFrontend::window_size(int& width, int& height) const {
  width = height = 0;
  if (window_) sdl.GetWindowSize(window_, &width, &height);
}

void WindowFrontend::picture_size(const Machine& m, int& w, int& h) const {
  if (graphics_on_) {
    w = Framebuffer::WIDTH;
    h = Framebuffer::HEIGHT;
  } else {
    w = m.video.cols * 8;
    h = (m.video.rows_minus_1 + 1) * char_height(m);
  }
}

// A window still at the picture's own size follows the picture; one the user
// resized keeps its size and the picture is scaled into it.
void WindowFrontend::fit_window(int old_w, int old_h, int new_w, int new_h) {
  if (!window_) return;
  int w = 0, h = 0;
  sdl.GetWindowSize(window_, &w, &h);
  const Uint32 flags = sdl.GetWindowFlags(window_);
  if (w == old_w && h == old_h && !(flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)))
    sdl.SetWindowSize(window_, new_w, new_h);
  sdl.RenderSetLogicalSize(renderer_, new_w, new_h);
}

void WindowFrontend::take(Machine& m, const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym& k = e.key.keysym;
      const bool down = e.type == SDL_KEYDOWN;
      m.flags2 = flags2_after(m.flags2, k.scancode, down);
      if (!down) return;
      const WindowKey key = bios_key_of_sdl(k.scancode, k.sym, k.mod);
      if (key.kind == WindowKey::KEY) inputs_.push_back({Input::KEY, key.code, key.shift});
      else if (key.kind == WindowKey::CTRL_BREAK && !e.key.repeat) inputs_.push_back({Input::CTRL_BREAK});
      return;
    }
    case SDL_MOUSEMOTION: {
      Input in{Input::MOUSE};
      in.x = e.motion.x;
      in.y = e.motion.y;
      in.buttons = buttons_;
      inputs_.push_back(in);
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      std::uint16_t bit = 0;
      if (e.button.button == SDL_BUTTON_LEFT) bit = 1;
      else if (e.button.button == SDL_BUTTON_RIGHT) bit = 2;
      else if (e.button.button == SDL_BUTTON_MIDDLE) bit = 4;
      if (!bit) return;
      if (e.type == SDL_MOUSEBUTTONDOWN) buttons_ |= bit;
      else buttons_ &= static_cast<std::uint16_t>(~bit);
      Input in{Input::MOUSE};
      in.x = e.button.x;
      in.y = e.button.y;
      in.buttons = buttons_;
      inputs_.push_back(in);
      return;
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          e.window.event == SDL_WINDOWEVENT_RESTORED)
        dirty_ = true;
      return;
    case SDL_QUIT:
      if (close_requested_) {
        // Asked twice: the program did not find its way out.
        stop();
        std::exit(EXIT_CLOSED);
      }
      // Stop what runs, then Esc at every wait walks out of menus and windows
      // and leaves the program the ordinary way (settings saved).
      close_requested_ = true;
      inputs_.push_back({Input::CTRL_BREAK});
      return;
    default:
      return;
  }
}

void WindowFrontend::poll_events(Machine& m) {
  SDL_Event e;
  while (sdl.PollEvent(&e)) take(m, e);
  last_poll_us_ = mono_us();
}

void WindowFrontend::deliver(Machine& m) {
  std::size_t used = 0;
  for (; used < inputs_.size(); ++used) {
    const Input& in = inputs_[used];
    // A button change waits, and what came after it with it.
    if (in.kind == Input::MOUSE && in.buttons != m.mouse.buttons && mouse_change_wait_us() != 0) break;
    switch (in.kind) {
      case Input::KEY:
        m.keyboard.push({in.code, in.shift});
        break;
      case Input::MOUSE:
        report_mouse(in.x, in.y, in.buttons);
        break;
      case Input::CTRL_BREAK:
        ctrl_break();
        break;
    }
  }
  inputs_.erase(inputs_.begin(), inputs_.begin() + static_cast<std::ptrdiff_t>(used));
}

bool WindowFrontend::blinking_shown(const Machine& m) const {
  if (graphics_on_) return false;
  if (cursor_inside(m)) return true;
  return std::any_of(m.text_page.begin(), m.text_page.end(), [](std::uint16_t c) { return (c & 0x8000) != 0; });
}

void WindowFrontend::present_if_due(Machine& m, std::uint64_t now_us) {
  const std::uint64_t phase = now_us / CURSOR_HALF_US;
  if (phase != shown_phase_ && blinking_shown(m)) dirty_ = true;
  if (dirty_ && now_us >= next_frame_us_) present(m);
}

void WindowFrontend::pump(Machine& m) {
  if (!window_) return;
  const std::uint64_t now = mono_us();
  // Programs poll far more often than people type; SDL is asked once a ms.
  if (now - last_poll_us_ >= 1000) poll_events(m);
  deliver(m);
  present_if_due(m, now);
}

void WindowFrontend::idle(Machine& m, std::uint64_t deadline_us) {
  if (!window_) {
    const std::uint64_t now = m.clock->now_us();
    if (deadline_us > now) m.clock->sleep_us(deadline_us - now);
    return;
  }
  if (close_requested_ && m.keyboard.empty() && inputs_.empty()) m.keyboard.push({bios::KEY_ESC, 0});
  const std::uint64_t clock_now = m.clock->now_us();
  std::uint64_t wait = deadline_us > clock_now ? deadline_us - clock_now : 0;
  const std::uint64_t now = mono_us();
  if (dirty_) wait = std::min(wait, next_frame_us_ > now ? next_frame_us_ - now : 0);
  if (blinking_shown(m)) wait = std::min(wait, (now / CURSOR_HALF_US + 1) * CURSOR_HALF_US - now);
  if (!m.keyboard.empty()) wait = 0;
  // Input held back by deliver() goes once a button change has stood long enough.
  if (!inputs_.empty()) wait = std::min(wait, mouse_change_wait_us());
  SDL_Event e;
  // Waiting for input takes real time on either clock, so an idle program
  // sleeps; a virtual clock moves by the time slept.
  if (wait == 0) {
    poll_events(m);
  } else {
    const int ms = static_cast<int>(std::min<std::uint64_t>((wait + 999) / 1000, 1000));
    if (sdl.WaitEventTimeout(&e, ms)) take(m, e);
    poll_events(m);
    if (m.clock->is_virtual())
      m.clock->sleep_us(idle_advance_us(deadline_us > clock_now ? deadline_us - clock_now : 0, std::min(wait, mono_us() - now)));
  }
  deliver(m);
  present_if_due(m, mono_us());
}

void WindowFrontend::text_changed(Machine& m) {
  dirty_ = true;
  if (window_) present_if_due(m, mono_us());
}

void WindowFrontend::show_user_screen(Machine& m, bool) {
  // There is no other screen behind the window: the program has put the
  // saved page into the text page, and that is what shows.
  dirty_ = true;
  if (window_) present_if_due(m, mono_us());
}

void WindowFrontend::graphics_mode(Machine& m, bool on) {
  if (on == graphics_on_) return;
  int old_w = 0, old_h = 0, new_w = 0, new_h = 0;
  picture_size(m, old_w, old_h);
  graphics_on_ = on;
  picture_size(m, new_w, new_h);
  fit_window(old_w, old_h, new_w, new_h);
  dirty_ = true;
  next_frame_us_ = 0;
  if (window_) present(m);
}

void WindowFrontend::graphics_changed(Machine& m, const Framebuffer& fb) {
  framebuffer_ = &fb;
  dirty_ = true;
  if (window_) present_if_due(m, mono_us());
}

// Renders the picture into the texture and copies it to the renderer.
bool WindowFrontend::draw(Machine& m) {
  int w = 0, h = 0;
  picture_size(m, w, h);
  if (w <= 0 || h <= 0) return false;
  if (!texture_ || w != tex_w_ || h != tex_h_) {
    if (texture_) sdl.DestroyTexture(texture_);
    texture_ = sdl.CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture_) return false;
    tex_w_ = w;
    tex_h_ = h;
    sdl.RenderSetLogicalSize(renderer_, w, h);
  }
  pixels_.resize(static_cast<std::size_t>(w) * h);
  const std::uint64_t phase = mono_us() / CURSOR_HALF_US;
  shown_phase_ = phase;
  if (graphics_on_) {
    render_framebuffer(framebuffer_ ? *framebuffer_ : framebuffer(), pixels_.data());
  } else {
    render_text_page(m, (phase / 2) % 2 == 0, phase % 2 == 0, pixels_.data());
  }
  sdl.UpdateTexture(texture_, nullptr, pixels_.data(), w * static_cast<int>(sizeof(std::uint32_t)));
  sdl.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  sdl.RenderClear(renderer_);
  sdl.RenderCopy(renderer_, texture_, nullptr, nullptr);
  return true;
}

void WindowFrontend::present(Machine& m) {
  if (!window_) return;
  const bool hide = program_pointer_drawn(m);
  if (hide == os_cursor_shown_) {
    sdl.ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
    os_cursor_shown_ = !hide;
  }
  if (draw(m)) sdl.RenderPresent(renderer_);
  ++frames_;
  dirty_ = false;
  next_frame_us_ = mono_us() + FRAME_US;
}

bool WindowFrontend::read_back(Machine& m, std::vector<std::uint32_t>& pixels, int& width, int& height) {
  if (!window_ || !draw(m)) return false;
  width = tex_w_;
  height = tex_h_;
  // The renderer's output at the window's size; at the picture's own size
  // that is the picture pixel for pixel.
  int out_w = 0, out_h = 0;
  sdl.GetRendererOutputSize(renderer_, &out_w, &out_h);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(out_w) * out_h);
  const int ok = sdl.RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(),
                                      out_w * static_cast<int>(sizeof(std::uint32_t)));
  sdl.RenderPresent(renderer_);
  ++frames_;
  dirty_ = false;
  next_frame_us_ = mono_us() + FRAME_US;
  if (ok != 0 || out_w != width || out_h != height) return false;
  pixels.resize(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) pixels[i] = out[i] & 0xFFFFFF;
  return true;
}

}  // namespace platform
