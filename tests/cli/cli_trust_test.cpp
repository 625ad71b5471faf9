// What the command line is given is not trusted: a mapfile of another disc,
// names holding no regular file, a report that cannot be written, a stop by
// any signal, and control bytes from outside on their way to the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// Each test gets its own.map and the fingerprint from runs of the program itself during SetUp, so
// the cases can falsify one detail of a mapfile that would otherwise be accepted for disc.iso.
class CliTrust : public DiscTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first: the runs below work in disc.dir on its disc.iso.
    DiscTest::SetUp();
    fingerprint = py(telvorn(disc.dir, "info --json disc.iso").out, "d['fingerprint']");
    // An ASSERT, since a failed info run would leave nothing usable to compare. The length equals
    // that of the 16-digit value put in its place for other.map, so that file differs from own.map
    // in value and not in form.
    ASSERT_EQ(fingerprint.size(), 16u);
    // A mapfile this disc's own scan wrote.
    ASSERT_EQ(telvorn(disc.dir, "scan --mapfile own.map disc.iso").status, 0);
  }
  // The own mapfile with one text replaced.
  std::string own_with(const std::string& from, const std::string& to) const {
    std::string text = read_text(disc.dir + "/own.map");
    // Only the first occurrence is replaced. A text that isn't there fails the test but still
    // returns the mapfile unchanged, because a fatal ASSERT can't be used in a function that
    // returns a value.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  std::string fingerprint;
};

// A timeout around the run: a name that made the program wait would fail
// the case instead of the whole test binary.
RunResult bounded(const std::string& dir, const std::string& args) {
  // timeout exits with 124 when it has to stop the program, which no case expects, so a hang shows
  // up as a wrong status. The arguments go to the shell unquoted and are split there; a name with
  // special characters has to be quoted by the caller.
  return run_in(dir, "timeout 20 " + quote(program()) + " " + args + " </dev/null");
}

TEST_F(CliTrust, OwnMapfilesNameTheirDisc) {
  EXPECT_NE(read_text(disc.dir + "/own.map")
                .find("# telvorn disc: fingerprint " + fingerprint + " sectors " + std::to_string(disc.sectors) + "\n"),
            std::string::npos)
      << read_text(disc.dir + "/own.map");
  // Resumed from it, the scan takes it.
  EXPECT_EQ(telvorn(disc.dir, "scan --mapfile own.map disc.iso").status, 0);
}

// A scan writes to the mapfile it is given, so refusing one must also mean not touching it. The
// test therefore takes the files' contents before the runs and compares them afterwards, besides
// checking status, empty standard output and the exact message.
TEST_F(CliTrust, MapfilesOfAnotherDiscOrNoRegularFileAreRefusedAndLeftAlone) {
  // Used both to find the text replaced for longer.map and to build the expected messages.
  // longer.map keeps the right fingerprint, so its refusal rests on the sector count alone.
  const std::string sectors = std::to_string(disc.sectors);
  write_text(disc.dir + "/other.map", own_with(fingerprint, "0123456789abcdef"));
  write_text(disc.dir + "/longer.map", own_with(" sectors " + sectors, " sectors 2294912"));
  // A 4.7 GB disc's rescue, and one whose area lies near 2^64.
  write_text(disc.dir + "/dvd.map", "0x0 + 1\n0x0 0x118000000 +\n");
  // The last area ends at 0xFFFFFFFFFFFF0000 + 0x1000 = 0xFFFFFFFFFFFF1000, still below 2^64.
  // Divided by 2048 that is sector 2^53 - 30 = 9007199254740962, the number the message must show.
  // For dvd.map, 0x118000000 / 2048 gives 2293760.
  write_text(disc.dir + "/far.map", "0x0 + 1\n0x0 0x10000 +\n0xFFFFFFFFFFFF0000 0x1000 -\n");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((disc.dir + "/fifo.map").c_str(), 0644), 0);
  // The link points to own.map, which would be accepted under its own name, so only the link
  // itself can be the reason for refusal.
  ASSERT_EQ(::symlink("own.map", (disc.dir + "/link.map").c_str()), 0);
  // 100M is 104857600 bytes, over the 64 MiB limit; the file is all hole and takes hardly any disk
  // space.
  ASSERT_EQ(run_in(disc.dir, "truncate -s 100M sparse.map").status, 0);
  struct Case {
    const char* args;
    std::string err;  // the whole of standard error
  };
  const std::string another = "the mapfile is of another disc";
  const Case cases[] = {
      {"scan --mapfile other.map disc.iso",
       "telvorn: disc.iso: other.map: " + another + " (fingerprint 0123456789abcdef; this disc's is " + fingerprint + ")\n"},
      {"files --mapfile other.map disc.iso",
       "telvorn: disc.iso: other.map: " + another + " (fingerprint 0123456789abcdef; this disc's is " + fingerprint + ")\n"},
      {"scan --mapfile longer.map disc.iso",
       "telvorn: disc.iso: longer.map: " + another + " (2294912 sectors; this disc has " + sectors + ")\n"},
      {"scan --mapfile dvd.map disc.iso", "telvorn: disc.iso: dvd.map: its areas reach sector 2293760, past the end of "
                                          "this disc (" + sectors + " sectors): " + another + "\n"},
      {"files --mapfile dvd.map disc.iso", "telvorn: disc.iso: dvd.map: its areas reach sector 2293760, past the end of "
                                           "this disc (" + sectors + " sectors): " + another + "\n"},
      {"files --mapfile far.map disc.iso", "telvorn: disc.iso: far.map: its areas reach sector 9007199254740962, past "
                                           "the end of this disc (" + sectors + " sectors): " + another + "\n"},
      {"files --mapfile disc.iso disc.iso",
       "telvorn: disc.iso: disc.iso: line 1: binary data (a NUL byte): not a ddrescue mapfile\n"},
      {"files --mapfile /dev/full disc.iso", "telvorn: disc.iso: /dev/full: not a regular file\n"},
      {"scan --mapfile /dev/full disc.iso", "telvorn: disc.iso: /dev/full: not a regular file\n"},
      {"scan --mapfile fifo.map disc.iso", "telvorn: disc.iso: fifo.map: not a regular file\n"},
      {"files --mapfile fifo.map disc.iso", "telvorn: disc.iso: fifo.map: not a regular file\n"},
      {"scan --mapfile link.map disc.iso", "telvorn: disc.iso: link.map: a link, not followed\n"},
      {"files --mapfile sparse.map disc.iso", "telvorn: disc.iso: sparse.map: 104857600 bytes, more than any mapfile "
                                              "of a disc (at most 64 MiB): not a ddrescue mapfile\n"},
  };
  // Only regular files are listed: reading fifo.map here would block the test itself. own.map is
  // included because link.map leads to it.
  const char* names[] = {"other.map", "longer.map", "dvd.map", "far.map", "own.map"};
  std::vector<std::string> before;
  for (const char* n : names) before.push_back(read_text(disc.dir + "/" + n));
  for (const Case& k : cases) {
    const RunResult r = bounded(disc.dir, k.args);
    EXPECT_EQ(r.status, 2) << k.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << k.args;
    EXPECT_EQ(r.err, k.err) << k.args;
  }
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(read_text(disc.dir + "/" + names[i]), before[i]) << names[i] << " was changed";
  struct stat st {};
  // lstat looks at the name itself. With stat, the link would be followed and its replacement by a
  // regular file would go unnoticed.
  ASSERT_EQ(::lstat((disc.dir + "/fifo.map").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((disc.dir + "/link.map").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(CliTrust, DriveFilesNamingNoRegularFileAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((disc.dir + "/fifo.bin").c_str(), 0644), 0);
  write_text(disc.dir + "/fifo.cue", "FILE \"fifo.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  write_text(disc.dir + "/fifo.drive", "image = fifo.bin\nclock = virtual\n");
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"info fifo.cue", "telvorn: fifo.cue: "},
      {"info fifo.drive", "telvorn: fifo.drive: "},
  };
  // The message must start with the file given on the command line (rfind at position 0 is a
  // prefix test) and also name the FIFO that this file refers to.
  for (const auto& k : cases) {
    const RunResult r = bounded(disc.dir, k.args);
    EXPECT_EQ(r.status, 2) << k.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << k.args << ": " << r.err;
    EXPECT_NE(r.err.find("fifo.bin: not a regular file\n"), std::string::npos) << k.args << ": " << r.err;
  }
}

// Writes to /dev/full fail with ENOSPC, and >&- starts the program with standard output closed, so
// writing gives EBADF. The program has to notice either failure and not report success for output
// that was lost.
TEST_F(CliTrust, AReportThatCannotBeWrittenIsExitStatusTwo) {
  const struct {
    const char* redirect;
    const char* err;
  } cases[] = {
      {">/dev/full", "telvorn: standard output: No space left on device\n"},
      {">&-", "telvorn: standard output: Bad file descriptor\n"},
  };
  for (const auto& k : cases) {
    for (const char* command : {"info disc.iso", "contents --json disc.iso", "scan disc.iso", "info --help"}) {
      const RunResult r = run_in(disc.dir, quote(program()) + " " + command + " </dev/null " + k.redirect);
      EXPECT_EQ(r.status, 2) << command << " " << k.redirect;
      EXPECT_EQ(r.err, k.err) << command << " " << k.redirect;
    }
  }
  // The full-screen program's own --version too.
  const RunResult v = run_in(disc.dir, quote(program()) + " --version >/dev/full");
  EXPECT_EQ(v.status, 2);
  EXPECT_EQ(v.err, "telvorn: standard output: No space left on device\n");
}

// The inputs carry ESC (0x1b) and BEL (0x07) in a key, in a name inside a cue sheet and in names
// on the command line. Each must appear as the visible text \x1b or \x07.
TEST_F(CliTrust, ControlBytesFromOutsideReachStandardErrorEscaped) {
  write_text(disc.dir + "/bad.drive", "image = disc.iso\n\x1b]0;t\x07 = 1\n");
  write_text(disc.dir + "/bad.cue", "FILE \"no\x1b]0;title\x07.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  const struct {
    std::string args;
    std::string err;
  } cases[] = {
      {"info bad.drive", "unknown key '\\x1b]0;t\\x07'"},
      {"info bad.cue", "no\\x1b]0;title\\x07.bin"},
      {"info " + quote("no\x1b[2Jsuch.iso"), "telvorn: no\\x1b[2Jsuch.iso: No such file or directory\n"},
      {"files --mapfile " + quote("m\x1b[2J.map") + " disc.iso", "m\\x1b[2J.map: No such file or directory\n"},
  };
  for (const auto& k : cases) {
    const RunResult r = telvorn(disc.dir, k.args);
    EXPECT_EQ(r.status, 2) << k.args;
    EXPECT_NE(r.err.find(k.err), std::string::npos) << k.args << " -> " << r.err;
    // The escaped form being present isn't enough: the raw byte must be absent from the whole of
    // standard error, in case the same name is printed a second time elsewhere.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << k.args << " -> " << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << k.args << " -> " << r.err;
  }
}

// Stopped by SIGINT, SIGTERM or SIGHUP while it reads, every command prints
// what it has, says it was interrupted and exits 3. The subdirectory's sector
// reads slowly, so the stop lands inside the walk of the tree.
TEST_F(CliTrust, EveryCommandStoppedByASignalPrintsWhatItHas) {
  std::uint32_t sub = 0;
  {
    const std::string listing = capture("isoinfo -l -i " + quote(disc.iso));
    const std::size_t at = listing.find("Directory listing of /DIR/SUB/");
    ASSERT_NE(at, std::string::npos);
    // The first bracket after the heading belongs to the directory's own "." entry and holds its
    // first sector; stoul skips the padding before the number and stops after it.
    const std::size_t open = listing.find('[', at);
    sub = static_cast<std::uint32_t>(std::stoul(listing.substr(open + 1)));
  }
  // The clock has to be real in these profiles, because the signal is sent after a real sleep.
  make_profile(disc, "slowdir", "slow = " + std::to_string(sub) + ":4000\nclock = real\n");
  make_profile(disc, "slowscan", "speed = 8\nclock = real\n");
  // The speed test wants room for its full stroke: a descriptor of 333000 sectors.
  ASSERT_EQ(run_in(disc.dir, "cp disc.iso big.iso").status, 0);
  // Byte 80 of the volume descriptor in sector 16 is the volume's size, low byte first: C8 14 05
  // 00 is 0x514C8 = 333000, matching sectors in the profile below. The explicit length 4 is needed
  // because the bytes end in a NUL, which a plain C string would drop.
  disctest::patch(disc.dir + "/big.iso", 16 * 2048 + 80, std::string("\xC8\x14\x05\x00", 4));
  write_text(disc.dir + "/slowseek.drive",
             "image = big.iso\nsectors = 333000\nspeed = 2\nfull_stroke_ms = 300\nsettle_ms = 100\nclock = real\n");
  struct Case {
    const char* args;
    const char* signal;
    std::string expr;  // evaluated on the JSON printed
    std::string want;
  };
  // The expressions check that the output is partial yet still valid JSON: fewer than 4 files
  // counted, a fingerprint of None, a last sector short of the disc's end.
  const Case cases[] = {
      {"info --json slowdir.drive", "INT", "d['interrupted'], d['label'], d['files'] < 4", "True CLITEST True"},
      {"info --json slowdir.drive", "HUP", "d['interrupted'], d['fingerprint']", "True None"},
      {"contents --json slowdir.drive", "TERM", "d['interrupted'], [e['path'] for e in d['entries']][:2]",
       "True ['/A.TXT', '/DIR']"},
      {"speed --json slowseek.drive", "TERM", "d['interrupted'], 'transfer_rate_kbps' in d", "True True"},
      {"scan --json slowscan.drive", "HUP", "d['last'] < d['disc']['sectors'] - 1", "True"},
  };
  for (const Case& k : cases) {
    // exec makes $! the pid of the program and not of a shell around it, so the signal reaches the
    // program, and wait returns its status. A shell without job control starts background commands
    // with SIGINT ignored, so the INT cases also need the program to set up its own handling. The
    // speed test gets 6 seconds before the signal, because its transfer rate must already be in
    // the report.
    const std::string cmd = "exec " + quote(program()) + " " + k.args + " >out.json 2>err.txt </dev/null & pid=$!; sleep " +
                            (std::string(k.args).rfind("speed", 0) == 0 ? "6" : "1") + "; kill -" + k.signal +
                            " $pid; wait $pid; echo $?";
    // The program's own output goes to files, so the only text here is the status that echo
    // prints.
    EXPECT_EQ(run_in(disc.dir, "sh -c " + quote(cmd)).out, "3\n") << k.args << " " << k.signal;
    EXPECT_EQ(read_text(disc.dir + "/err.txt"), "telvorn: interrupted\n") << k.args << " " << k.signal;
    EXPECT_EQ(py(read_text(disc.dir + "/out.json"), k.expr), k.want) << k.args << " " << k.signal;
  }
  // The text report of info says its counts are partial.
  const std::string cmd = "exec " + quote(program()) +
                          " info slowdir.drive >out.txt 2>/dev/null </dev/null & pid=$!; sleep 1; kill -INT $pid; wait $pid";
  // The exit status was covered above; here only the text left in out.txt matters.
  run_in(disc.dir, "sh -c " + quote(cmd));
  EXPECT_NE(read_text(disc.dir + "/out.txt").find("Interrupted    directories and files are those counted before it\n"),
            std::string::npos)
      << read_text(disc.dir + "/out.txt");
}

}  // namespace
