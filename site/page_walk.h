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

/// Which files of a tree are pages: by default those with page names; with
/// include patterns those whose path below their PATH matches one (fnmatch,
/// "*" matching "/" too); never one that an exclude pattern matches, nor
/// one below a directory that one matches.
struct PageRule {
  std::vector<std::string> includes;
  std::vector<std::string> excludes;

  bool excluded(const std::string& below) const;
  /// For a file `name` at `below`, in no excluded directory.
  bool isPage(const std::string& below, std::string_view name) const;
};

/// One step of a walk: a page, another file of a tree, a directory or link
/// of a tree (these three only when asked for), or a place that could not
/// be walked.
struct WalkItem {
  enum class Kind { kPage, kFile, kDirectory, kLink, kFailure };
  Kind kind = Kind::kPage;
  std::string path;
  /// The PATH of the command line it was found under, and its path below
  /// that ("" for the PATH itself).
  std::string root;
  std::string below;
  /// The directory of the tree that holds it, held open since the walk
  /// read it, and its name there; null for a PATH itself.
  DirectoryRef directory;
  std::string name;
  /// The notice for a path that is no page and no directory, or a directory
  /// that cannot be read; empty but for kFailure.
  std::string failure;
};

/// Walks the paths one item at a time. A path that is a file (a symbolic link
/// named here is followed) is a page whatever its name, and so is a path
/// that names nothing (yet); a directory is
/// searched recursively for regular files with page names, and symbolic
/// links inside it are not followed: each directory below is opened in the
/// one above it, and one that was swapped for a link meanwhile is a
/// failure. Items come in the byte order of their
/// paths (a directory's failure where its pages would have come), a path
/// reached twice in the same spelling only once. Memory grows with the
/// depth of the trees and the size of their directories, not with the
/// number of pages.
class PageWalk {
 public:
  /// `everything`: the trees' other files, directories and links come too.
  PageWalk(FileSystem& fs, const std::vector<std::string>& paths,
           const PageRule& rule = PageRule(), bool everything = false);
  ~PageWalk();
  PageWalk(const PageWalk&) = delete;
  PageWalk& operator=(const PageWalk&) = delete;

  /// The next item; false when the walk is over.
  bool next(WalkItem& item);

 private:
  class Tree;
  struct Source;
  PageRule rule_;
  std::vector<Source> sources_;
  std::string last_;  // the order key of the item given last
  bool given_ = false;
  bool started_ = false;
};

}  // namespace komprix

#endif  // KOMPRIX_SITE_PAGE_WALK_H_
