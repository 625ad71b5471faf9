/*
 * Checks the mapfile code in both directions: text is parsed into byte areas, areas become sector
 * states or runs of bad sectors, and states are turned back into areas and text. Byte positions
 * and sector numbers meet at a sector size of 2048, so most expected values are one divided or
 * multiplied by the other. What the areas cannot express, such as the 'n' state, C2 ranges and the
 * disc's identity, travels in comment lines starting with "telvorn", and the tests follow it
 * through them. The last tests cover matching a map to a disc and finding untried read zones.
 */
#include "report/mapfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using report::BadRunEntry;
using report::MapArea;

// A mapfile as GNU ddrescue 1.27 writes it, with a bad area after trimming.
constexpr const char* DDRESCUE_MAP =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -b2048 disc.iso out.img disc.map\n"
    "# Start time:   2026-12-24 16:14:41\n"
    "# Current time: 2026-12-24 16:14:41\n"
    "# Finished\n"
    "# current_pos  current_status  current_pass\n"
    "0x00030000     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00001000  +\n"
    "0x00001000  0x00000800  -\n"
    "0x00001800  0x00000400  *\n"
    "0x00001C00  0x00000C00  +\n"
    "0x00002800  0x00000800  /\n"
    "0x00003000  0x0002F000  ?\n";

TEST(Mapfile, ReadsWhatDdrescueWrites) {
  report::Mapfile m;
  std::string error;
  ASSERT_TRUE(report::parse_mapfile(DDRESCUE_MAP, m, error)) << error;
  EXPECT_EQ(m.current_pos, 0x30000u);
  EXPECT_EQ(m.current_status, '+');
  EXPECT_EQ(m.current_pass, 1);
  // Areas stay in bytes and need not start or end on a sector boundary: 0x1800 with size 0x400 is
  // the first half of sector 3.
  const std::vector<MapArea> want = {{0, 0x1000, '+'},     {0x1000, 0x800, '-'}, {0x1800, 0x400, '*'},
                                     {0x1C00, 0xC00, '+'}, {0x2800, 0x800, '/'}, {0x3000, 0x2F000, '?'}};
  EXPECT_EQ(m.areas, want);
  // Sectors of 2048 bytes: 2 is bad, 3 is half non-trimmed (bad), 5 non-scraped.
  EXPECT_EQ(report::runs_of_areas(m, "-*/", 2048), (std::vector<BadRunEntry>{{2, 2, true}, {5, 1, true}}));
  // The status list selects the areas. Without '*', sector 3 drops out and the run shrinks from
  // two sectors to one.
  EXPECT_EQ(report::runs_of_areas(m, "-", 2048), (std::vector<BadRunEntry>{{2, 1, true}}));
  // Sector 3 is partly finished and partly not: not finished.
  const std::vector<char> s = report::sector_statuses(m, 8, 2048);
  // Eight sectors are asked for, so the '?' area, which reaches byte 0x32000, fills just the last
  // two places.
  EXPECT_EQ(std::string(s.begin(), s.end()), "++-*+/??");
}

TEST(Mapfile, OldFormatWithoutPassAndDecimalNumbers) {
  report::Mapfile m;
  std::string error;
  ASSERT_TRUE(report::parse_mapfile("# old\n4096 ?\n0 4096 +\n4096 2048 -\n", m, error)) << error;
  // The position line "4096 ?" has no third field, and the pass then defaults to 1.
  EXPECT_EQ(m.current_pass, 1);
  EXPECT_EQ(m.areas.size(), 2u);
}

// The reason is matched as a part of the error message, not as the whole of it.
struct BadText {
  const char* text;
  const char* reason;
};

TEST(Mapfile, RefusesWhatIsNoMapfileAndSaysWhere) {
  // Line numbers in the messages count comment lines too, as the C2 case shows. In the overflow
  // case 0xFFFFFFFFFFFFF800 + 0x1000 passes 2^64, so the area's end would wrap round to 0x800.
  const BadText cases[] = {
      {"", "no current-position line"},
      {"# only comments\n", "no current-position line"},
      {"hello world\n", "line 1: not a current-position line"},
      {"0x0 Q 1\n", "line 1: not a current-position line"},
      {"0x0 ? 9\n", "line 1: bad pass number"},
      {"0x0 ? 1\n0x0 0x800\n", "line 2: not a \"pos size status\" line"},
      {"0x0 ? 1\n0x0 0x800 F\n", "line 2: not a \"pos size status\" line"},
      {"0x0 ? 1\n0x0 0x0 +\n", "line 2: empty or overflowing area"},
      {"0x0 ? 1\n0x800 0x800 +\n0x0 0x800 -\n", "line 3: areas overlap or are out of order"},
      {"0x0 ? 1\n0xFFFFFFFFFFFFF800 0x1000 +\n", "line 2: empty or overflowing area"},
      {"0x0 ? 1\n-5 0x800 +\n", "line 2: not a \"pos size status\" line"},
      {"# telvorn non-fatal: 0x800\n0x0 ? 1\n", "line 1: bad non-fatal range"},
      {"0x0 ? 1\n# telvorn C2: 0x800 x\n", "line 2: bad C2 range"},
  };
  for (const BadText& c : cases) {
    // A fresh map and error for each case keep an earlier message from satisfying a later check.
    report::Mapfile m;
    std::string error;
    EXPECT_FALSE(report::parse_mapfile(c.text, m, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(Mapfile, SectorStatesRoundTripWithNonFatalSectors) {
  const std::string states = "+++--n?n++??";
  const std::vector<char> s(states.begin(), states.end());
  report::Mapfile m = report::mapfile_of_statuses(s, 2048);
  // Sector 6 as a byte offset; the position is set by hand here to show that it survives the round
  // trip.
  m.current_pos = 6 * 2048;
  const std::string text = report::format_mapfile(m, {"Mapfile. Created by a test"});
  report::Mapfile back;
  std::string error;
  ASSERT_TRUE(report::parse_mapfile(text, back, error)) << error << "\n" << text;
  EXPECT_EQ(back.current_pos, 6u * 2048);
  // 'n' is '-' in the areas and named in our comment lines.
  const std::vector<MapArea> areas = {{0, 3 * 2048, '+'}, {3 * 2048, 3 * 2048, '-'}, {6 * 2048, 2048, '?'},
                                      {7 * 2048, 2048, '-'}, {8 * 2048, 2 * 2048, '+'}, {10 * 2048, 2 * 2048, '?'}};
  EXPECT_EQ(back.areas, areas);
  // The areas alone would give '-' for sectors 5 and 7. Getting 'n' back proves that the comment
  // lines were read and laid over the areas.
  EXPECT_EQ(report::sector_statuses(back, s.size(), 2048), s);
  // Sectors 3 to 5 are "--n" but form one area, from 3 * 2048 = 0x1800 and 0x1800 long, so 'n'
  // does not split what ddrescue sees.
  EXPECT_NE(text.find("0x00001800  0x00001800  -\n"), std::string::npos) << text;
}

// Sectors read with C2 errors stay '+' for ddrescue and are named in our
// own comment lines, read back as they were written.
TEST(Mapfile, C2AreasAreCommentLinesOfTheirOwn) {
  const std::vector<char> s(10, '+');
  report::Mapfile m = report::mapfile_of_statuses(s, 2048);
  // C2 ranges are held beside the areas, in bytes: sectors 2 to 4 become position 0x1000 and size
  // 0x1800 in the text.
  m.c2 = {{2 * 2048, 3 * 2048, '+'}, {9 * 2048, 2048, '+'}};
  const std::string text = report::format_mapfile(m, {"Mapfile. Created by a test"});
  EXPECT_NE(text.find("# telvorn C2: 0x00001000 0x00001800\n# telvorn C2: 0x00004800 0x00000800\n"), std::string::npos)
      << text;
  report::Mapfile back;
  std::string error;
  ASSERT_TRUE(report::parse_mapfile(text, back, error)) << error;
  ASSERT_EQ(back.c2.size(), 2u);
  EXPECT_EQ(back.c2[0].pos, 2u * 2048);
  EXPECT_EQ(back.c2[0].size, 3u * 2048);
  EXPECT_EQ(back.c2[1].pos, 9u * 2048);
  // The ten sectors are still a single '+' area, so the C2 ranges have not cut it.
  EXPECT_EQ(back.areas, (std::vector<MapArea>{{0, 10 * 2048, '+'}}));
}

TEST(Mapfile, RunsOfSectorStatesAreTheTablesRuns) {
  const std::string states = "+--n+nn+*/-+";
  const std::vector<char> s(states.begin(), states.end());
  // A run is fatal unless all of it was read again; the table cuts runs at its count limit.
  EXPECT_EQ(report::runs_of_statuses(s), (std::vector<BadRunEntry>{{1, 3, true}, {5, 2, false}, {8, 3, true}}));
  // Fatality is judged for each piece after the cut. Sectors 1 to 3, "--n", are one fatal run
  // without a limit, but with a limit of 2 they become a fatal pair and a non-fatal single.
  EXPECT_EQ(report::runs_of_statuses(s, 2),
            (std::vector<BadRunEntry>{{1, 2, true}, {3, 1, false}, {5, 2, false}, {8, 2, true}, {10, 1, true}}));
}

// The disc line a scan writes is read back, and decides with the areas'
// reach whether a mapfile may be of a disc.
TEST(Mapfile, TheDiscLineAndTheAreasSayWhetherItIsOfThisDisc) {
  // The returned text has no "# " in front, so the test adds it before parsing.
  const std::string line = report::disc_comment("0123456789abcdef", 1000);
  EXPECT_EQ(line, "telvorn disc: fingerprint 0123456789abcdef sectors 1000");
  report::Mapfile m;
  std::string error;
  // 0x1F4000 is 1000 * 2048, so the areas reach exactly as far as the sector count in the disc
  // line.
  ASSERT_TRUE(report::parse_mapfile("# " + line + "\n0x0 +\n0x0 0x1F4000 +\n", m, error)) << error;
  EXPECT_EQ(m.disc_fingerprint, "0123456789abcdef");
  EXPECT_EQ(m.disc_sectors, 1000u);
  const report::Mapfile ddrescue = [] {
    report::Mapfile d;
    std::string e;
    EXPECT_TRUE(report::parse_mapfile("0x0 +\n0x0 0x1F4000 +\n", d, e)) << e;  // 1000 sectors, no disc line
    return d;
  }();
  struct Case {
    const report::Mapfile* map;
    // The values are the fingerprint, the disc's sectors, the sectors of the whole medium (0 in
    // the cases that do not use it) and the sector size. With 900 and 1000, areas reaching sector
    // 1000 still fit; with 900 and 950 they do not, and the message names the larger limit.
    report::DiscExtent disc;
    std::string why;  // empty: taken
  };
  const Case cases[] = {
      {&m, {"0123456789abcdef", 1000, 0, 2048}, ""},
      {&m, {"", 1000, 0, 2048}, ""},  // this disc's fingerprint unknown: the sectors decide
      {&m, {"fedcba9876543210", 1000, 0, 2048},
       "the mapfile is of another disc (fingerprint 0123456789abcdef; this disc's is fedcba9876543210)"},
      {&m, {"0123456789abcdef", 999, 0, 2048}, "the mapfile is of another disc (1000 sectors; this disc has 999)"},
      {&ddrescue, {"", 1000, 0, 2048}, ""},
      {&ddrescue, {"", 900, 1000, 2048}, ""},  // a rescue of the whole medium
      {&ddrescue, {"", 900, 950, 2048},
       "its areas reach sector 1000, past the end of this disc (950 sectors): the mapfile is of another disc"},
  };
  // The full message is compared, and an empty one means that the map is accepted.
  for (const Case& c : cases) EXPECT_EQ(report::disc_mismatch(*c.map, c.disc), c.why) << c.disc.sectors;
  for (const char* bad : {"# telvorn disc: fingerprint XYZ sectors 5\n0x0 +\n", "# telvorn disc: sectors 5\n0x0 +\n",
                          "# telvorn disc: fingerprint - sectors 0\n0x0 +\n"}) {
    EXPECT_FALSE(report::parse_mapfile(bad, m, error)) << bad;
    // A damaged disc line fails the whole parse instead of being skipped like an ordinary comment.
    EXPECT_EQ(error, "line 1: bad disc line") << bad;
  }
}

// Every block's read zone is tried, the disc's last short block included.
TEST(Mapfile, ZonesTriedLooksAtTheReadZoneOfEveryBlock) {
  // With blocks of 4 and zones of 2, the sectors that count are 0, 1, 4, 5, 8 and 9; a '?'
  // elsewhere, as at 2 and 3, does not matter.
  const auto tried = [](const std::string& states, std::uint64_t block, std::uint64_t zone) {
    return report::zones_tried(std::vector<char>(states.begin(), states.end()), block, zone, states.size());
  };
  EXPECT_TRUE(tried("++??++??++", 4, 2));
  // Sector 5, the second of its zone, is still '?', so a partly tried zone is not enough.
  EXPECT_FALSE(tried("++??+???++", 4, 2));
  EXPECT_FALSE(tried("++??++??+?", 4, 2));  // the last block, two sectors
  // Failed sectors, '-' and 'n', count as tried, and the last block has a single sector, shorter
  // than the zone itself.
  EXPECT_TRUE(tried("-n??++??+", 4, 2));
}

}  // namespace
