// The drive provider seam and the drive table. Drives are lettered from D:
// in the order they are added (command line order).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "platform/machine/error_codes.h"

namespace platform {

// Reads answer with the driver codes of error_codes.h (ERROR_NONE, ERROR_NOT_READY, ...).

constexpr std::uint32_t CD_SECTOR_BYTES = 2048;

// A sector delivered with C2 errors: its CIRC decoder met bytes it could not
// correct on the first pass; the data arrived, perhaps mended by the layer
// above (a data sector's ECC).
struct C2Note {
  std::uint32_t sector = 0;
  std::uint32_t bytes = 0;  // the bytes its C2 pointers flag, 1..2352
  bool operator==(const C2Note&) const = default;
};

// What a drive said to a read speed it was asked for.
struct ReadSpeedAnswer {
  bool set = false;        // the drive took the request
  double reported_x = 0;   // the read speed it reports now, x of 150 KB/s; 0: it reports none
  std::string note;        // why it was not set, or how (empty: plainly)
};

// One track as a drive's table of contents gives it: where its index 1
// lies (its first sector) and how many sectors run from there to the next
// track or the session's lead-out.
struct Track {
  std::uint8_t number = 1;
  std::uint8_t session = 1;
  std::uint32_t first = 0;
  std::uint32_t length = 0;
  bool audio = false;
  std::uint8_t mode = 1;  // data mode 1 or 2; 0 for an audio track
  bool operator==(const Track&) const = default;
};

class DriveProvider {
 public:
  virtual ~DriveProvider() = default;
  // Called for every absolute read: `count` sectors of CD_SECTOR_BYTES from
  // `start` into `buf`. Returns ERROR_NONE or a driver error code. A read that
  // meets an unreadable sector delivers the sectors before it, then fails.
  // No disc, a medium error and a sector past the end all answer ERROR_NOT_READY.
  virtual int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) = 0;
  // Asked for the home screen: a short, honest name (at most 8 characters).
  virtual std::string short_name() const = 0;
  // Asked by the command line, errors and tests: what this drive reads from.
  virtual std::string description() const = 0;
  // Asked by tests and tools: sectors on the medium now, 0 when there is no
  // disc or the provider cannot tell. The program itself takes the size from
  // the volume descriptor.
  virtual std::uint32_t sector_count() { return 0; }
  // Asked when a disc is looked at (its volume, info, the scan): the disc's
  // tracks in disc order. Empty when the provider cannot tell; the disc is
  // then one data track of sector_count() sectors (see disc_layout.h).
  virtual std::vector<Track> tracks() { return {}; }
  // Counts the changes of medium the provider has noticed (a disc removed or
  // inserted, a unit attention). Whatever was read about the disc before
  // (its identity, cached directory sectors) is stale once this moves.
  virtual std::uint32_t media_generation() const { return 0; }
  // The drive as it names itself (vendor, product, revision for a real
  // drive; the profile's name for a simulated one); empty when unknown.
  virtual std::string identity() const { return std::string(); }
  // Whether the last failed read said where it failed. A drive that answers
  // a failed multi-sector command without the failing LBA makes its provider
  // deliver nothing, and then the failure belongs to some sector of that
  // command, not necessarily its first.
  virtual bool last_failure_located() const { return true; }
  // The sector the drive named as failing in its last failed read, when it
  // named one inside the command: with nothing of the command delivered it
  // still says where the failure was. None from a drive that names none.
  virtual std::optional<std::uint32_t> last_failed_sector() const { return std::nullopt; }
  // Asked by --speed before a command and, with 0, after it: read at x
  // times 150 KB/s from now on (0: the drive's maximum).
  virtual ReadSpeedAnswer set_read_speed(double x) {
    (void)x;
    return {false, 0, "this drive's read speed cannot be set"};
  }
  // Asked by a scan with --c2 before its first read, and with false after
  // its last: read with C2 error pointers from now on. False, with the
  // reason in why, where the drive offers none or refuses them; its reads
  // are then as before.
  virtual bool use_c2(bool on, std::string& why) {
    if (on) why = "this drive gives no C2 error pointers";
    return false;
  }
  // The sectors delivered with C2 errors since the last call, in the order
  // read; the call empties the list.
  virtual std::vector<C2Note> take_c2() { return {}; }
  // The commands given up since the last call because no answer came in
  // time ("read of 64 from 100: no answer within 25 s: given up on the
  // command"), in the order sent; the call empties the list.
  virtual std::vector<std::string> take_given_up() { return {}; }
  // Asked by a scan of a disc with audio tracks before its first read, and
  // with false after its last: from now on read() of a sector of an audio
  // track delivers the first 2048 of its 2352 bytes instead of failing as
  // READ(10) does (a device reads it by READ CD as CD-DA, with the C2
  // pointers where the drive gives them, noted for take_c2). False, with
  // the reason in why, where the provider cannot.
  virtual bool read_audio_sectors(bool on, std::string& why) {
    if (on) why = "this drive cannot read audio sectors";
    return false;
  }
  // Asked once the drive is in the table: true when its time is a
  // simulation's, which only the virtual clock measures.
  virtual bool on_virtual_time() const { return false; }
  // Called by the station between discs: waits up to wait_ms for a disc
  // whose media_generation() is not `since`, without spinning (a device
  // asks TEST UNIT READY now and then; a simulated changer lets time pass
  // on its clock up to its next change). True when there is one. A drive
  // whose disc never changes (an image) just sleeps.
  virtual bool wait_for_disc(std::uint32_t since, std::uint32_t wait_ms);
  // Called by the station after a disc is done: the disc out of the drive
  // (START STOP UNIT on a device). False where that cannot be done.
  virtual bool eject() { return false; }
};

int drive_count();
DriveProvider* drive_at(int index);  // 0 = first drive (D:), null if none
void add_drive(std::unique_ptr<DriveProvider> drive);
void clear_drives();
// Moves whenever a drive is added or the table cleared: a drive at the same
// address afterwards may be another drive.
std::uint64_t drive_table_generation();

// The version the drive layer reports as the driver version: that of
// libcdio, the CD-ROM library of the machine's Linux (the readers here are
// the program's own).
struct DriveLayerVersion { std::uint8_t major, minor; };
DriveLayerVersion drive_layer_version();

}  // namespace platform
