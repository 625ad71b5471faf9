// A fresh machine on the headless frontend and the virtual clock, with the
// screen measured, its buffers and the work buffer allocated.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/buffers.h"
#include "platform/frontends/headless.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace scantest {

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_machine(&clock, &frontend);
    ui::reset_settings();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    platform::sector_buffer = work.data();
    platform::pending_error = 0;
  }
  void TearDown() override { platform::pending_error = 0; }

  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(platform::SECTOR_BUFFER_SIZE);
};

}  // namespace scantest
