// telvorn.cfg from arbitrary bytes: after loading, the history is walkable
// (every entry's text fits its buffer), a new entry still fits the history
// area, top_rows is a status line of 0..2 rows, and saving and loading again
// gives the same block.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/config_file.h"
#include "fuzz_files.h"
#include "platform/dos/buffers.h"
#include "ui/input_field.h"
#include "ui/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ui::reset_settings();
  const std::string path = fuzzfiles::write_file("telvorn.cfg", data, size);
  FUZZ_CHECK(app::load_settings(path));
  FUZZ_CHECK(ui::settings().top_rows() <= 2);
  const int used = ui::settings().history_used();
  FUZZ_CHECK(used >= 0 && used <= ui::HISTORY_AREA_SIZE);

  char text[ui::HISTORY_TEXT_BUFFER];
  for (const int kind : {ui::HISTORY_ALL_KINDS, 0, 1, 7}) {
    const int n = ui::history_get(1, kind, text);
    FUZZ_CHECK(n >= 0 && n <= ui::HISTORY_AREA_SIZE / 2);
    for (int i = 1; i <= n; ++i) {
      ui::history_get(i, kind, text);
      FUZZ_CHECK(std::memchr(text, 0, sizeof text) != nullptr);
    }
  }
  std::memset(platform::edit_buffer(), 0, ui::HISTORY_TEXT_BUFFER);
  std::memcpy(platform::edit_buffer(), "fuzzed entry", 12);
  ui::history_add(3);
  FUZZ_CHECK(ui::settings().history_used() >= 0 && ui::settings().history_used() <= ui::HISTORY_AREA_SIZE);
  char newest[ui::HISTORY_TEXT_BUFFER];
  FUZZ_CHECK(ui::history_get(1, 3, newest) >= 1 && std::strcmp(newest, "fuzzed entry") == 0);

  ui::SettingsBlock saved = ui::settings();
  const std::string again = fuzzfiles::scratch_dir() + "again.cfg";
  FUZZ_CHECK(app::save_settings(again));
  ui::reset_settings();
  FUZZ_CHECK(app::load_settings(again));
  FUZZ_CHECK(std::memcmp(saved.bytes, ui::settings().bytes, ui::SETTINGS_SIZE) == 0);
  return 0;
}
