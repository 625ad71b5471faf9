// --speed: the read speed asked of the drive for one command, what the drive
// then reports, and its maximum asked for again when the command is over.
#pragma once
#include <optional>
#include <string>

#include "platform/drives/drive.h"

namespace cli {

class ReadSpeed {
 public:
  // x: N times 150 KB/s, 0 the maximum; nothing is asked without one.
  ReadSpeed(platform::DriveProvider* drive, std::optional<double> x);
  ~ReadSpeed();
  ReadSpeed(const ReadSpeed&) = delete;
  ReadSpeed& operator=(const ReadSpeed&) = delete;

  bool asked() const { return asked_.has_value(); }
  // The report's line ("Read speed     4x asked, the drive reports 4.0x"); empty when none was asked.
  std::string text() const;
  // "read_speed":{"asked":4,"set":true,"reported_x":4.0,"note":null}; empty when none was asked.
  std::string json_member() const;
  // For standard error, once: the speed could not be set.
  std::string warning() const;

 private:
  platform::DriveProvider* drive_;
  std::optional<double> asked_;
  platform::ReadSpeedAnswer answer_;
};

}  // namespace cli
