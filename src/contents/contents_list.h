// The contents list: contents.lst in the current directory, one line per
// file of the disc with its full name, first sector and length.
#pragma once
#include <cstdint>

namespace contents {

constexpr char CONTENTS_FILE_NAME[] = "contents.lst";
constexpr int CONTENTS_LINE_BYTES = 80;
constexpr int CONTENTS_BLOCK_LINES = 200;
constexpr int CONTENTS_NAME_WIDTH = 50;
constexpr int CONTENTS_SECTOR_WIDTH = 13;
constexpr int CONTENTS_LENGTH_WIDTH = 15;
extern const char CONTENTS_HEADER[CONTENTS_LINE_BYTES + 1];

// Working state while the command runs. Lines of the block in progress are
// gathered in sector_buffer; a line is 80 bytes unless its name is 50
// characters or longer, so the block is kept by its byte length too.
struct ContentsState {
  int contents_handle = -1;
  int contents_line_count = 0;        // lines waiting in sector_buffer
  std::uint32_t contents_bytes = 0;   // their bytes
  std::uint16_t contents_files_done = 0;
};
ContentsState& contents_state();

// The Create file of contents CD command; path is the active drive's letter
// and a colon. Failures are left in pending_error.
void write_contents_list(const char* path);

// One directory level and below: one line per file. Returns the last
// directory search result of its level.
int list_tree(const char* path);

}  // namespace contents
