// The simulated drive: a disc image (or a blank disc larger than its file)
// behind a model of a drive's mechanics. It is the ground truth of the timing
// tests and the drive of the demo, and the one place where faults are injected.
//
// The model (all of it deterministic):
// - Geometry. Sector 0 sits at radius R_IN = 25 mm; the track is a spiral of
//   1.6 um pitch written at 1.2 m/s (75 sectors per second at 1x), so sector s
//   lies at r(s) = sqrt(R_IN^2 + s * K) with K = 1.6e-3 mm * 16 mm / pi, the
//   area of one sector over pi. R_OUT = 58 mm is the outer edge of the
//   program area (about sector 336000).
// - Speed. speed = N means N x 150 KB/s (1 KB = 1024 bytes). CLV reads every
//   sector at N x; CAV spins at the rate that gives N x at R_OUT, so sector s
//   reads at N x r(s) / R_OUT (about 0.43 N at sector 0). The time of a run of
//   sectors is the integral of that rate: CLV n / (75 N) s; CAV
//   2 R_OUT (r(b) - r(a)) / (75 N K) s. The data also crosses the interface
//   (interface_kbps); the slower of the two counts. A read speed set
//   (set_read_speed, --speed N) caps the law at N x: CLV reads at the lower
//   of the two; CAV keeps its law up to the radius where it would pass N x
//   and reads at N x beyond.
// - Access. Moving the head from the sector under it to another one costs
//   settle + (full_stroke - settle) * |r(to) - r(from)| / (R_OUT - R_IN).
//   Rotational latency is folded into the settle time. Every request costs
//   overhead first.
// - Read-ahead cache of cache_kb. After each request the drive goes on
//   reading at the media rate from where the head is, while it is idle,
//   until it holds cache_kb of sectors after the last request, meets a
//   defective sector or the end of the disc. The cache holds the contiguous
//   sectors [lo, hi), at most cache_kb; the read-ahead evicts the lowest
//   (oldest) first. A request that starts inside it is served from it at the
//   interface rate; its rest is read from the media from hi on without a
//   seek. Any other request seeks from the head (at hi) to its start. A
//   request served wholly from the cache does not stop the read-ahead, and
//   the read-ahead then fills ahead of that request, even one behind an
//   earlier request: re-reading sector 0 keeps sector 1 on.
//   The cache never holds a defective sector.
// - Defects. An unreadable sector fails every read; a weak sector with k
//   fails k reads, the next read succeeds, and then the count starts over.
//   A read that meets a failing sector delivers the sectors before it, costs
//   error_ms more (the drive's own retries) and fails with ERROR_NOT_READY.
//   Sectors past the image read as zeros; sectors past `sectors` fail
//   without the error time, as a block address out of range does. With
//   `failures = unplaced` a failed read delivers nothing and names no
//   sector (QEMU's IDE and virtio-scsi drives, some real ones).
// - C2 sectors: each read that delivers one notes its C2 error bytes (with
//   use_c2 on); the read succeeds and costs no more.
// - Slow sectors (a disc that has begun to age): every slow sector a read
//   takes off the disc costs its extra milliseconds, and the read succeeds.
//   The read-ahead stops before one, so it is always read off the disc.
// - Time. Every request's modelled duration passes on the drive's clock:
//   a real clock sleeps until the request's modelled end (so the host's own
//   read time is absorbed), a virtual clock advances and costs no real time.
//   The drive's clock is the one handed to it, else the program's clock
//   (profile `clock = real`: real on a terminal, virtual in tests); with
//   `clock = virtual` it is a virtual clock of the drive's own whenever the
//   program runs on a real one, so reads cost no real time at all, and the
//   program's own timings then see almost none either.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "platform/machine/clock.h"

namespace platform {

// A simulated drive's profile: "key = value" lines, '#' starts a comment.
struct SimProfile {
  std::string name;            // name: home-screen name; default the profile's file name
  std::string image;           // image: path, relative to the profile's folder; empty = blank disc
  std::uint32_t sectors = 0;   // sectors: disc size; 0 = the image's size
  double speed_x = 8;          // speed: N x 150 KB/s
  bool cav = false;            // mode: CLV or CAV (P-CAV: CAV with pcav; Z-CLV: CLV with zones)
  double pcav_x = 0;           // pcav: a CAV drive's rise stops at N x and it reads on at that speed
  // zones: SECTOR:X, ... in disc order, the first at 0: a CLV drive reads at
  // X from SECTOR on (zoned CLV, a step up at each zone).
  std::vector<std::pair<std::uint32_t, double>> zones;
  double full_stroke_ms = 150; // full_stroke_ms: head from R_IN to R_OUT, settle included
  double settle_ms = 10;       // settle_ms: the least a seek costs
  double overhead_ms = 0.5;    // overhead_ms: every request
  double interface_kbps = 16384;  // interface_kbps: host transfer rate
  std::uint32_t cache_kb = 0;  // cache_kb: read-ahead cache
  double error_ms = 200;       // error_ms: what a failing read costs beyond the transfer
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unreadable;  // unreadable: first-last, inclusive
  std::map<std::uint32_t, std::uint32_t> weak;                      // weak: sector:failing reads
  struct SlowRun {
    std::uint32_t first = 0, last = 0;  // inclusive
    double extra_ms = 0;                // per sector read off the disc
    bool operator==(const SlowRun&) const = default;
  };
  std::vector<SlowRun> slow;  // slow: FIRST-LAST:MS (or SECTOR:MS)
  struct C2Run {
    std::uint32_t first = 0, last = 0;  // inclusive
    std::uint32_t bytes = 0;            // C2 error bytes of each of its sectors
    bool operator==(const C2Run&) const = default;
  };
  std::vector<C2Run> c2;  // c2: FIRST-LAST:N (or SECTOR:N)
  bool virtual_clock = false;  // clock: real (the program's clock) or virtual
  std::vector<Track> tracks;   // track: SESSION:FIRST-LAST:KIND (data, mode2, audio); none = the image's
  // failures: placed (the sectors before a failing one arrive) or unplaced
  // (a failed read delivers nothing and names no sector, as some drives do).
  bool unplaced_failures = false;
  // disc: PROFILE at SECONDS [out SECONDS], repeatable: a changer of these
  // discs (each a profile of its own, relative to the profile's folder), put
  // in at their times once the tray is free; see changer_drive.h.
  struct ChangerDisc {
    std::string profile;
    double insert_s = 0;
    double out_s = -1;  // none: it stays until ejected
  };
  std::vector<ChangerDisc> discs;
  // audio: yes (the default: audio sectors read as CD-DA) or no (a drive
  // that refuses READ CD of audio sectors: its audio tracks cannot be read).
  bool reads_audio = true;
};

// Parses profile text; `base_dir` resolves a relative image path. False with
// "LINE: reason" in error on the first fault.
bool parse_sim_profile(const std::string& text, const std::string& base_dir, SimProfile& out, std::string& error);

class SimulatedDrive final : public DriveProvider {
 public:
  static constexpr double R_IN_MM = 25.0;
  static constexpr double R_OUT_MM = 58.0;
  static constexpr double K_MM2 = 1.6e-3 * 16.0 / 3.14159265358979323846;

  // `backing` supplies the data of the sectors it holds (may be null: all
  // zeros). `clock` null: the machine's clock (or, with clock = virtual while
  // the machine runs a real one, a virtual clock of the drive's own).
  SimulatedDrive(SimProfile profile, std::unique_ptr<DriveProvider> backing, Clock* clock = nullptr);

  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override;
  std::string short_name() const override;
  std::string identity() const override;
  std::string description() const override;
  std::uint32_t sector_count() override { return sectors_; }
  // Caps the transfer law at x (0: the profile's own speed again).
  ReadSpeedAnswer set_read_speed(double x) override;
  // The profile's c2 sectors, noted as each read delivers them.
  bool use_c2(bool on, std::string& why) override;
  std::vector<C2Note> take_c2() override;
  // Audio sectors from the image; the c2 sectors of audio tracks noted
  // with C2 off as well, as a drive reading CD-DA gives their pointers.
  bool read_audio_sectors(bool on, std::string& why) override;
  std::vector<Track> tracks() override;
  bool last_failure_located() const override { return last_located_; }
  bool on_virtual_time() const override { return profile_.virtual_clock; }

  // The model's true values, for tests to compare measurements with.
  double radius_mm(std::uint32_t sector) const;
  double media_rate_kbps(std::uint32_t sector) const;                   // at that sector
  double media_time_us(std::uint32_t start, std::uint32_t count) const;  // reading a run off the disc
  double transfer_time_us(std::uint32_t start, std::uint32_t count) const;  // slower of media and interface
  double rate_kbps(std::uint32_t start, std::uint32_t count) const;     // over a run, no overhead
  double seek_time_us(std::uint32_t from, std::uint32_t to) const;
  double time_to_reach_us(std::uint32_t head, std::uint32_t target) const;  // overhead + seek
  double overhead_us() const { return profile_.overhead_ms * 1000.0; }
  std::uint32_t cache_sectors() const { return cache_sectors_; }
  std::uint32_t head_position();   // where the head is now (read-ahead included)
  const SimProfile& profile() const { return profile_; }
  Clock& clock();

 private:
  struct Cache { std::uint32_t lo, hi; };
  Cache cache_now(std::uint64_t now_us) const;
  std::uint32_t sectors_in_time(std::uint32_t from, double us) const;
  double clv_x(std::uint32_t sector) const;         // a CLV drive's speed there, the cap applied
  std::uint32_t zone_end(std::uint32_t sector) const;  // where a Z-CLV drive's zone of sector ends
  double cap() const;                               // the CAV law's cap: P-CAV or a set speed; 0 none
  double cap_sector() const;                        // where a CAV drive reaches the cap; HUGE_VAL: nowhere
  double cav_time_us(double a, double b) const;     // sectors [a, b) under the CAV law alone
  std::uint32_t first_defect(std::uint32_t from, std::uint32_t end) const;  // end if none
  std::uint32_t first_unreadable(std::uint32_t from) const;                // UINT32_MAX if none
  std::uint32_t first_failing(std::uint32_t from, std::uint32_t end);      // counts weak failures
  double slow_extra_us(std::uint32_t from, std::uint32_t end) const;      // of the slow sectors in [from, end)
  int deliver(std::uint32_t start, std::uint32_t count, std::uint8_t* buf);
  void note_c2(std::uint32_t from, std::uint32_t end);

  SimProfile profile_;
  std::unique_ptr<DriveProvider> backing_;
  Clock* clock_;
  VirtualClock own_clock_;
  std::uint32_t sectors_ = 0;
  std::uint32_t backing_sectors_ = 0;
  std::uint32_t cache_sectors_ = 0;
  double cap_x_ = 0;  // set_read_speed's cap; 0: none
  bool c2_on_ = false;
  bool last_located_ = true;
  std::vector<Track> audio_tracks_;  // while audio sectors are read
  std::vector<C2Note> c2_log_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bad_runs_;  // [first, end), sorted, merged
  std::map<std::uint32_t, std::uint32_t> weak_failed_;  // failures since the last success
  // Cache state: the read-ahead was at ra_pos_ at time ra_us_; the cache
  // starts at lo_; asked_end_ is the sector after the last one asked for.
  bool started_ = false;  // before the first request: head at 0, nothing cached
  std::uint32_t lo_ = 0, ra_pos_ = 0, asked_end_ = 0;
  std::uint64_t ra_us_ = 0;
};

// Reads a profile file and builds its drive (the image opened as any image,
// open_image). Null with a one-line reason on failure.
// A profile with `disc` lines is a changer of those discs.
std::unique_ptr<DriveProvider> open_simulated_drive(const std::string& profile_path, std::string& error);
// One disc's profile (no changer) as its drive.
std::unique_ptr<SimulatedDrive> open_simulated_disc(const std::string& profile_path, std::string& error);

}  // namespace platform
