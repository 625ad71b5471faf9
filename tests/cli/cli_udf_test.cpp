// Discs with UDF, written at test time: genisoimage's UDF bridge as it is
// and with its ISO 9660 descriptors blanked (nested folders, long
// names, a directory of many entries, an empty file, a file over 1 GiB),
// and mkudffs's empty volumes of several media. Every walk, on the screens
// and in the commands, agrees entry by entry with the files put in, whose
// first sectors are found in the image by their own contents.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "cdrom/disc_info.h"
#include "cli_fixture.h"
#include "contents/contents_list.h"
#include "contents/walk.h"
#include "platform/cdfs/cdfs.h"
#include "platform/drives/image_drive.h"
#include "report/disc_entries.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t BIG_BYTES = 1100ull << 20;  // past 1 GiB: more than one allocation descriptor

struct PutFile {
  std::string path;  // under the disc's root, no leading '/'
  std::uint64_t bytes;
};

std::vector<PutFile> files_to_put() {
  std::vector<PutFile> f = {
      {"Some Long Folder Name/nested folder/deeper still/a file whose name is longer than sixty-four characters, surely.txt", 5000},
      {"Some Long Folder Name/short.txt", 100},
      {"Some Long Folder Name/empty file", 0},
      {"big/huge file.bin", BIG_BYTES},
      {"top.dat", 300000},
  };
  // Enough entries that the directory's records run over several sectors.
  for (int i = 0; i < 120; ++i) f.push_back({"many/entry number " + std::to_string(i) + " of the crowd.txt", 100u + i});
  return f;
}

// Each file starts with its own marker, so its first sector is found in
// the image; the big one is sparse past it.
std::string marker(const std::string& path) { return "TVUDF:" + path + "\n"; }

struct Disc {
  std::string dir, image;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> truth;  // "/path" -> (first sector, bytes)
  std::set<std::string> dirs;                                            // "/path"
  std::uint64_t metadata_sectors = 0;  // the sectors holding UDF descriptors a reader needs
};

std::uint32_t le32_at(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

bool tag_at(const std::uint8_t* d, std::uint16_t& id) {
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += d[i];
  id = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  return (sum & 0xff) == d[4] && id != 0 && d[5] == 0;
}

Disc make_udf_disc() {
  Disc d;
  d.dir = disctest::fresh_dir("udf");
  const fs::path root = d.dir + "/root";
  for (const PutFile& f : files_to_put()) {
    const fs::path p = root / f.path;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    if (f.bytes > 0) {
      std::string head = marker(f.path);
      head.resize(std::min<std::uint64_t>(f.bytes, std::max<std::size_t>(head.size(), 2048)), 'u');
      head.resize(std::min<std::uint64_t>(head.size(), f.bytes));
      out << head;
    }
    out.close();
    fs::resize_file(p, f.bytes);
    d.truth["/" + f.path] = {0, f.bytes};
    for (fs::path up = fs::path("/" + f.path).parent_path(); up != "/"; up = up.parent_path()) d.dirs.insert(up.string());
  }
  d.image = d.dir + "/udf.iso";
  int status = 0;
  const std::string log =
      capture("genisoimage -quiet -udf -V UDFTEST -o " + quote(d.image) + " " + quote(root.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  capture("fallocate -d " + quote(d.image) + " 2>/dev/null");  // the big file's zeros need no room
  capture("cp --sparse=always " + quote(d.image) + " " + quote(d.dir + "/bridge.iso"));
  // The ISO 9660 descriptors blanked: what remains is a UDF-only disc.
  std::fstream img(d.image, std::ios::binary | std::ios::in | std::ios::out);
  for (int s = 16; s < 18; ++s) {
    std::string sector(2048, '\0');
    img.seekg(s * 2048);
    img.read(sector.data(), 2048);
    EXPECT_EQ(sector.substr(1, 5), "CD001");
    img.seekp(s * 2048);
    img.write(std::string(2048, '\0').data(), 2048);
  }
  img.close();

  // The first sectors by the markers; the descriptors a reader needs by
  // their tags: the anchor, the main sequence up to its terminator, the
  // file set, file entries, and every sector holding directory records.
  const int fd = ::open(d.image.c_str(), O_RDONLY);
  const auto size = static_cast<std::size_t>(fs::file_size(d.image));
  auto* bytes = static_cast<const std::uint8_t*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  EXPECT_NE(bytes, MAP_FAILED);
  std::map<std::string, std::string> by_marker;
  for (const auto& [path, t] : d.truth) by_marker[marker(path.substr(1))] = path;
  const std::uint8_t* anchor = bytes + 256 * 2048;
  const std::uint32_t seq = le32_at(anchor + 20);
  for (std::uint32_t s = seq;; ++s) {
    ++d.metadata_sectors;
    std::uint16_t id = 0;
    if (!tag_at(bytes + std::size_t{s} * 2048, id) || id == 8) break;
  }
  ++d.metadata_sectors;  // the anchor
  for (std::size_t s = 257; s < size / 2048; ++s) {
    const std::uint8_t* sec = bytes + s * 2048;
    if (sec[0] == 'T' && std::memcmp(sec, "TVUDF:", 6) == 0) {
      const void* end = std::memchr(sec, '\n', 2048);
      if (end == nullptr) continue;
      const std::string m(reinterpret_cast<const char*>(sec), static_cast<const std::uint8_t*>(end) - sec + 1);
      if (const auto hit = by_marker.find(m); hit != by_marker.end()) d.truth[hit->second].first = s;
      continue;
    }
    std::uint16_t id = 0;
    bool needed = tag_at(sec, id) && (id == 256 || id == 261 || id == 266);
    for (std::size_t at = 0; !needed && at + 16 <= 2048; at += 4) needed = tag_at(sec + at, id) && id == 257;
    if (needed) ++d.metadata_sectors;
  }
  ::munmap(const_cast<std::uint8_t*>(bytes), size);
  ::close(fd);
  for (const auto& [path, t] : d.truth) EXPECT_TRUE(t.second == 0 || t.first > 0) << path << " not found in the image";
  return d;
}

const Disc& udf_disc() {
  static const Disc disc = make_udf_disc();
  return disc;
}

// The program's account, as Python sorts it, against the files put in.
std::string expected_entries(const Disc& d) {
  std::vector<std::string> rows;
  for (const auto& [path, t] : d.truth)
    rows.push_back("('" + path + "', False, " + std::to_string(t.second == 0 ? 0 : t.first) + ", " + std::to_string(t.second) + ")");
  for (const std::string& p : d.dirs) rows.push_back("('" + p + "', True)");
  std::sort(rows.begin(), rows.end());
  std::string out = "[";
  for (const std::string& r : rows) out += (out.size() > 1 ? ", " : "") + r;
  return out + "]";
}

constexpr const char* ENTRY_ROWS =
    "sorted((e['path'], True) if e['directory'] else (e['path'], False, e['first_sector'] if e['length'] else 0, "
    "e['length']) for e in d['entries'])";

TEST(Udf, EveryCommandAgreesWithTheFilesPutIn) {
  const Disc& d = udf_disc();
  std::uint64_t bytes = 0;
  for (const auto& [path, t] : d.truth) bytes += t.second;

  const RunResult info = telvorn(d.dir, "info --json udf.iso");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(py(info.out, "d['format'], d['label'], d['directories'], d['files'], d['files_bytes']"),
            "UDF UDFTEST " + std::to_string(d.dirs.size()) + " " + std::to_string(d.truth.size()) + " " + std::to_string(bytes));
  const RunResult human = telvorn(d.dir, "info udf.iso");
  EXPECT_NE(human.out.find("Format         UDF\n"), std::string::npos) << human.out;

  const RunResult contents = telvorn(d.dir, "contents --json udf.iso");
  ASSERT_EQ(contents.status, 0) << contents.err;
  EXPECT_EQ(py(contents.out, ENTRY_ROWS), expected_entries(d));
  EXPECT_EQ(py(contents.out, "d['complete']"), "True");

  // Bad sectors in the nested file and in the big file past its first
  // gigabyte are named, through the scan and through a mapfile.
  const std::string nested = "/" + files_to_put()[0].path;
  const std::uint64_t a = d.truth.at(nested).first + 1;
  const std::uint64_t b = d.truth.at("/big/huge file.bin").first + (1030ull << 20) / 2048;
  write_text(d.dir + "/bad.drive", "image = udf.iso\nunreadable = " + std::to_string(a) + "\nunreadable = " +
                                       std::to_string(b) + "\nclock = virtual\n");
  const RunResult scan = telvorn(d.dir, "scan --json bad.drive");
  EXPECT_EQ(scan.status, 1) << scan.err;
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  EXPECT_EQ(py(scan.out, "[(r['first'], r['count']) for r in d['bad_runs']]"),
            "[(" + std::to_string(lo) + ", 1), (" + std::to_string(hi) + ", 1)]");
  const std::string both = "['" + nested + "', '/big/huge file.bin']";  // as Python sorts them
  EXPECT_EQ(py(scan.out, "sorted(f['path'] for f in d['files'])"), both);
  const auto hex = [](std::uint64_t sector) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(sector * 2048));
    return std::string(text);
  };
  write_text(d.dir + "/bad.map", "0x0 + 1\n0x0 " + hex(lo) + " +\n" + hex(lo) + " 0x800 -\n" + hex(lo + 1) + " " +
                                     hex(hi - lo - 1) + " +\n" + hex(hi) + " 0x800 -\n");
  const RunResult files = telvorn(d.dir, "files --json --mapfile bad.map udf.iso");
  EXPECT_EQ(files.status, 1) << files.err;
  EXPECT_EQ(py(files.out, "sorted(f['path'] for f in d['files'])"), both);

  // copy takes the files out whole, under their names.
  const RunResult copy = telvorn(d.dir, "copy udf.iso out");
  EXPECT_EQ(copy.status, 0) << copy.err << copy.out;
  EXPECT_EQ(fs::file_size(d.dir + "/out/big/huge file.bin"), BIG_BYTES);
  EXPECT_EQ(read_text(d.dir + "/out" + nested).substr(0, marker(nested.substr(1)).size()), marker(nested.substr(1)));
}

// The bridge disc as genisoimage wrote it: its ISO 9660 volume is the one
// shown, and the command line names the files by the fuller UDF tree, whose
// names the ISO 9660 tree (no Rock Ridge, no Joliet) cuts short.
TEST(Udf, ABridgeDiscIsShownAsIso9660AndListedUnderItsUdfNames) {
  const Disc& d = udf_disc();
  const RunResult info = telvorn(d.dir, "info --json bridge.iso");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(py(info.out, "d['format'], d['directories'], d['files']"),
            "ISO-9660 " + std::to_string(d.dirs.size()) + " " + std::to_string(d.truth.size()));
  const RunResult contents = telvorn(d.dir, "contents --json bridge.iso");
  ASSERT_EQ(contents.status, 0) << contents.err;
  EXPECT_EQ(py(contents.out, ENTRY_ROWS), expected_entries(d));
  // The ISO 9660 tree alone, as isoinfo lists it, has none of these names.
  const std::string iso_names = capture("isoinfo -l -i " + quote(d.dir + "/bridge.iso"));
  EXPECT_EQ(iso_names.find("nested folder"), std::string::npos) << iso_names.substr(0, 2000);
}

// The same disc with its file entries and directories in a metadata
// partition (UDF 2.50), the partition's blocks mapped in two runs of
// extents in the other order (tests/fixtures/udf_metadata.py): every entry
// where the plain disc has it; a metadata file cut short is named.
TEST(Udf, AMetadataPartitionIsReadThroughItsMetadataFile) {
  const Disc& d = udf_disc();
  const std::string fixture = std::string(TELVORN_SOURCE_DIR) + "/tests/fixtures/udf_metadata.py";
  int status = 0;
  const std::string entry = capture("cd " + quote(d.dir) + " && cp --sparse=always udf.iso meta.iso && /usr/bin/python3 " +
                                        quote(fixture) + " meta.iso 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << entry;
  const RunResult contents = telvorn(d.dir, "contents --json meta.iso");
  ASSERT_EQ(contents.status, 0) << contents.err;
  EXPECT_EQ(py(contents.out, ENTRY_ROWS), expected_entries(d));
  const RunResult plain = telvorn(d.dir, "contents --json udf.iso");
  EXPECT_EQ(contents.out, plain.out);

  capture("cd " + quote(d.dir) + " && cp --sparse=always meta.iso cut.iso");
  std::fstream f(d.dir + "/cut.iso", std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(std::stoull(entry)) * 2048 + 176 + 8);  // its second extent gone
  f.write(std::string(8, '\0').data(), 8);
  f.close();
  const RunResult cut = telvorn(d.dir, "contents cut.iso");
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.err.find("UDF metadata file: allocation shorter than the file"), std::string::npos) << cut.err;
}

// The screens' walks: Summary, the contents list and the search of files
// with error sectors, through the DOS view (8.3 aliases for the long names),
// each sector of the volume's descriptors and directories read at most once
// and no more sectors than the descriptors a reader needs, within 1.2x.
class UdfScreens : public disctest::WorkDirTest {};

TEST_F(UdfScreens, WalksAgreeWithTheFilesAndReadTheMetadataOnce) {
  const Disc& d = udf_disc();
  std::map<std::uint32_t, int> reads;
  auto use_counted = [&] {
    reads.clear();
    std::string error;
    auto image = platform::open_iso_image(d.image, error);
    ASSERT_TRUE(image) << error;
    use_drive(std::make_unique<disctest::HookedDrive>(std::move(image), [&reads](std::uint32_t start) {
      ++reads[start];
      return 0;
    }));
  };
  auto total = [&] {
    std::uint64_t n = 0;
    int most = 0;
    for (const auto& [s, k] : reads) {
      n += static_cast<std::uint64_t>(k);
      if (s != 16) most = std::max(most, k);
    }
    return std::pair{n, most};
  };
  std::uint64_t bytes = 0;
  for (const auto& [path, t] : d.truth) bytes += t.second;
  {
    SCOPED_TRACE("Summary size");
    use_counted();
    contents::show_summary_size();
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(contents::walk_counts().walk_file_count, static_cast<int>(d.truth.size()));
    EXPECT_EQ(contents::walk_counts().walk_dir_count, static_cast<int>(d.dirs.size()));
    EXPECT_EQ(contents::walk_counts().walk_total_bytes, static_cast<std::int64_t>(bytes));
    const auto [n, most] = total();
    EXPECT_EQ(most, 1);
    RecordProperty("sectors_read", std::to_string(n) + " of " + std::to_string(d.metadata_sectors));
    EXPECT_LE(static_cast<double>(n), 1.2 * static_cast<double>(d.metadata_sectors)) << n << " of " << d.metadata_sectors;
  }
  {
    SCOPED_TRACE("Create file of contents");
    use_counted();
    contents::write_contents_list("D:");
    EXPECT_EQ(platform::pending_error().load(), 0);
    // (sector, length) of every file, as the list has them after the name.
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> listed, put;
    std::istringstream in(read_text(work + "/contents.lst"));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      unsigned long long sector = 0, length = 0;
      ASSERT_EQ(std::sscanf(line.c_str() + 50, "%llu %llu", &sector, &length), 2) << line;
      listed.emplace(length == 0 ? 0 : sector, length);
    }
    for (const auto& [path, t] : d.truth) put.emplace(t.second == 0 ? 0 : t.first, t.second);
    EXPECT_EQ(listed, put);
    EXPECT_EQ(total().second, 1);
  }
  {
    SCOPED_TRACE("the search of files with error sectors");
    use_counted();
    const std::uint64_t a = d.truth.at("/" + files_to_put()[0].path).first;
    scan::bad_table_clear();
    scan::add_bad_range(static_cast<std::uint32_t>(a), 1);
    frontend.inner.key(0x011B);  // leaves the table
    scan::search_bad_files("D:");
    EXPECT_EQ(platform::pending_error().load(), 0);
    const std::string found = read_text(work + "/files.lst");
    // The nested file under its DOS path: three aliased folders deep.
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    EXPECT_EQ(std::count(found.begin(), found.end(), '\\'), 4) << found;
    EXPECT_EQ(scan::bad_files().examined_count, d.truth.size() + d.dirs.size());
    EXPECT_EQ(total().second, 1);
  }
  {
    SCOPED_TRACE("General information");
    use_counted();
    ASSERT_EQ(cdrom::refresh_disc_info(), 0);
    EXPECT_EQ(std::string(cdrom::disc_info().volume_label), "UDFTEST");
    EXPECT_EQ(cdrom::query_disc_format(), cdrom::DISC_FORMAT_UDF);
    EXPECT_EQ(cdrom::sector_size(), 2048);
  }
}

// mkudffs's empty volumes: a plain partition, a sparable one (CD-RW), and
// one of a disc written track by track (a virtual partition), which is
// refused with its reason.
TEST(Udf, EmptyVolumesOfSeveralMedia) {
  if (capture("command -v mkudffs").empty()) GTEST_SKIP() << "mkudffs (udftools) is not installed";
  const std::string dir = disctest::fresh_dir("mkudffs");
  struct Case {
    const char* media;
    const char* revision;
    const char* refusal;  // null: read
  };
  for (const Case c : {Case{"hd", "2.01", nullptr}, Case{"dvdram", "1.50", nullptr}, Case{"cdrw", "2.01", nullptr},
                       Case{"cd", "1.02", nullptr}, Case{"bdr", "2.50", "UDF virtual partition"}}) {
    SCOPED_TRACE(c.media);
    const std::string image = std::string(c.media) + ".img";
    int status = 0;
    const std::string log = capture("cd " + quote(dir) + " && rm -f " + image + " && truncate -s 64M " + image +
                                        " && mkudffs --media-type=" + c.media + " --udfrev=" + c.revision +
                                        " -b 2048 --label=EMPTY" + c.media + " " + image + " 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << log;
    const RunResult info = telvorn(dir, "info --json " + image);
    if (c.refusal != nullptr) {
      EXPECT_EQ(info.status, 2) << info.out;
      EXPECT_NE(info.err.find(c.refusal), std::string::npos) << info.err;
      continue;
    }
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(py(info.out, "d['format'], d['label'], d['directories'], d['files']"),
              std::string("UDF EMPTY") + c.media + " 0 0");
  }
}

}  // namespace
}  // namespace clitest
