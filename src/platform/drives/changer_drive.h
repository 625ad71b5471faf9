// A simulated changer: one drive that holds a sequence of discs, each a
// simulated-drive profile of its own, put in at a time on the drive's clock
// (profile lines `disc = PROFILE at SECONDS`, optionally `out SECONDS`).
// A disc comes in at its time once the tray is free: after the disc before
// was ejected, or taken out at its own `out` time. So a station that waits
// for discs, scans and ejects them can be tested without a device.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/simulated_drive.h"

namespace platform {

class ChangerDrive final : public DriveProvider {
 public:
  struct Slot {
    std::unique_ptr<SimulatedDrive> disc;
    std::uint64_t insert_us = 0;
    std::optional<std::uint64_t> out_us;
  };
  ChangerDrive(std::string name, std::vector<Slot> slots);

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override;
  std::string short_name() const override { return name_.substr(0, 8); }
  std::string description() const override;
  std::uint32_t sector_count() override;
  std::vector<Track> tracks() override;
  std::uint32_t media_generation() const override;
  std::string identity() const override { return name_; }
  bool last_failure_located() const override;
  std::optional<std::uint32_t> last_failed_sector() const override;
  ReadSpeedAnswer set_read_speed(double x) override;
  bool use_c2(bool on, std::string& why) override;
  std::vector<C2Note> take_c2() override;
  bool read_audio_sectors(bool on, std::string& why) override;
  // The changer's clock is its discs': a profile of clock = virtual each.
  bool on_virtual_time() const override { return slots_.front().disc->on_virtual_time(); }
  bool wait_for_disc(std::uint32_t since, std::uint32_t wait_ms) override;
  bool eject() override;

  // Which slot is in (for tests); none when the tray is empty.
  std::optional<std::size_t> slot_in() const;

 private:
  void update() const;  // the schedule up to now
  SimulatedDrive* in() const;
  // Its discs' clock: that of the session of the thread that uses it.
  Clock& clock() const;

  std::string name_;
  std::vector<Slot> slots_;
  mutable std::optional<std::size_t> current_;
  mutable std::size_t next_ = 0;
  mutable std::uint64_t tray_free_us_ = 0;
  mutable std::uint32_t generation_ = 0;
};

// The changer of a profile whose `disc` lines name its discs (relative to
// base_dir); null with a one-line reason.
std::unique_ptr<DriveProvider> open_changer(const SimProfile& profile, std::string& error);

}  // namespace platform
