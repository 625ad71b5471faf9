// The names of the command-line reports are the ones the disc's owner gave:
// discs written at test time by xorriso and genisoimage with Rock Ridge,
// Joliet and ISO 9660:1999 names, each command's account compared entry by
// entry with xorriso's and isoinfo's own.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// Names that 8.3 names lose: spaces, a ';' that is no version, a leading
// dot, UTF-8, more than 64 characters (up to 244, split over continuation
// areas), a tree deeper than 8 levels.
const std::string LONG_NAME = std::string(70, 'n') + " and then some more.text";
const std::vector<std::pair<std::string, std::size_t>> TREE = {
    {"Holiday photos/Beach at sunset.jpg", 5000},
    {"semi;colon.txt", 10},
    {".hidden", 20},
    {"\xC3\x84\xC3\x96\xC3\x9C.txt", 30},
    {LONG_NAME, 40},
    {std::string(240, 'L') + ".txt", 50},  // its Rock Ridge name goes on in a continuation area
    {"deep/a/b/c/d/e/f/g/h/i/deepfile.txt", 3000},
    {"small.dat", 0},
};

struct Truth {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> files;  // path -> (first sector, length)
};

// xorriso's account of the files (Rock Ridge names, else Joliet names).
Truth xorriso_truth(const std::string& iso) {
  Truth t;
  std::istringstream out(capture("xorriso -indev " + quote(iso) + " -find / -type f -exec report_lba 2>/dev/null"));
  for (std::string line; std::getline(out, line);) {
    unsigned xt = 0, lba = 0, blocks = 0;
    unsigned long long size = 0;
    char path[1024] = {};
    if (std::sscanf(line.c_str(), "File data lba: %u , %u , %u , %llu , '%1023[^']'", &xt, &lba, &blocks, &size, path) == 5)
      t.files[path] = {lba, size};
  }
  return t;
}

// `isoinfo -l` (with -R or -J): every entry's path, directories with a
// trailing '/', and its first sector and length; versions dropped.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> isoinfo_listing(const std::string& iso,
                                                                               const std::string& mode) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries;
  std::istringstream out(capture("isoinfo " + mode + " -l -i " + quote(iso)));
  std::string dir;
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      dir = line.substr(21);
      continue;
    }
    const std::size_t open = line.find('['), close = line.find("]  ");
    if (open == std::string::npos || close == std::string::npos || line.size() < 40) continue;
    std::string name = line.substr(close + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    const bool directory = line[0] == 'd';
    if (!directory && mode.empty()) {
      const std::size_t semi = name.rfind(';');
      if (semi != std::string::npos && semi + 1 < name.size() &&
          name.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        name.resize(semi);
      if (!name.empty() && name.back() == '.') name.pop_back();
    }
    std::istringstream fields(line.substr(0, open));
    std::string perms, links, uid, gid, size;
    fields >> perms >> links >> uid >> gid >> size;
    const std::uint64_t lba = std::stoull(line.substr(open + 1));
    entries[dir + name + (directory ? "/" : "")] = {lba, std::stoull(size)};
  }
  return entries;
}

// The tree under <dir>/root with a symbolic link, imaged by `command`.
std::string write_disc(const std::string& name, const std::string& command) {
  const std::string dir = disctest::fresh_dir(name);
  for (const auto& [path, size] : TREE) {
    const std::string full = dir + "/root/" + path;
    capture("mkdir -p " + quote(full.substr(0, full.rfind('/'))));
    write_text(full, std::string(size, 'x'));
  }
  capture("ln -s 'Holiday photos' " + quote(dir + "/root/link"));
  int status = 0;
  const std::string log = capture("cd " + quote(dir) + " && " + command + " -o disc.iso root 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  return dir + "/disc.iso";
}

struct NameCase {
  const char* name;
  const char* command;
  bool rock_ridge;   // links listed as links
  bool joliet_only;  // names as Joliet gives them
};

const NameCase NAME_CASES[] = {
    {"xorriso_rr_joliet", "xorriso -as mkisofs -quiet -R -J", true, false},
    {"xorriso_joliet_long", "xorriso -as mkisofs -quiet -R -J -joliet-long", true, false},
    {"genisoimage_rr_relocated", "genisoimage -quiet -R", true, false},
    {"genisoimage_joliet_only", "genisoimage -quiet -J -joliet-long -D", false, true},
    {"genisoimage_level4", "genisoimage -quiet -iso-level 4 -D", false, false},
};

// Every file of xorriso's account (or isoinfo's for ISO 9660:1999 names) is
// listed by contents under that name at that sector with that length, and
// nothing else is a file; its iso_path is a path of the primary tree.
TEST(CliNames, ContentsListsTheOwnersNames) {
  for (const NameCase& c : NAME_CASES) {
  SCOPED_TRACE(c.name);
  const std::string iso = write_disc(c.name, c.command);
  const std::string dir = iso.substr(0, iso.rfind('/'));
  const RunResult r = telvorn(dir, "contents --json disc.iso");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> want;
  if (std::string(c.name) == "genisoimage_level4") {
    for (const auto& [path, at] : isoinfo_listing(iso, ""))
      if (path.back() != '/') want[path] = at;
  } else {
    want = xorriso_truth(iso).files;
  }
  EXPECT_GE(want.size(), 6u);
  const std::string listed = py(r.out,
                                "'\\n'.join('%s|%d|%d' % (e['path'], e['first_sector'], e['length']) "
                                "for e in d['entries'] if e['type'] == 'file')");
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> got;
  std::istringstream in(listed);
  for (std::string line; std::getline(in, line);) {
    const std::size_t b = line.rfind('|'), a = line.rfind('|', b - 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    got[line.substr(0, a)] = {std::stoull(line.substr(a + 1, b - a - 1)), std::stoull(line.substr(b + 1))};
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got.count("/Holiday photos/Beach at sunset.jpg")) << listed;
  EXPECT_TRUE(got.count("/\xC3\x84\xC3\x96\xC3\x9C.txt")) << listed;
  if (!c.joliet_only) EXPECT_TRUE(got.count("/semi;colon.txt")) << listed;

  // The ISO 9660 paths are those of the primary tree (isoinfo -l).
  const auto primary = isoinfo_listing(iso, "");
  const std::string iso_paths =
      py(r.out, "'\\n'.join(e['iso_path'] + ('/' if e['directory'] else '') for e in d['entries'] if e['type'] == 'file')");
  std::istringstream ip(iso_paths);
  for (std::string p; std::getline(ip, p);) EXPECT_TRUE(primary.count(p)) << p << " is no path of the primary tree";

  // Rock Ridge: the link is a link, and has no data that could be at risk.
  if (c.rock_ridge)
    EXPECT_EQ(py(r.out, "[(e['type'], e['target'], e['length']) for e in d['entries'] if e['path'] == '/link']"),
              "[('symlink', 'Holiday photos', 0)]");
  // The deep file stands where its owner put it, whatever the writer relocated.
  EXPECT_EQ(py(r.out, "len([e for e in d['entries'] if e['path'] == '/deep/a/b/c/d/e/f/g/h/i/deepfile.txt'])"), "1");

  // The human listing holds the same names.
  const RunResult human = telvorn(dir, "contents disc.iso");
  EXPECT_EQ(human.status, 0) << human.err;
  const auto beach = want["/Holiday photos/Beach at sunset.jpg"];
  char line[160];
  std::snprintf(line, sizeof line, "%10llu %12llu  /Holiday photos/Beach at sunset.jpg\n",
                static_cast<unsigned long long>(beach.first), static_cast<unsigned long long>(beach.second));
  EXPECT_NE(human.out.find(line), std::string::npos) << human.out;

  // info counts what contents lists.
  const RunResult info = telvorn(dir, "info --json disc.iso");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(py(info.out, "d['files']"), std::to_string(want.size()));
  }
}

// The directories of a Rock Ridge disc, with their first sectors, as
// `isoinfo -R -l` lists them (xorriso relocates nothing).
TEST(CliNamesRockRidge, DirectoriesAreIsoinfosToo) {
  const std::string iso = write_disc("dirs", "xorriso -as mkisofs -quiet -R -J");
  const std::string dir = iso.substr(0, iso.rfind('/'));
  const RunResult r = telvorn(dir, "contents --json disc.iso");
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> want_lines;
  for (const auto& [path, at] : isoinfo_listing(iso, "-R"))
    if (path.back() == '/') want_lines.insert(path + "|" + std::to_string(at.first));
  std::string want;
  for (const std::string& l : want_lines) want += l + "\n";
  std::set<std::string> lines;
  std::istringstream got(
      py(r.out, "'\\n'.join(e['path'] + '/|%d' % e['first_sector'] for e in d['entries'] if e['directory'])"));
  for (std::string l; std::getline(got, l);) lines.insert(l);
  std::string have;
  for (const std::string& l : lines) have += l + "\n";
  EXPECT_EQ(have, want);
}

// `files --mapfile` names the file its bad sectors lie in by the owner's
// name, with the ISO 9660 path beside it.
TEST(CliNamesRockRidge, FilesNamesTheOwnersName) {
  const std::string iso = write_disc("files", "xorriso -as mkisofs -quiet -R -J");
  const std::string dir = iso.substr(0, iso.rfind('/'));
  const auto beach = xorriso_truth(iso).files.at("/Holiday photos/Beach at sunset.jpg");
  const std::string sectors = capture("isoinfo -d -i " + quote(iso) + " | sed -n 's/^Volume size is: //p'");
  const std::uint64_t total = std::stoull(sectors);
  std::ostringstream map;
  map << "# Mapfile\n0x" << std::hex << total * 2048 << " +\n0x0 0x" << (beach.first + 1) * 2048 << " +\n0x"
      << (beach.first + 1) * 2048 << " 0x800 -\n0x" << (beach.first + 2) * 2048 << " 0x" << (total - beach.first - 2) * 2048
      << " +\n";
  write_text(dir + "/bad.map", map.str());
  const RunResult r = telvorn(dir, "files --json --mapfile bad.map disc.iso");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(py(r.out, "[(f['path'], f['iso_path'], f['bad_sectors']) for f in d['files']]"),
            "[('/Holiday photos/Beach at sunset.jpg', '/HOLIDAY_/BEACH_AT.JPG', 1)]");
  const RunResult human = telvorn(dir, "files --mapfile bad.map disc.iso");
  EXPECT_NE(human.out.find("  /Holiday photos/Beach at sunset.jpg\n"), std::string::npos) << human.out;
}

}  // namespace

namespace {

// A root of 100,000 Rock Ridge files (16 MB of records): contents lists
// every one under its name, where isoinfo has it.
TEST(CliNamesHuge, ARootOf100000FilesIsListedWhole) {
  const std::string dir = disctest::fresh_dir("huge");
  int status = 0;
  const std::string log = capture(
      "cd " + quote(dir) + " && mkdir root && (cd root && seq -f '%06g a file with a long name.txt' 0 99999 | "
      "tr '\\n' '\\0' | xargs -0 touch) && genisoimage -quiet -R -J -o disc.iso root 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const RunResult r = telvorn(dir, "contents --json disc.iso");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want;
  for (const auto& [path, at] : isoinfo_listing(dir + "/disc.iso", "-R"))
    want += path + "|" + std::to_string(at.first) + "|" + std::to_string(at.second) + "\n";
  EXPECT_EQ(py(r.out, "''.join(sorted('%s|%d|%d\\n' % (e['path'], e['first_sector'], e['length']) for e in d['entries']))"),
            want.substr(0, want.size() - 1));
  EXPECT_EQ(py(r.out, "len(d['entries'])"), "100000");
}

}  // namespace

namespace {

// A Rock Ridge disc scanned with a slow zone inside a file: the scan's
// files at risk and the disc's history name it by its owner's name, with
// its ISO 9660 path beside it.
TEST(CliNamesHistory, FilesAtRiskAndTheHistoryUseTheOwnersNames) {
  const std::string dir = disctest::fresh_dir("history");
  int status = 0;
  const std::string log = capture("cd " + quote(dir) + " && mkdir -p 'root/Holiday photos' && head -c 3000000 /dev/zero | tr '\\0' x > "
                                  "'root/Holiday photos/Beach at sunset.jpg' && xorriso -as mkisofs -quiet -R -J -o disc.iso root 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << log;
  const auto beach = xorriso_truth(dir + "/disc.iso").files.at("/Holiday photos/Beach at sunset.jpg");
  const std::uint64_t zone = (beach.first / 50 + 2) * 50;  // a block inside the file
  write_text(dir + "/slow.drive", "name = SIMTEST\nimage = disc.iso\nspeed = 8\nslow = " + std::to_string(zone) + "-" +
                                      std::to_string(zone + 49) + ":10\n");
  const std::string env = "XDG_DATA_HOME=" + quote(dir + "/data") + " ";
  const RunResult scan = run_in(dir, env + quote(program()) + " scan --json slow.drive </dev/null");
  EXPECT_EQ(scan.status, 0) << scan.err;
  const std::string want = "[('/Holiday photos/Beach at sunset.jpg', '/HOLIDAY_/BEACH_AT.JPG')]";
  EXPECT_EQ(py(scan.out, "[(f['path'], f['iso_path']) for f in d['files_at_risk']]"), want);
  const RunResult history = run_in(dir, env + quote(program()) + " history --json slow.drive </dev/null");
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(py(history.out, "[(f['path'], f['iso_path']) for f in d['scans'][0]['files_at_risk']]"), want);
}

}  // namespace
