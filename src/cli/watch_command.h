// telvorn watch DRIVE... : the station. For each drive it waits for a disc,
// scans it with the given settings, records it in the catalog, writes its
// report (JSON and mapfile) into --reports DIR, prints one line, ejects it
// and waits for the next, until Ctrl-C. Each drive scans on a thread and in
// an engine session of its own, at the same time as the others.
#pragma once
#include <string>
#include <vector>

namespace cli {

// args: everything after "watch"; program_dir: where telvorn.cfg is looked
// for. The exit status (3 after Ctrl-C).
int run_watch_command(const std::vector<std::string>& args, const std::string& program_dir);

}  // namespace cli
