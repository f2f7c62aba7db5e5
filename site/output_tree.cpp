/*
 * Mirrors a depth-first walk as a stack of directories, from the root to the one being walked.
 * Entering a directory and placing a file both first pop the levels left behind, so under a
 * non-null root a later file of a popped directory gets ENOENT.
 */
#include "site/output_tree.h"

#include <cerrno>

namespace komprix {

OutputTree::OutputTree(FileSystem& fs, DirectoryRef root) : fs_(fs) {
  levels_.push_back(Level{std::string(), std::move(root), std::nullopt});
}

const OutputTree::Level* OutputTree::levelOf(const std::string& below) {
  // The walk goes depth first: the level is on the stack, the deeper ones
  // above it are done.
  while (levels_.size() > 1 && levels_.back().below != below) levels_.pop_back();
  // Without a match only the root is left, which answers for "" alone.
  return levels_.back().below == below ? &levels_.back() : nullptr;
}

std::optional<IoError> OutputTree::failureIn(const Level* level, const std::string& below) const {
  if (level == nullptr) {
    // The root is not null here: both callers return early when it is.
    return IoError(levels_.front().directory->nameOf(below), FileAction::kCreate, ENOENT);
  }
  return level->failure;
}

std::optional<IoError> OutputTree::enter(const std::string& below) {
  if (!levels_.front().directory) return std::nullopt;
  const std::string parent = directoryOf(below);
  const std::string name = below.substr(parent.size());
  Level level{below + "/", nullptr, std::nullopt};
  const Level* up = levelOf(parent);
  level.failure = failureIn(up, below);
  if (!level.failure) {
    try {
      level.directory = fs_.makeDirectory(*up->directory, name, 0777);
    } catch (const IoError& e) {
      level.failure = e;
    }
  }
  // Pushed even after a failure, with a null directory, so that whatever lies deeper finds this
  // level and takes over its failure.
  levels_.push_back(level);
  return level.failure;
}

OutputTree::Spot OutputTree::spotOf(const std::string& below) {
  const std::string dir = directoryOf(below);
  Spot spot;
  spot.name = below.substr(dir.size());
  if (!levels_.front().directory) return spot;
  const Level* level = levelOf(dir);
  spot.failure = failureIn(level, below);
  if (!spot.failure) spot.directory = level->directory;
  return spot;
}

}  // namespace komprix
