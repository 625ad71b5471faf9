// The guest program's mode on the kernel's scsi_debug target loaded as a
// CD-ROM: the image written onto it, what its sense data say, and a scan
// over sectors that fail once, armed one after the other through the
// module's parameters.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "cdrom/driver.h"
#include "guest.h"
#include "platform/drives/device_drive.h"
#include "platform/drives/device_drive_internal.h"
#include "platform/drives/drive.h"

namespace vmguest {

namespace {

// READ(10) or WRITE(10) of n sectors from s, sent as it is through SG_IO.
bool rw10(int fd, std::uint8_t opcode, std::uint32_t s, std::uint32_t n, std::uint8_t* data, sg_io_hdr_t& h,
          std::uint8_t (&sense)[32]) {
  std::uint8_t cdb[10] = {opcode, 0, static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16),
                          static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s), 0,
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0};
  std::memset(sense, 0, sizeof sense);
  h = sg_io_hdr_t{};
  h.interface_id = 'S';
  h.dxfer_direction = opcode == 0x2A ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
  h.cmd_len = sizeof cdb;
  h.cmdp = cdb;
  h.dxfer_len = n * SECTOR;
  h.dxferp = data;
  h.mx_sb_len = sizeof sense;
  h.sbp = sense;
  h.timeout = 20000;
  return ::ioctl(fd, SG_IO, &h) == 0;
}

// The image onto the target's RAM with WRITE(10): the CD-ROM node takes no
// writes, but root may send any command through SG_IO.
bool write_image(const std::string& device, const std::vector<std::uint8_t>& image, std::string& why) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = device + ": " + std::strerror(errno);
    return false;
  }
  constexpr std::uint32_t STEP = 32;
  const auto sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  bool ok = true;
  for (std::uint32_t s = 0; ok && s < sectors; s += STEP) {
    const std::uint32_t n = std::min(STEP, sectors - s);
    std::uint8_t sense[32];
    sg_io_hdr_t h;
    if (!rw10(fd, 0x2A, s, n, const_cast<std::uint8_t*>(&image[static_cast<std::size_t>(s) * SECTOR]), h, sense)) {
      why = "SG_IO WRITE(10) at " + std::to_string(s) + ": " + std::strerror(errno);
      ok = false;
    } else if (h.status != 0 || h.host_status != 0 || h.driver_status != 0) {
      char t[96];
      std::snprintf(t, sizeof t, "WRITE(10) at %u: status %d, sense key %d, ASC %02X", s, h.status, sense[2] & 0x0F,
                    sense[12]);
      why = t;
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

// The module's medium error: every read that covers `start` fails. Moved
// past any disc, it fails nothing (a count of 0 would fail every read).
constexpr std::uint32_t DISARMED = 0x7FFFFFFF;
bool arm_medium_error(std::uint32_t start) {
  std::ofstream f("/sys/module/scsi_debug/parameters/medium_error_start");
  f << start;
  f.flush();
  return static_cast<bool>(f);
}

// What the target says for a read that starts before the failing sector.
// The reply to a failing READ(10) as SG_IO hands it over, before any decoding.
void raw_sense(const std::string& device, std::uint32_t start, std::uint32_t n, std::uint32_t failing) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::vector<std::uint8_t> buf(n * SECTOR);
  std::uint8_t sense[32];
  sg_io_hdr_t h;
  arm_medium_error(failing);
  const bool sent = fd >= 0 && rw10(fd, 0x28, start, n, buf.data(), h, sense);
  arm_medium_error(DISARMED);
  if (fd >= 0) ::close(fd);
  std::string bytes;
  for (int i = 0; sent && i < h.sb_len_wr && i < 18; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", sense[i]);
    bytes += b;
  }
  std::printf("VM-SENSE raw READ(10) of %u from %u failing at %u: %s status 0x%02X, resid %d of %u, sense [%s]\n", n,
              start, failing, sent ? "sent," : "NOT SENT,", sent ? h.status : 0, sent ? h.resid : 0, n * SECTOR,
              bytes.c_str());
}

// Whatever the provider makes of it, what it delivers must be the disc's: the
// buffer holds the image's sectors or is left as it was.
void probe_sense(platform::DriveProvider& drive, const std::vector<std::uint8_t>& image, std::uint32_t start,
                 std::uint32_t n, std::uint32_t failing) {
  std::vector<std::uint8_t> buf(n * SECTOR, 0xA5);
  arm_medium_error(failing);
  const int rc = drive.read(start, n, buf.data());
  arm_medium_error(DISARMED);
  std::uint32_t delivered = 0;
  while (delivered < n && std::memcmp(&buf[delivered * SECTOR], &image[(start + delivered) * SECTOR], SECTOR) == 0)
    ++delivered;
  const bool rest_untouched = std::all_of(buf.begin() + delivered * SECTOR, buf.end(), [](std::uint8_t b) { return b == 0xA5; });
  std::printf("VM-SENSE probe read(%u, %u) failing at %u: code %d, \"%s\", located %s, %u sectors of the disc "
              "delivered, the rest %s\n",
              start, n, failing, rc, platform::device_drive_last_failure(drive).c_str(),
              drive.last_failure_located() ? "yes" : "no", delivered, rest_untouched ? "untouched" : "OVERWRITTEN");
  check(rc == platform::ERROR_NOT_READY && rest_untouched && delivered <= failing - start,
        "probe read(" + std::to_string(start) + ", " + std::to_string(n) + "): 21, and nothing but the disc's own "
        "sectors before the failing one delivered");
}

}  // namespace

int scsi_debug_main(const Args& a, const std::vector<std::uint8_t>& image) {
  const auto sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  std::string why;
  {
    Timer t{"write-image"};
    check(write_image(a.device, image, why), "the image is written onto the target (" + std::to_string(sectors) +
                                                 " sectors)" + (why.empty() ? "" : ": " + why));
  }
  check(arm_medium_error(DISARMED), "the module's medium_error_start can be set at run time");
  std::string error;
  auto device = platform::open_device_drive(a.device, error);
  check(device != nullptr, "the drive opens" + (device ? "" : ": " + error));
  if (!device) return 1;
  std::printf("VM-INFO drive D: \"%s\", identity \"%s\", %u sectors\n", device->description().c_str(),
              device->identity().c_str(), device->sector_count());
  check(device->description().find(a.product) != std::string::npos,
        "the drive is named by its INQUIRY model \"" + a.product + "\"");

  // Every sector reads back as in the image, 64 at a time.
  std::vector<std::uint8_t> buf(PIECE * SECTOR);
  std::vector<std::uint32_t> differing;
  for (std::uint32_t s = 0; s < sectors; s += PIECE) {
    const std::uint32_t n = std::min(PIECE, sectors - s);
    std::fill(buf.begin(), buf.end(), 0xA5);
    if (device->read(s, n, buf.data()) != 0 ||
        std::memcmp(buf.data(), &image[static_cast<std::size_t>(s) * SECTOR], n * SECTOR) != 0)
      differing.push_back(s);
  }
  check(differing.empty(), "every sector reads back equal to the image; pieces differing or failing: " +
                               list_of(differing));

  // The target's Information field is the command's first LBA, raised to
  // 4660 where it starts lower, and its residual says nothing arrived: what
  // the provider makes of a failure that starts later in the command.
  raw_sense(a.device, 4600, 64, 4610);
  raw_sense(a.device, 4764, 6, 4766);
  probe_sense(*device, image, 4764, 6, 4766);
  probe_sense(*device, image, 4600, 64, 4610);
  probe_sense(*device, image, 4600, 64, 4660);

  auto counter = std::make_unique<CountingDrive>(std::move(device), a.once);
  g_counter = counter.get();
  platform::add_drive(std::move(counter));
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  // One sector armed at a time, in scan order: the first read that fails on
  // it moves the error to the next.
  const std::vector<std::uint32_t> order(a.once.begin(), a.once.end());
  for (int reaction : {1, 16}) {
    std::size_t next = 0;
    bool armed = arm_medium_error(order.empty() ? DISARMED : order[0]);
    g_counter->after_read = [&] {
      if (next < order.size() && g_counter->failed[order[next]] > 0) {
        ++next;
        armed = arm_medium_error(next < order.size() ? order[next] : DISARMED) && armed;
      }
    };
    check_once_failing("scsi_debug", reaction, 0, sectors / 100 * 100, a.once, true);
    g_counter->after_read = nullptr;
    check(armed && next == order.size(), "scsi_debug-r" + std::to_string(reaction) + ": every sector was armed and "
                                         "failed in turn (" + std::to_string(next) + " of " +
                                         std::to_string(order.size()) + ")");
    arm_medium_error(DISARMED);
  }
  std::printf("VM-GUEST %s\n", g_failures == 0 ? "PASS" : "FAIL");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace vmguest
