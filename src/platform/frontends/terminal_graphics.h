// The graphics screen in a terminal, drawn with libchafa: sixel or kitty
// images where the terminal says it can show them, Unicode block and line
// symbols in true or 256 colours everywhere else (chafa's 16-colour output
// would use the terminal's own palette, which is not VGA's).
//
// The probe asks the terminal once (kitty graphics query, cell size, primary
// device attributes); its answers are parsed by a pure parser. The painter
// turns a framebuffer into the bytes of one frame for a terminal of a given
// size in cells. The three hooks match the terminal frontend's graphics
// callbacks (enter, paint, leave).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/framebuffer.h"
#include "platform/graphics/graphics.h"

namespace platform {

enum class PixelProtocol { SYMBOLS, SIXELS, KITTY };

// What the probe writes: the kitty query, the cell size request and, last,
// the primary device attributes request, which every terminal answers.
extern const char GRAPHICS_PROBE_QUERY[];

// Parses the answers to GRAPHICS_PROBE_QUERY. Bytes that belong to no answer
// (keys typed meanwhile) are handed back unchanged, escape sequences whole.
class GraphicsProbeParser {
 public:
  void feed(const char* data, std::size_t n, std::string& other);
  // Gives back a sequence still incomplete (the probe timed out).
  void finish(std::string& other);
  // The device attributes answer has arrived: nothing more will come.
  bool done() const { return done_; }
  // Kitty when the kitty query was answered OK, else sixels when the device
  // attributes list 4, else symbols.
  PixelProtocol protocol() const;
  int cell_width() const { return cell_w_; }   // 0 when not answered
  int cell_height() const { return cell_h_; }

 private:
  void sequence_done(std::string& other);
  std::string seq_;  // an escape sequence being collected
  enum { TEXT, ESC, CSI, APC, APC_ESC } state_ = TEXT;
  bool done_ = false, kitty_ = false, sixel_ = false;
  int cell_w_ = 0, cell_h_ = 0;
};

struct TerminalGraphicsConfig {
  PixelProtocol protocol = PixelProtocol::SYMBOLS;
  bool truecolor = true;   // else the 240 standard colours of a 256-colour terminal
  int cell_w = 0, cell_h = 0;  // pixels of a cell, 0 when unknown
  // Only the symbols the Linux console's fonts hold: the full block, light
  // and medium shade, and box drawing (no eighth or half blocks), and of the
  // other block elements (U+2580 to U+259F) those in font_blocks.
  bool console_symbols = false;
  std::vector<char32_t> font_blocks;
};

// Whether a terminal named term (TERM) draws with the Linux console's fonts.
bool console_font_terminal(const char* term);

// The characters the font of the Linux console on fd holds (its Unicode
// map, GIO_UNIMAP); nothing when fd is no Linux console.
std::optional<std::vector<char32_t>> console_font_characters(int fd);

// The symbols to draw with: on a Linux console (font given) only what its
// font holds, else by the terminal's name.
void choose_console_symbols(TerminalGraphicsConfig& config, const char* term,
                            const std::optional<std::vector<char32_t>>& font);

// Writes the query to out_fd and reads in_fd (a terminal in raw mode) until
// the answers are complete or timeout_ms has passed. Input that is not an
// answer goes to other_input, for the key parser.
TerminalGraphicsConfig probe_terminal_graphics(int in_fd, int out_fd, int timeout_ms, std::string& other_input);

// Where the texts of a graphics screen go on a terminal of cols x rows cells
// that shows the whole 640x480 screen: row and column of each text's first
// character, in the order of texts. A text keeps the cell nearest its place
// when it can; texts written one below the other stay in that order on rows
// of their own, and no character of one lands on a character of another
// (spaces are seen through). A text that starts inside another's box keeps
// its character offset in it (a value written into the gap of its label).
// A line of text that cannot keep its row takes the nearest free one, in
// order; only axis labels (numbers alone) give way: every other one of a
// row or column goes where they would run together, and a label finds a free
// row within two of its place or is left out (row -1), as are texts wholly
// off the screen. A column of texts written at one x (a panel) moves right
// together, each as far as it fits, where its first characters would touch
// the labels or texts at its left.
struct TextPlace {
  int row, col;
};
// start_col, when given, gets each text's column before it is held back at
// the right edge (cols for a text not placed).
std::vector<TextPlace> place_texts(const std::vector<ScreenText>& texts, int cols, int rows,
                                   std::vector<int>* start_col = nullptr);

// The texts as the terminal shows them: placed, and a text too long for the
// terminal from where it starts (a model name in a panel) broken at its last
// blank that fits (a word longer than the room at the edge), each further
// part a text of its own on the next line at the same x; then placed again.
struct TextLayout {
  std::vector<ScreenText> texts;
  std::vector<TextPlace> place;
};
TextLayout lay_out_texts(const std::vector<ScreenText>& texts, int cols, int rows);

// Draws framebuffers with chafa for one configuration.
class ChafaPainter {
 public:
  explicit ChafaPainter(const TerminalGraphicsConfig& config);
  ~ChafaPainter();
  ChafaPainter(const ChafaPainter&) = delete;
  ChafaPainter& operator=(const ChafaPainter&) = delete;

  // Clears the terminal for the graphics screen.
  void enter(std::string& out);
  // Appends the bytes of one frame. Sixel and kitty pictures are scaled to
  // fit term_cols x term_rows cells with their aspect kept, centred. Symbols
  // fill the terminal; with the texts given they are drawn from picture (the
  // screen without its texts) and the texts are written as characters on it.
  // Only the cells that differ from the last frame are written.
  void paint(const Framebuffer& fb, int term_cols, int term_rows, std::string& out);
  void paint(const Framebuffer& fb, const Framebuffer& picture, const std::vector<ScreenText>& texts, int term_cols,
             int term_rows, std::string& out);
  // Removes the picture (kitty images included) so text can be drawn again.
  void leave(std::string& out);

  const TerminalGraphicsConfig& config() const { return config_; }

 private:
  struct Cell {
    char32_t ch = 0;  // 0: not known (the terminal holds anything there)
    std::uint32_t fg = 0, bg = 0;
    bool operator==(const Cell&) const = default;
  };
  void rebuild(int term_cols, int term_rows);
  void convert(const Framebuffer& picture);
  void paint_symbols(const Framebuffer& picture, const std::vector<ScreenText>& texts, std::string& out);
  void append_cells(std::string& out);
  TerminalGraphicsConfig config_;
  // Symbols: the picture last converted, its cells, and what the terminal shows.
  std::vector<std::uint8_t> converted_;
  std::vector<Cell> picture_cells_, frame_, shown_;
  int cols_ = -1, rows_ = -1;  // terminal size the canvas was made for
  int canvas_w_ = 0, canvas_h_ = 0, left_ = 0, top_ = 0;
  void* canvas_ = nullptr;     // ChafaCanvas
  void* term_info_ = nullptr;  // ChafaTermInfo
  std::uint8_t* rgb_ = nullptr;
};

// The painter the terminal frontend's hooks use, made by configure.
void configure_terminal_graphics(const TerminalGraphicsConfig& config);
// True once configure_terminal_graphics has run (the terminal was asked).
bool terminal_graphics_configured();
void terminal_graphics_enter(int term_cols, int term_rows, std::string& out);
void terminal_graphics_paint(const Framebuffer& fb, int term_cols, int term_rows, std::string& out);
void terminal_graphics_leave(std::string& out);

}  // namespace platform
