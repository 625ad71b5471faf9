// The 700 MB disc image the scan benchmarks read: pseudo-random bytes
// (nothing a file system could keep as holes) with a primary volume
// descriptor in sector 16 that gives its size. Written once, kept in $TMPDIR.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchimage {

constexpr std::uint32_t SECTORS = 700u * 1024 * 1024 / 2048;  // 358400

inline std::string image_path() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/telvorn_bench_scan.iso";
}

inline bool make_image(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(SECTORS) * 2048) return true;
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  std::vector<std::uint8_t> chunk(1 << 20);
  std::uint32_t x = 12345;
  for (std::uint32_t done = 0; done < SECTORS * 2048u; done += static_cast<std::uint32_t>(chunk.size())) {
    for (auto& b : chunk) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    if (done == 0) {
      std::uint8_t* pvd = chunk.data() + 16 * 2048;
      std::memset(pvd, 0, 2048);
      pvd[0] = 1;
      std::memcpy(pvd + 1, "CD001", 5);
      pvd[6] = 1;
      for (int i = 0; i < 4; ++i) pvd[80 + i] = pvd[87 - i] = static_cast<std::uint8_t>(SECTORS >> (8 * i));
      pvd[129] = pvd[130] = 0x08;  // 2048, both-endian
    }
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace benchimage
