#include "ui/detect.h"

namespace ui {

std::uint8_t processor_class = 8;
std::uint8_t video_class = 8;

// The old stack-push and flag tests all pass on any 32-bit or later processor
// the way they pass on an 80486, so the answer is fixed.
int detect_processor() { return 8; }

// The machine emulates colour text mode on a VGA; the frontend decides how it
// is presented, not what adapter the program sees.
int detect_video() { return 8; }

}  // namespace ui
