// The SCSI/MMC commands the device provider sends to an optical drive, what
// comes back, and how a failed read is judged. Private to platform/drives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>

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

// "VENDOR PRODUCT REVISION" from standard INQUIRY data (printable ASCII only).
struct InquiryName {
  std::string vendor, product, revision;
};
InquiryName parse_inquiry(const std::uint8_t* d, std::size_t len);
// The MMC profile name of GET CONFIGURATION's current profile ("CD-ROM",
// "DVD+RW", ...); empty for none or unknown.
std::string current_profile_name(const std::uint8_t* d, std::size_t len);

}  // namespace platform::scsi
