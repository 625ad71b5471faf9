/*
 * Draws buttons over a box of dots and reads the buffer cells back, so that each cell shows
 * whether the label, a shadow or nothing was written there. A last test checks the label table
 * directly, without a screen.
 */
#include "ui/buttons.h"

#include <cstring>

#include "ui_fixture.h"

namespace {

class ButtonTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ui::fill_box(30, 14, 50, 18, '.', 0x1F);
  }
};

TEST_F(ButtonTest, LabelAndShadowsWithoutMouse) {
  ui::draw_button(38, 16, " Ok ", 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buffer_char(38 + i, 16), static_cast<std::uint8_t>(" Ok "[i]));
    EXPECT_EQ(buffer_attr(38 + i, 16), 0x4B);
    // The lower shadow is shifted one column right: a label on columns 38 to 41 shades 39 to 42,
    // so column 38 keeps its dot.
    EXPECT_EQ(buffer_cell(39 + i, 17), 0x1F00 | 223);  // window colours kept
  }
  EXPECT_EQ(buffer_cell(38, 17), 0x1F00 | '.');
  EXPECT_EQ(buffer_cell(42, 16), 0x1F00 | 220);
  EXPECT_EQ(buffer_cell(43, 16), 0x1F00 | '.');
}

TEST_F(ButtonTest, SelectedLookAndNoRightShadowWithMouse) {
  ui::mouse_present = 1;
  ui::draw_button(38, 16, " Ok ", 1);
  // The flag is global, so it is put back right after drawing.
  ui::mouse_present = 0;
  EXPECT_EQ(buffer_attr(38, 16), 0x2F);
  EXPECT_EQ(buffer_cell(42, 16), 0x1F00 | '.');
  EXPECT_EQ(buffer_cell(42, 17), 0x1F00 | 223);
}

TEST_F(ButtonTest, EmptyLabelDrawsOnlyTheRightShadow) {
  ui::draw_button(40, 15, "", 0);
  // With no label cells, the right shadow lands on the button's own starting column.
  EXPECT_EQ(buffer_cell(40, 15), 0x1F00 | 220);
  EXPECT_EQ(buffer_cell(41, 16), 0x1F00 | '.');
}

TEST(ButtonSets, LabelsAsTabled) {
  EXPECT_STREQ(ui::BUTTON_SETS[1].labels[0], " Yes");
  EXPECT_STREQ(ui::BUTTON_SETS[4].labels[2], " Return to CR ");
  EXPECT_STREQ(ui::BUTTON_SETS[6].labels[1], " Ignore       ");
  EXPECT_STREQ(ui::BUTTON_SETS[9].labels[2], "Cancel");
  EXPECT_STREQ(ui::BUTTON_SETS[11].labels[1], "Ignore       ");
  EXPECT_STREQ(ui::BUTTON_SETS[8].labels[2], "");
  EXPECT_STREQ(ui::BUTTON_SETS[2].labels[1], "");
}

}  // namespace
