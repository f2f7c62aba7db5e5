// What the files of base/ that make system calls share: a descriptor that
// closes itself, the temporary files that have a name (which a stop signal
// removes), the thread that closes large files, and what the file system's
// files and its replacements both need. Not for use above base/.
#ifndef KOMPRIX_BASE_POSIX_INTERNAL_H_
#define KOMPRIX_BASE_POSIX_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/file_system.h"

namespace komprix {
namespace posix {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

/// The temporary files that have a name, for a stop signal to remove. A name
/// is given to a file (or taken from it) and noted (or forgotten) under one
/// hold of NamingTemps, which the stop's cleanup waits for and then bars: it
/// never finds a file named but not noted. Holds of several threads do not
/// wait for each other.
class NamingTemps {
 public:
  NamingTemps();
  ~NamingTemps();
  NamingTemps(const NamingTemps&) = delete;
  NamingTemps& operator=(const NamingTemps&) = delete;
  /// Notes the name `dirFd`/`name`; returns its key.
  int note(int dirFd, const std::string& name);
  void forget(int key);

 private:
  std::shared_lock<std::shared_mutex> hold_;
};

/// Removes the noted temporary files and ends the process by `signal`; no
/// temporary file gets a name any more meanwhile.
[[noreturn]] void removeTempsAndDie(int signal);

/// How many stop signals a process that notes them has had: a wait that
/// began after one ends only at the next.
unsigned stopSignalsNoted();

/// A temporary name beside `page` (a name without "/"): ".PAGE.komprix-PID-N",
/// which tells a later run whose file it is and whether its maker is gone.
std::string tempName(const std::string& page);
/// Whether `name` is such a name, of a process that no longer runs.
bool isStaleTemp(const std::string& name);

/// The tree operations of the machine's file system (posix_tree.cpp).
void makeDirectories(const std::string& name, unsigned permissions);
std::string readLink(const std::string& name);
std::string absolutePath(const std::string& name);

/// Closes `fd` on a thread of its own: the last close of a large file that
/// has lost its name frees its pages and blocks, which on some file systems
/// takes half a second per GB, while the run goes on. The process waits for
/// it only as it ends; where no thread can be started, it closes at once.
void closeLater(int fd);

/// An earlier file of at least this size is freed on a thread of its own.
constexpr off_t kFreeLater = 1 << 20;

/// The umask, read once by setting it and back, before any thread that
/// creates files runs.
mode_t theUmask();
/// Permission bits less the umask.
inline mode_t newFileMode(mode_t bits) { return bits & ~theUmask(); }

void writeAll(int fd, const char* data, std::size_t size, const std::string& name);

/// What the system tells of a file.
FileInfo infoOf(const struct stat& st);

/// A file in the directory `dirFd` that has no name: gone, whatever happens
/// to the process, until it is given one. -1 where the file system cannot
/// make such files.
int unnamedFile(int dirFd, mode_t mode, const std::string& shown);

/// The descriptor of a file source of the machine's file system; -1 for
/// another source.
int descriptorOf(FileSource& source);

/// Where a replacement goes: the directory that holds the target's last
/// name, opened, and that name, found once by following the links that lead
/// there (posix_replacement.cpp).
struct Place {
  int dir = -1;         // `owned`, or the directory the name was given in
  FileDescriptor owned;
  std::string dirPath;  // as the target's links gave it, "" for the current one
  std::string name;
  bool inBase = false;  // the directory is the one the name was given in
  bool exists = false;
  struct stat st;
};

/// Finds the place of `path`, which starts from the directory `base`
/// (AT_FDCWD: the current one), whose path is `basePath`; `target` is shown
/// in messages. With `follow` false a link is the place itself; a link of
/// another user is never followed.
void resolve(const std::string& target, std::string path, int base, std::string basePath,
             Place& place, bool follow = true);
inline void resolve(const std::string& target, Place& place, bool follow = true) {
  resolve(target, target, AT_FDCWD, std::string(), place, follow);
}

/// A place as placeOf() gives it: its directory's identity and its name.
std::string placeIn(const Place& place);

/// The replacement of the file at `place` (found for `target`).
std::unique_ptr<Replacement> newReplacement(const std::string& target, Place&& place,
                                            const ReplaceOptions& options);

}  // namespace posix
}  // namespace komprix

#endif  // KOMPRIX_BASE_POSIX_INTERNAL_H_
