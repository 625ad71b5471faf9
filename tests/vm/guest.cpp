// The test program run inside the virtual machine (tests/vm/run_vm.py boots
// it): the real optical-drive path on a Linux /dev/sr0 whose emulated drive
// fails on known sectors, checked against the image file the drive holds.
//
//   telvorn_vm_guest --device /dev/sr0 --image /disc.iso --tree /tree.txt
//                    --bad 100,237,... --block 50 --vendor V --product P
//
//   telvorn_vm_guest --mode media --device /dev/sr0 --image /disc.iso
//                    --image2 /disc2.iso --once 420,566,...
//
//   telvorn_vm_guest --mode scsi_debug --device /dev/sr0 --image /disc.iso
//                    --once 4660,4764,...
//
//   telvorn_vm_guest --mode station --device /dev/sr0 --image /disc.iso
//
// The second form reads sectors that fail once, times clean reads, and has
// the disc ejected (it prints VM-EJECT-NOW) and changed (VM-CHANGE-NOW) by
// the host's monitor while it waits. The third runs on the kernel's
// scsi_debug target loaded as a CD-ROM: it writes the image onto it, then
// scans sectors that fail once, armed one after the other through the
// module's parameters.
//
// Prints "VM-CHECK ok|FAIL what" per check, "VM-TABLE label first quantity
// F|S" per bad sector run a scan found, "VM-TIME name seconds", and "VM-GUEST PASS" or "VM-GUEST FAIL"
// last. Exit status 0 only on PASS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "platform/cdfs/dir_cache.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/drives/device_drive.h"
#include "platform/drives/device_drive_internal.h"
#include "platform/drives/drive_args.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/scsi.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "scan/bad_sector_table.h"
#include "scan/failed_block.h"
#include "scan/scan_engine.h"
#include "scan/scan_plan.h"
#include "scan/scan_state.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace vmguest {

int g_failures = 0;

// Records the result and carries on, so one run reports as many findings as it can. The flush
// sends each line out at once even when stdout is a pipe or a file, so the lines so far survive a
// guest that hangs afterwards.
void check(bool ok, const std::string& what) {
  std::printf("VM-CHECK %s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// The sectors 100 and 237 give "[100,237]", an empty list "[]".
std::string list_of(const std::vector<std::uint32_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

// Counted by the handler that main installs and never set back to 0, so a test notes the value
// before a directory walk and looks at the difference afterwards.
int g_critical_prompts = 0;  // the critical-error prompt, always answered Fail
// check_pieces sets it in drive mode, and the block loops can turn it on later but never off. It
// changes what counts as right: check_failing_reads allows a second failing read, and
// check_once_failing expects an empty table in place of the exact sectors.
bool g_unlocated = false;  // the drive fails multi-sector reads without saying where

// Options are taken in pairs of name and value. A last option without a value is dropped, and an
// unknown one is skipped together with its value.
Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--device") a.device = v;
    else if (k == "--image") a.image = v;
    else if (k == "--tree") a.tree = v;
    else if (k == "--image2") a.image2 = v;
    else if (k == "--mode") a.mode = v;
    else if (k == "--vendor") a.vendor = v;
    else if (k == "--product") a.product = v;
    else if (k == "--block") a.block = std::atoi(v.c_str());
    else if (k == "--bad" || k == "--once") {
      // Splits at the commas: "100,237" inserts 100 and then 237. An empty value inserts nothing.
      std::stringstream ss(v);
      std::string n;
      while (std::getline(ss, n, ',')) (k == "--bad" ? a.bad : a.once).insert(static_cast<std::uint32_t>(std::stoul(n)));
    }
  }
  return a;
}

// A file that cannot be opened gives an empty vector, not an error, so the callers that need the
// contents test for empty().
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// --- the provider, sector by sector and piece by piece --------------------

void check_single_sectors(platform::DriveProvider& drive, const std::vector<std::uint8_t>& image,
                          const std::set<std::uint32_t>& bad) {
  Timer t{"single-sector-reads"};
  const auto sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  std::vector<std::uint8_t> buf(SECTOR);
  std::vector<std::uint32_t> failed, wrong, other_code;
  std::uint32_t equal = 0;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::fill(buf.begin(), buf.end(), 0xA5);
    const int rc = drive.read(s, 1, buf.data());
    if (rc == platform::ERROR_NOT_READY) failed.push_back(s);
    else if (rc != 0) other_code.push_back(s);
    else if (std::memcmp(buf.data(), &image[s * SECTOR], SECTOR) == 0) ++equal;
    else wrong.push_back(s);
  }
  const std::vector<std::uint32_t> expected(bad.begin(), bad.end());
  std::printf("VM-INFO read %u sectors one at a time: %u equal to the image, %zu failed with 21 %s\n",
              sectors, equal, failed.size(), list_of(failed).c_str());
  check(wrong.empty(), "every sector that reads holds the image's data; differing: " + list_of(wrong));
  check(other_code.empty(), "no read answers a code other than 0 or 21; others at " + list_of(other_code));
  check(failed == expected, "exactly the injected sectors fail with 21: failed " + list_of(failed) +
                                ", injected " + list_of(expected));
  check(equal == sectors - expected.size(), "all other sectors read (" + std::to_string(equal) + " of " +
                                                std::to_string(sectors - expected.size()) + ")");
}

// READ CD, C2 and the read speed: what the emulated drive answers, printed
// for the report, and that whatever it refuses leaves the reads as they were.
std::string answer_of(const platform::scsi::Reply& r) {
  switch (r.status) {
    case platform::scsi::Status::GOOD: return "GOOD";
    case platform::scsi::Status::CHECK_CONDITION:
      return "CHECK CONDITION " + platform::scsi::describe(platform::scsi::decode_sense(r.sense, r.sense_len));
    case platform::scsi::Status::TIMED_OUT: return "timed out";
    case platform::scsi::Status::FAILED: return "failed by the transport";
    case platform::scsi::Status::REFUSED: return std::string("refused: ") + std::strerror(r.sys_errno);
  }
  return "?";
}

void check_mmc(platform::DriveProvider& drive, const std::string& device, const std::vector<std::uint8_t>& image,
               const std::set<std::uint32_t>& bad) {
  namespace scsi = platform::scsi;
  std::uint32_t good = 16;
  while (bad.count(good)) ++good;
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  check(fd >= 0, "the drive opens for raw commands");
  if (fd >= 0) {
    const scsi::Transport t = scsi::sg_io_transport();
    std::vector<std::uint8_t> data(2048 + 294);
    std::uint8_t cdb[12];
    struct Probe {
      const char* what;
      scsi::CdSector kind;
      bool c2;
    };
    for (const Probe& p : {Probe{"READ CD of a data sector (Mode 1)", scsi::CdSector::DATA, false},
                           Probe{"READ CD of a data sector with C2 pointers", scsi::CdSector::DATA, true},
                           Probe{"READ CD of a data sector as CD-DA", scsi::CdSector::AUDIO, false}}) {
      const std::uint32_t len = scsi::read_cd_sector_bytes(p.kind, p.c2);
      data.assign(len, 0xA5);
      scsi::read_cd(cdb, good, 1, p.kind, p.c2);
      const scsi::Reply r = t(fd, cdb, sizeof cdb, data.data(), len, scsi::COMMAND_TIMEOUT_MS);
      std::string extra;
      if (r.status == scsi::Status::GOOD && p.kind == scsi::CdSector::DATA)
        extra = std::memcmp(data.data(), &image[good * SECTOR], SECTOR) == 0 ? ", the image's data" : ", other data";
      if (r.status == scsi::Status::GOOD && p.c2) extra += ", C2 bytes " + std::to_string(scsi::c2_error_bytes(data.data() + 2048));
      std::printf("VM-INFO %s %u: %s%s\n", p.what, good, answer_of(r).c_str(), extra.c_str());
    }
    std::uint8_t caps[252] = {};
    std::uint8_t ms[10];
    scsi::mode_sense_capabilities(ms, sizeof caps);
    const scsi::Reply mr = t(fd, ms, sizeof ms, caps, sizeof caps, scsi::COMMAND_TIMEOUT_MS);
    const scsi::Capabilities c = scsi::parse_capabilities(caps, sizeof caps - std::min<std::uint32_t>(mr.resid, sizeof caps));
    std::printf("VM-INFO MODE SENSE page 2Ah: %s; page %s, CD-DA %d, C2 pointers %d, max %u kB/s, current %u kB/s\n",
                answer_of(mr).c_str(), c.present ? "present" : "absent", c.cd_da, c.c2_pointers, c.max_read_kbs,
                c.current_read_kbs);
    std::uint8_t feature[16] = {};
    std::uint8_t gc[10];
    scsi::get_feature(gc, scsi::FEATURE_CD_READ, sizeof feature);
    const scsi::Reply fr = t(fd, gc, sizeof gc, feature, sizeof feature, scsi::COMMAND_TIMEOUT_MS);
    const scsi::CdReadFeature f = scsi::parse_cd_read_feature(feature, sizeof feature);
    std::printf("VM-INFO GET CONFIGURATION CD Read: %s; feature %s, C2 %d\n", answer_of(fr).c_str(),
                f.present ? "present" : "absent", f.c2);
    scsi::set_cd_speed(cdb, scsi::cd_speed_kbs(4));
    std::printf("VM-INFO SET CD SPEED 4x: %s\n", answer_of(t(fd, cdb, sizeof cdb, nullptr, 0, scsi::COMMAND_TIMEOUT_MS)).c_str());
    ::close(fd);
  }
  // Through the provider: C2 and the speed asked for, used or refused.
  std::string why;
  const bool c2 = drive.use_c2(true, why);
  std::printf("VM-INFO the provider's C2: %s\n", c2 ? "used" : ("not used: " + why).c_str());
  std::vector<std::uint8_t> buf(8 * SECTOR);
  const auto reads_like_the_image = [&](std::uint32_t at) {
    std::fill(buf.begin(), buf.end(), 0xA5);
    return drive.read(at, 1, buf.data()) == 0 && std::memcmp(buf.data(), &image[at * SECTOR], SECTOR) == 0;
  };
  check(reads_like_the_image(good), std::string("sector ") + std::to_string(good) + " reads as the image's " +
                                        (c2 ? "by READ CD with C2" : "after C2 was refused"));
  const auto notes = drive.take_c2();
  std::printf("VM-INFO C2 notes of that read: %zu\n", notes.size());
  drive.use_c2(false, why);
  for (const double x : {4.0, 0.0}) {
    const platform::ReadSpeedAnswer a = drive.set_read_speed(x);
    std::printf("VM-INFO the provider's read speed %s: %s, reported %.1fx%s\n", x > 0 ? "4x" : "max",
                a.set ? "set" : "not set", a.reported_x, a.note.empty() ? "" : (" (" + a.note + ")").c_str());
    check(reads_like_the_image(good), std::string("a read after the speed ") + (x > 0 ? "4x" : "max") + " is the image's");
  }
}

// Reads of up to 64 sectors: one that meets a bad sector fails with 21 and
// leaves the sectors before it in the buffer, as a real transfer does.
void check_pieces(platform::DriveProvider& drive, const std::vector<std::uint8_t>& image,
                  const std::set<std::uint32_t>& bad) {
  Timer t{"piece-reads"};
  const auto sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  std::vector<std::uint8_t> buf(PIECE * SECTOR);
  int problems = 0;
  std::uint32_t reads = 0, failing = 0, located_failures = 0, unlocated_failures = 0;
  std::set<std::string> senses;
  // Pieces aligned to 64, and pieces that start 7 sectors further on, so a
  // bad sector sits first, last and in the middle of some piece.
  for (std::uint32_t shift : {0u, 7u, 63u}) {
    for (std::uint32_t start = shift; start < sectors; start += PIECE) {
      const std::uint32_t n = std::min(PIECE, sectors - start);
      auto first_bad = bad.lower_bound(start);
      const bool hits = first_bad != bad.end() && *first_bad < start + n;
      const std::uint32_t good = hits ? *first_bad - start : n;
      std::fill(buf.begin(), buf.end(), 0xA5);
      const int rc = drive.read(start, n, buf.data());
      ++reads;
      failing += hits;
      // A drive that gives no failing LBA gets nothing delivered: the buffer
      // must then be untouched, never filled with guesses.
      const bool located = !hits || drive.last_failure_located();
      if (hits) {
        ++(located ? located_failures : unlocated_failures);
        const std::string why = platform::device_drive_last_failure(drive);
        const std::string sense = why.substr(why.find(": ") + 2);
        if (senses.insert(sense).second) std::printf("VM-SENSE %s (read(%u, %u))\n", sense.c_str(), start, n);
      }
      const bool data_ok = located ? std::memcmp(buf.data(), &image[start * SECTOR], good * SECTOR) == 0
                                   : std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0xA5; });
      if (rc != (hits ? platform::ERROR_NOT_READY : 0) || !data_ok) {
        if (++problems <= 5)
          std::printf("VM-INFO read(%u, %u): code %d (expected %d), first %u sectors %s; %s\n", start, n, rc,
                      hits ? 21 : 0, good, data_ok ? "as in the image" : "DIFFER from the image",
                      platform::device_drive_last_failure(drive).c_str());
      }
    }
  }
  check(problems == 0, "reads of up to 64 sectors: " + std::to_string(reads) + " reads, " +
                           std::to_string(failing) + " meeting a bad sector fail with 21, delivering the "
                           "sectors before it where the drive said where it failed (" +
                           std::to_string(located_failures) + ") and nothing where it did not (" +
                           std::to_string(unlocated_failures) + "); " + std::to_string(problems) + " wrong");
  g_unlocated = unlocated_failures > 0;
  // The end of the disc: the last sector reads, the one past it does not.
  std::fill(buf.begin(), buf.end(), 0xA5);
  int rc = drive.read(sectors - 1, 1, buf.data());
  check(rc == 0 && std::memcmp(buf.data(), &image[(sectors - 1) * SECTOR], SECTOR) == 0,
        "the last sector reads (code " + std::to_string(rc) + ")");
  rc = drive.read(sectors, 1, buf.data());
  check(rc == platform::ERROR_NOT_READY, "the sector past the end answers 21 (code " + std::to_string(rc) + ")");
  std::fill(buf.begin(), buf.end(), 0xA5);
  rc = drive.read(sectors - 2, 4, buf.data());
  check(rc == platform::ERROR_NOT_READY &&
            std::memcmp(buf.data(), &image[(sectors - 2) * SECTOR], 2 * SECTOR) == 0,
        "a read over the end answers 21 after delivering the last two sectors (code " + std::to_string(rc) + ")");
}

// --- counting the failing reads ------------------------------------------------

CountingDrive* g_counter = nullptr;
// Filled in by media_main for check_eject_and_change, which opens the device again and reads the
// tree list; drive mode leaves both empty.
std::string g_device, g_tree;

// The failing reads of each injected sector against what the reaction asks
// for. Where the drive does not say where a block read failed, the first bad
// sector of the block needs a read of its own to be found, so with reaction 1
// it fails twice.
void check_failing_reads(const std::string& label, int reaction, int block, const std::set<std::uint32_t>& bad) {
  std::string counts;
  bool ok = true;
  // A value no block number reaches, so the first injected sector counts as the first one of its
  // block.
  std::uint32_t last_block = UINT32_MAX;
  for (std::uint32_t s : bad) {
    // Works because the set is ascending, which puts the sectors of one block side by side. With
    // blocks of 50 the bad sectors 100, 101 and 237 lie in blocks 2, 2 and 4, so 100 and 237 are
    // first and 101 is not.
    const bool first_of_block = s / static_cast<std::uint32_t>(block) != last_block;
    last_block = s / static_cast<std::uint32_t>(block);
    // For a drive that does not locate failures, reaction 1 expects 2 for 100 and 237 in that
    // example and 1 for 101. With reaction 16 the expected number is 16 for all three, located or
    // not.
    const int expected = g_unlocated && first_of_block && reaction == 1 ? 2 : reaction;
    const int got = g_counter->failed[s];
    counts += " " + std::to_string(s) + ":" + std::to_string(got);
    ok = ok && got == expected;
  }
  std::printf("VM-FAILING-READS %s%s\n", label.c_str(), counts.c_str());
  check(ok, label + ": each injected sector failed as many reads as reaction " + std::to_string(reaction) +
                " asks for" + (g_unlocated ? " (2 with reaction 1 for a block's first bad sector: the drive "
                                            "does not say where a block read failed)" : ""));
}

// --- the driver layer and the scan -----------------------------------------

// Reads the kernel completed on a disk, failed ones too (/sys/block/NODE/stat).
std::uint64_t kernel_reads(const std::string& device) {
  std::ifstream f("/sys/block/" + device.substr(device.find_last_of('/') + 1) + "/stat");
  std::uint64_t n = 0;
  f >> n;
  return n;
}

void check_driver_layer(const std::vector<std::uint8_t>& image, const std::set<std::uint32_t>& bad) {
  const std::uint32_t b = *bad.begin();
  platform::pending_error() = 0;
  int rc = cdrom::read_one_sector(b - 1);
  check(rc == 0 && platform::pending_error() == 0 &&
            std::memcmp(platform::sector_buffer(), &image[(b - 1) * SECTOR], SECTOR) == 0,
        "read_one_sector of the sector before the first injected one reads it");
  rc = cdrom::read_one_sector(b);
  check(rc == -1 && platform::pending_error() == 21,
        "read_one_sector of an injected sector: -1, pending_error " + std::to_string(platform::pending_error()));
  platform::pending_error() = 0;
  // 65 good sectors are two pieces; the second (the 65th sector) lands at
  // the start of the buffer.
  std::uint32_t from = 0;
  while (bad.lower_bound(from) != bad.end() && *bad.lower_bound(from) < from + 65) from = *bad.lower_bound(from) + 1;
  rc = cdrom::read_sectors(from, 65, platform::sector_buffer());
  check(rc == 0 && std::memcmp(platform::sector_buffer(), &image[(from + 64) * SECTOR], SECTOR) == 0,
        "read_sectors of 65 sectors from " + std::to_string(from) + " reads, the last piece at the start of the buffer");
  platform::pending_error() = 0;
}

// A row of neighbouring sectors, in the form the scan's table is compared with.
struct Run {
  std::uint32_t first;
  std::uint32_t quantity;
};

// Joins neighbours: 100, 101 and 237 become 100 with quantity 2 and 237 with quantity 1. It relies
// on the ascending order of the set and knows nothing of blocks, so bad sectors on both sides of a
// block border are expected as one run.
std::vector<Run> runs_of(const std::set<std::uint32_t>& sectors) {
  std::vector<Run> runs;
  for (std::uint32_t s : sectors) {
    if (!runs.empty() && runs.back().first + runs.back().quantity == s) ++runs.back().quantity;
    else runs.push_back({s, 1});
  }
  return runs;
}

void set_scan_settings(int reaction, int block) {
  ui::settings().set_i16(ui::OFS_ERROR_REACTION, static_cast<std::int16_t>(reaction));
  ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, static_cast<std::int16_t>(block));
  ui::settings().set_i16(ui::OFS_SCAN_EFFICIENCY, 100);
  ui::settings().set_i16(ui::OFS_SCAN_STOP_ERRORS, 0);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  // The loops below read whole blocks only: a disc without an end.
  scan::scan_state().plan = scan::plan_from_settings(std::numeric_limits<std::uint32_t>::max(), SECTOR);
}

// Prints the table as "VM-TABLE label first quantity F|S" lines (the host
// compares them with ddrescue's mapfile) and checks it holds the injected
// sectors, each run fatal: no injected sector ever reads.
void check_table(const std::string& label, const std::set<std::uint32_t>& bad) {
  const auto& tab = scan::bad_table();
  for (int i = 0; i < tab.bad_run_count; ++i)
    std::printf("VM-TABLE %s %u %u %c\n", label.c_str(), tab.bad_runs[i].first_sector, tab.bad_runs[i].quantity,
                tab.bad_runs[i].fatal ? 'F' : 'S');
  const auto expected = runs_of(bad);
  bool same = tab.bad_run_count == expected.size();
  for (std::size_t i = 0; same && i < expected.size(); ++i)
    same = tab.bad_runs[i].first_sector == expected[i].first && tab.bad_runs[i].quantity == expected[i].quantity &&
           tab.bad_runs[i].fatal == 1;
  check(same, label + ": the table holds exactly the injected sectors as fatal runs (" +
                  std::to_string(tab.bad_run_count) + " runs)");
  check(tab.fatal_runs == expected.size() && tab.nonfatal_runs == 0,
        label + ": fatal_runs " + std::to_string(tab.fatal_runs) + ", nonfatal_runs " +
            std::to_string(tab.nonfatal_runs));
}

// The scan's block loop without its screen, as the analysis of a failed
// block is meant to be used on its own: fill pattern, read of the block's
// zone, and the analysis of every block that failed.
void check_block_loop(int reaction, std::uint32_t sectors, int block, const std::set<std::uint32_t>& bad) {
  const std::string label = "blocks-r" + std::to_string(reaction);
  Timer t{label.c_str()};
  set_scan_settings(reaction, block);
  scan::bad_table_clear();
  g_counter->failed.clear();
  auto& st = scan::scan_state();
  st.read_zone = static_cast<std::uint16_t>(block);
  st.zone_bytes = static_cast<std::uint32_t>(block) * SECTOR;
  platform::pending_error() = 0;
  int failed_blocks = 0;
  bool stopped = false;
  for (st.blocks_done = 0; st.blocks_done < sectors / static_cast<std::uint32_t>(block); ++st.blocks_done) {
    scan::write_fill_pattern();
    scan::read_block_zone();
    if (platform::pending_error() == 21) {
      ++failed_blocks;
      g_unlocated = g_unlocated || !g_counter->inner().last_failure_located();
      if (scan::analyse_failed_block() != 0) {
        stopped = true;
        break;
      }
    }
    if (platform::pending_error() != 0) {
      stopped = true;
      break;
    }
  }
  check(!stopped, label + ": the loop ran to the end (pending_error " + std::to_string(platform::pending_error()) +
                      ", block " + std::to_string(st.blocks_done) + ", " + std::to_string(failed_blocks) +
                      " failed blocks)");
  check_table(label, bad);
  check_failing_reads(label, reaction, block, bad);
}

// The Scanning CD-drive command itself, on the headless screen and the real
// clock: it reads the volume descriptor, scans every whole block, and waits
// for a key at the end (the headless frontend answers Esc).
void check_scan_command(int reaction, std::uint32_t sectors, int block, const std::set<std::uint32_t>& bad) {
  const std::string label = "run_scan-r" + std::to_string(reaction);
  Timer t{label.c_str()};
  set_scan_settings(reaction, block);
  platform::pending_error() = 0;
  g_counter->failed.clear();
  scan::run_scan();
  const std::uint32_t blocks = (sectors + static_cast<std::uint32_t>(block) - 1) / static_cast<std::uint32_t>(block);
  check(platform::pending_error() == 0 && scan::scan_state().blocks_done == blocks && !platform::graphics_active(),
        label + ": the scan read all " + std::to_string(blocks) + " blocks and ended (blocks_done " +
            std::to_string(scan::scan_state().blocks_done) + ", pending_error " +
            std::to_string(platform::pending_error()) + ")");
  check(cdrom::disc_info().sector_count == static_cast<std::int32_t>(sectors),
        label + ": the volume descriptor read from the drive gives " + std::to_string(cdrom::disc_info().sector_count) +
            " sectors");
  platform::pending_error() = 0;
  check_table(label, bad);
  check_failing_reads(label, reaction, block, bad);
}

// --- the directory tree ------------------------------------------------------

// "D path" and "F path size" lines, paths from the root with "/", sorted.
void walk(const std::string& dir, const std::string& rel, std::vector<std::string>& out, int& errors) {
  platform::FindRecord rec;
  const std::string pattern = dir + "\\*.*";
  std::vector<std::pair<std::string, bool>> subdirs;
  for (int rc = platform::find_first(pattern.c_str(), 0x10, &rec); rc == 0; rc = platform::find_next(&rec)) {
    const std::string n = rec.name;
    if (n == "." || n == "..") continue;
    const std::string path = rel.empty() ? n : rel + "/" + n;
    if (rec.attr & 0x10) {
      out.push_back("D " + path);
      subdirs.push_back({n, true});
    } else {
      out.push_back("F " + path + " " + std::to_string(rec.size));
    }
  }
  if (platform::pending_error() != 0 && platform::pending_error() != 18) ++errors;
  platform::pending_error() = 0;
  for (auto& [n, is_dir] : subdirs) walk(dir + "\\" + n, rel.empty() ? n : rel + "/" + n, out, errors);
}

// Adds to `errors` without resetting it, which lets check_tree gather the errors of both drives in
// one number.
std::vector<std::string> tree_of(char letter, int& errors) {
  std::vector<std::string> out;
  walk(std::string(1, letter) + ":", "", out, errors);
  // The first two characters, "D " or "F ", are left out of the comparison, so files and
  // directories are mixed in path order. A list to compare with has to be sorted the same way.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.substr(2) < b.substr(2);
  });
  return out;
}

void check_tree(const std::string& tree_file) {
  Timer t{"directory-tree"};
  int errors = 0;
  // D: is the device behind the counter and E: the image file, in the order main adds them to the
  // drive table.
  const auto from_device = tree_of('D', errors);
  const auto from_image = tree_of('E', errors);
  std::vector<std::string> expected;
  std::ifstream f(tree_file);
  // The lines are taken in the order of the file and are not sorted here; empty lines are skipped.
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) expected.push_back(line);
  for (const auto& l : from_device) std::printf("VM-TREE %s\n", l.c_str());
  check(errors == 0, "the directory searches met no error");
  check(from_device == from_image, "the tree lists from the drive as from the image file (" +
                                       std::to_string(from_device.size()) + " and " +
                                       std::to_string(from_image.size()) + " entries)");
  check(from_device == expected, "the tree is the one the disc was written with (" +
                                     std::to_string(expected.size()) + " entries)");
}

// --- media mode: sectors that fail once, the disc ejected and changed ------

void set_zone_settings(int reaction, int block, int efficiency) {
  set_scan_settings(reaction, block);
  ui::settings().set_i16(ui::OFS_SCAN_EFFICIENCY, static_cast<std::int16_t>(efficiency));
  scan::scan_state().plan = scan::plan_from_settings(std::numeric_limits<std::uint32_t>::max(), SECTOR);
}

// The scan's block loop over [first, end) with blocks of 100 read at
// efficiency 70 (pieces of 64 and 6 sectors), over sectors that fail once.
// With must_locate the drive has to say where each block read failed, and
// the table has to hold the once-failing sectors whatever it said.
void check_once_failing(const std::string& name, int reaction, std::uint32_t first, std::uint32_t end,
                        const std::set<std::uint32_t>& once, bool must_locate) {
  const std::string label = name + "-r" + std::to_string(reaction);
  constexpr int BLOCK = 100, EFFICIENCY = 70;
  set_zone_settings(reaction, BLOCK, EFFICIENCY);
  scan::bad_table_clear();
  g_counter->failed.clear();
  auto& st = scan::scan_state();
  st.read_zone = BLOCK * EFFICIENCY / 100;
  st.zone_bytes = st.read_zone * SECTOR;
  platform::pending_error() = 0;
  std::set<std::uint32_t> here;
  for (std::uint32_t s : once)
    if (s >= first && s < end) here.insert(s);
  int failed_blocks = 0, unlocated_blocks = 0;
  // The once-failing sectors of blocks whose failure the scan may place
  // (what arrived ends at the sector, or nothing arrived and the drive named
  // the first sector not delivered), and those of blocks it may not.
  std::set<std::uint32_t> placed_here, unplaced_here;
  for (st.blocks_done = first / BLOCK; st.blocks_done < end / BLOCK; ++st.blocks_done) {
    scan::write_fill_pattern();
    scan::read_block_zone();
    if (platform::pending_error() == 21) {
      ++failed_blocks;
      const bool located = g_counter->inner().last_failure_located();
      const std::optional<std::uint32_t> named = g_counter->inner().last_failed_sector();
      const std::uint32_t block_first = st.blocks_done * BLOCK;
      const std::uint32_t first_missing = block_first + scan::find_intact_pattern() / SECTOR;
      const bool placed = located || (named && *named == first_missing);
      unlocated_blocks += !located && !named;
      g_unlocated = g_unlocated || !placed;
      for (std::uint32_t s : here)
        if (s >= block_first && s < block_first + BLOCK) (placed ? placed_here : unplaced_here).insert(s);
      std::printf("VM-SENSE %s block %u: %s\n", label.c_str(), st.blocks_done,
                  platform::device_drive_last_failure(g_counter->inner()).c_str());
      scan::analyse_failed_block();
    }
    platform::pending_error() = 0;
  }
  const auto& tab = scan::bad_table();
  std::set<std::uint32_t> recorded;
  std::string runs;
  for (int i = 0; i < tab.bad_run_count; ++i) {
    runs += " " + std::to_string(tab.bad_runs[i].first_sector) + "+" + std::to_string(tab.bad_runs[i].quantity) +
            (tab.bad_runs[i].fatal ? "F" : "S");
    for (std::uint32_t k = 0; k < tab.bad_runs[i].quantity; ++k) recorded.insert(tab.bad_runs[i].first_sector + k);
  }
  std::string counts;
  for (std::uint32_t s : here) counts += " " + std::to_string(s) + ":" + std::to_string(g_counter->failed[s]);
  std::printf("VM-ONCE %s injected %s, %d failed blocks, table:%s; failing reads%s\n", label.c_str(),
              list_of(std::vector<std::uint32_t>(here.begin(), here.end())).c_str(), failed_blocks, runs.empty() ? " empty" : runs.c_str(),
              counts.c_str());
  check(failed_blocks == static_cast<int>(here.size()),
        label + ": the block read that met each once-failing sector failed (" + std::to_string(failed_blocks) + ")");
  bool once_each = true;
  for (std::uint32_t s : here) once_each = once_each && g_counter->failed[s] == 1;
  check(once_each, label + ": each once-failing sector failed exactly one read, nothing was read twice in secret");
  if (must_locate)
    check(unlocated_blocks == 0, label + ": every failed block read said where it failed (" +
                                     std::to_string(unlocated_blocks) + " did not)");
  std::string unplaced;
  for (const scan::UnplacedRun& u : scan::unplaced_runs())
    unplaced += " " + std::to_string(u.first_sector) + "+" + std::to_string(u.quantity);
  std::printf("VM-UNPLACED %s:%s\n", label.c_str(), unplaced.empty() ? " none" : unplaced.c_str());
  bool same = recorded == placed_here;
  for (int i = 0; same && i < tab.bad_run_count; ++i) same = tab.bad_runs[i].fatal == (reaction == 1);
  check(same, label + ": the table holds exactly the once-failing sectors whose failure was placed, " +
                  std::string(reaction == 1 ? "fatal" : "non-fatal"));
  // Without a failing LBA that what arrived agrees with, nobody can tell
  // which sector of the command failed, and each reads when tried alone: no
  // sector is blamed, and the failed read is kept as an unplaced run.
  bool covered = true;
  for (std::uint32_t s : unplaced_here) {
    bool in = false;
    for (const scan::UnplacedRun& u : scan::unplaced_runs()) in = in || (s >= u.first_sector && s < u.first_sector + u.quantity);
    covered = covered && in;
  }
  check(covered && scan::unplaced_runs().empty() == unplaced_here.empty(),
        label + ": each failure that cannot be placed is one unplaced run over its read (" +
            std::to_string(unplaced_here.size()) + " sectors, runs:" + (unplaced.empty() ? " none" : unplaced) + ")");
}

// Clean reads of the whole disc in 64-sector reads: SCSI commands against
// O_DIRECT pread (the path before, kept as the fallback), interleaved.
void check_clean_speed(const std::string& device, const std::vector<std::uint8_t>& image) {
  std::string error;
  auto sg = platform::open_device_drive(device, error);
  auto direct = platform::device_drive_over(
      device,
      [](int, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t, unsigned) {
        platform::scsi::Reply r;
        r.status = platform::scsi::Status::REFUSED;
        r.sys_errno = ENOTTY;
        return r;
      },
      error);
  if (!sg || !direct) {
    check(false, "both read paths open: " + error);
    return;
  }
  const auto sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  std::vector<std::uint8_t> buf(PIECE * SECTOR);
  constexpr int PASSES = 4;  // per timing: one pass alone is too short to time well
  const auto whole_disc = [&](platform::DriveProvider& d) {
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int pass = 0; pass < PASSES; ++pass) {
      for (std::uint32_t s = 0; s < sectors; s += PIECE) {
        const std::uint32_t n = std::min(PIECE, sectors - s);
        ok = ok && d.read(s, n, buf.data()) == 0 && std::memcmp(buf.data(), &image[s * SECTOR], n * SECTOR) == 0;
      }
    }
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
    return ok ? t.count() : -1.0;
  };
  std::vector<double> sg_t, direct_t, ratio;
  for (int rep = 0; rep < 9; ++rep) {
    double a, b;
    if (rep % 2 == 0) {
      a = whole_disc(*sg);
      b = whole_disc(*direct);
    } else {
      b = whole_disc(*direct);
      a = whole_disc(*sg);
    }
    sg_t.push_back(a);
    direct_t.push_back(b);
    ratio.push_back(a / b);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const bool all_ok = std::none_of(sg_t.begin(), sg_t.end(), [](double t) { return t < 0; }) &&
                      std::none_of(direct_t.begin(), direct_t.end(), [](double t) { return t < 0; });
  const double mb = static_cast<double>(image.size()) * PASSES / 1e6;
  std::sort(ratio.begin(), ratio.end());
  std::printf("VM-SPEED clean reads of %u sectors, 4 times a run, 9 interleaved runs: SCSI commands median %.3f s (%.1f MB/s), "
              "O_DIRECT median %.3f s (%.1f MB/s); time ratio SCSI/O_DIRECT median %.3f, spread %.3f..%.3f\n",
              sectors, median(sg_t), mb / median(sg_t), median(direct_t), mb / median(direct_t), ratio[4],
              ratio.front(), ratio.back());
  std::printf("VM-INFO the fallback reads as \"%s\"\n", direct->description().c_str());
  check(all_ok, "every clean read on both paths delivered the image's data");

  // The Scanning command over the clean disc (its once-failing sectors are
  // spent by now), D: through SCSI commands, E: through O_DIRECT.
  platform::add_drive(std::move(direct));
  cdrom::detect_cdrom_driver();
  set_scan_settings(1, 50);
  std::vector<double> scan_sg, scan_direct, scan_ratio;
  bool scans_clean = true;
  const auto timed_scan = [&](std::uint16_t drive) {
    cdrom::selected_cd_drive() = drive;
    platform::pending_error() = 0;
    const auto t0 = std::chrono::steady_clock::now();
    scan::run_scan();
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
    scans_clean = scans_clean && platform::pending_error() == 0 && scan::bad_table().bad_run_count == 0 &&
                  scan::scan_state().blocks_done == (sectors + 49) / 50;
    return t.count();
  };
  for (int rep = 0; rep < 9; ++rep) {
    double a, b;
    if (rep % 2 == 0) {
      a = timed_scan(0);
      b = timed_scan(1);
    } else {
      b = timed_scan(1);
      a = timed_scan(0);
    }
    scan_sg.push_back(a);
    scan_direct.push_back(b);
    scan_ratio.push_back(a / b);
  }
  cdrom::selected_cd_drive() = 0;
  std::sort(scan_ratio.begin(), scan_ratio.end());
  std::printf("VM-SPEED scans of the clean disc (blocks of 50, reaction 1), 9 interleaved runs: SCSI commands "
              "median %.3f s, O_DIRECT median %.3f s; time ratio SCSI/O_DIRECT median %.3f, spread %.3f..%.3f\n",
              median(scan_sg), median(scan_direct), scan_ratio[4], scan_ratio.front(), scan_ratio.back());
  check(scans_clean, "every scan of the clean disc read all blocks and found nothing");
}

// A scan that loses its disc half-way: the monitor ejects it when the guest
// says so, after the scan's 20th read; the scan must end with its errors.
void check_eject_and_change(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& image2) {
  Timer t{"eject-and-change"};
  platform::DriveProvider& inner = g_counter->inner();
  const std::uint32_t gen0 = inner.media_generation();
  const auto wait_for = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      ::usleep(50000);
    }
    return false;
  };
  bool ejected = false;
  std::uint32_t eject_at = 0, reads = 0;
  g_counter->after_read = [&] {
    if (++reads != 20) return;
    std::printf("VM-EJECT-NOW\n");
    std::fflush(stdout);
    ejected = wait_for([&] { return inner.sector_count() == 0; });
    eject_at = scan::scan_state().blocks_done * static_cast<std::uint32_t>(ui::settings().scan_block_size());
  };
  set_scan_settings(1, 50);
  platform::pending_error() = 0;
  const auto t0 = std::chrono::steady_clock::now();
  scan::run_scan();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  g_counter->after_read = nullptr;
  const auto& tab = scan::bad_table();
  std::printf("VM-EJECT scan ended after %.2f s at block %u, pending_error %d, %d runs, first %u+%u, "
              "last failure \"%s\", generation %u -> %u\n",
              took.count(), scan::scan_state().blocks_done, static_cast<int>(platform::pending_error()), tab.bad_run_count,
              tab.bad_run_count ? tab.bad_runs[0].first_sector : 0u,
              tab.bad_run_count ? static_cast<unsigned>(tab.bad_runs[0].quantity) : 0u,
              platform::device_drive_last_failure(inner).c_str(), gen0, inner.media_generation());
  const bool scan_failed = platform::pending_error() == 21;
  check(ejected, "the monitor ejected the disc in the middle of the scan (at sector " + std::to_string(eject_at) + ")");
  check(!platform::graphics_active() && scan_failed &&
            scan::scan_state().blocks_done * 50 >= eject_at && scan::scan_state().blocks_done * 50 <= eject_at + 100,
        "the scan ended at the block where the disc went, with 21 pending, and left its screen");
  check(tab.bad_run_count == 0, "no sector is blamed for the missing disc");
  check(inner.media_generation() > gen0, "the provider noticed the disc went (generation " + std::to_string(gen0) +
                                             " -> " + std::to_string(inner.media_generation()) + ")");
  platform::pending_error() = 0;

  // No disc: every read answers 21, and nothing breaks.
  std::vector<std::uint8_t> buf(4 * SECTOR);
  const int rc = inner.read(16, 4, buf.data());
  const int rc1 = cdrom::read_one_sector(16);
  const int pending = platform::pending_error();
  platform::pending_error() = 0;
  const int info = cdrom::refresh_disc_info();
  const int info_pending = platform::pending_error();
  platform::pending_error() = 0;
  std::printf("VM-NODISC read %d, read_one_sector %d (pending %d), refresh_disc_info %d (pending %d), "
              "sector_count %u, \"%s\", last failure \"%s\"\n",
              rc, rc1, pending, info, info_pending, inner.sector_count(), inner.description().c_str(),
              platform::device_drive_last_failure(inner).c_str());
  check(rc == 21 && rc1 == -1 && pending == 21 && info_pending == 21, "with no disc every read answers 21");
  check(platform::device_drive_last_failure(inner).find("NOT READY 3A") != std::string::npos,
        "the drive said MEDIUM NOT PRESENT");
  // A drive without a disc is no error at start: it opens, and reads answer 21.
  std::string error;
  auto fresh = platform::open_device_drive(g_device, error);
  const int fresh_rc = fresh ? fresh->read(16, 1, buf.data()) : -1;
  std::printf("VM-NODISC opened afresh: %s, read %d, \"%s\"\n", fresh ? "yes" : error.c_str(), fresh_rc,
              fresh ? fresh->description().c_str() : "");
  check(fresh != nullptr && fresh_rc == 21 && fresh->sector_count() == 0,
        "the drive without a disc opens as a drive, and its reads answer 21");
  // A directory walk with no disc: errors, and it comes back.
  int walk_errors = 0;
  const int prompts_before = g_critical_prompts;
  const auto no_tree = tree_of('D', walk_errors);
  std::printf("VM-NODISC directory walk: %zu entries, %d critical-error prompts (answered Fail)\n", no_tree.size(),
              g_critical_prompts - prompts_before);
  check(no_tree.empty() && g_critical_prompts > prompts_before,
        "a directory walk with no disc meets the read error and comes back empty");

  // A new disc: the next command reads it.
  const std::uint32_t gen1 = inner.media_generation();
  std::printf("VM-CHANGE-NOW\n");
  std::fflush(stdout);
  const bool inserted = wait_for([&] { return inner.sector_count() != 0; });
  check(inserted, "the monitor inserted a new disc");
  const std::uint32_t sectors2 = static_cast<std::uint32_t>(image2.size() / SECTOR);
  const int rc2 = cdrom::refresh_disc_info();
  const int pending2 = platform::pending_error();
  platform::pending_error() = 0;
  const std::string label = cdrom::disc_info().volume_label;
  std::printf("VM-CHANGE refresh_disc_info %d (pending %d), label \"%s\", %d sectors, generation %u -> %u, "
              "last failure \"%s\"\n",
              rc2, pending2, label.c_str(), cdrom::disc_info().sector_count, gen1, inner.media_generation(),
              platform::device_drive_last_failure(inner).c_str());
  check(rc2 == 0 && pending2 == 0 && cdrom::disc_info().sector_count == static_cast<std::int32_t>(sectors2) &&
            label.rfind("TLVRN_NEW", 0) == 0,
        "the next command reads the new disc (label \"" + label + "\")");
  check(inner.media_generation() > gen1, "the provider noticed the new disc");
  int walk_errors2 = 0;
  const auto new_tree = tree_of('D', walk_errors2);
  std::vector<std::string> expected;
  std::ifstream f(g_tree);
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) expected.push_back(line);
  std::printf("VM-CHANGE directory walk: %zu entries, %d errors\n", new_tree.size(), walk_errors2);
  check(walk_errors2 == 0 && new_tree == expected,
        "a directory walk lists the new disc's tree (" + std::to_string(expected.size()) + " entries)");
  // Out again in the middle of a directory walk (at its 3rd read), and in
  // again: the walk ends short, and the next one lists the whole tree.
  std::uint32_t walk_reads = 0;
  bool walk_ejected = false;
  g_counter->after_read = [&] {
    if (++walk_reads != 3) return;
    std::printf("VM-EJECT-NOW\n");
    std::fflush(stdout);
    walk_ejected = wait_for([&] { return inner.sector_count() == 0; });
  };
  int walk_errors3 = 0;
  const int prompts_before_walk = g_critical_prompts;
  // The walk before left the tree in the directory cache; this one has to
  // meet the drive.
  platform::cdfs::directory_cache().drop();
  const auto cut_tree = tree_of('D', walk_errors3);
  g_counter->after_read = nullptr;
  std::printf("VM-EJECT directory walk: %zu of %zu entries, %d critical-error prompts\n", cut_tree.size(),
              expected.size(), g_critical_prompts - prompts_before_walk);
  check(walk_ejected && cut_tree.size() < expected.size() && g_critical_prompts > prompts_before_walk,
        "a disc ejected in the middle of a directory walk ends the walk short with its errors");
  platform::pending_error() = 0;
  std::printf("VM-CHANGE-NOW\n");
  std::fflush(stdout);
  check(wait_for([&] { return inner.sector_count() != 0; }), "the monitor inserted the disc again");
  int walk_errors4 = 0;
  const auto again = tree_of('D', walk_errors4);
  std::printf("VM-CHANGE directory walk after the second change: %zu entries, %d errors\n", again.size(),
              walk_errors4);
  check(walk_errors4 == 0 && again == expected, "the next walk lists the whole tree again");

  // And once more in the middle of the transfer-rate test (at its 10th read).
  std::uint32_t test_reads = 0;
  bool test_ejected = false;
  g_counter->after_read = [&] {
    if (++test_reads != 10) return;
    std::printf("VM-EJECT-NOW\n");
    std::fflush(stdout);
    test_ejected = wait_for([&] { return inner.sector_count() == 0; });
  };
  platform::pending_error() = 0;
  const std::int32_t cut_rate = cdrom::measure_transfer_rate(4u << 20);
  const int rate_pending = platform::pending_error();
  g_counter->after_read = nullptr;
  platform::pending_error() = 0;
  std::printf("VM-CHANGE-NOW\n");
  std::fflush(stdout);
  const bool back = wait_for([&] { return inner.sector_count() != 0; });
  cdrom::refresh_disc_info();
  platform::pending_error() = 0;
  const std::int32_t rate = cdrom::measure_transfer_rate(4u << 20);
  const int rate_pending2 = platform::pending_error();
  platform::pending_error() = 0;
  std::printf("VM-EJECT transfer-rate test: %d (pending %d); after the disc is back: %d KB/s (pending %d)\n",
              cut_rate, rate_pending, rate, rate_pending2);
  check(test_ejected && cut_rate == -1 && rate_pending == 21,
        "a disc ejected in the middle of the transfer-rate test ends it with 21");
  check(back && rate > 0 && rate_pending2 == 0, "the next test measures the disc put back");

  const int rc3 = cdrom::read_one_sector(sectors2 - 1);
  check(rc3 == 0 && std::memcmp(platform::sector_buffer(), &image2[(sectors2 - 1) * SECTOR], SECTOR) == 0,
        "the new disc's last sector reads as in its image");
  platform::pending_error() = 0;
  (void)image;
}

int media_main(const Args& a, const std::vector<std::uint8_t>& image) {
  g_device = a.device;
  g_tree = a.tree;
  const std::vector<std::uint8_t> image2 = read_file(a.image2);
  check(!image2.empty(), "the second disc's image " + a.image2 + " is read");
  std::string error;
  auto device = platform::open_device_drive(a.device, error);
  check(device != nullptr, "the drive opens" + (device ? "" : ": " + error));
  if (!device || image2.empty()) return 1;
  std::printf("VM-INFO drive D: \"%s\", identity \"%s\"\n", device->description().c_str(), device->identity().c_str());
  auto counter = std::make_unique<CountingDrive>(std::move(device), a.once);
  g_counter = counter.get();
  platform::add_drive(std::move(counter));
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  const std::uint32_t sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  const std::uint32_t half = sectors / 2 / 100 * 100;
  check_once_failing("once", 1, 0, half, a.once);
  check_once_failing("once", 16, half, sectors / 100 * 100, a.once);
  check_clean_speed(a.device, image);
  check_eject_and_change(image, image2);
  std::printf("VM-GUEST %s\n", g_failures == 0 ? "PASS" : "FAIL");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace vmguest

using namespace vmguest;

// Station mode: what `telvorn watch` asks of a device, over three discs the
// host's monitor puts in (VM-CHANGE-NOW N: disc N) after each eject: the
// wait for the next disc (TEST UNIT READY, a generation not the one done),
// the disc's volume label read, START STOP UNIT. "VM-STATION N LABEL".
int station_main(const Args& a) {
  std::string error;
  std::unique_ptr<platform::DriveProvider> d = platform::open_device_drive(a.device, error);
  check(d != nullptr, "the device opens: " + error);
  if (!d) return 1;
  std::optional<std::uint32_t> done;
  for (int n = 1; n <= 3; ++n) {
    if (n > 1) std::printf("VM-CHANGE-NOW %d\n", n);
    std::fflush(stdout);
    bool in = false;
    int waits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (; waits < 60 && !in; ++waits) in = d->wait_for_disc(done ? *done : UINT32_MAX, 500);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    check(in, "disc " + std::to_string(n) + " is seen within 30 s (" + std::to_string(waits) + " waits)");
    if (!in) break;
    std::vector<std::uint8_t> pvd(SECTOR);
    const int rc = d->read(16, 1, pvd.data());
    check(rc == 0, "disc " + std::to_string(n) + ": sector 16 reads");
    std::string label(reinterpret_cast<const char*>(pvd.data()) + 40, 32);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    std::printf("VM-STATION %d %s %.1f\n", n, label.c_str(), waited);
    done = d->media_generation();
    const bool out = d->eject();
    check(out, "disc " + std::to_string(n) + " is ejected (START STOP UNIT)");
    // Out means out: the drive has no disc until the host puts one in.
    check(!d->wait_for_disc(*done, 600), "disc " + std::to_string(n) + ": no disc is seen after the eject");
  }
  std::printf("VM-GUEST %s\n", g_failures == 0 ? "PASS" : "FAIL");
  return g_failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  const Args a = parse_args(argc, argv);
  if (a.device.empty() || a.image.empty() || (a.bad.empty() && (a.mode == "drive" || a.mode == "blk")) ||
      (a.once.empty() && a.mode == "scsi_debug")) {
    std::fprintf(stderr, "usage: telvorn_vm_guest --device DEV --image ISO --tree FILE --bad LIST ...\n");
    return 2;
  }
  const std::vector<std::uint8_t> image = read_file(a.image);
  check(!image.empty() && image.size() % SECTOR == 0, "the image " + a.image + " is read");
  if (image.empty()) return 1;
  const auto sectors = static_cast<std::uint32_t>(image.size() / SECTOR);
  // The program's machine on the headless screen and the real clock.
  const auto clock = platform::make_real_clock();
  platform::HeadlessFrontend frontend;
  platform::reset_machine(clock.get(), &frontend);
  platform::reset_graphics();
  ui::reset_settings();
  ui::measure_screen();
  ui::alloc_screen_buffers();
  cdrom::reset_disc_info();
  static std::uint8_t sector_memory[platform::SECTOR_BUFFER_SIZE];
  platform::sector_buffer() = sector_memory;
  platform::set_critical_error_handler([](int, int) {
    ++g_critical_prompts;
    return static_cast<int>(platform::CRITICAL_FAIL);
  });
  if (a.mode == "media") return media_main(a, image);
  if (a.mode == "station") return station_main(a);
  if (a.mode == "scsi_debug") return scsi_debug_main(a, image);

  // A virtio-blk disk (mode blk) answers no SCSI command: the provider reads
  // it by its fallback, one direct read a piece.
  const bool blk = a.mode == "blk";
  if (blk) {
    std::string error;
    auto disk = platform::open_device_drive(a.device, error);
    check(disk != nullptr, "the disk opens" + (disk ? "" : ": " + error));
    if (disk) platform::add_drive(std::move(disk));
  } else {
    // The drive, found as the program finds the machine's drives when none is
    // named: it becomes D:, and the image file E:.
    const auto paths = platform::machine_optical_drive_paths();
    std::string found;
    for (const auto& p : paths) found += " " + p;
    check(paths.size() == 1 && paths[0] == a.device, "the machine's optical drives are found:" + found);
    const int added = platform::add_machine_optical_drives();
    check(added == 1, "the drive is added to the drive table (" + std::to_string(added) + ")");
  }
  platform::DriveProvider* device = platform::drive_at(0);
  if (device == nullptr) {
    std::printf("VM-GUEST FAIL\n");
    return 1;
  }
  const std::string desc = device->description(), shortname = device->short_name();
  std::printf("VM-INFO drive D: \"%s\", short name \"%s\", %u sectors\n", desc.c_str(), shortname.c_str(),
              device->sector_count());
  if (blk)
    check(desc.find("SCSI commands refused: O_DIRECT reads") != std::string::npos,
          "the disk refuses SCSI commands and is read by O_DIRECT reads");
  else
    check(desc.find(a.product) != std::string::npos && desc.find(a.vendor) != std::string::npos,
          "the drive is named by its INQUIRY vendor \"" + a.vendor + "\" and model \"" + a.product + "\"");
  check(!shortname.empty() && shortname.size() <= 8, "the short name has 1 to 8 characters");
  check(device->sector_count() == sectors,
        "the medium has the image's " + std::to_string(sectors) + " sectors");

  // The drive's table of contents through SG_IO: QEMU's drives answer
  // READ TOC; the disc is one data track of the image's sectors. A disk
  // has none: the disc is then one data track of its size.
  std::string listed;
  const std::vector<platform::Track> toc = device->tracks();
  for (const platform::Track& t : toc)
    listed += " " + std::to_string(t.number) + "/" + std::to_string(t.session) + ":" + std::to_string(t.first) + "+" +
              std::to_string(t.length) + (t.audio ? " audio" : " data");
  std::printf("VM-INFO tracks:%s\n", listed.c_str());
  check(blk ? toc.empty()
            : toc.size() == 1 && toc[0].number == 1 && toc[0].session == 1 && toc[0].first == 0 && !toc[0].audio &&
                  toc[0].length == sectors,
        (blk ? "the disk has no table of contents:" : "READ TOC gives one data track of the image's sectors:") + listed);

  check_single_sectors(*device, image, a.bad);
  check_pieces(*device, image, a.bad);
  if (!blk) check_mmc(*device, a.device, image, a.bad);

  // From here on the drive is read through a counter of failing reads.
  std::string error;
  platform::clear_drives();
  auto reopened = platform::open_device_drive(a.device, error);
  check(reopened != nullptr, "the drive opens again" + (reopened ? "" : ": " + error));
  if (!reopened) return 1;
  auto counter = std::make_unique<CountingDrive>(std::move(reopened), a.bad);
  g_counter = counter.get();
  platform::add_drive(std::move(counter));
  auto img = platform::open_iso_image(a.image, error);
  check(img != nullptr, "the image provider opens " + a.image + (img ? "" : ": " + error));
  if (img) platform::add_drive(std::move(img));
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  check_driver_layer(image, a.bad);
  std::printf("VM-INFO the drive %s where a multi-sector read failed\n", g_unlocated ? "does not say" : "says");
  // On the disk the kernel counts the reads it was sent: as many as the
  // provider was asked for, so none was sent behind the scan.
  const std::uint64_t kernel_before = blk ? kernel_reads(a.device) : 0;
  const std::uint32_t asked_before = g_counter->reads;
  for (int reaction : {1, 16}) check_block_loop(reaction, sectors, a.block, a.bad);
  if (blk) {
    const std::uint64_t sent = kernel_reads(a.device) - kernel_before, asked = g_counter->reads - asked_before;
    std::printf("VM-INFO block loops: %llu reads asked of the provider, %llu reads completed by the disk\n",
                static_cast<unsigned long long>(asked), static_cast<unsigned long long>(sent));
    check(sent == asked, "the fallback sends one read a piece and none behind the scan (" + std::to_string(asked) +
                             " asked, " + std::to_string(sent) + " sent)");
  }
  for (int reaction : {1, 16}) check_scan_command(reaction, sectors, a.block, a.bad);
  check_tree(a.tree);

  std::printf("VM-GUEST %s\n", g_failures == 0 ? "PASS" : "FAIL");
  return g_failures == 0 ? 0 : 1;
}
