// `telvorn catalog` as a script sees it: a damaged disc scanned, then found
// by a file's name with its risk, listed by verdict, noted, shown, exported
// and imported into another catalog; wrong words get exit status 2.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "cli/cli_fixture.h"

namespace {

using namespace clitest;

// The steps build on each other and share one disc folder and one data home: the scan fills the
// default catalog, the note goes into it, the export carries both, and the import puts them into a
// second catalog. The ASSERTs stop the test where a later step would have nothing to work on.
TEST(CatalogCommand, FindListNoteShowExportImport) {
  const std::string data = cattest::fresh_data_home();
  TestDisc disc = make_test_disc();
  const std::uint32_t b = disc.file("/DIR/B.DAT").lba;
  // One unreadable sector, the second of B.DAT: if the file starts at 30, sector 31 fails. That
  // gives the single bad sector, single bad run and damaged verdict expected below.
  const std::string drive = make_profile(disc, "bad", "speed = 52\nunreadable = " + std::to_string(b + 1) + "\n");
  const RunResult scan = telvorn(disc.dir, "scan --clock=virtual --json " + quote(drive));
  // Status 1 is the expected end of a scan that found damage, not a failure to run.
  ASSERT_EQ(scan.status, 1) << scan.err;
  const std::string fp = py(scan.out, "d['fingerprint']");

  // The pattern is in lower case and the file is B.DAT, so this also checks that case is ignored.
  const RunResult found = telvorn(disc.dir, "catalog find 'b.*' --json");
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(py(found.out, "[(f['fingerprint'], f['label'], f['path'], f['bad_sectors'], f['at_risk']) for f in d['files']]"),
            "[('" + fp + "', 'CLITEST', '/DIR/B.DAT', 1, True)]");
  // The same damaged disc, but a file the bad sector does not touch: risk is told per file, not
  // per disc.
  const RunResult safe = telvorn(disc.dir, "catalog find A.TXT");
  ASSERT_EQ(safe.status, 0) << safe.err;
  EXPECT_NE(safe.out.find(fp + "  CLITEST           not at risk                /A.TXT\n1 file\n"), std::string::npos) << safe.out;

  // The fingerprint is known only once the scan has run, so [F] stands for a list of this one disc
  // and is replaced in the loop. --worse-since finds nothing even from 2000, because a single scan
  // has no earlier one to be worse than.
  struct {
    const char* args;
    const char* listed;  // the discs' fingerprints, in Python's words
  } lists[] = {{"", "[F]"}, {"--verdict damaged", "[F]"}, {"--verdict good", "[]"}, {"--label 'cli*'", "[F]"},
               {"--label 'other*'", "[]"}, {"--not-scanned-for 1", "[]"}, {"--worse-since 2000-01-01", "[]"}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.args);
    const RunResult r = telvorn(disc.dir, std::string("catalog list --json ") + l.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = l.listed;
    if (want == "[F]") want = "['" + fp + "']";
    EXPECT_EQ(py(r.out, "[x['fingerprint'] for x in d['discs']]"), want);
  }
  const RunResult table = telvorn(disc.dir, "catalog list");
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')), "Fingerprint       Verdict    Last scan             Scans  Bad runs  Slow zones  Label");
  EXPECT_NE(table.out.find(fp + "  damaged    "), std::string::npos) << table.out;
  // Read across the header's columns: 1 scan, 1 bad run, 0 slow zones, then the label.
  EXPECT_NE(table.out.find("      1         1           0  CLITEST\n1 disc\n"), std::string::npos) << table.out;

  // The note holds a raw escape byte. The text output must spell it as the four characters \x1B so
  // that it cannot act on a terminal, while JSON must give the byte back unchanged.
  ASSERT_EQ(telvorn(disc.dir, "catalog note " + fp + " 'shelf 3, \x1b[2J box'").status, 0);
  const RunResult shown = telvorn(disc.dir, "catalog show " + fp);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Note        shelf 3, \\x1B[2J box\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Files       4\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("damaged    1 bad runs (1 fatal), 0 slow zones  SIMTEST"), std::string::npos) << shown.out;

  const RunResult exported = telvorn(disc.dir, "catalog export --json");
  ASSERT_EQ(exported.status, 0) << exported.err;
  write_text(disc.dir + "/export.json", exported.out);
  const std::string other = "--catalog " + quote(disc.dir + "/other.sqlite");
  // The import names its file without a folder, so it relies on the program running in disc.dir,
  // where the export was just written.
  const RunResult imported = telvorn(disc.dir, "catalog import export.json --json " + other);
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The other catalog took in this machine's folders on opening: the scan
  // was known by then, and the note came with the export.
  EXPECT_EQ(py(imported.out, "d['discs'], d['scans_added'] + d['scans_known']"), "1 1");
  EXPECT_EQ(py(telvorn(disc.dir, "catalog show --json " + fp + " " + other).out, "d['note'], d['files'], len(d['history'])"),
            "shelf 3, \x1b[2J box 4 1");

  struct {
    const char* args;
    // Only the start of the error output is compared, since some messages go on with the catalog's
    // place or the reason. An entry that ends in a newline fixes its whole first line.
    const char* said;
  } wrong[] = {
      {"catalog show 0123456789abcdef", "telvorn: no disc 0123456789abcdef in the catalog "},
      {"catalog note 0123456789abcdef x", "telvorn: no disc 0123456789abcdef in the catalog "},
      {"catalog list --verdict bad", "telvorn: --verdict takes good, degrading or damaged\n"},
      {"catalog list --worse-since yesterday", "telvorn: --worse-since takes a date as YYYY-MM-DD\n"},
      {"catalog find", "telvorn: find needs a NAME-PATTERN\n"},
      {"catalog frob", "telvorn: catalog has no command 'frob' (try --help)\n"},
      {"catalog import nothing.json", "telvorn: nothing.json cannot be read\n"},
      {"catalog list --catalog postgresql:///x?host=/nonexistent", "telvorn: the catalog server cannot be reached: "},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.args);
    const RunResult r = telvorn(disc.dir, w.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, std::string(w.said).size()), w.said);
    // Errors go to the error output alone, so a script that reads the normal output never takes a
    // message for data.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
