// Stations writing into one catalog at once: 8 programs, each with its own
// data folder, scanning the same disc 50 times, all into one SQLite file or
// one PostgreSQL server. Every scan is recorded once: 400 rows, 400 keys,
// the keys the stations' own history files hold, and the disc's count.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "catalog/catalog.h"
#include "catalog_fixture.h"
#include "cli/cli_fixture.h"
#include "pg_server.h"
#include "report/json_read.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

constexpr int STATIONS = 8;
constexpr int SCANS = 50;

// Checks either store, given a file path or a server URL. It returns void because the ASSERT
// macros return from it.
void writers(const std::string& location) {
  cattest::fresh_data_home();
  TestDisc disc = make_test_disc();
  const std::string drive = make_profile(disc, "clean", "speed = 52\n");
  std::string script;
  for (int s = 0; s < STATIONS; ++s) {
    const std::string home = disc.dir + "/station" + std::to_string(s);
    // Each station is a background subshell, so its own 50 scans follow one another while the
    // eight loops overlap. A scan that fails adds its number and exit status to the station's .err
    // file, next to anything the program printed there itself.
    script += "(for i in $(seq " + std::to_string(SCANS) + "); do XDG_DATA_HOME=" + quote(home) + " " + quote(program()) +
              " scan --clock=virtual --catalog " + quote(location) + " " + quote(drive) + " >/dev/null 2>>" +
              quote(home + ".err") + " </dev/null || echo \"scan $i: exit $?\" >>" + quote(home + ".err") + "; done) & ";
  }
  int status = 0;
  // A plain wait returns 0 whatever the background loops returned, so this status can't show a
  // failed scan; the .err files checked below do that.
  capture("cd " + quote(disc.dir) + " && " + script + "wait", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> filed;
  for (int s = 0; s < STATIONS; ++s) {
    const std::string home = disc.dir + "/station" + std::to_string(s);
    EXPECT_EQ(read_text(home + ".err"), "") << "station " << s;
    for (const auto& disc_dir : fs::directory_iterator(home + "/telvorn/discs"))
      for (const auto& file : fs::directory_iterator(disc_dir.path())) {
        if (file.path().filename().string().rfind("scan-", 0) != 0) continue;  // the folder's lock
        const auto doc = report::parse_json(read_text(file.path()));
        ASSERT_TRUE(doc && doc->get("scan_key")) << file.path();
        // The set folds equal keys together, so the size of 400 below also shows that no two scans
        // made the same key.
        filed.insert(doc->get("scan_key")->text);
      }
  }
  EXPECT_EQ(filed.size(), static_cast<std::size_t>(STATIONS * SCANS));
  std::string error;
  auto c = catalog::Catalog::open(location, error);
  ASSERT_TRUE(c) << error;
  std::vector<stores::Row> rows;
  ASSERT_TRUE(c->store().run("SELECT scan_key FROM scans", {}, &rows, error)) << error;
  std::set<std::string> recorded;
  for (const auto& r : rows) recorded.insert(*r[0]);
  // Rows are counted apart from the set: a key stored twice would leave recorded equal to filed
  // but give 401 rows.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(STATIONS * SCANS));
  EXPECT_EQ(recorded, filed);
  rows.clear();
  ASSERT_TRUE(c->store().run("SELECT scans FROM discs", {}, &rows, error)) << error;
  // The stations share one disc row, and a lost update of its counter would leave it below 400.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], std::to_string(STATIONS * SCANS));
}

TEST(CatalogWriters, EightStationsIntoOneSqliteFile) {
  writers(disctest::fresh_dir("shared") + "/catalog.sqlite");
}

TEST(CatalogWriters, EightStationsIntoOnePostgresServer) {
  PG_DATABASE_OR_SKIP(url);
  writers(url);
}

}  // namespace
