// The program's one seam to the file system: every file a run reads, writes,
// replaces or removes goes through a FileSystem, so that the core runs
// a page over the machine's files or over files held in memory, and tests can
// make any operation fail.
#ifndef KOMPRIX_BASE_FILE_SYSTEM_H_
#define KOMPRIX_BASE_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/io_error.h"

namespace komprix {

/// What a name stands for, links followed.
struct FileInfo {
  enum class Kind { kMissing, kRegular, kDirectory, kOther };
  Kind kind = Kind::kMissing;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// The permission bits (07777).
  unsigned permissions = 0;
  /// When its bytes and when its inode last changed, in nanoseconds.
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool exists() const { return kind != Kind::kMissing; }
  /// The same file, not merely the same bytes.
  bool sameFile(const FileInfo& other) const {
    return exists() && other.exists() && device == other.device && inode == other.inode;
  }
  /// The same file, and as far as the system tells untouched since `earlier`
  /// was taken: neither written nor cut nor renamed over.
  bool unchangedSince(const FileInfo& earlier) const {
    return sameFile(earlier) && size == earlier.size && modified == earlier.modified &&
           changed == earlier.changed;
  }
};

/// A file opened for reading: its bytes, and what it was as it was opened,
/// taken from what is read, not looked up by its name again.
class FileSource : public ByteSource {
 public:
  virtual const FileInfo& info() const = 0;
};

/// A name in a directory and what the name itself stands for: a symbolic
/// link is not followed.
struct DirectoryEntry {
  enum class Kind { kRegular, kDirectory, kLink, kOther };
  std::string name;
  Kind kind = Kind::kOther;
};

/// A directory held open, for the files of a tree that others may change
/// meanwhile: a name given with it is looked up in this very directory,
/// wherever it has gone since, and never through a symbolic link that took
/// its place.
class Directory {
 public:
  virtual ~Directory() = default;
  /// Its path as it was reached ("" for the current directory).
  const std::string& path() const { return path_; }
  /// The path of `name` in it, as messages show it.
  std::string nameOf(const std::string& name) const {
    return path_.empty() ? name : path_.back() == '/' ? path_ + name : path_ + "/" + name;
  }

 protected:
  explicit Directory(std::string path) : path_(std::move(path)) {}

 private:
  const std::string path_;
};
using DirectoryRef = std::shared_ptr<const Directory>;

/// A file that replaces its target whole. Its bytes are written out of sight
/// and put in place of the target only by commit(); until then, and when it
/// is dropped without commit(), the target is as it was and nothing of the
/// new file is left.
class Replacement : public ByteSink {
 public:
  /// Completes the bytes and puts them in place of the target.
  virtual void commit() = 0;
  /// Completes the bytes ahead of commit(), for a commit that is to be
  /// quick: a durable replacement puts them on the disk here, so that
  /// commit() only has the file and its name to put in place. Fails as
  /// commit() would have.
  virtual void prepare() {}
  /// Writes all of `source`'s bytes, sharing its blocks where the file
  /// system can.
  virtual void copyFrom(FileSource& source) { pump(source, *this); }
};

struct ReplaceOptions {
  /// The new file's permission bits (0777 at most), less the umask, whatever
  /// bits the target had; -1: those of the target it replaces, or for a new
  /// target 0666 less the umask.
  int permissions = -1;
  /// The bytes are on the disk before the target is replaced.
  bool durable = false;
  /// The new file keeps the target's owner and group where the user may
  /// give them (as root); its permission bits it keeps always.
  bool keepOwner = false;
  /// When set, the target must still be this file, untouched since
  /// (FileInfo::unchangedSince), when it is replaced: otherwise commit()
  /// throws FileChanged and the target stays as it is. A FileInfo of a
  /// missing file asks for a target that is still missing: the new file
  /// takes the name only while no other file has it.
  std::optional<FileInfo> unchangedSince;
  /// A symbolic link under the target's name is itself replaced, never
  /// followed: for a tree the run makes, whose links it made as copies.
  bool replaceLink = false;
};

/// Held while the object lives.
class Lock {
 public:
  virtual ~Lock() = default;
};

/// The operations a run needs. Every failure throws IoError naming the file.
/// A FileSystem also makes the scratch files of the passes.
class FileSystem : public ScratchSpace {
 public:
  /// Opens a regular file for reading by position. A missing, unreadable or
  /// irregular file (a directory, a FIFO, which is never waited on) fails.
  virtual std::unique_ptr<FileSource> openSource(const std::string& name) = 0;
  /// Creates `name` afresh for writing, with `permissions` (0777 at most)
  /// less the umask: whatever stood under the name (a file, a link, a FIFO)
  /// is removed first and never written through.
  virtual std::unique_ptr<ByteSink> createFile(const std::string& name,
                                               unsigned permissions = 0666) = 0;
  /// A new file for `target`. A target that is a symbolic link is followed,
  /// so that the file it points to is replaced, when the link belongs to the
  /// user who runs the program (for root, root's own); another user's link
  /// is refused (kForeignLink), and so is a target that is no regular file.
  /// The target's last name is found once, here: commit() puts the new file
  /// under that name in that directory and follows no link that appeared
  /// there since. The first replacement in a directory removes there what
  /// runs that were killed (SIGKILL) left, temporary files named
  /// ".NAME.komprix-PID-N" whose process PID is gone, and nothing else.
  virtual std::unique_ptr<Replacement> replaceFile(const std::string& target,
                                                   const ReplaceOptions& options) = 0;
  /// Removes `name`; a missing file is no error.
  virtual void removeFile(const std::string& name) = 0;
  /// Removes `name` when it is itself a regular file of length 0; a link,
  /// to whatever it points, and anything else stay. True when it was removed.
  virtual bool removeEmptyFile(const std::string& name) = 0;
  /// What `name` stands for.
  virtual FileInfo fileInfo(const std::string& name) = 0;
  /// The place where the file `name` is, or would be created or renamed to:
  /// symbolic links followed to the last name, given as its directory's
  /// identity and that name, so that all spellings of one place give the
  /// same text ("./site/a.kpt", "site/a.kpt", a link to it). A place that
  /// cannot be looked into is given by its name.
  virtual std::string placeOf(const std::string& name) = 0;
  /// The names in `directory` ("" is the current one), "." and ".." left out.
  virtual std::vector<std::string> listDirectory(const std::string& directory) = 0;

  /// Opens the directory `path` ("" is the current one) for a walk: a
  /// symbolic link named here is followed. Fails (IoError, kRead) for what
  /// is no directory or cannot be read.
  virtual DirectoryRef openDirectory(const std::string& path) = 0;
  /// Opens the directory `name` in `parent`, as it stands there now: a
  /// symbolic link under the name is refused (kLinkInTree).
  virtual DirectoryRef openDirectory(const Directory& parent, const std::string& name) = 0;
  /// The entries of `dir`, "." and ".." left out, in no particular order. A
  /// directory that cannot be read fails (IoError, kRead), so that a walk
  /// can tell an empty directory from one it was denied.
  virtual std::vector<DirectoryEntry> readDirectory(const Directory& dir) = 0;
  /// The file `name` in `dir`, as openSource() opens a file by its name,
  /// but a symbolic link under the name is refused (kLinkInTree).
  virtual std::unique_ptr<FileSource> openSource(const Directory& dir, const std::string& name) = 0;
  /// What `name` in `dir` stands for, as fileInfo() tells.
  virtual FileInfo fileInfo(const Directory& dir, const std::string& name) = 0;
  /// A new file for `name` in `dir`, as replaceFile() makes one: the user's
  /// own link under the name is followed, another user's refused. `dir`
  /// must outlive the replacement.
  virtual std::unique_ptr<Replacement> replaceFile(const Directory& dir, const std::string& name,
                                                   const ReplaceOptions& options) = 0;
  /// The place of `name` in `dir`, as placeOf() gives it.
  virtual std::string placeOf(const Directory& dir, const std::string& name) = 0;
  /// What the symbolic link `name` in `dir` holds.
  virtual std::string readLink(const Directory& dir, const std::string& name) = 0;
  /// Makes the directory `name` in `dir`, with `permissions` less the
  /// umask, unless a directory stands there, and opens it as
  /// openDirectory(dir, name) does: a link under the name is refused
  /// (kLinkInTree), and so is a file (ENOTDIR).
  virtual DirectoryRef makeDirectory(const Directory& dir, const std::string& name,
                                     unsigned permissions) = 0;
  /// Puts a symbolic link holding `target` in place of what stands under
  /// `name` in `dir` (a file, another link), in one step.
  virtual void replaceWithLink(const Directory& dir, const std::string& name,
                               const std::string& target) = 0;
  /// An exclusive lock on a directory, for runs that share its files. When
  /// another holds it, `waiting` is called once before the wait; a stop
  /// signal noted by noteStopSignals() ends the wait with Stopped. A
  /// directory the user may not read cannot be locked (kUnreadableDirectory):
  /// the lock needs it opened.
  virtual std::unique_ptr<Lock> lockDirectory(const std::string& directory,
                                              const std::function<void()>& waiting) = 0;
  /// An exclusive lock on the existing file `name` itself (links followed),
  /// for those who share it from several directories; null when there is no
  /// such file, which the sharers create by a replacement that asks for a
  /// missing target (ReplaceOptions::unchangedSince) and lock when that
  /// fails. When another holds the lock, `waiting` is called once before the
  /// wait; a stop signal noted by noteStopSignals() during the wait ends it
  /// with Stopped.
  virtual std::unique_ptr<Lock> lockFile(const std::string& name,
                                         const std::function<void()>& waiting) = 0;
  /// The current directory's path, for messages.
  virtual std::string currentDirectory() = 0;

  /// Makes the directory `name`, with `permissions` less the umask, and the
  /// directories above it that are missing; one that is there already is no
  /// error.
  virtual void makeDirectories(const std::string& name, unsigned permissions) = 0;
  /// What the symbolic link `name` holds.
  virtual std::string readLink(const std::string& name) = 0;
  /// The absolute path that `name` stands for, links followed as far as
  /// the path exists: for telling whether one place lies inside another.
  virtual std::string absolutePath(const std::string& name) = 0;

};

/// The machine's file system.
FileSystem& systemFileSystem();

/// The name under which the input is found: `typedName` itself when it
/// exists, else the first name in byte order in the same directory that
/// differs from it only in the case of the letters A to Z; empty when there
/// is none.
std::string findInputFile(FileSystem& fs, const std::string& typedName);

/// The directory part of `path` with its "/", or "" for a name without one.
std::string directoryOf(const std::string& path);

}  // namespace komprix

#endif  // KOMPRIX_BASE_FILE_SYSTEM_H_
