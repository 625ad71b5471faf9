/*
 * Keeps scan histories in a SQL store, either a SQLite file or a PostgreSQL server, through one
 * set of statements. Catalog::open connects, brings the schema up to date and imports this
 * machine's history folders before it hands out an object. Every new scan, whether recorded live
 * or imported, ends in insert_scan, which relies on the unique scan key to make repeats harmless
 * and keeps the disc's summary row in step. Helpers such as insert_scan and replace_files run bare
 * statements, so they need a transaction already opened by transaction().
 */
#include "catalog/catalog.h"

#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/dos/user_dirs.h"
#include "report/fingerprint.h"
#include "report/json_read.h"

namespace catalog {

namespace {

using stores::Dialect;
using stores::Row;
using stores::Value;

// The schema, one step a version. {id} and {real} are the two words the
// dialects spell apart.
struct Migration {
  int version;
  const char* sql;
};
// migrate runs the steps in array order, so versions must ascend, and the last one must equal
// SCHEMA_VERSION or the quick check there will not recognise a finished schema.
constexpr Migration MIGRATIONS[] = {
    {1,
     "CREATE TABLE discs ("
     " fingerprint TEXT PRIMARY KEY, label TEXT NOT NULL, sectors BIGINT NOT NULL,"
     " first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, last_verdict TEXT NOT NULL, last_scan BIGINT,"
     " scans BIGINT NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '');"
     "CREATE INDEX discs_last_seen ON discs(last_seen);"
     "CREATE TABLE scans ("
     " id {id}, scan_key TEXT NOT NULL UNIQUE, fingerprint TEXT NOT NULL, date TEXT NOT NULL,"
     " verdict TEXT NOT NULL, verdict_rank INTEGER NOT NULL, drive_identity TEXT NOT NULL, drive_name TEXT NOT NULL,"
     " drive_kind TEXT NOT NULL, clock TEXT NOT NULL, block INTEGER NOT NULL, efficiency INTEGER NOT NULL,"
     " reaction INTEGER NOT NULL, first_sector BIGINT NOT NULL, last_sector BIGINT NOT NULL, elapsed_s {real} NOT NULL,"
     " whole INTEGER NOT NULL, bad_runs BIGINT NOT NULL, fatal_runs BIGINT NOT NULL, bad_sectors BIGINT NOT NULL,"
     " slow_zones BIGINT NOT NULL, record TEXT NOT NULL);"
     "CREATE INDEX scans_disc ON scans(fingerprint, date, id);"
     "CREATE TABLE bad_runs (scan_id BIGINT NOT NULL, first_sector BIGINT NOT NULL, sectors BIGINT NOT NULL,"
     " fatal INTEGER NOT NULL);"
     "CREATE INDEX bad_runs_scan ON bad_runs(scan_id);"
     "CREATE TABLE slow_zones (scan_id BIGINT NOT NULL, first_sector BIGINT NOT NULL, sectors BIGINT NOT NULL);"
     "CREATE INDEX slow_zones_scan ON slow_zones(scan_id);"
     "CREATE TABLE files (fingerprint TEXT NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL,"
     " first_sector BIGINT NOT NULL, length BIGINT NOT NULL, PRIMARY KEY (fingerprint, path));"
     "CREATE INDEX files_name ON files(name, fingerprint, path, first_sector, length);"
     "CREATE TABLE imports (source TEXT PRIMARY KEY, date TEXT NOT NULL)"},
};

std::string dialect_sql(std::string sql, Dialect d) {
  const std::pair<const char*, const char*> words[] = {
      {"{id}", d == Dialect::SQLITE ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY"},
      {"{real}", d == Dialect::SQLITE ? "REAL" : "DOUBLE PRECISION"},
  };
  // Each pass searches from the start again. That ends because neither replacement contains a
  // placeholder.
  for (const auto& [from, to] : words)
    for (std::size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, std::string(from).size(), to);
  return sql;
}

// BEGIN IMMEDIATE takes SQLite's write lock at once, so a transaction that reads first and writes
// later cannot fail halfway when it tries to upgrade its lock.
const char* begin_sql(Dialect d) { return d == Dialect::SQLITE ? "BEGIN IMMEDIATE" : "BEGIN"; }

// Numbers are bound as decimal text, like all other parameters here.
Value num(std::uint64_t v) { return std::to_string(v); }
Value num(std::int64_t v) { return std::to_string(v); }
Value num(int v) { return std::to_string(v); }

// FNV-1a in 64 bits; passing an earlier result as h chains two texts. Its output is stored in
// content keys, so changing the constants would make histories already imported look new.
std::uint64_t fnv1a(const std::string& text, std::uint64_t h = 0xcbf29ce484222325ULL) {
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// Zero padding keeps each half of a key at 16 digits.
std::string hex16(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

std::string host_name() {
  // The zeroed buffer and the spare byte keep the name terminated even if gethostname cuts it.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// Gives the value of the files.name column: "/Docs/README.TXT" becomes "readme.txt". Only ASCII
// letters are folded, and find_files must fold its pattern the same way for the lookups to meet.
std::string lower_name(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

int verdict_rank(const std::string& verdict) {
  if (verdict == "good") return 0;
  if (verdict == "degrading") return 1;
  if (verdict == "damaged") return 2;
  // Other verdicts, such as "interrupted", rank below "good".
  return -1;
}

std::string default_location() {
  const std::string dir = platform::user_data_dir();
  return dir.empty() ? std::string() : dir + "catalog.sqlite";
}

std::string chosen_location(const std::string& option) {
  if (!option.empty()) return option;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("TELVORN_CATALOG"); env && *env) return env;
  return default_location();
}

std::string new_scan_key() {
  std::uint64_t bits[2] = {};
  if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // No random bytes: the process, the time and a counter are unique enough.
    static std::uint64_t counter = 0;
    // The counter keeps two keys made by one process within the same clock reading apart.
    bits[0] = fnv1a(std::to_string(getpid()) + "/" + std::to_string(++counter));
    // Seeding with the first half carries the process and the counter into the second half too.
    bits[1] = fnv1a(report::utc_now_iso() + host_name(), bits[0]);
  }
  return hex16(bits[0]) + hex16(bits[1]);
}

// The key is a hash of the record's JSON with the fingerprint and key blanked, so it depends on
// the exact text history_record_json writes. The "json-" prefix sets it apart from the plain hex
// of new_scan_key.
std::string content_key(const report::HistoryRecord& record) {
  report::HistoryRecord r = record;
  r.fingerprint.clear();  // a disc's history moved to a new fingerprint is the same history
  r.scan_key.clear();
  return "json-" + hex16(fnv1a(report::history_record_json(r)));
}

std::vector<FileRow> file_rows(const std::vector<report::DiscEntry>& entries) {
  std::vector<FileRow> rows;
  for (const report::DiscEntry& e : entries)
    if (!e.directory) rows.push_back({e.path, e.first_sector, e.length});
  return rows;
}

// The order matters: the folder must exist before SQLite can create the file, and the schema
// before the import can write. A failure at any of these steps returns null, and the half-opened
// store is closed with its owner.
std::unique_ptr<Catalog> Catalog::open(const std::string& location, std::string& error,
                                       std::vector<std::string>* warnings) {
  if (location.empty()) {
    error = "no catalog: there is no data directory (HOME or XDG_DATA_HOME) and no --catalog";
    return nullptr;
  }
  std::string why;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  const bool server = location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
  if (!server) {
    const std::size_t slash = location.rfind('/');
    // A bare file name, or one directly under the root, has no folder to make.
    if (slash != std::string::npos && slash > 0) platform::make_dirs(location.substr(0, slash + 1));
  }
  std::unique_ptr<stores::Store> store = server ? stores::open_postgres(location, why) : stores::open_sqlite(location, why);
  if (!store) {
    error = server ? "the catalog server cannot be reached: " + why : "the catalog " + location + " cannot be opened: " + why;
    return nullptr;
  }
  auto c = std::make_unique<Catalog>(std::move(store));
  if (!c->migrate(why)) {
    error = "the catalog " + c->where() + ": " + why;
    return nullptr;
  }
  // The history folders of this machine come in the first time; the
  // default catalog is this machine's own, another one gets them too.
  std::vector<std::string> ignored;
  const std::string data = platform::user_data_dir();
  if (!data.empty() && !c->import_folders(data, warnings ? *warnings : ignored, why)) {
    error = "the catalog " + c->where() + ": " + why;
    return nullptr;
  }
  return c;
}

// Commits only when body succeeds. A failed body or commit is rolled back, and the rollback's own
// error goes into a separate string so that the caller sees the first cause.
bool Catalog::transaction(const std::function<bool(std::string&)>& body, std::string& error) {
  if (!store_->run(begin_sql(store_->dialect()), {}, nullptr, error)) return false;
  if (body(error) && store_->run("COMMIT", {}, nullptr, error)) return true;
  std::string ignored;
  store_->run("ROLLBACK", {}, nullptr, ignored);
  return false;
}

bool Catalog::migrate(std::string& error) {
  std::vector<Row> rows;
  // On a brand-new catalog schema_version does not exist and this read fails. That is expected, so
  // its error is dropped and the work goes on under the lock.
  std::string ignored;
  // The usual case without the write lock: the schema is today's.
  if (store_->run("SELECT MAX(version) FROM schema_version", {}, &rows, ignored) && !rows.empty() && rows[0][0] &&
      std::atoi(rows[0][0]->c_str()) == SCHEMA_VERSION)
    return true;
  // The version is read again in here, since another station may have migrated between the first
  // read and the lock.
  return transaction(
      [&](std::string& e) {
        // Stations opening a new catalog at once: one makes it, the others wait.
        if (store_->dialect() == Dialect::POSTGRES && !store_->run("SELECT pg_advisory_xact_lock(7283100)", {}, nullptr, e))
          return false;
        if (!store_->script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", e)) return false;
        // Clears what the unlocked read may have left.
        rows.clear();
        if (!store_->run("SELECT MAX(version) FROM schema_version", {}, &rows, e)) return false;
        // MAX over an empty table returns one row holding NULL, which counts as version 0, so all
        // steps run.
        const int have = rows.empty() || !rows[0][0] ? 0 : std::atoi(rows[0][0]->c_str());
        // A schema from a newer program is refused before anything in it is changed.
        if (have > SCHEMA_VERSION) {
          e = "its schema is version " + std::to_string(have) + ", newer than this telvorn's (" +
              std::to_string(SCHEMA_VERSION) + ")";
          return false;
        }
        // Each step and its version row go into the same transaction, so a failing step leaves
        // neither a partial schema nor a wrong version behind.
        for (const Migration& m : MIGRATIONS) {
          if (m.version <= have) continue;
          if (!store_->script(dialect_sql(m.sql, store_->dialect()), e)) return false;
          if (!store_->run("INSERT INTO schema_version (version) VALUES (?)", {num(m.version)}, nullptr, e)) return false;
        }
        return true;
      },
      error);
}

bool Catalog::record_scan(const report::HistoryRecord& record, const std::vector<FileRow>* files, std::string& error,
                          bool* added) {
  // An empty key would make unrelated scans collide on the unique scan_key column.
  if (record.scan_key.empty() || record.fingerprint.empty()) {
    error = "a scan without a key or a fingerprint";
    return false;
  }
  return transaction([&](std::string& e) { return insert_scan(record, files, e, added); }, error);
}

// Works in a fixed order: make sure the disc row exists, insert the scan, then its runs and zones,
// then update the disc's summary, and last its file list. It must run inside a transaction,
// because a failure midway leaves the earlier rows to be rolled back.
bool Catalog::insert_scan(const report::HistoryRecord& r, const std::vector<FileRow>* files, std::string& e,
                          bool* added) {
  // Cleared first and set only at the very end, so a known key and a failed statement both report
  // false.
  if (added) *added = false;
  stores::Store& s = *store_;
  const report::ScanReport& scan = r.scan;
  // Every scan kept is of the whole disc but one stopped part way, which a
  // station records as interrupted.
  const bool whole = r.verdict != "interrupted";
  std::uint64_t fatal = 0;
  for (const auto& b : scan.bad_runs) fatal += b.fatal ? 1 : 0;
  // A disc first seen in a scan stopped part way has no verdict yet.
  if (!s.run("INSERT INTO discs (fingerprint, label, sectors, first_seen, last_seen, last_verdict, scans, note)"
             " VALUES (?, ?, ?, ?, ?, ?, 0, '') ON CONFLICT (fingerprint) DO NOTHING",
             {r.fingerprint, scan.disc_label, num(scan.disc_sectors), r.date, whole ? r.date : "", whole ? r.verdict : "unknown"},
             nullptr, e))
    return false;
  // RETURNING yields a row only when the scan was really inserted. An empty result is how a key
  // the catalog already holds shows itself.
  std::vector<Row> id;
  if (!s.run("INSERT INTO scans (scan_key, fingerprint, date, verdict, verdict_rank, drive_identity, drive_name,"
             " drive_kind, clock, block, efficiency, reaction, first_sector, last_sector, elapsed_s, whole, bad_runs,"
             " fatal_runs, bad_sectors, slow_zones, record)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
             " ON CONFLICT (scan_key) DO NOTHING RETURNING id",
             {r.scan_key, r.fingerprint, r.date, r.verdict, num(verdict_rank(r.verdict)), r.drive_identity,
              scan.drive.name, scan.drive.kind, r.clock, num(scan.settings.block), num(scan.settings.efficiency),
              num(scan.settings.reaction), num(scan.first), num(scan.last), std::to_string(scan.elapsed_s),
              num(whole ? 1 : 0), num(static_cast<std::uint64_t>(scan.bad_runs.size())), num(fatal),
              num(report::bad_sector_count(scan.bad_runs)), num(static_cast<std::uint64_t>(r.slow_zones.size())),
              report::history_record_json(r)},
             &id, e))
    return false;
  // Leaving here keeps a repeat from adding runs twice or raising the disc's scan count.
  if (id.empty() || !id[0][0]) return true;  // recorded before
  const Value& scan_id = id[0][0];
  for (const auto& b : scan.bad_runs)
    if (!s.run("INSERT INTO bad_runs (scan_id, first_sector, sectors, fatal) VALUES (?, ?, ?, ?)",
               {scan_id, num(b.first), num(b.count), num(b.fatal ? 1 : 0)}, nullptr, e))
      return false;
  for (const auto& z : r.slow_zones)
    if (!s.run("INSERT INTO slow_zones (scan_id, first_sector, sectors) VALUES (?, ?, ?)",
               {scan_id, num(z.first), num(z.count)}, nullptr, e))
      return false;
  // The disc's row is locked from here: its newest scan and file list
  // change with one writer at a time.
  if (!s.run("UPDATE discs SET scans = scans + 1, first_seen = CASE WHEN first_seen > ? THEN ? ELSE first_seen END"
             " WHERE fingerprint = ?",
             {r.date, r.date, r.fingerprint}, nullptr, e))
    return false;
  // Receives a row only if this scan became the disc's newest, which the file list below depends
  // on.
  std::vector<Row> newest;
  // An interrupted scan does not touch these columns. Histories may arrive out of order: an older
  // scan still raises the count above but fails the last_seen test here. On equal dates the scan
  // recorded later wins.
  if (whole && !s.run("UPDATE discs SET label = ?, sectors = ?, last_seen = ?, last_verdict = ?, last_scan = ?"
             " WHERE fingerprint = ? AND (last_scan IS NULL OR last_seen <= ?) RETURNING fingerprint",
             {scan.disc_label, num(scan.disc_sectors), r.date, r.verdict, scan_id, r.fingerprint, r.date}, &newest, e))
    return false;
  // A list walked at an older scan must not overwrite the one from the newest.
  if (files && !newest.empty() && !replace_files(r.fingerprint, *files, e)) return false;
  if (added) *added = true;
  return true;
}

// Deletes the old list and inserts the new one, so without the surrounding transaction a failure
// would leave the disc with a partial list.
bool Catalog::replace_files(const std::string& fingerprint, const std::vector<FileRow>& files, std::string& e) {
  if (!store_->run("DELETE FROM files WHERE fingerprint = ?", {fingerprint}, nullptr, e)) return false;
  std::set<std::string> seen;  // one row a path, whatever the walk met twice
  for (const FileRow& f : files) {
    // The first entry for a path is kept; a second would break the primary key and fail the whole
    // transaction.
    if (!seen.insert(f.path).second) continue;
    if (!store_->run("INSERT INTO files (fingerprint, path, name, first_sector, length) VALUES (?, ?, ?, ?, ?)",
                     {fingerprint, f.path, lower_name(f.path), num(f.first_sector), num(f.length)}, nullptr, e))
      return false;
  }
  return true;
}

// Reads the known keys first and opens a write transaction just for what is missing, so calling it
// again with an unchanged folder costs reads only. The missing records are then inserted all or
// none.
bool Catalog::take_records(const std::vector<report::HistoryRecord>& records, std::string& error) {
  std::set<std::string> known;
  std::set<std::string> asked;
  for (const report::HistoryRecord& r : records) {
    // One query for each different fingerprint, however many records share it.
    if (!asked.insert(r.fingerprint).second) continue;
    std::vector<Row> rows;
    if (!store_->run("SELECT scan_key FROM scans WHERE fingerprint = ?", {r.fingerprint}, &rows, error)) return false;
    for (const Row& row : rows)
      if (row[0]) known.insert(*row[0]);
  }
  std::vector<report::HistoryRecord> missing;
  for (report::HistoryRecord r : records) {
    if (r.scan_key.empty()) r.scan_key = content_key(r);
    // Two equal records in one batch both pass this test; the conflict rule in insert_scan drops
    // the second.
    if (!known.count(r.scan_key)) missing.push_back(std::move(r));
  }
  if (missing.empty()) return true;
  return transaction(
      [&](std::string& e) {
        for (const report::HistoryRecord& r : missing)
          if (!insert_scan(r, nullptr, e, nullptr)) return false;
        return true;
      },
      error);
}

// The row in imports is written last. A run that stops earlier is repeated at the next open, where
// the scans already taken are recognised by their keys.
bool Catalog::import_folders(const std::string& data_dir, std::vector<std::string>& warnings, std::string& error) {
  const std::string discs = data_dir + "discs/";
  // The host name is part of the source because stations sharing one server may well have the same
  // folder path.
  const std::string source = host_name() + ":" + discs;
  std::vector<Row> rows;
  if (!store_->run("SELECT date FROM imports WHERE source = ?", {source}, &rows, error)) return false;
  if (!rows.empty()) return true;
  std::vector<std::string> names;
  // A folder that cannot be opened gives no names, and the import is still marked as done.
  if (DIR* d = opendir(discs.c_str())) {
    while (const dirent* entry = readdir(d))
      if (report::is_fingerprint(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(d);
  }
  // readdir promises no order; sorting makes the import run the same way each time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::vector<report::HistoryRecord> records = report::load_history(discs + name + "/", warnings);
    if (!take_records(records, error)) return false;
  }
  return store_->run("INSERT INTO imports (source, date) VALUES (?, ?) ON CONFLICT (source) DO NOTHING",
                     {source, report::utc_now_iso()}, nullptr, error);
}

bool Catalog::rename_disc(const std::string& from, const std::string& to, std::string& error) {
  if (from.empty() || from == to) return true;
  return transaction(
      [&](std::string& e) {
        std::vector<Row> rows;
        if (!store_->run("SELECT fingerprint FROM discs WHERE fingerprint = ?", {to}, &rows, e)) return false;
        // If the new fingerprint is unknown, the row itself moves and keeps its note and dates. If
        // it is known, that disc's row stays and the old one goes.
        if (rows.empty()) {
          if (!store_->run("UPDATE discs SET fingerprint = ? WHERE fingerprint = ?", {to, from}, nullptr, e)) return false;
        } else if (!store_->run("DELETE FROM discs WHERE fingerprint = ?", {from}, nullptr, e)) {
          return false;
        }
        // Where both discs list the same path, the old disc's row is deleted before the move,
        // because the primary key (fingerprint, path) would refuse a second one. The new disc's
        // entry is the one that survives.
        return store_->run("UPDATE scans SET fingerprint = ? WHERE fingerprint = ?", {to, from}, nullptr, e) &&
               store_->run("DELETE FROM files WHERE fingerprint = ? AND EXISTS (SELECT 1 FROM files f WHERE"
                           " f.fingerprint = ? AND f.path = files.path)",
                           {from, to}, nullptr, e) &&
               store_->run("UPDATE files SET fingerprint = ? WHERE fingerprint = ?", {to, from}, nullptr, e);
      },
      error);
}

bool Catalog::scanned_since(const std::string& fingerprint, const std::string& date, std::string& when,
                            std::string& error) {
  std::vector<Row> rows;
  when.clear();
  // Dates are compared as text, which sorts ISO dates correctly. MAX over no rows gives a single
  // NULL, and then when stays empty.
  if (!store_->run("SELECT MAX(date) FROM scans WHERE fingerprint = ? AND date >= ? AND whole = 1", {fingerprint, date},
                   &rows, error))
    return false;
  if (!rows.empty() && rows[0][0]) when = *rows[0][0];
  return true;
}

bool Catalog::scans_of(const std::string& fingerprint, std::vector<report::HistoryRecord>& out, std::string& error,
                       bool whole_only) {
  std::vector<Row> rows;
  // The id settles the order of scans with equal dates, by when they were inserted.
  if (!store_->run(std::string("SELECT record, scan_key FROM scans WHERE fingerprint = ?") +
                       (whole_only ? " AND whole = 1" : "") + " ORDER BY date, id",
                   {fingerprint}, &rows, error))
    return false;
  for (const Row& row : rows) {
    report::HistoryRecord r;
    const auto doc = report::parse_json(row[0] ? *row[0] : "");
    // One unreadable record fails the whole call; records read before it are already in out.
    if (!doc || !report::history_record_from_json(*doc, r)) {
      error = "a scan of " + fingerprint + " (" + (row[1] ? *row[1] : "") + ") in it is damaged";
      return false;
    }
    // The column wins over the stored JSON, since rename_disc changes only the column.
    r.fingerprint = fingerprint;
    if (row[1]) r.scan_key = *row[1];
    out.push_back(std::move(r));
  }
  return true;
}

}  // namespace catalog
