#include "platform/drives/scsi.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::scsi {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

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
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (p[i] >= ' ' && p[i] < 0x7f) ? static_cast<char>(p[i]) : ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

Sense decode_sense(const std::uint8_t* s, std::size_t len) {
  Sense out;
  if (s == nullptr || len < 2) return out;
  const std::uint8_t code = s[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    if (len < 3) return out;
    out.present = true;
    out.deferred = code == 0x71;
    out.key = s[2] & 0x0F;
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

std::string describe(const Sense& s) {
  if (!s.present) return "no sense data";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %02X/%02X", KEY_NAMES[s.key & 0x0F], s.asc, s.ascq);
  std::string t = buf;
  if (s.info_valid) t += " at " + std::to_string(s.info);
  if (s.deferred) t += " (deferred)";
  return t;
}

ReadVerdict judge_read(const Reply& r, std::uint32_t start, std::uint32_t count, std::uint32_t sector_bytes) {
  ReadVerdict v;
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
      v.why = "no answer within " + std::to_string(COMMAND_TIMEOUT_MS / 1000) + " s";
      return v;
    case Status::FAILED:
      v.why = "the transport failed the command";
      return v;
    case Status::REFUSED:
      v.located = true;
      if (r.sys_errno == ENOMEDIUM) v.news = MediumNews::NO_DISC;
      v.why = std::strerror(r.sys_errno);
      return v;
  }
  return v;
}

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

InquiryName parse_inquiry(const std::uint8_t* d, std::size_t len) {
  InquiryName n;
  if (len >= 16) n.vendor = field(d + 8, 8);
  if (len >= 32) n.product = field(d + 16, 16);
  if (len >= 36) n.revision = field(d + 32, 4);
  return n;
}

std::string current_profile_name(const std::uint8_t* d, std::size_t len) {
  if (len < 8) return std::string();
  const auto profile = static_cast<std::uint16_t>(d[6] << 8 | d[7]);
  for (const Profile& p : PROFILES)
    if (p.number == profile) return p.name;
  return std::string();
}

Transport sg_io_transport() {
  return [](int fd, const std::uint8_t* cdb, std::size_t cdb_len, std::uint8_t* data, std::uint32_t data_len,
            unsigned timeout_ms) {
    Reply r;
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = data_len > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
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
    r.resid = h.resid > 0 ? static_cast<std::uint32_t>(h.resid) : 0;
    r.sense_len = h.sb_len_wr;
    constexpr int DID_TIME_OUT = 0x03, DRIVER_TIMEOUT = 0x06, CHECK_CONDITION_STATUS = 0x02;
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
