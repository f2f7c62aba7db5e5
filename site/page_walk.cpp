#include "site/page_walk.h"

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <functional>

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

// A pattern matches bytes, as in the C locale, whatever the user's locale
// (komprix-site takes its characters from it for the messages): "?" is one
// byte, and a range compares bytes.
bool matches(const std::string& pattern, const std::string& below) {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t was = c != static_cast<locale_t>(0) ? ::uselocale(c) : static_cast<locale_t>(0);
  const bool match = ::fnmatch(pattern.c_str(), below.c_str(), 0) == 0;
  if (was != static_cast<locale_t>(0)) ::uselocale(was);
  return match;
}

}  // namespace

bool PageRule::excluded(const std::string& below) const {
  for (const std::string& pattern : excludes) {
    if (matches(pattern, below)) return true;
  }
  return false;
}

bool PageRule::isPage(const std::string& below, std::string_view name) const {
  if (excluded(below)) return false;
  if (includes.empty()) return isPageName(name);
  for (const std::string& pattern : includes) {
    if (matches(pattern, below)) return true;
  }
  return false;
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
  Tree(FileSystem& fs, std::string root, const PageRule& rule, bool everything)
      : fs_(fs), root_(std::move(root)), rule_(rule), everything_(everything) {}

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
      const std::string below = frame.below + entry.name;
      const bool excluded = frame.excluded;
      const DirectoryRef dir = frame.dir;
      auto inFrame = [&](WalkItem::Kind kind) {
        out = item(kind, path, below);
        out.item.directory = dir;
        out.item.name = entry.name;
        return true;
      };
      switch (entry.kind) {
        case DirectoryEntry::Kind::kDirectory: {
          const std::string name = entry.name;
          // `frame` may move as the stack grows.
          if (enter(path, below, excluded || rule_.excluded(below),
                    [&] { return fs_.openDirectory(*dir, name); }, out)) {
            return true;
          }
          break;
        }
        case DirectoryEntry::Kind::kRegular:
          if (!excluded && rule_.isPage(below, entry.name)) return inFrame(WalkItem::Kind::kPage);
          if (everything_) return inFrame(WalkItem::Kind::kFile);
          break;
        case DirectoryEntry::Kind::kLink:
          if (everything_) return inFrame(WalkItem::Kind::kLink);
          break;
        case DirectoryEntry::Kind::kOther:
          break;
      }
    }
    return false;
  }

 private:
  struct Frame {
    DirectoryRef dir;
    std::string prefix;  // the directory's path with its "/"
    std::string below;   // its path below the root with its "/", or ""
    bool excluded = false;
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
  };

  Pending item(WalkItem::Kind kind, const std::string& path, const std::string& below,
               const std::string& failure = std::string(), const std::string& key = std::string()) {
    WalkItem w;
    w.kind = kind;
    w.path = path;
    w.root = root_;
    w.below = below;
    w.failure = failure;
    return Pending{std::move(w), key.empty() ? path : key};
  }

  bool start(Pending& out) {
    FileInfo info;
    try {
      info = fs_.fileInfo(root_);
    } catch (const IoError& e) {
      out = item(WalkItem::Kind::kFailure, root_, "", e.what());
      return true;
    }
    switch (info.kind) {
      case FileInfo::Kind::kRegular:
      case FileInfo::Kind::kMissing:
        // A page, whose job finds it as komprix does: a name that differs
        // only in case, or one that an earlier page's results bring.
        out = item(WalkItem::Kind::kPage, root_, "");
        return true;
      case FileInfo::Kind::kDirectory:
        if (enter(root_, "", false, [&] { return fs_.openDirectory(root_); }, out)) return true;
        return next(out);
      case FileInfo::Kind::kOther:
        break;
    }
    out = item(WalkItem::Kind::kFailure, root_, "",
               IoError(root_, FileAction::kRead, kNotRegular).what());
    return true;
  }

  // Pushes the directory `path`, which `open` opens; true, with the
  // directory (when everything is walked) or its failure in `out`, when
  // there is something to give.
  bool enter(const std::string& path, const std::string& below, bool excluded,
             const std::function<DirectoryRef()>& open, Pending& out) {
    Frame frame;
    frame.prefix = inside(path);
    frame.below = below.empty() ? below : inside(below);
    frame.excluded = excluded;
    try {
      frame.dir = open();
      frame.entries = fs_.readDirectory(*frame.dir);
    } catch (const IoError& e) {
      out = item(WalkItem::Kind::kFailure, path, below, e.what(), frame.prefix);
      return true;
    }
    auto key = [](const DirectoryEntry& e) {
      return e.kind == DirectoryEntry::Kind::kDirectory ? e.name + "/" : e.name;
    };
    std::sort(frame.entries.begin(), frame.entries.end(),
              [&](const DirectoryEntry& a, const DirectoryEntry& b) { return key(a) < key(b); });
    stack_.push_back(std::move(frame));
    if (everything_ && !below.empty()) {
      out = item(WalkItem::Kind::kDirectory, path, below, "", inside(path));
      return true;
    }
    return false;
  }

  FileSystem& fs_;
  std::string root_;
  const PageRule& rule_;
  const bool everything_;
  bool started_ = false;
  std::vector<Frame> stack_;
};

// A tree with its next item, not yet given out.
struct PageWalk::Source {
  std::unique_ptr<Tree> tree;
  Pending pending;
  bool hasPending = false;
};

PageWalk::PageWalk(FileSystem& fs, const std::vector<std::string>& paths, const PageRule& rule,
                   bool everything)
    : rule_(rule) {
  for (const std::string& p : paths) {
    sources_.push_back(Source{std::make_unique<Tree>(fs, p, rule_, everything), Pending(), false});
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
