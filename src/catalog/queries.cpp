/*
 * Answers the questions asked of the catalog (lists of discs, files by name, one disc in detail)
 * and carries it out to JSON and back. SQL narrows the rows first, and glob_match then decides in
 * memory where letter case or wildcards matter. Rows come back as optional texts, which text and
 * count turn into plain values. Import goes through the same recording path as a live scan, one
 * transaction for each disc, so repeating it adds no scan twice.
 */
#include "catalog/queries.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "report/json.h"
#include "report/fingerprint.h"
#include "report/json_read.h"

namespace catalog {

namespace {

using stores::Dialect;
using stores::Row;
using stores::Value;

std::string text(const Value& v) { return v ? *v : std::string(); }
// NULL becomes 0, which is what a disc without a newest scan gets for its joined numbers.
std::uint64_t count(const Value& v) { return v ? std::strtoull(v->c_str(), nullptr, 10) : 0; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// disc_row reads these by position, so the order here and the indexes there must change together.
// A query using them must name the tables d and s, and may add columns only after the twelfth.
constexpr const char* DISC_COLUMNS =
    "d.fingerprint, d.label, d.sectors, d.first_seen, d.last_seen, d.last_verdict, d.scans, d.note,"
    " s.bad_runs, s.fatal_runs, s.bad_sectors, s.slow_zones";

DiscRow disc_row(const Row& r) {
  DiscRow d;
  d.fingerprint = text(r[0]);
  d.label = text(r[1]);
  d.sectors = count(r[2]);
  d.first_seen = text(r[3]);
  d.last_seen = text(r[4]);
  d.verdict = text(r[5]);
  d.scans = count(r[6]);
  d.note = text(r[7]);
  d.bad_runs = count(r[8]);
  d.fatal_runs = count(r[9]);
  d.bad_sectors = count(r[10]);
  d.slow_zones = count(r[11]);
  return d;
}

// A LIKE pattern of a glob, with \ as its escape.
std::string like_of(const std::string& glob) {
  // "a_b*.t?t" becomes "a\_b%.t_t": the wildcards are translated, and characters special to LIKE
  // are escaped so that they match themselves.
  std::string out;
  for (char c : glob) {
    if (c == '*') out += '%';
    else if (c == '?') out += '_';
    else if (c == '%' || c == '_' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// Loads the runs or zones of one scan. The table name goes into the SQL as it stands, because a
// name cannot be bound, and callers here pass literals. On failure the list returned is empty, so
// ok has to be checked before using it.
std::vector<report::BadRunEntry> runs_of(Catalog& c, const char* table, const std::string& scan_id, std::string& error,
                                         bool& ok) {
  std::vector<Row> rows;
  std::vector<report::BadRunEntry> runs;
  ok = c.store().run(std::string("SELECT first_sector, sectors FROM ") + table + " WHERE scan_id = ?", {scan_id}, &rows,
                     error);
  // Only the extent counts for the overlap sums, so every run is marked as not fatal.
  for (const Row& r : rows) runs.push_back({count(r[0]), count(r[1]), false});
  return report::normalise_runs(std::move(runs));
}

}  // namespace

// Matches the whole text byte by byte and ignores ASCII letter case. With "*.txt" and "a.txt.txt"
// the star first takes "a", the pattern runs out at the second dot, and the search goes back until
// the star holds "a.txt".
bool glob_match(const std::string& glob, const std::string& s) {
  // Iterative with one point to go back to: linear enough for names.
  std::size_t g = 0, t = 0, star = std::string::npos, mark = 0;
  const auto same = [](char a, char b) {
    const auto low = [](char x) { return x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x; };
    return low(a) == low(b);
  };
  while (t < s.size()) {
    // A star in the pattern is excluded here, or a star in the text would use it up as a plain
    // character.
    if (g < glob.size() && (glob[g] == '?' || (glob[g] != '*' && same(glob[g], s[t])))) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      // The star starts out matching nothing; star and mark remember where to resume.
      star = g++;
      mark = t;
    } else if (star != std::string::npos) {
      // After a mismatch the latest star takes one more byte and the rest of the pattern is tried
      // again.
      g = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // The text is used up, so the pattern must be too: "a?" does not match "a".
  return g == glob.size();
}

// Builds one statement from the filters that are set. Each condition adds its parameters in the
// order of its question marks, so the two must be kept in step.
bool list_discs(Catalog& c, const ListFilter& f, std::vector<DiscRow>& out, std::string& error) {
  std::string sql = std::string("SELECT ") + DISC_COLUMNS;
  std::vector<Value> params;
  if (!f.worse_since.empty()) {
    // Worse: the newest scan against the newest before the date, by verdict
    // or by more bad sectors, fatal runs or slow zones.
    sql += ", b.verdict FROM discs d JOIN scans s ON s.id = d.last_scan"
           " JOIN scans b ON b.id = (SELECT x.id FROM scans x WHERE x.fingerprint = d.fingerprint AND x.date < ?"
           " ORDER BY x.date DESC, x.id DESC LIMIT 1)"
           " WHERE s.date >= ? AND (s.verdict_rank > b.verdict_rank OR s.bad_sectors > b.bad_sectors"
           " OR s.fatal_runs > b.fatal_runs OR s.slow_zones > b.slow_zones)";
    // The date is bound twice, once as the upper limit for the earlier scan and once as the lower
    // limit for the newest.
    params = {f.worse_since, f.worse_since};
  } else {
    // The left join keeps discs that have no newest scan, while the joins of the other branch drop
    // them. The constant condition lets every later filter start with AND.
    sql += " FROM discs d LEFT JOIN scans s ON s.id = d.last_scan WHERE 1 = 1";
  }
  if (!f.verdict.empty()) {
    sql += " AND d.last_verdict = ?";
    params.push_back(f.verdict);
  }
  if (!f.not_scanned_since.empty()) {
    // A disc known only from an interrupted scan has an empty last_seen, which sorts before any
    // date, so it is listed too.
    sql += " AND d.last_seen < ?";
    params.push_back(f.not_scanned_since);
  }
  sql += " ORDER BY d.fingerprint";
  std::vector<Row> rows;
  if (!c.store().run(sql, params, &rows, error)) return false;
  for (const Row& r : rows) {
    DiscRow d = disc_row(r);
    // This thirteenth column exists only in the query that compares two scans.
    if (!f.worse_since.empty()) d.verdict_before = text(r[12]);
    // Labels are matched here rather than in SQL, so wildcards and letter case behave alike on
    // both stores.
    if (!f.label.empty() && !glob_match(f.label, d.label)) continue;
    out.push_back(std::move(d));
  }
  return true;
}

// Picks the narrowest query the pattern allows, filters its rows with glob_match, then counts how
// many sectors of each file lie in bad runs and slow zones of the disc's newest scan.
bool find_files(Catalog& c, const std::string& pattern, std::vector<FoundFile>& out, std::string& error) {
  const std::string glob = lower(pattern);
  const bool by_path = glob.find('/') != std::string::npos;
  const std::size_t wild = glob.find_first_of("*?");
  std::string sql =
      "SELECT f.fingerprint, d.label, f.path, f.first_sector, f.length, d.last_scan FROM files f"
      " JOIN discs d ON d.fingerprint = f.fingerprint";
  std::vector<Value> params;
  if (by_path) {
    // Paths keep their letter case: the glob decides below.
  } else if (wild == std::string::npos) {
    sql += " WHERE f.name = ?";
    params.push_back(glob);
  } else if (wild > 0 && c.store().dialect() == Dialect::SQLITE) {
    // A literal start is a range of the name index (names are UTF-8,
    // which never holds the byte FF).
    sql += " WHERE f.name >= ? AND f.name < ?";
    params.push_back(glob.substr(0, wild));
    // For "read*.txt" the range runs from "read" up to "read" plus FF. It also lets "reader.doc"
    // through, which glob_match removes later.
    params.push_back(glob.substr(0, wild) + "\xff");
  } else {
    // Used for patterns that begin with a wildcard, and for PostgreSQL, whose UTF-8 text would not
    // accept the byte FF.
    sql += " WHERE f.name LIKE ? ESCAPE '\\'";
    params.push_back(like_of(glob));
  }
  sql += " ORDER BY f.fingerprint, f.path";
  std::vector<Row> rows;
  if (!c.store().run(sql, params, &rows, error)) return false;
  // Keyed by scan id; the first list holds bad runs, the second slow zones. It also serves as a
  // cache, so many files of one disc cost one load.
  std::map<std::string, std::pair<std::vector<report::BadRunEntry>, std::vector<report::BadRunEntry>>> runs;
  // Files of many discs: the runs of every disc's newest scan in two reads,
  // rather than two a disc.
  std::set<std::string> scans;
  for (const Row& r : rows) scans.insert(text(r[5]));
  // With up to 64 different scans the runs are loaded one scan at a time in the loop below.
  if (scans.size() > 64) {
    for (const char* table : {"bad_runs", "slow_zones"}) {
      std::vector<Row> all;
      if (!c.store().run(std::string("SELECT t.scan_id, t.first_sector, t.sectors FROM ") + table +
                             " t JOIN discs d ON d.last_scan = t.scan_id",
                         {}, &all, error))
        return false;
      for (const Row& a : all) {
        // The first letter of the table name decides which of the two lists a row joins.
        auto& both = runs[text(a[0])];
        (table[0] == 'b' ? both.first : both.second).push_back({count(a[1]), count(a[2]), false});
      }
    }
    // Rows of different scans arrive mixed, so normalising has to wait until all are in.
    for (auto& [id, both] : runs) {
      both.first = report::normalise_runs(std::move(both.first));
      both.second = report::normalise_runs(std::move(both.second));
    }
    // Scans without any runs get empty lists; otherwise the loop below would query for each of
    // them again.
    for (const std::string& id : scans) runs.try_emplace(id);
  }
  for (const Row& r : rows) {
    FoundFile f;
    f.fingerprint = text(r[0]);
    f.label = text(r[1]);
    f.path = text(r[2]);
    f.first_sector = count(r[3]);
    f.length = count(r[4]);
    const std::string name = f.path.substr(f.path.rfind('/') == std::string::npos ? 0 : f.path.rfind('/') + 1);
    // A pattern with a slash is matched against the whole path, any other against the last part
    // only.
    if (!glob_match(glob, by_path ? f.path : name)) continue;
    const std::string scan_id = text(r[5]);
    auto found = runs.find(scan_id);
    if (found == runs.end()) {
      bool ok_bad = false, ok_slow = false;
      auto bad = runs_of(c, "bad_runs", scan_id, error, ok_bad);
      auto slow = runs_of(c, "slow_zones", scan_id, error, ok_slow);
      if (!ok_bad || !ok_slow) return false;
      found = runs.emplace(scan_id, std::make_pair(std::move(bad), std::move(slow))).first;
    }
    // Rounds up to whole sectors of 2048 bytes: 2048 bytes take one, 2049 take two, and an empty
    // file takes none.
    const std::uint64_t sectors = (f.length + 2047) / 2048;
    f.bad_sectors = report::bad_sectors_in(found->second.first, f.first_sector, sectors);
    f.slow_sectors = report::bad_sectors_in(found->second.second, f.first_sector, sectors);
    out.push_back(std::move(f));
  }
  return true;
}

bool show_disc(Catalog& c, const std::string& fingerprint, std::optional<DiscDetail>& out, std::string& error) {
  std::vector<Row> rows;
  if (!c.store().run(std::string("SELECT ") + DISC_COLUMNS +
                         " FROM discs d LEFT JOIN scans s ON s.id = d.last_scan WHERE d.fingerprint = ?",
                     {fingerprint}, &rows, error))
    return false;
  // An unknown disc is not an error: the call succeeds and leaves out as it was.
  if (rows.empty()) return true;
  DiscDetail d;
  d.disc = disc_row(rows[0]);
  if (!c.scans_of(fingerprint, d.scans, error)) return false;
  rows.clear();
  if (!c.store().run("SELECT COUNT(*) FROM files WHERE fingerprint = ?", {fingerprint}, &rows, error)) return false;
  d.files = rows.empty() ? 0 : count(rows[0][0]);
  out = std::move(d);
  return true;
}

// The returned row tells whether the disc exists. False with an empty error means there is no such
// disc; false with a text means the store failed.
bool set_note(Catalog& c, const std::string& fingerprint, const std::string& note, std::string& error) {
  std::vector<Row> rows;
  if (!c.store().run("UPDATE discs SET note = ? WHERE fingerprint = ? RETURNING fingerprint", {note, fingerprint}, &rows,
                     error))
    return false;
  if (rows.empty()) error.clear();
  return !rows.empty();
}

// Writes each disc as an object with its files and scans. The scans are stored as finished JSON,
// so they are joined as text instead of going through the writer.
bool export_json(Catalog& c, std::string& out, std::string& error) {
  std::vector<Row> discs;
  if (!c.store().run("SELECT fingerprint, label, sectors, first_seen, last_seen, note FROM discs ORDER BY fingerprint", {},
                     &discs, error))
    return false;
  out = "{\"catalog_version\":" + std::to_string(SCHEMA_VERSION) + ",\"discs\":[";
  bool first = true;
  for (const Row& d : discs) {
    const std::string fp = text(d[0]);
    report::JsonWriter j;
    j.begin_object();
    j.key("fingerprint").value(fp);
    j.key("label").value(text(d[1]));
    j.key("sectors").value(count(d[2]));
    j.key("first_seen").value(text(d[3]));
    j.key("last_seen").value(text(d[4]));
    j.key("note").value(text(d[5]));
    j.key("files").begin_array();
    std::vector<Row> files;
    if (!c.store().run("SELECT path, first_sector, length FROM files WHERE fingerprint = ? ORDER BY path", {fp}, &files,
                       error))
      return false;
    for (const Row& f : files) {
      j.begin_object();
      j.key("path").value(text(f[0]));
      j.key("first_sector").value(count(f[1]));
      j.key("length").value(count(f[2]));
      j.end_object();
    }
    j.end_array();
    j.end_object();
    std::vector<Row> scans;
    if (!c.store().run("SELECT record FROM scans WHERE fingerprint = ? ORDER BY date, id", {fp}, &scans, error))
      return false;
    std::string members = "\"scans\":[";
    for (std::size_t i = 0; i < scans.size(); ++i) {
      // A record's trailing line breaks are removed so that the list stays compact.
      std::string r = text(scans[i][0]);
      while (!r.empty() && r.back() == '\n') r.pop_back();
      members += (i ? "," : "") + r;
    }
    members += "]";
    out += (first ? "" : ",") + report::json_with_members(j.text(), members);
    first = false;
  }
  out += "]}\n";
  return true;
}

// Checks a disc's whole entry before opening its transaction, so a damaged disc writes nothing.
// Discs imported before it stay in the catalog and in the counts.
bool import_json(Catalog& c, const std::string& doc_text, ImportCount& n, std::string& error) {
  const auto doc = report::parse_json(doc_text);
  const report::JsonValue* discs = doc ? doc->get("discs") : nullptr;
  if (!doc || !doc->get("catalog_version") || !discs || discs->kind != report::JsonValue::Kind::ARRAY) {
    error = "not a catalog export of telvorn";
    return false;
  }
  // A version that is not a count is refused along with one above SCHEMA_VERSION.
  if (const auto v = doc->get("catalog_version")->as_count(); !v || *v > static_cast<std::uint64_t>(SCHEMA_VERSION)) {
    error = "a catalog export of a newer telvorn";
    return false;
  }
  for (const report::JsonValue& d : discs->items) {
    const report::JsonValue* fp = d.get("fingerprint");
    const report::JsonValue* scans = d.get("scans");
    const report::JsonValue* files = d.get("files");
    if (!fp || fp->kind != report::JsonValue::Kind::STRING || !report::is_fingerprint(fp->text) || !scans ||
        scans->kind != report::JsonValue::Kind::ARRAY || !files || files->kind != report::JsonValue::Kind::ARRAY) {
      error = "a disc of the export is damaged";
      return false;
    }
    std::vector<FileRow> rows;
    for (const report::JsonValue& f : files->items) {
      const report::JsonValue* path = f.get("path");
      const report::JsonValue* first = f.get("first_sector");
      const report::JsonValue* length = f.get("length");
      if (!path || path->kind != report::JsonValue::Kind::STRING || !first || !first->as_count() || !length ||
          !length->as_count()) {
        error = "a file of disc " + fp->text + " in the export is damaged";
        return false;
      }
      rows.push_back({path->text, *first->as_count(), *length->as_count()});
    }
    // The newest scan brings the file list, as a scan here would.
    std::vector<report::HistoryRecord> records;
    for (const report::JsonValue& s : scans->items) {
      report::HistoryRecord r;
      if (!report::history_record_from_json(s, r)) {
        error = "a scan of disc " + fp->text + " in the export is damaged";
        return false;
      }
      // The disc entry's fingerprint replaces whatever the record carries, so all its scans land
      // on one disc.
      r.fingerprint = fp->text;
      if (r.scan_key.empty()) r.scan_key = content_key(r);
      records.push_back(std::move(r));
    }
    // Oldest first, so the newest scan is applied last. The stable sort keeps the export's order
    // for equal dates, where insert_scan lets the later one win.
    std::stable_sort(records.begin(), records.end(),
                     [](const report::HistoryRecord& a, const report::HistoryRecord& b) { return a.date < b.date; });
    const bool ok = c.transaction(
        [&](std::string& e) {
          for (std::size_t i = 0; i < records.size(); ++i) {
            bool added = false;
            // No file list is passed with the scans, because the choice between the two lists is
            // made once, after all of them are in.
            if (!c.record_in_transaction(records[i], nullptr, e, &added)) return false;
            ++(added ? n.scans_added : n.scans_known);
          }
          // The export's file list where it is as new as the one here, or
          // where this catalog has none (its scans came from a history folder).
          const report::JsonValue* seen = d.get("last_seen");
          std::vector<Row> here;
          // Read after the scans are in, so last_seen already reflects the newest scan of both
          // sides.
          if (!c.store().run("SELECT d.last_seen, (SELECT COUNT(*) FROM files f WHERE f.fingerprint = d.fingerprint)"
                             " FROM discs d WHERE d.fingerprint = ?",
                             {fp->text}, &here, e))
            return false;
          const bool newer = seen && seen->kind == report::JsonValue::Kind::STRING && !here.empty() &&
                             seen->text >= text(here[0][0]);
          // An empty list in the export leaves the existing one alone.
          if (!rows.empty() && !here.empty() && (count(here[0][1]) == 0 || newer) && !c.replace_files(fp->text, rows, e))
            return false;
          const report::JsonValue* note = d.get("note");
          // The note fills only an empty one, so a note written in this catalog is kept.
          if (note && note->kind == report::JsonValue::Kind::STRING && !note->text.empty())
            return c.store().run("UPDATE discs SET note = ? WHERE fingerprint = ? AND note = ''", {note->text, fp->text},
                                 nullptr, e);
          return true;
        },
        error);
    if (!ok) return false;
    ++n.discs;
  }
  return true;
}

}  // namespace catalog
