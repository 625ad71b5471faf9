// The station: two simulated changers of 20 discs each (some damaged, some
// with a slow zone, one disc in both) watched by one `telvorn watch` on the
// virtual clock until Ctrl-C. 39 scans recorded, the repeat skipped, a
// report and a mapfile per disc named by label, fingerprint and date, each
// scan's findings those of a `telvorn scan` of that disc alone, exit 3.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "catalog/catalog.h"
#include "catalog_fixture.h"
#include "cli/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

struct Disc {
  std::string label, profile;
};

// Disc n: its own image (so its own fingerprint); every third one has an
// unreadable sector in DIR/B.DAT, every fifth a slow stretch in ZPAD.BIN.
Disc make_disc(unsigned n, const std::string& dir) {
  char label[16];
  std::snprintf(label, sizeof label, "DISC_%02u", n);
  const std::string iso = disctest::make_iso(label, {{"A.TXT", 1000 + n}, {"DIR/B.DAT", 100000}, {"ZPAD.BIN", 600000}},
                                             disctest::Writer::XORRISO, std::string("-V ") + label);
  std::map<std::string, std::uint32_t> lba;
  for (const disctest::IsoFile& f : disctest::xorriso_files(iso)) lba[f.name.substr(f.name.rfind('\\') + 1)] = f.lba;
  std::string lines = "name = SIMTEST\nimage = " + iso + "\nspeed = 8\n";
  if (n % 3 == 1) lines += "unreadable = " + std::to_string(lba["B.DAT"] + 3) + "\n";
  if (n % 5 == 2) {
    const std::uint32_t z = (lba["ZPAD.BIN"] / 50 + 2) * 50;
    lines += "slow = " + std::to_string(z) + "-" + std::to_string(z + 49) + ":10\n";
  }
  const std::string profile = dir + "/" + label + ".drive";
  write_text(profile, lines);
  return {label, profile};
}

TEST(Station, TwoChangersOfTwentyDiscsWatchedAtOnce) {
  const std::string data = cattest::fresh_data_home();
  const std::string dir = disctest::fresh_dir("station");
  std::vector<Disc> discs;
  for (unsigned n = 0; n < 39; ++n) discs.push_back(make_disc(n, dir));
  // A: discs 0-19, one every 10 s; B: 20-38, then disc 5 again.
  std::string a = "name = CHANGER_A\n", b = "name = CHANGER_B\n";
  for (unsigned k = 0; k < 20; ++k) {
    a += "disc = " + discs[k].profile + " at " + std::to_string(10 * k) + "\n";
    b += "disc = " + discs[k < 19 ? 20 + k : 5].profile + " at " + std::to_string(10 * k + 5) + "\n";
  }
  write_text(dir + "/a.drive", a);
  write_text(dir + "/b.drive", b);
  const std::string reports = dir + "/reports", cat = dir + "/catalog.sqlite";

  const std::string command = "exec " + quote(program()) + " watch --clock=virtual --reaction 1 --reports " + quote(reports) +
                              " --catalog " + quote(cat) + " " + quote(dir + "/a.drive") + " " + quote(dir + "/b.drive") +
                              " >" + quote(dir + "/out") + " 2>" + quote(dir + "/err") + " </dev/null";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Until all 40 discs have their line (at most a minute of real time).
  std::string out;
  for (int i = 0; i < 600; ++i) {
    out = read_text(dir + "/out");
    if (std::count(out.begin(), out.end(), '\n') >= 40) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Idle now: it waits without spinning.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_text(dir + "/err"), "telvorn: interrupted\n");
  out = read_text(dir + "/out");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 40u) << out;
  std::size_t skipped = 0;
  for (const std::string& l : lines)
    if (l.find("skipped: scanned today") != std::string::npos) {
      ++skipped;
      // The changers run at once, each on its own clock: whichever of them
      // comes to disc 5 second skips it.
      EXPECT_TRUE(l.rfind("b  DISC_05  ", 0) == 0 || l.rfind("a  DISC_05  ", 0) == 0) << l;
    }
  EXPECT_EQ(skipped, 1u) << out;

  std::string error;
  auto c = catalog::Catalog::open(cat, error);
  ASSERT_TRUE(c) << error;
  std::vector<stores::Row> rows;
  ASSERT_TRUE(c->store().run("SELECT COUNT(*), COUNT(DISTINCT fingerprint), SUM(whole) FROM scans", {}, &rows, error));
  EXPECT_EQ(*rows[0][0] + " " + *rows[0][1] + " " + *rows[0][2], "39 39 39");

  // Each disc's report against a scan of it alone.
  std::size_t json_files = 0, map_files = 0;
  for (const auto& e : fs::directory_iterator(reports)) {
    json_files += e.path().extension() == ".json";
    map_files += e.path().extension() == ".map";
  }
  EXPECT_EQ(json_files, 39u);
  EXPECT_EQ(map_files, 39u);
  const std::string findings =
      "d['disc']['label'], [(r['first'], r['count'], r['fatal']) for r in d['bad_runs']], "
      "[(z['first'], z['count']) for z in d['slow_zones']], sorted(f['path'] for f in d['files']), d['verdict']";
  for (const Disc& disc : discs) {
    SCOPED_TRACE(disc.label);
    const RunResult alone = telvorn(dir, "scan --clock=virtual --reaction 1 --json --catalog " + quote(dir + "/alone.sqlite") +
                                             " " + quote(disc.profile));
    ASSERT_LE(alone.status, 1) << alone.err;
    const std::string fp = py(alone.out, "d['fingerprint']");
    std::vector<fs::path> mine;
    for (const auto& e : fs::directory_iterator(reports))
      if (e.path().filename().string().rfind(disc.label + "_" + fp + "_", 0) == 0) mine.push_back(e.path());
    ASSERT_EQ(mine.size(), 2u) << "a report and a mapfile";
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(mine[0].extension(), ".json");
    EXPECT_EQ(mine[1].extension(), ".map");
    const std::string report = read_text(mine[0]);
    EXPECT_EQ(py(report, findings), py(alone.out, findings));
    EXPECT_EQ(py(report, "d['catalog']"), cat);
    // The mapfile's areas: a bad sector's area is there as '-'.
    const std::string map = read_text(mine[1]);
    const bool bad = py(alone.out, "len(d['bad_runs'])") != "0";
    EXPECT_EQ(map.find(" -\n") != std::string::npos || map.find("  -\n") != std::string::npos, bad) << map;
  }
}

struct Watch {
  pid_t pid = -1;
  std::string out_path;
};

Watch start_watch(const std::string& dir, const std::string& args) {
  Watch w;
  w.out_path = dir + "/out";
  const std::string command = "exec " + quote(program()) + " watch " + args + " >" + quote(w.out_path) + " 2>" +
                              quote(dir + "/err") + " </dev/null";
  w.pid = fork();
  if (w.pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return w;
}

// The lines written so far, once there are at least n (or after 30 s).
std::string lines_when(const Watch& w, std::size_t n) {
  std::string out;
  for (int i = 0; i < 300; ++i) {
    out = read_text(w.out_path);
    if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return out;
}

// Ctrl-C; the exit status and the processor time the whole run took.
std::pair<int, double> stop(const Watch& w) {
  kill(w.pid, SIGINT);
  int status = 0;
  rusage use{};
  if (wait4(w.pid, &status, 0, &use) != w.pid || !WIFEXITED(status)) return {-1, 0};
  return {WEXITSTATUS(status),
          use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6};
}

// --no-eject: the disc stays until the changer takes it out at its `out`
// time; the next comes in. Between discs, and after the last, the station
// waits without using the processor.
TEST(Station, NoEjectWaitsForTheDiscToGoAndIdlesWithoutSpinning) {
  const std::string data = cattest::fresh_data_home();
  const std::string dir = disctest::fresh_dir("idle");
  const Disc one = make_disc(1, dir), two = make_disc(2, dir);
  write_text(dir + "/c.drive", "disc = " + one.profile + " at 0 out 30\ndisc = " + two.profile + " at 40\n");
  const Watch w = start_watch(dir, "--clock=virtual --no-eject --catalog " + quote(dir + "/c.sqlite") + " " +
                                       quote(dir + "/c.drive"));
  const std::string out = lines_when(w, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto [status, cpu_s] = stop(w);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.substr(0, 12), "c  DISC_01  ");
  EXPECT_NE(out.find("\nc  DISC_02  "), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  // Two small scans cost a fraction of a second; 1.5 s of spinning would not.
  EXPECT_LT(cpu_s, 0.6) << "the idle station used the processor";
}

// Ctrl-C during a scan (a 1x drive on the real clock): the scan stops at
// its block, is recorded as interrupted (never as the disc's verdict, nor
// as history to compare with), and the station exits 3.
TEST(Station, CtrlCDuringAScanRecordsItInterrupted) {
  const std::string data = cattest::fresh_data_home();
  const std::string dir = disctest::fresh_dir("stop");
  const Disc slow = make_disc(0, dir);
  write_text(slow.profile, read_text(slow.profile) + "speed = 1\n");
  write_text(dir + "/c.drive", "disc = " + slow.profile + " at 0\n");
  const std::string cat = dir + "/c.sqlite";
  const Watch w = start_watch(dir, "--catalog " + quote(cat) + " " + quote(dir + "/c.drive"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto [status, cpu_s] = stop(w);
  EXPECT_EQ(status, 3);
  const std::string out = read_text(w.out_path);
  EXPECT_EQ(out.rfind("c  DISC_00  ", 0), 0u) << out;
  EXPECT_NE(out.find("  interrupted  0 bad runs so far\n"), std::string::npos) << out;
  std::string error;
  auto c = catalog::Catalog::open(cat, error);
  ASSERT_TRUE(c) << error;
  std::vector<stores::Row> rows;
  ASSERT_TRUE(c->store().run("SELECT s.verdict, s.whole, d.last_verdict FROM scans s JOIN discs d ON d.fingerprint = s.fingerprint",
                             {}, &rows, error))
      << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0] + " " + *rows[0][1] + " " + *rows[0][2], "interrupted 0 unknown");
  const RunResult h = telvorn(dir, "history --catalog " + quote(cat) + " " + quote(slow.profile));
  EXPECT_NE(h.out.find("Scans kept  0 (at most 50)"), std::string::npos) << h.out << h.err;
}

// Two drives scan at once: two changers of one 4x disc each on the real
// clock, each scan about a second; both lines come in much less than the
// two scans' time together.
TEST(Station, TwoDrivesScanAtOnce) {
  const std::string data = cattest::fresh_data_home();
  const std::string dir = disctest::fresh_dir("together");
  for (unsigned n : {3u, 4u}) {
    const Disc d = make_disc(n, dir);
    write_text(d.profile, read_text(d.profile) + "speed = 4\n");
    write_text(dir + "/c" + std::to_string(n) + ".drive", "disc = " + d.profile + " at 0\n");
  }
  const auto t0 = std::chrono::steady_clock::now();
  const Watch w = start_watch(dir, "--catalog " + quote(dir + "/c.sqlite") + " " + quote(dir + "/c3.drive") + " " +
                                       quote(dir + "/c4.drive"));
  const std::string out = lines_when(w, 2);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(stop(w).first, 3);
  double scans = 0;
  std::istringstream in(out);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) scans += std::stod(l.substr(l.rfind("  ") + 2));
  ASSERT_EQ(lines, 2) << out;
  EXPECT_GT(scans, 1.5) << out;
  EXPECT_LT(wall, 0.75 * scans) << "the two scans took " << scans << " s together and " << wall << " s of real time\n"
                                << out;
}

}  // namespace
