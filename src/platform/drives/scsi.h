// The SCSI/MMC commands the device provider sends to an optical drive, what
// comes back, and how a failed read is judged. Private to platform/drives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform::scsi {

// A dying disc can keep a drive busy for minutes; no command may freeze the
// program that long.
constexpr unsigned COMMAND_TIMEOUT_MS = 20000;

enum class Status {
  GOOD,             // the command completed
  CHECK_CONDITION,  // failed; the sense data say why
  TIMED_OUT,        // no answer within the timeout
  FAILED,           // the transport failed it without sense data
  REFUSED,          // the node does not take SCSI commands at all (errno says why)
};

struct Reply {
  Status status = Status::FAILED;
  std::uint32_t resid = 0;  // bytes the transport says were not transferred
  std::uint8_t sense[64] = {};
  std::uint8_t sense_len = 0;
  int sys_errno = 0;
};

// One data-in command to the drive open on fd. The real one is SG_IO;
// tests put a drive model of their own here.
using Transport = std::function<Reply(int fd, const std::uint8_t* cdb, std::size_t cdb_len, std::uint8_t* data,
                                      std::uint32_t data_len, unsigned timeout_ms)>;
Transport sg_io_transport();
// `inner` given up after limit_ms, its answer or not: then TIMED_OUT with
// sys_errno ETIMEDOUT. The command runs on buffers of its own, so one that
// ends later touches nothing of the caller's.
Transport bounded_transport(Transport inner, unsigned limit_ms);

enum SenseKey : std::uint8_t {
  NO_SENSE = 0, RECOVERED_ERROR = 1, NOT_READY = 2, MEDIUM_ERROR = 3, HARDWARE_ERROR = 4,
  ILLEGAL_REQUEST = 5, UNIT_ATTENTION = 6, DATA_PROTECT = 7, BLANK_CHECK = 8, ABORTED_COMMAND = 0xB,
};
constexpr std::uint8_t ASC_MEDIUM_NOT_PRESENT = 0x3A;

struct Sense {
  bool present = false;
  bool deferred = false;  // about an earlier command, not this one
  std::uint8_t key = 0, asc = 0, ascq = 0;
  bool info_valid = false;
  std::uint64_t info = 0;  // the Information field: for a read, the failing LBA
};
// Fixed (70h/71h) and descriptor (72h/73h) formats; anything else is "not present".
Sense decode_sense(const std::uint8_t* s, std::size_t len);
// "MEDIUM ERROR 11/00 at 1234" and the like, for notes and error texts.
std::string describe(const Sense& s);

// How a failed or short read ends: what it delivered, and what the provider
// learns about the medium.
enum class MediumNews { NONE, NO_DISC, CHANGED };
struct ReadVerdict {
  bool ok = false;
  std::uint32_t delivered = 0;  // sectors before the failing one, in order
  bool located = false;         // the drive said where it failed (or what arrived)
  std::optional<std::uint32_t> named;  // the failing LBA the drive named inside the command
  MediumNews news = MediumNews::NONE;
  std::string why;  // empty when ok
};
// Judges the reply to a read of `count` sectors from `start`: the sectors
// before the failing LBA arrive (the Information field; otherwise the
// residual count; otherwise none). Never turns a failure into success.
ReadVerdict judge_read(const Reply& r, std::uint32_t start, std::uint32_t count, std::uint32_t sector_bytes);

void read10(std::uint8_t cdb[10], std::uint32_t lba, std::uint16_t count);
void inquiry(std::uint8_t cdb[6], std::uint8_t alloc);
void get_configuration(std::uint8_t cdb[10], std::uint16_t alloc);
void read_capacity(std::uint8_t cdb[10]);
// READ TOC (43h) in LBA form: format 0 (the tracks, from `track` on) or 1
// (the sessions: the first track of the last one).
void read_toc(std::uint8_t cdb[10], std::uint8_t format, std::uint8_t track, std::uint16_t alloc);
// READ TRACK INFORMATION (52h) of track number `track`.
void read_track_information(std::uint8_t cdb[10], std::uint8_t track, std::uint16_t alloc);

// One descriptor of a format 0 TOC; track 0xAA is the lead-out.
struct TocEntry {
  std::uint8_t track = 0;
  bool data = false;  // control bit 2: a data track
  std::uint32_t lba = 0;
};
constexpr std::uint8_t LEAD_OUT = 0xAA;
// The descriptors of a format 0 reply of `len` bytes, as far as its data
// length and `len` both reach. False for a reply without a lead-out.
bool parse_toc(const std::uint8_t* d, std::size_t len, std::vector<TocEntry>& out);
// A format 1 reply: the last complete session and its first track.
struct SessionInfo {
  std::uint8_t last_session = 1;
  std::uint8_t first_track_of_last = 1;
  std::uint32_t last_start = 0;
};
bool parse_session_info(const std::uint8_t* d, std::size_t len, SessionInfo& out);
// A READ TRACK INFORMATION reply.
struct TrackInformation {
  std::uint8_t session = 1;
  std::uint32_t start = 0, size = 0;
  bool data = false;
  std::uint8_t mode = 1;  // the data mode field: 1 or 2 (0Fh, unknown, read as 1)
};
bool parse_track_information(const std::uint8_t* d, std::size_t len, TrackInformation& out);
// A format 2 (full TOC) reply: each track's session, each session's lead-out.
struct FullToc {
  std::map<std::uint8_t, std::uint8_t> session_of;   // track -> session
  std::map<std::uint8_t, std::uint32_t> lead_out;    // session -> first sector of its lead-out
};
bool parse_full_toc(const std::uint8_t* d, std::size_t len, FullToc& out);
// The disc's tracks from a TOC: each to the next one or the lead-out; each
// in its session and of its size where READ TRACK INFORMATION answered for
// it (`info[i]` for entry i), else as the full TOC says (`full`, when the
// drive gave one), else the tracks from the last session's first one on in
// the last session and the ones before in session 1. The last track of a
// session ends at its lead-out, not at the next session: without a word of
// the drive on where, the lead-out, lead-in and pregap a recorder leaves
// (11400 sectors after the first session, 6900 after a later one) are not
// the track's.
std::vector<Track> tracks_from_toc(const std::vector<TocEntry>& toc, const SessionInfo& sessions,
                                   const std::vector<std::optional<TrackInformation>>& info,
                                   const FullToc* full = nullptr);

// ---- READ CD, C2 pointers, read speed ----

// What READ CD asks for in each sector: the 2352 bytes of an audio (CD-DA)
// sector, or the 2048 user bytes of a data sector; with C2 the drive appends
// its 294 bytes of C2 error pointers, one bit for each of the 2352 bytes of
// the sector as it came off the disc.
enum class CdSector { AUDIO, DATA, DATA_MODE2_FORM1 };
constexpr std::uint32_t AUDIO_SECTOR_BYTES = 2352;
constexpr std::uint32_t CD_DATA_BYTES = 2048;
constexpr std::uint32_t C2_POINTER_BYTES = 294;
std::uint32_t read_cd_sector_bytes(CdSector kind, bool c2);
void read_cd(std::uint8_t cdb[12], std::uint32_t lba, std::uint32_t count, CdSector kind, bool c2);
// The bytes the drive's C2 pointers flag as uncorrected in one sector's
// pointer field (the set bits of its 294 bytes).
std::uint32_t c2_error_bytes(const std::uint8_t* pointers);

// The drive refused the command itself or a field of it (ILLEGAL REQUEST
// with invalid opcode, invalid field or an illegal mode for this track):
// asking again will not help, another way may.
bool refused_command(const Reply& r);

// SET CD SPEED: read speed in kB/s of 1000 bytes, 0xFFFF the drive's maximum.
constexpr std::uint16_t SPEED_MAX = 0xFFFF;
void set_cd_speed(std::uint8_t cdb[12], std::uint16_t read_kbs);
// kB/s (1000 bytes) of N x CD speed (1x = 75 sectors of 2352 bytes a second,
// 176.4 kB/s), rounded up: a drive takes the highest speed it has that is not
// above the request, and 176 for 1x would make it pick the one below.
std::uint16_t cd_speed_kbs(double x);
double cd_speed_x(std::uint32_t kbs);

// SET STREAMING, the way DVD-era drives take a read speed: a 28-byte
// performance descriptor from LBA 0 to end_lba at kbs kB/s (read size kbs
// kB per 1000 ms). The only command here that sends data to the drive.
constexpr std::uint32_t STREAMING_DESCRIPTOR_BYTES = 28;
void set_streaming(std::uint8_t cdb[12]);
void streaming_descriptor(std::uint8_t d[STREAMING_DESCRIPTOR_BYTES], std::uint32_t end_lba, std::uint32_t kbs,
                          bool restore_defaults);

// MODE SENSE(10) of the CD capabilities page 2Ah (current values).
void mode_sense_capabilities(std::uint8_t cdb[10], std::uint16_t alloc);
struct Capabilities {
  bool present = false;         // the page was there
  bool cd_da = false;           // CD-DA commands supported (READ CD of audio)
  bool cd_da_accurate = false;  // CD-DA stream is accurate (restarts without slips)
  bool c2_pointers = false;     // C2 pointers are supported
  std::uint16_t max_read_kbs = 0;      // maximum read speed, 0 unknown
  std::uint16_t current_read_kbs = 0;  // current read speed selected, 0 unknown
};
// From the whole MODE SENSE(10) reply: header, block descriptors, the page.
Capabilities parse_capabilities(const std::uint8_t* d, std::size_t len);

// GET PERFORMANCE, nominal read performance, up to `descriptors`.
void get_performance(std::uint8_t cdb[12], std::uint16_t descriptors);
std::uint16_t get_performance_alloc(std::uint16_t descriptors);
// The read speed at the end of the first performance descriptor (the
// outer edge, where a CAV drive is fastest), kB/s; 0 when none came.
std::uint32_t performance_read_kbs(const std::uint8_t* d, std::size_t len);

// GET CONFIGURATION of one feature: CD Read (001Eh).
constexpr std::uint16_t FEATURE_CD_READ = 0x001E;
void get_feature(std::uint8_t cdb[10], std::uint16_t feature, std::uint16_t alloc);
struct CdReadFeature {
  bool present = false;  // the drive lists the feature
  bool current = false;  // and it is current (a CD is in)
  bool c2 = false;       // C2 error pointers offered
  bool cd_text = false;
};
CdReadFeature parse_cd_read_feature(const std::uint8_t* d, std::size_t len);

// "VENDOR PRODUCT REVISION" from standard INQUIRY data (printable ASCII only).
struct InquiryName {
  std::string vendor, product, revision;
};
InquiryName parse_inquiry(const std::uint8_t* d, std::size_t len);
// The MMC profile name of GET CONFIGURATION's current profile ("CD-ROM",
// "DVD+RW", ...); empty for none or unknown.
std::string current_profile_name(const std::uint8_t* d, std::size_t len);

}  // namespace platform::scsi
