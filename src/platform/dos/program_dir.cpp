/*
 * Looks up the executable's directory on first request and keeps it in the session until
 * set_program_dir changes it.
 */
#include "platform/dos/program_dir.h"

#include <unistd.h>

#include <vector>
#include "platform/machine/engine_session.h"

namespace platform {

namespace {
struct ProgramDir {
  std::string dir;
  bool set = false;
};
ProgramDir& place() { return engine_session().part<ProgramDir>(); }
}  // namespace

std::string executable_dir(const char* argv0) {
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  const std::string path = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
  const std::size_t slash = path.rfind('/');
  // Keeps the slash: /opt/app/run gives /opt/app/.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const std::string& program_dir() {
  ProgramDir& p = place();
  if (!p.set) {
    p.dir = executable_dir();
    p.set = true;
  }
  return p.dir;
}

void set_program_dir(const std::string& dir) {
  ProgramDir& p = place();
  // An empty name only clears the flag; the old text stays until program_dir next overwrites it.
  p.set = !dir.empty();
  if (p.set) p.dir = dir;
}

}  // namespace platform
