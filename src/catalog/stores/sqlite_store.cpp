/*
 * Keeps the catalog in a SQLite file. open_sqlite opens or creates it, sets the busy wait and
 * insists on WAL mode before handing the store out. run prepares each SQL text once, keeps the
 * statement for later calls with the same text and resets it around each use; script runs its
 * statements without that cache. The store owns the connection and the cached statements.
 */
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "catalog/stores/store.h"

namespace stores {

namespace {

// Writers of other processes hold the file for a transaction at a time; a
// station waits for them rather than losing its scan.
constexpr int BUSY_WAIT_MS = 120000;

class SqliteStore final : public Store {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStore() override {
    // The statements go first: sqlite3_close refuses to close a connection that still has some.
    for (auto& [sql, st] : prepared_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  bool run(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
           std::string& error) override {
    // A reference into the map: a new text starts as null and is prepared below, a known one is
    // used again.
    sqlite3_stmt*& st = prepared_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      // The empty entry goes, so the cache holds no text that failed to prepare.
      prepared_.erase(sql);
      return false;
    }
    sqlite3_reset(st);
    // Resetting keeps the old bindings; without this a parameter not bound now would carry the
    // previous call's value.
    sqlite3_clear_bindings(st);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the text, so the
      // statement never points into params.
      const int rc = params[i] ? sqlite3_bind_text(st, at, params[i]->data(), static_cast<int>(params[i]->size()),
                                                   SQLITE_TRANSIENT)
                               : sqlite3_bind_null(st, at);
      if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db_);
        return false;
      }
    }
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        error = sqlite3_errmsg(db_);
        sqlite3_reset(st);
        return false;
      }
      // Without rows the statement is still stepped to its end, so that it takes full effect.
      if (!rows) continue;
      Row row;
      const int n = sqlite3_column_count(st);
      for (int c = 0; c < n; ++c) {
        // The text is asked for before its length: this call may convert the value, and
        // sqlite3_column_bytes then counts the converted form. Null stands for SQL NULL.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        if (text) row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
        else row.emplace_back(std::nullopt);
      }
      rows->push_back(std::move(row));
    }
    // A statement left unreset could keep its read transaction open.
    sqlite3_reset(st);
    return true;
  }

  bool script(const std::string& sql, std::string& error) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }

  Dialect dialect() const override { return Dialect::SQLITE; }
  std::string where() const override { return path_; }

 private:
  sqlite3* db_;
  std::string path_;
  std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out the connection's own locking, so two threads must not use one store at the
  // same time.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, BUSY_WAIT_MS);
  auto store = std::make_unique<SqliteStore>(db, path);
  // WAL: readers never wait for the writer, and a writer for none of them.
  // Putting a new file into WAL while others open it too answers "locked"
  // without the busy wait: it is asked again until the others are through.
  std::vector<Row> mode;
  // Counts only the sleeps between tries: 120000 ms in steps of 10 allows 12000 of them. Any error
  // other than busy or locked ends the loop at once.
  for (int waited_ms = 0;; waited_ms += 10) {
    // run appends to the rows it is given, so each try starts empty.
    mode.clear();
    if (store->run("PRAGMA journal_mode=WAL", {}, &mode, error)) break;
    const int code = sqlite3_errcode(db);
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited_ms >= BUSY_WAIT_MS) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!store->script("PRAGMA synchronous=NORMAL", error)) return nullptr;
  if (mode.empty() || !mode[0][0] || *mode[0][0] != "wal") {
    error = "cannot be put in WAL mode";
    return nullptr;
  }
  return store;
}

}  // namespace stores
