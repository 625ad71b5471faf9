// Command-line runs of the built program on discs written at test time by
// xorriso, behind simulated drives with known defects: what a script sees
// (standard output, standard error, exit status), with the JSON read back
// by Python's own parser.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contents/disc_fixture.h"

namespace clitest {

using disctest::capture;
using disctest::quote;

inline std::string program() { return std::string(TELVORN_BINARY_DIR) + "/src/telvorn"; }

struct RunResult {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
};

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs a shell command line in dir with stderr caught apart.
inline RunResult run_in(const std::string& dir, const std::string& args) {
  RunResult r;
  const std::string err = dir + "/stderr.txt";
  int raw = 0;
  r.out = capture("cd " + quote(dir) + " && " + args + " 2>" + quote(err), &raw);
  r.err = read_text(err);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return r;
}

inline RunResult telvorn(const std::string& dir, const std::string& args) {
  return run_in(dir, quote(program()) + " " + args + " </dev/null");
}

// expr evaluated by Python on the document d and printed (a tuple as its
// items apart). A document that does not parse fails the test.
inline std::string py(const std::string& json, const std::string& expr) {
  const std::string base = std::string(TELVORN_TEST_TMP) + "/py." + std::to_string(::getpid()) + "." +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
  write_text(base + ".json", json);
  write_text(base + ".py", "import json, sys\nd = json.load(open(sys.argv[1]))\nv = (" + expr +
                               ")\nprint(*v) if isinstance(v, tuple) else print(v)\n");
  int status = 0;
  std::string out = capture("/usr/bin/python3 " + quote(base + ".py") + " " + quote(base + ".json") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "not JSON, or " << expr << ": " << out << "\n" << json.substr(0, 2000);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct DiscFile {
  std::string path;  // "/DIR/NAME.EXT" as the program names it
  std::uint32_t lba = 0;
  std::uint64_t size = 0;
};

// The test disc: a few files in nested directories, an empty directory and
// a large file at the end, so that defects can lie in known files.
struct TestDisc {
  std::string dir, iso;
  std::uint64_t sectors = 0;
  std::vector<DiscFile> files;  // xorriso's own account

  const DiscFile& file(const std::string& path) const {
    for (const DiscFile& f : files)
      if (f.path == path) return f;
    ADD_FAILURE() << "no " << path << " on the disc";
    static const DiscFile none;
    return none;
  }
};

// The speed samples of a `scan --json`, in KB/s, in the scan's order.
inline std::vector<double> json_speeds(const std::string& json) {
  const std::string samples = py(json, "' '.join(str(p[1]) for p in d['speed_kbps'])");
  std::vector<double> kbps;
  for (std::size_t at = 0; at < samples.size();) {
    const std::size_t next = samples.find(' ', at);
    kbps.push_back(std::stod(samples.substr(at, next - at)));
    at = next == std::string::npos ? samples.size() : next + 1;
  }
  return kbps;
}

// isoinfo's account of the volume read from the session at `session` (-N):
// its entries as (path, directory, first sector, length), sorted, in the
// form Python prints the program's.
inline std::string isoinfo_entries(const std::string& iso, std::uint32_t session) {
  std::istringstream in(capture("isoinfo -N " + std::to_string(session) + " -l -i " + quote(iso) + " 2>/dev/null"));
  std::vector<std::string> rows;
  std::string dir, line;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      dir = line.substr(21);
      continue;
    }
    const std::size_t open = line.find('[');
    if (open == std::string::npos || open < 20) continue;
    std::string name = line.substr(line.find(']', open) + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == ".." || name.empty()) continue;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0) name.resize(name.size() - 2);
    unsigned lba = 0, flags = 0;
    unsigned long long size = 0;
    std::sscanf(line.c_str() + open + 1, "%u %x", &lba, &flags);
    std::sscanf(line.c_str() + 30, "%llu", &size);
    const bool directory = (flags & 2) != 0;
    rows.push_back("('" + dir + name + "', " + (directory ? "True" : "False") + ", " + std::to_string(lba) + ", " +
                   std::to_string(size) + ")");
  }
  std::sort(rows.begin(), rows.end());
  std::string out = "[";
  for (const std::string& r : rows) out += (out.size() > 1 ? ", " : "") + r;
  return out + "]";
}

inline TestDisc make_test_disc() {
  TestDisc d;
  d.iso = disctest::make_iso("disc",
                             {{"A.TXT", 5000},
                              {"DIR/B.DAT", 100000},
                              {"DIR/SUB/C.BIN", 3000},
                              {"EMPTY/", 0},
                              {"ZPAD.BIN", 3000000}},
                             disctest::Writer::XORRISO, "-V CLITEST --modification-date=2019020310000000");
  d.dir = d.iso.substr(0, d.iso.rfind('/'));
  for (const disctest::IsoFile& f : disctest::xorriso_files(d.iso)) {
    std::string p = f.name.substr(2);  // "D:\DIR\X" -> "\DIR\X"
    for (char& c : p) c = c == '\\' ? '/' : c;
    d.files.push_back({p, f.lba, f.size});
  }
  std::istringstream info(capture("isoinfo -d -i " + quote(d.iso)));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("Volume size is: ", 0) == 0) d.sectors = std::stoull(line.substr(16));
  EXPECT_EQ(d.files.size(), 4u);
  EXPECT_GT(d.sectors, 1500u);
  return d;
}

// A simulated drive over the disc: "key = value" lines after the image.
inline std::string make_profile(const TestDisc& d, const std::string& name, const std::string& lines) {
  const std::string path = d.dir + "/" + name + ".drive";
  write_text(path, "name = SIMTEST\nimage = disc.iso\n" + lines);
  return path;
}

// A test on the test disc, with the first sectors of the files the
// defects are put into.
class DiscTest : public testing::Test {
 protected:
  void SetUp() override {
    disc = make_test_disc();
    b = disc.file("/DIR/B.DAT").lba;
    c = disc.file("/DIR/SUB/C.BIN").lba;
    z = disc.file("/ZPAD.BIN").lba;
  }
  TestDisc disc;
  std::uint32_t b = 0, c = 0, z = 0;
};

}  // namespace clitest
