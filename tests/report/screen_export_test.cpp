// The export key F9 on the screens, pressed as a user would: during and at
// the end of a scan, in the table of error sectors and in the table of
// drive characteristics. The PNG must decode to 640x480, the CSVs parse and
// the mapfile read in GNU ddrescuelog.
#include "report/screen_export.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "contents/disc_fixture.h"
#include "measure/drive_file.h"
#include "measure/drive_table.h"
#include "measure/schedule_graph.h"
#include "measure/drive_records_fixture.h"
#include "platform/dos/program_dir.h"
#include "report/mapfile.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_engine.h"
#include "scan/scan_fixture.h"
#include "ui/export_key.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t KEY_ESC = 0x011B;

class ScreenExport : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    dir = disctest::fresh_dir("cwd");
    old_dir = fs::current_path();
    fs::current_path(dir);
    ui::export_hook = report::export_screen;
  }
  void TearDown() override {
    ui::export_hook = nullptr;
    fs::current_path(old_dir);
    ScanTest::TearDown();
  }
  // Files of the current directory whose names start with prefix.
  std::vector<std::string> saved(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // YYYYMMDD of the system's date: the names of saved files take the wall
  // clock, never the virtual clock the test runs on (set to 1995).
  static std::string wall_date() {
    const platform::LocalTime t = platform::wall_clock_time();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
    return text;
  }
  static std::string read(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The rows of a CSV file as Python's csv module reads them, one per line.
  static std::string parsed_csv(const std::string& name) {
    int status = 0;
    const std::string out = disctest::capture(
        "/usr/bin/python3 -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline=\"\")): print(\"|\".join(r))' " +
            disctest::quote(name),
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // The notice: what was saved, then the directory, or as much of its end
  // as the row holds.
  bool shows_saved(std::string row, const std::string& what) const {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row.rfind(" " + what, 0) != 0) return false;
    const std::string where = row.substr(what.size() + 1);
    if (where == dir) return true;
    return where.size() > 3 && where.rfind("...", 0) == 0 &&
           dir.substr(dir.size() - (where.size() - 3)) == where.substr(3);
  }
  // A whole scan, blocks of 100, of a 2000-sector disc whose sector 1020 fails.
  void scan_past_a_bad_sector(int efficiency) {
    add_blank_disc(2000, {{{1020, 1020}}, {}});
    set_scan(100, efficiency, 1);
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
    frontend.key(0x1C0D);
    scan::run_scan();
  }
  std::string bottom_row() const {
    return frontend.row_text(ui::top_rows() + ui::screen_rows - 1, 0, ui::screen_cols);
  }

  std::string dir;
  fs::path old_dir;
};

TEST_F(ScreenExport, ScanDiagramAndErrorTableSaveWhatTheyShow) {
  add_blank_disc(20000, {{{1000, 1002}, {15020, 15020}}, {{7001, 1}}});
  set_scan(50, 100, 3);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  // F9 while the scan runs, then F9 and a key at its end message.
  frontend.wait_ms(300);
  frontend.key(ui::KEY_F9);
  frontend.key(ui::KEY_F9);
  // The notice on the graph's bottom line, in light green, after the save.
  int notice_pixels = 0;
  frontend.call([&] {
    for (int y = 470; y < 480; ++y)
      for (int x = 0; x < 640; ++x) notice_pixels += platform::framebuffer().at(x, y) == 10;
  });
  frontend.key(0x1C0D);
  scan::run_scan();
  EXPECT_GT(notice_pixels, 500);
  ASSERT_EQ(platform::pending_error().load(), 0);

  const std::vector<std::string> pngs = saved("telvorn-graph-");
  ASSERT_FALSE(pngs.empty());
  const std::string today = wall_date();
  for (const std::string& name : pngs) {
    EXPECT_EQ(name.substr(14, 8), today) << name;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, name.c_str()), 0) << name;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << name;
  }

  // The table of error sectors: F9, then the notice stays until Esc.
  frontend.key(ui::KEY_F9);
  std::string row;
  frontend.call([&] { row = bottom_row(); });
  frontend.key(KEY_ESC);
  scan::show_bad_sector_table();
  const std::vector<std::string> files = saved("telvorn-errors-");
  ASSERT_EQ(files.size(), 2u);
  const std::string csv = files[0].substr(files[0].size() - 4) == ".csv" ? files[0] : files[1];
  const std::string map = csv.substr(0, csv.size() - 4) + ".map";
  EXPECT_TRUE(shows_saved(row, "Saved " + map + ", .csv in ")) << row;
  EXPECT_EQ(parsed_csv(csv), "first_sector|count|type\n1000|3|fatal\n7001|1|non-fatal\n15020|1|fatal\n");
  EXPECT_EQ(disctest::capture("ddrescuelog -b2048 -l- " + map), "1000\n1001\n1002\n7001\n15020\n");
  EXPECT_EQ(disctest::capture("ddrescuelog -b2048 -l? " + map), "");
  report::Mapfile m;
  std::string error;
  ASSERT_TRUE(report::read_mapfile(map, m, error)) << error;
  EXPECT_EQ(report::runs_of_statuses(report::sector_statuses(m, 20000, 2048)), report::bad_table_runs());
}

TEST_F(ScreenExport, ErrorTableMapfileLeavesWhatTheScanSkippedUntried) {
  // Efficiency 50: half of every block is read, a failed one to its end.
  scan_past_a_bad_sector(50);
  const std::vector<std::string> names = report::save_export(ui::ExportScreen::ERROR_TABLE, "test");
  ASSERT_EQ(names.size(), 2u);
  std::string untried;
  for (int s = 0; s < 2000; ++s)
    if (s % 100 >= 50 && s / 100 != 10) untried += std::to_string(s) + "\n";
  EXPECT_EQ(disctest::capture("ddrescuelog -b2048 -l? " + names[0]), untried);
  EXPECT_EQ(disctest::capture("ddrescuelog -b2048 -l- " + names[0]), "1020\n");
}

TEST_F(ScreenExport, DriveTableSavesEveryRecordWithItsCacheSpeeds) {
  const std::string program = dir + "/";
  platform::set_program_dir(program);
  const drivetest::Bytes bytes = drivetest::records_bytes(
      {{"FAST, \"QUOTED\" 52X", 7800, 80, 140, 95, 80, 1000}, {"SLOW 4X", 600, 250, 400, 300, 260, 20}});
  std::ofstream(program + "cdd.lst", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  frontend.key(ui::KEY_F9);
  std::string row;
  frontend.call([&] { row = bottom_row(); });
  frontend.key(KEY_ESC);
  measure::show_drive_table();
  platform::set_program_dir("");
  const std::vector<std::string> files = saved("telvorn-drives-");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(shows_saved(row, "Saved " + files[0] + " in ")) << row;

  std::string want = "name|transfer_rate_kbps|average_seek_ms|full_access_ms|middle_access_ms|third_access_ms";
  for (int k = 1; k <= 96; ++k) want += "|cache_" + std::to_string(k);
  want += "\n";
  const auto line = [](const std::string& name, const char* values, int base) {
    std::string l = name + "|" + values;
    for (int k = 0; k < 96; ++k) l += "|" + std::to_string(base + 3 * k);
    return l + "\n";
  };
  // In the table's order (by model name).
  want += line("FAST, \"QUOTED\" 52X", "7800|80|140|95|80", 1000);
  want += line("SLOW 4X", "600|250|400|300|260", 20);
  EXPECT_EQ(parsed_csv(files[0]), want);
}

TEST_F(ScreenExport, ScheduleGraphSavesItsScreen) {
  const std::string program = dir + "/";
  platform::set_program_dir(program);
  const drivetest::Bytes bytes = drivetest::records_bytes({{"ONE 52X", 7800, 80, 140, 95, 80, 1000}});
  std::ofstream(program + "cdd.lst", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::vector<std::uint8_t> shown;
  frontend.call([&] {
    for (int y = 0; y < 480; ++y) shown.insert(shown.end(), platform::framebuffer().row(y), platform::framebuffer().row(y) + 640);
  });
  frontend.key(ui::KEY_F9);
  frontend.key(KEY_ESC);
  measure::show_schedule();
  platform::set_program_dir("");
  const std::vector<std::string> pngs = saved("telvorn-graph-");
  ASSERT_EQ(pngs.size(), 1u);
  // The PNG is the screen as it was shown, before the notice.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, pngs[0].c_str()), 0);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
  ASSERT_EQ(shown.size(), 640u * 480u);
  int differ = 0, lit = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool black = rgb[3 * i] == 0 && rgb[3 * i + 1] == 0 && rgb[3 * i + 2] == 0;
    differ += black != (shown[i] == 0);
    lit += !black;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(lit, 1000);
}

// A save that fails says why on the graph's bottom line, as a notice.
TEST_F(ScreenExport, AFailedSaveSaysWhy) {
  const std::string gone = dir + "/gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  ASSERT_TRUE(platform::enter_graph_screen());
  report::export_screen(ui::ExportScreen::GRAPH);
  const std::vector<platform::ScreenText>& texts = platform::screen_texts();
  ASSERT_FALSE(texts.empty());
  const platform::ScreenText& notice = texts.back();
  platform::closegraph();
  fs::current_path(dir);
  EXPECT_TRUE(notice.notice);
  EXPECT_EQ(notice.text.rfind("Could not save into ", 0), 0u) << notice.text;
  EXPECT_NE(notice.text.find(": No such file or directory"), std::string::npos) << notice.text;
}

// The program often runs as root in a directory others can write: a link
// planted at an export's name must not make it write the link's target.
TEST_F(ScreenExport, ALinkPlantedAtTheNameIsReplacedNeverFollowed) {
  scan_past_a_bad_sector(100);
  const std::string target = dir + "/target";
  const struct {
    ui::ExportScreen screen;
    const char* name;
  } cases[] = {{ui::ExportScreen::ERROR_TABLE, "telvorn-errors-test.map"},
               {ui::ExportScreen::ERROR_TABLE, "telvorn-errors-test.csv"},
               {ui::ExportScreen::GRAPH, "telvorn-graph-test.png"}};
  for (const auto& c : cases) {
    std::ofstream(target) << "keep";
    for (const auto& other : cases) fs::remove(other.name);
    fs::create_symlink(target, c.name);
    EXPECT_FALSE(report::save_export(c.screen, "test").empty()) << c.name;
    EXPECT_EQ(read(target), "keep") << c.name;
    EXPECT_FALSE(fs::is_symlink(c.name)) << c.name;
    EXPECT_GT(fs::file_size(c.name), 0u) << c.name;
  }
}

TEST(ReportCsv, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(report::csv_field("plain"), "plain");
  EXPECT_EQ(report::csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(report::csv_field("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(report::csv_field("two\nlines"), "\"two\nlines\"");
}

}  // namespace
