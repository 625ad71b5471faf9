// telvorn copy DRIVE DIR: the disc's files rescued into a folder, with what
// each lost told.
#pragma once
#include <string>

#include "cli/options.h"
#include "cli/session.h"

namespace cli {

// The report (text or JSON) in out; the exit status: 0 every file whole, 1
// a file damaged or not read, 2 a usage or drive error (reason in error), 3
// interrupted (the copy goes on where it stopped when run again).
int run_copy(Session& session, const Options& o, const std::string& command_line, std::string& out,
             std::string& error);

}  // namespace cli
