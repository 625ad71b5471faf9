// The command-line scan against dd and GNU ddrescue, as a user runs them:
// `telvorn scan IMG --block 100 --efficiency 100` (zones of 204800 bytes)
// against `dd if=IMG of=/dev/null bs=204800` and
// `ddrescue -f -b2048 IMG /dev/null MAP` (a fresh MAP each time; -f because
// /dev/null is no regular file), on a 700 MB image in the page cache. Each
// side is a whole process, timed from fork to exit; the sides take turns in
// every repetition, in a rotating order. The figures are the medians of the
// per-repetition ratios and their spread (least and most). `telvorn
// --version` and `dd --version`, run in every repetition too, measure each
// program's start-up (loading its libraries); the last ratio takes it off
// both sides, which leaves the reading itself. The scans keep their history
// in a data folder of the benchmark's own, empty at its start, so that
// repetition N sees N-1 earlier scans whatever ran before; the user's own
// history is not touched.
//
// bench_cli_scan [REPETITIONS] (default 11, at least 9)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_image.h"
#include "bench_run.h"

namespace {

using benchrun::run_seconds;
using benchrun::Stats;
using benchrun::stats;
using benchrun::telvorn_path;

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::max(9, argc > 1 ? std::atoi(argv[1]) : 11);
  const std::string img = benchimage::image_path(), telvorn = telvorn_path();
  const std::string map = img + ".bench.map";
  if (!benchimage::make_image(img)) {
    std::fprintf(stderr, "cannot write %s\n", img.c_str());
    return 1;
  }
  const std::vector<std::string> dd = {"dd", "if=" + img, "of=/dev/null", "bs=204800", "status=none"};
  const std::vector<std::string> scan = {telvorn, "scan", img, "--block", "100", "--efficiency", "100"};
  const std::vector<std::string> rescue = {"ddrescue", "-q", "-f", "-b2048", img, "/dev/null", map};
  const std::vector<std::string> telvorn_start = {telvorn, "--version"};
  const std::vector<std::string> dd_start = {"dd", "--version"};
  char home[] = "/tmp/telvorn_bench_cli_scan.XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);
  run_seconds(dd);  // into the page cache

  std::vector<double> t_dd, t_scan, t_rescue, r_dd, r_rescue, t_ts, t_ds, r_read;
  for (int i = 0; i < reps; ++i) {
    double d = 0, s = 0, r = 0;
    for (int k = 0; k < 3; ++k) {  // dd, scan, ddrescue, rotated by one each repetition
      switch ((i + k) % 3) {
        case 0: d = run_seconds(dd); break;
        case 1: s = run_seconds(scan); break;
        default:
          unlink(map.c_str());
          r = run_seconds(rescue);
          break;
      }
    }
    const double ts = run_seconds(telvorn_start), ds = run_seconds(dd_start);
    t_ts.push_back(ts);
    t_ds.push_back(ds);
    if (d <= 0 || s <= 0 || r <= 0) {
      std::fprintf(stderr, "a run failed (dd %.3f, scan %.3f, ddrescue %.3f)\n", d, s, r);
      std::filesystem::remove_all(home);
      return 1;
    }
    t_dd.push_back(d);
    t_scan.push_back(s);
    t_rescue.push_back(r);
    r_dd.push_back(s / d);
    r_rescue.push_back(s / r);
    r_read.push_back((s - ts) / (d - ds));
  }
  unlink(map.c_str());
  std::filesystem::remove_all(home);
  const Stats a = stats(t_dd), b = stats(t_scan), c = stats(t_rescue), x = stats(r_dd), y = stats(r_rescue);
  const Stats ts = stats(t_ts), ds = stats(t_ds), z = stats(r_read);
  std::printf("700 MB page-cached image, %d interleaved repetitions (median, least-most)\n", reps);
  std::printf("  dd bs=204800          %7.1f ms  (%.1f-%.1f)\n", a.median * 1e3, a.least * 1e3, a.most * 1e3);
  std::printf("  telvorn scan          %7.1f ms  (%.1f-%.1f)\n", b.median * 1e3, b.least * 1e3, b.most * 1e3);
  std::printf("  ddrescue -b2048       %7.1f ms  (%.1f-%.1f)\n", c.median * 1e3, c.least * 1e3, c.most * 1e3);
  std::printf("  scan/dd               %7.3f     (%.3f-%.3f)\n", x.median, x.least, x.most);
  std::printf("  scan/ddrescue         %7.3f     (%.3f-%.3f)\n", y.median, y.least, y.most);
  std::printf("  start-up: telvorn --version %.1f ms (%.1f-%.1f), dd --version %.1f ms (%.1f-%.1f)\n", ts.median * 1e3,
              ts.least * 1e3, ts.most * 1e3, ds.median * 1e3, ds.least * 1e3, ds.most * 1e3);
  std::printf("  scan/dd, start-ups off %.3f     (%.3f-%.3f)\n", z.median, z.least, z.most);
  return 0;
}
