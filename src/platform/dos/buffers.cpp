/*
 * Both work areas live in the engine session; callers get references, so start-up can store its
 * allocation straight into the null pointer.
 */
#include "platform/dos/buffers.h"
#include "platform/machine/engine_session.h"

namespace platform {

namespace {
struct WorkBuffer {
  std::uint8_t* bytes = nullptr;
};
}  // namespace

std::uint8_t*& sector_buffer() { return engine_session().part<WorkBuffer>().bytes; }
namespace {
struct EditBuffer {
  char bytes[EDIT_BUFFER_SIZE] = {};
};
}  // namespace

char (&edit_buffer())[EDIT_BUFFER_SIZE] { return platform::engine_session().part<EditBuffer>().bytes; }

}  // namespace platform
