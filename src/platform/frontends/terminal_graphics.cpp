#include "platform/frontends/terminal_graphics.h"

#include <chafa.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/frontends/cp437.h"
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

// ---- texts as characters ----

namespace {

std::vector<ScreenText> break_long_texts(const std::vector<ScreenText>& texts, const std::vector<int>& start_col,
                                         int cols) {
  std::vector<ScreenText> out;
  out.reserve(texts.size());
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const ScreenText& t = texts[n];
    ScreenText rest = t;
    // Broken only when its characters do not fit from its own column either
    // (a text that does is held back at the edge instead), then to fit from
    // where it starts. An axis label (a number) is never broken: it is held
    // back at the edge whole.
    const auto own = std::clamp<std::int64_t>((std::int64_t{t.x} * cols * 2 + Framebuffer::WIDTH) / (2 * Framebuffer::WIDTH), 0, cols);
    const std::size_t ink_end = t.text.find_last_not_of(' ') + 1;  // 0 for blanks alone
    const bool number = t.text.find_first_not_of("0123456789 -.") == std::string::npos;
    if (t.notice || number || ink_end <= static_cast<std::size_t>(cols - own)) {
      out.push_back(t);
      continue;
    }
    const int col = n < start_col.size() ? std::clamp(start_col[n], 0, cols) : cols;
    const auto room = static_cast<std::size_t>(cols - col);
    // Each further part a pixel lower: the next line down, at the same x.
    while (room > 0 && rest.text.find_last_not_of(' ') + 1 > room) {
      const std::size_t first = rest.text.find_first_not_of(' ');
      if (first == std::string::npos || first >= room) break;
      std::size_t cut = rest.text.find_last_of(' ', room);
      std::size_t skip = 1;
      if (cut == std::string::npos || cut <= first) cut = room, skip = 0;  // one word longer than the room
      ScreenText head = rest;
      head.text = rest.text.substr(0, cut);
      const auto len = static_cast<std::int64_t>(rest.text.size());
      head.width = static_cast<int>(std::int64_t{rest.width} * static_cast<std::int64_t>(cut) / len);
      rest.width -= head.width;
      rest.text.erase(0, cut + skip);
      rest.y += 1;
      out.push_back(head);
    }
    out.push_back(rest);
  }
  return out;
}

}  // namespace

std::vector<TextPlace> place_texts(const std::vector<ScreenText>& texts, int cols, int rows, std::vector<int>* start_col) {
  const int n = static_cast<int>(texts.size());
  std::vector<TextPlace> place(static_cast<std::size_t>(n), TextPlace{0, 0});
  if (start_col) start_col->assign(static_cast<std::size_t>(n), cols);
  if (cols < 1 || rows < 1) return place;
  // Characters drawn (spaces are not) from the first character's column.
  auto first_ink = [&](int i) {
    const std::string& t = texts[i].text;
    const std::size_t f = t.find_first_not_of(' ');
    return f == std::string::npos ? -1 : static_cast<int>(f);
  };
  auto last_ink = [&](int i) {
    const std::string& t = texts[i].text;
    const std::size_t l = t.find_last_not_of(' ');
    return l == std::string::npos ? -1 : static_cast<int>(l);
  };

  // Lines: the texts written at one y, left to right; lines top to bottom.
  // Texts wholly off the screen are not seen in pixels either: left out.
  std::vector<int> order;
  for (int i = 0; i < n; ++i) {
    const ScreenText& t = texts[i];
    const bool seen = t.y < Framebuffer::HEIGHT && t.x < Framebuffer::WIDTH && std::int64_t{t.y} + t.height > 0 &&
                      std::int64_t{t.x} + t.width > 0;
    if (seen && !t.notice) order.push_back(i);
    else place[i].row = -1;
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return texts[a].y != texts[b].y ? texts[a].y < texts[b].y : texts[a].x < texts[b].x;
  });
  // Axis labels (numbers alone) may give way: where they would run into
  // each other every other one goes, and a text needing a label's cells
  // takes them. Every other text keeps a place, as near its own as there is.
  auto is_label = [&](int i) {
    const std::string& t = texts[i].text;
    bool digit = false;
    for (char c : t) {
      if (c >= '0' && c <= '9') digit = true;
      else if (c != ' ' && c != '-' && c != '.') return false;
    }
    return digit;
  };
  // Whether text i stands in the box of text a, or one character after it.
  auto within = [&](int i, int a) {
    const ScreenText& t = texts[i];
    const ScreenText& b = texts[a];
    const auto len = static_cast<std::int64_t>(b.text.size());
    if (b.width <= 0 || len == 0 || last_ink(a) < 0) return false;
    return t.x > b.x && t.x <= std::int64_t{b.x} + b.width * (last_ink(a) + 2) / len;
  };
  std::vector<std::vector<int>> lines;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || texts[order[k]].y != texts[order[k - 1]].y) lines.emplace_back();
    lines.back().push_back(order[k]);
  }
  // A label at the height of a text but apart from it (a help line across
  // the grid and the label at its end, a panel line beside a label) is a
  // line of its own; a row of labels keeps to its text (an axis, its name).
  for (std::size_t k = 0, count = lines.size(); k < count; ++k) {
    std::vector<int> text_part, label_part;
    for (int i : lines[k]) {
      bool own = is_label(i);
      for (int j : lines[k])
        if (own && j != i && !is_label(j) && within(i, j)) own = false;
      (own ? label_part : text_part).push_back(i);
    }
    if (text_part.empty() || label_part.size() != 1) continue;
    lines[k] = text_part;
    lines.push_back(label_part);
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [&](const std::vector<int>& a, const std::vector<int>& b) { return texts[a[0]].y < texts[b[0]].y; });

  std::vector<bool> dropped(static_cast<std::size_t>(n), false);

  // Columns within a line.
  auto nearest_col = [&](std::int64_t x) {
    return static_cast<int>(std::clamp<std::int64_t>((x * cols * 2 + Framebuffer::WIDTH) / (2 * Framebuffer::WIDTH),
                                                     -100000, 100000));
  };
  // The labels of a line at their nearest columns, every other one dropped
  // (the first kept) for as long as two of them would touch.
  for (const std::vector<int>& line : lines) {
    for (;;) {
      std::vector<int> kept;
      for (int i : line)
        if (is_label(i) && !dropped[i] && first_ink(i) >= 0) kept.push_back(i);
      bool touch = false;
      for (std::size_t k = 1; k < kept.size() && !touch; ++k)
        touch = nearest_col(texts[kept[k]].x) + first_ink(kept[k]) <=
                nearest_col(texts[kept[k - 1]].x) + last_ink(kept[k - 1]) + 1;
      if (!touch) break;
      for (std::size_t k = 1; k < kept.size(); k += 2) dropped[kept[k]] = true;
    }
  }
  for (const std::vector<int>& line : lines) {
    std::vector<bool> ink(static_cast<std::size_t>(cols), false);
    for (std::size_t k = 0; k < line.size(); ++k) {
      const int i = line[k];
      if (dropped[i]) continue;
      const ScreenText& t = texts[i];
      int col = nearest_col(t.x);
      // Inside an earlier text's box, or within one of its characters after
      // its last one (a value after its label): as many characters on from
      // it as it is pixels.
      for (std::size_t j = k; j-- > 0;) {
        if (dropped[line[j]]) continue;
        const ScreenText& a = texts[line[j]];
        const auto len_a = static_cast<std::int64_t>(a.text.size());
        if (a.width <= 0 || len_a == 0 || last_ink(line[j]) < 0) continue;
        const std::int64_t end = std::int64_t{a.x} + a.width * (last_ink(line[j]) + 2) / len_a;
        if (t.x > a.x && t.x <= end) {
          col = place[line[j]].col + static_cast<int>(((std::int64_t{t.x} - a.x) * len_a * 2 + a.width) / (2 * a.width));
          break;
        }
      }
      // Kept on the terminal as far as it fits, then moved right past the
      // characters of the texts before it.
      const int f = first_ink(i), l = last_ink(i);
      if (f < 0) {
        place[i].col = col;
        continue;
      }
      col = std::clamp(col, -f, std::max(-f, cols - 1 - l));
      auto clashes = [&](int c) {
        for (int p = c + f; p <= c + l; ++p)
          if (p >= 0 && p < cols && t.text[static_cast<std::size_t>(p - c)] != ' ' && ink[static_cast<std::size_t>(p)])
            return true;
        return false;
      };
      if (clashes(col)) {
        while (clashes(col) && col + f < cols - 1) ++col;
        if (col + l + 1 < cols) ++col;  // a blank between it and what it ran into
      }
      place[i].col = col;
      for (int p = col + f; p <= col + l && p < cols; ++p)
        if (p >= 0 && t.text[static_cast<std::size_t>(p - col)] != ' ') ink[static_cast<std::size_t>(p)] = true;
    }
  }

  if (start_col)
    for (int i = 0; i < n; ++i)
      if (!dropped[i] && first_ink(i) >= 0) (*start_col)[static_cast<std::size_t>(i)] = nearest_col(texts[i].x);
  // A column of texts (two or more written at one x, such as a panel) whose
  // first characters would touch the axis labels or the other texts at
  // their left over its height moves right together, each text as far as
  // it fits, so that those keep their rows beside it. Texts at the height
  // of one of the column's own are its lines' parts and stay as placed.
  {
    std::vector<int> xs;
    for (int i : order)
      if (!is_label(i) && !dropped[i] && first_ink(i) >= 0) xs.push_back(texts[i].x);
    std::sort(xs.begin(), xs.end());
    for (std::size_t a = 0; a < xs.size(); ++a) {
      if (a > 0 && xs[a] == xs[a - 1]) continue;
      if (a + 1 >= xs.size() || xs[a + 1] != xs[a]) continue;  // a column is two or more
      const int x = xs[a];
      std::vector<int> column;
      std::int64_t top = INT64_MAX, bottom = INT64_MIN;
      int start = cols;  // its first characters' column, as none were held back at the edge
      for (int i : order)
        if (texts[i].x == x && !is_label(i) && !dropped[i] && first_ink(i) >= 0) {
          column.push_back(i);
          top = std::min<std::int64_t>(top, texts[i].y);
          bottom = std::max<std::int64_t>(bottom, std::int64_t{texts[i].y} + std::max(1, texts[i].height));
          start = std::min(start, nearest_col(x) + first_ink(i));
        }
      int shift = 0;
      for (int o : order) {
        const ScreenText& t = texts[o];
        if (t.x >= x || dropped[o] || last_ink(o) < 0) continue;
        if (t.y >= bottom || std::int64_t{t.y} + std::max(1, t.height) <= top) continue;
        bool own_line = false;
        for (int i : column) own_line |= texts[i].y == t.y;
        if (own_line) continue;
        shift = std::max(shift, place[o].col + last_ink(o) + 2 - start);
      }
      if (shift <= 0) continue;
      for (int i : column) {
        place[i].col += std::max(0, std::min(shift, cols - 1 - last_ink(i) - place[i].col));
        if (start_col) (*start_col)[static_cast<std::size_t>(i)] = nearest_col(x) + shift;
      }
    }
  }

  // Rows. Lines of text first: each its nearest row, lines whose characters
  // share or touch a column pushed apart downwards, and back up from the
  // bottom row; only a line that finds no row at all is left out. Then the
  // lines of labels, each column of them from the bottom up: every other one
  // dropped while two want one row, each then in the nearest row within
  // MAX_SHIFT of its place that is free beside the texts and keeps their
  // order, or left out.
  constexpr int MAX_SHIFT = 2;
  const int m = static_cast<int>(lines.size());
  std::vector<int> row(static_cast<std::size_t>(m), -1), want(static_cast<std::size_t>(m));
  std::vector<int> lo(static_cast<std::size_t>(m)), hi(static_cast<std::size_t>(m));
  std::vector<bool> left_out(static_cast<std::size_t>(m), false), label_line(static_cast<std::size_t>(m), true);
  for (int k = 0; k < m; ++k) {
    lo[k] = cols;
    hi[k] = -1;
    int h = 1;
    for (int i : lines[k]) {
      const int f = first_ink(i);
      if (f < 0 || dropped[i]) continue;
      if (!is_label(i)) label_line[k] = false;
      lo[k] = std::min(lo[k], place[i].col + f);
      hi[k] = std::max(hi[k], place[i].col + last_ink(i));
      h = std::max(h, texts[i].height);
    }
    if (hi[k] < lo[k]) left_out[k] = true;  // nothing left to show
    const std::int64_t centre = std::int64_t{texts[lines[k][0]].y} + h / 2;
    want[k] = static_cast<int>(std::clamp<std::int64_t>(centre * rows / Framebuffer::HEIGHT, 0, rows - 1));
  }
  auto share = [&](int a, int b) {
    return !left_out[a] && !left_out[b] && lo[a] <= hi[b] + 1 && lo[b] <= hi[a] + 1;
  };
  // A few dozen lines at most on a graph; the rounds are bounded all the same.
  constexpr int MAX_LEFT_OUT = 64;
  for (int round = 0; round <= std::min(m, MAX_LEFT_OUT); ++round) {
    for (int k = 0; k < m; ++k) {
      if (label_line[k] || left_out[k]) continue;
      row[k] = want[k];
      for (int j = 0; j < k; ++j)
        if (!label_line[j] && share(j, k)) row[k] = std::max(row[k], row[j] + 1);
    }
    int worst = -1, worst_shift = -1;
    for (int k = m - 1; k >= 0; --k) {
      if (label_line[k] || left_out[k]) continue;
      row[k] = std::min(row[k], rows - 1);
      for (int j = k + 1; j < m; ++j)
        if (!label_line[j] && share(j, k)) row[k] = std::min(row[k], row[j] - 1);
      if (row[k] < 0 && std::abs(row[k] - want[k]) > worst_shift) worst = k, worst_shift = std::abs(row[k] - want[k]);
    }
    if (worst < 0) break;
    left_out[worst] = true;
  }
  // Cells the texts hold, row by row.
  std::vector<std::vector<bool>> taken(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(cols), false));
  auto free_at = [&](int k, int r) {
    if (r < 0 || r >= rows) return false;
    for (int c = std::max(lo[k] - 1, 0); c <= std::min(hi[k] + 1, cols - 1); ++c)
      if (taken[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) return false;
    return true;
  };
  auto take = [&](int k) {
    for (int c = std::max(lo[k], 0); c <= std::min(hi[k], cols - 1); ++c)
      taken[static_cast<std::size_t>(row[k])][static_cast<std::size_t>(c)] = true;
  };
  for (int k = 0; k < m; ++k)
    if (!label_line[k] && !left_out[k] && row[k] >= 0) take(k);
  std::vector<bool> placed(static_cast<std::size_t>(m), false);
  for (int start = m - 1; start >= 0; --start) {
    if (!label_line[start] || left_out[start] || placed[start]) continue;
    // The column of labels that this one starts from the bottom.
    std::vector<int> group;
    for (int k = start; k >= 0; --k)
      if (label_line[k] && !left_out[k] && !placed[k] && (k == start || share(k, start))) group.push_back(k);
    for (int k : group) placed[k] = true;
    for (;;) {
      bool crowded = false;
      for (std::size_t g = 1; g < group.size() && !crowded; ++g) crowded = want[group[g]] >= want[group[g - 1]];
      if (!crowded) break;
      std::vector<int> kept;
      for (std::size_t g = 0; g < group.size(); ++g)
        if (g % 2 == 0) kept.push_back(group[g]);
        else left_out[group[g]] = true;
      group = kept;
    }
    int below = rows;  // the row of the last label placed, under this one
    for (int k : group) {
      // Between the texts above and below it that share its columns.
      int above = -1, under = below;
      for (int j = 0; j < m; ++j)
        if (!label_line[j] && !left_out[j] && row[j] >= 0 && share(j, k)) {
          if (j < k) above = std::max(above, row[j]);
          else under = std::min(under, row[j]);
        }
      int best = -1;
      for (int d = 0; d <= MAX_SHIFT && best < 0; ++d)
        for (int r : {want[k] + d, want[k] - d})
          if (best < 0 && r > above && r < under && free_at(k, r)) best = r;
      if (best < 0) {
        left_out[k] = true;
        continue;
      }
      row[k] = best;
      below = best;
      take(k);
    }
  }
  for (int k = 0; k < m; ++k)
    if (left_out[k] || row[k] < 0) row[k] = -1;
  for (int k = 0; k < m; ++k)
    for (int i : lines[k]) place[i].row = dropped[i] ? -1 : row[k];
  // A notice takes the last row over the others, from its own column as far
  // as it fits.
  for (int i = 0; i < n; ++i) {
    if (!texts[i].notice || first_ink(i) < 0) continue;
    place[i].row = rows - 1;
    place[i].col = std::clamp(nearest_col(texts[i].x), -first_ink(i), std::max(-first_ink(i), cols - 1 - last_ink(i)));
  }
  return place;
}

TextLayout lay_out_texts(const std::vector<ScreenText>& texts, int cols, int rows) {
  // Placed once to learn where each text would start, then again with the
  // texts too long from there broken into lines.
  std::vector<int> start_col;
  place_texts(texts, cols, rows, &start_col);
  TextLayout layout;
  layout.texts = break_long_texts(texts, start_col, cols);
  layout.place = place_texts(layout.texts, cols, rows);
  return layout;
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

namespace {
// What every font of Debian's console-setup holds of the block and box
// symbols (read from their Unicode tables): box drawing, the full block and
// two shades.
struct CodeRange { gunichar first, last; };
constexpr CodeRange CONSOLE_SYMBOLS[] = {{0x20, 0x20}, {0x2500, 0x257F}, {0x2588, 0x2588}, {0x2591, 0x2592}};
}  // namespace

std::optional<std::vector<char32_t>> console_font_characters(int fd) {
  // Asked with no room first: the console says how many entries it has.
  unimapdesc map{0, nullptr};
  if (::ioctl(fd, GIO_UNIMAP, &map) != 0 && errno != ENOMEM) return std::nullopt;
  std::vector<unipair> pairs(map.entry_ct);
  map.entries = pairs.data();
  if (!pairs.empty() && ::ioctl(fd, GIO_UNIMAP, &map) != 0) return std::nullopt;
  std::vector<char32_t> held;
  for (std::size_t i = 0; i < pairs.size() && i < map.entry_ct; ++i) held.push_back(pairs[i].unicode);
  return held;
}

void choose_console_symbols(TerminalGraphicsConfig& config, const char* term,
                            const std::optional<std::vector<char32_t>>& font) {
  config.font_blocks.clear();
  if (!font) {
    config.console_symbols = console_font_terminal(term);
    return;
  }
  config.console_symbols = true;
  for (char32_t c : *font)
    if (c >= 0x2580 && c <= 0x259F && std::find(config.font_blocks.begin(), config.font_blocks.end(), c) == config.font_blocks.end())
      config.font_blocks.push_back(c);
  std::sort(config.font_blocks.begin(), config.font_blocks.end());
}

bool console_font_terminal(const char* term) {
  if (term == nullptr) return false;
  const std::string t = term;
  return t == "linux" || t.rfind("linux-", 0) == 0 || t.rfind("linux+", 0) == 0 || t == "con" ||
         t.rfind("con80", 0) == 0 || t.rfind("con132", 0) == 0;
}

ChafaPainter::ChafaPainter(const TerminalGraphicsConfig& config) : config_(config) {
  // Chafa's thread pool would start threads for every picture: one thread
  // converts it, in the time of a frame.
  chafa_set_n_threads(1);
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
  converted_.clear();
  picture_cells_.clear();
  shown_.clear();
  if (term_cols < 1 || rows < 1) return;
  const int cell_w = config_.cell_w > 0 ? config_.cell_w : 10;
  const int cell_h = config_.cell_h > 0 ? config_.cell_h : 20;
  if (pixels) {
    gint w = term_cols, h = rows;
    chafa_calc_canvas_geometry(Framebuffer::WIDTH, Framebuffer::HEIGHT, &w, &h,
                               static_cast<gfloat>(cell_w) / static_cast<gfloat>(cell_h), TRUE, FALSE);
    canvas_w_ = w < 1 ? 1 : w;
    canvas_h_ = h < 1 ? 1 : h;
  } else {
    // Symbols take the whole terminal: the texts get every cell there is.
    canvas_w_ = term_cols;
    canvas_h_ = rows;
  }
  left_ = (term_cols - canvas_w_) / 2;
  top_ = (rows - canvas_h_) / 2;
  if (!pixels) shown_.assign(static_cast<std::size_t>(canvas_w_) * canvas_h_, Cell{});

  if (config_.protocol == PixelProtocol::KITTY) return;  // drawn as PNG, no canvas
  ChafaCanvasConfig* cfg = chafa_canvas_config_new();
  // Symbols are converted one row of cells at a time (rows whose pixels did
  // not change are kept): a canvas of one row.
  chafa_canvas_config_set_geometry(cfg, canvas_w_, pixels ? canvas_h_ : 1);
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
  if (config_.console_symbols) {
    for (const CodeRange& r : CONSOLE_SYMBOLS) chafa_symbol_map_add_by_range(symbols, r.first, r.last);
    for (char32_t c : config_.font_blocks) chafa_symbol_map_add_by_range(symbols, c, c);
  } else {
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                                                       CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));
  }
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

namespace {

// The 240 standard colours of a 256-colour terminal: the 6x6x6 cube and the
// grey ramp, as chafa's 240-colour mode uses them.
std::uint32_t nearest_240(std::uint32_t rgb) {
  static constexpr int CUBE[6] = {0, 95, 135, 175, 215, 255};
  const int r = static_cast<int>(rgb >> 16 & 255), g = static_cast<int>(rgb >> 8 & 255), b = static_cast<int>(rgb & 255);
  auto level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(CUBE[i] - v) < std::abs(CUBE[best] - v)) best = i;
    return best;
  };
  const int lr = level(r), lg = level(g), lb = level(b);
  auto dist = [&](int cr, int cg, int cb) { return (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b); };
  std::uint32_t best = static_cast<std::uint32_t>(16 + 36 * lr + 6 * lg + lb);
  int best_d = dist(CUBE[lr], CUBE[lg], CUBE[lb]);
  for (int i = 0; i < 24; ++i) {
    const int v = 8 + 10 * i;
    if (dist(v, v, v) < best_d) best_d = dist(v, v, v), best = static_cast<std::uint32_t>(232 + i);
  }
  return best;
}

void append_colour(std::string& out, bool truecolor, bool foreground, std::uint32_t c) {
  out += foreground ? "\x1b[38;" : "\x1b[48;";
  if (truecolor) {
    out += "2;" + std::to_string(c >> 16 & 255) + ';' + std::to_string(c >> 8 & 255) + ';' + std::to_string(c & 255);
  } else {
    out += "5;" + std::to_string(c);
  }
  out += 'm';
}

constexpr char32_t FULL_BLOCK = 0x2588;

}  // namespace

void ChafaPainter::convert(const Framebuffer& picture) {
  constexpr std::size_t W = Framebuffer::WIDTH;
  const std::size_t size = W * Framebuffer::HEIGHT;
  const bool fresh = converted_.size() != size;
  if (fresh) {
    converted_.assign(size, 0);
    picture_cells_.assign(static_cast<std::size_t>(canvas_w_) * canvas_h_, Cell{U' ', 0, 0});
  }
  auto* canvas = static_cast<ChafaCanvas*>(canvas_);
  for (int r = 0; r < canvas_h_; ++r) {
    const int y0 = r * Framebuffer::HEIGHT / canvas_h_, y1 = (r + 1) * Framebuffer::HEIGHT / canvas_h_;
    if (y1 <= y0) continue;
    const std::uint8_t* from = picture.row(y0);
    std::uint8_t* kept = converted_.data() + y0 * W;
    const std::size_t n = W * static_cast<std::size_t>(y1 - y0);
    if (!fresh && std::memcmp(kept, from, n) == 0) continue;
    std::memcpy(kept, from, n);
    std::uint8_t* p = rgb_;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = VGA_PALETTE[from[i] & 15];
      *p++ = static_cast<std::uint8_t>(c >> 16);
      *p++ = static_cast<std::uint8_t>(c >> 8);
      *p++ = static_cast<std::uint8_t>(c);
    }
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb_, Framebuffer::WIDTH, y1 - y0, Framebuffer::WIDTH * 3);
    for (int x = 0; x < canvas_w_; ++x) {
      Cell& c = picture_cells_[static_cast<std::size_t>(r) * canvas_w_ + x];
      c.ch = chafa_canvas_get_char_at(canvas, x, 0);
      gint fg = 0, bg = 0;
      if (config_.truecolor) chafa_canvas_get_colors_at(canvas, x, 0, &fg, &bg);
      else chafa_canvas_get_raw_colors_at(canvas, x, 0, &fg, &bg);
      c.fg = static_cast<std::uint32_t>(fg < 0 ? 0 : fg);
      c.bg = static_cast<std::uint32_t>(bg < 0 ? 0 : bg);
      if (c.ch == 0) c.ch = ' ';
    }
  }
}

void ChafaPainter::paint_symbols(const Framebuffer& picture, const std::vector<ScreenText>& drawn, std::string& out) {
  // Only rows of the picture that changed are converted again: a new value
  // in a panel is a change of text alone, a new stretch of curve one row.
  convert(picture);
  frame_ = picture_cells_;
  const TextLayout layout = lay_out_texts(drawn, canvas_w_, canvas_h_);
  const std::vector<ScreenText>& texts = layout.texts;
  const std::vector<TextPlace>& place = layout.place;
  // Notices last: texts redrawn after one (a panel's values) stay under it.
  std::vector<std::size_t> paint_order;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].notice) paint_order.push_back(i);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i].notice) paint_order.push_back(i);
  for (std::size_t i : paint_order) {
    const ScreenText& t = texts[i];
    const std::uint32_t rgb = VGA_PALETTE[t.colour & 15];
    const std::uint32_t ink = config_.truecolor ? rgb : nearest_240(rgb);
    const int row = place[i].row;
    if (row < 0) continue;  // no room for it
    if (t.notice) {  // the row is the notice's alone
      const std::uint32_t black = config_.truecolor ? VGA_PALETTE[0] : nearest_240(VGA_PALETTE[0]);
      for (int col = 0; col < canvas_w_; ++col) frame_[static_cast<std::size_t>(row) * canvas_w_ + col] = Cell{U' ', ink, black};
    }
    // Spaces between words blank the picture, so a sentence reads as one;
    // spaces before and after show what is under them.
    const std::size_t first = t.text.find_first_not_of(' '), last = t.text.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    for (std::size_t k = first; k <= last; ++k) {
      const int col = place[i].col + static_cast<int>(k);
      if (col < 0 || col >= canvas_w_) continue;
      Cell& c = frame_[static_cast<std::size_t>(row) * canvas_w_ + col];
      const std::uint32_t under = c.ch == FULL_BLOCK ? c.fg : c.bg;
      if (t.text[k] == ' ') {
        c = Cell{U' ', ink, under};
        continue;
      }
      if (ink == under) continue;  // drawn in the colour under it: not seen
      const auto byte = static_cast<unsigned char>(t.text[k]);
      const char32_t letter = t.cp866 ? cp866_typed_glyph(byte) : 0;
      c = Cell{letter ? letter : CP437_TO_UNICODE[byte], ink, under};
    }
  }
  append_cells(out);
}

void ChafaPainter::append_cells(std::string& out) {
  bool have_colours = false;
  std::uint32_t fg = 0, bg = 0;
  int at_row = -1, at_col = -1;  // where the terminal's cursor is
  const std::size_t before = out.size();
  for (int y = 0; y < canvas_h_; ++y)
    for (int x = 0; x < canvas_w_; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * canvas_w_ + x;
      const Cell& c = frame_[i];
      if (c == shown_[i]) continue;
      if (y != at_row || x != at_col) append_cursor_to(out, top_ + y, left_ + x);
      if (!have_colours || c.fg != fg) append_colour(out, config_.truecolor, true, c.fg);
      if (!have_colours || c.bg != bg) append_colour(out, config_.truecolor, false, c.bg);
      have_colours = true;
      fg = c.fg;
      bg = c.bg;
      append_utf8(out, c.ch);
      shown_[i] = c;
      at_row = y;
      at_col = x + 1;
    }
  if (out.size() != before) out += "\x1b[0m";
}

void ChafaPainter::paint(const Framebuffer& fb, int term_cols, int term_rows, std::string& out) {
  static const std::vector<ScreenText> no_texts;
  paint(fb, fb, no_texts, term_cols, term_rows, out);
}

void ChafaPainter::paint(const Framebuffer& fb, const Framebuffer& picture, const std::vector<ScreenText>& texts,
                         int term_cols, int term_rows, std::string& out) {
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
  if (config_.protocol == PixelProtocol::SYMBOLS) {
    paint_symbols(picture, texts, out);
    return;
  }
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
  append_cursor_to(out, top_, left_);
  out.append(printed->str, printed->len);
  g_string_free(printed, TRUE);
  out += "\x1b[0m";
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
  // The graphics layer's own screen comes with its texts.
  if (&fb == &framebuffer()) painter().paint(fb, picture_without_text(), screen_texts(), term_cols, term_rows, out);
  else painter().paint(fb, term_cols, term_rows, out);
}

void terminal_graphics_leave(std::string& out) { painter().leave(out); }

}  // namespace platform
