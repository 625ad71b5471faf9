/*
 * Builds SCSI command blocks for optical drives, sends them through the Linux SG_IO ioctl and
 * interprets what comes back. The builders clear the caller's block and fill in big-endian fields;
 * the parsers check how many bytes arrived before they read a field. A Transport yields a Reply of
 * status, residual and sense data, from which judge_read works out how many sectors were delivered
 * and where the failure lies. tracks_from_toc merges the parsed table-of-contents replies into one
 * track list. Nothing is kept between calls.
 */
#include "platform/drives/scsi.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/drives/command_limit.h"

namespace platform::scsi {
namespace {

// Each byte is widened to unsigned before the shift: promoted to int, a first byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Indexed by the 4-bit sense key, so it needs all 16 entries, in key order.
constexpr const char* KEY_NAMES[16] = {
    "NO SENSE",        "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR", "HARDWARE ERROR", "ILLEGAL REQUEST",
    "UNIT ATTENTION",  "DATA PROTECT",    "BLANK CHECK",     "VENDOR 9",     "COPY ABORTED",   "ABORTED COMMAND",
    "KEY C",           "VOLUME OVERFLOW", "MISCOMPARE",      "KEY F",
};

struct Profile {
  std::uint16_t number;
  const char* name;
};
constexpr Profile PROFILES[] = {
    {0x0002, "removable disk"}, {0x0008, "CD-ROM"},      {0x0009, "CD-R"},         {0x000A, "CD-RW"},
    {0x0010, "DVD-ROM"},        {0x0011, "DVD-R"},       {0x0012, "DVD-RAM"},      {0x0013, "DVD-RW"},
    {0x0014, "DVD-RW"},         {0x0015, "DVD-R DL"},    {0x0016, "DVD-R DL"},     {0x001A, "DVD+RW"},
    {0x001B, "DVD+R"},          {0x002A, "DVD+RW DL"},   {0x002B, "DVD+R DL"},     {0x0040, "BD-ROM"},
    {0x0041, "BD-R"},           {0x0042, "BD-R"},        {0x0043, "BD-RE"},        {0x0050, "HD DVD-ROM"},
    {0x0051, "HD DVD-R"},       {0x0052, "HD DVD-RAM"},
};

// Text from a drive is outside input: printable ASCII only, blanks trimmed.
std::string field(const std::uint8_t* p, std::size_t n) {
  // Unprintable bytes turn into blanks first, so padding with NUL bytes is trimmed like padding
  // with spaces. Blanks inside the text stay.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (p[i] >= ' ' && p[i] < 0x7f) ? static_cast<char>(p[i]) : ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

// Reads both sense layouts: fixed (70h, 71h) and descriptor (72h, 73h), the odd code of each
// meaning a deferred error from an earlier command. Any other code, or too few bytes, leaves
// present false, which callers must test before they use the key.
Sense decode_sense(const std::uint8_t* s, std::size_t len) {
  Sense out;
  if (s == nullptr || len < 2) return out;
  const std::uint8_t code = s[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    if (len < 3) return out;
    out.present = true;
    out.deferred = code == 0x71;
    out.key = s[2] & 0x0F;
    // Bit 7 of byte 0 says that the information field in bytes 3 to 6 holds a value, so 7 bytes
    // must have arrived.
    if (len >= 7 && (s[0] & 0x80)) {
      out.info_valid = true;
      out.info = be32(s + 3);
    }
    // ASC/ASCQ only where the additional length says they were sent.
    const std::size_t end = len >= 8 ? std::min<std::size_t>(len, 8u + s[7]) : len;
    if (end > 12) out.asc = s[12];
    if (end > 13) out.ascq = s[13];
    return out;
  }
  if (code == 0x72 || code == 0x73) {
    if (len < 4) return out;
    out.present = true;
    out.deferred = code == 0x73;
    out.key = s[1] & 0x0F;
    out.asc = s[2];
    out.ascq = s[3];
    const std::size_t end = len >= 8 ? std::min<std::size_t>(len, 8u + s[7]) : len;
    // Each descriptor is a type byte, a length byte and that many bytes more, so one of length 10
    // moves p by 12. One that runs past the end stops the walk, and what was found before it is
    // kept.
    for (std::size_t p = 8; p + 2 <= end;) {
      const std::uint8_t type = s[p], n = s[p + 1];
      if (p + 2 + n > end) break;
      // The information descriptor: type 0, length 10, VALID in byte 2, 8-byte field.
      if (type == 0x00 && n >= 10 && (s[p + 2] & 0x80)) {
        out.info_valid = true;
        out.info = static_cast<std::uint64_t>(be32(s + p + 4)) << 32 | be32(s + p + 8);
      }
      p += 2 + n;
    }
  }
  return out;
}

// Gives, for example, "MEDIUM ERROR 11/05 at 1234", with the codes in hex and the sector in
// decimal.
std::string describe(const Sense& s) {
  if (!s.present) return "no sense data";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %02X/%02X", KEY_NAMES[s.key & 0x0F], s.asc, s.ascq);
  std::string t = buf;
  if (s.info_valid) t += " at " + std::to_string(s.info);
  if (s.deferred) t += " (deferred)";
  return t;
}

// delivered counts whole sectors from start that the caller may use; located says that the sector
// right after them is the one that failed. For start 1000, count 32 and 2048-byte sectors, a
// medium error at 1010 gives delivered 10 and named 1010. With a residual of 49152, only 8 sectors
// arrived, so delivered drops to 8 and located to false.
ReadVerdict judge_read(const Reply& r, std::uint32_t start, std::uint32_t count, std::uint32_t sector_bytes) {
  ReadVerdict v;
  // Kept in 64 bits, since the product of two 32-bit values may not fit in 32.
  const std::uint64_t len = static_cast<std::uint64_t>(count) * sector_bytes;
  // A residual is believed only when it says something arrived: a failed
  // command with a residual of 0 would otherwise claim the whole transfer.
  const auto from_resid = [&]() -> std::uint32_t {
    if (r.resid == 0 || r.resid >= len) return 0;
    return static_cast<std::uint32_t>((len - r.resid) / sector_bytes);
  };
  switch (r.status) {
    case Status::GOOD:
      if (r.resid == 0) {
        v.ok = true;
        v.delivered = count;
        return v;
      }
      // The division drops a partly filled sector: 4 sectors of 2048 bytes with a residual of 1000
      // leave 7192 bytes, which is 3 sectors. The test against len keeps the unsigned subtraction
      // from wrapping.
      v.delivered = static_cast<std::uint32_t>(r.resid >= len ? 0 : (len - r.resid) / sector_bytes);
      v.located = true;
      v.why = "short transfer";
      return v;
    case Status::CHECK_CONDITION: {
      const Sense s = decode_sense(r.sense, r.sense_len);
      // The drive recovered the data itself: the command did its work.
      if (s.present && s.key == RECOVERED_ERROR && r.resid == 0) {
        v.ok = true;
        v.delivered = count;
        return v;
      }
      // Only the keys of a bad medium name a sector: QEMU's IDE drive marks
      // the field valid, holding 0, on any failed read.
      const bool names_sector = s.key == MEDIUM_ERROR || s.key == HARDWARE_ERROR;
      // The range test also protects the subtraction below: a sector before start would wrap to a
      // huge count. A deferred error belongs to an earlier command, so its sector says nothing
      // about this one.
      if (s.present && !s.deferred && names_sector && s.info_valid && s.info >= start &&
          s.info < static_cast<std::uint64_t>(start) + count) {
        v.delivered = static_cast<std::uint32_t>(s.info - start);
        v.located = true;
        v.named = static_cast<std::uint32_t>(s.info);
        // The data may have stopped short of the failing sector. Where the
        // transport says so, only what arrived is delivered, and the end of
        // it no longer marks the failure.
        const std::uint32_t arrived = r.resid >= len ? 0 : static_cast<std::uint32_t>((len - r.resid) / sector_bytes);
        if (r.resid != 0 && arrived < v.delivered) {
          v.delivered = arrived;
          v.located = false;
        }
      } else {
        // With no sector named, the residual is the remaining evidence. If it shows nothing
        // delivered, the failure stays unlocated, unless the medium news below settles it.
        v.delivered = from_resid();
        v.located = v.delivered > 0;
      }
      if (s.present && s.key == NOT_READY && s.asc == ASC_MEDIUM_NOT_PRESENT) v.news = MediumNews::NO_DISC;
      if (s.present && s.key == UNIT_ATTENTION) {
        v.news = MediumNews::CHANGED;
        v.delivered = 0;  // the drive did not carry the command out
      }
      // No disc or a changed disc: the whole command failed, at its first sector.
      if (v.news != MediumNews::NONE) v.located = true;
      v.why = describe(s);
      return v;
    }
    case Status::TIMED_OUT:
      v.located = true;  // counted as a failed read of its first sector
      // ETIMEDOUT is what bounded_transport sets when the call itself did not return in time. A
      // timeout reported by the kernel arrives without it, so the two cases name different limits.
      v.why = r.sys_errno == ETIMEDOUT
                  ? "no answer within " + std::to_string(COMMAND_LIMIT_MS / 1000) + " s: given up on the command"
                  : "no answer within " + std::to_string(COMMAND_TIMEOUT_MS / 1000) + " s";
      return v;
    case Status::FAILED:
      // Such a reply does not tell which sector was at fault, so located and delivered keep their
      // defaults.
      v.why = "the transport failed the command";
      return v;
    case Status::REFUSED:
      v.located = true;
      // Here the ioctl itself failed and there is no sense data, so errno has to tell a missing
      // disc from other refusals.
      if (r.sys_errno == ENOMEDIUM) v.news = MediumNews::NO_DISC;
      v.why = std::strerror(r.sys_errno);
      return v;
  }
  return v;
}

// Bytes 2 to 5 take the address, high byte first, and 7 to 8 the count in sectors: lba 0x00012345
// is stored as 00 01 23 45. The bytes left at zero ask for no special options.
void read10(std::uint8_t cdb[10], std::uint32_t lba, std::uint16_t count) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x28;
  cdb[2] = static_cast<std::uint8_t>(lba >> 24);
  cdb[3] = static_cast<std::uint8_t>(lba >> 16);
  cdb[4] = static_cast<std::uint8_t>(lba >> 8);
  cdb[5] = static_cast<std::uint8_t>(lba);
  cdb[7] = static_cast<std::uint8_t>(count >> 8);
  cdb[8] = static_cast<std::uint8_t>(count);
}

void inquiry(std::uint8_t cdb[6], std::uint8_t alloc) {
  std::memset(cdb, 0, 6);
  cdb[0] = 0x12;
  cdb[4] = alloc;
}

void get_configuration(std::uint8_t cdb[10], std::uint16_t alloc) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x46;
  cdb[1] = 0x01;  // the current features only; the header carries the current profile
  cdb[7] = static_cast<std::uint8_t>(alloc >> 8);
  cdb[8] = static_cast<std::uint8_t>(alloc);
}

void read_capacity(std::uint8_t cdb[10]) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x25;
}

namespace {

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Used by the command builder and by sg_io_transport, which has to send data to the drive for this
// command instead of receiving it.
constexpr std::uint8_t OP_SET_STREAMING = 0xB6;

}  // namespace

// Must agree with the fields read_cd selects in byte 9, because callers size their buffers and
// judge the transfer by it.
std::uint32_t read_cd_sector_bytes(CdSector kind, bool c2) {
  return (kind == CdSector::AUDIO ? AUDIO_SECTOR_BYTES : CD_DATA_BYTES) + (c2 ? C2_POINTER_BYTES : 0);
}

// The count field has 24 bits; higher bits of count are dropped.
void read_cd(std::uint8_t cdb[12], std::uint32_t lba, std::uint32_t count, CdSector kind, bool c2) {
  std::memset(cdb, 0, 12);
  cdb[0] = 0xBE;
  // A sector of another kind than expected is refused rather than handed
  // over misread.
  // Expected sector type: 001b CD-DA, 010b Mode 1, 100b Mode 2 Form 1.
  const int type = kind == CdSector::AUDIO ? 1 : kind == CdSector::DATA ? 2 : 4;
  // The type sits in bits 2 to 4, so Mode 1 (2) becomes 0x08.
  cdb[1] = static_cast<std::uint8_t>(type << 2);
  put_be32(cdb + 2, lba);
  cdb[6] = static_cast<std::uint8_t>(count >> 16);
  cdb[7] = static_cast<std::uint8_t>(count >> 8);
  cdb[8] = static_cast<std::uint8_t>(count);
  // User data (bit 4); error field 01b: the C2 error pointers alone.
  cdb[9] = static_cast<std::uint8_t>(0x10 | (c2 ? 0x02 : 0x00));
}

// Each bit stands for one byte of the sector, so the set bits are the number of bytes in error: a
// pointer byte of 0xC1 adds 3. The buffer must hold all C2_POINTER_BYTES.
std::uint32_t c2_error_bytes(const std::uint8_t* pointers) {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < C2_POINTER_BYTES; ++i) n += static_cast<std::uint32_t>(std::popcount(pointers[i]));
  return n;
}

// Tells a command the drive or kernel will not carry out from one that was tried and failed.
// ILLEGAL REQUEST alone is not enough: with code 21h, an address out of range, the command itself
// is known, and the answer is false.
bool refused_command(const Reply& r) {
  if (r.status == Status::REFUSED) return true;
  if (r.status != Status::CHECK_CONDITION) return false;
  const Sense s = decode_sense(r.sense, r.sense_len);
  constexpr std::uint8_t INVALID_OPCODE = 0x20, INVALID_FIELD = 0x24, ILLEGAL_MODE = 0x64;
  return s.present && s.key == ILLEGAL_REQUEST && (s.asc == INVALID_OPCODE || s.asc == INVALID_FIELD || s.asc == ILLEGAL_MODE);
}

void set_cd_speed(std::uint8_t cdb[12], std::uint16_t read_kbs) {
  std::memset(cdb, 0, 12);
  cdb[0] = 0xBB;
  cdb[2] = static_cast<std::uint8_t>(read_kbs >> 8);
  cdb[3] = static_cast<std::uint8_t>(read_kbs);
  cdb[4] = cdb[5] = 0xFF;  // write speed: leave it at the maximum
}

// Rounds up so that the drive is not asked for less than x: 4x is 705.6 and becomes 706. The small
// subtraction keeps floating-point noise from lifting an exact 1764 (10x) to 1765. The result
// stays between 1 and SPEED_MAX - 1, so it cannot be mistaken for SPEED_MAX.
std::uint16_t cd_speed_kbs(double x) {
  const double kbs = std::ceil(x * 176.4 - 1e-9);
  return kbs >= SPEED_MAX ? static_cast<std::uint16_t>(SPEED_MAX - 1) : static_cast<std::uint16_t>(std::max(kbs, 1.0));
}

double cd_speed_x(std::uint32_t kbs) { return kbs / 176.4; }

// Bytes 10 and 11 give the length of the data that follows, so this command must be sent together
// with a block from streaming_descriptor.
void set_streaming(std::uint8_t cdb[12]) {
  std::memset(cdb, 0, 12);
  cdb[0] = OP_SET_STREAMING;
  cdb[10] = 0;
  cdb[11] = STREAMING_DESCRIPTOR_BYTES;
}

// The start address in bytes 4 to 7 stays zero, so the setting covers the disc from sector 0 to
// end_lba. A rate is a size per time: kbs kilobytes in 1000 ms.
void streaming_descriptor(std::uint8_t d[STREAMING_DESCRIPTOR_BYTES], std::uint32_t end_lba, std::uint32_t kbs,
                          bool restore_defaults) {
  std::memset(d, 0, STREAMING_DESCRIPTOR_BYTES);
  d[0] = restore_defaults ? 0x04 : 0x00;  // RDD: back to the drive's own performance
  put_be32(d + 8, end_lba);
  put_be32(d + 12, kbs);    // read size, kB ...
  put_be32(d + 16, 1000);   // ... per 1000 ms
  put_be32(d + 20, kbs);    // write size and time alike: it writes nothing here
  put_be32(d + 24, 1000);
}

void mode_sense_capabilities(std::uint8_t cdb[10], std::uint16_t alloc) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x5A;
  cdb[1] = 0x08;  // DBD: no block descriptors
  cdb[2] = 0x2A;  // page control 00b (current), page 2Ah
  cdb[7] = static_cast<std::uint8_t>(alloc >> 8);
  cdb[8] = static_cast<std::uint8_t>(alloc);
}

// present turns true once the page is found and reaches its flag byte; until then the defaults are
// returned.
Capabilities parse_capabilities(const std::uint8_t* d, std::size_t len) {
  Capabilities c;
  if (len < 8) return c;
  // The header's mode data length counts the bytes after itself; what
  // arrived beyond it is not the drive's.
  const std::size_t total = std::min<std::size_t>(len, 2u + be16(d));
  // The header takes 8 bytes and its last two hold the length of the block descriptors. The
  // command asks for none, but a drive that sends 8 bytes of them anyway moves the page from 8 to
  // 16.
  const std::size_t page = 8u + be16(d + 6);  // after the block descriptors
  // The mask removes the upper two bits, which are not part of the page code.
  if (page + 2 > total || (d[page] & 0x3F) != 0x2A) return c;
  const std::size_t end = std::min<std::size_t>(total, page + 2u + d[page + 1]);
  // Fields past the end of the page read as 0, so a drive with a shorter page reports a speed of 0
  // rather than bytes that follow the page.
  const auto at = [&](std::size_t i) -> std::uint8_t { return page + i < end ? d[page + i] : 0; };
  if (page + 6 > end) return c;
  c.present = true;
  c.cd_da = at(5) & 0x01;
  c.cd_da_accurate = at(5) & 0x02;
  c.c2_pointers = at(5) & 0x10;
  c.max_read_kbs = static_cast<std::uint16_t>(at(8) << 8 | at(9));
  c.current_read_kbs = static_cast<std::uint16_t>(at(14) << 8 | at(15));
  return c;
}

void get_performance(std::uint8_t cdb[12], std::uint16_t descriptors) {
  std::memset(cdb, 0, 12);
  cdb[0] = 0xAC;
  cdb[1] = 0x10;  // tolerance 10b (10 %), read, nominal performance
  cdb[8] = static_cast<std::uint8_t>(descriptors >> 8);
  cdb[9] = static_cast<std::uint8_t>(descriptors);
  cdb[10] = 0x00;  // type: performance data
}

// An 8-byte header and 16 bytes for each descriptor: one needs 24. The result fits in 16 bits up
// to 4095 descriptors.
std::uint16_t get_performance_alloc(std::uint16_t descriptors) { return static_cast<std::uint16_t>(8 + 16 * descriptors); }

// Takes the end rate of the first descriptor and ignores the others. The length field counts the
// bytes after its own 4, so a value of 20 means 24 bytes, just enough for one descriptor. 0 means
// that no read rate was reported.
std::uint32_t performance_read_kbs(const std::uint8_t* d, std::size_t len) {
  if (len < 8 + 16) return 0;
  const std::size_t total = std::min<std::size_t>(len, 4u + be32(d));
  if (total < 8 + 16 || (d[4] & 0x02)) return 0;  // none, or write performance
  return be32(d + 8 + 12);
}

void get_feature(std::uint8_t cdb[10], std::uint16_t feature, std::uint16_t alloc) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x46;
  cdb[1] = 0x02;  // RT 10b: the one feature named
  cdb[2] = static_cast<std::uint8_t>(feature >> 8);
  cdb[3] = static_cast<std::uint8_t>(feature);
  cdb[7] = static_cast<std::uint8_t>(alloc >> 8);
  cdb[8] = static_cast<std::uint8_t>(alloc);
}

// Walks the features after the 8-byte header. Each has a 4-byte head whose last byte counts what
// follows, so a count of 4 moves p by 8. If the feature comes without that extra data, it is
// present but cd_text and c2 keep their defaults.
CdReadFeature parse_cd_read_feature(const std::uint8_t* d, std::size_t len) {
  CdReadFeature f;
  if (len < 8) return f;
  const std::size_t total = std::min<std::size_t>(len, 4u + be32(d));
  for (std::size_t p = 8; p + 4 <= total;) {
    const std::uint16_t code = be16(d + p);
    const std::size_t n = d[p + 3];
    if (code == FEATURE_CD_READ) {
      f.present = true;
      f.current = d[p + 2] & 0x01;
      if (n >= 1 && p + 4 < total) {
        f.cd_text = d[p + 4] & 0x01;
        f.c2 = d[p + 4] & 0x02;
      }
      return f;
    }
    p += 4 + n;
  }
  return f;
}

void read_toc(std::uint8_t cdb[10], std::uint8_t format, std::uint8_t track, std::uint16_t alloc) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x43;
  cdb[2] = format & 0x0F;
  cdb[6] = track;
  cdb[7] = static_cast<std::uint8_t>(alloc >> 8);
  cdb[8] = static_cast<std::uint8_t>(alloc);
}

void read_track_information(std::uint8_t cdb[10], std::uint8_t track, std::uint16_t alloc) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x52;
  cdb[1] = 0x01;  // the address is a track number
  cdb[5] = track;
  cdb[7] = static_cast<std::uint8_t>(alloc >> 8);
  cdb[8] = static_cast<std::uint8_t>(alloc);
}

namespace {
// The bytes of a reply its own length field and the transfer both cover.
std::size_t reply_bytes(const std::uint8_t* d, std::size_t len) {
  if (len < 2) return 0;
  // The length field does not count its own 2 bytes: a value of 18 means 20 bytes, a 4-byte header
  // and two 8-byte TOC entries.
  return std::min<std::size_t>(len, 2u + (static_cast<std::size_t>(d[0]) << 8 | d[1]));
}
}  // namespace

// Collects entries up to the lead-out, which must be there because it gives the last track its
// end. out is filled before the checks, so its content is valid only when the result is true.
bool parse_toc(const std::uint8_t* d, std::size_t len, std::vector<TocEntry>& out) {
  out.clear();
  const std::size_t n = reply_bytes(d, len);
  for (std::size_t p = 4; p + 8 <= n; p += 8) {
    TocEntry e;
    e.track = d[p + 2];
    e.data = (d[p + 1] & 0x04) != 0;
    e.lba = be32(d + p + 4);
    out.push_back(e);
    if (e.track == LEAD_OUT) break;
  }
  if (out.empty() || out.back().track != LEAD_OUT) return false;
  // In disc order, each after the one before: anything else is no TOC.
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].lba < out[i - 1].lba || (out[i].track <= out[i - 1].track && out[i].track != LEAD_OUT)) return false;
  // At least one track and the lead-out, at most 99 tracks and the lead-out.
  return out.size() >= 2 && out.size() <= 100;
}

// Needs 12 bytes, as the start address ends at byte 11. On false, out is left unchanged.
bool parse_session_info(const std::uint8_t* d, std::size_t len, SessionInfo& out) {
  if (reply_bytes(d, len) < 12 || d[3] == 0) return false;
  out.last_session = d[3];
  out.first_track_of_last = d[6];
  out.last_start = be32(d + 8);
  return true;
}

// Needs 28 bytes, as the size ends at byte 27. Any mode other than 2 is taken as 1. A session of 0
// makes the reply invalid, though out has been written by then.
bool parse_track_information(const std::uint8_t* d, std::size_t len, TrackInformation& out) {
  if (reply_bytes(d, len) < 28) return false;
  out.session = d[3];
  out.data = (d[5] & 0x04) != 0;
  out.mode = (d[6] & 0x0F) == 2 ? 2 : 1;
  out.start = be32(d + 8);
  out.size = be32(d + 24);
  return out.session != 0;
}

// Each entry has 11 bytes: the session first, the point at byte 3 and an address in minutes,
// seconds and frames at 8 to 10. Point A2h is the session's lead-out: 10:02:00 gives 602 * 75 -
// 150 = sector 45000. An address below 150 is skipped, since the subtraction would wrap.
bool parse_full_toc(const std::uint8_t* d, std::size_t len, FullToc& out) {
  out = FullToc{};
  const std::size_t n = reply_bytes(d, len);
  for (std::size_t p = 4; p + 11 <= n; p += 11) {
    const std::uint8_t* e = d + p;
    if ((e[1] >> 4) != 1 || e[0] == 0) continue;  // only the ADR 1 points name tracks and lead-outs
    const std::uint8_t point = e[3];
    const std::uint32_t msf = (static_cast<std::uint32_t>(e[8]) * 60 + e[9]) * 75 + e[10];
    if (point >= 1 && point <= 99) out.session_of[point] = e[0];
    else if (point == 0xA2 && msf >= 150) out.lead_out[e[0]] = msf - 150;
  }
  return !out.session_of.empty() && !out.lead_out.empty();
}

// A track's length is first the distance to the next entry, so toc must be in disc order and end
// with the lead-out, as parse_toc ensures. Sessions and lengths are then refined by the best
// source at hand: the drive's track information, then the full TOC, then the session info with a
// fixed gap. info runs parallel to toc and may be shorter.
std::vector<Track> tracks_from_toc(const std::vector<TocEntry>& toc, const SessionInfo& sessions,
                                   const std::vector<std::optional<TrackInformation>>& info, const FullToc* full) {
  // A full TOC that does not agree with the TOC (a drive that answered
  // another format) is not used.
  if (full != nullptr && toc.size() >= 2) {
    // To agree, the full TOC must know each track, and the lead-out of the last track's session
    // must be where the plain TOC ends.
    bool agrees = true;
    for (std::size_t i = 0; i + 1 < toc.size() && agrees; ++i) agrees = full->session_of.count(toc[i].track) != 0;
    const auto last = agrees ? full->lead_out.find(full->session_of.at(toc[toc.size() - 2].track)) : full->lead_out.end();
    if (!agrees || last == full->lead_out.end() || last->second != toc.back().lba) full = nullptr;
  }
  std::vector<Track> out;
  for (std::size_t i = 0; i + 1 < toc.size(); ++i) {
    Track t;
    t.number = toc[i].track;
    t.first = toc[i].lba;
    t.length = toc[i + 1].lba - toc[i].lba;
    t.audio = !toc[i].data;
    t.mode = t.audio ? 0 : 1;
    // An answer with another start than the TOC's is about a different track or is wrong, so it is
    // ignored.
    const bool answered = i < info.size() && info[i] && info[i]->start == t.first;
    // The session info describes just the last session, so without a better source all earlier
    // tracks count as session 1.
    t.session = t.number >= sessions.first_track_of_last ? sessions.last_session : 1;
    std::uint8_t next_session = toc[i + 1].track >= sessions.first_track_of_last ? sessions.last_session : 1;
    bool from_full = false;
    if (full != nullptr) {
      const auto own = full->session_of.find(t.number);
      const auto next = full->session_of.find(toc[i + 1].track);
      if (own != full->session_of.end()) {
        t.session = own->second;
        next_session = next != full->session_of.end() ? next->second : t.session;
        from_full = true;
      }
    }
    if (answered) {
      t.session = info[i]->session;
      // The reported size may shorten the track but not stretch it into the next one; 0 counts as
      // unknown.
      if (info[i]->size > 0 && info[i]->size <= t.length) t.length = info[i]->size;
      if (!t.audio) t.mode = info[i]->mode;
    } else if (toc[i + 1].track != LEAD_OUT && next_session != t.session) {
      // The last track of a session would otherwise run through the unreadable area before the
      // next session. The session's lead-out ends it exactly, provided it lies between this track
      // and the next. The empty iterator gives both branches one type and is not read, since
      // from_full is tested first.
      const auto lead_out = from_full ? full->lead_out.find(t.session) : std::map<std::uint8_t, std::uint32_t>::const_iterator{};
      if (from_full && lead_out != full->lead_out.end() && lead_out->second > t.first && lead_out->second < toc[i + 1].lba) {
        t.length = lead_out->second - t.first;
      } else {
        // The sectors assumed between two sessions, more after the first than after later ones. A
        // first-session track at 0 with the next at 211400 gets 200000 sectors. A track no longer
        // than the gap keeps its length, so the result cannot reach zero or wrap.
        const std::uint32_t gap = t.session == 1 ? 11400 : 6900;
        if (t.length > gap) t.length -= gap;
      }
    }
    // Mixed sources could make the session number fall from one track to the next; it is held at
    // the previous track's.
    if (!out.empty() && t.session < out.back().session) t.session = out.back().session;
    out.push_back(t);
  }
  return out;
}

// Each name is taken only if all its bytes arrived, so a short reply leaves the later ones empty.
InquiryName parse_inquiry(const std::uint8_t* d, std::size_t len) {
  InquiryName n;
  if (len >= 16) n.vendor = field(d + 8, 8);
  if (len >= 32) n.product = field(d + 16, 16);
  if (len >= 36) n.revision = field(d + 32, 4);
  return n;
}

// The current profile is in the last two bytes of the 8-byte GET CONFIGURATION header. An unlisted
// number gives an empty string.
std::string current_profile_name(const std::uint8_t* d, std::size_t len) {
  if (len < 8) return std::string();
  const auto profile = static_cast<std::uint16_t>(d[6] << 8 | d[7]);
  for (const Profile& p : PROFILES)
    if (p.number == profile) return p.name;
  return std::string();
}

// Wraps a transport so that the caller waits no longer than limit_ms, even if inner does not
// return after its own timeout_ms. A command given up on may still be running, so it works on
// copies in a shared job that lives as long as either side holds it. The caller's buffers may go
// away after a timeout; fd is still in use by the late command.
Transport bounded_transport(Transport inner, unsigned limit_ms) {
  return [inner = std::move(inner), limit_ms](int fd, const std::uint8_t* cdb, std::size_t cdb_len, std::uint8_t* data,
                                              std::uint32_t data_len, unsigned timeout_ms) {
    struct Job {
      std::vector<std::uint8_t> cdb, data;
      Reply reply;
    };
    auto job = std::make_shared<Job>();
    job->cdb.assign(cdb, cdb + cdb_len);
    if (data_len > 0) job->data.assign(data, data + data_len);  // SET STREAMING sends its descriptor
    const bool answered = finished_within(
        [job, inner, fd, timeout_ms] {
          job->reply = inner(fd, job->cdb.data(), job->cdb.size(), job->data.data(),
                             static_cast<std::uint32_t>(job->data.size()), timeout_ms);
        },
        limit_ms);
    if (!answered) {
      Reply r;
      r.status = Status::TIMED_OUT;
      r.sys_errno = ETIMEDOUT;
      return r;
    }
    // Copied back only after an answer, so a timeout leaves the caller's data as it was. The whole
    // buffer is copied, including any part the residual says did not arrive.
    std::copy(job->data.begin(), job->data.end(), data);
    return job->reply;
  };
}

Transport sg_io_transport() {
  return [](int fd, const std::uint8_t* cdb, std::size_t cdb_len, std::uint8_t* data, std::uint32_t data_len,
            unsigned timeout_ms) {
    Reply r;
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    // The direction follows from the length and the opcode: no data, the one command that sends
    // its data, or a reply to receive. A new command that sends data must be added here.
    h.dxfer_direction = data_len == 0 ? SG_DXFER_NONE : cdb[0] == OP_SET_STREAMING ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    h.cmd_len = static_cast<unsigned char>(cdb_len);
    h.mx_sb_len = sizeof r.sense;
    h.dxfer_len = data_len;
    h.dxferp = data;
    h.cmdp = const_cast<std::uint8_t*>(cdb);
    h.sbp = r.sense;
    h.timeout = timeout_ms;
    if (::ioctl(fd, SG_IO, &h) != 0) {
      r.status = Status::REFUSED;
      r.sys_errno = errno;
      return r;
    }
    // The kernel's residual is signed; a negative value counts as 0.
    r.resid = h.resid > 0 ? static_cast<std::uint32_t>(h.resid) : 0;
    r.sense_len = h.sb_len_wr;
    constexpr int DID_TIME_OUT = 0x03, DRIVER_TIMEOUT = 0x06, CHECK_CONDITION_STATUS = 0x02;
    // The order matters: a timeout is tested first, so that it is not reported as a general
    // failure by the host or driver status. Sense data that was written counts as a check
    // condition even if the status byte does not say so, and GOOD is left for a reply with no sign
    // of trouble.
    if (h.host_status == DID_TIME_OUT || (h.driver_status & 0x0F) == DRIVER_TIMEOUT)
      r.status = Status::TIMED_OUT;
    else if ((h.status & 0x7E) == CHECK_CONDITION_STATUS || h.sb_len_wr > 0)
      r.status = Status::CHECK_CONDITION;
    else if (h.status != 0 || h.host_status != 0 || (h.driver_status & 0x0F) != 0)
      r.status = Status::FAILED;
    else
      r.status = Status::GOOD;
    return r;
  };
}

}  // namespace platform::scsi
