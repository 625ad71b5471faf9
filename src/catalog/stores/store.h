// The one seam between the catalog and the database that keeps it: a store
// runs SQL with ? placeholders and hands back rows of text. SQLite (a file
// of this machine) and PostgreSQL (a server several stations share) are its
// two kinds; what differs between their SQL is named by dialect().
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stores {

enum class Dialect { SQLITE, POSTGRES };

// A bound value or a column: text, or null. Numbers travel as their digits.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

class Store {
 public:
  virtual ~Store() = default;
  // Called for every statement of the catalog: binds params to the ?s in
  // order; the result's rows, when rows is given. False with the
  // database's own words in error.
  virtual bool run(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
                   std::string& error) = 0;
  // Called by the migrations: statements separated by ';', without params.
  virtual bool script(const std::string& sql, std::string& error) = 0;
  virtual Dialect dialect() const = 0;
  // The store as a person names it: the file's path, or the URL without
  // its password.
  virtual std::string where() const = 0;
};

// A file of SQLite (made when missing, in WAL mode); null with why.
std::unique_ptr<Store> open_sqlite(const std::string& path, std::string& error);
// A PostgreSQL server by a libpq URL (postgresql://...); null with why.
std::unique_ptr<Store> open_postgres(const std::string& url, std::string& error);

}  // namespace stores
