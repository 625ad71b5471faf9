// Two drives at once: `telvorn watch A B` over two page-cached 700 MB
// images against `telvorn watch A` alone, each a whole process timed from
// fork until its last disc's line is out (then stopped by SIGINT). The sides
// take turns in every repetition; the figure is the median of the
// per-repetition ratios (both / alone) and its spread (least and most).
//
// bench_station [REPETITIONS] (default 9, at least 9)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_image.h"
#include "bench_run.h"

namespace {

using benchrun::run_seconds;
using benchrun::Stats;
using benchrun::stats;
using benchrun::telvorn_path;

std::size_t lines_in(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  std::size_t n = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

// Seconds until `drives` lines are out; -1 when it did not get there.
double watch_seconds(const std::string& telvorn, const std::vector<std::string>& drives, const std::string& dir) {
  const std::string out = dir + "/out";
  unlink(out.c_str());
  std::vector<std::string> argv = {telvorn, "watch", "--again", "--catalog", dir + "/catalog.sqlite"};
  argv.insert(argv.end(), drives.begin(), drives.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  double s = -1;
  for (int i = 0; i < 60000; ++i) {
    if (lines_in(out) >= drives.size()) {
      s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::max(9, argc > 1 ? std::atoi(argv[1]) : 9);
  const std::string a = benchimage::image_path(), b = a + ".second.iso", telvorn = telvorn_path();
  if (!benchimage::make_image(a) || std::system(("cmp -s " + a + " " + b + " || cp " + a + " " + b).c_str()) != 0) {
    std::fprintf(stderr, "cannot write the images\n");
    return 1;
  }
  char tmpl[] = "/tmp/bench_station_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  watch_seconds(telvorn, {a, b}, dir);  // into the page cache
  std::vector<double> alone, both, ratio;
  for (int i = 0; i < reps; ++i) {
    double x = 0, y = 0;
    for (int k = 0; k < 2; ++k)
      ((i + k) % 2 ? y : x) = (i + k) % 2 ? watch_seconds(telvorn, {a, b}, dir) : watch_seconds(telvorn, {a}, dir);
    if (x <= 0 || y <= 0) {
      std::fprintf(stderr, "a run failed (alone %.3f, both %.3f)\n", x, y);
      return 1;
    }
    alone.push_back(x);
    both.push_back(y);
    ratio.push_back(y / x);
  }
  const Stats p = stats(alone), q = stats(both), r = stats(ratio);
  std::printf("telvorn watch over page-cached 700 MB images, %d interleaved repetitions (median, least-most)\n", reps);
  std::printf("  one drive               %8.1f ms  (%.1f-%.1f)\n", p.median * 1e3, p.least * 1e3, p.most * 1e3);
  std::printf("  two drives at once      %8.1f ms  (%.1f-%.1f)\n", q.median * 1e3, q.least * 1e3, q.most * 1e3);
  std::printf("  two / one               %8.3f     (%.3f-%.3f)\n", r.median, r.least, r.most);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
