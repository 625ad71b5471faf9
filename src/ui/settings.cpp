/*
 * Supplies the built-in settings, keeps one working block for each engine session and repairs the
 * history length of a block. The constant and the session's block both come from make_builtin, so
 * they start out equal byte for byte.
 */
#include "ui/settings.h"
#include "platform/machine/engine_session.h"

namespace ui {
namespace {

constexpr SettingsBlock make_builtin() {
  // Zeroes the whole block first, so the history area is empty and no byte is left undefined.
  SettingsBlock s{};
  const std::uint8_t colors[20] = {0x4B, 0x2F, 0x1F, 0x1F, 0x12, 0x3A, 0x13, 0x7E, 0x1A, 0x71,
                                   0x5F, 0x71, 0x78, 0x79, 0x7E, 0x4F, 0x71, 0x3E, 0x3F, 0x78};
  for (int i = 0; i < 20; ++i) s.bytes[OFS_COLORS + i] = colors[i];
  s.set_i16(OFS_COMPOSE_BUFFER_SIZE, 8400);
  s.set_u8(OFS_KEYBOARD_RATE, 0);
  s.set_u8(OFS_TOP_ROWS, 2);
  s.set_i16(OFS_SCAN_EFFICIENCY, 100);
  s.set_i16(OFS_SCAN_BLOCK_SIZE, 50);
  s.set_i16(OFS_ERROR_REACTION, 1);
  s.set_u8(OFS_SEARCH_AFTER_SCAN, 1);
  s.set_i16(OFS_SCAN_STOP_ERRORS, 0);
  s.set_i16(OFS_CACHE_GRAPH_QUALITY, 2);
  s.set_i32(OFS_SCHEDULE_X_SCALE, 100);
  s.set_i16(OFS_SCHEDULE_Y_SCALE, 100);
  s.set_i32(OFS_SCHEDULE_X_OFFSET, 0);
  s.set_i16(OFS_SCHEDULE_Y_OFFSET, 0);
  s.set_i16(OFS_HISTORY_USED, 0);
  return s;
}

}  // namespace

const SettingsBlock BUILTIN_SETTINGS = make_builtin();
namespace {
struct SessionSettings {
  SettingsBlock block = make_builtin();
};
}  // namespace

SettingsBlock& settings() { return platform::engine_session().part<SessionSettings>().block; }

// Copies the whole block, so the history is emptied too.
void reset_settings() { settings() = BUILTIN_SETTINGS; }

void clamp_history_used(SettingsBlock& block) {
  const int used = block.history_used();
  if (used >= 0 && used <= HISTORY_AREA_SIZE) return;
  // Entries: kind byte, length byte (text length + 2), the text.
  const std::uint8_t* area = block.bytes + OFS_HISTORY_AREA;
  int ofs = 0;
  while (ofs + 2 <= HISTORY_AREA_SIZE) {
    const int len = area[ofs + 1];
    // The length counts its own two header bytes, so less than 2 is malformed, and 0 would keep
    // the loop from advancing. Entries of 5 and 7 bytes followed by a zero length give 12.
    if (len < 2 || ofs + len > HISTORY_AREA_SIZE) break;
    ofs += len;
  }
  block.set_i16(OFS_HISTORY_USED, static_cast<std::int16_t>(ofs));
}

}  // namespace ui
