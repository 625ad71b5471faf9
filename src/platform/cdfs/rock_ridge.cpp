/*
 * Collects the Rock Ridge facts of one directory record by walking its System Use entries and then
 * the continuation areas they point to. read_rock_ridge finds where the area begins, hands the
 * bytes to parse_entries, and repeats that for each continuation until a run leaves none. The runs
 * add to the same RockRidge, so a name or link target split across them joins up. has_susp
 * examines the root's own record and yields the skip count that read_rock_ridge takes.
 */
#include "platform/cdfs/rock_ridge.h"

#include <cstring>
#include <vector>

#include "platform/machine/little_endian.h"

namespace platform::cdfs {
namespace {

// A chain of continuation areas longer than this is taken as a loop.
constexpr int MAX_CONTINUATIONS = 64;

// NM pieces are joined in order; the flag that says more follow adds nothing.
constexpr std::uint8_t NM_CURRENT = 0x02, NM_PARENT = 0x04;
constexpr std::uint8_t SL_CURRENT = 0x02, SL_PARENT = 0x04, SL_ROOT = 0x08;
// Set on a component whose text goes on in the next one, so no '/' may come between the two.
constexpr std::uint8_t SL_COMPONENT_CONTINUE = 0x01;

// A length of 0 means no continuation, which is what ends the loop in read_rock_ridge.
struct Continuation {
  std::uint32_t block = 0, offset = 0, length = 0;
};

bool sig(const std::uint8_t* e, const char* s) { return e[0] == s[0] && e[1] == s[1]; }

// One run of entries; a CE entry found in it is left in *next.
void parse_entries(const std::uint8_t* p, std::size_t n, RockRidge& out, bool& link_continues,
                   Continuation* next) {
  std::size_t pos = 0;
  while (pos + 4 <= n) {
    const std::uint8_t* e = p + pos;
    const std::size_t len = e[2];
    // The length counts the four header bytes too. A smaller value, or one running past n, ends
    // the run and keeps what was found before it.
    if (len < 4 || pos + len > n) break;
    pos += len;
    if (sig(e, "ST")) break;
    // Only noted here: the rest of this run is parsed first, and of several CE entries the last
    // one counts.
    if (sig(e, "CE") && len >= 28) {
      *next = Continuation{le32(e + 4), le32(e + 12), le32(e + 20)};
    } else if (sig(e, "NM") && len >= 5) {
      out.any = true;
      if (e[4] & (NM_CURRENT | NM_PARENT)) continue;
      out.has_name = true;
      out.name.append(reinterpret_cast<const char*>(e + 5), len - 5);
    } else if (sig(e, "PX") && len >= 12) {
      out.any = true;
      out.has_mode = true;
      out.mode = le32(e + 4);
    } else if (sig(e, "PN")) {
      out.any = true;
      out.device = true;
    } else if (sig(e, "SL") && len >= 5) {
      out.any = true;
      out.symlink = true;
      std::size_t c = 5;
      while (c + 2 <= len) {
        const std::uint8_t flags = e[c];
        const std::size_t clen = e[c + 1];
        if (c + 2 + clen > len) break;
        // "usr" then "lib" gives "usr/lib", while a root component has already left its '/' and
        // gets no second one. link_continues belongs to the caller, so a component split over two
        // SL entries or two areas still joins without a separator.
        if (!link_continues && !out.link_target.empty() && out.link_target.back() != '/') out.link_target += '/';
        if (flags & SL_ROOT) out.link_target += '/';
        else if (flags & SL_PARENT) out.link_target += "..";
        else if (flags & SL_CURRENT) out.link_target += ".";
        else out.link_target.append(reinterpret_cast<const char*>(e + c + 2), clen);
        link_continues = (flags & SL_COMPONENT_CONTINUE) != 0;
        c += 2 + clen;
      }
    } else if (sig(e, "CL") && len >= 12) {
      out.any = true;
      out.child_link = true;
      out.child_extent = le32(e + 4);
    } else if (sig(e, "PL") && len >= 12) {
      out.any = true;
      out.parent_link = true;
      out.parent_extent = le32(e + 4);
    } else if (sig(e, "RE")) {
      out.any = true;
      out.relocated = true;
    } else if (sig(e, "RR") || sig(e, "TF") || sig(e, "SF") || sig(e, "ZF")) {
      out.any = true;
    }
  }
}

}  // namespace

std::size_t system_use_offset(const std::uint8_t* r) {
  const std::size_t name_len = r[REC_NAME_LENGTH];
  // An even name length takes one pad byte, an odd one none: lengths 4 and 5 both give REC_NAME +
  // 5.
  return REC_NAME + name_len + (name_len % 2 == 0 ? 1 : 0);
}

bool has_susp(const std::uint8_t* root_self, std::size_t len, std::uint8_t* skip) {
  const std::size_t at = system_use_offset(root_self);
  if (at + 7 > len) return false;
  const std::uint8_t* e = root_self + at;
  if (!sig(e, "SP") || e[2] < 7 || e[4] != 0xBE || e[5] != 0xEF) return false;
  *skip = e[6];
  return true;
}

int read_rock_ridge(const SectorReader& read, const Volume& v, const std::uint8_t* r, std::size_t len,
                    std::uint8_t skip, RockRidge& out) {
  out = RockRidge{};
  const std::size_t at = system_use_offset(r) + skip;
  // A record without System Use bytes is no error; out keeps its defaults.
  if (at >= len) return CDFS_OK;
  bool link_continues = false;
  Continuation next;
  parse_entries(r + at, len - at, out, link_continues, &next);
  const std::uint64_t volume_end = static_cast<std::uint64_t>(v.volume_sectors) * v.block_size;
  std::vector<std::uint8_t> area;
  for (int hops = 0; next.length != 0; ++hops) {
    const std::uint64_t start = static_cast<std::uint64_t>(next.block) * v.block_size + next.offset;
    // Not a failure for the caller: what was parsed so far stays in out, and the result is CDFS_OK
    // with damaged set.
    if (hops == MAX_CONTINUATIONS || next.length > 64 * SECTOR_BYTES || start + next.length > volume_end) {
      out.damaged = true;
      break;
    }
    const auto first = static_cast<std::uint32_t>(start / SECTOR_BYTES);
    const auto lead = static_cast<std::size_t>(start % SECTOR_BYTES);
    // Rounds up to whole sectors: were SECTOR_BYTES 2048, a lead of 2000 and a length of 100 would
    // need 2.
    const auto sectors = static_cast<std::uint32_t>((lead + next.length + SECTOR_BYTES - 1) / SECTOR_BYTES);
    area.resize(static_cast<std::size_t>(sectors) * SECTOR_BYTES);
    for (std::uint32_t i = 0; i < sectors; ++i)
      if (const int rc = read(first + i, 1, area.data() + static_cast<std::size_t>(i) * SECTOR_BYTES); rc != 0)
        return rc;
    const Continuation here = next;
    // Cleared before parsing, or a run without a CE entry would send the loop over the same area
    // again.
    next = Continuation{};
    parse_entries(area.data() + lead, here.length, out, link_continues, &next);
  }
  return CDFS_OK;
}

}  // namespace platform::cdfs
