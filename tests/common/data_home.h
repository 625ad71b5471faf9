// Scans in a test binary keep their history under the build's test
// directory, never in the data directory of whoever runs the tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testdisc {

class TestDataHome : public ::testing::Environment {
 public:
  explicit TestDataHome(std::string name) : dir_(std::string(TELVORN_TEST_TMP) + "/" + std::move(name)) {}
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }

 private:
  std::string dir_;
};

}  // namespace testdisc
