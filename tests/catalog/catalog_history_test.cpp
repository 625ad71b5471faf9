// The catalog as the history's home: history folders of before are taken
// in once and `history` prints from the catalog what it printed from them;
// a scan is there once whoever records it again; an export moves a catalog
// whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "catalog/catalog.h"
#include "catalog/queries.h"
#include "catalog_fixture.h"
#include "cli/cli_fixture.h"
#include "cli/disc_health.h"
#include "pg_server.h"

namespace {

namespace fs = std::filesystem;
using namespace cattest;

std::size_t count_of(catalog::Catalog& c, const std::string& sql) {
  std::vector<stores::Row> rows;
  std::string error;
  EXPECT_TRUE(c.store().run(sql, {}, &rows, error)) << error;
  return rows.empty() || !rows[0][0] ? 0 : std::stoul(*rows[0][0]);
}

// 50 scans over 10 discs written as history folders; `history` of each
// disc, text and JSON, from the catalog equals what it printed from the
// folder (the place it names, now the catalog, aside).
TEST(CatalogHistory, AnImportedHistoryPrintsAsTheFoldersDid) {
  const std::string data = fresh_data_home();
  std::map<std::string, std::vector<report::HistoryRecord>> folders;
  for (unsigned d = 0; d < 10; ++d)
    for (unsigned k = 0; k < 5; ++k) {
      const report::HistoryRecord r = varied_record(d, k);
      std::string error;
      ASSERT_EQ(report::append_history(report::disc_history_dir(r.fingerprint), r, error), 0) << error;
    }
  // What the folders say, read as `history` read them before the catalog.
  std::map<std::string, std::pair<std::string, std::string>> before;
  for (unsigned d = 0; d < 10; ++d) {
    const std::string fp = fingerprint_of(d);
    std::vector<std::string> warnings;
    const auto records = report::load_history(report::disc_history_dir(fp), warnings);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(warnings.empty());
    before[fp] = {cli::history_report("DISC", fp, "HERE", records, false),
                  cli::history_report("DISC", fp, "HERE", records, true)};
  }
  std::string error;
  std::vector<std::string> warnings;
  auto c = catalog::Catalog::open(data + "catalog.sqlite", error, &warnings);
  ASSERT_TRUE(c) << error;
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM scans"), 50u);
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM discs"), 10u);
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM bad_runs"), 10u * (0 + 1 + 2 + 3 + 4));
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM slow_zones"), 10u * 2);
  for (const auto& [fp, printed] : before) {
    std::vector<report::HistoryRecord> records;
    ASSERT_TRUE(c->scans_of(fp, records, error)) << error;
    EXPECT_EQ(cli::history_report("DISC", fp, "HERE", records, false), printed.first) << fp;
    EXPECT_EQ(cli::history_report("DISC", fp, "HERE", records, true), printed.second) << fp;
  }
  // The folders stay; a catalog opened again takes nothing in twice.
  EXPECT_EQ(std::distance(fs::directory_iterator(data + "discs"), fs::directory_iterator()), 10);
  c.reset();
  c = catalog::Catalog::open(data + "catalog.sqlite", error, &warnings);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM scans"), 50u);
  EXPECT_EQ(count_of(*c, "SELECT COUNT(DISTINCT scan_key) FROM scans"), 50u);
  // WAL, and the schema's version.
  EXPECT_TRUE(fs::exists(data + "catalog.sqlite-wal"));
  EXPECT_EQ(count_of(*c, "SELECT MAX(version) FROM schema_version"), static_cast<std::size_t>(catalog::SCHEMA_VERSION));
}

// The program: a disc's folder of before is in `history` from the catalog,
// and stays there when the folder is gone.
TEST(CatalogHistory, TheProgramsHistoryReadsTheCatalog) {
  using namespace clitest;
  const std::string data = fresh_data_home();
  TestDisc disc = make_test_disc();
  const std::string drive = make_profile(disc, "clean", "speed = 8\n");
  const RunResult first = telvorn(disc.dir, "scan --clock=virtual --json " + quote(drive));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(py(first.out, "d['catalog']"), data + "catalog.sqlite");
  // Made a folder of before the catalog: no catalog, no key in the file.
  const std::string kept = py(first.out, "d['history_file']");
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(data + "catalog.sqlite" + end);
  std::string text = read_text(kept);
  const std::size_t at = text.find(",\"scan_key\":\"");
  ASSERT_NE(at, std::string::npos);
  write_text(kept, text.erase(at, 13 + 32 + 1));
  ASSERT_EQ(py(text, "'scan_key' in d"), "False");

  const RunResult h = telvorn(disc.dir, "history " + quote(drive));
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_NE(h.out.find("Scans kept  1 (at most 50) in " + data + "catalog.sqlite\n"), std::string::npos) << h.out;
  fs::remove(kept);
  const RunResult again = telvorn(disc.dir, "history --json " + quote(drive));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(py(again.out, "[s['verdict'] for s in d['scans']], d['scans'][0]['date']"),
            "['good'] " + py(text, "d['date']"));
  // A second scan compares with the first, from the catalog alone.
  const RunResult second = telvorn(disc.dir, "scan --clock=virtual --json " + quote(drive));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(py(second.out, "d['changes']['since']"), py(text, "d['date']"));
  // --catalog points elsewhere: a new catalog there has the folders' scans
  // (the second one), not the first one, whose file is gone.
  const RunResult other = telvorn(disc.dir, "history --json --catalog " + quote(disc.dir + "/other.sqlite") + " " + quote(drive));
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(py(other.out, "len(d['scans']), d['directory']"), "1 " + disc.dir + "/other.sqlite");
  const RunResult bad = telvorn(disc.dir, "history --catalog /proc/no/such.sqlite " + quote(drive));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("the catalog /proc/no/such.sqlite cannot be opened"), std::string::npos) << bad.err;
}

// A scan recorded again under its key (a retry, a second station, an
// import) is there once; one under another key is another scan.
TEST(CatalogHistory, AScanIsRecordedOnceByItsKey) {
  const std::string data = fresh_data_home();
  std::string error;
  auto c = catalog::Catalog::open(data + "catalog.sqlite", error);
  ASSERT_TRUE(c) << error;
  report::HistoryRecord r = varied_record(1, 3);
  r.scan_key = catalog::new_scan_key();
  const std::vector<catalog::FileRow> files = {{"/A.TXT", 20, 100}, {"/DIR/B.DAT", 30, 5000}};
  const bool cases[] = {true, false, false};
  for (bool expected : cases) {
    bool added = !expected;
    ASSERT_TRUE(c->record_scan(r, &files, error, &added)) << error;
    EXPECT_EQ(added, expected);
  }
  r.scan_key = catalog::new_scan_key();
  bool added = false;
  ASSERT_TRUE(c->record_scan(r, &files, error, &added)) << error;
  EXPECT_TRUE(added);
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM scans"), 2u);
  EXPECT_EQ(count_of(*c, "SELECT scans FROM discs"), 2u);
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM bad_runs"), 2u * 3);
  EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM files"), 2u);
}

// A catalog of a newer telvorn is refused, not written into.
TEST(CatalogHistory, ANewerSchemaIsRefused) {
  const std::string data = fresh_data_home();
  std::string error;
  {
    auto c = catalog::Catalog::open(data + "catalog.sqlite", error);
    ASSERT_TRUE(c) << error;
    ASSERT_TRUE(c->store().run("INSERT INTO schema_version (version) VALUES (?)",
                               {std::to_string(catalog::SCHEMA_VERSION + 1)}, nullptr, error))
        << error;
  }
  EXPECT_FALSE(catalog::Catalog::open(data + "catalog.sqlite", error));
  EXPECT_EQ(error, "the catalog " + data + "catalog.sqlite: its schema is version " +
                       std::to_string(catalog::SCHEMA_VERSION + 1) + ", newer than this telvorn's (" +
                       std::to_string(catalog::SCHEMA_VERSION) + ")");
}

// Export, import into an empty catalog, export again: the same document;
// importing it once more adds nothing. In SQLite and into PostgreSQL.
void round_trip(const std::string& into) {
  const std::string data = fresh_data_home();
  std::string error;
  auto a = catalog::Catalog::open(data + "a.sqlite", error);
  ASSERT_TRUE(a) << error;
  for (unsigned d = 0; d < 4; ++d)
    for (unsigned k = 0; k < 3; ++k) {
      report::HistoryRecord r = varied_record(d, k);
      r.scan_key = catalog::new_scan_key();
      const std::vector<catalog::FileRow> files = {{"/K" + std::to_string(k) + ".TXT", 20 + k, 100},
                                                   {"/DIR/\xC3\xA9t\xC3\xA9.DAT", 30, 5000}};
      ASSERT_TRUE(a->record_scan(r, &files, error)) << error;
    }
  ASSERT_TRUE(catalog::set_note(*a, fingerprint_of(2), "shelf 4, box \"B\"", error)) << error;
  std::string exported;
  ASSERT_TRUE(catalog::export_json(*a, exported, error)) << error;
  auto b = catalog::Catalog::open(into.empty() ? data + "b.sqlite" : into, error);
  ASSERT_TRUE(b) << error;
  catalog::ImportCount n;
  ASSERT_TRUE(catalog::import_json(*b, exported, n, error)) << error;
  EXPECT_EQ(n.discs, 4u);
  EXPECT_EQ(n.scans_added, 12u);
  EXPECT_EQ(n.scans_known, 0u);
  std::string again;
  ASSERT_TRUE(catalog::export_json(*b, again, error)) << error;
  EXPECT_EQ(again, exported);
  catalog::ImportCount m;
  ASSERT_TRUE(catalog::import_json(*b, exported, m, error)) << error;
  EXPECT_EQ(m.scans_added, 0u);
  EXPECT_EQ(m.scans_known, 12u);
  EXPECT_FALSE(catalog::import_json(*b, exported.substr(0, exported.size() / 2), m, error));
  EXPECT_EQ(error, "not a catalog export of telvorn");
}

TEST(CatalogHistory, AnExportMovesTheCatalogWhole) { round_trip(""); }

TEST(CatalogHistory, AnExportMovesIntoPostgres) {
  PG_DATABASE_OR_SKIP(url);
  round_trip(url);
}

}  // namespace
