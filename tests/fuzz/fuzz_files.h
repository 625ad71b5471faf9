// A scratch directory of the fuzzer's own (in memory where /dev/shm exists)
// for the targets whose readers take a path.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzfiles {

// A broken property: says which, for the crash report, and aborts.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

// The directory, with its trailing slash; made once per process.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string t = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/telvorn_fuzz_XXXXXX");
    FUZZ_CHECK(::mkdtemp(t.data()) != nullptr);
    return t + "/";
  }();
  return dir;
}

inline std::string write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_dir() + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  return path;
}

}  // namespace fuzzfiles
