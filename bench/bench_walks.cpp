// The disc walks: Create file of contents, Summary size and the search of
// files with error sectors.
//
//   bench_walks demo [REPS]   the demo drive on the real clock: seconds of
//                             the contents list and of the bad-file search
//                             (the table holding the demo's unreadable runs,
//                             as a scan of the demo disc leaves it).
//   bench_walks discs [REPS]  discs written by xorriso now (20,000 files in
//                             one directory, 200 x 100 files, a 30-level
//                             tree): drive reads of each walk against the
//                             directory and descriptor sectors, seconds, and
//                             the contents list against `isoinfo -l` on the
//                             same image, interleaved; each line of
//                             contents.lst checked against xorriso's
//                             report_lba.
//   bench_walks names [REPS]  Rock Ridge + Joliet discs written now (20,000
//                             files in one directory, 200 x 1000 files, a
//                             30-level tree): the named walk of the
//                             command-line reports against Summary size (the
//                             walk of the DOS names) in time and drive
//                             sectors, and `telvorn contents` against
//                             `isoinfo -R -l`, interleaved; peak memory of
//                             `telvorn contents` and `info` (/usr/bin/time -v)
//                             on 200,000 files and on 1,000,000 in one
//                             directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "contents/contents_list.h"
#include "contents/walk.h"
#include "platform/cdfs/dir_cache.h"
#include "platform/dos/buffers.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/frontends/headless.h"
#include "report/disc_entries.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times come from the monotonic steady clock, so a change of the system time during a run does not
// distort them.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs a shell command to its end and returns its standard output; standard error is caught where
// the command itself redirects it. Reading to end of file and then pclose make the call wait for
// the command, which is why the timed tools can be measured around it. The exit status is not
// kept, and a failed popen gives an empty string, so callers judge by the text or the files left
// behind.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 has size 4 and returns v[2], which is 3. An empty list gives
// 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Counts what reaches the drive: requests and sectors.
class CountingDrive final : public platform::DriveProvider {
 public:
  // Takes over the inner drive; the callers keep a raw pointer to the counter, good for as long as
  // the machine holds the drive.
  explicit CountingDrive(std::unique_ptr<platform::DriveProvider> inner) : inner_(std::move(inner)) {}
  // Counts before forwarding, so a read that fails is counted too. One call for 16 sectors adds 1
  // to requests and 16 to sectors.
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    ++requests;
    sectors += count;
    return inner_->read(start, count, buf);
  }
  std::string short_name() const override { return inner_->short_name(); }
  std::string description() const override { return inner_->description(); }
  std::uint32_t sector_count() override { return inner_->sector_count(); }
  // Running totals since construction, never reset here: a caller either takes differences or
  // wraps a new drive.
  std::uint64_t requests = 0, sectors = 0;

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
};

// The machine is handed plain pointers to these three, so they live at file scope, past the end of
// each run.
platform::HeadlessFrontend frontend;
std::unique_ptr<platform::Clock> real_clock;
std::vector<std::uint8_t> sector_memory;

// Needed once before the first use_drive of a mode. The sector buffer's address is taken after
// assign, which may move the memory of the vector; a later resize would need the pointer set
// again.
void start_machine() {
  real_clock = platform::make_real_clock();
  platform::reset_machine(real_clock.get(), &frontend);
  ui::reset_settings();
  ui::measure_screen();
  ui::alloc_screen_buffers();
  sector_memory.assign(platform::SECTOR_BUFFER_SIZE, 0);
  platform::sector_buffer() = sector_memory.data();
  cdrom::reset_disc_info();
}

// Makes the given drive the sole one. The old drives go first, so that index 0 selects the new
// one, and the disc information and any pending error of the previous disc are cleared before a
// walk begins. Pointers to a counter put in by an earlier call must not be used after this.
void use_drive(std::unique_ptr<platform::DriveProvider> drive) {
  platform::clear_drives();
  platform::add_drive(std::move(drive));
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  cdrom::reset_disc_info();
  platform::pending_error().store(0);
}

// The cache is dropped and the error cleared before the clock starts, so neither is part of the
// time. An error of the walk stays in pending_error for the caller to read.
double time_contents() {
  platform::cdfs::directory_cache().drop();  // every run starts as on a disc just put in
  platform::pending_error().store(0);
  const auto t0 = Clock::now();
  contents::write_contents_list("D:");
  return seconds_since(t0);
}

// Same preparation as time_contents, so the two walks can be compared; it is also the DOS-name
// side of run_names.
double time_summary() {
  platform::cdfs::directory_cache().drop();
  platform::pending_error().store(0);
  const auto t0 = Clock::now();
  contents::show_summary_size();
  return seconds_since(t0);
}

// The key is queued ahead of the search because nobody is there to press it once the search has
// begun, and before the clock starts.
double time_bad_files() {
  platform::cdfs::directory_cache().drop();
  platform::pending_error().store(0);
  frontend.key(0x011B);  // leaves the table of found files
  const auto t0 = Clock::now();
  scan::search_bad_files("D:");
  return seconds_since(t0);
}

int run_demo(int reps) {
  const std::string profile = std::string(TELVORN_DEMO_DIR) + "/demo.drive";
  start_machine();
  std::string error;
  auto drive = platform::open_simulated_drive(profile, error);
  if (!drive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The unreadable runs are copied out while the drive can still be reached as a SimulatedDrive;
  // once it is moved into the counter, just the general drive interface is visible.
  auto* sim = dynamic_cast<platform::SimulatedDrive*>(drive.get());
  const auto runs = sim->profile().unreadable;
  auto counting = std::make_unique<CountingDrive>(std::move(drive));
  CountingDrive* counted = counting.get();
  use_drive(std::move(counting));
  scan::bad_table_clear();
  // Runs are inclusive at both ends, hence the + 1: sectors 100 to 109 go in as first 100, count
  // 10.
  for (const auto& [first, last] : runs) scan::add_bad_range(first, static_cast<std::uint16_t>(last - first + 1));
  std::vector<double> contents_s, bad_s;
  std::uint64_t contents_reads = 0, bad_reads = 0;
  for (int i = 0; i < reps; ++i) {
    // One counting drive serves all repetitions, so the reads of a walk are the difference of the
    // running total. The value printed is that of the last repetition, while the seconds are taken
    // over all of them.
    std::uint64_t before = counted->requests;
    contents_s.push_back(time_contents());
    contents_reads = counted->requests - before;
    // Must be looked at here, since time_bad_files clears the pending error before it starts.
    if (platform::pending_error() != 0) std::printf("contents posted %d\n", platform::pending_error().load());
    before = counted->requests;
    bad_s.push_back(time_bad_files());
    bad_reads = counted->requests - before;
    if (platform::pending_error() != 0) std::printf("bad files posted %d\n", platform::pending_error().load());
  }
  std::printf("demo drive, real clock, %d reps; drive reads of one run: contents %llu, bad-file search %llu\n", reps,
              static_cast<unsigned long long>(contents_reads), static_cast<unsigned long long>(bad_reads));
  std::printf("  create file of contents: median %.3f s (min %.3f, max %.3f)\n", median(contents_s),
              *std::min_element(contents_s.begin(), contents_s.end()), *std::max_element(contents_s.begin(), contents_s.end()));
  std::printf("  bad-file search:         median %.3f s (min %.3f, max %.3f), %u entries, %u found\n", median(bad_s),
              *std::min_element(bad_s.begin(), bad_s.end()), *std::max_element(bad_s.begin(), bad_s.end()),
              static_cast<unsigned>(scan::bad_files().examined_count), static_cast<unsigned>(scan::bad_files().found_count));
  return 0;
}


// --- discs written now ---

struct DiscCase {
  const char* name;
  // Names here are upper case, within 8.3 and free of blanks. contents_mismatches relies on that:
  // it compares whole paths with xorriso's and splits the lines of the list at blanks.
  const char* make_tree;  // python3 code run in the tree's root folder
};
const DiscCase DISC_CASES[] = {
    {"20000 files in one directory",
     "for i in range(20000): open('F%05d.DAT' % i, 'w').write('x')"},
    {"200 directories x 100 files",
     "import os\n"
     "for d in range(200):\n"
     "  os.mkdir('D%03d' % d)\n"
     "  for f in range(100): open('D%03d/F%03d.DAT' % (d, f), 'w').write('x')"},
    {"30-level tree",
     "import os\n"
     "p = '.'\n"
     "for i in range(1, 31):\n"
     "  p += '/LEVEL_%02d' % i\n"
     "  os.mkdir(p)\n"
     "  open(p + '/FILE%02d.DAT' % i, 'w').write('x' * i)"},
};

// The script lies beside the root folder and not in it, so that it does not end up on the disc; it
// is run from inside the root, hence ../tree.py.
std::string make_disc(const std::string& dir, const DiscCase& c) {
  const std::string root = dir + "/root";
  const std::string iso = dir + "/disc.iso";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // script before python3 reads it.
  std::ofstream(dir + "/tree.py") << c.make_tree << "\n";
  capture("mkdir -p '" + root + "' && cd '" + root + "' && python3 ../tree.py");
  // ISO 9660 allows eight directory levels, and mkisofs-style writers move deeper directories
  // elsewhere by default. The option keeps the 30-level tree nested as it was made, so its paths
  // stay comparable.
  capture("xorriso -as mkisofs -quiet -disable-deep-relocation -o '" + iso + "' '" + root + "' 2>&1");
  return iso;
}

// Sectors of every directory (the "." records isoinfo lists) and of the
// volume descriptors up to the terminator.
std::uint64_t directory_sectors(const std::string& iso) {
  // Each listing opens with a heading, and the first entry after it is the directory's own record,
  // whose size field is the length of the directory. Adding up those entries counts each directory
  // once; the later lines of a listing, subdirectories included, are passed over.
  std::istringstream in(capture("isoinfo -l -i '" + iso + "' 2>/dev/null"));
  std::string line;
  std::uint64_t sectors = 0;
  bool first_of_listing = false;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      first_of_listing = true;
      continue;
    }
    // A blank or very short line leaves the flag set, so the search for the directory's own record
    // goes on with the next line.
    if (!first_of_listing || line.size() < 10) continue;
    first_of_listing = false;
    std::istringstream f(line);
    std::string mode, links, uid, gid;
    std::uint64_t size = 0;
    f >> mode >> links >> uid >> gid >> size;
    // Rounds up to whole 2048-byte sectors: 2048 bytes make 1 sector, 2049 make 2.
    sectors += (size + 2047) / 2048;
  }
  return sectors;
}

// Volume descriptors start at sector 16. The sector that ends the loop is counted as well: with a
// primary descriptor in 16 and the terminator in 17 the result is 2. The upper limit keeps the
// count to 32 at most.
std::uint64_t descriptor_sectors(const std::string& iso) {
  std::ifstream in(iso, std::ios::binary);
  std::uint64_t n = 0;
  for (std::uint32_t lba = 16; lba < 48; ++lba) {
    // Zeroed on each round, so a read past the end of the image fails the CD001 comparison and
    // ends the loop.
    char d[7] = {};
    in.seekg(static_cast<std::streamoff>(lba) * 2048);
    in.read(d, 6);
    ++n;
    // Type 255 is the set terminator. The cast matters where char is signed, as the byte would
    // otherwise compare as -1.
    if (static_cast<unsigned char>(d[0]) == 255 || std::memcmp(d + 1, "CD001", 5) != 0) break;
  }
  return n;
}

struct Walked { double seconds; std::uint64_t sectors, requests; int error; };

// Wraps the image in a new counting drive for each call, so the counts start at zero. Whatever
// use_drive itself reads from the disc is counted too, but the seconds cover what the walk
// function times. The counts and the error are read before another call can replace the drive.
Walked walk_on(const std::string& iso, double (*walk)()) {
  std::string error;
  auto counting = std::make_unique<CountingDrive>(platform::open_iso_image(iso, error));
  CountingDrive* drive = counting.get();
  use_drive(std::move(counting));
  const double s = walk();
  return {s, drive->sectors, drive->requests, platform::pending_error().load()};
}

// contents.lst against xorriso's report_lba: lines that differ, both ways.
int contents_mismatches(const std::string& iso, std::size_t& lines) {
  // Both maps go from a full DOS path to "sector size" as text, so one string comparison checks
  // position and length together.
  std::map<std::string, std::string> truth, ours;
  std::istringstream x(capture("xorriso -indev '" + iso + "' -find / -type f -exec report_lba 2>/dev/null"));
  std::string line;
  while (std::getline(x, line)) {
    unsigned xt = 0, lba = 0, blocks = 0;
    unsigned long long size = 0;
    char path[2048] = {};
    // Lines that do not give all five fields, such as headings, are skipped. The width 2047 leaves
    // room for the closing zero in path.
    if (std::sscanf(line.c_str(), "File data lba: %u , %u , %u , %llu , '%2047[^']'", &xt, &lba, &blocks, &size, path) != 5)
      continue;
    // Brings xorriso's path into the form of the list: /D000/F001.DAT becomes D:\D000\F001.DAT.
    std::string name = "D:";
    for (const char* p = path; *p; ++p) name += *p == '/' ? '\\' : *p;
    truth[name] = std::to_string(lba) + " " + std::to_string(size);
  }
  // Reads the list that the latest contents walk left in the current folder, so it must be called
  // after time_contents has run on the same image.
  std::ifstream in("contents.lst", std::ios::binary);
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, sector, length;
    f >> name >> sector >> length;
    ours[name] = sector + " " + length;
  }
  lines = ours.size();
  int bad = 0;
  // A file missing from the list or listed with another sector or size counts once; the next loop
  // adds names that xorriso does not know. With A and B on the disc, and B listed wrongly beside
  // an unknown C, the result is 3. Testing count first keeps ours[name] from inserting an empty
  // entry.
  for (const auto& [name, value] : truth) bad += ours.count(name) == 0 || ours[name] != value;
  for (const auto& [name, value] : ours) bad += truth.count(name) == 0;
  return bad;
}

// Returns 0 when every check held, 3 when one or more failed and 1 when no temporary folder could
// be made. The times against isoinfo are printed but do not decide the result.
int run_discs(int reps) {
  start_machine();
  scan::bad_table_clear();
  scan::add_bad_range(0xFFFFFF00u, 1);  // meets no file: the search walks everything
  std::printf("discs written by xorriso now; %d interleaved reps of contents vs isoinfo -l\n", reps);
  int failures = 0;
  for (const DiscCase& c : DISC_CASES) {
    char tmpl[] = "/tmp/telvorn_disc.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) return 1;
    const std::string iso = make_disc(dir, c);
    const std::uint64_t dirs = directory_sectors(iso), descriptors = descriptor_sectors(iso);
    // What a walk has to read if it fetches each directory and descriptor sector once.
    const std::uint64_t budget = dirs + descriptors;
    std::printf("\n%s: %llu directory sectors + %llu descriptor sectors\n", c.name,
                static_cast<unsigned long long>(dirs), static_cast<unsigned long long>(descriptors));
    struct Named { const char* name; double (*walk)(); };
    // The contents walk comes first, and its list is what contents_mismatches checks below.
    const Named walks[] = {{"create file of contents", time_contents}, {"summary size", time_summary},
                           {"bad-file search", time_bad_files}};
    for (const Named& w : walks) {
      const Walked r = walk_on(iso, w.walk);
      const double ratio = static_cast<double>(r.sectors) / static_cast<double>(budget);
      std::printf("  %-24s %7llu sectors in %7llu reads = %.3f x budget, %.3f s%s\n", w.name,
                  static_cast<unsigned long long>(r.sectors), static_cast<unsigned long long>(r.requests), ratio,
                  r.seconds, r.error ? " (error posted)" : "");
      // Allows a tenth over the budget: of a budget of 100 sectors 110 pass and 111 fail. A walk
      // adds at most 1, even when it also posted an error.
      failures += ratio > 1.1 || r.error != 0;
    }
    std::size_t lines = 0;
    const int bad = contents_mismatches(iso, lines);
    std::printf("  contents.lst: %zu lines, %d differ from report_lba\n", lines, bad);
    failures += bad != 0;

    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < reps; ++i) {
      ours.push_back(walk_on(iso, time_contents).seconds);
      const auto t0 = Clock::now();
      capture("isoinfo -l -i '" + iso + "' >/dev/null 2>&1");
      theirs.push_back(seconds_since(t0));
      // Each ratio is taken from two runs next to each other in time, so a slow spell of the
      // machine tends to touch both sides. The isoinfo side includes starting the shell and the
      // process.
      ratios.push_back(ours.back() / theirs.back());
    }
    std::printf("  contents %.4f s, isoinfo -l %.4f s (medians); ratio median %.2f, spread %.2f..%.2f\n", median(ours),
                median(theirs), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    // Lets go of the drive on the image before the folder holding it is deleted.
    platform::clear_drives();
    capture(std::string("rm -rf '") + dir + "'");
  }
  return failures == 0 ? 0 : 3;
}

// --- names ---

double time_named() {
  // Works like the other timed walks so that walk_on can take it, but walk_disc reports failure by
  // its return value; that is turned into a pending error, where walk_on looks. The tree is freed
  // after the return value has been worked out, so freeing it is not in the time.
  platform::cdfs::directory_cache().drop();
  platform::pending_error().store(0);
  report::DiscTree tree;
  const auto t0 = Clock::now();
  if (report::walk_disc(tree, true) != 0) platform::pending_error().store(1);
  return seconds_since(t0);
}

std::string telvorn_binary() { return std::string(TELVORN_DEMO_DIR) + "/../src/telvorn"; }

// Peak resident set of `telvorn COMMAND` on the image, in KiB.
long peak_kib(const std::string& command, const std::string& iso) {
  // time -v writes its report to standard error. The order of the redirections matters: standard
  // error goes to the pipe first, then standard output is thrown away; the other way round both
  // would be lost.
  const std::string out =
      capture("/usr/bin/time -v '" + telvorn_binary() + "' " + command + " '" + iso + "' 2>&1 >/dev/null");
  const std::size_t at = out.find("Maximum resident set size (kbytes): ");
  // 36 is the length of the label searched for, so the number is read from just behind it. Without
  // the label the result is -1, which run_names counts as a failure.
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 36);
}

struct NamedCase {
  const char* name;
  const char* make_tree;
  const char* writer;
  bool walks;  // timed against the DOS walk; else only memory
  // Upper bound of the peak memory in KiB; 0 means that memory is not measured for this disc.
  long max_kib;
};
// Blanks, lower case and long names do not fit 8.3, so the DOS names on these discs differ from
// the Rock Ridge and Joliet ones, and the named walk has longer names to deal with than the DOS
// walk.
const NamedCase NAMED_CASES[] = {
    {"20000 files in one directory", "for i in range(20000): open('file number %05d.dat' % i, 'w').write('x')",
     "xorriso -as mkisofs -quiet -R -J", true, 0},
    {"200 directories x 1000 files",
     "import os\n"
     "for d in range(200):\n"
     "  os.mkdir('directory %03d' % d)\n"
     "  for f in range(1000): open('directory %03d/file %04d.dat' % (d, f), 'w').write('x')",
     "genisoimage -quiet -R -J", true, 64 * 1024},
    {"30-level tree",
     "import os\n"
     "p = '.'\n"
     "for i in range(1, 31):\n"
     "  p += '/level %02d' % i\n"
     "  os.mkdir(p)\n"
     "  open(p + '/file %02d.dat' % i, 'w').write('x' * i)",
     "xorriso -as mkisofs -quiet -R -J -disable-deep-relocation", true, 0},
    {"1000000 files in one directory",
     "import os\n"
     "for i in range(1000000): os.close(os.open('%07d file number.dat' % i, os.O_CREAT | os.O_WRONLY))",
     "genisoimage -quiet -R -J", false, 400 * 1024},
};

int run_names(int reps) {
  start_machine();
  std::printf("Rock Ridge + Joliet discs written now; %d interleaved reps\n", reps);
  int failures = 0;
  for (const NamedCase& c : NAMED_CASES) {
    char tmpl[] = "/tmp/telvorn_names.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) return 1;
    const std::string root = std::string(dir) + "/root", iso = std::string(dir) + "/disc.iso";
    std::ofstream(std::string(dir) + "/tree.py") << c.make_tree << "\n";
    capture("mkdir -p '" + root + "' && cd '" + root + "' && python3 ../tree.py");
    capture(std::string(c.writer) + " -o '" + iso + "' '" + root + "' 2>&1");
    // The image is complete by now; the tree goes at once, so that up to a million files do not
    // stay on the disk during the measurements.
    capture("rm -rf '" + root + "'");
    std::printf("\n%s (%s)\n", c.name, c.writer);
    if (c.walks) {
      std::vector<double> dos_s, named_s, ratios, tools;
      std::vector<double> ours, theirs;
      // Overwritten in each repetition: the sector counts below are those of the last one, while
      // the times are medians over all.
      Walked dos{}, named{};
      for (int i = 0; i < reps; ++i) {
        dos = walk_on(iso, time_summary);
        named = walk_on(iso, time_named);
        dos_s.push_back(dos.seconds);
        named_s.push_back(named.seconds);
        ratios.push_back(named.seconds / dos.seconds);
        // From here both sides are whole processes started through the shell, unlike the two walks
        // above, which run inside the benchmark.
        auto t0 = Clock::now();
        capture("'" + telvorn_binary() + "' contents '" + iso + "' >/dev/null 2>&1");
        ours.push_back(seconds_since(t0));
        t0 = Clock::now();
        capture("isoinfo -R -l -i '" + iso + "' >/dev/null 2>&1");
        theirs.push_back(seconds_since(t0));
        tools.push_back(ours.back() / theirs.back());
      }
      const double sector_ratio = static_cast<double>(named.sectors) / static_cast<double>(dos.sectors);
      std::printf("  named walk %.4f s, DOS walk %.4f s (medians); ratio median %.2f, spread %.2f..%.2f\n",
                  median(named_s), median(dos_s), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
      std::printf("  drive sectors: named walk %llu in %llu reads, DOS walk %llu in %llu reads = %.3f x%s\n",
                  static_cast<unsigned long long>(named.sectors), static_cast<unsigned long long>(named.requests),
                  static_cast<unsigned long long>(dos.sectors), static_cast<unsigned long long>(dos.requests), sector_ratio,
                  named.error || dos.error ? " (error posted)" : "");
      std::printf("  telvorn contents %.4f s, isoinfo -R -l %.4f s (medians); ratio median %.2f, spread %.2f..%.2f\n",
                  median(ours), median(theirs), median(tools), *std::min_element(tools.begin(), tools.end()),
                  *std::max_element(tools.begin(), tools.end()));
      // All bounds of a disc together add at most 1. The named walk may take 1.2 times the time
      // and sectors of the DOS walk, and the command 3 times as long as isoinfo: medians of 0.13 s
      // against 0.10 s in every pair would fail.
      failures += median(ratios) > 1.2 || sector_ratio > 1.2 || median(tools) > 3.0 || named.error || dos.error;
    }
    // info lists the root for the DOS search as well (the disc's format).
    for (const char* command : {"contents", "contents --json", "info"}) {
      // The bound is the same for all three commands, so the first round already ends the loop.
      if (c.max_kib == 0) break;
      const long kib = peak_kib(command, iso);
      std::printf("  peak memory of telvorn %s: %.1f MiB (bound %.0f MiB)\n", command, static_cast<double>(kib) / 1024.0,
                  static_cast<double>(c.max_kib) / 1024.0);
      // A bound of 64 * 1024 is 65,536 KiB: a peak of 65,536 passes and 65,537 fails.
      failures += kib < 0 || kib > c.max_kib;
    }
    platform::clear_drives();
    capture(std::string("rm -rf '") + dir + "'");
  }
  return failures == 0 ? 0 : 3;
}

}  // namespace

// Exit codes: 0 when the run passed, 1 when something could not be set up, 2 for an unknown mode,
// 3 when a check of discs or names failed.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "demo";
  // The default of 3 holds for the demo; the other two modes raise anything lower to 9, so their
  // medians rest on at least nine pairs.
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  char tmpl[] = "/tmp/telvorn_bench_walks.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr || chdir(dir) != 0) return 1;  // contents.lst and files.lst go here
  int rc = 2;
  if (mode == "demo") rc = run_demo(reps);
  if (mode == "discs") rc = run_discs(std::max(reps, 9));
  if (mode == "names") rc = run_names(std::max(reps, 9));
  // The drives are dropped while the objects they were set up with still exist, and before the
  // working folder is removed.
  platform::clear_drives();
  capture(std::string("rm -rf '") + dir + "'");
  return rc;
}
