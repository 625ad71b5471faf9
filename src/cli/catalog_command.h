// telvorn catalog list|find|show|note|export|import: the catalog's answers
// as a table or --json. No drive is opened.
#pragma once
#include <string>
#include <vector>

namespace cli {

// args: everything after "catalog". The exit status.
int run_catalog_command(const std::vector<std::string>& args);

}  // namespace cli
