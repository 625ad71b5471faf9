#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The terminal's state as the signal handlers see it. Only one terminal
// frontend runs at a time; everything a handler touches is here.
struct Tty {
  int in_fd = -1, out_fd = -1;
  termios saved{}, raw{};
  volatile sig_atomic_t raw_on = 0;
  volatile sig_atomic_t alt_on = 0;
  volatile sig_atomic_t winch = 0, cont = 0;
  int wake[2] = {-1, -1};
  struct sigaction old[NSIG] = {};
};
Tty g_tty;

// Mode 1036 makes xterm send Alt+key as Esc and the key: saved, set, and
// on the way out reset and restored (a terminal that cannot restore is left
// at xterm's default).
constexpr char ENTER_SEQ[] =
    "\x1b[?1049h\x1b[?7l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h\x1b[?1036s\x1b[?1036h\x1b[0m\x1b[2J";
constexpr char LEAVE_SEQ[] =
    "\x1b[?1036l\x1b[?1036r\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr int FATAL_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void write_all(int fd, const char* p, std::size_t n) {
  while (n) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing more to do
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

void wake_up() {
  if (g_tty.wake[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] const ssize_t r = ::write(g_tty.wake[1], &c, 1);
  }
}

// Mouse reports the terminal sent before it read that they are off would
// reach the shell as typed text: drop what waits, and what still comes until
// the line has been quiet for 20 ms (a tenth of a second at most).
void drop_pending_input() {
  for (int i = 0; i < 5; ++i) {
    ::tcflush(g_tty.in_fd, TCIFLUSH);
    pollfd p{g_tty.in_fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) return;
  }
  ::tcflush(g_tty.in_fd, TCIFLUSH);
}

// Async-signal-safe: only write(), poll(), tcflush() and tcsetattr().
void tty_leave() {
  if (g_tty.alt_on) {
    write_all(g_tty.out_fd, LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
    g_tty.alt_on = 0;
    drop_pending_input();
  }
  if (g_tty.raw_on) {
    ::tcsetattr(g_tty.in_fd, TCSANOW, &g_tty.saved);
    g_tty.raw_on = 0;
  }
}

void tty_enter_alt() {
  write_all(g_tty.out_fd, ENTER_SEQ, sizeof ENTER_SEQ - 1);
  g_tty.alt_on = 1;
}

void tty_enter_raw() {
  ::tcsetattr(g_tty.in_fd, TCSANOW, &g_tty.raw);
  g_tty.raw_on = 1;
}

void on_interrupt(int) {
  const int e = errno;
  ctrl_break();
  wake_up();
  errno = e;
}

void on_winch(int) {
  const int e = errno;
  g_tty.winch = 1;
  wake_up();
  errno = e;
}

void on_cont(int) {
  const int e = errno;
  g_tty.cont = 1;
  wake_up();
  errno = e;
}

void install(int sig, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

// Ctrl-Z or a stop request: give the terminal back, stop, and take it again
// when continued.
void on_stop(int) {
  const int e = errno;
  const bool had_raw = g_tty.raw_on, had_alt = g_tty.alt_on;
  tty_leave();
  install(SIGTSTP, SIG_DFL, 0);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  install(SIGTSTP, on_stop);
  if (had_raw) tty_enter_raw();
  if (had_alt) tty_enter_alt();
  g_tty.cont = 1;
  wake_up();
  errno = e;
}

// A signal that ends the program: restore the terminal, then let the signal do
// what it would have done (the previous handler, or the default action).
void on_fatal(int sig, siginfo_t* info, void*) {
  tty_leave();
  ::sigaction(sig, &g_tty.old[sig], nullptr);
  const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info &&
                     info->si_code > 0;
  if (!fault) ::raise(sig);
  // A real fault repeats when the handler returns, now under the old action.
}

void restore_at_exit() { tty_leave(); }

std::uint64_t mono_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Signals that must not cut a frame in half.
sigset_t frame_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTSTP, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCONT}) sigaddset(&set, s);
  return set;
}

}  // namespace

TerminalFrontend::TerminalFrontend(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  graphics_ = {terminal_graphics_enter, terminal_graphics_paint, terminal_graphics_leave};
}

TerminalFrontend::~TerminalFrontend() { stop(); }

bool TerminalFrontend::start() {
  if (started_) return true;
  if (!::isatty(in_fd_)) return false;
  termios saved{};
  if (::tcgetattr(in_fd_, &saved) != 0) return false;
  g_tty.in_fd = in_fd_;
  g_tty.out_fd = out_fd_;
  g_tty.saved = saved;
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_tty.raw = raw;
  if (::pipe2(g_tty.wake, O_NONBLOCK | O_CLOEXEC) != 0) g_tty.wake[0] = g_tty.wake[1] = -1;

  static bool atexit_done = false;
  if (!atexit_done) {
    std::atexit(restore_at_exit);
    atexit_done = true;
  }
  for (int sig : FATAL_SIGNALS) {
    ::sigaction(sig, nullptr, &g_tty.old[sig]);
    // A request the parent told us to ignore (nohup's SIGHUP) would not end
    // the program: giving the terminal back for it would leave the program
    // drawing on a cooked terminal. It stays ignored.
    const bool request = sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT;
    if (request && !(g_tty.old[sig].sa_flags & SA_SIGINFO) && g_tty.old[sig].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    ::sigaction(sig, &sa, nullptr);
  }
  for (int sig : {SIGINT, SIGWINCH, SIGCONT, SIGTSTP, SIGPIPE}) ::sigaction(sig, nullptr, &g_tty.old[sig]);
  install(SIGINT, on_interrupt);
  install(SIGWINCH, on_winch);
  install(SIGCONT, on_cont);
  install(SIGTSTP, on_stop);
  install(SIGPIPE, SIG_IGN);

  tty_enter_raw();
  started_ = true;
  user_screen_ = true;
  measure_terminal();
  screen_.resize(term_cols_, term_rows_);
  return true;
}

void TerminalFrontend::stop() {
  if (!started_) return;
  tty_leave();
  for (int sig : FATAL_SIGNALS) ::sigaction(sig, &g_tty.old[sig], nullptr);
  for (int sig : {SIGINT, SIGWINCH, SIGCONT, SIGTSTP, SIGPIPE}) ::sigaction(sig, &g_tty.old[sig], nullptr);
  for (int& fd : g_tty.wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  started_ = false;
  user_screen_ = true;
}

void TerminalFrontend::measure_terminal() {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    term_cols_ = ws.ws_col;
    term_rows_ = ws.ws_row;
  } else if (::ioctl(in_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    term_cols_ = ws.ws_col;
    term_rows_ = ws.ws_row;
  }
}

void TerminalFrontend::measure(int& cols, int& rows) {
  measure_terminal();
  if (screen_.cols() != term_cols_ || screen_.rows() != term_rows_) screen_.resize(term_cols_, term_rows_);
  // Below the minimum only the notice is seen: the program keeps the size it
  // has, so a terminal dragged through a small size and back loses nothing.
  if (too_small()) {
    cols = std::clamp(cols, MIN_COLS, MAX_COLS);
    rows = std::clamp(rows, MIN_ROWS, MAX_ROWS);
    return;
  }
  cols = std::min(term_cols_, MAX_COLS);
  rows = std::min(term_rows_, MAX_ROWS);
}

void TerminalFrontend::write_out(const std::string& s) {
  if (s.empty()) return;
  const sigset_t block = frame_signals();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &block, &old);
  write_all(out_fd_, s.data(), s.size());
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  bytes_written_ += s.size();
}

void TerminalFrontend::handle_signals(Machine& m) {
  if (g_tty.wake[0] >= 0) {
    char buf[64];
    while (::read(g_tty.wake[0], buf, sizeof buf) > 0) {
    }
  }
  const bool cont = g_tty.cont, winch = g_tty.winch;
  if (!cont && !winch) return;
  g_tty.cont = 0;
  g_tty.winch = 0;
  if (cont && started_ && !g_tty.raw_on) tty_enter_raw();  // continued after SIGSTOP
  measure_terminal();
  screen_.resize(term_cols_, term_rows_);  // after a stop the terminal holds anything
  notice_shown_ = false;
  dirty_ = true;
  graphics_dirty_ = graphics_fresh_ = graphics_on_;
  int cols = m.video.cols, rows = m.video.rows_minus_1 + 1;
  measure(cols, rows);
  if (cols != m.video.cols || rows != m.video.rows_minus_1 + 1) m.resize_pending = true;
}

void TerminalFrontend::read_input() {
  char buf[4096];
  const ssize_t n = ::read(in_fd_, buf, sizeof buf);
  if (n > 0) {
    const std::uint64_t now = mono_us();
    for (ssize_t i = 0; i < n; ++i) parser_.feed(static_cast<std::uint8_t>(buf[i]), now, events_);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input: the terminal has hung up.
  stop();
  ::signal(SIGHUP, SIG_DFL);
  ::raise(SIGHUP);
}

void TerminalFrontend::feed_input(const std::string& bytes) { parser_.feed(bytes, mono_us(), events_); }

void TerminalFrontend::deliver(Machine& m) {
  size_t used = 0;
  for (; used < events_.size(); ++used) {
    const TermEvent& e = events_[used];
    // A button change waits, and what came after it with it.
    if (e.kind == TermEvent::MOUSE && !too_small() && e.buttons != m.mouse.buttons && mouse_change_wait_us() != 0)
      break;
    switch (e.kind) {
      case TermEvent::KEY:
        m.keyboard.push({e.code, e.shift});
        break;
      case TermEvent::MOUSE:
        if (!too_small()) report_mouse(e.col * 8, e.row * m.video.char_height, e.buttons);
        break;
      case TermEvent::CTRL_BREAK:
        ctrl_break();
        break;
      case TermEvent::SUSPEND:
        ::raise(SIGTSTP);  // returns when continued
        break;
    }
  }
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(used));
}

void TerminalFrontend::pump(Machine& m) {
  if (!started_) return;
  const std::uint64_t now = mono_us();
  // A poll costs a system call; programs poll far more often than people type.
  if (now - last_poll_us_ >= 1000 || g_tty.winch || g_tty.cont) {
    last_poll_us_ = now;
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {g_tty.wake[0], POLLIN, 0}};
    if (::poll(fds, g_tty.wake[0] >= 0 ? 2 : 1, 0) > 0) {
      if (fds[1].revents) handle_signals(m);
      if (fds[0].revents) read_input();
    }
    handle_signals(m);
  }
  parser_.tick(now, events_);
  deliver(m);
  if ((dirty_ || graphics_dirty_) && now >= next_frame_us_) present(m);
}

void TerminalFrontend::idle(Machine& m, std::uint64_t deadline_us) {
  if (!started_) {
    const std::uint64_t now = m.clock->now_us();
    if (deadline_us > now) m.clock->sleep_us(deadline_us - now);
    return;
  }
  handle_signals(m);
  const std::uint64_t now_clock = m.clock->now_us();
  std::uint64_t wait = deadline_us > now_clock ? deadline_us - now_clock : 0;
  // Input held back by deliver() goes once a button change has stood long enough.
  if (!events_.empty()) wait = std::min(wait, mouse_change_wait_us());
  const std::uint64_t now = mono_us();
  if (dirty_ || graphics_dirty_) wait = std::min(wait, next_frame_us_ > now ? next_frame_us_ - now : 0);
  if (const std::uint64_t d = parser_.deadline_us()) wait = std::min(wait, d > now ? d - now : 0);
  // Waiting for input takes real time on either clock, so an idle program
  // sleeps; a virtual clock moves by the time slept (idle_advance_us), as the
  // status line's does.
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(wait / 1000000);
  ts.tv_nsec = static_cast<long>(wait % 1000000) * 1000;
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {g_tty.wake[0], POLLIN, 0}};
  const int r = ::ppoll(fds, g_tty.wake[0] >= 0 ? 2 : 1, &ts, nullptr);
  last_poll_us_ = mono_us();
  if (m.clock->is_virtual())
    m.clock->sleep_us(idle_advance_us(deadline_us > now_clock ? deadline_us - now_clock : 0, std::min(wait, last_poll_us_ - now)));
  if (r > 0) {
    if (fds[1].revents) handle_signals(m);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_input();
  }
  handle_signals(m);
  parser_.tick(last_poll_us_, events_);
  deliver(m);
  if ((dirty_ || graphics_dirty_) && last_poll_us_ >= next_frame_us_) present(m);
}

void TerminalFrontend::text_changed(Machine& m) {
  dirty_ = true;
  if (started_ && mono_us() >= next_frame_us_) present(m);
}

void TerminalFrontend::graphics_changed(Machine& m, const Framebuffer& fb) {
  framebuffer_ = &fb;
  graphics_dirty_ = true;
  if (started_ && mono_us() >= next_frame_us_) present(m);
}

void TerminalFrontend::graphics_mode(Machine& m, bool on) {
  if (on == graphics_on_) return;
  graphics_on_ = on;
  out_.clear();
  // What the terminal can show is asked once, unless start-up asked already.
  if (on && started_ && !user_screen_ && !terminal_graphics_configured() && graphics_.paint == terminal_graphics_paint) {
    std::string typed;
    configure_terminal_graphics(probe_terminal_graphics(in_fd_, out_fd_, 300, typed));
    const std::uint64_t now = mono_us();
    for (char ch : typed) parser_.feed(static_cast<std::uint8_t>(ch), now, events_);
  }
  if (on) {
    out_ += "\x1b[0m\x1b[?25l\x1b[2J";
    if (graphics_.enter) graphics_.enter(term_cols_, term_rows_, out_);
    graphics_dirty_ = true;
  } else {
    if (graphics_.leave) graphics_.leave(out_);
    graphics_dirty_ = false;
    dirty_ = true;
  }
  screen_.invalidate();
  if (started_ && !user_screen_) write_out(out_);
  if (started_) present(m);
}

void TerminalFrontend::show_user_screen(Machine& m, bool shown) {
  if (!started_ || shown == user_screen_) return;
  user_screen_ = shown;
  if (shown) {
    tty_leave();
    tty_enter_raw();  // the program still reads keys (the Alt+F5 view)
    dirty_ = false;
    return;
  }
  tty_enter_alt();
  screen_.invalidate();
  notice_shown_ = false;
  dirty_ = true;
  graphics_dirty_ = graphics_fresh_ = graphics_on_;
  next_frame_us_ = 0;
  present(m);
}

void TerminalFrontend::present(Machine& m) {
  if (user_screen_ || !started_) {
    dirty_ = graphics_dirty_ = false;
    return;
  }
  out_.clear();
  if (too_small()) {
    if (!notice_shown_) {
      std::string note = "Please make the terminal at least 80x24 (it is " + std::to_string(term_cols_) + "x" +
                         std::to_string(term_rows_) + ").";
      if (static_cast<int>(note.size()) > term_cols_) note.resize(static_cast<std::size_t>(term_cols_));
      out_ = "\x1b[0m\x1b[?25l\x1b[2J\x1b[H" + note;
      screen_.invalidate();
      notice_shown_ = true;
    }
  } else if (graphics_on_) {
    if (graphics_fresh_ && graphics_.enter) graphics_.enter(term_cols_, term_rows_, out_);
    graphics_fresh_ = false;
    if (graphics_dirty_ && graphics_.paint && framebuffer_) graphics_.paint(*framebuffer_, term_cols_, term_rows_, out_);
  } else {
    const bool marked = m.cp866_marks.size() == m.text_page.size();
    screen_.render(m.text_page.data(), m.video.cols, m.video.rows_minus_1 + 1, m.video.cursor_row,
                   m.video.cursor_col, out_, marked ? m.cp866_marks.data() : nullptr);
  }
  write_out(out_);
  dirty_ = graphics_dirty_ = false;
  // Pictures are costlier than cells: at most ~30 of them a second.
  next_frame_us_ = mono_us() + (graphics_on_ ? 2 * FRAME_US : FRAME_US);
}

}  // namespace platform
