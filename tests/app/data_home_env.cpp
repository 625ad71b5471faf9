// XDG_DATA_HOME of this binary and the programs it runs: see common/data_home.h.
#include "common/data_home.h"

namespace {

const auto* const data_home = ::testing::AddGlobalTestEnvironment(new testdisc::TestDataHome("app_data_home"));

}  // namespace
