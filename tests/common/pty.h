// A pseudo-terminal for the terminal frontend's tests: the program side is
// the slave, the test types into and reads from the master.
#pragma once
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testpty {

using namespace std::chrono_literals;

// A pseudo-terminal whose master side is read by a thread, so the frontend's
// writes never block.
class Pty {
 public:
  explicit Pty(bool read_now = true) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    resize(80, 25);
    if (read_now) start_reading();
  }
  // Separate so a test may fork while only one thread runs.
  void start_reading() {
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }

  ~Pty() {
    ::close(slave_);
    ::close(master_);
    if (reader_.joinable()) reader_.join();
  }
  int slave() const { return slave_; }
  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  void type(const std::string& s) { [[maybe_unused]] ssize_t n = ::write(master_, s.data(), s.size()); }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits until the frontend has written `what`.
  bool wait_for(const std::string& what, std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

}  // namespace testpty
