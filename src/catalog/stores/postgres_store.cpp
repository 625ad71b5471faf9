/*
 * Runs the catalog's SQL on a PostgreSQL server through libpq. open_postgres connects, quiets the
 * notices and hands back a store that owns the connection until its destructor closes it. run
 * renumbers the placeholders, sends the values as text and copies the rows out, while script sends
 * its text as it stands. Both pass their result to checked, which decides success and fills error.
 */
#include <libpq-fe.h>

#include "catalog/stores/store.h"

namespace stores {

namespace {

// The catalog's SQL numbers its parameters as SQLite does (?); the server
// wants $1, $2, ... No statement of the catalog has a ? inside a quote.
std::string numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    // The count goes up before it is written, so numbering starts at 1: "a = ? AND b = ?" becomes
    // "a = $1 AND b = $2".
    if (c == '?') out += "$" + std::to_string(++n);
    else out += c;
  }
  return out;
}

std::string words(PGconn* conn) {
  std::string e = PQerrorMessage(conn);
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

// The URL as it may be shown: user:password@ loses its password.
std::string without_password(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t at = url.find('@', scheme + 3);
  const std::size_t colon = url.find(':', scheme + 3);
  // A colon beyond the '@' belongs to the port, so user@host:5432 stays whole, while user:pw@host
  // becomes user@host.
  if (at == std::string::npos || colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + url.substr(at);
}

class PostgresStore final : public Store {
 public:
  PostgresStore(PGconn* conn, std::string url) : conn_(conn), url_(std::move(url)) {}
  ~PostgresStore() override { PQfinish(conn_); }

  bool run(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
           std::string& error) override {
    std::vector<const char*> values;
    // These pointers borrow from params, which outlives the call; a null pointer is sent as SQL
    // NULL.
    for (const Value& v : params) values.push_back(v ? v->c_str() : nullptr);
    // No parameter types are given, so the server infers them from the statement; the last 0 asks
    // for the results as text.
    PGresult* r = PQexecParams(conn_, numbered(sql).c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
    const bool ok = checked(r, error);
    if (ok && rows) {
      const int n = PQntuples(r), cols = PQnfields(r);
      for (int i = 0; i < n; ++i) {
        Row row;
        for (int c = 0; c < cols; ++c) {
          // PQgetvalue gives an empty string for a null too, so null has to be asked for
          // separately.
          if (PQgetisnull(r, i, c)) row.emplace_back(std::nullopt);
          else row.emplace_back(std::string(PQgetvalue(r, i, c), static_cast<std::size_t>(PQgetlength(r, i, c))));
        }
        rows->push_back(std::move(row));
      }
    }
    // Only now: the rows and the error text have been copied out of the result. PQclear accepts
    // null.
    PQclear(r);
    return ok;
  }

  bool script(const std::string& sql, std::string& error) override {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = checked(r, error);
    PQclear(r);
    return ok;
  }

  Dialect dialect() const override { return Dialect::POSTGRES; }
  std::string where() const override { return without_password(url_); }

 private:
  bool checked(PGresult* r, std::string& error) {
    // Without a result object the reason is held by the connection, so the message is taken from
    // there.
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return true;
    error = r ? PQresultErrorMessage(r) : words(conn_);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
  }

  PGconn* conn_;
  std::string url_;
};

}  // namespace

std::unique_ptr<Store> open_postgres(const std::string& url, std::string& error) {
  PGconn* conn = PQconnectdb(url.c_str());
  // A failed connection still returns an object, which holds the reason and has to be finished.
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    error = conn ? words(conn) : "out of memory";
    PQfinish(conn);
    return nullptr;
  }
  // From here the store owns conn; a failed return below closes it through the destructor.
  auto store = std::make_unique<PostgresStore>(conn, url);
  // The catalog's notices (a table that already exists) are no news to a script.
  if (!store->script("SET client_min_messages = warning", error)) return nullptr;
  return store;
}

}  // namespace stores
