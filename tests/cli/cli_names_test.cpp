// The names of the command-line reports are the ones the disc's owner gave:
// discs written at test time by xorriso and genisoimage with Rock Ridge,
// Joliet and ISO 9660:1999 names, each command's account compared entry by
// entry with xorriso's and isoinfo's own.
#include <gtest/gtest.h>
#include <unistd.h>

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
  // isoinfo gives Joliet names in ISO 8859-1 at best (it has no UTF-8).
  const std::string to_utf8 = mode == "-J" ? " -j iso8859-1 | iconv -f ISO-8859-1 -t UTF-8" : "";
  std::istringstream out(capture("isoinfo " + mode + " -l -i " + quote(iso) + to_utf8));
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

// The tree under <dir>/root with a symbolic link, a FIFO and (where this
// user may make one) a character device, imaged by `command`.
std::string write_disc(const std::string& name, const std::string& command) {
  const std::string dir = disctest::fresh_dir(name);
  for (const auto& [path, size] : TREE) {
    const std::string full = dir + "/root/" + path;
    capture("mkdir -p " + quote(full.substr(0, full.rfind('/'))));
    write_text(full, std::string(size, 'x'));
  }
  capture("ln -s 'Holiday photos' " + quote(dir + "/root/link") + " && mkfifo " + quote(dir + "/root/fifo") +
          " && (mknod " + quote(dir + "/root/chr") + " c 1 3 2>/dev/null || true)");
  int status = 0;
  const std::string log = capture("cd " + quote(dir) + " && " + command + " -o disc.iso root 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  return dir + "/disc.iso";
}

using Listing = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;  // path -> (first sector, length)

// The files of `contents`' human lines ("SECTOR LENGTH  PATH"); directories
// (a trailing '/') and links ("PATH -> TARGET", given in `links`) left out.
Listing human_files(const std::string& out, const std::set<std::string>& links) {
  Listing files;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    unsigned long long sector = 0, length = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%llu %llu  %n", &sector, &length, &used) != 2 || used == 0) continue;
    const std::string path = line.substr(static_cast<std::size_t>(used));
    if (path.empty() || path.back() == '/' || links.count(path)) continue;
    files[path] = {sector, length};
  }
  return files;
}

// The owner's files of a disc: xorriso's account, or isoinfo's for ISO
// 9660:1999 names (which xorriso reads as ISO names).
Listing files_of(const std::string& iso, bool iso_names_only);

// A mapfile of a disc of `total` sectors, every sector read but `bad`.
std::string mapfile_with(std::uint64_t total, const std::set<std::uint64_t>& bad) {
  std::ostringstream map;
  map << "# Mapfile\n0x0 +\n" << std::hex;
  std::uint64_t at = 0;
  for (std::uint64_t b : bad) {
    if (b > at) map << "0x" << at * 2048 << " 0x" << (b - at) * 2048 << " +\n";
    map << "0x" << b * 2048 << " 0x800 -\n";
    at = b + 1;
  }
  if (total > at) map << "0x" << at * 2048 << " 0x" << (total - at) * 2048 << " +\n";
  return map.str();
}

std::uint64_t volume_sectors(const std::string& iso) {
  return std::stoull(capture("isoinfo -d -i " + quote(iso) + " | sed -n 's/^Volume size is: //p'"));
}

struct NameCase {
  const char* name;
  const char* command;
  bool rock_ridge;   // links listed as links
  bool joliet_only;  // names as Joliet gives them
};

const NameCase NAME_CASES[] = {
    {"xorriso_rr_joliet", "xorriso -as mkisofs -quiet -R -J", true, false},
    {"xorriso_rr_relocated", "xorriso -compliance deep_paths_off -rr_reloc_dir RR_MOVED -as mkisofs -quiet -R -J", true,
     false},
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
  const Listing want = files_of(iso, std::string(c.name) == "genisoimage_level4");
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
  // A disc of Joliet names alone: isoinfo's reading of them is the same.
  if (c.joliet_only) {
    Listing joliet;
    for (const auto& [path, at] : isoinfo_listing(iso, "-J"))
      if (path.back() != '/') joliet[path] = at;
    EXPECT_EQ(got, joliet);
  }
  EXPECT_TRUE(got.count("/Holiday photos/Beach at sunset.jpg")) << listed;
  EXPECT_TRUE(got.count("/\xC3\x84\xC3\x96\xC3\x9C.txt")) << listed;
  if (!c.joliet_only) {
    EXPECT_TRUE(got.count("/semi;colon.txt")) << listed;
  }

  // The ISO 9660 paths are those of the primary tree (isoinfo -l).
  const auto primary = isoinfo_listing(iso, "");
  const std::string iso_paths =
      py(r.out, "'\\n'.join(e['iso_path'] + ('/' if e['directory'] else '') for e in d['entries'] if e['type'] == 'file')");
  std::istringstream ip(iso_paths);
  for (std::string p; std::getline(ip, p);) EXPECT_TRUE(primary.count(p)) << p << " is no path of the primary tree";

  // Rock Ridge: the link is a link, the FIFO and the device what they are,
  // none with data that could be at risk.
  if (c.rock_ridge) {
    EXPECT_EQ(py(r.out, "[(e['type'], e['target'], e['length']) for e in d['entries'] if e['path'] == '/link']"),
              "[('symlink', 'Holiday photos', 0)]");
    EXPECT_EQ(py(r.out, "[(e['type'], e['length']) for e in d['entries'] if e['path'] == '/fifo']"), "[('fifo', 0)]");
    if (access((dir + "/root/chr").c_str(), F_OK) == 0) {
      EXPECT_EQ(py(r.out, "[(e['type'], e['length']) for e in d['entries'] if e['path'] == '/chr']"), "[('device', 0)]");
    }
  }
  // The deep file stands where its owner put it, whatever the writer relocated.
  EXPECT_EQ(py(r.out, "len([e for e in d['entries'] if e['path'] == '/deep/a/b/c/d/e/f/g/h/i/deepfile.txt'])"), "1");

  // A writer that relocates deep directories did so: the primary tree has
  // them under its relocation directory, and they are still listed above
  // where their owner put them.
  if (std::string(c.name).find("relocated") != std::string::npos) {
    bool moved = false;
    for (const auto& [path, at] : primary) moved = moved || path.rfind("/RR_MOVED/", 0) == 0;
    EXPECT_TRUE(moved) << "the writer relocated nothing";
  }

  // The human listing holds the same files at the same sectors, entry by entry.
  const RunResult human = telvorn(dir, "contents disc.iso");
  EXPECT_EQ(human.status, 0) << human.err;
  std::set<std::string> links;
  if (c.rock_ridge) {
    links = {"/link -> Holiday photos", "/fifo (fifo)", "/chr (device)"};
    EXPECT_NE(human.out.find(" 0  /link -> Holiday photos\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find(" 0  /fifo (fifo)\n"), std::string::npos) << human.out;
  }
  EXPECT_EQ(human_files(human.out, links), want);

  // info counts what contents lists.
  const RunResult info = telvorn(dir, "info --json disc.iso");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(py(info.out, "d['files']"), std::to_string(want.size()));
  }
}

Listing files_of(const std::string& iso, bool iso_names_only) {
  if (!iso_names_only) return xorriso_truth(iso).files;
  Listing files;
  for (const auto& [path, at] : isoinfo_listing(iso, ""))
    if (path.back() != '/') files[path] = at;
  return files;
}

// The first sector of every file with data unreadable: `files --mapfile`
// and `scan` each name every one of them, by the owner's name, in JSON and
// in their human lines, and nothing else.
TEST(CliNames, FilesAndScanNameEveryFileWithABadSector) {
  for (const NameCase& c : NAME_CASES) {
    SCOPED_TRACE(c.name);
    const std::string iso = write_disc(std::string(c.name) + "_bad", c.command);
    const std::string dir = iso.substr(0, iso.rfind('/'));
    std::set<std::uint64_t> bad;
    std::set<std::string> want_json, want_human;
    for (const auto& [path, at] : files_of(iso, std::string(c.name) == "genisoimage_level4")) {
      if (at.second == 0) continue;  // no bytes, no sector
      bad.insert(at.first);
      want_json.insert(path + "|" + std::to_string(at.first) + "|" + std::to_string(at.second) + "|1");
      char line[1200];
      // The bytes of the file in its bad sector.
      std::snprintf(line, sizeof line, "%8d sectors %10llu bytes  %s", 1,
                    static_cast<unsigned long long>(std::min<std::uint64_t>(at.second, 2048)), path.c_str());
      want_human.insert(line);
    }
    ASSERT_GE(bad.size(), 6u);
    // The sectors entries without data point at (empty files, links, the
    // FIFO, the device) are bad too: no bytes, no sector, never at risk.
    for (const auto& [path, at] : isoinfo_listing(iso, c.rock_ridge ? "-R" : ""))
      if (path.back() != '/' && at.second == 0) bad.insert(at.first);
    std::string sectors;
    for (std::uint64_t b : bad) sectors += (sectors.empty() ? "" : ",") + std::to_string(b);
    write_text(dir + "/bad.map", mapfile_with(volume_sectors(iso), bad));
    write_text(dir + "/bad.drive", "name = SIMTEST\nimage = disc.iso\nunreadable = " + sectors + "\nclock = virtual\n");
    const std::string env = "XDG_DATA_HOME=" + quote(dir + "/data") + " ";
    const std::string json_files = "'\\n'.join('%s|%d|%d|%d' % (f['path'], f['first_sector'], f['length'], f['bad_sectors']) "
                                   "for f in d['files'])";
    for (const std::string command : {"files --mapfile bad.map disc.iso", "scan bad.drive"}) {
      SCOPED_TRACE(command);
      const std::string args = command.substr(0, command.find(' ')) + " --json" + command.substr(command.find(' '));
      const RunResult r = run_in(dir, env + quote(program()) + " " + args + " </dev/null");
      EXPECT_EQ(r.status, 1) << r.err;
      std::set<std::string> got;
      std::istringstream in(py(r.out, json_files));
      for (std::string l; std::getline(in, l);) got.insert(l);
      EXPECT_EQ(got, want_json);
      const RunResult human = run_in(dir, env + quote(program()) + " " + command + " </dev/null");
      EXPECT_EQ(human.status, 1) << human.err;
      std::set<std::string> lines;
      std::istringstream hin(human.out);
      for (std::string l; std::getline(hin, l);)
        if (l.find(" sectors ") == 8 && l.find(" bytes  ") != std::string::npos) lines.insert(l);
      EXPECT_EQ(lines, want_human);
    }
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

// A root of 100,000 Rock Ridge files (16 MB of records), written by
// genisoimage and by xorriso: contents lists every one under its name,
// where isoinfo has it, and info counts them all.
TEST(CliNamesHuge, ARootOf100000FilesIsListedWhole) {
  struct Writer {
    const char* name;
    const char* command;  // run in the disc's folder, with root/ holding the files
  };
  // xorriso is given the names in reverse order: in order it spends minutes
  // sorting them in.
  const Writer writers[] = {
      {"genisoimage", "genisoimage -quiet -R -J -o disc.iso root"},
      {"xorriso",
       "(cd root && ls | sort -r | sed 's|.*|/&=root/&|') > paths && "
       "xorriso -as mkisofs -quiet -R -J -graft-points -path-list paths -o disc.iso"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string dir = disctest::fresh_dir(std::string("huge_") + w.name);
    int status = 0;
    const std::string log = capture(
        "cd " + quote(dir) + " && mkdir root && (cd root && seq -f '%06g a file with a long name.txt' 0 99999 | "
        "tr '\\n' '\\0' | xargs -0 touch) && " + w.command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const RunResult r = telvorn(dir, "contents --json disc.iso");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const auto& [path, at] : isoinfo_listing(dir + "/disc.iso", "-R"))
      want += path + "|" + std::to_string(at.first) + "|" + std::to_string(at.second) + "\n";
    EXPECT_EQ(py(r.out, "''.join(sorted('%s|%d|%d\\n' % (e['path'], e['first_sector'], e['length']) for e in d['entries']))"),
              want.substr(0, want.size() - 1));
    EXPECT_EQ(py(r.out, "len(d['entries'])"), "100000");
    const RunResult info = telvorn(dir, "info --json disc.iso");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(py(info.out, "d['directories'], d['files']"), "0 100000");
  }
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
  EXPECT_EQ(scan.status, 1) << scan.err;  // the slow zone: a degrading disc
  const std::string want = "[('/Holiday photos/Beach at sunset.jpg', '/HOLIDAY_/BEACH_AT.JPG')]";
  EXPECT_EQ(py(scan.out, "[(f['path'], f['iso_path']) for f in d['files_at_risk']]"), want);
  const RunResult history = run_in(dir, env + quote(program()) + " history --json slow.drive </dev/null");
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(py(history.out, "[(f['path'], f['iso_path']) for f in d['scans'][0]['files_at_risk']]"), want);
}

}  // namespace
