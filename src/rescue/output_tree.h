// Writing the copy into its target folder without ever leaving it: every
// path is walked from the folder's own descriptor one component at a time
// (openat with O_NOFOLLOW), directories are made here, and a link found at
// a name is removed, never followed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rescue/copy_plan.h"

namespace rescue {

class OutputTree {
 public:
  OutputTree() = default;
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Opens (making it when missing) the target folder; its last component
  // must not be a link. False with the reason.
  bool open(const std::string& dir, std::string& error);
  // Whether the folder held nothing before.
  bool was_empty() const { return was_empty_; }
  int root_fd() const { return root_fd_; }

  // Removes what a copy killed while it replaced its list or mapfile left
  // at the top (NAME.XXXXXX beside them), unless the plan has a file of
  // that name there.
  void remove_stale_temporaries(const CopyPlan& plan);
  // Makes every directory of the plan (a directory that is there is kept).
  bool make_directories(const CopyPlan& plan, std::string& error);

  // The size of the regular file at the item's name (never through a link),
  // or none.
  std::optional<std::uint64_t> existing_size(const CopyPlan& plan, int item);
  // Opens the item's file for writing. `keep`: a regular file of the item's
  // size at the name is written into (it holds an earlier copy's data);
  // anything else at the name (a link, a directory, a file of another size,
  // any file without `keep`) is replaced by a new file of the item's size,
  // all zeros. The room its size takes is checked before a new file is
  // made. -1 with the reason in error.
  int open_file(const CopyPlan& plan, int item, bool keep, std::string& error);
  // Renames within the item's folder (its name to name + suffix, or back).
  bool rename_item(const CopyPlan& plan, int item, const std::string& from_suffix, const std::string& to_suffix);
  void remove_item(const CopyPlan& plan, int item, const std::string& suffix);
  // The disc's date on the item (under name + suffix), where it has one.
  void set_time(const CopyPlan& plan, int item, const std::string& suffix = "");

 private:
  int dir_fd(const CopyPlan& plan, int dir, std::string* error);

  int root_fd_ = -1;
  bool was_empty_ = true;
  // The folder of the last file opened, kept open: files come in disc
  // order, and most follow one of the same folder.
  int cached_dir_ = -1, cached_fd_ = -1;
};

}  // namespace rescue
