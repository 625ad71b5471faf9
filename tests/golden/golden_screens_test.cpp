// Golden screens: the whole program on the headless frontend and the virtual
// clock, on the demo drive, driven through the real menus to every menu item
// and graph screen. Each screen is compared whole with its checked-in
// capture (tests/golden/expected/NAME.txt, and NAME.png for a graph): a
// changed screen fails with the lines that differ. tests/golden/update.sh
// writes the captures anew when a change is meant.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/dos/program_dir.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/text_screen.h"

namespace {

namespace fs = std::filesystem;

const std::string EXPECTED = std::string(TELVORN_SOURCE_DIR) + "/tests/golden/expected/";
const std::string DEMO = std::string(TELVORN_BINARY_DIR) + "/demo/demo.drive";

constexpr std::uint16_t ALT_A = 0x1E00, ALT_T = 0x1400, ALT_C = 0x2E00, ALT_U = 0x1600;
constexpr std::uint16_t DOWN = 0x5000, ENTER = 0x1C0D, ESC = 0x011B, F1 = 0x3B00, F3 = 0x3D00;
// Not a key: a second of the clock passes first (the keys after it reach a
// scan while it runs).
constexpr std::uint16_t WAIT = 0xFFFF;

// A key, or a typed letter (code < 0x100).
struct Case {
  const char* name;
  std::vector<std::uint16_t> keys;
  bool first_run = false;  // no telvorn.cfg yet: the about box
};

// Every menu item through its menu, and the graph screens' other faces.
// Letters are the items' highlighted letters.
const Case CASES[] = {
    {"about_box", {}, true},
    {"home", {}},
    {"menu_statistics", {ALT_A}},
    {"menu_testing", {ALT_T}},
    {"menu_scanning", {ALT_C}},
    {"menu_setup", {ALT_U}},
    {"statistics_general_information", {ALT_A, 'g'}},
    {"statistics_summary_size", {ALT_A, 's'}},
    {"statistics_create_contents", {ALT_A, 'r'}},
    {"testing_speed", {ALT_T, 'p'}},
    {"testing_cache", {ALT_T, 'e'}},
    {"testing_total_name", {ALT_T, 'o'}},
    {"testing_total_table", {ALT_T, 'o', ENTER}},
    {"testing_table", {ALT_T, 'b'}},
    {"testing_schedule", {ALT_T, 'o', ENTER, ESC, ALT_T, 'h'}},
    {"testing_schedule_panel", {ALT_T, 'o', ENTER, ESC, ALT_T, 'h', F3}},
    {"testing_schedule_help", {ALT_T, 'o', ENTER, ESC, ALT_T, 'h', F1}},
    {"scanning_scan_end", {ALT_C, 'n'}},
    {"scanning_error_table_before_a_scan", {ALT_C, 'b'}},
    {"scanning_error_files_before_a_scan", {ALT_C, 'l'}},
    // After the scan: a key at its end message, Esc on the files it found.
    {"scanning_scan_files_found", {ALT_C, 'n', ENTER}},
    {"scanning_error_table", {ALT_C, 'n', ENTER, ESC, ALT_C, 'b'}},
    {"scanning_error_files", {ALT_C, 'n', ENTER, ESC, ALT_C, 'l'}},
    // F1 while the scan runs, then Esc: its question waits over the help.
    {"scanning_scan_help", {ALT_C, 'n', WAIT, F1, WAIT, ESC}},
    {"setup_drive_number", {ALT_U, ENTER}},
    {"setup_scan_efficiency", {ALT_U, DOWN, ENTER}},
    {"setup_block_size", {ALT_U, DOWN, DOWN, ENTER}},
    {"setup_error_reaction", {ALT_U, DOWN, DOWN, DOWN, ENTER}},
    {"setup_search_after_scan", {ALT_U, DOWN, DOWN, DOWN, DOWN, ENTER}},
    {"setup_stop_after_errors", {ALT_U, DOWN, DOWN, DOWN, DOWN, DOWN, ENTER}},
    {"setup_cache_quality", {ALT_U, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, ENTER}},
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The lines that differ, numbered, expected above actual.
std::string diff(const std::string& want, const std::string& got) {
  const std::vector<std::string> a = lines_of(want), b = lines_of(got);
  std::string out;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
    if (x == y) continue;
    out += "  line " + std::to_string(i + 1) + " expected: " + x + "\n";
    out += "  line " + std::to_string(i + 1) + " actual:   " + y + "\n";
  }
  return out;
}

// RGB of a PNG file, empty when it cannot be read.
std::vector<std::uint8_t> png_rgb(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

bool updating() {
  const char* u = std::getenv("TELVORN_GOLDEN_UPDATE");
  return u && *u == '1';
}

class GoldenScreens : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The path shows on some screens, and a window is as wide as its text:
    // a folder of one length wherever the tree is, its random part masked.
    char base[] = "/tmp/telvorn-golden-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    base_ = base;
    work_ = base_ + "/" + GetParam().name + "/";
    fs::create_directories(work_);
    old_dir_ = fs::current_path();
    fs::current_path(work_);
    platform::clear_drives();
    std::string error;
    ASSERT_TRUE(platform::add_drive_from_argument(DEMO, error)) << error;
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    fs::remove_all(base_);
    platform::clear_drives();
  }
  // One run of the program: the first writes telvorn.cfg behind the about box.
  void run(platform::HeadlessFrontend& fe) {
    platform::VirtualClock clock(start_time());
    app::run_program(fe, clock, work_);
  }
  static platform::LocalTime start_time() {
    platform::LocalTime t;
    t.year = 1995;
    t.month = 10;
    t.day = 17;
    t.hour = 10;
    return t;
  }
  std::string base_, work_;
  fs::path old_dir_;
};

// What differs between two builds of the same tree: the temporary folder's
// random part and the demo disc's fingerprint (its dates are the build's).
std::string masked(std::string text, const std::string& base) {
  for (std::size_t at; (at = text.find(base)) != std::string::npos;)
    text.replace(at, base.size(), "/tmp/telvorn-golden-XXXXXX");
  static const std::regex fingerprint("(Fingerprint +: )[0-9a-f]{16}");
  return std::regex_replace(text, fingerprint, "$1################");
}

// The program's runs for one case in a child process of their own, as the
// program starts afresh: nothing of an earlier case's runs is left in it.
// The capture goes to work_/capture.txt (and screen.png for a graph).
void capture(const Case& c, const std::string& work, const std::function<void(platform::HeadlessFrontend&)>& run) {
  if (!c.first_run) {
    platform::HeadlessFrontend first;
    first.key(0x011B);
    run(first);
  }
  platform::HeadlessFrontend fe;
  for (std::uint16_t k : c.keys) {
    if (k == WAIT) fe.wait_ms(1000);
    else if (k < 0x100) fe.text(std::string(1, static_cast<char>(k)));
    else fe.key(k);
  }
  std::string text;
  fe.call([&] {
    // A graph's capture is its texts, each where it was written, and its PNG.
    if (!fe.graphics_shown()) {
      text = fe.dump();
      return;
    }
    for (const platform::ScreenText& t : platform::screen_texts())
      text += std::to_string(t.x) + "," + std::to_string(t.y) + " " + std::to_string(t.width) + "x" +
              std::to_string(t.height) + " colour " + std::to_string(t.colour) + (t.notice ? " notice" : "") + ": " +
              t.text + "\n";
    platform::save_png((work + "screen.png").c_str());
  });
  run(fe);
  std::ofstream(work + "capture.txt", std::ios::binary) << text;
}

TEST_P(GoldenScreens, MatchesItsCapture) {
  const Case& c = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The scans' history goes into the case's folder: each case meets the
    // disc for the first time, and the user's own history is left alone.
    ::setenv("XDG_DATA_HOME", (work_ + "data").c_str(), 1);
    capture(c, work_, [this](platform::HeadlessFrontend& fe) { run(fe); });
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program's run ended with status " << status;
  const std::string png = work_ + "screen.png";
  const std::string text = masked(read_file(work_ + "capture.txt"), base_);
  const bool graph = fs::exists(png);
  ASSERT_FALSE(text.empty()) << "the program never waited after the keys";

  const std::string txt_file = EXPECTED + c.name + ".txt", png_file = EXPECTED + c.name + ".png";
  if (updating()) {
    std::ofstream(txt_file, std::ios::binary) << text;
    fs::remove(png_file);
    if (graph) fs::copy_file(png, png_file);
    GTEST_SKIP() << "wrote " << txt_file;
  }
  ASSERT_TRUE(fs::exists(txt_file)) << "no capture " << txt_file << " (tests/golden/update.sh writes it)";
  const std::string want = read_file(txt_file);
  EXPECT_EQ(want, text) << c.name << " differs from " << txt_file << ":\n" << diff(want, text);
  EXPECT_EQ(fs::exists(png_file), graph) << (graph ? "a graph screen without its PNG capture" : "a PNG capture but no graph");
  if (graph && fs::exists(png_file)) {
    const std::vector<std::uint8_t> a = png_rgb(png_file), b = png_rgb(png);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) differ += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    if (differ) {
      const std::string kept = std::string(TELVORN_TEST_TMP) + "/golden_" + c.name + ".actual.png";
      fs::copy_file(png, kept, fs::copy_options::overwrite_existing);
      ADD_FAILURE() << c.name << ": " << differ << " pixels differ from " << png_file << " (actual in " << kept << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, GoldenScreens, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
