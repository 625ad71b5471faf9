// The catalog's answers on a generated catalog whose truth is known: 10,000
// discs and 1,000,000 files in SQLite, a smaller one in PostgreSQL, every
// query of `catalog list` and `catalog find` against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "catalog/queries.h"
#include "catalog_fixture.h"
#include "generated_catalog.h"
#include "pg_server.h"

namespace {

using gencat::Generated;

// Puts verdicts in order so that worse means greater: good 0, degrading 1, and whatever else,
// damaged included, 2.
int rank(const std::string& v) { return v == "good" ? 0 : v == "degrading" ? 1 : 2; }

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& end) {
  // The size is checked first: with a shorter s the subtraction would wrap round and compare would
  // throw.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Runs each query on the catalog and works out the same answer from g in plain C++, without SQL.
// The catalog must hold exactly what g describes, as one extra disc would break the comparison of
// sets. Both database tests use it, so the two backends are held to the same answers.
void check_queries(catalog::Catalog& c, const Generated& g) {
  std::string error;
  // list: the filter and the truth of each disc.
  struct ListCase {
    const char* what;
    // Filled by position below: verdict, worse since, not scanned since, label. An empty string
    // leaves that condition out.
    catalog::ListFilter filter;
    std::function<bool(const gencat::Disc&)> truth;
  };
  // Relies on each disc having at least one scan and on its scans being in order of date, oldest
  // first.
  const auto newest = [](const gencat::Disc& d) -> const gencat::Scan& { return d.scans.back(); };
  const auto worse_since = [&](const std::string& date) {
    // The date is captured by value because the returned function outlives this call's parameter.
    return [date, newest](const gencat::Disc& d) {
      const gencat::Scan* before = nullptr;
      // Ends on the newest scan before the date. Dates compare as text: 2026-05-31T10:00:00Z is
      // before 2026-06-01, while a scan on 2026-06-01 itself is longer than the bare date and so
      // counts as since.
      for (const gencat::Scan& s : d.scans)
        if (s.date < date) before = &s;
      const gencat::Scan& now = newest(d);
      // Without a scan on each side of the date there is nothing to compare, so the disc is not
      // worse.
      if (!before || now.date < date) return false;
      const auto sectors = [](const gencat::Scan& s) { return report::bad_sector_count(s.runs); };
      // One measure that grew is enough: a disc damaged both times, with 3 bad sectors before and
      // 5 now, is worse though its verdict is the same.
      return rank(now.verdict) > rank(before->verdict) || sectors(now) > sectors(*before) ||
             now.runs.size() > before->runs.size() || now.zones.size() > before->zones.size();
    };
  };
  // The label truths fix the pattern rules: tax_* must find labels that start with Tax_, so case
  // is ignored, and in *0? the question mark takes exactly one character, so the zero is the last
  // but one.
  const std::vector<ListCase> lists = {
      {"all", {}, [](const gencat::Disc&) { return true; }},
      {"--verdict damaged", {"damaged", "", "", ""}, [&](const gencat::Disc& d) { return newest(d).verdict == "damaged"; }},
      {"--verdict good", {"good", "", "", ""}, [&](const gencat::Disc& d) { return newest(d).verdict == "good"; }},
      {"--worse-since 2026-06-01", {"", "2026-06-01", "", ""}, worse_since("2026-06-01")},
      {"--worse-since 2026-03-15", {"", "2026-03-15", "", ""}, worse_since("2026-03-15")},
      {"--not-scanned-since 2026-05-01", {"", "", "2026-05-01", ""},
       [&](const gencat::Disc& d) { return newest(d).date < "2026-05-01"; }},
      {"--label tax_*", {"", "", "", "tax_*"}, [](const gencat::Disc& d) { return d.label.rfind("Tax_", 0) == 0; }},
      {"--verdict degrading --label *0?", {"degrading", "", "", "*0?"},
       [&](const gencat::Disc& d) { return newest(d).verdict == "degrading" && d.label[d.label.size() - 2] == '0'; }},
  };
  for (const ListCase& lc : lists) {
    SCOPED_TRACE(lc.what);
    std::vector<catalog::DiscRow> rows;
    ASSERT_TRUE(catalog::list_discs(c, lc.filter, rows, error)) << error;
    std::set<std::string> got, want;
    for (const auto& r : rows) got.insert(r.fingerprint);
    for (const auto& d : g.discs)
      if (lc.truth(d)) want.insert(d.fingerprint);
    // The set would hide a repeated row, so its size is held against the number of rows.
    EXPECT_EQ(got.size(), rows.size()) << "a disc listed twice";
    EXPECT_EQ(got, want);
    // Two empty sets would be equal too; this makes sure the case has discs to find.
    EXPECT_FALSE(want.empty());
    for (const auto& r : rows) {
      const auto& d = *std::find_if(g.discs.begin(), g.discs.end(), [&](const auto& x) { return x.fingerprint == r.fingerprint; });
      EXPECT_EQ(r.verdict, newest(d).verdict);
      EXPECT_EQ(r.scans, d.scans.size());
      EXPECT_EQ(r.last_seen, newest(d).date);
      EXPECT_EQ(r.label, d.label);
    }
  }
  // find: the files and whether each is at risk at its disc's newest scan.
  struct FindCase {
    const char* pattern;
    // Takes both path and name, because a pattern that starts with a slash is matched against the
    // whole path and the others against the name alone.
    std::function<bool(const std::string& path, const std::string& name)> truth;
  };
  // In the photo case, 11 characters of prefix, one for the question mark and 4 of .jpg make the
  // 16 that the truth asks for.
  const std::vector<FindCase> finds = {
      {"tax-2009.pdf", [](const std::string&, const std::string& n) { return n == "tax-2009.pdf"; }},
      {"TAX-2009.PDF", [](const std::string&, const std::string& n) { return n == "tax-2009.pdf"; }},
      {"report-01*", [](const std::string&, const std::string& n) { return lower(n).rfind("report-01", 0) == 0; }},
      {"photo000012?.jpg", [](const std::string&, const std::string& n) { return n.rfind("photo000012", 0) == 0 && n.size() == 16; }},
      {"*3.txt", [](const std::string&, const std::string& n) { return ends_with(n, "3.txt"); }},
      {"/dir04/data*", [](const std::string& p, const std::string&) { return p.rfind("/dir04/data", 0) == 0; }},
      {"no-such-file.doc", [](const std::string&, const std::string&) { return false; }},
  };
  for (const FindCase& fc : finds) {
    SCOPED_TRACE(fc.pattern);
    std::vector<catalog::FoundFile> files;
    ASSERT_TRUE(catalog::find_files(c, fc.pattern, files, error)) << error;
    // The sector counts are reduced to yes or no here; an exact count is checked on one disc
    // further down.
    std::set<std::tuple<std::string, std::string, bool, bool>> got, want;
    for (const auto& f : files) got.insert({f.fingerprint, f.path, f.bad_sectors > 0, f.slow_sectors > 0});
    for (unsigned d = 0; d < g.discs.size(); ++d)
      for (unsigned f = 0; f < g.files_per_disc; ++f) {
        if (!fc.truth(g.path(d, f), g.name(d, f))) continue;
        // Only the newest scan decides the risk, and in it only one file per disc can be damaged
        // and one slow.
        const gencat::Scan& s = g.discs[d].scans.back();
        want.insert({g.discs[d].fingerprint, g.path(d, f), !s.runs.empty() && f == g.damaged_file(d),
                     !s.zones.empty() && f == g.slow_file(d)});
      }
    EXPECT_EQ(got.size(), files.size()) << "a file found twice";
    EXPECT_EQ(got, want);
  }
  // A file of a damaged disc found with its risk (the truth's own example).
  for (unsigned d = 0; d < g.discs.size(); ++d) {
    if (g.discs[d].scans.back().verdict != "damaged") continue;
    std::vector<catalog::FoundFile> files;
    ASSERT_TRUE(catalog::find_files(c, g.path(d, g.damaged_file(d)), files, error)) << error;
    // The same path may be on other discs, so the result is picked out by its fingerprint.
    const auto mine = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.fingerprint == g.discs[d].fingerprint; });
    ASSERT_NE(mine, files.end());
    // The disc's whole count is expected for this one file, so the generated bad runs must all lie
    // inside it.
    EXPECT_EQ(mine->bad_sectors, report::bad_sector_count(g.discs[d].scans.back().runs));
    EXPECT_TRUE(mine->at_risk());
    // The first damaged disc is enough.
    break;
  }
}

TEST(CatalogQueries, ListAndFindOnTenThousandDiscsAndAMillionFiles) {
  const std::string data = cattest::fresh_data_home();
  std::string error;
  auto c = catalog::Catalog::open(data + "catalog.sqlite", error);
  ASSERT_TRUE(c) << error;
  // 10,000 discs of 100 files each make the million.
  const Generated g = gencat::generate(10000, 100);
  ASSERT_TRUE(gencat::fill(*c, g, error)) << error;
  check_queries(*c, g);
}

TEST(CatalogQueries, ListAndFindInPostgres) {
  PG_DATABASE_OR_SKIP(url);
  // The returned folder is not needed, but the call is: opening a catalog takes in the history
  // folders of the data home, and scans left there would add discs that g does not know.
  cattest::fresh_data_home();
  std::string error;
  auto c = catalog::Catalog::open(url, error);
  ASSERT_TRUE(c) << error;
  // 1,000 discs of 40 files, 40,000 in all.
  const Generated g = gencat::generate(1000, 40);
  ASSERT_TRUE(gencat::fill(*c, g, error)) << error;
  check_queries(*c, g);
}

}  // namespace
