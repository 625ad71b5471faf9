/*
 * Plays a timed sequence of discs through one drive interface. There is no background timer: calls
 * that depend on the disc first run update(), which replays the schedule up to the present time of
 * the discs' clock, then forward to the disc that is in or give an empty-tray answer. Const
 * queries can thus change which disc is in, which is why that state is mutable. wait_for_disc
 * sleeps towards the next change, and open_changer builds the slots from a profile.
 */
#include "platform/drives/changer_drive.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

ChangerDrive::ChangerDrive(std::string name, std::vector<Slot> slots)
    : name_(std::move(name)), slots_(std::move(slots)) {}

// The first slot's clock stands for all slots, so the list must hold at least one.
Clock& ChangerDrive::clock() const { return slots_.front().disc->clock(); }

void ChangerDrive::update() const {
  const std::uint64_t now = clock().now_us();
  // Several changes may be due at once. With disc 1 in from 0 s to 5 s and disc 2 due at 3 s, a
  // first call at 10 s puts disc 1 in, takes it out, and puts disc 2 in as of 5 s, leaving the
  // generation at 3.
  for (;;) {
    if (current_) {
      const Slot& s = slots_[*current_];
      if (!s.out_us || *s.out_us > now) return;
      tray_free_us_ = *s.out_us;  // taken out at its time
      current_.reset();
      ++generation_;
    }
    if (next_ >= slots_.size()) return;
    const std::uint64_t at = std::max(slots_[next_].insert_us, tray_free_us_);
    if (at > now) return;
    current_ = next_++;
    ++generation_;
  }
}

SimulatedDrive* ChangerDrive::in() const {
  update();
  return current_ ? slots_[*current_].disc.get() : nullptr;
}

std::optional<std::size_t> ChangerDrive::slot_in() const {
  update();
  return current_;
}

int ChangerDrive::read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) {
  SimulatedDrive* d = in();
  return d ? d->read(start, count, buf) : ERROR_NOT_READY;
}

std::string ChangerDrive::description() const {
  const SimulatedDrive* d = in();
  return "simulated changer " + name_ + " of " + std::to_string(slots_.size()) + " discs" +
         (d ? ", disc " + std::to_string(*current_ + 1) + " in: " + d->description() : ", no disc");
}

std::uint32_t ChangerDrive::sector_count() {
  SimulatedDrive* d = in();
  return d ? d->sector_count() : 0;
}

std::vector<Track> ChangerDrive::tracks() {
  SimulatedDrive* d = in();
  return d ? d->tracks() : std::vector<Track>();
}

std::uint32_t ChangerDrive::media_generation() const {
  update();
  return generation_;
}

bool ChangerDrive::last_failure_located() const {
  const SimulatedDrive* d = in();
  return d ? d->last_failure_located() : true;
}

std::optional<std::uint32_t> ChangerDrive::last_failed_sector() const {
  const SimulatedDrive* d = in();
  return d ? d->last_failed_sector() : std::nullopt;
}

ReadSpeedAnswer ChangerDrive::set_read_speed(double x) {
  SimulatedDrive* d = in();
  return d ? d->set_read_speed(x) : ReadSpeedAnswer{false, 0, "no disc in the changer"};
}

bool ChangerDrive::use_c2(bool on, std::string& why) {
  SimulatedDrive* d = in();
  if (d) return d->use_c2(on, why);
  why = "no disc in the changer";
  return false;
}

std::vector<C2Note> ChangerDrive::take_c2() {
  SimulatedDrive* d = in();
  return d ? d->take_c2() : std::vector<C2Note>();
}

bool ChangerDrive::read_audio_sectors(bool on, std::string& why) {
  SimulatedDrive* d = in();
  if (d) return d->read_audio_sectors(on, why);
  why = "no disc in the changer";
  return false;
}

// `since` is the generation the caller last saw; a disc already in under another generation ends
// the wait at once.
bool ChangerDrive::wait_for_disc(std::uint32_t since, std::uint32_t wait_ms) {
  update();
  if (current_ && generation_ != since) return true;
  // The next change the schedule holds: the disc in taken out, or the next
  // one put in. Time passes on the drive's clock up to it.
  std::optional<std::uint64_t> change;
  if (current_) change = slots_[*current_].out_us;
  else if (next_ < slots_.size()) change = std::max(slots_[next_].insert_us, tray_free_us_);
  if (!change) {
    // Nothing will come: the time goes by for real, so a waiting station
    // costs no processor time even on a virtual clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return false;
  }
  const std::uint64_t now = clock().now_us();
  // Sleeps to the change or the limit, whichever is nearer: a change 8 s away with a wait of 5000
  // ms sleeps 5 s and returns false. The ull factor keeps the product from wrapping in 32 bits.
  if (*change > now) clock().sleep_us(std::min<std::uint64_t>(*change - now, wait_ms * 1000ull));
  update();
  return current_ && generation_ != since;
}

bool ChangerDrive::eject() {
  update();
  if (!current_) return false;
  current_.reset();
  // The next disc cannot come in before this moment; if its insert time has already passed, the
  // next update() puts it in.
  tray_free_us_ = clock().now_us();
  ++generation_;
  return true;
}

// One disc that does not open fails the whole changer.
std::unique_ptr<DriveProvider> open_changer(const SimProfile& profile, std::string& error) {
  std::vector<ChangerDrive::Slot> slots;
  for (const SimProfile::ChangerDisc& c : profile.discs) {
    std::string why;
    std::unique_ptr<SimulatedDrive> d = open_simulated_disc(c.profile, why);
    if (!d) {
      error = "disc " + why;
      return nullptr;
    }
    ChangerDrive::Slot s;
    s.disc = std::move(d);
    s.insert_us = static_cast<std::uint64_t>(c.insert_s * 1e6);
    // A negative out time means the disc stays until it is ejected.
    if (c.out_s >= 0) s.out_us = static_cast<std::uint64_t>(c.out_s * 1e6);
    slots.push_back(std::move(s));
  }
  return std::make_unique<ChangerDrive>(profile.name, std::move(slots));
}

}  // namespace platform
