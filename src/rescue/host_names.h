// Names from the disc as names of this machine's files. A disc's names are
// outside input: whatever bytes a directory record holds, the name made here
// is one path component that stays inside the folder it is made in.
#pragma once
#include <set>
#include <string>
#include <string_view>

namespace rescue {

// The longest name a Linux file system takes, in bytes.
constexpr std::size_t MAX_HOST_NAME_BYTES = 255;

// One component of a disc's name given as UTF-8: '/', NUL and the control
// characters (C0, DEL, C1) become '_', "" "." ".." get a leading '_', and
// the result is cut to MAX_HOST_NAME_BYTES on a character boundary.
std::string host_name(std::string_view disc_name);

// The name of `disc_name` in a folder whose names so far are `taken`:
// host_name, and where that is taken, "~2", "~3", ... before its extension.
// The name returned is added to `taken`.
std::string unique_host_name(std::string_view disc_name, std::set<std::string>& taken);

}  // namespace rescue
