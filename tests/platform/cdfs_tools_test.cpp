// Discs written by independent tools (xorriso, genisoimage, pycdlib), read
// by the disc file system and compared record by record with the tools' own
// listings of the primary tree: `isoinfo -l` for every image, and pycdlib's
// listing for its images. Joliet and Rock Ridge discs are listed by their
// primary names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/cdfs/cdfs.h"

namespace {

namespace fs = std::filesystem;
namespace cdfs = platform::cdfs;

// Each case works in its own subfolder here, so the names in the case table must also be usable as
// folder names.
const fs::path WORK = fs::path(TELVORN_TEST_TMP) / "cdfs_tools";
const std::string PYCDLIB_SCRIPT = std::string(TELVORN_SOURCE_DIR) + "/tests/fixtures/cdfs_pycdlib.py";

// Only the exit status counts: `command -v` succeeds for a name on the PATH and equally for an
// absolute path such as /usr/bin/python3.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Returns what the command writes to standard output. Its exit status is dropped, so a lister that
// fails shows up only as empty or short text. Parsed, that gives a tree without the "/" key, and
// compare() stops on it.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The content is filler, because the comparison looks at names, extents, sizes and flags but not
// at file data.
void write_file(const fs::path& p, std::size_t bytes) {
  std::ofstream f(p, std::ios::binary);
  f << std::string(bytes, 'x');
}

// The source tree every tool gets: short and long names, names DOS cannot
// hold, an empty directory, a directory of several sectors, and a tree ten
// levels deep (past the eight ISO 9660 allows).
fs::path source_tree(const fs::path& base) {
  const fs::path src = base / "src";
  // Leftovers of an earlier run would turn up as extra records in the image.
  fs::remove_all(src);
  fs::create_directories(src / "DOCS");
  fs::create_directories(src / "EMPTY");
  fs::create_directories(src / "MANY");
  write_file(src / "README.TXT", 1234);
  write_file(src / "NOEXT", 10);
  write_file(src / "ZERO.BIN", 0);
  // An ordinary file in most images; only the genisoimage case with -hidden marks it, and there
  // compare() expects it to be left out.
  write_file(src / "HIDDEN.TXT", 7);
  // This name and the next agree in their first six characters and in the first three of the
  // extension, so their short forms can differ only in the number after "~".
  write_file(src / "LONG_FILE_NAME_NUMBER_ONE.TEXT", 3);
  write_file(src / "LONG_FILE_NAME_NUMBER_TWO.TEXT", 4);
  write_file(src / "lower.txt", 5);
  write_file(src / "a+b=c.txt", 2);
  write_file(src / "two.dots.txt", 2);
  write_file(src / ".leading", 2);
  write_file(src / "DOCS" / "MANUAL.DOC", 5000);
  // F000.DAT to F119.DAT, with sizes 0 to 119. A record takes at least 44 bytes (33 + 10 for
  // "F000.DAT;1", padded to even), so 120 of them need 5280 bytes and run past two sectors of
  // 2048.
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    write_file(src / "MANY" / name, static_cast<std::size_t>(i));
  }
  fs::path deep = src;
  for (int i = 1; i <= 10; ++i) deep /= "D" + std::to_string(i);
  fs::create_directories(deep);
  write_file(deep / "DEEP.TXT", 5);
  return src;
}

// One directory record as a tool reports it, with the identifier kept raw, including ";1". The
// flag bits used below are 1 for hidden, 2 for directory and 4 for associated.
struct ToolRec {
  std::string name;
  std::uint32_t extent = 0, size = 0;
  int flags = 0;
};
using Tree = std::map<std::string, std::vector<ToolRec>>;  // "/" and "/DOCS/" style keys

// `isoinfo -l`: "Directory listing of /DOCS/" and then lines like
// "----------   0    0    0            5000 Dec 22 2026 [     35 00]  MANUAL.DOC;1 ".
Tree parse_isoinfo(const std::string& text) {
  Tree t;
  std::string dir;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string head = "Directory listing of ";
    if (line.rfind(head, 0) == 0) {
      dir = line.substr(head.size());
      // Creates the key even when no record follows, so that an empty listing differs from a
      // directory the tool never named.
      t[dir];
      continue;
    }
    const std::size_t open = line.find('['), close = line.find(']');
    // Blank lines and other text have no brackets. The name starts three characters after "]", and
    // the length test keeps the substr below from throwing on a shorter line.
    if (open == std::string::npos || close == std::string::npos || close + 3 > line.size()) continue;
    ToolRec r;
    std::istringstream fields(line.substr(0, open));
    std::string perms, links, uid, gid;
    fields >> perms >> links >> uid >> gid >> r.size;
    std::istringstream ext(line.substr(open + 1, close - open - 1));
    // The extent is decimal and the flags are hexadecimal, so the base changes between the two:
    // "35 00" gives extent 35 and flags 0.
    ext >> r.extent >> std::hex >> r.flags;
    r.name = line.substr(close + 3);
    // Drops the single space isoinfo prints after a name, and no more than one.
    if (!r.name.empty() && r.name.back() == ' ') r.name.pop_back();
    t[dir].push_back(r);
  }
  return t;
}

// Our cdfs_pycdlib.py listing: path, identifier, extent, size, flags by tabs.
Tree parse_pycdlib(const std::string& text) {
  Tree t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    std::string c;
    while (std::getline(cols, c, '\t')) f.push_back(c);
    // A line without exactly five columns is no record; skipping it also keeps the indexes below
    // in range.
    if (f.size() != 5) continue;
    t[f[0]].push_back({f[1], static_cast<std::uint32_t>(std::stoul(f[2])),
                       static_cast<std::uint32_t>(std::stoul(f[3])), std::stoi(f[4])});
  }
  return t;
}

// Changes ASCII letters only, whatever the locale. compare() uses it to catch two names that
// differ only in case, which DOS could not tell apart.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// What a DOS name may be: base of 1..8, optionally "." and 1..3, none of
// the characters DOS reserves.
bool valid_83(const std::string& s) {
  // "NOEXT" passes and so does "lower.txt", as case is not checked. "two.dots.txt" fails on its
  // second dot, ".leading" on its empty base and "a+b=c.txt" on the "+".
  const std::size_t dot = s.find('.');
  if (dot != std::string::npos && s.find('.', dot + 1) != std::string::npos) return false;
  const std::string base = s.substr(0, dot), ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
  for (char ch : base + ext) {
    const auto u = static_cast<unsigned char>(ch);
    // Compared as unsigned, so bytes from 0x80 up pass instead of counting as negative and falling
    // below the space.
    if (u <= 0x20 || u == 0x7F || std::string("\"*+,/:;<=>?[\\]|").find(ch) != std::string::npos) return false;
  }
  return true;
}

// The name as DOS shows it: no ";1" on a file, no trailing ".".
std::string stripped(const ToolRec& r) {
  // "NOEXT.;1" becomes "NOEXT." and then "NOEXT". The names "." and ".." would end up empty, so
  // compare() handles them before it calls this.
  std::string s = r.name;
  if (!(r.flags & 2)) s = s.substr(0, s.find(';'));
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The reader keeps a pointer to this object, so the Image must stay in place for as long as a
// reader made from it is in use.
struct Image {
  std::vector<std::uint8_t> bytes;
  cdfs::SectorReader reader() const {
    return [this](std::uint32_t lba, std::uint32_t n, std::uint8_t* b) {
      // Widened before multiplying, since a large sector number times 2048 does not fit in 32
      // bits. A range that passes the end of the image fails as a whole and copies nothing.
      const std::uint64_t off = static_cast<std::uint64_t>(lba) * 2048, len = static_cast<std::uint64_t>(n) * 2048;
      if (off + len > bytes.size()) return 21;
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(off), bytes.begin() + static_cast<std::ptrdiff_t>(off + len), b);
      return 0;
    };
  }
};

// A file that cannot be opened gives an empty image, which the size check in the test catches.
Image load(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Image{std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>())};
}

// Compares one directory and everything below it; counts what it compared.
void compare(const Image& img, const cdfs::Volume& v, const Tree& tree, const std::string& tool_dir,
             const std::string& our_dir, int& records, int& aliases) {
  // The function returns void because the ASSERT macros need that, hence the counters by
  // reference. A failed ASSERT leaves only this directory; the calls above it carry on.
  SCOPED_TRACE("directory " + tool_dir);
  const auto it = tree.find(tool_dir);
  ASSERT_NE(it, tree.end());
  const bool root = tool_dir == "/";
  std::vector<ToolRec> expect;
  for (const ToolRec& r : it->second) {
    // The root is listed without its dot entries, while a subdirectory keeps them.
    if (root && (r.name == "." || r.name == "..")) continue;
    if (r.flags & (1 | 4)) continue;  // hidden, associated
    expect.push_back(r);
  }
  std::vector<cdfs::Entry> ours;
  ASSERT_EQ(cdfs::list_directory(img.reader(), v, our_dir.empty() ? "\\" : our_dir, ours), 0);
  // Records are paired by position from here on, so the order must match as well, and equal
  // lengths keep both indexes valid.
  ASSERT_EQ(ours.size(), expect.size());
  // `natural` holds the plain names already given out. The first record with a valid name keeps
  // it; a later one with the same stripped name must show an alias.
  std::set<std::string> seen_upper, natural;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const ToolRec& t = expect[i];
    const cdfs::Entry& e = ours[i];
    SCOPED_TRACE("record " + t.name);
    EXPECT_EQ(e.extent, t.extent);
    EXPECT_EQ(e.size, t.size);
    EXPECT_EQ((e.attr & cdfs::ATTR_DIRECTORY) != 0, (t.flags & 2) != 0);
    ++records;
    if (t.name == "." || t.name == "..") {
      EXPECT_EQ(e.name, t.name);
      continue;
    }
    const std::string want = stripped(t);
    if (valid_83(want) && natural.insert(want).second) {
      EXPECT_EQ(e.name, want);
    } else {
      ++aliases;
      EXPECT_TRUE(valid_83(e.name)) << e.name;
      EXPECT_NE(e.name.find('~'), std::string::npos) << e.name;
      if (want == "LONG_FILE_NAME_NUMBER_ONE.TEXT") {
        EXPECT_EQ(e.name, "LONG_F~1.TEX");
      }
      if (want == "LONG_FILE_NAME_NUMBER_TWO.TEXT") {
        EXPECT_EQ(e.name, "LONG_F~2.TEX");
      }
    }
    EXPECT_TRUE(seen_upper.insert(upper(e.name)).second) << "name used twice: " << e.name;
    // Every name is good for a lookup again.
    cdfs::Entry back;
    // At the root our_dir is empty, which makes the path "\README.TXT". Aliases are looked up too,
    // so a name from a listing must lead back to the same record.
    ASSERT_EQ(cdfs::lookup(img.reader(), v, our_dir + "\\" + e.name, back), 0) << e.name;
    EXPECT_EQ(back.extent, t.extent);
    EXPECT_EQ(back.size, t.size);
    EXPECT_EQ(back.record_length, back.record[0]);
  }
  // The two paths grow differently: the tool's keys take the raw identifier and a "/", ours takes
  // the name as listed, which may be an alias.
  for (std::size_t i = 0; i < ours.size(); ++i)
    if ((expect[i].flags & 2) && expect[i].name != "." && expect[i].name != "..")
      compare(img, v, tree, tool_dir + expect[i].name + "/", our_dir + "\\" + ours[i].name, records, aliases);
}

struct ToolCase {
  // Serves as folder name and as gtest parameter name, so it must be unique and made of letters,
  // digits and underscores. A name containing "long" also demands at least two aliases.
  const char* name;
  const char* tool;
  std::string command;  // {src} and {img} are replaced
  bool pycdlib_listing;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolImage : public ::testing::TestWithParam<ToolCase> {};

std::string fill(std::string cmd, const fs::path& src, const fs::path& img) {
  auto put = [&cmd](const std::string& key, const std::string& val) {
    // Replaces every occurrence and puts the path in single quotes for the shell. Each search
    // starts from the beginning, so the value must not contain the key.
    for (std::size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), "'" + val + "'");
  };
  put("{src}", src.string());
  put("{img}", img.string());
  return cmd;
}

TEST_P(ToolImage, ListsTheToolsPrimaryTree) {
  const ToolCase& c = GetParam();
  // isoinfo is needed in every case, as it supplies both the file identifiers and the reference
  // listing. A missing tool skips the case; a tool that runs and fails is an error.
  if (!have(c.tool) || !have("isoinfo")) GTEST_SKIP() << c.tool << " or isoinfo is missing";
  if (c.pycdlib_listing && std::system("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null") != 0)
    GTEST_SKIP() << "pycdlib is missing";
  // A folder per case: CTest may run the cases side by side.
  const fs::path base = WORK / c.name;
  fs::create_directories(base);
  const fs::path src = source_tree(base);
  const fs::path img = base / "image.iso";
  // An image from an earlier run must not pass for the one the command should write.
  fs::remove(img);
  ASSERT_EQ(std::system(fill(c.command, src, img).c_str()), 0) << fill(c.command, src, img);
  const Image image = load(img);
  ASSERT_GT(image.bytes.size(), 18u * 2048);

  cdfs::Volume v;
  ASSERT_EQ(cdfs::open_volume(image.reader(), v), 0);
  EXPECT_FALSE(v.high_sierra);
  EXPECT_EQ(v.block_size, 2048);
  EXPECT_EQ(static_cast<std::uint64_t>(v.volume_sectors) * 2048, image.bytes.size());

  const std::string info = capture("isoinfo -d -i '" + img.string() + "'");
  auto field = [&info](const std::string& key) {
    const std::size_t at = info.find(key);
    // A missing key reads as an empty string, so the comparison then holds only if the volume's
    // field is empty too.
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + key.size(), end = info.find('\n', start);
    std::string s = info.substr(start, end - start);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  EXPECT_EQ(v.copyright_file, field("Copyright File id: "));
  EXPECT_EQ(v.abstract_file, field("Abstract File id: "));
  EXPECT_EQ(v.bibliographic_file, field("Bibliographic File id: "));

  std::vector<std::pair<std::string, Tree>> listings;
  listings.emplace_back("isoinfo", parse_isoinfo(capture("isoinfo -l -i '" + img.string() + "'")));
  if (c.pycdlib_listing)
    listings.emplace_back("pycdlib", parse_pycdlib(capture("/usr/bin/python3 '" + PYCDLIB_SCRIPT + "' list '" +
                                                           img.string() + "'")));
  // Each listing is compared on its own, so an image with two listings must agree with both.
  for (const auto& [who, tree] : listings) {
    SCOPED_TRACE("listing of " + who);
    int records = 0, aliases = 0;
    compare(image, v, tree, "/", "", records, aliases);
    EXPECT_GT(records, 100);  // the listing was really there
    if (std::string(c.name).find("long") != std::string::npos) {
      EXPECT_GE(aliases, 2);
    }
  }
}

// Holds no {src}: the script is given only the image path and the level appended to this string,
// not the source tree.
const std::string PY = "/usr/bin/python3 '" + PYCDLIB_SCRIPT + "' write {img} ";

INSTANTIATE_TEST_SUITE_P(
    Writers, ToolImage,
    ::testing::Values(
        ToolCase{"xorriso_rr_joliet", "xorriso", "xorriso -as mkisofs -quiet -R -J -o {img} {src} 2>/dev/null", false},
        ToolCase{"xorriso_long_names", "xorriso", "xorriso -as mkisofs -quiet -iso-level 3 -o {img} {src} 2>/dev/null",
                 false},
        ToolCase{"genisoimage_rr_joliet_hidden", "genisoimage",
                 "genisoimage -quiet -R -J -hidden HIDDEN.TXT -o {img} {src} 2>/dev/null", false},
        ToolCase{"genisoimage_relaxed_long_names", "genisoimage",
                 "genisoimage -quiet -l -allow-lowercase -relaxed-filenames -allow-leading-dots -D -o {img} {src} "
                 "2>/dev/null",
                 false},
        ToolCase{"pycdlib_level1", "/usr/bin/python3", PY + "1", true},
        ToolCase{"pycdlib_level3_long_names", "/usr/bin/python3", PY + "3", true},
        ToolCase{"pycdlib_level4_long_names", "/usr/bin/python3", PY + "4", true}),
    [](const ::testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

}  // namespace
