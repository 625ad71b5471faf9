// Exit statuses and standard error of the command-line runs, the speed
// command against the simulated drive's model, and the progress line.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cmath>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli_fixture.h"

namespace {

using namespace clitest;

// One run and what it must give. For status 2 the test also wants standard output empty and
// standard error a single line.
struct StatusCase {
  const char* args;  // DISC stands for the test disc
  int status;
  const char* err;   // a part of standard error; "" for none at all
};

TEST(CliStatus, UsageAndDriveErrorsAreStatusTwoWithOneLine) {
  const TestDisc disc = make_test_disc();
  // Sector 16 holds the volume descriptor, so info and scan fail on this drive before they know
  // the disc.
  write_text(disc.dir + "/unreadable.drive", "image = disc.iso\nunreadable = 16\nclock = virtual\n");
  // A descriptor that claims two thousand million sectors.
  ASSERT_EQ(run_in(disc.dir, "cp disc.iso huge.iso").status, 0);
  // The bytes are 0x77359400, low byte first, which is 2000000000. The length 4 is needed because
  // the text begins with a zero byte and would otherwise be taken as empty. The patch goes to a
  // copy, so disc.iso stays good for the other cases.
  disctest::patch(disc.dir + "/huge.iso", 16 * 2048 + 80, std::string("\x00\x94\x35\x77", 4));
  const StatusCase cases[] = {
      {"scan --bogus DISC", 2, "telvorn: unknown option '--bogus' (try --help)\n"},
      {"scan --reaction 2 DISC", 2, "--reaction takes 0 (instant), 1 (all sectors in blocks), 3, 5, 7 or 16"},
      {"scan --block 40 DISC", 2, "--block takes 25, 50 or 100"},
      {"scan --efficiency 90 DISC", 2, "--efficiency takes"},
      {"scan --from x DISC", 2, "--from: 'x' is not a number"},
      {"scan --from 500 --to 100 DISC", 2, "--to lies before --from"},
      {"scan --from 4000000000 DISC", 2, "--from 4000000000 lies past the end of the disc"},
      {"scan --block", 2, "option '--block' needs a value"},
      {"info --block 25 DISC", 2, "--block is for scan"},
      {"info --mapfile m DISC", 2, "--mapfile is for scan, files and copy"},
      {"files DISC", 2, "files needs --mapfile FILE"},
      {"files --mapfile missing.map DISC", 2, "missing.map: No such file or directory"},
      {"info DISC DISC", 2, "one drive at a time"},
      {"info no-such.iso", 2, "telvorn: no-such.iso: No such file or directory\n"},
      {"info --clock=virtual unreadable.drive", 2, "unreadable.drive: Disk Drive not ready\n"},
      {"scan --clock=virtual unreadable.drive", 2, "unreadable.drive: Disk Drive not ready\n"},
      {"scan huge.iso", 2, "huge.iso: the volume descriptor claims 2000000000 sectors, more than any disc holds\n"},
      {"info DISC", 0, ""},
      {"scan --help", 0, ""},
  };
  for (const StatusCase& c : cases) {
    std::string args = c.args;
    // Replaces each DISC in turn, as "info DISC DISC" has two. The loop ends because the
    // lower-case name put in does not contain the word searched for.
    for (std::size_t at; (at = args.find("DISC")) != std::string::npos;) args.replace(at, 4, "disc.iso");
    const RunResult r = telvorn(disc.dir, args);
    EXPECT_EQ(r.status, c.status) << args << "\n" << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << args;
    }
    // An empty text is found in any string, so "nothing on standard error" needs a comparison of
    // its own.
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "") << args;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << args << " -> " << r.err;
      // One newline means one message: no usage text or second error may follow it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << " -> " << r.err;
    }
  }
}

TEST(CliStatus, ADriveFileNamedLikeACommandIsGivenWithItsDirectory) {
  const TestDisc disc = make_test_disc();
  // A bare "scan" is the command word, so the image copied to that name can be reached only
  // through a path.
  ASSERT_EQ(run_in(disc.dir, "cp disc.iso scan").status, 0);
  const RunResult r = telvorn(disc.dir, "info --json ./scan");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py(r.out, "d['label']"), "CLITEST");
  // The full-screen program still takes it as a drive.
  EXPECT_EQ(telvorn(disc.dir, "--frontend=headless ./scan").status, 0);
}

// The speed command measures the model's own values: its rate and its seek law.
TEST(CliStatus, SpeedJsonIsTheModelsTruth) {
  const TestDisc disc = make_test_disc();
  // A descriptor that claims 333000 sectors: room for the full-stroke access.
  const std::uint32_t sectors = 333000;
  disctest::patch(disc.iso, 16 * 2048 + 80,
                  std::string{static_cast<char>(sectors), static_cast<char>(sectors >> 8),
                              static_cast<char>(sectors >> 16), static_cast<char>(sectors >> 24)});
  // These repeat the figures in the profile below and feed the expected values; change both
  // together.
  const double speed = 24, settle = 2, stroke = 120, overhead = 0.05;
  write_text(disc.dir + "/speed.drive", "image = disc.iso\nsectors = 333000\nspeed = 24\nmode = CLV\nsettle_ms = 2\nfull_stroke_ms = 120\n"
                                        "overhead_ms = 0.05\ninterface_kbps = 100000\nclock = real\n");
  // On the virtual clock the drive's modelled times are what is measured,
  // whatever else the machine is busy with.
  const RunResult r = telvorn(disc.dir, "speed --json --clock=virtual speed.drive");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py(r.out, "sorted(d.keys())"),
            "['average_seek_ms', 'full_access_ms', 'middle_access_ms', 'third_access_ms', 'transfer_rate_kbps']");
  const double rate = speed * 150;
  EXPECT_NEAR(std::stod(py(r.out, "d['transfer_rate_kbps']")), rate, rate * 0.03);
  // The model's disc is a spiral between radii 25 and 58. K is what one sector adds to the square
  // of the radius, so the radius grows with the square root of the sector number: sector 307200
  // lies at about 55.9.
  constexpr double PI = 3.14159265358979323846, R_IN = 25, R_OUT = 58, K = 1.6e-3 * 16 / PI;
  const auto radius = [&](double s) { return std::sqrt(R_IN * R_IN + s * K); };
  // An access costs overhead, settling and a share of the stroke given by the distance from sector
  // 1. For sector 307200 that is 0.05 + 2 + 118 * 30.9 / 33, about 112.7 ms.
  const auto access = [&](double target) {
    return overhead + settle + (stroke - settle) * std::fabs(radius(target) - radius(1)) / (R_OUT - R_IN);
  };
  double seek = 0;
  // The average runs over eight targets spread evenly over 307200 sectors: 0, 38400, up to 268800.
  for (int k = 0; k < 8; ++k) seek += access(k * 38400.0) / 8;
  const char* keys[] = {"full_access_ms", "middle_access_ms", "third_access_ms", "average_seek_ms"};
  // Same order as keys: the whole 307200 sectors (600 MB), half of them, a third, then the
  // average.
  const double want[] = {access(307200), access(153600), access(102400), seek};
  // The millisecond clock and the truncated one-sector transfer.
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(std::stod(py(r.out, std::string("d['") + keys[i] + "']")), want[i], 3.0) << keys[i];

  // No --clock=virtual here, so the profile's real clock applies; just the status and the start of
  // the text are checked, not the figures.
  const RunResult human = telvorn(disc.dir, "speed speed.drive");
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(human.out.rfind("Transfer rate  ", 0), 0u) << human.out;

  // A drive that answers at once: the program's own refusal, as its message.
  write_text(disc.dir + "/cached.drive", "image = disc.iso\nsectors = 333000\nspeed = 1000\nfull_stroke_ms = 0\n"
                                         "settle_ms = 0\noverhead_ms = 0\ninterface_kbps = 10000000\nclock = virtual\n");
  // With no seek, settling or overhead and a speed of 1000 the accesses take next to no time, and
  // the command refuses to measure. With --json the refusal appears twice, as an object on
  // standard output and as a line on standard error.
  const RunResult cached = telvorn(disc.dir, "speed --json --clock=virtual cached.drive");
  EXPECT_EQ(cached.status, 2);
  EXPECT_EQ(py(cached.out, "d"), "{'error': 'Data is cacheable. Test is impossible.'}");
  EXPECT_EQ(cached.err, "telvorn: cached.drive: Data is cacheable. Test is impossible.\n");
}

TEST(CliStatus, NoProgressLineWhenStandardErrorIsNoTerminal) {
  const TestDisc disc = make_test_disc();
  const RunResult r = telvorn(disc.dir, "scan disc.iso");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(CliStatus, ProgressLineRedrawsAtMostFiveTimesASecond) {
  // fd 2 to a pipe for the while.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Keeps the real standard error so that it can be put back once the line has been drawn.
  const int saved = dup(2);
  dup2(fds[1], 2);
  cli::ProgressLine line(true);
  cli::ProgressState s{};
  s.end = 1000;
  s.todo_sectors = 1000;
  // Nothing reads the pipe until the loop is over, so the output has to fit into its buffer; a
  // handful of short redraws does.
  for (std::uint64_t ms = 0; ms <= 1000; ms += 10) {  // 101 updates in one second
    s.position = s.done_sectors = ms;
    s.elapsed_s = static_cast<double>(ms) / 1000;
    line.update(s, ms);
  }
  // Must come before standard error is put back, or the clearing sequence would miss the pipe.
  line.finish();
  dup2(saved, 2);
  close(saved);
  // Together with the dup2 above this closes the last write end. Were one left open, the read loop
  // below would wait for more instead of seeing the end.
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Drawn at 0, 200, ..., 1000 ms, then cleared.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\r'), 7) << got;
  EXPECT_NE(got.find("\rsector 400 of 1000   40.0%"), std::string::npos) << got;
  // Carriage return, then the terminal's "erase to end of line": four bytes that leave the line
  // empty.
  EXPECT_EQ(got.substr(got.size() - 4), "\r\x1b[K");
  EXPECT_EQ(got.find('\n'), std::string::npos);
}

TEST(CliStatus, ProgressTextHoldsPositionPercentSpeedBadAndTimeLeft) {
  cli::ProgressState s{};
  s.position = 2500;
  s.end = 10000;
  s.done_sectors = 2500;
  s.todo_sectors = 10000;
  s.kbps = 7200;
  s.bad_sectors = 3;
  s.elapsed_s = 30;
  // 2500 sectors took 30 s, so the remaining 7500 take 90 s.
  EXPECT_EQ(cli::progress_text(s), "sector 2500 of 10000   25.0%  7200 KB/s  bad 3  left 0:01:30");
  // With the blocks' own reads counted: the rest at their rate (2400 sectors
  // in 12 s), not at the rate of the time gone.
  s.read_sectors = 2400;
  s.read_s = 12;
  // 2400 sectors in 12 s are 200 a second; 7500 / 200 = 37.5 s, shown as 38.
  EXPECT_EQ(cli::progress_text(s), "sector 2500 of 10000   25.0%  7200 KB/s  bad 3  left 0:00:38");
  // Under 2 % done the time gone still gives it.
  s.position = s.done_sectors = 150;
  // 150 of 10000 is 1.5 %. By the time gone, 9850 * 30 / 150 = 1970 s, or 0:32:50; the blocks' own
  // rate would have given under two minutes.
  s.read_sectors = 100;
  s.read_s = 1;
  EXPECT_NE(cli::progress_text(s).find("left 0:32:50"), std::string::npos) << cli::progress_text(s);
  // With nothing done there is no rate to divide by, so dashes stand in for the time.
  s.done_sectors = 0;
  EXPECT_NE(cli::progress_text(s).find("left --:--:--"), std::string::npos);
}

TEST(CliOptions, CommandWordsAndTheSetupMenusValues) {
  EXPECT_EQ(cli::command_of("scan"), cli::Command::SCAN);
  EXPECT_EQ(cli::command_of("files"), cli::Command::FILES);
  EXPECT_FALSE(cli::command_of("./scan").has_value());
  EXPECT_FALSE(cli::command_of("SCAN").has_value());
  // Running from -1 to 20 tests the gaps between the allowed values and both ends as well as the
  // values themselves.
  for (int v = -1; v <= 20; ++v) EXPECT_EQ(cli::valid_reaction(v), v == 0 || v == 1 || v == 3 || v == 5 || v == 7 || v == 16) << v;
  cli::Options o;
  std::string error;
  // Mixes "--name=value" with "--name value" and puts the drive between options, since neither
  // form nor order may matter.
  ASSERT_TRUE(cli::parse_options(cli::Command::SCAN, {"--block=25", "d.iso", "--efficiency", "10", "--reaction", "16",
                                                      "--from", "100", "--to=5000000000", "--mapfile", "m"},
                                 o, error))
      << error;
  EXPECT_EQ(o.drive, "d.iso");
  EXPECT_EQ(*o.block, 25);
  EXPECT_EQ(*o.efficiency, 10);
  EXPECT_EQ(*o.reaction, 16);
  EXPECT_EQ(*o.from, 100u);
  // Larger than 32 bits can hold, so the number must not be cut down while parsing.
  EXPECT_EQ(*o.to, 5000000000u);
  EXPECT_EQ(o.mapfile, "m");
  // After "--" a word is a drive even if it looks like an option. The same o is passed in with
  // d.iso still in it, and that must not count as a second drive.
  ASSERT_TRUE(cli::parse_options(cli::Command::INFO, {"--", "--json"}, o, error)) << error;
  EXPECT_EQ(o.drive, "--json");
  EXPECT_FALSE(o.json);
}

}  // namespace
