#include "ui/buttons.h"

#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {

// button_count in the list viewer knows sets by position: set 2 has one button and set 8 two, so
// reordering rows breaks it.
const ButtonSet BUTTON_SETS[BUTTON_SET_COUNT] = {
    {{" Ok ", " No  ", " Cancel "}},
    {{" Yes", " No  ", " Cancel "}},
    {{" Ok ", "", ""}},
    {{" Ok ", " Replace", " Delete   "}},
    {{" Ok ", " Replace", " Return to CR "}},
    {{" Ok ", " Ignore     ", " Listing"}},
    {{" Ok ", " Ignore       ", " Finish    "}},
    {{" Ok ", " Exit ", " Clear   "}},
    {{" Ok ", " Repeat   ", ""}},
    {{" Ok ", " Next      ", "Cancel"}},
    {{" Ignore ", " Retry ", " Abort "}},
    {{" Ok ", "Ignore       ", " All "}},
    {{" Choose", " All ", " Cancel "}},
    {{" Yes", " No  ", " All "}},
};

void draw_button(int col, int row, const char* label, int selected) {
  const int attr = settings().color(selected ? BUTTON_SELECTED_COLOR : BUTTON_COLOR);
  int i = 0;
  for (; label[i]; ++i) {
    put_cells(col + 1 + i, row + 1, 223, 1, 0);  // shadow keeps the window's colours
    put_cells(col + i, row, static_cast<unsigned char>(label[i]), 1, attr);
  }
  // Character 220 is one of the mouse pointer's glyphs: no right shadow then.
  if (!mouse_present) put_cells(col + i, row, 220, 1, 0);
}

}  // namespace ui
