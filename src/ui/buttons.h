// Push buttons and the label sets of the list viewer.
#pragma once

namespace ui {

// Three labels; an empty label marks a position without a button.
struct ButtonSet { const char* labels[3]; };
constexpr int BUTTON_SET_COUNT = 14;
extern const ButtonSet BUTTON_SETS[BUTTON_SET_COUNT];

// The label at (col, row) of draw_target, with a half-block shadow below and,
// when no mouse pointer is in use, to the right. selected non-zero: focused look.
void draw_button(int col, int row, const char* label, int selected);

}  // namespace ui
