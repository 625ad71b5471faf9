// The graphics operations the graph screens draw with, over the 640x480
// 16-colour framebuffer. Names and meaning follow the BGI calls the screens
// were written against.
//
// Text sizes: font 0 is the 8x8 bitmap font, 8 x size pixels per character;
// setusercharsize does not touch it. The stroked fonts (1, 2, 7) grow with the
// size (4 is their design size) times multx/divx horizontally and multy/divy
// vertically; settextstyle puts the user factors back to 1/1, so a textwidth
// taken right after it measures the plain size (the schedule graph stretches
// names with that).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/framebuffer.h"
#include "platform/machine/error_codes.h"

namespace platform {

constexpr int DETECT = 0, VGA = 9, VGAHI = 2;
constexpr int DEFAULT_FONT = 0, TRIPLEX_FONT = 1, SMALL_FONT = 2, SCRIPT_FONT = 7;
constexpr int HORIZ_DIR = 0;
constexpr int EMPTY_FILL = 0, SOLID_FILL = 1;
// graphresult codes.
constexpr int GR_OK = 0, GR_NOT_DETECTED = -2, GR_INVALID_MODE = -10;

// Finds the adapter: VGA / VGAHI when the frontend can show 640x480 graphics,
// else GR_NOT_DETECTED in *driver and in graphresult.
void detectgraph(int* driver, int* mode);
// The result of the last detectgraph/initgraph; reading it resets it to GR_OK.
int graphresult();
// Enters graphics (driver VGA or DETECT, mode VGAHI; the path is not used):
// black screen, colour 15, solid fill in colour 15, font 0 size 1. Fails
// (graphresult GR_NOT_DETECTED, *driver set to it) when there is no surface.
void initgraph(int* driver, int* mode, const char* path);
// Leaves graphics: the frontend shows the text page again, in full.
void closegraph();
bool graphics_active();

// The entering sequence every graph screen uses: detectgraph; without a
// 640x480 16-colour surface posts 102 ("VGA adapter is required") and
// returns false, leaving the text screen as it is; else initgraph, fill
// style 0 colour 0, text style font 0, direction 0, size 1.
bool enter_graph_screen();

// Where line() may put pixels, bounds inclusive; the whole screen unless
// set. The graphs keep their curves on the plot with it.
struct LineClip {
  int left = 0, top = 0, right = Framebuffer::WIDTH - 1, bottom = Framebuffer::HEIGHT - 1;
};
void set_line_clip(int left, int top, int right, int bottom);
void reset_line_clip();

void cleardevice();
void setcolor(int colour);
int getcolor();
// Solid 1-pixel line in the current colour, both end points drawn, clipped.
void line(int x1, int y1, int x2, int y2);
// Filled rectangle, bounds inclusive, in the fill style; pattern 0 fills with
// colour 0 (erases).
void bar(int left, int top, int right, int bottom);
// Text in the current colour whose top-left corner is at (x, y).
void outtextxy(int x, int y, const char* text);
// outtextxy of a passing message (ScreenText::notice).
void outtext_notice(int x, int y, const char* text);
void settextstyle(int font, int direction, int size);
// A divisor of 0 or less would divide by zero: that axis then keeps 1/1.
void setusercharsize(int multx, int divx, int multy, int divy);
// Width and height in pixels of text in the current style, as outtextxy draws it.
int textwidth(const char* text);
int textheight(const char* text);
void setfillstyle(int pattern, int colour);
// %d and %ld (also %u, %x, %s, %c, widths, %%); a conversion it does not know,
// a lone % at the end among them, is drawn as written. Returns the number of
// characters drawn.
int graph_printf(int x, int y, const char* format, ...);
// The formatting of graph_printf without the drawing (for tests and callers
// that measure first).
std::string graph_format(const char* format, ...);

// The surface itself (for frontends, tests and PNG snapshots).
Framebuffer& framebuffer();

// The texts on the screen as outtextxy drew them, oldest first, for
// frontends that show text as text. A text goes when the screen is cleared,
// or when a later bar or text covers at least half of its box.
struct ScreenText {
  int x, y, width, height;  // its box in pixels
  std::uint8_t colour;
  std::string text;
  // A passing message on the screen's bottom line: a terminal writing the
  // texts as characters gives it its last row, over whatever is there.
  bool notice = false;
  // Drawn in a stroked font: bytes 80h and up are the Cyrillic letters of
  // code page 866 (a model name typed on the Russian layout).
  bool cp866 = false;
};
const std::vector<ScreenText>& screen_texts();
// The screen as it would be had no text been drawn: what such frontends
// draw around the texts.
const Framebuffer& picture_without_text();
// Writes the current graphics screen as a PNG (4-bit indexed, VGA palette);
// false if it cannot be written. Works with any frontend, in or out of graphics.
bool save_png(const char* path);
bool save_png(const Framebuffer& fb, const char* path);
// The same PNG into memory (the kitty terminal takes it as it is).
bool encode_png(const Framebuffer& fb, std::vector<std::uint8_t>& out);

// Back to the state before any initgraph (tests).
void reset_graphics();

}  // namespace platform
