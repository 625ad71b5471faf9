// A throwaway PostgreSQL server for the catalog's tests: initdb and pg_ctl
// of Debian's postgresql package, listening only on a Unix socket in a
// temporary folder, stopped and removed at the end of the test program. As
// root (CI) it runs as the package's `postgres` user, since initdb refuses
// root. Each test takes a database of its own.
#pragma once
#include <gtest/gtest.h>
#include <glob.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "catalog/stores/store.h"
#include "contents/disc_fixture.h"

namespace pgtest {

class Server {
 public:
  // The one server of this program, started on first use; empty url and a
  // reason when it cannot be had.
  static Server& get() {
    static Server server;
    return server;
  }
  const std::string& url_base() const { return url_; }
  const std::string& why_not() const { return why_not_; }
  // No server program here at all: the one reason to skip.
  bool absent() const { return absent_; }

  // A new empty database; its URL, or empty (why_not() says why).
  std::string new_database(const std::string& name) {
    if (url_.empty()) return "";
    std::string error;
    auto admin = stores::open_postgres(url_ + "&dbname=postgres", error);
    if (!admin || !admin->script("DROP DATABASE IF EXISTS " + name, error) ||
        !admin->script("CREATE DATABASE " + name, error)) {
      why_not_ = "CREATE DATABASE: " + error;
      return "";
    }
    return url_ + "&dbname=" + name;
  }

  ~Server() {
    if (dir_.empty()) return;
    if (!url_.empty()) as_owner(bin_ + "/pg_ctl -D " + disctest::quote(dir_ + "/data") + " -m immediate -w stop >/dev/null 2>&1");
    disctest::capture("rm -rf " + disctest::quote(dir_));
  }

 private:
  Server() {
    glob_t g{};
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      bin_ = g.gl_pathv[g.gl_pathc - 1];
      bin_.resize(bin_.rfind('/'));
    }
    globfree(&g);
    if (bin_.empty()) {
      why_not_ = "no PostgreSQL server here (Debian's package postgresql is not installed)";
      absent_ = true;
      return;
    }
    char tmpl[] = "/tmp/telvorn-pg-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      why_not_ = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (!pw) {
        why_not_ = "running as root without the postgres user to run the server as";
        return;
      }
      owner_ = "postgres";
      if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        why_not_ = "cannot give " + dir_ + " to postgres";
        return;
      }
    }
    const std::string q = disctest::quote(dir_);
    int status = 0;
    const std::string init = as_owner(bin_ + "/initdb -D " + q + "/data -A trust -U telvorn -E UTF8 --locale=C -N 2>&1", &status);
    if (status != 0) {
      why_not_ = "initdb failed: " + init;
      return;
    }
    const std::string start =
        as_owner(bin_ + "/pg_ctl -D " + q + "/data -l " + q + "/log -w -t 60 -o \"-k " + dir_ +
                     " -c listen_addresses= -F -c max_connections=50\" start 2>&1",
                 &status);
    if (status != 0) {
      why_not_ = "pg_ctl start failed: " + start + disctest::capture("cat " + q + "/log");
      return;
    }
    url_ = "postgresql:///?host=" + dir_ + "&user=telvorn";
  }

  std::string as_owner(const std::string& command, int* status = nullptr) {
    const std::string c = owner_.empty() ? command : "runuser -u " + owner_ + " -- sh -c " + disctest::quote(command);
    int s = 0;
    std::string out = disctest::capture("cd / && " + c, &s);
    if (status) *status = s;
    return out;
  }

  std::string bin_, dir_, owner_, url_, why_not_;
  bool absent_ = false;
};

// The database of the running test; GTEST_SKIP with the reason when the
// package is absent, a failure when it is there but gives no server.
#define PG_DATABASE_OR_SKIP(var)                                                                      \
  std::string var;                                                                                    \
  {                                                                                                   \
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();          \
    std::string name = std::string("t_") + t->name() + "_" + std::to_string(::getpid());              \
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_'; \
    var = ::pgtest::Server::get().new_database(name.substr(0, 60));                                   \
    if (var.empty() && ::pgtest::Server::get().absent())                                              \
      GTEST_SKIP() << "PostgreSQL: " << ::pgtest::Server::get().why_not();                            \
    if (var.empty()) FAIL() << "PostgreSQL: " << ::pgtest::Server::get().why_not();                   \
  }

}  // namespace pgtest
