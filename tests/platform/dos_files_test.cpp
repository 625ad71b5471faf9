// The DOS file wrappers over POSIX: modes, counts of zero, seeking and the
// DOS error codes left in last_dos_error.
#include "platform/dos/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/machine/regular_file.h"

namespace {

using namespace platform;

class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(TELVORN_TEST_TMP) + "/dos_files_" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0755);
    last_dos_error() = 0;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static std::string contents(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST_F(DosFiles, CreateTruncatesAndOpenReadsAndWrites) {
  {
    std::ofstream(path("f.bin"), std::ios::binary) << "0123456789";
  }
  int h = file_create(path("f.bin").c_str(), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(file_write(h, "abc", 3), 3);
  EXPECT_EQ(file_close(h), 0);
  EXPECT_EQ(contents(path("f.bin")), "abc");

  // file_open is read-write: a write through it lands in the file.
  h = file_open(path("f.bin").c_str());
  ASSERT_GE(h, 0);
  char buf[8] = {};
  EXPECT_EQ(file_read(h, buf, 8), 3);  // a short file gives what it has
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(file_read(h, buf, 8), 0);  // at the end
  EXPECT_EQ(file_seek(h, 1, 0), 1);
  EXPECT_EQ(file_write(h, "Z", 1), 1);
  EXPECT_EQ(file_seek(h, 0, 2), 3);
  EXPECT_EQ(file_seek(h, -1, 1), 2);
  EXPECT_EQ(file_close(h), 0);
  EXPECT_EQ(contents(path("f.bin")), "aZc");
}

TEST_F(DosFiles, CountOfZeroMakesNoCall) {
  // An invalid handle shows whether a call was made: with a count of 0 the
  // result is 0 and no error is recorded.
  last_dos_error() = 0;
  char b = 0;
  EXPECT_EQ(file_read(-5, &b, 0), 0);
  EXPECT_EQ(file_write(-5, &b, 0), 0);
  EXPECT_EQ(last_dos_error(), 0);
  EXPECT_EQ(file_read(-5, &b, 1), -1);
  EXPECT_EQ(last_dos_error(), DOS_INVALID_HANDLE);
}

TEST_F(DosFiles, FailuresLeaveDosErrorCodes) {
  struct Case { std::string path; std::uint16_t error; };
  {
    std::ofstream(path("plain"), std::ios::binary) << "x";
  }
  const Case cases[] = {
      {path("missing.cfg"), DOS_FILE_NOT_FOUND},
      {path("nodir/missing.cfg"), DOS_PATH_NOT_FOUND},
      {path("plain/below"), DOS_PATH_NOT_FOUND},  // a file used as a directory
      {dir_, DOS_ACCESS_DENIED},                  // a directory cannot be opened read-write
  };
  for (const Case& c : cases) {
    last_dos_error() = 0;
    EXPECT_EQ(file_open(c.path.c_str()), -1) << c.path;
    EXPECT_EQ(last_dos_error(), c.error) << c.path;
  }
  last_dos_error() = 0;
  EXPECT_EQ(file_create(path("plain/below").c_str(), 0), -1);
  EXPECT_EQ(last_dos_error(), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(file_create(path("nodir/new.cfg").c_str(), 0), -1);
  EXPECT_EQ(last_dos_error(), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(file_close(-3), -1);
  EXPECT_EQ(last_dos_error(), DOS_INVALID_HANDLE);
  const int h = file_create(path("s").c_str(), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(file_seek(h, -10, 0), -1);
  EXPECT_EQ(last_dos_error(), DOS_SEEK_ERROR);
  EXPECT_EQ(file_seek(h, 0, 7), -1);
  file_close(h);
}

// Run as an ordinary user (root may write any file): under root a child
// takes the identity of nobody first.
TEST_F(DosFiles, ReadOnlyFileCannotBeOpenedReadWrite) {
  {
    std::ofstream(path("ro"), std::ios::binary) << "x";
  }
  ::chmod(path("ro").c_str(), 0444);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    const bool readable = ::access(path("ro").c_str(), R_OK) == 0;  // the file itself is reached
    const int h = file_open(path("ro").c_str());
    ::_exit(readable && h == -1 && last_dos_error() == DOS_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A FIFO, a device or a link planted at a name the program reads or writes
// is refused or replaced at once: nothing waits for a writer or a reader, no
// byte goes into the device. Each call runs in a child that a hang would
// leave unfinished after 5 s.
TEST_F(DosFiles, NamesHoldingNoRegularFileAreRefusedOrReplacedWithoutWaiting) {
  enum Planted { FIFO, LINK_TO_DEVICE };
  enum Outcome { REFUSED, REPLACED };
  struct Case {
    const char* what;
    Planted planted;
    int (*call)(const char* path);
    Outcome outcome;
  };
  static const char DATA[] = "new contents";
  const Case cases[] = {
      {"file_open of a FIFO", FIFO, [](const char* p) { return file_open(p); }, REFUSED},
      {"file_open_read of a FIFO", FIFO, [](const char* p) { return file_open_read(p); }, REFUSED},
      {"file_open_or_read of a link to /dev/null", LINK_TO_DEVICE, [](const char* p) { return file_open_or_read(p); }, REFUSED},
      {"file_create of a FIFO", FIFO, [](const char* p) { return file_create(p, 0); }, REFUSED},
      {"file_create of a link to /dev/null", LINK_TO_DEVICE, [](const char* p) { return file_create(p, 0); }, REFUSED},
      {"file_replace (the file named) of a FIFO", FIFO,
       [](const char* p) { return file_replace(p, DATA, sizeof DATA - 1); }, REFUSED},
      {"file_replace (the file named) of a link to /dev/null", LINK_TO_DEVICE,
       [](const char* p) { return file_replace(p, DATA, sizeof DATA - 1); }, REFUSED},
      {"file_replace (the name) of a FIFO", FIFO,
       [](const char* p) { return file_replace(p, DATA, sizeof DATA - 1, false); }, REPLACED},
      {"file_replace (the name) of a link to /dev/null", LINK_TO_DEVICE,
       [](const char* p) { return file_replace(p, DATA, sizeof DATA - 1, false); }, REPLACED},
  };
  for (const Case& c : cases) {
    const std::string p = path("planted");
    ::unlink(p.c_str());
    if (c.planted == FIFO) ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    else ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int rc = c.call(p.c_str());
      ::_exit(rc >= 0 ? 0 : last_errno() == ERRNO_NOT_REGULAR && last_dos_error() == DOS_ACCESS_DENIED ? 1 : 2);
    }
    int status = -1;
    for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << c.what << ": still waiting after 5 s";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << c.what;
    if (c.outcome == REFUSED) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << c.what << ": not refused as no regular file";
      EXPECT_EQ(S_ISFIFO(st.st_mode), c.planted == FIFO) << c.what << ": the name was touched";
      EXPECT_EQ(S_ISLNK(st.st_mode), c.planted == LINK_TO_DEVICE) << c.what << ": the name was touched";
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
      EXPECT_EQ(contents(p), DATA) << c.what;
    }
  }
  EXPECT_EQ(file_error_text(ERRNO_NOT_REGULAR), "not a regular file");
}

TEST(DosMemory, BlocksAreWholeParagraphsAndZeroed) {
  auto* p = static_cast<unsigned char*>(dos_alloc(17));  // two paragraphs
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  std::memset(p, 0xAA, 32);  // the whole second paragraph is ours (ASan checks)
  dos_free(p);
  auto* big = static_cast<unsigned char*>(dos_alloc_long(262144));
  ASSERT_NE(big, nullptr);
  big[262143] = 1;
  dos_free(big);
}

TEST(CriticalError, AnswerComesFromTheInstalledHandler) {
  set_critical_error_handler(nullptr);
  EXPECT_EQ(critical_error(21, 3), CRITICAL_FAIL);
  static int seen_code = 0, seen_drive = 0;
  set_critical_error_handler([](int code, int drive) {
    seen_code = code;
    seen_drive = drive;
    return static_cast<int>(CRITICAL_RETRY);
  });
  EXPECT_EQ(critical_error(21, 4), CRITICAL_RETRY);
  EXPECT_EQ(seen_code, 21);
  EXPECT_EQ(seen_drive, 4);
  set_critical_error_handler(nullptr);
}

}  // namespace
