// Text from files and the command line on its way to the user's terminal
// through stderr: a byte the terminal would take as a control never gets there raw.
#pragma once
#include <string>

namespace platform {

// `text` with control bytes (C0, DEL), C1 controls and bytes that are not
// UTF-8 written as \xHH; everything else, UTF-8 names included, as it is.
std::string printable(const std::string& text);

}  // namespace platform
