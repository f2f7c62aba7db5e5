#include "site/page_walk.h"

#include <algorithm>
#include <cerrno>

#include "base/ascii.h"

namespace komprix {

bool isPageName(std::string_view name) {
  auto endsWith = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           equalsIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix);
  };
  return endsWith(".htm") || endsWith(".html");
}

namespace {

// A walked item with the key that orders it among all the others.
struct Pending {
  WalkItem item;
  std::string key;
};

std::string inside(const std::string& directory) {
  return directory.back() == '/' ? directory : directory + "/";
}

}  // namespace

// One path of the command line, walked depth first. A directory's entries
// are ordered by their names with a "/" behind those of directories: then
// depth first is the byte order of the whole paths, since "b/x" must come
// after "b.html" ("/" is 2Fh, "." 2Eh) though "b" sorts before "b.html".
class PageWalk::Tree {
 public:
  Tree(FileSystem& fs, std::string root) : fs_(fs), root_(std::move(root)) {}

  bool next(Pending& out) {
    if (!started_) {
      started_ = true;
      return start(out);
    }
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const DirectoryEntry& entry = frame.entries[frame.next++];
      const std::string path = frame.prefix + entry.name;
      if (entry.kind == DirectoryEntry::Kind::kDirectory) {
        if (enter(path, out)) return true;
      } else if (entry.kind == DirectoryEntry::Kind::kRegular && isPageName(entry.name)) {
        out = Pending{WalkItem{path, std::string()}, path};
        return true;
      }
    }
    return false;
  }

 private:
  struct Frame {
    std::string prefix;  // the directory's path with its "/"
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
  };

  bool start(Pending& out) {
    FileInfo info;
    try {
      info = fs_.fileInfo(root_);
    } catch (const IoError& e) {
      out = Pending{WalkItem{root_, e.what()}, root_};
      return true;
    }
    switch (info.kind) {
      case FileInfo::Kind::kRegular:
      case FileInfo::Kind::kMissing:
        // A page, whose job finds it as komprix does: a name that differs
        // only in case, or one that an earlier page's results bring.
        out = Pending{WalkItem{root_, std::string()}, root_};
        return true;
      case FileInfo::Kind::kDirectory:
        if (enter(root_, out)) return true;
        return next(out);
      case FileInfo::Kind::kOther:
        break;
    }
    out = Pending{WalkItem{root_, IoError(root_, FileAction::kRead, kNotRegular).what()}, root_};
    return true;
  }

  // Pushes the directory `path`; true, with the failure in `out`, when it
  // cannot be read.
  bool enter(const std::string& path, Pending& out) {
    Frame frame;
    frame.prefix = inside(path);
    try {
      frame.entries = fs_.readDirectory(path);
    } catch (const IoError& e) {
      out = Pending{WalkItem{path, e.what()}, frame.prefix};
      return true;
    }
    auto key = [](const DirectoryEntry& e) {
      return e.kind == DirectoryEntry::Kind::kDirectory ? e.name + "/" : e.name;
    };
    std::sort(frame.entries.begin(), frame.entries.end(),
              [&](const DirectoryEntry& a, const DirectoryEntry& b) { return key(a) < key(b); });
    stack_.push_back(std::move(frame));
    return false;
  }

  FileSystem& fs_;
  std::string root_;
  bool started_ = false;
  std::vector<Frame> stack_;
};

// A tree with its next item, not yet given out.
struct PageWalk::Source {
  std::unique_ptr<Tree> tree;
  Pending pending;
  bool hasPending = false;
};

PageWalk::PageWalk(FileSystem& fs, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    sources_.push_back(Source{std::make_unique<Tree>(fs, p), Pending(), false});
  }
}

PageWalk::~PageWalk() = default;

bool PageWalk::next(WalkItem& item) {
  if (!started_) {
    started_ = true;
    for (Source& s : sources_) s.hasPending = s.tree->next(s.pending);
  }
  for (;;) {
    // The trees merged: the smallest key of what each has ready.
    Source* least = nullptr;
    for (Source& s : sources_) {
      if (s.hasPending && (least == nullptr || s.pending.key < least->pending.key)) least = &s;
    }
    if (least == nullptr) return false;
    Pending taken = std::move(least->pending);
    least->hasPending = least->tree->next(least->pending);
    if (given_ && taken.key == last_) continue;  // named twice
    given_ = true;
    last_ = std::move(taken.key);
    item = std::move(taken.item);
    return true;
  }
}

}  // namespace komprix
