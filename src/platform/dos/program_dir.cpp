/*
 * Works out the program's directory on first request and keeps it in g_dir until set_program_dir
 * replaces it or clears g_set.
 */
#include "platform/dos/program_dir.h"

#include <unistd.h>

#include <vector>

namespace platform {

namespace {
std::string g_dir;
bool g_set = false;

}  // namespace

std::string executable_dir(const char* argv0) {
  std::vector<char> buf(4096);
  // readlink adds no NUL, so the string takes its length from n.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  const std::string path = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const std::string& program_dir() {
  if (!g_set) {
    g_dir = executable_dir();
    g_set = true;
  }
  return g_dir;
}

void set_program_dir(const std::string& dir) {
  // Only the flag falls; the next program_dir() call refills g_dir.
  if (dir.empty()) {
    g_set = false;
    return;
  }
  g_dir = dir;
  g_set = true;
}

}  // namespace platform
