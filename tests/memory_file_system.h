// A file system held in memory, for running the program's core in process:
// files, directories and other files (FIFOs, devices) by name, links that
// make two names one file, symbolic links of the user or of another, and any
// operation made to fail with a given reason or to meet a change that
// another process makes meanwhile. It keeps the machine's rules of the seam:
// replacements rename (a name gets a new file), new files get their bits
// less the umask, and an opened file knows what it was.
#ifndef KOMPRIX_TESTS_MEMORY_FILE_SYSTEM_H_
#define KOMPRIX_TESTS_MEMORY_FILE_SYSTEM_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/file_system.h"

namespace komprix {
namespace testing {

class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem() = default;
  /// A copy of the files, their names and the failures to come.
  MemoryFileSystem(const MemoryFileSystem& other);
  /// The operations, as the journal names them and failures pick them.
  enum class Op { kOpen, kRead, kCreate, kWrite, kClose, kReplace, kCommit, kRemove, kInfo, kLock };
  static const char* opName(Op op);

  struct Step {
    Op op;
    std::string name;
    bool operator==(const Step& o) const { return op == o.op && name == o.name; }
  };

  /// The user's files get 0644 unless told otherwise.
  void addFile(const std::string& name, const std::string& bytes);
  void addDirectory(const std::string& name);
  /// A file that is neither regular nor a directory, such as a FIFO.
  void addOther(const std::string& name);
  /// `name` becomes another name of the file `target`.
  void addLink(const std::string& name, const std::string& target);
  /// `name` becomes a symbolic link to `target`, a name of this file system
  /// (of the whole tree, not relative to the link) that need not exist yet;
  /// readDirectory reports it as a link. `foreign`: another user made it.
  void addSymbolicLink(const std::string& name, const std::string& target, bool foreign = false);

  /// The permission bits of the file `name`.
  void setPermissions(const std::string& name, unsigned permissions);
  unsigned permissions(const std::string& name) const;
  /// The umask of the runs (022 unless told otherwise).
  void setUmask(unsigned mask) { umask_ = mask; }
  /// `bytes` are written into the file `name` as an editor saving in place
  /// would: the same file, a new modification time.
  void edit(const std::string& name, const std::string& bytes);
  /// A new file with `bytes` takes the name `name`, as an editor that saves
  /// by renaming would.
  void saveAsNew(const std::string& name, const std::string& bytes);
  /// Before the `nth` (from 1) operation `op` on `name` is carried out,
  /// `change` changes the files as another process would meanwhile.
  void onStep(Op op, const std::string& name, int nth,
              std::function<void(MemoryFileSystem&)> change);

  bool exists(const std::string& name) const;
  /// The bytes of a regular file; throws when there is none.
  const std::string& file(const std::string& name) const;
  /// `from` and everything below it take the name `to`, as a rename of a
  /// directory does.
  void moveTree(const std::string& from, const std::string& to);
  /// Every name with a file's bytes, "<dir>" or "<other>".
  std::map<std::string, std::string> tree() const;

  /// Makes the `nth` (from 1) operation `op` on `name` fail with
  /// `errnoValue`, as the machine would report it.
  void failOn(Op op, const std::string& name, int nth, int errnoValue);
  /// The directory lock is held by another run: lockDirectory says so.
  void holdDirectoryLock() { lockHeld_ = true; }
  /// The lock of the file `name` is held by another run: lockFile says so.
  void holdFileLock(const std::string& name);
  /// Every operation so far, in order.
  const std::vector<Step>& journal() const { return journal_; }

  std::unique_ptr<FileSource> openSource(const std::string& name) override;
  std::unique_ptr<ByteSink> createFile(const std::string& name, unsigned permissions) override;
  std::unique_ptr<Replacement> replaceFile(const std::string& target,
                                           const ReplaceOptions& options) override;
  void removeFile(const std::string& name) override;
  bool removeEmptyFile(const std::string& name) override;
  FileInfo fileInfo(const std::string& name) override;
  /// The name itself, "./" left out, or the target of a symbolic link.
  std::string placeOf(const std::string& name) override;
  std::vector<std::string> listDirectory(const std::string& directory) override;
  /// Also the directories that only the names below them make. Reading a
  /// directory is the operation kOpen on its name.
  std::vector<DirectoryEntry> readDirectory(const std::string& directory);
  /// A directory held open is one made by addDirectory, which goes where
  /// moveTree takes it, as a descriptor does; one that only names below it
  /// make is gone once a link or nothing stands under its name.
  DirectoryRef openDirectory(const std::string& path) override;
  DirectoryRef openDirectory(const Directory& parent, const std::string& name) override;
  std::vector<DirectoryEntry> readDirectory(const Directory& dir) override;
  std::unique_ptr<FileSource> openSource(const Directory& dir, const std::string& name) override;
  FileInfo fileInfo(const Directory& dir, const std::string& name) override;
  std::unique_ptr<Replacement> replaceFile(const Directory& dir, const std::string& name,
                                           const ReplaceOptions& options) override;
  std::string placeOf(const Directory& dir, const std::string& name) override;
  std::string readLink(const Directory& dir, const std::string& name) override;
  std::unique_ptr<Lock> lockDirectory(const std::string& directory,
                                      const std::function<void()>& waiting) override;
  std::unique_ptr<Lock> lockFile(const std::string& name,
                                 const std::function<void()>& waiting) override;
  std::string currentDirectory() override { return "/work"; }
  std::unique_ptr<ScratchFile> createScratch() override;
  void makeDirectories(const std::string& name, unsigned permissions) override;
  /// A symbolic link holds the name of its target as addSymbolicLink was
  /// given it, seen from the current directory.
  std::string readLink(const std::string& name) override;
  void replaceWithLink(const Directory& dir, const std::string& name,
                       const std::string& target) override;
  DirectoryRef makeDirectory(const Directory& dir, const std::string& name,
                             unsigned permissions) override;
  /// Below "/work", the current directory; links are followed.
  std::string absolutePath(const std::string& name) override;

  struct Node {
    FileInfo::Kind kind = FileInfo::Kind::kRegular;
    std::string bytes;
    std::uint64_t inode = 0;
    unsigned permissions = 0644;
    /// When its bytes and when its inode changed last, on the file system's
    /// clock, which every change moves on.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
  };
  /// Records the step, makes the changes due before it, and throws when it
  /// is to fail.
  void step(Op op, const std::string& name);
  /// What a replacement of `target` puts its file under: the name that its
  /// symbolic links lead to; another user's link is refused.
  std::string resolve(const std::string& target) const;
  /// The file under `name` itself, no link followed; null for none.
  std::shared_ptr<Node> nodeAt(const std::string& name) const;
  /// The name that the symbolic links from `name` lead to.
  std::string followed(const std::string& name) const;
  /// The name in the tree of `name` in the directory `dir` held open, where
  /// the directory is now; throws ENOENT when it is gone.
  std::string nameIn(const Directory& dir, const std::string& name) const;
  /// Runs `f(shown, tree)` for the operation `op` on `name` in `dir`.
  template <typename F>
  auto inDirectory(Op op, const Directory& dir, const std::string& name, F&& f);
  /// Whether a symbolic link stands under `name`.
  bool isSymbolicLink(const std::string& name) const;
  /// `node` takes the name `name`, as a rename puts it there.
  void place(const std::string& name, std::shared_ptr<Node> node);
  std::int64_t tick() { return ++clock_; }
  unsigned umask() const { return umask_; }
  /// Held by every operation: a run writes its files from a thread of its
  /// own.
  std::recursive_mutex& mutex() const { return mutex_; }

 private:
  class HeldDirectory;
  std::shared_ptr<Node> node(const std::string& name) const;
  std::shared_ptr<Node> newNode(FileInfo::Kind kind);

  struct Failure {
    Op op;
    std::string name;
    int nth;
    int errnoValue;
    int seen = 0;
  };
  struct Change {
    Op op;
    std::string name;
    int nth;
    std::function<void(MemoryFileSystem&)> change;
    int seen = 0;
  };
  struct SymbolicLink {
    std::string target;
    bool foreign = false;
  };
  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<std::string, SymbolicLink> symbolicLinks_;
  std::vector<Failure> failures_;
  std::vector<Change> changes_;
  std::set<std::string> heldFileLocks_;
  std::int64_t clock_ = 0;
  unsigned umask_ = 022;
  std::vector<Step> journal_;
  std::uint64_t nextInode_ = 1;
  bool lockHeld_ = false;
  int quiet_ = 0;  // steps not recorded: those of an operation in a directory
  mutable std::recursive_mutex mutex_;
};

/// Another file system used by several threads at once: each of its
/// operations, and each operation on the files it hands out, runs alone, so
/// that a MemoryFileSystem serves a run with many jobs.
class SerializedFileSystem : public FileSystem {
 public:
  explicit SerializedFileSystem(FileSystem& inner) : inner_(inner) {}
  /// Runs `f` alone, as the operations run.
  template <typename F>
  auto alone(F&& f) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return f();
  }

  std::unique_ptr<FileSource> openSource(const std::string& name) override;
  std::unique_ptr<ByteSink> createFile(const std::string& name, unsigned permissions) override;
  std::unique_ptr<Replacement> replaceFile(const std::string& target,
                                           const ReplaceOptions& options) override;
  void removeFile(const std::string& name) override;
  bool removeEmptyFile(const std::string& name) override;
  FileInfo fileInfo(const std::string& name) override;
  std::string placeOf(const std::string& name) override;
  std::vector<std::string> listDirectory(const std::string& directory) override;
  DirectoryRef openDirectory(const std::string& path) override;
  DirectoryRef openDirectory(const Directory& parent, const std::string& name) override;
  std::vector<DirectoryEntry> readDirectory(const Directory& dir) override;
  std::unique_ptr<FileSource> openSource(const Directory& dir, const std::string& name) override;
  FileInfo fileInfo(const Directory& dir, const std::string& name) override;
  std::unique_ptr<Replacement> replaceFile(const Directory& dir, const std::string& name,
                                           const ReplaceOptions& options) override;
  std::string placeOf(const Directory& dir, const std::string& name) override;
  std::string readLink(const Directory& dir, const std::string& name) override;
  std::unique_ptr<Lock> lockDirectory(const std::string& directory,
                                      const std::function<void()>& waiting) override;
  std::unique_ptr<Lock> lockFile(const std::string& name,
                                 const std::function<void()>& waiting) override;
  std::string currentDirectory() override;
  std::unique_ptr<ScratchFile> createScratch() override;
  void makeDirectories(const std::string& name, unsigned permissions) override;
  std::string readLink(const std::string& name) override;
  void replaceWithLink(const Directory& dir, const std::string& name,
                       const std::string& target) override;
  DirectoryRef makeDirectory(const Directory& dir, const std::string& name,
                             unsigned permissions) override;
  std::string absolutePath(const std::string& name) override;

 private:
  FileSystem& inner_;
  std::recursive_mutex mutex_;
};

}  // namespace testing
}  // namespace komprix

#endif  // KOMPRIX_TESTS_MEMORY_FILE_SYSTEM_H_
