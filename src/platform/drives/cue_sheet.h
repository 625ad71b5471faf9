// Cue sheets: what they say (parse_cue_sheet) and the disc they describe
// (lay_out_cue_sheet), with the files they name found beside the sheet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/image_layout.h"

namespace platform {

struct CueTrack {
  std::size_t file = 0;
  std::uint8_t number = 0;
  std::uint8_t session = 1;
  std::string type;  // "AUDIO", "MODE1/2352", ... in upper case
  // Frames from the start of its file; index 0 (the pregap in the file)
  // only when the sheet has one.
  std::uint64_t index0 = 0, index1 = 0;
  bool has_index0 = false, has_index1 = false;
  std::uint64_t pregap = 0, postgap = 0;  // frames the file does not hold
};
struct CueSheet {
  std::vector<std::string> files;  // as named in the sheet
  std::vector<CueTrack> tracks;
};

// Keywords in any letter case; a UTF-8 byte-order mark and CR LF line ends
// are taken; `REM SESSION NN` starts session NN. False with "line N: ..."
// or another short reason.
bool parse_cue_sheet(const std::string& text, CueSheet& cue, std::string& why);

// The disc layout of a parsed sheet whose files hold `file_bytes` bytes
// each: the first track's index 1 is sector 0, each track follows the one
// before on the disc, and a new session starts after the lead-out, lead-in
// and pregap a recorder leaves (11400 sectors after the first session, 6900
// after a later one). False with a reason for a sheet that describes no
// disc (a track type without data layout, indexes that run backwards).
bool lay_out_cue_sheet(const CueSheet& cue, const std::vector<std::uint64_t>& file_bytes, ImageLayout& out,
                       std::string& why);

// The file a sheet's FILE line names, relative to the sheet's folder and
// never outside it (an absolute name is taken as it is); a name that
// differs only in letter case from the one file found there is that file.
// Empty with a reason when there is no such file.
std::string find_cue_file(const std::string& cue_path, const std::string& name, std::string& why);

}  // namespace platform
