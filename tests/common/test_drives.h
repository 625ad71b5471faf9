// Drives for tests of the commands that read a whole disc (scan, cache test,
// total test): a disc that holds nothing but a primary volume descriptor, and
// another drive seen through a hook.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/drives/drive.h"

namespace testdisc {

// Fills `count` sectors from `start`: zeros, except sector 16, which holds a
// primary volume descriptor (ECMA-119 8.4: volume space size at 80, logical
// block size 2048 at 128, both byte orders) of a disc of `sectors` sectors.
inline void put_blank_volume(std::uint32_t start, std::uint32_t count, std::uint8_t* buf, std::uint32_t sectors) {
  // A directory record of the empty root (sector 18): "." or "..".
  const auto put_root_record = [](std::uint8_t* r, std::uint8_t id) {
    r[0] = 34;
    r[2] = r[9] = 18;
    r[11] = r[16] = 0x08;  // 2048 bytes
    r[25] = 0x02;
    r[28] = r[31] = 1;
    r[32] = 1;
    r[33] = id;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* s = buf + static_cast<size_t>(i) * 2048;
    std::memset(s, 0, 2048);
    if (start + i == 17) {  // the set terminator
      s[0] = 255;
      std::memcpy(s + 1, "CD001", 5);
      s[6] = 1;
    }
    if (start + i == 18 && sectors > 18) {
      put_root_record(s, 0);
      put_root_record(s + 34, 1);
    }
    if (start + i != 16) continue;
    s[0] = 1;
    std::memcpy(s + 1, "CD001", 5);
    s[6] = 1;
    for (int b = 0; b < 4; ++b) s[80 + b] = s[87 - b] = static_cast<std::uint8_t>(sectors >> (8 * b));
    s[129] = s[130] = 0x08;  // 2048
    put_root_record(s + 156, 0);
  }
}

class BlankVolume final : public platform::DriveProvider {
 public:
  explicit BlankVolume(std::uint32_t sectors) : sectors_(sectors) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    put_blank_volume(start, count, buf, sectors_);
    return 0;
  }
  std::string short_name() const override { return "BLANK"; }
  std::string description() const override { return "blank volume"; }
  std::uint32_t sector_count() override { return sectors_; }

 private:
  std::uint32_t sectors_;
};

// Another drive seen through a hook run before each read: an interrupt
// arriving while the read runs, a look at the display at that moment, or a
// fault (a non-zero result of the hook is the read's result).
class HookedDrive final : public platform::DriveProvider {
 public:
  using Hook = std::function<int(std::uint32_t start, std::uint32_t count)>;
  HookedDrive(std::unique_ptr<platform::DriveProvider> inner, Hook hook) : inner_(std::move(inner)), hook_(std::move(hook)) {}
  // A hook that looks at the first sector only.
  HookedDrive(std::unique_ptr<platform::DriveProvider> inner, std::function<int(std::uint32_t start)> hook)
      : HookedDrive(std::move(inner), [hook = std::move(hook)](std::uint32_t start, std::uint32_t) { return hook(start); }) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    if (const int rc = hook_(start, count)) return rc;
    return inner_->read(start, count, buf);
  }
  std::string short_name() const override { return inner_->short_name(); }
  std::string description() const override { return inner_->description(); }
  std::uint32_t sector_count() override { return inner_->sector_count(); }
  std::uint32_t media_generation() const override { return inner_->media_generation() + changes; }

  // A test moves this as a drive reports a changed (or removed) disc.
  std::uint32_t changes = 0;

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  Hook hook_;
};

// A disc that begins with `origin` sectors of audio, which READ refuses as a
// drive does (21), then the sectors of another drive.
class AudioFirst final : public platform::DriveProvider {
 public:
  AudioFirst(std::unique_ptr<platform::DriveProvider> data, std::uint32_t origin)
      : data_(std::move(data)), origin_(origin) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    if (start < origin_) return 21;
    return data_->read(start - origin_, count, buf);
  }
  std::uint32_t sector_count() override { return origin_ + data_->sector_count(); }
  std::string short_name() const override { return "AUDIO1ST"; }
  std::string description() const override { return "audio, then data"; }

 private:
  std::unique_ptr<platform::DriveProvider> data_;
  std::uint32_t origin_;
};

}  // namespace testdisc
