// The pages of a site: the files and directory trees named on the command
// line, walked lazily in the byte order of the pages' paths.
#ifndef KOMPRIX_SITE_PAGE_WALK_H_
#define KOMPRIX_SITE_PAGE_WALK_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"

namespace komprix {

/// True for a name that ends in ".htm" or ".html", in any case of A to Z.
bool isPageName(std::string_view name);

/// One step of a walk: a page, or a place that could not be walked.
struct WalkItem {
  std::string path;
  /// The notice for a path that is no page and no directory, or a directory
  /// that cannot be read; empty for a page.
  std::string failure;
};

/// Walks the paths one item at a time. A path that is a file (a symbolic link
/// named here is followed) is a page whatever its name, and so is a path
/// that names nothing (yet); a directory is
/// searched recursively for regular files with page names, and symbolic
/// links inside it are not followed. Items come in the byte order of their
/// paths (a directory's failure where its pages would have come), a path
/// reached twice in the same spelling only once. Memory grows with the
/// depth of the trees and the size of their directories, not with the
/// number of pages.
class PageWalk {
 public:
  PageWalk(FileSystem& fs, const std::vector<std::string>& paths);
  ~PageWalk();
  PageWalk(const PageWalk&) = delete;
  PageWalk& operator=(const PageWalk&) = delete;

  /// The next item; false when the walk is over.
  bool next(WalkItem& item);

 private:
  class Tree;
  struct Source;
  std::vector<Source> sources_;
  std::string last_;  // the order key of the item given last
  bool given_ = false;
  bool started_ = false;
};

}  // namespace komprix

#endif  // KOMPRIX_SITE_PAGE_WALK_H_
