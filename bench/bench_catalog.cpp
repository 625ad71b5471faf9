// The catalog's answers on a generated catalog of 10,000 discs and
// 1,000,000 files (SQLite, in the page cache): `telvorn catalog find` and
// `telvorn catalog list --worse-since` as a user runs them, each a whole
// process timed from fork to exit, and the same queries inside one process.
// The sides take turns in every repetition, in a rotating order; the figures
// are medians and their spread (least and most), and each one's ratio to its
// budget (find 50 ms, list --worse-since 100 ms). `telvorn --version`, run
// in every repetition too, is the program's start-up.
//
// bench_catalog [REPETITIONS] (default 11, at least 9)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_run.h"
#include "../tests/catalog/generated_catalog.h"
#include "catalog/queries.h"

namespace {

// Its errors stay on the terminal: a query that fails says why.
double run_seconds(const std::vector<std::string>& argv) { return benchrun::run_seconds(argv, true); }
using benchrun::Stats;
using benchrun::stats;
using benchrun::telvorn_path;

double time_of(const std::function<bool()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!f()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::max(9, argc > 1 ? std::atoi(argv[1]) : 11);
  char tmpl[] = "/tmp/bench_catalog_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, file = dir + "/catalog.sqlite", telvorn = telvorn_path();
  setenv("XDG_DATA_HOME", dir.c_str(), 1);  // no history folders to take in
  std::string error;
  auto c = catalog::Catalog::open(file, error);
  const gencat::Generated g = gencat::generate(10000, 100);
  if (!c || !gencat::fill(*c, g, error)) {
    std::fprintf(stderr, "cannot make the catalog: %s\n", error.c_str());
    return 1;
  }
  struct Side {
    const char* name;
    double budget_s;
    std::function<double()> run;
    std::vector<double> times;
  };
  std::vector<catalog::FoundFile> found;
  std::vector<catalog::DiscRow> listed;
  catalog::ListFilter worse;
  worse.worse_since = "2026-06-01";
  std::vector<Side> sides = {
      {"telvorn catalog find tax-2009.pdf", 0.050,
       [&] { return run_seconds({telvorn, "catalog", "find", "tax-2009.pdf", "--catalog", file}); }, {}},
      {"telvorn catalog find 'report-01*'", 0.050,
       [&] { return run_seconds({telvorn, "catalog", "find", "report-01*", "--catalog", file}); }, {}},
      {"telvorn catalog list --worse-since", 0.100,
       [&] { return run_seconds({telvorn, "catalog", "list", "--worse-since", "2026-06-01", "--catalog", file}); }, {}},
      {"find tax-2009.pdf, in process", 0.050,
       [&] { return time_of([&] { found.clear(); return catalog::find_files(*c, "tax-2009.pdf", found, error); }); }, {}},
      {"find 'report-01*', in process", 0.050,
       [&] { return time_of([&] { found.clear(); return catalog::find_files(*c, "report-01*", found, error); }); }, {}},
      {"find '*.txt' (every name read)", 0.050,
       [&] { return time_of([&] { found.clear(); return catalog::find_files(*c, "*.txt", found, error); }); }, {}},
      {"list --worse-since, in process", 0.100,
       [&] { return time_of([&] { listed.clear(); return catalog::list_discs(*c, worse, listed, error); }); }, {}},
      {"telvorn --version (start-up)", 0, [&] { return run_seconds({telvorn, "--version"}); }, {}},
  };
  for (Side& s : sides) s.run();  // into the page cache
  for (int i = 0; i < reps; ++i)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& s = sides[(i + k) % sides.size()];
      const double t = s.run();
      if (t < 0) {
        std::fprintf(stderr, "%s failed %s\n", s.name, error.c_str());
        return 1;
      }
      s.times.push_back(t);
    }
  std::printf("10,000 discs, 1,000,000 files (SQLite), %d interleaved repetitions (median, least-most; ratio to budget)\n",
              reps);
  for (const Side& s : sides) {
    const Stats t = stats(s.times);
    std::printf("  %-38s %8.2f ms  (%.2f-%.2f)", s.name, t.median * 1e3, t.least * 1e3, t.most * 1e3);
    if (s.budget_s > 0) {
      std::vector<double> r;
      for (double x : s.times) r.push_back(x / s.budget_s);
      const Stats q = stats(r);
      std::printf("  %.3f of %.0f ms (%.3f-%.3f)", q.median, s.budget_s * 1e3, q.least, q.most);
    }
    std::printf("\n");
  }
  c.reset();
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
