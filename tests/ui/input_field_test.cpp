// The input field: its history as bytes of the SettingsBlock (entries added,
// moved to the newest place, evicted), the keys of the edit, what the field
// shows, and the mouse on the field, its arrow mark and its open list.
#include "ui/input_field.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/buffers.h"
#include "ui/events.h"
#include "ui_fixture.h"

namespace {

using Entry = std::pair<int, std::string>;  // kind, text
using Entries = std::vector<Entry>;

constexpr int KIND = 8;
constexpr int X = 20, Y = 10, WIDTH = 34;
using ui::KEY_F1;

class InputFieldTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::memset(platform::edit_buffer(), 0, sizeof platform::edit_buffer());
  }

  // The history written as the file holds it, oldest first.
  static void set_history(const Entries& entries) {
    std::uint8_t* a = ui::settings().bytes + ui::OFS_HISTORY_AREA;
    std::memset(a, 0, ui::HISTORY_AREA_SIZE);
    int ofs = 0;
    for (const Entry& e : entries) {
      a[ofs] = static_cast<std::uint8_t>(e.first);
      a[ofs + 1] = static_cast<std::uint8_t>(e.second.size() + 2);
      std::memcpy(a + ofs + 2, e.second.data(), e.second.size());
      ofs += static_cast<int>(e.second.size()) + 2;
    }
    ui::settings().bytes[ui::OFS_HISTORY_USED] = static_cast<std::uint8_t>(ofs);
    ui::settings().bytes[ui::OFS_HISTORY_USED + 1] = static_cast<std::uint8_t>(ofs >> 8);
  }
  // The history read back from the block's bytes: used at offset 47, the
  // entries from offset 49.
  static Entries history() {
    const std::uint8_t* b = ui::settings().bytes;
    const int used = b[47] | b[48] << 8;
    Entries out;
    for (int ofs = 0; ofs < used;) {
      const int len = b[49 + ofs + 1];
      if (len < 2) {
        ADD_FAILURE() << "entry of length " << len << " at " << ofs;
        break;
      }
      out.emplace_back(static_cast<std::int8_t>(b[49 + ofs]),
                       std::string(reinterpret_cast<const char*>(b + 49 + ofs + 2), static_cast<size_t>(len - 2)));
      ofs += len;
    }
    return out;
  }
  static int used() { return ui::settings().bytes[47] | ui::settings().bytes[48] << 8; }
  static std::string text() { return platform::edit_buffer(); }

  void press(int col, int row) { frontend.mouse(col * 8 + 4, row * 16 + 8, 1); }
  void release(int col, int row) { frontend.mouse(col * 8 + 4, row * 16 + 8, 0); }
  int edit(int index = 0) { return ui::edit_input_field(X, Y, WIDTH, KIND, index); }
  std::string shown(int col, int row, int n) const { return frontend.row_text(row, col, n); }
};

TEST_F(InputFieldTest, EntriesAreKindLengthTextFromOffset49) {
  std::strcpy(platform::edit_buffer(), "abc");
  ui::history_add(8);
  std::strcpy(platform::edit_buffer(), "de");
  ui::history_add(3);
  const std::uint8_t want[] = {5 + 4, 0, 8, 5, 'a', 'b', 'c', 3, 4, 'd', 'e'};
  EXPECT_EQ(0, std::memcmp(ui::settings().bytes + 47, want, sizeof want));

  // An empty text is an entry of length 2; a text stored again moves to the
  // newest place; the same text of another kind is another entry.
  platform::edit_buffer()[0] = 0;
  ui::history_add(8);
  std::strcpy(platform::edit_buffer(), "abc");
  ui::history_add(8);
  std::strcpy(platform::edit_buffer(), "abc");
  ui::history_add(3);
  EXPECT_EQ(history(), (Entries{{3, "de"}, {8, ""}, {8, "abc"}, {3, "abc"}}));
  EXPECT_EQ(used(), 4 + 2 + 5 + 5);
  // Nothing of the moved entries is left behind the used bytes.
  for (int i = used(); i < ui::HISTORY_AREA_SIZE; ++i) ASSERT_EQ(ui::settings().bytes[49 + i], 0) << i;
}

TEST_F(InputFieldTest, GetCountsByKindNewestFirst) {
  set_history({{8, "one"}, {3, "x"}, {8, "two"}, {8, "three"}, {3, "y"}});
  char dst[256];
  struct Case { int index, kind, count; const char* text; };
  const Case cases[] = {
      {1, 8, 3, "three"}, {2, 8, 3, "two"}, {3, 8, 3, "one"}, {4, 8, 3, ""},
      {0, 8, 0, ""},      {1, 3, 2, "y"},   {2, 3, 2, "x"},   {1, -1, 5, "y"},
      {2, -1, 5, "three"}, {5, -1, 5, "one"}, {1, 5, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " of kind " + std::to_string(c.kind));
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(ui::history_get(c.index, c.kind, dst), c.count);
    EXPECT_STREQ(dst, c.text);
    for (size_t i = std::strlen(c.text); i < sizeof dst; ++i) ASSERT_EQ(dst[i], 0) << i;
  }
}

// 100 entries of 20 bytes fill the 2000 bytes; a 30-character text needs 32.
TEST_F(InputFieldTest, FullHistoryLosesTheOldestOfTheKindFirst) {
  const auto filled = [](bool mixed) {
    Entries e;
    for (int i = 0; i < 100; ++i) {
      char t[19];
      std::snprintf(t, sizeof t, "entry %03d ........", i);
      e.emplace_back(mixed && i % 2 == 1 ? 8 : 3, std::string(t, 18));
    }
    return e;
  };
  const std::string name(30, 'N');

  // Entries 1 and 3 are the two oldest of kind 8: together 40 bytes.
  Entries before = filled(true);
  set_history(before);
  ASSERT_EQ(used(), 2000);
  std::strcpy(platform::edit_buffer(), name.c_str());
  ui::history_add(8);
  Entries want = before;
  want.erase(want.begin() + 3);
  want.erase(want.begin() + 1);
  want.emplace_back(8, name);
  EXPECT_EQ(history(), want);
  EXPECT_EQ(used(), 1960 + 32);

  // No entry of the kind: the oldest of any kind go.
  before = filled(false);
  set_history(before);
  ui::history_add(8);
  want.assign(before.begin() + 2, before.end());
  want.emplace_back(8, name);
  EXPECT_EQ(history(), want);

  // Kind -1 makes room from the oldest of all.
  set_history(filled(true));
  EXPECT_EQ(ui::history_reserve(32, -1), 1960);
  EXPECT_EQ(used(), 1992);
  const std::uint8_t* a = ui::settings().bytes + ui::OFS_HISTORY_AREA;
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 2), 9), "entry 002");
}

TEST_F(InputFieldTest, DamagedLengthBytesStopTheWalkInsteadOfLooping) {
  set_history({{8, "good"}});
  // A zero length byte after the good entry, inside the used count.
  std::uint8_t* a = ui::settings().bytes + ui::OFS_HISTORY_AREA;
  a[6] = 8;
  a[7] = 0;
  ui::settings().set_i16(ui::OFS_HISTORY_USED, 40);
  char dst[256];
  EXPECT_EQ(ui::history_get(1, 8, dst), 1);
  EXPECT_STREQ(dst, "good");
  std::strcpy(platform::edit_buffer(), "new");
  ui::history_add(8);
  EXPECT_EQ(history(), (Entries{{8, "good"}, {8, "new"}}));
}

// Keys on a field loaded from history index `index`.
struct KeyCase {
  const char* name;
  Entries history;
  int index;
  std::vector<std::uint16_t> keys;
  int result;
  std::string text;    // edit_buffer afterwards
  Entries after;       // the history afterwards
};

std::vector<std::uint16_t> chars(const std::string& s) {
  std::vector<std::uint16_t> k;
  for (char c : s) k.push_back(platform::key_code_of_char(c));
  return k;
}
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::uint16_t> repeat(std::uint16_t key, int n) { return std::vector<std::uint16_t>(static_cast<size_t>(n), key); }

TEST_F(InputFieldTest, Keys) {
  using namespace ui;
  const Entries two = {{KIND, "first"}, {KIND, "hello"}};
  const std::vector<KeyCase> cases = {
      {"typing into an empty field", {}, 0, chars("abc") + std::vector<std::uint16_t>{KEY_ENTER}, 0, "abc",
       {{KIND, "abc"}}},
      {"typing after a load replaces the text", two, 1, chars("xy") + std::vector<std::uint16_t>{KEY_TAB}, 1, "xy",
       {{KIND, "first"}, {KIND, "hello"}, {KIND, "xy"}}},
      {"typing after Left inserts", two, 1, std::vector<std::uint16_t>{KEY_LEFT} + chars("X") + std::vector<std::uint16_t>{KEY_ENTER},
       0, "hellXo", {{KIND, "first"}, {KIND, "hello"}, {KIND, "hellXo"}}},
      {"Home then a character", two, 1, std::vector<std::uint16_t>{KEY_HOME} + chars("Z") + std::vector<std::uint16_t>{KEY_ENTER}, 0,
       "Zhello", {{KIND, "first"}, {KIND, "hello"}, {KIND, "Zhello"}}},
      {"any other key also ends the replace", two, 1, std::vector<std::uint16_t>{KEY_F1} + chars("!") + std::vector<std::uint16_t>{KEY_ENTER},
       0, "hello!", {{KIND, "first"}, {KIND, "hello"}, {KIND, "hello!"}}},
      {"Up from 1 is the empty text, stored as such", two, 1, {KEY_UP, KEY_ENTER}, 0, "",
       {{KIND, "first"}, {KIND, "hello"}, {KIND, ""}}},
      {"Up at 0 stays at 0", two, 0, {KEY_UP, KEY_UP, KEY_TAB}, 1, "", {{KIND, "first"}, {KIND, "hello"}, {KIND, ""}}},
      {"Down past the oldest stays on it, Enter on the open list", two, 1, {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, 2,
       "first", {{KIND, "hello"}, {KIND, "first"}}},
      {"Down then Up", two, 0, {KEY_DOWN, KEY_DOWN, KEY_UP, KEY_ENTER}, 2, "hello", two},
      {"an index past the oldest loads the oldest", two, 9, {KEY_ENTER}, 0, "first", {{KIND, "hello"}, {KIND, "first"}}},
      {"Esc stores nothing", two, 1, chars("new") + std::vector<std::uint16_t>{KEY_ESC}, -1, "new", two},
      {"Shift+F5", {}, 0, chars("m") + std::vector<std::uint16_t>{0x5800}, 3, "m", {{KIND, "m"}}},
      {"Backspace and Delete", {{KIND, "abcdef"}}, 1,
       {KEY_LEFT, KEY_LEFT, KEY_BACKSPACE, KEY_DEL, KEY_END, KEY_DEL, KEY_HOME, KEY_BACKSPACE, KEY_ENTER}, 0, "abcf",
       {{KIND, "abcdef"}, {KIND, "abcf"}}},
      {"Backspace at the very start changes nothing", {{KIND, "ab"}}, 1, {KEY_HOME, KEY_BACKSPACE, KEY_ENTER}, 0, "ab",
       {{KIND, "ab"}}},
      {"a character beyond the end is preceded by blanks", {{KIND, "ab"}}, 1,
       std::vector<std::uint16_t>{KEY_END, KEY_RIGHT, KEY_RIGHT} + chars("c") + std::vector<std::uint16_t>{KEY_ENTER}, 0, "ab  c",
       {{KIND, "ab"}, {KIND, "ab  c"}}},
      {"Right stops at 250; a character there only fills the blanks", {}, 0,
       repeat(KEY_RIGHT, 260) + chars("q") + std::vector<std::uint16_t>{KEY_ENTER}, 0, std::string(250, ' '),
       {{KIND, std::string(250, ' ')}}},
      {"at most 250 characters", {}, 0, chars(std::string(255, 'k')) + std::vector<std::uint16_t>{KEY_ENTER}, 0,
       std::string(250, 'k'), {{KIND, std::string(250, 'k')}}},
      {"Delete inside a text longer than the field", {}, 0,
       chars(std::string(40, 'a') + "b") + std::vector<std::uint16_t>{KEY_LEFT, KEY_DEL, KEY_ENTER}, 0, std::string(40, 'a'),
       {{KIND, std::string(40, 'a')}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_history(c.history);
    for (std::uint16_t k : c.keys) frontend.key(k);
    EXPECT_EQ(edit(c.index), c.result);
    EXPECT_EQ(text(), c.text);
    EXPECT_EQ(history(), c.after);
    EXPECT_TRUE(frontend.script_done());
  }
}

TEST_F(InputFieldTest, ShiftDownListsEveryKindAndStoresUnderTheFieldsOwn) {
  set_history({{KIND, "mine"}, {3, "other"}});
  frontend.key(ui::KEY_DOWN, platform::SHIFT_LEFT);
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(edit(), 2);
  EXPECT_EQ(text(), "other");
  EXPECT_EQ(history(), (Entries{{KIND, "mine"}, {3, "other"}, {KIND, "other"}}));
}

TEST_F(InputFieldTest, UserScreenViewReturnsFourWithoutStoring) {
  frontend.text("abc");
  frontend.key(ui::USER_SCREEN_KEY);
  frontend.key(0x2D78);  // ends the view
  EXPECT_EQ(edit(), 4);
  EXPECT_EQ(text(), "abc");
  EXPECT_EQ(history(), Entries{});
}

TEST_F(InputFieldTest, LongTextScrollsAndTheCursorFollows) {
  std::string t;
  for (int i = 1; i <= 40; ++i) t.push_back(static_cast<char>('A' + (i - 1) % 26));
  set_history({{KIND, t}});
  std::string row;
  int cursor_row = 0, cursor_col = 0;
  frontend.key(ui::KEY_END);
  frontend.call([&] {
    row = shown(X, Y, WIDTH);
    cursor_row = platform::machine().video.cursor_row;
    cursor_col = platform::machine().video.cursor_col;
  });
  frontend.key(ui::KEY_ESC);
  edit(1);
  // Characters 8 to 40 in the first 33 columns, the cursor in the 34th.
  EXPECT_EQ(row, t.substr(7) + " ");
  EXPECT_EQ(cursor_row, Y);
  EXPECT_EQ(cursor_col, X + 33);
}

TEST_F(InputFieldTest, LoadedTextIsHighlightedUntilTheUserTypes) {
  set_history({{KIND, "older"}, {KIND, "hello"}});
  std::vector<std::uint8_t> loaded, moved;
  const auto attrs = [&](std::vector<std::uint8_t>& into) {
    frontend.call([&] {
      for (int i = 0; i < 7; ++i) into.push_back(frontend.attr(X + i, Y));
    });
  };
  attrs(loaded);
  frontend.key(ui::KEY_LEFT);
  attrs(moved);
  frontend.key(ui::KEY_ESC);
  edit(1);
  EXPECT_EQ(loaded, (std::vector<std::uint8_t>{0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x1F, 0x1F}));
  EXPECT_EQ(moved, std::vector<std::uint8_t>(7, 0x1F));
}

TEST_F(InputFieldTest, OpenListShowsItsFrameAndEntries) {
  set_history({{KIND, "c"}, {KIND, "b"}, {KIND, "a"}});
  std::vector<std::string> rows;
  std::uint8_t frame_attr = 0, current_attr = 0, other_attr = 0;
  int cursor_row = 0, last_cursor_row = 0;
  frontend.key(ui::KEY_DOWN);  // index 1 ("a"), list open: lines 0 (empty), 1, 2 ("b")
  frontend.call([&] {
    for (int r = Y - 1; r <= Y + 3; ++r) rows.push_back(shown(X - 1, r, WIDTH + 2));
    frame_attr = frontend.attr(X - 1, Y - 1);
    current_attr = frontend.attr(X, Y + 1);
    other_attr = frontend.attr(X, Y + 2);
    cursor_row = platform::machine().video.cursor_row;
  });
  frontend.key(ui::KEY_DOWN);
  frontend.key(ui::KEY_DOWN);  // index 3 ("c"): the list scrolls to lines 1..3
  frontend.call([&] {
    for (int r = Y; r <= Y + 2; ++r) rows.push_back(shown(X, r, 1));
    last_cursor_row = platform::machine().video.cursor_row;
  });
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(edit(0), -1);
  const std::string inner(WIDTH, ' ');
  const std::string bar(WIDTH, '\xCD');
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], "\xC9" + bar + "\xBB");
  EXPECT_EQ(rows[1], "\xBA" + inner + "\xBA");
  EXPECT_EQ(rows[2], "\xBA" "a" + inner.substr(1) + "\xBA");
  EXPECT_EQ(rows[3], "\xBA" "b" + inner.substr(1) + "\xBA");
  EXPECT_EQ(rows[4], "\xC8" + bar + "\xBC");
  EXPECT_EQ(frame_attr, 0x3F);
  EXPECT_EQ(current_attr, 0x3E);
  EXPECT_EQ(other_attr, 0x1F);
  EXPECT_EQ(cursor_row, Y + 1);
  EXPECT_EQ((std::vector<std::string>(rows.begin() + 5, rows.end())), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(last_cursor_row, Y + 2);
}

TEST_F(InputFieldTest, ShowInputFieldLoadsAndDrawsPlain) {
  set_history({{KIND, "older"}, {KIND, "newest"}});
  std::strcpy(platform::edit_buffer(), "leftover text");
  ui::show_input_field(X, Y, 4, 2, KIND);
  EXPECT_EQ(text(), "older");
  const char want[] = "olde";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buffer_char(X + i, Y), want[i]);
    EXPECT_EQ(buffer_attr(X + i, Y), 0x1F);
  }
  EXPECT_EQ(buffer_char(X + 4, Y), 0);  // nothing beyond the width
  ui::show_input_field(X, Y, 4, 0, KIND);
  EXPECT_EQ(text(), "");
}

// Text typed on the Russian layout: р (E0h, which marks the grey keys when
// their scan codes come with it) and № are stored as typed, and the cells
// that show them are marked for code page 866 glyphs; Latin text is not.
TEST_F(InputFieldTest, RussianLayoutTextIsStoredAsTypedAndShownInCodePage866) {
  const std::uint16_t keys[] = {0x23E0, 0x04FC, 0x2786, 0x2D78};  // р № Ж x
  for (std::uint16_t k : keys) frontend.key(k, k == 0x23E0 || k == 0x2D78 ? 0 : platform::SHIFT_LEFT);
  std::vector<std::uint16_t> cells, marks;
  frontend.call([&] {
    const platform::Machine& m = platform::machine();
    for (int i = 0; i < 5; ++i) {
      cells.push_back(frontend.cell(X + i, Y));
      const size_t at = static_cast<size_t>(Y) * 80 + X + i;
      marks.push_back(at < m.cp866_marks.size() ? m.cp866_marks[at] : 0xDEAD);
    }
  });
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(ui::edit_input_field(X, Y, WIDTH, KIND, 0), 0);
  EXPECT_EQ(text(), "\xE0\xFC\x86x");
  EXPECT_EQ(history(), (Entries{{KIND, "\xE0\xFC\x86x"}}));
  ASSERT_EQ(cells.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cells[i] & 0xFF, static_cast<std::uint8_t>("\xE0\xFC\x86"[i])) << i;
    EXPECT_EQ(marks[i], cells[i]) << i;
  }
  EXPECT_EQ(marks[3], 0);  // x
  EXPECT_EQ(marks[4], 0);  // a blank
  // Another screen over the field's cells takes their marks away.
  ui::put_cells(X, Y, 0xE0, 3, 0x30);
  ui::flush_screen();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::machine().cp866_marks[static_cast<size_t>(Y) * 80 + X + i], 0) << i;
}

class InputFieldMouseTest : public InputFieldTest {
 protected:
  void SetUp() override {
    InputFieldTest::SetUp();
    start(true);
    ASSERT_TRUE(ui::mouse_present);
  }
};

TEST_F(InputFieldMouseTest, ArrowOpensTheListAndAPressOnTheCurrentLineConfirms) {
  set_history({{KIND, "c"}, {KIND, "b"}, {KIND, "a"}});
  const int arrow = X + WIDTH + 1;
  std::string loaded_by_arrow, loaded_by_line;
  press(arrow, Y);  // opens the list, one older: index 1 ("a"), on line 1
  release(arrow, Y);
  frontend.call([&] { loaded_by_arrow = text(); });
  press(X + 3, Y + 2);  // line 2: index 2 ("b") becomes current
  release(X + 3, Y + 2);
  frontend.call([&] { loaded_by_line = text(); });
  press(X + 5, Y + 2);  // a new press on the current line: as Enter on the open list
  EXPECT_EQ(edit(0), 2);
  EXPECT_EQ(loaded_by_arrow, "a");
  EXPECT_EQ(loaded_by_line, "b");
  EXPECT_EQ(text(), "b");
  EXPECT_EQ(history(), (Entries{{KIND, "c"}, {KIND, "a"}, {KIND, "b"}}));
  EXPECT_EQ(ui::click_taken, 1);
}

TEST_F(InputFieldMouseTest, PressOnTheClosedFieldIsEnterAndOutsideIsFive) {
  struct Case { int col, row, result; };
  for (const Case& c : {Case{X, Y, 0}, Case{X + WIDTH - 1, Y, 0}, Case{X + WIDTH, Y, 5}, Case{X, Y + 1, 5},
                        Case{X - 1, Y, 5}}) {
    SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
    set_history({});
    frontend.text("typed");
    press(c.col, c.row);
    EXPECT_EQ(edit(), c.result);
    EXPECT_EQ(ui::click_taken, 1);  // the press stays taken for the caller to release
    EXPECT_EQ(history(), (Entries{{KIND, "typed"}}));
    release(c.col, c.row);
    frontend.key(ui::KEY_ESC);
    ui::wait_event();
    EXPECT_EQ(ui::click_taken, 0);
  }
}

}  // namespace

namespace {

// A button held and moved off the field and its list is ignored like any
// other key that does nothing: the loaded text then counts as edited, so a
// character typed next is inserted instead of replacing it.
TEST_F(InputFieldMouseTest, HeldButtonOffTheFieldEndsTheReplace) {
  set_history({{KIND, "c"}, {KIND, "b"}, {KIND, "a"}});
  const int arrow = X + WIDTH + 1;
  std::string loaded;
  press(arrow, Y);  // opens the list and loads index 1 ("a")
  frontend.call([&] { loaded = text(); });
  press(X, Y + 6);  // still held, now below the open list
  release(X, Y + 6);
  for (std::uint16_t k : chars("X")) frontend.key(k);
  frontend.key(ui::KEY_ENTER);
  EXPECT_EQ(edit(0), 2);
  EXPECT_EQ(loaded, "a");
  EXPECT_EQ(text(), "aX");
  EXPECT_EQ(history(), (Entries{{KIND, "c"}, {KIND, "b"}, {KIND, "a"}, {KIND, "aX"}}));
}

}  // namespace
