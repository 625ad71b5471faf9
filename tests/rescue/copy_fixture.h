// Discs written at test time by xorriso from a tree of files whose bytes
// are never zero (so a zero in a copy is a byte the copy did not read),
// simulated drives with defects over them, and the copy run as a script
// runs it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace copytest {

using clitest::py;
using clitest::read_text;
using clitest::RunResult;
using clitest::write_text;
using disctest::capture;
using disctest::quote;

// The byte at `pos` of the file with `seed`: 1 to 255.
inline char content_byte(std::uint64_t seed, std::uint64_t pos) {
  std::uint64_t x = (pos / 8 + 1) * 0x9E3779B97F4A7C15ull ^ seed * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  return static_cast<char>(1 + ((x >> (8 * (pos % 8))) & 0xFF) % 255);
}

struct SourceFile {
  std::string path;  // relative, '/'-separated
  std::uint64_t size = 0;
  bool sparse = false;  // holes, with a little data at the end
};

struct Part {
  std::uint64_t lba = 0, blocks = 0;
};

struct DiscFile {
  std::string path;  // "/dir/name" as xorriso reports it
  std::uint64_t size = 0;
  std::vector<Part> parts;
  // The file's sectors on the disc: first_sector(k) is the sector of byte k*2048.
  std::uint64_t sector_of(std::uint64_t byte) const {
    std::uint64_t left = byte / 2048;
    for (const Part& p : parts) {
      if (left < p.blocks) return p.lba + left;
      left -= p.blocks;
    }
    return UINT64_MAX;
  }
};

struct Disc {
  std::string dir, iso, root;
  std::map<std::string, DiscFile> files;  // by path
  const DiscFile& file(const std::string& path) const {
    const auto it = files.find(path);
    if (it == files.end()) {
      ADD_FAILURE() << "no " << path << " on the disc";
      static const DiscFile none;
      return none;
    }
    return it->second;
  }
};

inline std::string plain_source(const std::string& root, const SourceFile& f) { return root + "/" + f.path; }

// Writes the tree and the image (xorriso: names kept as they are, up to 37
// characters, ISO level 3 for files past 4 GiB; the image sparse itself).
inline Disc make_disc(const std::string& name, const std::vector<SourceFile>& files) {
  Disc d;
  d.dir = disctest::fresh_dir(name);
  d.root = d.dir + "/root";
  ::mkdir(d.root.c_str(), 0755);
  std::uint64_t seed = 1;
  for (const SourceFile& f : files) {
    const std::string full = d.root + "/" + f.path;
    capture("mkdir -p " + quote(f.path.back() == '/' ? full : full.substr(0, full.rfind('/'))));
    if (f.path.back() == '/') continue;
    std::ofstream out(full, std::ios::binary);
    if (f.sparse) {
      out.seekp(static_cast<std::streamoff>(f.size - 4096));
      for (std::uint64_t i = f.size - 4096; i < f.size; ++i) out.put(content_byte(seed, i));
    } else {
      std::string bytes(f.size, '\0');
      for (std::uint64_t i = 0; i < f.size; ++i) bytes[i] = content_byte(seed, i);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ++seed;
  }
  capture("touch -d '2019-02-03 10:00:00 UTC' " + quote(d.root) + "/*");
  d.iso = d.dir + "/disc.iso";
  int status = 0;
  const std::string log = capture("cd " + quote(d.dir) + " && xorriso -as mkisofs -quiet -U -iso-level 3 -V RESCUE -o - root 2>xorriso.log | cp --sparse=always /dev/stdin disc.iso 2>&1; cat xorriso.log", &status);
  EXPECT_EQ(status, 0) << log;
  std::istringstream report(capture("xorriso -indev " + quote(d.iso) + " -find / -type f -exec report_lba 2>/dev/null"));
  for (std::string line; std::getline(report, line);) {
    unsigned xt = 0;
    unsigned long long lba = 0, blocks = 0, size = 0;
    char path[2048] = {};
    if (std::sscanf(line.c_str(), "File data lba: %u , %llu , %llu , %llu , '%2047[^']'", &xt, &lba, &blocks, &size, path) != 5)
      continue;
    DiscFile& f = d.files[path];
    f.path = path;
    f.size = size;
    f.parts.push_back({lba, blocks});
  }
  return d;
}

// A simulated drive of the disc: "key = value" lines after the image.
inline std::string profile(const Disc& d, const std::string& name, const std::string& lines) {
  const std::string path = d.dir + "/" + name + ".drive";
  write_text(path, "name = " + name + "\nimage = disc.iso\n" + lines);
  return path;
}

inline RunResult telvorn(const Disc& d, const std::string& args) { return clitest::telvorn(d.dir, args); }

// The byte ranges [from, to) of the file that lie in the given sectors.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_in(const DiscFile& f, const std::set<std::uint64_t>& sectors) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t pos = 0; pos < f.size; pos += 2048) {
    if (!sectors.count(f.sector_of(pos))) continue;
    const std::uint64_t end = std::min(f.size, pos + 2048);
    if (!out.empty() && out.back().second == pos) out.back().second = end;
    else out.emplace_back(pos, end);
  }
  return out;
}

inline std::string ranges_text(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& r) {
  std::string t = "[";
  for (std::size_t i = 0; i < r.size(); ++i)
    t += (i ? ", [" : "[") + std::to_string(r[i].first) + ", " + std::to_string(r[i].second) + "]";
  return t + "]";
}

// Checks the copy of one file byte by byte: the source's bytes everywhere
// but in `zeros`, zeros there. Reads in pieces, so a file past 4 GiB is fine.
inline void expect_copy(const std::string& source, const std::string& copy,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& zeros) {
  std::ifstream a(source, std::ios::binary), b(copy, std::ios::binary);
  ASSERT_TRUE(a && b) << copy;
  std::vector<char> x(1 << 20), y(1 << 20);
  std::uint64_t pos = 0;
  std::size_t z = 0;
  std::uint64_t wrong = 0, first_wrong = 0;
  for (;;) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    ASSERT_EQ(a.gcount(), b.gcount()) << copy << ": lengths differ near " << pos;
    const auto n = static_cast<std::uint64_t>(a.gcount());
    if (n == 0) break;
    // Whole chunks without a zero range compare at once.
    const bool plain = z >= zeros.size() || zeros[z].first >= pos + n;
    if (plain && std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin())) {
      pos += n;
      continue;
    }
    for (std::uint64_t i = 0; i < n; ++i, ++pos) {
      while (z < zeros.size() && zeros[z].second <= pos) ++z;
      const bool zero = z < zeros.size() && zeros[z].first <= pos;
      const char want = zero ? '\0' : x[i];
      if (y[i] != want && wrong++ == 0) first_wrong = pos;
    }
  }
  EXPECT_EQ(wrong, 0u) << copy << ": first wrong byte at " << first_wrong;
}

}  // namespace copytest
