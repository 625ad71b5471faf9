// What the machine is, as the home screen names it and the keyboard and mouse
// code decide by: processor class (index of PROCESSOR_NAMES) and display
// combination code (index of VIDEO_NAMES).
#pragma once
#include <cstdint>

namespace ui {

// Set once at start-up from the two detections below.
extern std::uint8_t processor_class;
extern std::uint8_t video_class;

// Every processor this runs on is at least an 80486 for our purposes: class 8.
int detect_processor();
// The virtual machine always has a colour VGA: display combination code 8.
int detect_video();

}  // namespace ui
