// Where telvorn.cfg and cdd.lst live: the program's folder for a build tree
// or a portable copy, the user's XDG folders for an installed program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/dos/user_dirs.h"

namespace {

// Sets (or with nullopt unsets) an environment variable for one scope.
class EnvValue {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object; the callers here pass
  // literals. The old value is copied before setenv, which may invalidate what getenv returned.
  EnvValue(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left empty, so one test's
  // environment does not reach the next.
  ~EnvValue() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The process id keeps parallel runs apart, and removing the folder first drops marker files from
// an earlier run. The result ends in a slash because callers append names to it directly and
// compare it with the folders file_places returns.
std::string fresh_dir(const std::string& name) {
  const std::string dir = std::string(TELVORN_TEST_TMP) + "/places_" + std::to_string(::getpid()) + "_" + name + "/";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

TEST(FilePlaces, ProgramFolderForABuildTreeOrAPortableCopyElseTheUsersFolders) {
  const std::string installed = fresh_dir("bin");
  const std::string build = fresh_dir("build");
  ::mkdir((build + "CMakeFiles").c_str(), 0755);
  const std::string portable = fresh_dir("portable");
  // The temporary stream closes at the end of this statement, so the file is on disk before
  // file_places looks for it.
  std::ofstream(portable + "telvorn.cfg") << "x";
  const EnvValue home("HOME", "/home/someone");
  const EnvValue config("XDG_CONFIG_HOME", std::nullopt);
  const EnvValue data("XDG_DATA_HOME", std::nullopt);

  struct Case { std::string dir, config_dir, data_dir; bool per_user; };
  // The installed folder is empty, so it goes to the defaults under HOME. The CMakeFiles folder or
  // an existing telvorn.cfg keeps both places in the program's folder.
  const Case cases[] = {
      {installed, "/home/someone/.config/telvorn/", "/home/someone/.local/share/telvorn/", true},
      {build, build, build, false},
      {portable, portable, portable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const platform::FilePlaces p = platform::file_places(c.dir);
    EXPECT_EQ(p.config_dir, c.config_dir);
    EXPECT_EQ(p.data_dir, c.data_dir);
    EXPECT_EQ(p.per_user, c.per_user);
  }
}

TEST(FilePlaces, XdgVariablesAndAMissingHome) {
  const std::string installed = fresh_dir("bin2");
  {
    const EnvValue home("HOME", "/home/someone");
    // A trailing slash is not doubled: /cfg/ gives /cfg/telvorn/.
    const EnvValue config("XDG_CONFIG_HOME", "/cfg/");
    // A relative path counts as unset, so the data folder falls back to the default under HOME.
    const EnvValue data("XDG_DATA_HOME", "relative/is/ignored");
    const platform::FilePlaces p = platform::file_places(installed);
    EXPECT_EQ(p.config_dir, "/cfg/telvorn/");
    EXPECT_EQ(p.data_dir, "/home/someone/.local/share/telvorn/");
  }
  {
    // Nowhere per user to go: the program's folder, as before.
    const EnvValue home("HOME", std::nullopt);
    const EnvValue config("XDG_CONFIG_HOME", std::nullopt);
    const EnvValue data("XDG_DATA_HOME", std::nullopt);
    const platform::FilePlaces p = platform::file_places(installed);
    EXPECT_EQ(p.config_dir, installed);
    EXPECT_EQ(p.data_dir, installed);
    EXPECT_FALSE(p.per_user);
  }
}

}  // namespace
