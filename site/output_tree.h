// The output tree of -o as the walk reaches it: each of its directories made
// in the one above it and held open, so that a link that stands in the tree
// (one the run made as a copy, or another's) is never followed out of it.
#ifndef KOMPRIX_SITE_OUTPUT_TREE_H_
#define KOMPRIX_SITE_OUTPUT_TREE_H_

#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"

namespace komprix {

class OutputTree {
 public:
  /// The tree under `root`, held open; a null root (a dry run) makes and
  /// opens nothing, and every file goes by its name.
  OutputTree(FileSystem& fs, DirectoryRef root);

  /// The walk entered the directory at `below` (its path below its PATH):
  /// the same is made in the tree, in the directory of the level above.
  /// Returns its failure; the files below it fail with the same.
  std::optional<IoError> enter(const std::string& below);

  /// Where a file at `below` goes: its directory, held open, and its name
  /// there; or the failure of that directory.
  struct Spot {
    DirectoryRef directory;
    std::string name;
    std::optional<IoError> failure;
  };
  Spot spotOf(const std::string& below);

 private:
  // One directory for each level the walk is in: the root's below is "".
  struct Level {
    std::string below;  // with its "/"
    DirectoryRef directory;
    std::optional<IoError> failure;
  };
  // The level of the directory `below` (with its "/"), the deeper ones
  // left; null when the walk never entered it.
  const Level* levelOf(const std::string& below);
  // Why nothing can be made at `below` in `level` (null: its directory was
  // never entered), or nothing.
  std::optional<IoError> failureIn(const Level* level, const std::string& below) const;

  FileSystem& fs_;
  std::vector<Level> levels_;
};

}  // namespace komprix

#endif  // KOMPRIX_SITE_OUTPUT_TREE_H_
