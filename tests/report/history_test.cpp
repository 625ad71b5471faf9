// The scan history: a record survives its file whole, the folder keeps the
// last 50 scans in time order, damaged files are skipped with a warning,
// and a scan's assessment against its earlier one.
#include "report/history.h"

#include <gtest/gtest.h>

#include "run_print.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using report::HistoryRecord;

// A folder of this test's own, empty.
std::string fresh_dir() {
  // The test's name keeps the folders apart, and the final slash lets the tests append file names
  // directly.
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/history_" +
                          testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  // Clears what an earlier run left behind; a missing folder is no error. It is not created again
  // here, so append_history has to make it.
  fs::remove_all(dir);
  return dir;
}

HistoryRecord sample_record(const std::string& date) {
  HistoryRecord r;
  r.date = date;
  r.fingerprint = "0123456789abcdef";
  r.drive_identity = "SIM 8X CLV";
  r.disc_key = "00000000deadbeef";
  r.clock = "virtual";
  report::ScanReport& s = r.scan;
  s.drive = {"SIM", "/tmp/sim.drive", "simulated"};
  s.disc_label = "MY DISC \xE2\x99\xAA";
  s.disc_sectors = 5000000000ull;  // past 32 bits
  s.settings = {50, 100, 3};
  s.first = 0;
  s.last = 4999;
  s.elapsed_s = 12.5;
  s.bad_runs = {{130, 2, true}, {705, 1, false}};
  s.speed_kbps = {{0, 1200}, {50, 1190}, {100, 0}, {4294967400ull, 65535}};
  s.files = {{"/A/B.DAT", 120, 40960, 2, 4096}};
  r.slow_zones = {{2000, 200, false}};
  r.files_at_risk = {{"/C.DAT", 1990, 30000, 10, 20480}};
  r.verdict = "damaged";
  return r;
}

void expect_same(const HistoryRecord& a, const HistoryRecord& b) {
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(a.drive_identity, b.drive_identity);
  EXPECT_EQ(a.disc_key, b.disc_key);
  EXPECT_EQ(a.clock, b.clock);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.slow_zones, b.slow_zones);
  EXPECT_EQ(a.files_at_risk, b.files_at_risk);
  EXPECT_EQ(a.scan.drive.name, b.scan.drive.name);
  EXPECT_EQ(a.scan.drive.path, b.scan.drive.path);
  EXPECT_EQ(a.scan.drive.kind, b.scan.drive.kind);
  EXPECT_EQ(a.scan.disc_label, b.scan.disc_label);
  EXPECT_EQ(a.scan.disc_sectors, b.scan.disc_sectors);
  EXPECT_EQ(a.scan.settings.block, b.scan.settings.block);
  EXPECT_EQ(a.scan.settings.efficiency, b.scan.settings.efficiency);
  EXPECT_EQ(a.scan.settings.reaction, b.scan.settings.reaction);
  EXPECT_EQ(a.scan.first, b.scan.first);
  EXPECT_EQ(a.scan.last, b.scan.last);
  EXPECT_DOUBLE_EQ(a.scan.elapsed_s, b.scan.elapsed_s);
  EXPECT_EQ(a.scan.bad_runs, b.scan.bad_runs);
  EXPECT_EQ(a.scan.speed_kbps, b.scan.speed_kbps);
  EXPECT_EQ(a.scan.files, b.scan.files);
}

TEST(History, ARecordSurvivesItsFile) {
  const std::string dir = fresh_dir();
  const HistoryRecord r = sample_record("2026-12-24T16:13:05Z");
  std::string error;
  ASSERT_EQ(report::append_history(dir, r, error), 0) << error;
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> back = report::load_history(dir, warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(back.size(), 1u);
  expect_same(back[0], r);
  // The file is the scan report's document with the history's keys added.
  const std::optional<report::JsonValue> doc = report::parse_json(report::history_record_json(r));
  ASSERT_TRUE(doc);
  for (const char* key : {"drive", "disc", "settings", "first", "last", "elapsed_s", "bad_runs", "speed_kbps", "files",
                          "date", "fingerprint", "disc_key", "drive_identity", "clock", "slow_zones", "files_at_risk",
                          "verdict"})
    EXPECT_NE(doc->get(key), nullptr) << key;
}

TEST(History, KeepsTheLastFiftyInTimeOrder) {
  const std::string dir = fresh_dir();
  std::string error;
  // 53 scans, three of them within one second.
  for (int i = 0; i < 50; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2026-12-%02dT10:%02d:00Z", 1 + i / 10, i % 60);
    ASSERT_EQ(report::append_history(dir, sample_record(date), error), 0) << error;
  }
  for (int i = 0; i < 3; ++i) {
    HistoryRecord r = sample_record("2026-12-24T16:13:05Z");
    r.drive_identity = "same second " + std::to_string(i);
    ASSERT_EQ(report::append_history(dir, r, error), 0) << error;
  }
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> all = report::load_history(dir, warnings);
  ASSERT_EQ(all.size(), report::HISTORY_KEEP);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().rfind("scan-", 0) == 0;
  EXPECT_EQ(files, 50);
  EXPECT_EQ(all.front().date, "2026-12-01T10:03:00Z");  // the three oldest went
  EXPECT_EQ(all[all.size() - 3].drive_identity, "same second 0");
  EXPECT_EQ(all.back().drive_identity, "same second 2");
}

// Two good records surround the damaged ones in time, so loading has to carry on past the damage
// to reach the second.
TEST(History, DamagedFilesAreSkippedWithAWarning) {
  const std::string dir = fresh_dir();
  std::string error;
  ASSERT_EQ(report::append_history(dir, sample_record("2026-12-01T10:00:00Z"), error), 0) << error;
  ASSERT_EQ(report::append_history(dir, sample_record("2026-12-03T10:00:00Z"), error), 0) << error;
  const std::string good = report::history_record_json(sample_record("2026-12-02T10:00:00Z"));
  const struct { const char* name; std::string text; } damaged[] = {
      {"scan-20261202T000000Z-00.json", good.substr(0, good.size() / 2)},      // cut short
      {"scan-20261202T000001Z-00.json", ""},                                   // empty
      {"scan-20261202T000002Z-00.json", "\x7f" "ELF\x02\x01"},                 // not text
      {"scan-20261202T000003Z-00.json", "{\"date\":\"2026-12-02T00:00:03Z\"}"},  // keys missing
      {"scan-20261202T000004Z-00.json", "[1,2,3]"},
  };
  // The temporary stream is closed at the end of the statement, so each file is complete before
  // load_history reads it.
  for (const auto& d : damaged) std::ofstream(dir + d.name, std::ios::binary) << d.text;
  fs::create_directory(dir + "scan-20261202T000005Z-00.json");  // not even a file
  // A name that is not a history file's is passed over without a warning.
  std::ofstream(dir + "notes.txt") << "not a history file";

  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> got = report::load_history(dir, warnings);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(got[1].date, "2026-12-03T10:00:00Z");
  // Five damaged files and the directory; notes.txt does not count.
  ASSERT_EQ(warnings.size(), 6u);
  // The warnings come in the order of the file names, which is the order of the table. The
  // directory's warning is the sixth and its text is not checked.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(warnings[i], "history file " + dir + damaged[i].name + " is damaged; skipped");

  // The last good one, past a damaged newer one.
  std::ofstream(dir + "scan-20261231T000000Z-00.json") << "{}";
  // The vector is used again, and the check below wants exactly one warning in it.
  warnings.clear();
  const std::optional<HistoryRecord> last = report::load_last_history(dir, warnings);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->date, "2026-12-03T10:00:00Z");
  // The search goes back from the newest and ends at the first good record, so the damaged files
  // of 2 December, older than that record, are not reported.
  EXPECT_EQ(warnings, std::vector<std::string>{"history file " + dir + "scan-20261231T000000Z-00.json is damaged; skipped"});
}

// What a history folder may hold that is no history file of ours: each is
// skipped, with the reason the user reads, and the read ends at once (a FIFO
// would block an open or a read for ever, a link to /dev/zero fill the memory).
TEST(History, ForeignFilesAreSkippedWithoutBeingRead) {
  const std::string dir = fresh_dir();
  std::string error;
  ASSERT_EQ(report::append_history(dir, sample_record("2026-12-01T10:00:00Z"), error), 0) << error;
  struct Planted {
    const char* name;
    const char* why;
    bool (*make)(const std::string& path);
  };
  const Planted planted[] = {
      {"scan-20261202T000000Z-00.json", "is not a regular file", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"scan-20261202T000001Z-00.json", "is a link", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
      {"scan-20261202T000002Z-00.json", "is a link",  // a link to a good file is still no file of ours
       [](const std::string& p) {
         return symlink((p.substr(0, p.rfind('/') + 1) + "scan-20261201T100000Z-00.json").c_str(), p.c_str()) == 0;
       }},
      {"scan-20261202T000003Z-00.json", "is larger than 64 MB",
       [](const std::string& p) {
         std::ofstream(p) << "{";
         fs::resize_file(p, (64u << 20) + 1);  // sparse: no disc space
         return true;
       }},
      {"scan-20261202T000004Z-00.json", "is not a regular file",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; }},  // /dev/zero's own node
  };
  std::vector<std::string> expected;
  for (const Planted& p : planted) {
    if (!p.make(dir + p.name)) {
      std::fprintf(stderr, "could not make %s (%s): left out\n", p.name, std::strerror(errno));
      continue;
    }
    expected.push_back("history file " + dir + p.name + " " + p.why + "; skipped");
  }
  ASSERT_GE(expected.size(), 4u);  // only the device node needs root
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> all = report::load_history(dir, warnings);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(warnings, expected);
  // The newest good one, past all of them.
  warnings.clear();
  const std::optional<HistoryRecord> last = report::load_last_history(dir, warnings);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(warnings.size(), expected.size());
  // Pruning counts only regular files: 50 more scans push the old one out,
  // and the planted ones are left as they are.
  for (int i = 0; i < 50; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2026-12-03T10:%02d:%02dZ", i / 60, i % 60);
    ASSERT_EQ(report::append_history(dir, sample_record(date), error), 0) << error;
  }
  warnings.clear();
  const std::vector<HistoryRecord> kept = report::load_history(dir, warnings);
  ASSERT_EQ(kept.size(), report::HISTORY_KEEP);
  EXPECT_EQ(kept.front().date, "2026-12-03T10:00:00Z");
}

// Scans of one disc that end together: each keeps its file, none is lost to
// a name another one chose in the same second.
TEST(History, ScansEndingTogetherAreAllKept) {
  const std::string dir = fresh_dir();
  constexpr int PROCESSES = 4, EACH = 10;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < EACH; ++i) {
        HistoryRecord r = sample_record("2026-12-24T16:13:05Z");
        r.drive_identity = "process " + std::to_string(p) + " scan " + std::to_string(i);
        std::string error;
        if (report::append_history(dir, r, error) != 0) {
          std::fprintf(stderr, "%s\n", error.c_str());
          ++failed;
        }
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> all = report::load_history(dir, warnings);
  EXPECT_TRUE(warnings.empty());
  std::set<std::string> scans;
  for (const HistoryRecord& r : all) scans.insert(r.drive_identity);
  EXPECT_EQ(scans.size(), static_cast<std::size_t>(PROCESSES * EACH));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(PROCESSES * EACH));
  // Nothing of the writing is left behind but the lock.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == ".lock" || name.rfind("scan-20261224T161305Z-", 0) == 0) << name;
  }
}

// Runs fn in a child process with a small tmpfs of its own mounted at dir
// (a private mount namespace, as an unprivileged user too where the kernel
// allows user namespaces). The child's text comes back; nullopt when no
// such mount can be made here.
std::optional<std::string> in_private_tmpfs(const std::string& dir, const char* options,
                                            std::string (*fn)(const std::string& dir)) {
  fs::create_directories(dir);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(out[0]);
    const auto put = [](const char* path, const std::string& text) {
      const int fd = open(path, O_WRONLY);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    bool ready = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && put("/proc/self/setgroups", "deny") &&
                 put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                 put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (!ready) ready = unshare(CLONE_NEWNS) == 0;  // root where user namespaces are off
    ready = ready && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
    const std::string text = ready ? "+" + fn(dir) : "-";
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  if (text.empty() || text[0] != '+') return std::nullopt;
  return text.substr(1);
}

// A folder that is full or read-only: the scan is not kept, and the reason
// is the system's own.
TEST(History, AFullOrReadOnlyFolderSaysWhyInTheSystemsWords) {
  const std::string base = std::string(TELVORN_TEST_TMP) + "/history_mount_" + std::to_string(getpid());
  const std::optional<std::string> full = in_private_tmpfs(base, "size=64k", [](const std::string& dir) {
    {
      // Fill it, leaving less than a history file.
      std::ofstream filler(dir + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) filler.flush();
    }
    std::string error;
    const int rc = report::append_history(dir + "/disc/", sample_record("2026-12-01T10:00:00Z"), error);
    return std::to_string(rc) + " " + error;
  });
  if (!full) GTEST_SKIP() << "no private tmpfs can be mounted here (no mount or user namespace)";
  EXPECT_EQ(*full, "-1 " + base + "/disc/: No space left on device");

  const std::optional<std::string> read_only = in_private_tmpfs(base, "size=64k", [](const std::string& dir) {
    fs::create_directories(dir + "/disc");
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return std::string("no remount");
    std::string error;
    const int rc = report::append_history(dir + "/disc/", sample_record("2026-12-01T10:00:00Z"), error);
    return std::to_string(rc) + " " + error;
  });
  ASSERT_TRUE(read_only);
  EXPECT_EQ(*read_only, "-1 " + base + "/disc/: Read-only file system");
  fs::remove_all(base);
}

TEST(History, TheDiscsFolderUnderTheDataDirectory) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(report::disc_history_dir("0123456789abcdef"), "/data/home/telvorn/discs/0123456789abcdef/");
  // Text that is not a fingerprint gives an empty path instead of a folder name.
  EXPECT_EQ(report::disc_history_dir("../../../etc"), "");
  // The environment belongs to the whole test process, so it is put back for the tests that
  // follow. Unset and empty are different states, hence the two branches.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// A history made under the fingerprint of before is found there once and
// moved under today's, its records given today's fingerprint; one not of
// this disc stays as it was (the checks skip it later).
TEST(History, AHistoryUnderTheFingerprintOfBeforeIsMovedOnce) {
  const std::string home = fresh_dir();
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const report::DiscIdentity id{"1111111111111111", "2222222222222222", ""};
  const std::string before = report::disc_history_dir(id.legacy), now = report::disc_history_dir(id.fingerprint);
  std::string error;
  for (const char* date : {"2026-12-01T10:00:00Z", "2026-12-02T10:00:00Z"}) {
    HistoryRecord r = sample_record(date);
    r.fingerprint = id.legacy;
    ASSERT_EQ(report::append_history(before, r, error), 0) << error;
  }
  HistoryRecord stranger = sample_record("2026-12-03T10:00:00Z");
  stranger.fingerprint = "3333333333333333";
  ASSERT_EQ(report::append_history(before, stranger, error), 0) << error;

  std::string moved;
  EXPECT_EQ(report::disc_history_dir(id, &moved), now);
  EXPECT_EQ(moved, before);
  EXPECT_FALSE(fs::exists(before));
  std::vector<std::string> warnings;
  const std::vector<HistoryRecord> all = report::load_history(now, warnings);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].fingerprint, id.fingerprint);
  EXPECT_EQ(all[1].fingerprint, id.fingerprint);
  EXPECT_EQ(all[2].fingerprint, "3333333333333333");
  const std::vector<HistoryRecord> own = report::load_disc_history(now, id, all[0].scan.disc_sectors, "2027-01-01T00:00:00Z", warnings);
  EXPECT_EQ(own.size(), 2u);

  // Once: with today's folder there, nothing moves again.
  fs::create_directories(before);
  moved.clear();
  EXPECT_EQ(report::disc_history_dir(id, &moved), now);
  EXPECT_EQ(moved, "");
  EXPECT_TRUE(fs::exists(before));
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// Which earlier scan a scan is compared with: the newest of its settings
// (a record without a clock matches either), else none, naming the last.
TEST(History, LikeIsComparedWithLike) {
  std::vector<HistoryRecord> records;
  const struct { const char* date; int block, efficiency, reaction; const char* clock; } kept[] = {
      {"2026-12-01T10:00:00Z", 50, 100, 1, ""}, {"2026-12-02T10:00:00Z", 25, 100, 1, "real"},
      {"2026-12-03T10:00:00Z", 50, 10, 1, "real"}, {"2026-12-04T10:00:00Z", 50, 100, 1, "virtual"}};
  for (const auto& k : kept) {
    HistoryRecord r = sample_record(k.date);
    r.scan.settings = {k.block, k.efficiency, k.reaction};
    r.clock = k.clock;
    records.push_back(r);
  }
  const auto newest = [&](report::ScanSettings s, const char* clock) {
    const report::EarlierScans e = report::earlier_scans(records, s, clock);
    return e.same_settings ? e.same_settings->date : std::string("none");
  };
  EXPECT_EQ(newest({50, 100, 1}, "real"), "2026-12-01T10:00:00Z");  // the one without a clock
  EXPECT_EQ(newest({50, 100, 1}, "virtual"), "2026-12-04T10:00:00Z");
  EXPECT_EQ(newest({25, 100, 1}, "real"), "2026-12-02T10:00:00Z");
  EXPECT_EQ(newest({25, 100, 3}, "real"), "none");
  EXPECT_EQ(newest({100, 100, 1}, "real"), "none");
  EXPECT_EQ(report::settings_text(records[2]), "blocks of 50, efficiency 10%, reaction 1, real clock");
}

// Linux does not let even root create a folder under /proc, so the failure does not depend on who
// runs the test. The error has to name the folder; loading from it gives an empty list.
TEST(History, AnUnwritableFolderIsAnErrorNotACrash) {
  std::string error;
  EXPECT_EQ(report::append_history("/proc/telvorn_no/", sample_record("2026-12-01T10:00:00Z"), error), -1);
  EXPECT_NE(error.find("/proc/telvorn_no/"), std::string::npos) << error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(report::load_history("/proc/telvorn_no/", warnings).empty());
}

// The assessment of a scan: its slow zones from the curve, the verdict, and
// what changed since the earlier record.
TEST(History, AssessmentAgainstTheEarlierScan) {
  report::ScanReport scan;
  scan.disc_sectors = 100000;
  scan.settings.block = 50;
  scan.first = 0;
  scan.last = 99999;
  for (std::uint64_t s = 0; s < 100000; s += 50) {
    std::uint32_t v = 1200;
    if (s >= 20000 && s < 20500) v = 300;  // a slow zone of 500 sectors: 5 per thousand
    scan.speed_kbps.push_back({s, v});
  }
  const std::vector<report::DamagedFile> entries = {{"/RISK.DAT", 20400, 409600, 0, 0}, {"/SAFE.DAT", 100, 2048, 0, 0}};
  scan.drive.kind = "simulated";
  // Read again, the zone is as slow as in the pass.
  const report::TimedRead reread = [](std::uint64_t first, std::uint32_t) -> std::optional<std::uint32_t> {
    return first >= 20000 && first < 20500 ? 300u : 1200u;
  };
  const report::SlowZoneCheck check = report::check_slow_zones(scan, 50, &reread);
  const report::ScanAssessment first = report::assess_scan(scan, entries, 2048, nullptr, &check);
  EXPECT_EQ(first.slow_zones, (std::vector<report::SlowZone>{{20000, 500, false}}));
  EXPECT_EQ(first.verdict, report::Verdict::DEGRADING);
  ASSERT_EQ(first.files_at_risk.size(), 1u);
  EXPECT_EQ(first.files_at_risk[0].path, "/RISK.DAT");
  EXPECT_EQ(first.files_at_risk[0].bad_sectors, 100u);
  EXPECT_FALSE(first.has_earlier);
  EXPECT_EQ(report::assessment_lines(first),
            (std::vector<std::string>{"Verdict: degrading (0 fatal, 0 non-fatal runs, 1 slow zones)",
                                      "Slow zones read again: 1 zone, 1 zone kept"}));

  const HistoryRecord earlier = report::history_record(scan, first, "2026-12-01T10:00:00Z", "0123456789abcdef", "SIM");
  scan.bad_runs = {{50000, 3, true}};
  scan.speed_kbps[1000].kbps = 0;  // sector 50000's block failed
  const report::ScanAssessment second = report::assess_scan(scan, entries, 2048, &earlier);
  EXPECT_EQ(second.verdict, report::Verdict::DAMAGED);
  EXPECT_TRUE(second.has_earlier);
  EXPECT_EQ(second.changes.bad_runs.added, scan.bad_runs);
  const std::vector<std::string> lines = report::assessment_lines(second);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Verdict: damaged (1 fatal, 0 non-fatal runs, 1 slow zones)");
  EXPECT_EQ(lines[1], "Slow zones not read again: 1 zone kept unconfirmed");  // no re-read given
  EXPECT_EQ(lines[2], "Since 2026-12-01: bad runs 1 new, 0 grown, 0 gone");
}

}  // namespace
