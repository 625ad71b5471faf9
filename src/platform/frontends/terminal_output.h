// Terminal output: a front buffer of what the terminal shows and the diff
// that turns it into a new text page. Pure: it only produces bytes, so the
// frontend writes each frame with one write and tests can read the bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class TerminalScreen {
 public:
  // The terminal's size in cells; the next frame repaints everything.
  void resize(int cols, int rows);
  // The terminal's contents are unknown (after the alternate screen was left
  // or the terminal was reset): the next frame repaints everything.
  void invalidate();
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // Appends to out the bytes that show the page (page_cols x page_rows cells,
  // character low byte, VGA attribute high byte) and the cursor. Cells that
  // already show what they should are not written; the part of the terminal
  // beyond the page is blank, the part of the page beyond the terminal unseen.
  // A cell equal to its entry in cp866_marks (when given) shows its character
  // in code page 866.
  void render(const std::uint16_t* page, int page_cols, int page_rows, int cursor_row,
              int cursor_col, std::string& out, const std::uint16_t* cp866_marks = nullptr);

 private:
  static constexpr std::uint32_t UNKNOWN = 0x10000;
  static constexpr std::uint32_t CP866_SHOWN = 0x20000;
  void move_to(int row, int col, std::string& out);
  void set_attr(std::uint8_t attr, std::string& out);

  int cols_ = 0, rows_ = 0;
  std::vector<std::uint32_t> front_;  // cell shown, or UNKNOWN
  int attr_ = -1;                     // SGR state of the terminal, -1 unknown
  int cur_row_ = -1, cur_col_ = -1;   // terminal cursor, -1 unknown
  int cursor_shown_ = -1;             // -1 unknown, 0 hidden, 1 shown
};

// The SGR parameters of a VGA attribute: 16 foreground colours, 8 background
// colours, bit 7 blinking.
std::string sgr_of_attr(std::uint8_t attr);

}  // namespace platform
