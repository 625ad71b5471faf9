// The runs of these tests keep their scan history under the test's own
// directory, never in the data directory of whoever runs the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class DataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string dir = std::string(TELVORN_TEST_TMP) + "/cli_data_home";
    std::filesystem::create_directories(dir);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
};

const auto* const data_home = ::testing::AddGlobalTestEnvironment(new DataHome);

}  // namespace
