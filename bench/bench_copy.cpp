// telvorn copy against xorriso's own extraction of the same image, as a
// user runs them: `telvorn copy IMG DIR` and
// `xorriso -osirrox on -indev IMG -extract / DIR`, each into a fresh DIR,
// on page-cached images written by xorriso: 700 MB in 1,000 files, and
// 20,000 small files. (A loop mount and cp -r would be the other yardstick,
// but this machine's kernel may have no ISO 9660; xorriso reads the image
// itself, as telvorn does.) Each side is a whole process, timed from fork to
// exit; the sides take turns, the first side changing every repetition; the
// removal of the last copy is not timed. The figures are the medians of the
// per-repetition ratios and their spread (least and most).
//
// bench_copy [REPETITIONS] (default 9, at least 9)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.h"

namespace {

using benchrun::run_seconds;
using benchrun::Stats;
using benchrun::stats;
using benchrun::telvorn_path;

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// A tree of `files` files of `bytes` each in folders of 100, written once
// (kept between runs of the benchmark), and its image.
bool make_disc(const std::string& dir, int files, std::size_t bytes) {
  const std::string iso = dir + "/disc.iso";
  struct stat st{};
  if (stat(iso.c_str(), &st) == 0) return true;
  shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/root'");
  std::string data(bytes, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  for (int i = 0; i < files; ++i) {
    const std::string sub = dir + "/root/d" + std::to_string(i / 100);
    mkdir(sub.c_str(), 0755);
    std::ofstream(sub + "/file" + std::to_string(i) + ".bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    data[static_cast<std::size_t>(i) % bytes] ^= 0x5A;  // no two alike
  }
  const std::string tmp = iso + ".part";
  if (shell("xorriso -as mkisofs -quiet -U -o '" + tmp + "' '" + dir + "/root' 2>/dev/null") != 0) return false;
  return rename(tmp.c_str(), iso.c_str()) == 0;
}

bool compare(const char* title, const std::string& dir, int reps) {
  const std::string iso = dir + "/disc.iso", out = dir + "/out", telvorn = telvorn_path();
  const std::vector<std::string> copy = {telvorn, "copy", iso, out};
  const std::vector<std::string> extract = {"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", out};
  shell("cat '" + iso + "' > /dev/null");  // into the page cache
  std::vector<double> t_copy, t_extract, ratio;
  for (int i = 0; i < reps; ++i) {
    double c = 0, e = 0;
    for (int k = 0; k < 2; ++k) {
      shell("rm -rf '" + out + "'; sync");
      if ((i + k) % 2 == 0) c = run_seconds(copy);
      else e = run_seconds(extract);
    }
    if (c <= 0 || e <= 0) {
      std::fprintf(stderr, "%s: a run failed (copy %.3f, extract %.3f)\n", title, c, e);
      return false;
    }
    t_copy.push_back(c);
    t_extract.push_back(e);
    ratio.push_back(c / e);
  }
  shell("rm -rf '" + out + "'");
  const Stats a = stats(t_copy), b = stats(t_extract), r = stats(ratio);
  std::printf("%s, %d interleaved repetitions (median, least-most)\n", title, reps);
  std::printf("  telvorn copy          %8.1f ms  (%.1f-%.1f)\n", a.median * 1e3, a.least * 1e3, a.most * 1e3);
  std::printf("  xorriso -extract      %8.1f ms  (%.1f-%.1f)\n", b.median * 1e3, b.least * 1e3, b.most * 1e3);
  std::printf("  copy/extract          %8.3f     (%.3f-%.3f)\n", r.median, r.least, r.most);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::max(9, argc > 1 ? std::atoi(argv[1]) : 9);
  const std::string base = "/tmp/telvorn-bench-copy";
  if (!make_disc(base + "/large", 1000, 700000) || !make_disc(base + "/small", 20000, 1500)) {
    std::fprintf(stderr, "cannot write the images under %s\n", base.c_str());
    return 1;
  }
  const bool ok = compare("700 MB in 1,000 files", base + "/large", reps) &&
                  compare("20,000 small files", base + "/small", reps);
  return ok ? 0 : 1;
}
