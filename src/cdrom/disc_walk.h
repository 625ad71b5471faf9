// What the three walks of the disc's tree (Summary size, the contents list,
// the search of files with error sectors) share beyond the directory
// search: whether the volume can be walked at all, the one path limit, and
// how a walk says why it stopped.
#pragma once
#include <string>

namespace cdrom {

// Why the volume in the active drive cannot be walked, "" when it can (or
// when its descriptor cannot be read: the directory search then meets the
// drive's error as usual).
std::string walk_volume_problem();

// Whether an entry's full path ("E:\DIR\NAME.EXT") is within the path limit
// of the directory search and the lookup.
bool walk_path_fits(const std::string& path);

// A walk's problem in its window: text at column 12 of row, on a cleared
// line of 57 cells, cut to fit.
void show_walk_problem(int row, const std::string& text);

// For an entry whose path does not fit: says so on row (with the path's
// tail) and posts 2, which ends the walk as a failed directory query would;
// the error window then shows the same text under its message.
// Returns the text shown.
std::string report_path_too_long(int row, const std::string& path);

// A directory whose listing came short (`reason` as the directory search
// gives it) in a walk's window: "D:\DIR: reason" on row, the directory's
// head cut where the line would not hold it. The walk goes on with what the
// listing holds. Returns the text shown.
std::string report_directory_problem(int row, const std::string& dir, const std::string& reason);

}  // namespace cdrom
