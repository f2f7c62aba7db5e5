/*
 * Keeps a file system in two maps, nodes_ for files and directories and symbolicLinks_ for links,
 * so that code under test can run without a disk. An operation first calls step, which journals
 * it, runs changes planned by onStep and throws failures planned by failOn, and then looks at the
 * tree. Sinks and replacements write into shared Node objects, and a replacement enters the tree
 * at commit. Operations on an open directory go through nameIn, which finds where that directory
 * stands by now. The mutex is recursive because operations call step and one another while holding
 * it. SerializedFileSystem wraps another file system and passes its calls through alone.
 */
#include "tests/memory_file_system.h"
#include "tests/memory_streams.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace komprix {
namespace testing {

namespace {

// What the machine's file system names as the action when an operation fails.
FileAction actionOf(MemoryFileSystem::Op op) {
  using Op = MemoryFileSystem::Op;
  // There is no default, so a compiler can warn when a new Op is left out here. Close and commit
  // are reported as writing, because that is when bytes already handed over can still fail to
  // arrive.
  switch (op) {
    case Op::kOpen:
    case Op::kRead:
    case Op::kInfo: return FileAction::kRead;
    case Op::kCreate:
    case Op::kReplace: return FileAction::kCreate;
    case Op::kWrite:
    case Op::kClose:
    case Op::kCommit: return FileAction::kWrite;
    case Op::kRemove: return FileAction::kRemove;
    case Op::kLock: return FileAction::kLock;
  }
  return FileAction::kRead;
}

// Gives the spelling under which the maps, planned failures and planned changes are keyed. Leading
// "./" is stripped as often as it occurs, so "././a" becomes "a", but "a/./b" and a lone "." stay
// as they are. Both sides of a comparison must have gone through here.
std::string normal(const std::string& name) {
  std::string n = name;
  while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
  return n;
}

// Bounds the walk along symbolic links, so that a link leading back to itself ends the loop
// instead of hanging it.
constexpr int kMaxLinks = 40;

// Takes the size from the bytes at the time of the call, so the result is a snapshot that later
// writes to the node do not alter. All nodes share one device number, which leaves the inode to
// tell files apart.
FileInfo infoOf(const MemoryFileSystem::Node& n) {
  FileInfo info;
  info.kind = n.kind;
  info.size = n.bytes.size();
  info.device = 1;
  info.inode = n.inode;
  info.permissions = n.permissions;
  info.modified = n.modified;
  info.changed = n.changed;
  return info;
}

// Reads from a copy of the bytes and the info taken at opening, so an edit, a replacement or a
// removal afterwards does not show through an open source. It refers to the file system for its
// mutex and steps, and must not outlive it.
class NodeSource : public FileSource {
 public:
  NodeSource(MemoryFileSystem& fs, std::string name, std::string bytes, FileInfo info)
      : fs_(fs), name_(std::move(name)), bytes_(std::move(bytes)), info_(info) {}
  const FileInfo& info() const override { return info_; }
  std::string name() const override { return name_; }
  std::uint64_t length() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    std::lock_guard<std::recursive_mutex> lock(fs_.mutex());
    // The step comes before the bounds check, so a read at or past the end is journaled too and
    // can be made to fail.
    fs_.step(MemoryFileSystem::Op::kRead, name_);
    // Must precede the subtraction below, which is unsigned and would wrap for an offset past the
    // end. With 10 bytes, offset 8 and size 4, n becomes 2; at offset 10 the result is 0, the end
    // of the file.
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min(size, static_cast<std::size_t>(bytes_.size() - offset));
    bytes_.copy(buffer, n, static_cast<std::size_t>(offset));
    return n;
  }

 private:
  MemoryFileSystem& fs_;
  std::string name_;
  std::string bytes_;  // as the file was when opened
  FileInfo info_;
};

// Appends straight to the node that createFile has already placed, so written bytes are visible
// under the name at once, before close. Holding the node by shared pointer lets writing go on when
// the name has since been removed or given to another file.
class NodeSink : public ByteSink {
 public:
  NodeSink(MemoryFileSystem& fs, std::string name, std::shared_ptr<MemoryFileSystem::Node> node)
      : fs_(fs), name_(std::move(name)), node_(std::move(node)) {}
  void write(const char* data, std::size_t size) override {
    std::lock_guard<std::recursive_mutex> lock(fs_.mutex());
    // A planned failure throws here, before the append, so a failed write leaves none of its bytes
    // behind.
    fs_.step(MemoryFileSystem::Op::kWrite, name_);
    node_->bytes.append(data, size);
    node_->modified = node_->changed = fs_.tick();
  }
  void close() override {
    std::lock_guard<std::recursive_mutex> lock(fs_.mutex());
    if (closed_) return;
    // Set before the step, so when close is made to fail, a second close returns quietly and takes
    // no further step.
    closed_ = true;
    fs_.step(MemoryFileSystem::Op::kClose, name_);
  }

 private:
  MemoryFileSystem& fs_;
  std::string name_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
  bool closed_ = false;
};

// Renamed over its target when committed: the name gets the new file, and
// other names of the old one keep the old one.
class NodeReplacement : public Replacement {
 public:
  // The fresh node is known to this object alone until commit places it. Destroying the
  // replacement without a commit therefore leaves the tree as it was.
  NodeReplacement(MemoryFileSystem& fs, std::string name, std::string resolved,
                  std::shared_ptr<MemoryFileSystem::Node> fresh, const ReplaceOptions& options)
      : fs_(fs), name_(std::move(name)), resolved_(std::move(resolved)), fresh_(std::move(fresh)),
        unchangedSince_(options.unchangedSince) {}
  void write(const char* data, std::size_t size) override {
    std::lock_guard<std::recursive_mutex> lock(fs_.mutex());
    fs_.step(MemoryFileSystem::Op::kWrite, name_);
    fresh_->bytes.append(data, size);
  }
  void commit() override {
    std::lock_guard<std::recursive_mutex> lock(fs_.mutex());
    if (done_) return;
    // The step runs before the comparison below, so a change planned for the commit can alter the
    // target at the last moment and have it noticed.
    fs_.step(MemoryFileSystem::Op::kCommit, name_);
    if (unchangedSince_) {
      // What stands under the name now, a link not followed.
      const std::shared_ptr<MemoryFileSystem::Node> now = fs_.nodeAt(resolved_);
      const bool link = fs_.isSymbolicLink(resolved_);
      // If the file existed when the caller looked, a node must still stand here, not a link, and
      // match the earlier info. If it did not exist, neither a node nor a link may have appeared
      // since.
      const bool same = unchangedSince_->exists()
                            ? now && !link && infoOf(*now).unchangedSince(*unchangedSince_)
                            : !now && !link;
      if (!same) throw FileChanged(name_);
    }
    // Set after the checks, so a commit that threw has changed nothing in the tree and can be
    // called again. Once it has succeeded, further calls do nothing.
    done_ = true;
    fresh_->modified = fresh_->changed = fs_.tick();
    // Drops a symbolic link standing at this name as well, which is how a replacement made with
    // replaceLink takes the place of the link itself.
    fs_.place(resolved_, fresh_);
  }

 private:
  MemoryFileSystem& fs_;
  std::string name_;      // as the steps name it
  std::string resolved_;  // where it goes
  std::shared_ptr<MemoryFileSystem::Node> fresh_;
  std::optional<FileInfo> unchangedSince_;
  bool done_ = false;
};

// Has nothing to release: whether a lock counts as held is decided by lockHeld_ and
// heldFileLocks_, and destroying this object changes neither.
class NoLock : public Lock {};

}  // namespace

// The mutex and quiet_ are not copied; the new object starts with its own. No lock is taken on
// other, so no thread may be changing it meanwhile. Planned failures and changes come along with
// the counts they have reached.
MemoryFileSystem::MemoryFileSystem(const MemoryFileSystem& other)
    : symbolicLinks_(other.symbolicLinks_),
      failures_(other.failures_),
      changes_(other.changes_),
      heldFileLocks_(other.heldFileLocks_),
      clock_(other.clock_),
      umask_(other.umask_),
      journal_(other.journal_),
      nextInode_(other.nextInode_),
      lockHeld_(other.lockHeld_) {
  // Files of their own, two names of one file staying one file.
  std::map<const Node*, std::shared_ptr<Node>> copies;
  // The map is keyed by the old node. If "a" and "b" share one node, the first name makes the copy
  // and the second finds it, so an edit through either still shows under both, and only in this
  // file system.
  for (const auto& [name, n] : other.nodes_) {
    std::shared_ptr<Node>& copy = copies[n.get()];
    if (!copy) copy = std::make_shared<Node>(*n);
    nodes_[name] = copy;
  }
}

const char* MemoryFileSystem::opName(Op op) {
  switch (op) {
    case Op::kOpen: return "open";
    case Op::kRead: return "read";
    case Op::kCreate: return "create";
    case Op::kWrite: return "write";
    case Op::kClose: return "close";
    case Op::kReplace: return "replace";
    case Op::kCommit: return "commit";
    case Op::kRemove: return "remove";
    case Op::kInfo: return "info";
    case Op::kLock: return "lock";
  }
  return "?";
}

// Hands out an inode number not used before in this file system. The node is not in the tree until
// the caller places it.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::newNode(FileInfo::Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->inode = nextInode_++;
  return n;
}

// Puts a new node under the name even if a file stood there. Its inode differs from the old one,
// and other hard links to the old file keep the old bytes; edit is the way to change a file in
// place.
void MemoryFileSystem::addFile(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto n = newNode(FileInfo::Kind::kRegular);
  n->bytes = bytes;
  place(normal(name), n);
}

void MemoryFileSystem::saveAsNew(const std::string& name, const std::string& bytes) {
  addFile(name, bytes);
}

// Moves the changed time but not the modified time, since the bytes stay the same.
void MemoryFileSystem::setPermissions(const std::string& name, unsigned permissions) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto n = node(name);
  n->permissions = permissions;
  n->changed = tick();
}

unsigned MemoryFileSystem::permissions(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return node(name)->permissions;
}

// Writes into the existing node, so the inode and permissions stay and every hard link to it sees
// the new bytes. Sources opened earlier keep their own copy.
void MemoryFileSystem::edit(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto n = node(name);
  n->bytes = bytes;
  n->modified = n->changed = tick();
}

// The change runs at the nth matching step counted from this call, with nth starting at 1, and it
// runs once. It is called with the mutex held and may use the file system freely, including
// planning further changes.
void MemoryFileSystem::onStep(Op op, const std::string& name, int nth,
                              std::function<void(MemoryFileSystem&)> change) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  changes_.push_back(Change{op, normal(name), nth, std::move(change)});
}

// The name is stored without following links, while lockFile looks up the name at the end of the
// links. Give the file's own name here, not that of a link to it.
void MemoryFileSystem::holdFileLock(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  heldFileLocks_.insert(normal(name));
}

void MemoryFileSystem::addDirectory(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  place(normal(name), newNode(FileInfo::Kind::kDirectory));
}

void MemoryFileSystem::addOther(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  place(normal(name), newNode(FileInfo::Kind::kOther));
}

// Makes a hard link: both names share one node, found by following symbolic links from the target.
// An edit through one name shows under the other, and removing one leaves the other.
void MemoryFileSystem::addLink(const std::string& name, const std::string& target) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  place(normal(name), node(target));
}

// The target is kept as written and need not exist. It is later read as a name in the tree, not
// relative to the link's directory: a link "a/l" to "b" leads to "b", not "a/b". A foreign link
// makes resolve refuse to go through it.
void MemoryFileSystem::addSymbolicLink(const std::string& name, const std::string& target,
                                       bool foreign) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A name is to be either a node or a link; place does the same the other way round.
  nodes_.erase(normal(name));
  symbolicLinks_[normal(name)] = SymbolicLink{target, foreign};
}

// Expects a name already passed through normal, and takes no lock itself.
void MemoryFileSystem::place(const std::string& name, std::shared_ptr<Node> node) {
  symbolicLinks_.erase(name);
  nodes_[name] = std::move(node);
}

bool MemoryFileSystem::isSymbolicLink(const std::string& name) const {
  return symbolicLinks_.count(normal(name)) != 0;
}

// Looks at the name itself and does not follow a link, so a link gives null here just as an absent
// name does. Use node to follow links, and isSymbolicLink to tell the two cases apart.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::nodeAt(const std::string& name) const {
  auto it = nodes_.find(normal(name));
  return it == nodes_.end() ? nullptr : it->second;
}

// Finds the name a replacement should go to, which need not exist yet. Unlike followed, it throws
// on a foreign link and on a chain that is too long: 40 links in a row are followed, a 41st gives
// ELOOP.
std::string MemoryFileSystem::resolve(const std::string& target) const {
  std::string name = normal(target);
  for (int i = 0; i <= kMaxLinks; ++i) {
    auto link = symbolicLinks_.find(name);
    if (link == symbolicLinks_.end()) return name;
    if (link->second.foreign) throw IoError(i == 0 ? target : name, FileAction::kCreate, kForeignLink);
    name = normal(link->second.target);
  }
  throw IoError(target, FileAction::kCreate, ELOOP);
}

bool MemoryFileSystem::exists(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return node(name) != nullptr;
}

// The reference leads into the node itself. It shows later edits, and is valid only as long as the
// tree or someone else still holds that node.
const std::string& MemoryFileSystem::file(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto n = node(name);
  if (!n || n->kind != FileInfo::Kind::kRegular) throw std::logic_error("no file " + name);
  return n->bytes;
}

// Gives names in sorted order with a printable value: the bytes of a file, a marker for other
// nodes, and "-> " with the target for a link. The directory operations use it to walk the names
// of both maps at once.
std::map<std::string, std::string> MemoryFileSystem::tree() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::map<std::string, std::string> t;
  for (const auto& [name, n] : nodes_) {
    t[name] = n->kind == FileInfo::Kind::kRegular     ? n->bytes
              : n->kind == FileInfo::Kind::kDirectory ? "<dir>"
                                                      : "<other>";
  }
  for (const auto& [name, link] : symbolicLinks_) t[name] = "-> " + link.target;
  return t;
}

// With nth 2, the first matching step passes, the second throws errnoValue and later ones pass
// again. Steps are counted from this call on, not from the start of the journal.
void MemoryFileSystem::failOn(Op op, const std::string& name, int nth, int errnoValue) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failures_.push_back(Failure{op, normal(name), nth, errnoValue});
}

void MemoryFileSystem::step(Op op, const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // While quiet, nothing is journaled or counted: the operation in progress has already taken its
  // step under the name the caller gave.
  if (quiet_ > 0) return;
  const std::string n = normal(name);
  journal_.push_back(Step{op, n});
  // By index: a change may add changes.
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    if (changes_[i].op == op && changes_[i].name == n && ++changes_[i].seen == changes_[i].nth) {
      // Copied before the call, because a change that plans another one can make changes_
      // reallocate and destroy the function while it is running.
      std::function<void(MemoryFileSystem&)> change = changes_[i].change;
      change(*this);
    }
  }
  // Failures come after changes, so a change and a failure planned for the same step both take
  // effect. The step is in the journal even when it throws here.
  for (Failure& f : failures_) {
    if (f.op == op && f.name == n && ++f.seen == f.nth) {
      throw IoError(name, actionOf(op), f.errnoValue);
    }
  }
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::node(const std::string& name) const {
  return nodeAt(followed(name));
}

// Never throws. A dangling link gives the missing name it points to, and a loop gives the name
// reached after 40 links, which is a link itself.
std::string MemoryFileSystem::followed(const std::string& name) const {
  std::string n = normal(name);
  for (int i = 0; i < kMaxLinks; ++i) {
    auto link = symbolicLinks_.find(n);
    if (link == symbolicLinks_.end()) break;
    n = normal(link->second.target);
  }
  return n;
}

std::unique_ptr<FileSource> MemoryFileSystem::openSource(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Taken before the lookup, so a change planned for the open decides which file is opened, or
  // whether there is one.
  step(Op::kOpen, name);
  auto n = node(name);
  if (!n) throw IoError(name, FileAction::kRead, ENOENT);
  if (n->kind == FileInfo::Kind::kDirectory) throw IoError(name, FileAction::kRead, EISDIR);
  if (n->kind != FileInfo::Kind::kRegular) throw IoError(name, FileAction::kRead, kNotRegular);
  // The call to fileInfo takes a step of its own, so opening by name journals an open followed by
  // an info, and a failure planned for the info surfaces from here.
  return std::make_unique<NodeSource>(*this, name, n->bytes, fileInfo(name));
}

std::unique_ptr<ByteSink> MemoryFileSystem::createFile(const std::string& name,
                                                     unsigned permissions) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kCreate, name);
  // Does not follow a link, so a link to a directory is no obstacle: the link gives way to the new
  // file and the directory stays.
  auto n = nodeAt(name);
  if (n && n->kind == FileInfo::Kind::kDirectory) throw IoError(name, FileAction::kCreate, EISDIR);
  // Afresh: a new file under the name, whatever stood there, a link too.
  auto fresh = newNode(FileInfo::Kind::kRegular);
  // Keeps the nine permission bits and clears those in umask_: 0666 with a umask_ of 022 gives
  // 0644.
  fresh->permissions = permissions & 0777 & ~umask_;
  fresh->modified = fresh->changed = tick();
  place(normal(name), fresh);
  return std::make_unique<NodeSink>(*this, name, fresh);
}

std::unique_ptr<Replacement> MemoryFileSystem::replaceFile(const std::string& target,
                                                           const ReplaceOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kReplace, target);
  // With replaceLink the link itself will be replaced; otherwise the file at the end of the links
  // is, and the link stays. The name is fixed here and not worked out again at commit.
  const std::string resolved = options.replaceLink ? normal(target) : resolve(target);
  auto n = nodeAt(resolved);
  if (n && n->kind == FileInfo::Kind::kDirectory) {
    throw IoError(target, FileAction::kCreate, EISDIR);
  }
  if (n && n->kind != FileInfo::Kind::kRegular) {
    throw IoError(target, FileAction::kCreate, kNotRegular);
  }
  auto fresh = newNode(FileInfo::Kind::kRegular);
  // Permissions asked for explicitly are masked. A negative value means none were asked for: an
  // existing file then passes its own on unmasked, and a new one gets 0666 less umask_.
  fresh->permissions = options.permissions >= 0
                           ? static_cast<unsigned>(options.permissions) & 0777 & ~umask_
                       : n ? n->permissions
                           : 0666 & ~umask_;
  return std::make_unique<NodeReplacement>(*this, normal(target), resolved, fresh, options);
}

void MemoryFileSystem::removeFile(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kRemove, name);
  // A link is removed itself and its target is left alone. A name that does not exist is no error,
  // so removing twice is fine.
  if (symbolicLinks_.erase(normal(name)) != 0) return;
  auto it = nodes_.find(normal(name));
  if (it == nodes_.end()) return;
  if (it->second->kind == FileInfo::Kind::kDirectory) {
    throw IoError(name, FileAction::kRemove, EISDIR);
  }
  nodes_.erase(it);
}

// Answers whether it removed something. A link, a directory, a file with bytes or a missing name
// gives false and leaves the tree untouched; only a failure planned for the step, or a change that
// throws, makes it throw.
bool MemoryFileSystem::removeEmptyFile(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kRemove, name);
  if (symbolicLinks_.count(normal(name)) != 0) return false;
  auto it = nodes_.find(normal(name));
  if (it == nodes_.end() || it->second->kind != FileInfo::Kind::kRegular ||
      !it->second->bytes.empty()) {
    return false;
  }
  nodes_.erase(it);
  return true;
}

// Follows links. A missing file is no error but gives an empty FileInfo, which commit can later
// take as "there was nothing here".
FileInfo MemoryFileSystem::fileInfo(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kInfo, name);
  auto n = node(name);
  return n ? infoOf(*n) : FileInfo();
}

std::string MemoryFileSystem::placeOf(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return followed(name);
}

// Matches the directory as a plain prefix, so it has to be empty or end in "/". For "a/", the name
// "a/b" gives "b", while "a/b/c" is passed over because a slash remains. It takes no step.
std::vector<std::string> MemoryFileSystem::listDirectory(const std::string& directory) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string dir = normal(directory);
  std::vector<std::string> names;
  for (const auto& [name, n] : tree()) {
    if (name.compare(0, dir.size(), dir) != 0) continue;
    std::string rest = name.substr(dir.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

namespace {

// A directory's name in the tree: no "./" before it, no "/" behind it, ""
// for the current one.
std::string treeName(const std::string& path) {
  std::string n = normal(path);
  while (!n.empty() && n.back() == '/') n.pop_back();
  // The current directory is the empty name, so that callers can treat it as the root of the tree:
  // both "." and "./" end up as "".
  return n == "." ? std::string() : n;
}

}  // namespace

// The node is what identifies a directory after a move. It is null for the current directory and
// for one that exists merely because names lie below it; such a directory can be found again by
// name alone.
class MemoryFileSystem::HeldDirectory : public Directory {
 public:
  HeldDirectory(std::string path, std::string name, std::shared_ptr<Node> made)
      : Directory(std::move(path)), tree(std::move(name)), node(std::move(made)) {}
  const std::string tree;             // its name in the tree when it was opened
  const std::shared_ptr<Node> node;  // the directory made by addDirectory, if it is one
};

// Renames the entry itself and those below it: moving "a" to "b" turns "a/x" into "b/x" but leaves
// "ab" alone, because the comparison includes the slash. Entries of symbolicLinks_ under the old
// name are not carried along.
void MemoryFileSystem::moveTree(const std::string& from, const std::string& to) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string f = treeName(from), t = treeName(to);
  std::map<std::string, std::shared_ptr<Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == f || it->first.compare(0, f.size() + 1, f + "/") == 0) {
      moved[t + it->first.substr(f.size())] = it->second;
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  // Placed after the scan, so that new names sorting later in the map are not met again and moved
  // twice, as would happen when the destination lies below the source.
  for (auto& [name, node] : moved) place(name, node);
}

// Turns a name in an open directory into its present name in the tree, and throws ENOENT when the
// directory is gone. The cast relies on the Directory having been made by this class.
std::string MemoryFileSystem::nameIn(const Directory& dir, const std::string& name) const {
  const auto& held = static_cast<const HeldDirectory&>(dir);
  std::string now = held.tree;
  if (held.node) {
    // Another node or a link under the old name means the directory was moved or replaced. It is
    // then sought by identity among all nodes, much as an open descriptor follows its directory
    // and not its path.
    if (nodeAt(now) != held.node || isSymbolicLink(now)) {
      now.clear();
      for (const auto& [n, node] : nodes_) {
        if (node == held.node) now = n;
      }
      if (now.empty()) throw IoError(dir.path(), FileAction::kRead, ENOENT);
    }
  } else if (!now.empty()) {
    // Without a node, the directory exists only through the names below it. It counts as gone once
    // none are left, or when a link or a node has taken its name.
    bool below = false;
    for (const auto& [n, node] : tree()) below = below || n.compare(0, now.size() + 1, now + "/") == 0;
    if (isSymbolicLink(now) || nodeAt(now) || !below) {
      throw IoError(dir.path(), FileAction::kRead, ENOENT);
    }
  }
  return now.empty() ? name : now + "/" + name;
}

DirectoryRef MemoryFileSystem::openDirectory(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Trimmed before following, so that "d/" finds a link named "d", and again afterwards, because
  // the link's target may itself end in a slash.
  const std::string tree = treeName(followed(treeName(path)));
  const std::string shown = path.empty() ? "." : path;
  auto n = nodeAt(tree);
  if (n && n->kind != FileInfo::Kind::kDirectory) throw IoError(shown, FileAction::kRead, ENOTDIR);
  // Files can be added without their directories, so "a" counts as a directory if "a/x" exists.
  // The current directory, the empty name, can be opened even when the tree is empty.
  if (!n && !tree.empty()) {
    bool below = false;
    for (const auto& [name, node] : this->tree()) {
      below = below || name.compare(0, tree.size() + 1, tree + "/") == 0;
    }
    if (!below) throw IoError(shown, FileAction::kRead, ENOENT);
  }
  return std::make_shared<HeldDirectory>(path, tree, n);
}

// The operations on a name in a directory held open are the step under the
// name they were given, then the operation on the name in the tree where
// the directory is by then, named as the directory shows it while it has
// not moved.
template <typename F>
auto MemoryFileSystem::inDirectory(Op op, const Directory& dir, const std::string& name, F&& f) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(op, dir.nameOf(name));
  // Worked out after the step, so when a change planned for it moves the directory, the operation
  // acts at the new place.
  const std::string tree = nameIn(dir, name);
  const std::string shown = normal(dir.nameOf(name)) == tree ? dir.nameOf(name) : tree;
  // The function called below often uses the operation of the same kind by name, which would take
  // a second step. A counter rather than a flag lets such calls nest, and the destructor takes it
  // back when the function throws as well.
  ++quiet_;
  struct Loud {
    int& quiet;
    ~Loud() { --quiet; }
  } loud{quiet_};
  return f(shown, tree);
}

DirectoryRef MemoryFileSystem::openDirectory(const Directory& parent, const std::string& name) {
  return inDirectory(Op::kInfo, parent, name, [&](const std::string& shown, const std::string& tree) {
    // A link is refused here, not followed, so walking down from directory to directory does not
    // leave the tree through a link. Opening by path, in contrast, follows links.
    if (isSymbolicLink(tree)) throw IoError(parent.nameOf(name), FileAction::kRead, kLinkInTree);
    auto n = nodeAt(tree);
    if (n && n->kind != FileInfo::Kind::kDirectory) throw IoError(shown, FileAction::kRead, ENOTDIR);
    if (!n) {
      bool below = false;
      for (const auto& [entry, node] : this->tree()) {
        below = below || entry.compare(0, tree.size() + 1, tree + "/") == 0;
      }
      if (!below) throw IoError(shown, FileAction::kRead, ENOENT);
    }
    return DirectoryRef(std::make_shared<HeldDirectory>(parent.nameOf(name), tree, n));
  });
}

std::vector<DirectoryEntry> MemoryFileSystem::readDirectory(const Directory& dir) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kOpen, dir.path());
  // An empty name gives the directory with a slash behind it, "a/" for "a", and treeName takes the
  // slash off again.
  const std::string now = treeName(nameIn(dir, ""));
  ++quiet_;
  struct Loud {
    int& quiet;
    ~Loud() { --quiet; }
  } loud{quiet_};
  // The path the caller used is kept for error messages as long as the directory has not moved;
  // otherwise its present name is needed to find it.
  return readDirectory(now == static_cast<const HeldDirectory&>(dir).tree ? dir.path() : now);
}

std::unique_ptr<FileSource> MemoryFileSystem::openSource(const Directory& dir,
                                                         const std::string& name) {
  return inDirectory(Op::kOpen, dir, name, [&](const std::string& shown, const std::string& tree) {
    // Checked here because the open by name would follow the link.
    if (isSymbolicLink(tree)) throw IoError(dir.nameOf(name), FileAction::kRead, kLinkInTree);
    return openSource(shown);
  });
}

// Follows a link in the last place, since it ends in the lookup by name; openSource on a directory
// refuses one.
FileInfo MemoryFileSystem::fileInfo(const Directory& dir, const std::string& name) {
  return inDirectory(Op::kInfo, dir, name,
                     [&](const std::string& shown, const std::string&) { return fileInfo(shown); });
}

std::unique_ptr<Replacement> MemoryFileSystem::replaceFile(const Directory& dir,
                                                           const std::string& name,
                                                           const ReplaceOptions& options) {
  return inDirectory(Op::kReplace, dir, name, [&](const std::string& shown, const std::string&) {
    return replaceFile(shown, options);
  });
}

// Takes no step. It starts from where the directory is now and follows links from there.
std::string MemoryFileSystem::placeOf(const Directory& dir, const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return placeOf(nameIn(dir, name));
}

std::string MemoryFileSystem::readLink(const Directory& dir, const std::string& name) {
  return inDirectory(Op::kInfo, dir, name,
                     [&](const std::string& shown, const std::string&) { return readLink(shown); });
}

// Derives the entries from full names, as directories need no node of their own. With "a/x" and
// "a/b/c" in the tree, reading "a" gives x as a file and b as a directory.
std::vector<DirectoryEntry> MemoryFileSystem::readDirectory(const std::string& directory) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kOpen, directory);
  std::string dir = normal(directory);
  if (dir == ".") dir.clear();
  // The slash keeps "ab" from being taken for something inside "a".
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (!dir.empty()) {
    auto self = node(dir.substr(0, dir.size() - 1));
    if (self && self->kind != FileInfo::Kind::kDirectory) {
      throw IoError(directory, FileAction::kRead, ENOTDIR);
    }
  }
  // A map, because many names can lie below one subdirectory: "a/b/c" and "a/b/d" both yield "b",
  // which must be listed once.
  std::map<std::string, DirectoryEntry::Kind> found;
  // Tells an empty directory, which gives an empty list, from one that does not exist, which
  // throws ENOENT.
  bool any = dir.empty() || node(dir.substr(0, dir.size() - 1)) != nullptr;
  for (const auto& [name, shown] : tree()) {
    if (name.size() <= dir.size() || name.compare(0, dir.size(), dir) != 0) continue;
    any = true;
    std::string rest = name.substr(dir.size());
    std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      found[rest.substr(0, slash)] = DirectoryEntry::Kind::kDirectory;
      continue;
    }
    // The name came from tree, so one without a node is a symbolic link. It is reported as a link
    // and not followed.
    const std::shared_ptr<Node> n = nodeAt(name);
    found[rest] = !n                                       ? DirectoryEntry::Kind::kLink
                  : n->kind == FileInfo::Kind::kRegular   ? DirectoryEntry::Kind::kRegular
                  : n->kind == FileInfo::Kind::kDirectory ? DirectoryEntry::Kind::kDirectory
                                                          : DirectoryEntry::Kind::kOther;
  }
  if (!any) throw IoError(directory, FileAction::kRead, ENOENT);
  std::vector<DirectoryEntry> entries;
  for (const auto& [name, kind] : found) entries.push_back(DirectoryEntry{name, kind});
  // The machine's order is no order: the walk must not rely on one.
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// Never blocks: when the lock counts as held, waiting is called once and the lock is then granted,
// as if the holder had let go meanwhile.
std::unique_ptr<Lock> MemoryFileSystem::lockDirectory(const std::string& directory,
                                                      const std::function<void()>& waiting) {
  step(Op::kLock, directory);
  if (lockHeld_ && waiting) waiting();
  return std::make_unique<NoLock>();
}

std::unique_ptr<Lock> MemoryFileSystem::lockFile(const std::string& name,
                                                 const std::function<void()>& waiting) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kLock, name);
  // A missing file gives a null pointer instead of an exception, so the caller must check the
  // result. The step has been taken by then.
  if (!node(name)) return nullptr;
  std::string held = normal(name);
  for (int i = 0; i < kMaxLinks && symbolicLinks_.count(held) != 0; ++i) {
    held = normal(symbolicLinks_.at(held).target);
  }
  // Called with the mutex held. The same thread may use the file system from the callback, while
  // other threads have to wait.
  if (heldFileLocks_.count(held) != 0 && waiting) waiting();
  return std::make_unique<NoLock>();
}

void MemoryFileSystem::makeDirectories(const std::string& name, unsigned) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kCreate, name);
  const std::string path = normal(name);
  // Visits each prefix that ends before a slash or at the end: for "a/b/c" these are "a", "a/b"
  // and "a/b/c". Starting at 1 keeps a leading slash from giving an empty part. A part that is
  // already a directory, or a link to one, is accepted.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    auto n = node(part);
    if (!n) {
      nodes_[part] = newNode(FileInfo::Kind::kDirectory);
    } else if (n->kind != FileInfo::Kind::kDirectory) {
      throw IoError(name, FileAction::kCreate, ENOTDIR);
    }
  }
}

// Gives the target as it was stored, not resolved. EINVAL stands both for a name that is no link
// and for one that does not exist.
std::string MemoryFileSystem::readLink(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  step(Op::kInfo, name);
  auto it = symbolicLinks_.find(normal(name));
  if (it == symbolicLinks_.end()) throw IoError(name, FileAction::kRead, EINVAL);
  return it->second.target;
}

// Whatever node stood under the name is dropped from the tree, and an earlier link is overwritten.
// Other hard links to the old file keep it.
void MemoryFileSystem::replaceWithLink(const Directory& dir, const std::string& name,
                                       const std::string& target) {
  inDirectory(Op::kCreate, dir, name, [&](const std::string&, const std::string& tree) {
    nodes_.erase(tree);
    symbolicLinks_[tree] = SymbolicLink{target, false};
  });
}

// Opens the directory if it is already there, keeping its permissions, and makes it otherwise. A
// link is refused even if it leads to a directory.
DirectoryRef MemoryFileSystem::makeDirectory(const Directory& dir, const std::string& name,
                                             unsigned permissions) {
  return inDirectory(Op::kCreate, dir, name, [&](const std::string& shown, const std::string& tree) {
    if (isSymbolicLink(tree)) throw IoError(dir.nameOf(name), FileAction::kCreate, kLinkInTree);
    auto n = nodeAt(tree);
    if (n && n->kind != FileInfo::Kind::kDirectory) throw IoError(shown, FileAction::kCreate, ENOTDIR);
    if (!n) {
      n = newNode(FileInfo::Kind::kDirectory);
      n->permissions = permissions & 0777 & ~umask_;
      place(tree, n);
    }
    return DirectoryRef(std::make_shared<HeldDirectory>(dir.nameOf(name), tree, n));
  });
}

// Pretends that the tree's current directory is /work. Links are followed first, so a link "l" to
// "a" gives "/work/a".
std::string MemoryFileSystem::absolutePath(const std::string& name) {
  return "/work/" + placeOf(name);
}

std::unique_ptr<ScratchFile> MemoryFileSystem::createScratch() {
  return memoryScratch().createScratch();
}

// ---------------------------------------------------------------------------

namespace {

// Stays bound to the file system after the open has returned, because reads come later and have to
// pass through alone as well. The file system must outlive it.
class SerializedSource : public FileSource {
 public:
  SerializedSource(SerializedFileSystem& fs, std::unique_ptr<FileSource> inner)
      : fs_(fs), inner_(std::move(inner)) {}
  const FileInfo& info() const override { return inner_->info(); }
  std::string name() const override { return inner_->name(); }
  ~SerializedSource() override {
    // Reset here and not left to the member's own destructor, which would run after this body and
    // outside alone.
    fs_.alone([&] { inner_.reset(); });
  }
  std::uint64_t length() const override {
    return fs_.alone([&] { return inner_->length(); });
  }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    return fs_.alone([&] { return inner_->readAt(offset, buffer, size); });
  }

 private:
  SerializedFileSystem& fs_;
  std::unique_ptr<FileSource> inner_;
};

// Serves plain sinks and replacements alike: Base is the interface implemented and also the type
// of the wrapped object.
template <typename Base>
class SerializedSink : public Base {
 public:
  SerializedSink(SerializedFileSystem& fs, std::unique_ptr<Base> inner)
      : fs_(fs), inner_(std::move(inner)) {}
  ~SerializedSink() override {
    fs_.alone([&] { inner_.reset(); });
  }
  void write(const char* data, std::size_t size) override {
    fs_.alone([&] { inner_->write(data, size); });
  }
  void close() override {
    fs_.alone([&] { inner_->close(); });
  }

 protected:
  SerializedFileSystem& fs_;
  std::unique_ptr<Base> inner_;
};

// Adds the two calls that a plain sink does not have; writing, closing and destruction come from
// the base.
class SerializedReplacement : public SerializedSink<Replacement> {
 public:
  using SerializedSink<Replacement>::SerializedSink;
  void commit() override {
    fs_.alone([&] { inner_->commit(); });
  }
  void prepare() override {
    fs_.alone([&] { inner_->prepare(); });
  }
};

}  // namespace

std::unique_ptr<FileSource> SerializedFileSystem::openSource(const std::string& name) {
  // Only the call to inner_ runs inside alone. The wrapper is built afterwards and keeps a
  // reference to this object for its own calls.
  auto inner = alone([&] { return inner_.openSource(name); });
  return std::make_unique<SerializedSource>(*this, std::move(inner));
}

std::unique_ptr<ByteSink> SerializedFileSystem::createFile(const std::string& name,
                                                         unsigned permissions) {
  auto inner = alone([&] { return inner_.createFile(name, permissions); });
  return std::make_unique<SerializedSink<ByteSink>>(*this, std::move(inner));
}

std::unique_ptr<Replacement> SerializedFileSystem::replaceFile(const std::string& target,
                                                               const ReplaceOptions& options) {
  auto inner = alone([&] { return inner_.replaceFile(target, options); });
  return std::make_unique<SerializedReplacement>(*this, std::move(inner));
}

void SerializedFileSystem::removeFile(const std::string& name) {
  alone([&] { inner_.removeFile(name); });
}

bool SerializedFileSystem::removeEmptyFile(const std::string& name) {
  return alone([&] { return inner_.removeEmptyFile(name); });
}

FileInfo SerializedFileSystem::fileInfo(const std::string& name) {
  return alone([&] { return inner_.fileInfo(name); });
}

std::vector<std::string> SerializedFileSystem::listDirectory(const std::string& directory) {
  return alone([&] { return inner_.listDirectory(directory); });
}

void SerializedFileSystem::makeDirectories(const std::string& name, unsigned permissions) {
  alone([&] { inner_.makeDirectories(name, permissions); });
}
std::string SerializedFileSystem::readLink(const std::string& name) {
  return alone([&] { return inner_.readLink(name); });
}
void SerializedFileSystem::replaceWithLink(const Directory& dir, const std::string& name,
                                           const std::string& target) {
  alone([&] { inner_.replaceWithLink(dir, name, target); });
}
DirectoryRef SerializedFileSystem::makeDirectory(const Directory& dir, const std::string& name,
                                                 unsigned permissions) {
  return alone([&] { return inner_.makeDirectory(dir, name, permissions); });
}
std::string SerializedFileSystem::absolutePath(const std::string& name) {
  return alone([&] { return inner_.absolutePath(name); });
}

std::string SerializedFileSystem::placeOf(const std::string& name) {
  return alone([&] { return inner_.placeOf(name); });
}

// The directory is handed back unwrapped, so that inner_ receives an object of its own making when
// the caller passes it in again. MemoryFileSystem depends on that for its cast in nameIn.
DirectoryRef SerializedFileSystem::openDirectory(const std::string& path) {
  return alone([&] { return inner_.openDirectory(path); });
}
DirectoryRef SerializedFileSystem::openDirectory(const Directory& parent, const std::string& name) {
  return alone([&] { return inner_.openDirectory(parent, name); });
}
std::vector<DirectoryEntry> SerializedFileSystem::readDirectory(const Directory& dir) {
  return alone([&] { return inner_.readDirectory(dir); });
}
std::unique_ptr<FileSource> SerializedFileSystem::openSource(const Directory& dir,
                                                             const std::string& name) {
  return alone([&] { return inner_.openSource(dir, name); });
}
FileInfo SerializedFileSystem::fileInfo(const Directory& dir, const std::string& name) {
  return alone([&] { return inner_.fileInfo(dir, name); });
}
std::unique_ptr<Replacement> SerializedFileSystem::replaceFile(const Directory& dir,
                                                               const std::string& name,
                                                               const ReplaceOptions& options) {
  return alone([&] { return inner_.replaceFile(dir, name, options); });
}
std::string SerializedFileSystem::placeOf(const Directory& dir, const std::string& name) {
  return alone([&] { return inner_.placeOf(dir, name); });
}
std::string SerializedFileSystem::readLink(const Directory& dir, const std::string& name) {
  return alone([&] { return inner_.readLink(dir, name); });
}

// If inner_ calls waiting, the callback runs inside alone too.
std::unique_ptr<Lock> SerializedFileSystem::lockDirectory(const std::string& directory,
                                                          const std::function<void()>& waiting) {
  return alone([&] { return inner_.lockDirectory(directory, waiting); });
}

std::unique_ptr<Lock> SerializedFileSystem::lockFile(const std::string& name,
                                                     const std::function<void()>& waiting) {
  return alone([&] { return inner_.lockFile(name, waiting); });
}

std::string SerializedFileSystem::currentDirectory() {
  return alone([&] { return inner_.currentDirectory(); });
}

std::unique_ptr<ScratchFile> SerializedFileSystem::createScratch() {
  // Scratch files in memory share nothing.
  return alone([&] { return inner_.createScratch(); });
}

}  // namespace testing
}  // namespace komprix
