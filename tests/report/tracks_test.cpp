// Tracks at risk: bad and C2 runs cut to the tracks they lie in, and the
// times into an audio track at 75 frames a second.
#include <gtest/gtest.h>

#include "report/json_read.h"
#include "report/tracks.h"

namespace {

using report::BadRunEntry;
using report::CorrectedRun;
using report::TrackSpan;

// A minute is 60 * 75 = 4500 frames. The cases sit on both sides of each carry: 74 and 75 for the
// seconds, 4499 (59 * 75 + 74) and 4500 for the minutes. Minutes have no upper limit, so 100 of
// them take three digits.
TEST(TrackTimes, FramesAsMinutesSecondsAndFrames) {
  struct Case {
    std::uint64_t frames;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00:00"}, Case{74, "00:00:74"}, Case{75, "00:01:00"}, Case{4499, "00:59:74"},
                        Case{4500, "01:00:00"}, Case{3 * 4500 + 12 * 75 + 40, "03:12:40"}, Case{100 * 4500, "100:00:00"}})
    EXPECT_EQ(report::msf_text(c.frames), c.text) << c.frames;
}

// A data track of 1000 sectors, then three audio tracks.
const std::vector<TrackSpan> TRACKS = {{1, false, 0, 1000}, {2, true, 1150, 3000}, {3, true, 4150, 20000},
                                       {4, true, 24150, 5000}};

TEST(TrackTimes, APositionNamesTheTrackAndTheTimeIntoAnAudioTrack) {
  EXPECT_EQ(report::position_text(TRACKS, 17), "track 1");
  EXPECT_EQ(report::position_text(TRACKS, 1150), "track 2 00:00:00");
  // 4576 sectors into track 3: 4500 make the minute, 75 of the other 76 the second, and one frame
  // is left.
  EXPECT_EQ(report::position_text(TRACKS, 4150 + 4500 + 76), "track 3 01:01:01");
  EXPECT_EQ(report::position_text(TRACKS, 1100), "");  // the gap no track holds
  // Track 4 holds 24150 to 29149, so this is the first sector past its end.
  EXPECT_EQ(report::position_text(TRACKS, 29150), "");
  // The last sector of track 3 (4150 + 20000 - 1); one more would be track 4.
  ASSERT_NE(report::track_of(TRACKS, 24149), nullptr);
  EXPECT_EQ(report::track_of(TRACKS, 24149)->number, 3u);
}

TEST(TracksAtRisk, RunsAreCutToTheirTracks) {
  report::ScanReport r;
  r.tracks = TRACKS;
  // A bad run across the end of track 3 into track 4; C2 in track 3 only.
  r.bad_runs = {{24100, 100, true}, {500, 2, false}};
  r.c2_runs = {{4150 + 9000, 10, 500}};
  const std::vector<report::TrackRisk> k = report::track_risks(r);
  // Every track gets an entry, in disc order, even track 2 with nothing wrong, so k[i] is track i
  // + 1.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0].bad, (std::vector<BadRunEntry>{{500, 2, false}}));
  EXPECT_FALSE(k[1].at_risk());
  // The run 24100-24199 is split at 24150, where track 4 starts: 50 sectors on each side, both
  // still fatal.
  EXPECT_EQ(k[2].bad, (std::vector<BadRunEntry>{{24100, 50, true}}));
  EXPECT_EQ(k[2].c2, (std::vector<CorrectedRun>{{13150, 10, 500}}));
  EXPECT_EQ(k[2].bad_sectors, 50u);
  EXPECT_EQ(k[2].c2_sectors, 10u);
  EXPECT_EQ(k[3].bad, (std::vector<BadRunEntry>{{24150, 50, true}}));
  // Track 2 is left out of the text. Times count from the track's own start and the last one is
  // inclusive: 24100 - 4150 = 19950 frames, which is 4 minutes (18000) and 26 seconds (1950).
  EXPECT_EQ(report::tracks_at_risk_text(k),
            "Tracks at risk\n"
            "  track  1  data, 2 bad, 0 corrected sectors\n"
            "    non-fatal  sectors 500-501\n"
            "  track  3  audio, 50 bad, 10 C2 sectors\n"
            "    bad        04:26:00-04:26:49  sectors 24100-24149\n"
            "    C2         02:00:00-02:00:09  sectors 13150-13159, C2 bytes 500\n"
            "  track  4  audio, 50 bad, 0 C2 sectors\n"
            "    bad        00:00:00-00:00:49  sectors 24150-24199\n");

  report::JsonWriter j;
  report::write_tracks(j, k);
  const auto doc = report::parse_json(j.text());
  ASSERT_TRUE(doc);
  // Unlike the text, the JSON lists the track without damage too, so track 3 is at index 2.
  ASSERT_EQ(doc->items.size(), 4u);
  const report::JsonValue& t3 = doc->items[2];
  EXPECT_EQ(*t3.get("number")->as_count(), 3u);
  EXPECT_TRUE(t3.get("audio")->flag);
  EXPECT_EQ(t3.get("bad")->items[0].get("from")->text, "04:26:00");
  EXPECT_EQ(t3.get("bad")->items[0].get("to")->text, "04:26:49");
  EXPECT_EQ(t3.get("c2")->items[0].get("from")->text, "02:00:00");
  EXPECT_EQ(*t3.get("c2")->items[0].get("c2_bytes")->as_count(), 500u);
  EXPECT_EQ(doc->items[0].get("bad")->items[0].get("from")->kind, report::JsonValue::Kind::NUL);  // a data track has no times
  // With no tracks there is not even the heading.
  EXPECT_EQ(report::tracks_at_risk_text(report::track_risks(report::ScanReport{})), "");
}

}  // namespace
