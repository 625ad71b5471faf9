// The commands of a command-line run other than the scan. Each writes its
// report (JSON or text) to standard output and returns the exit status;
// with EXIT_FAILED a one-line reason is in error.
#pragma once
#include <string>

#include "cli/options.h"
#include "cli/session.h"

namespace cli {

int run_info(Session& session, const Options& o, std::string& out, std::string& error);
int run_contents(Session& session, const Options& o, std::string& out, std::string& error);
int run_speed(Session& session, const Options& o, std::string& out, std::string& error);
int run_files(Session& session, const Options& o, std::string& out, std::string& error);

}  // namespace cli
