// A disc's tracks in a scan's report: where the bad and C2 sectors lie in
// them, as sectors and, in an audio track, as the time into the track
// (mm:ss:ff, 75 frames a second): the tracks at risk.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report/json.h"
#include "report/scan_report.h"

namespace report {

// "mm:ss:ff" of a count of frames (sectors) from a track's start.
std::string msf_text(std::uint64_t frames);

// The track of a sector, or null when none holds it.
const TrackSpan* track_of(const std::vector<TrackSpan>& tracks, std::uint64_t sector);

// The sectors a scan read with C2 errors (sector -> the most C2 bytes a
// read of it brought) as runs: those of audio tracks into audio, the others
// into data when it is given (else dropped). A sector that in the end was
// not read (bad) is none; a run never crosses a track's edge.
void c2_runs_of(const std::map<std::uint64_t, std::uint32_t>& bytes, const std::vector<TrackSpan>& tracks,
                const std::function<bool(std::uint64_t)>& bad, std::vector<CorrectedRun>& audio,
                std::vector<CorrectedRun>* data);

// "track 3 01:02:03" for a sector of an audio track, "track 1" for one of a
// data track, empty when no track holds it.
std::string position_text(const std::vector<TrackSpan>& tracks, std::uint64_t sector);

// What a scan found in one track.
struct TrackRisk {
  TrackSpan track;
  std::uint64_t bad_sectors = 0;
  std::uint64_t c2_sectors = 0;  // C2 sectors of an audio track, corrected ones of a data track
  std::vector<BadRunEntry> bad;  // the bad runs, cut to the track
  std::vector<CorrectedRun> c2;  // the C2 runs, cut to the track
  bool at_risk() const { return bad_sectors > 0 || c2_sectors > 0; }
};

// Every track of the report, in disc order.
std::vector<TrackRisk> track_risks(const ScanReport& report);

// [{"number","audio","first","length","bad_sectors","c2_sectors",
//   "bad":[{"first","count","fatal","from","to"}],"c2":[{"first","count","c2_bytes","from","to"}]}, ...]
// from and to: the first and the last sector's time in an audio track, null in a data track.
void write_tracks(JsonWriter& json, const std::vector<TrackRisk>& tracks);

// The human report's "Tracks at risk" lines; empty when none is.
std::string tracks_at_risk_text(const std::vector<TrackRisk>& tracks);

}  // namespace report
