// The catalog: every disc telvorn has scanned, every kept scan with its bad
// runs and slow zones, and each disc's file list as walked at its newest
// scan, in one store (a SQLite file by default, or a PostgreSQL server that
// several stations share). Scans are named by a key of their own, so a scan
// recorded twice (by two stations, an import, a retry) is there once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/stores/store.h"
#include "report/disc_entries.h"
#include "report/history.h"

namespace catalog {

constexpr int SCHEMA_VERSION = 1;

// $XDG_DATA_HOME/telvorn/catalog.sqlite (empty without a data directory).
std::string default_location();
// The store a command uses: --catalog's value, else $TELVORN_CATALOG, else
// the default.
std::string chosen_location(const std::string& option);

// A fresh key for a scan about to be recorded (128 random bits, hex).
std::string new_scan_key();
// The key of a history file of before the catalog: what it holds, so the
// same scan read from two folders (or once more) is the same scan.
std::string content_key(const report::HistoryRecord& record);

// A file of a disc as the catalog keeps it.
struct FileRow {
  std::string path;
  std::uint64_t first_sector = 0, length = 0;
};
std::vector<FileRow> file_rows(const std::vector<report::DiscEntry>& entries);

class Catalog {
 public:
  explicit Catalog(std::unique_ptr<stores::Store> store) : store_(std::move(store)) {}
  // Opens the store at location (a path, or postgresql://...), makes or
  // migrates its schema, and takes in once the history folders of this
  // machine (warnings name the files skipped). Null with a one-line reason.
  static std::unique_ptr<Catalog> open(const std::string& location, std::string& error,
                                       std::vector<std::string>* warnings = nullptr);

  std::string where() const { return store_->where(); }
  stores::Store& store() { return *store_; }

  // Records the scan under record.scan_key (which must be set); a key the
  // catalog has already is left as it is (*added false). files: the disc's
  // list as walked at this scan (kept when it is the disc's newest), or null.
  bool record_scan(const report::HistoryRecord& record, const std::vector<FileRow>* files, std::string& error,
                   bool* added = nullptr);
  // The history folder of one disc: every readable record the catalog
  // lacks is recorded (by its key, or its content's).
  bool take_records(const std::vector<report::HistoryRecord>& records, std::string& error);
  // Every history folder under data_dir + "discs/", once per folder and catalog.
  bool import_folders(const std::string& data_dir, std::vector<std::string>& warnings, std::string& error);
  // A disc's scans of before are its scans now (a new fingerprint).
  bool rename_disc(const std::string& from, const std::string& to, std::string& error);

  // The disc's scans, oldest first; with whole_only those of the whole disc
  // (a scan stopped part way is kept, but is no history to compare with).
  bool scans_of(const std::string& fingerprint, std::vector<report::HistoryRecord>& out, std::string& error,
                bool whole_only = false);
  // The date of the disc's newest whole scan on or after `date` (an ISO
  // date), in *when; empty when there is none.
  bool scanned_since(const std::string& fingerprint, const std::string& date, std::string& when, std::string& error);

  // record_scan inside a transaction of the caller's.
  bool record_in_transaction(const report::HistoryRecord& record, const std::vector<FileRow>* files,
                             std::string& error, bool* added) {
    return insert_scan(record, files, error, added);
  }

  // The disc's file list, inside a transaction of the caller's.
  bool replace_files(const std::string& fingerprint, const std::vector<FileRow>& files, std::string& error);

  // Runs body in one transaction (committed when it returns true).
  bool transaction(const std::function<bool(std::string&)>& body, std::string& error);

 private:
  bool migrate(std::string& error);
  bool insert_scan(const report::HistoryRecord& record, const std::vector<FileRow>* files, std::string& error,
                   bool* added);
  std::unique_ptr<stores::Store> store_;
};

// Verdicts in order of harm: good 0, degrading 1, damaged 2 (else -1).
int verdict_rank(const std::string& verdict);

}  // namespace catalog
