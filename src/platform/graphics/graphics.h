// The graphics operations the graph screens draw with, over the 640x480
// 16-colour framebuffer. Names and meaning follow the BGI calls the screens
// were written against.
#pragma once
#include <cstdint>

#include "platform/graphics/framebuffer.h"

namespace platform {

constexpr int VGA = 9, VGAHI = 2;
constexpr int DEFAULT_FONT = 0, TRIPLEX_FONT = 1, SMALL_FONT = 2, SCRIPT_FONT = 7;
constexpr int HORIZ_DIR = 0;
constexpr int EMPTY_FILL = 0, SOLID_FILL = 1;

void detectgraph(int* driver, int* mode);
int graphresult();
void initgraph(int* driver, int* mode, const char* path);
void closegraph();
bool graphics_active();

void cleardevice();
void setcolor(int colour);
void line(int x1, int y1, int x2, int y2);
void bar(int left, int top, int right, int bottom);
void outtextxy(int x, int y, const char* text);
void settextstyle(int font, int direction, int size);
void setusercharsize(int multx, int divx, int multy, int divy);
int textwidth(const char* text);
void setfillstyle(int pattern, int colour);
// %d and %ld; returns the number of characters drawn.
int graph_printf(int x, int y, const char* format, ...);

// The surface itself (for frontends, tests and PNG snapshots).
Framebuffer& framebuffer();
// Writes the current graphics screen as a PNG; false if it cannot be written.
bool save_png(const char* path);

}  // namespace platform
