// SettingsBlock: the program's whole persistent state, 2049 bytes that
// telvorn.cfg copies byte for byte. Fields are read and written at their
// offsets, little-endian, so the file layout is the memory layout.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/machine/little_endian.h"

namespace ui {

constexpr int SETTINGS_SIZE = 2049;
constexpr int HISTORY_AREA_SIZE = 2000;

// Field offsets in the block and in the file.
enum SettingsOffset : int {
  OFS_COLORS = 0,                 // 20 colour attribute bytes
  OFS_COMPOSE_BUFFER_SIZE = 20,   // 16
  OFS_KEYBOARD_RATE = 22,         // 8
  OFS_TOP_ROWS = 23,              // 8
  OFS_SCAN_EFFICIENCY = 24,       // 16
  OFS_SCAN_BLOCK_SIZE = 26,       // 16
  OFS_ERROR_REACTION = 28,        // 16
  OFS_SEARCH_AFTER_SCAN = 30,     // 8
  OFS_SCAN_STOP_ERRORS = 31,      // 16
  OFS_CACHE_GRAPH_QUALITY = 33,   // 16
  OFS_SCHEDULE_X_SCALE = 35,      // 32
  OFS_SCHEDULE_Y_SCALE = 39,      // 16
  OFS_SCHEDULE_X_OFFSET = 41,     // 32
  OFS_SCHEDULE_Y_OFFSET = 45,     // 16
  OFS_HISTORY_USED = 47,          // 16
  OFS_HISTORY_AREA = 49,          // 2000 bytes
};
static_assert(OFS_HISTORY_AREA + HISTORY_AREA_SIZE == SETTINGS_SIZE);

// Colour roles: index of each attribute byte in the ColorScheme.
enum ColorRole : int {
  BUTTON_COLOR = 0, BUTTON_SELECTED_COLOR, FRAME_COLOR, WINDOW_COLOR, FRAME_MOVING_COLOR,
  LIST_CURSOR_COLOR, DESKTOP_COLOR, STATUS_LEFT_COLOR, UNUSED_COLOR_8, MENU_COLOR,
  MENU_SELECTED_COLOR, MENU_FRAME_COLOR, MENU_DISABLED_COLOR, MENU_HOTKEY_COLOR, CLOCK_COLOR,
  FATAL_LINE_COLOR, TABLE_CURSOR_COLOR, INPUT_COLOR, INPUT_FRAME_COLOR, DIALOG_COLOR,
};

struct SettingsBlock {
  std::uint8_t bytes[SETTINGS_SIZE];

  std::uint8_t u8(int ofs) const { return bytes[ofs]; }
  std::int16_t i16(int ofs) const { return static_cast<std::int16_t>(platform::le16(bytes + ofs)); }
  std::int32_t i32(int ofs) const { return static_cast<std::int32_t>(platform::le32(bytes + ofs)); }
  constexpr void set_u8(int ofs, std::uint8_t v) { bytes[ofs] = v; }
  constexpr void set_i16(int ofs, std::int16_t v) {
    bytes[ofs] = static_cast<std::uint8_t>(v);
    bytes[ofs + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  constexpr void set_i32(int ofs, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes[ofs + i] = static_cast<std::uint8_t>(u >> (8 * i));
  }

  // Named fields, for readers.
  std::uint8_t color(int role) const { return bytes[OFS_COLORS + role]; }
  std::uint8_t top_rows() const { return bytes[OFS_TOP_ROWS]; }
  std::int16_t compose_buffer_size() const { return i16(OFS_COMPOSE_BUFFER_SIZE); }
  std::int16_t scan_efficiency() const { return i16(OFS_SCAN_EFFICIENCY); }
  std::int16_t scan_block_size() const { return i16(OFS_SCAN_BLOCK_SIZE); }
  std::int16_t error_reaction() const { return i16(OFS_ERROR_REACTION); }
  std::uint8_t search_after_scan() const { return bytes[OFS_SEARCH_AFTER_SCAN]; }
  std::int16_t scan_stop_errors() const { return i16(OFS_SCAN_STOP_ERRORS); }
  std::int16_t cache_graph_quality() const { return i16(OFS_CACHE_GRAPH_QUALITY); }
  std::int16_t history_used() const { return i16(OFS_HISTORY_USED); }
  std::uint8_t* field(int ofs) { return bytes + ofs; }
};
static_assert(sizeof(SettingsBlock) == SETTINGS_SIZE);

// The session's block, initialised with the built-in values.
SettingsBlock& settings();
// The built-in values, byte for byte.
extern const SettingsBlock BUILTIN_SETTINGS;
// Puts the built-in values back (start of the program, tests).
void reset_settings();

// A history_used outside 0..2000 (an edited or damaged file) becomes the
// length of the well-formed history entries at the start of history_area.
void clamp_history_used(SettingsBlock& block);

}  // namespace ui
