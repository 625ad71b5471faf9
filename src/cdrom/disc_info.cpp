/*
 * Reads what the program shows and counts of the active disc into the session's DiscInfo, and
 * draws the information window from it. refresh_disc_info tries the ISO 9660 and High Sierra
 * signatures first, then UDF, and stores the block size in sector_size beside the other fields;
 * take_audio_disc fills the same state for a disc without a volume. The size, date and window
 * functions read that shared state, so one of these two has to run before them.
 */
#include "cdrom/disc_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/driver.h"
#include "platform/drives/drive.h"
#include "platform/machine/error_codes.h"
#include "platform/dos/buffers.h"
#include "platform/frontends/cp437.h"
#include "platform/machine/little_endian.h"
#include "platform/machine/machine.h"
#include "ui/format.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/engine_session.h"

namespace cdrom {

DiscInfo& disc_info() { return platform::engine_session().part<DiscInfo>(); }

void reset_disc_info() {
  // sector_size lives outside DiscInfo, so assigning a fresh DiscInfo does not reset it.
  disc_info() = DiscInfo{};
  sector_size() = 2048;
}

namespace {

bool is_blank(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A date field read the usual text-to-number way, but never past its own
// width: leading blanks, an optional sign, digits; no digits give 0.
std::uint16_t field_value(const std::uint8_t* p, int width) {
  int i = 0;
  while (i < width && is_blank(p[i])) ++i;
  bool negative = false;
  if (i < width && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  int v = 0;
  // The width is what ends the number: in the descriptor the year's digits run straight into the
  // month's, so "19980704" read with width 4 gives 1998.
  for (; i < width && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
  return static_cast<std::uint16_t>(negative ? -v : v);
}

// The labels start at column 12 and are 24 characters wide, so the values begin at 36.
constexpr int VALUE_COL = 36;
constexpr const char* LABELS[] = {
    "Format of disk        : ", "Label of volume       : ", "Date of creation      : ",
    "Copyrights            : ", "Abstract name         : ", "Bibliographic name    : ",
    "Size of sector, bytes : ", "Quantity of sectors   : ", "Size of disk, Kb      : ",
};
constexpr int FIRST_ROW = 8;
// The nine labels fill rows 8 to 16, which leaves 17 blank.
constexpr int TRACKS_ROW = 18;  // after a blank row, inside the frame

void put_disc_file_name(int row, int kind) {
  char name[40] = {};
  const char* got = get_disc_file_name(kind, name);
  ui::put_text(VALUE_COL, row, got && got[0] ? got : "No");
}

}  // namespace

int refresh_disc_info() {
  std::uint8_t* vd = platform::sector_buffer();
  if (read_sectors(volume_descriptor_sector(), 1, vd) == -1) return -1;
  // The High Sierra signature lies 8 bytes further on than the ISO 9660 one. UDF is looked for
  // only when both are missing, so a disc carrying ISO 9660 and UDF together is read by its ISO
  // 9660 descriptor.
  if (std::memcmp(vd + 1, "CD001", 5) != 0 && std::memcmp(vd + 9, "CDROM", 5) != 0) {
    UdfInfo udf;
    disc_info().udf_refusal.clear();
    if (active_udf_info(udf, &disc_info().udf_refusal)) {
      sector_size() = 2048;
      DiscInfo& d = disc_info();
      // The count is capped to fit its signed field, while disc_bytes is worked out from the full
      // count, widened to 64 bits before multiplying.
      d.sector_count = static_cast<std::int32_t>(std::min<std::uint32_t>(udf.sectors, INT32_MAX));
      d.disc_bytes = static_cast<std::int64_t>(udf.sectors) * 2048;
      d.creation_day = udf.day;
      d.creation_month = udf.month;
      d.creation_year = udf.year;
      d.udf_descriptor = udf.descriptor_sector;
      const std::string label = platform::utf8_to_cp437(udf.label);
      std::memset(d.volume_label, 0, sizeof d.volume_label);
      // At most 31 bytes go into the zeroed 32, so a terminator always remains.
      std::memcpy(d.volume_label, label.data(), std::min<std::size_t>(label.size(), 31));
      return 0;
    }
    platform::pending_error().store(0);  // a failed look for UDF: the descriptor's own fields decide, as before
  }
  // A sector with neither signature is read at the ISO 9660 offsets; the block size check below
  // then decides whether it is taken.
  const DescriptorLayout& at = std::memcmp(vd + 9, "CDROM", 5) == 0 ? HIGH_SIERRA_LAYOUT : ISO9660_LAYOUT;
  // Taken as signed 16 bits: 2048 stays 2048, but 32768 and above turn negative and are refused
  // together with 0.
  const auto block = static_cast<std::int16_t>(platform::le16(vd + at.block_size));
  if (block <= 0) {
    platform::pending_error().store(platform::ERROR_NOT_READY);
    return -1;
  }
  // Stored only after the last refusal, so a rejected block size never reaches the code that
  // divides by it.
  sector_size() = block;
  DiscInfo& d = disc_info();
  // Counted from sector 0, as the walks take it (disc_layout.h).
  const std::uint64_t space = platform::volume_space_blocks(platform::le32(vd + at.volume_space),
                                                            static_cast<std::uint32_t>(block), volume_place());
  d.sector_count = static_cast<std::int32_t>(space);
  d.udf_descriptor = 0;
  d.disc_bytes = static_cast<std::int64_t>(space) * block;
  // The date is digits in the order year, month, day: at the ISO 9660 offsets the year starts at
  // 813, the month at 817 and the day at 819.
  d.creation_day = field_value(vd + at.creation_year + 6, 2);
  d.creation_month = field_value(vd + at.creation_year + 4, 2);
  d.creation_year = field_value(vd + at.creation_year, 4);
  std::memcpy(d.volume_label, vd + at.volume_id, 31);
  d.volume_label[31] = '\0';
  return 0;
}

void take_audio_disc(std::uint64_t sectors) {
  DiscInfo& d = disc_info();
  // Starting from an empty DiscInfo drops the label, dates and UDF fields of the disc read before.
  d = DiscInfo{};
  d.sector_count = static_cast<std::int32_t>(std::min<std::uint64_t>(sectors, INT32_MAX));
  sector_size() = platform::CD_SECTOR_BYTES;
  d.disc_bytes = std::int64_t{d.sector_count} * sector_size();
}

const char* format_name(int format) {
  // Any value other than the two tested is named ISO-9660.
  return format == DISC_FORMAT_HIGH_SIERRA ? "High Sierra" : format == DISC_FORMAT_UDF ? "UDF" : "ISO-9660";
}

std::uint32_t volume_drive_sectors() {
  const std::int64_t bytes = static_cast<std::int64_t>(disc_info().sector_count) * sector_size();
  // Rounds down to whole drive sectors: 1003 blocks of 512 bytes are 513536 bytes, which gives 250
  // sectors of 2048. A count of zero or less gives 0.
  return bytes <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(bytes / TRANSFER_SECTOR_BYTES, UINT32_MAX));
}

char* format_creation_date(char* buffer) {
  ui::put_digits(disc_info().creation_day, buffer, 2);
  buffer[2] = '-';
  ui::put_digits(disc_info().creation_month, buffer + 3, 2);
  buffer[5] = '-';
  ui::put_digits(disc_info().creation_year, buffer + 6, 4);
  buffer[10] = '\0';
  return buffer;
}

void draw_result_window(int x1, int y1, int x2, int y2) {
  const ui::SettingsBlock& s = ui::settings();
  // The desktop is painted first, since the window is drawn over it.
  ui::put_cells(0, ui::top_rows(), 176, ui::screen_cols * ui::screen_rows, s.color(ui::DESKTOP_COLOR));
  ui::fill_box(x1, y1, x2, y2, ' ', s.color(ui::WINDOW_COLOR));
  ui::draw_frame(x1, y1, x2, y2, s.color(ui::FRAME_COLOR), ui::FRAME_MIXED);
}

void put_number(int x, int y, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so 24 leave room for the
  // terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  ui::put_text(x, y, text);
}

void show_disc_information() {
  draw_result_window(10, 6, 70, 20);
  ui::flush_screen();  // the empty window shows while the disc is read
  // On failure the empty window stays on screen and the reason waits in pending_error.
  if (refresh_disc_info() == -1) return;

  ui::put_text(28, 6, "Information about CD-drive");
  int row = FIRST_ROW;
  for (const char* label : LABELS) ui::put_text(12, row++, label);

  // From here each value takes the next row, so the order has to match LABELS; a new label needs
  // its value at the same place.
  row = FIRST_ROW;
  ui::put_text(VALUE_COL, row++, format_name(query_disc_format()));
  ui::put_text(VALUE_COL, row++, disc_info().volume_label);
  char date[11];
  ui::put_text(VALUE_COL, row++, format_creation_date(date));
  put_disc_file_name(row++, DISC_FILE_COPYRIGHT);
  put_disc_file_name(row++, DISC_FILE_ABSTRACT);
  put_disc_file_name(row++, DISC_FILE_BIBLIOGRAPHIC);
  put_number(VALUE_COL, row++, sector_size());
  // Made unsigned before it is widened; otherwise a count with its top bit set would print as
  // negative.
  put_number(VALUE_COL, row++, static_cast<std::uint32_t>(disc_info().sector_count));  // the field is unsigned
  // Shifting by 10 turns bytes into Kb, rounded down: 1000 sectors of 2048 bytes show as 2000.
  put_number(VALUE_COL, row++, disc_info().disc_bytes >> 10);
  // In a free row below: a disc of more than one session or track shows
  // that on the first screen a user sees (the volume is the last session's).
  const std::vector<platform::Track> tracks = active_tracks();
  // Without a track list the row stays blank and the window is complete as it is.
  if (tracks.empty()) return;
  std::size_t audio = 0;
  for (const platform::Track& t : tracks) audio += t.audio ? 1 : 0;
  // Two sessions with five tracks, four of them audio, read "2, 5 (4 audio)"; the bracket is left
  // out when there are no audio tracks.
  std::string text = std::to_string(platform::disc_sessions(tracks).size()) + ", " + std::to_string(tracks.size());
  if (audio > 0) text += " (" + std::to_string(audio) + " audio)";
  ui::put_text(12, TRACKS_ROW, "Sessions, tracks      : ");
  ui::put_text(VALUE_COL, TRACKS_ROW, text.c_str());
}

}  // namespace cdrom
