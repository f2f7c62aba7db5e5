// The replacement of a file under its name: where the name's links lead, the
// new file made beside the old one without a name, the rename rules that put
// it in place, and what runs killed in a directory left there.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/posix_internal.h"

namespace komprix {
namespace posix {

namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;
constexpr int kMaxLinks = 40;
constexpr std::uint64_t kStartWriting = 8u << 20;

// A new file with a temporary name beside `page` in `dirFd`, created and
// noted under one hold; its name is set in `name`.
int namedTempFile(int dirFd, const std::string& page, int flags, std::string& name, int& key,
                  const std::string& shown, FileAction action) {
  for (int attempt = 0;; ++attempt) {
    NamingTemps naming;
    std::string candidate = tempName(page);
    int fd = ::openat(dirFd, candidate.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd >= 0) {
      name = candidate;
      key = naming.note(dirFd, name);
      return fd;
    }
    // A name that a killed run of an earlier process of this id left.
    if (errno != EEXIST || attempt == 100) throw IoError(shown, action, errno);
  }
}

// What runs killed in the directory left: removed before the process's first
// replacement there. Only regular files under the names a run gives its
// temporary files, of a process that is gone, so nothing else is touched.
void removeStaleTemps(int dirFd, const std::string& dirPath) {
  // Once per directory (by its name: a directory made anew may have an
  // earlier one's number) and process.
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dirPath).second) return;
  }
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a directory the user may not read keeps its leftovers
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    if (e->d_name[0] == '.' && isStaleTemp(e->d_name) &&
        ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dirFd, e->d_name, 0);
    }
  }
  ::closedir(d);
}

bool renameUnsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

class PosixReplacement : public Replacement {
 public:
  // `place`: where the target's links lead, found by resolve().
  PosixReplacement(const std::string& target, Place&& place, const ReplaceOptions& options)
      : target_(target), place_(std::move(place)), options_(options) {
    // Renaming over a device, a FIFO or a directory would put it aside for a
    // plain file (as root even /dev/null): only a regular file is replaced.
    if (place_.exists && S_ISDIR(place_.st.st_mode)) throw IoError(target_, FileAction::kCreate, EISDIR);
    // A link that is to be replaced itself is as good as no file.
    if (place_.exists && S_ISLNK(place_.st.st_mode) && options.replaceLink) place_.exists = false;
    if (place_.exists && !S_ISREG(place_.st.st_mode)) {
      throw IoError(target_, FileAction::kCreate, kNotRegular);
    }
    removeStaleTemps(dir(), place_.dirPath);
    const mode_t mode = options.permissions >= 0
                            ? newFileMode(static_cast<mode_t>(options.permissions) & 0777)
                        : place_.exists ? (place_.st.st_mode & 07777)
                                        : newFileMode(0666);
    // An unnamed file gets its bits as it is made where the umask leaves
    // them whole; a named one is no wider than 0600 until it has its bits.
    const bool madeWithMode = (mode & ~0777) == 0 && (mode & theUmask()) == 0;
    int fd = unnamedFile(dir(), madeWithMode ? mode : 0600, target_);
    const bool unnamed = fd >= 0;
    // Without unnamed files the temporary file has a name from the start,
    // which a stop signal removes.
    if (fd < 0) fd = namedTempFile(dir(), place_.name, O_RDWR, temp_, key_, target_, FileAction::kCreate);
    fd_.reset(fd);
    // The owner is a courtesy, and so are the bits: a file system that cannot
    // keep them still receives the bytes.
    const bool owned = place_.exists && options_.keepOwner &&
                       ::fchown(fd_.get(), place_.st.st_uid, place_.st.st_gid) == 0;
    // A change of owner may take the set-id bits.
    if (!unnamed || !madeWithMode || owned) (void)::fchmod(fd_.get(), mode);
  }

  ~PosixReplacement() override {
    fd_.reset();
    removeTemp();
  }

  void write(const char* data, std::size_t size) override {
    writeAll(fd_.get(), data, size, target_);
    written_ += size;
    // The bytes will reach the disk anyway: their writing is started as
    // they come, so that the rename at the end, which on some file systems
    // waits for a replaced file's data, finds little left to do.
    if (written_ - started_ >= kStartWriting) {
      (void)::sync_file_range(fd_.get(), static_cast<off_t>(started_),
                              static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
  }

  void prepare() override {
    if (fd_.get() < 0 || !options_.durable || synced_) return;
    if (::fsync(fd_.get()) != 0) throw IoError(target_, FileAction::kWrite, errno);
    synced_ = true;
  }

  void commit() override {
    if (fd_.get() < 0) return;
    prepare();
    try {
      // A name that was free is taken at once, in one step, while it still is.
      if (temp_.empty() && !place_.exists && !options_.unchangedSince && linkUnnamed(place_.name)) {
        if (::close(fd_.release()) != 0) throw IoError(target_, FileAction::kWrite, errno);
        syncDirectory();
        return;
      }
      if (temp_.empty()) nameTheFile();
      if (::close(fd_.release()) != 0) throw IoError(target_, FileAction::kWrite, errno);
      if (options_.unchangedSince && !options_.unchangedSince->exists()) {
        takeTheFreeName();
      } else {
        replaceTheFile();
      }
    } catch (...) {
      // A commit that failed leaves nothing either.
      removeTemp();
      throw;
    }
    syncDirectory();
  }

  // A file of the machine is copied by the kernel: its blocks shared where
  // the file system can (a reflink), else copied without passing through
  // the process.
  void copyFrom(FileSource& source) override {
    const int from = descriptorOf(source);
    if (from < 0 || written_ != 0) return Replacement::copyFrom(source);
    if (::ioctl(fd_.get(), FICLONE, from) == 0) {
      written_ = source.length();
      return;
    }
    const std::uint64_t length = source.length();
    loff_t in = 0;
    while (static_cast<std::uint64_t>(in) < length) {
      const ssize_t n = ::copy_file_range(from, &in, fd_.get(), nullptr,
                                          static_cast<std::size_t>(length - in), 0);
      if (n > 0) continue;
      if (n == 0) throw IoError(source.name(), FileAction::kRead, kGotShorter);
      if (errno == EINTR) continue;
      if (in == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        return Replacement::copyFrom(source);
      }
      throw IoError(target_, FileAction::kWrite, errno);
    }
    written_ = length;
  }

 private:
  int dir() const { return place_.dir; }

  void syncDirectory() {
    if (!options_.durable) return;
    // The new name itself reaches the disk with the directory.
    FileDescriptor d(::openat(dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) (void)::fsync(d.get());
  }

  // Gives the unnamed file the name `name` in its directory; false, with
  // errno, where that fails (the name is taken, or no way to link it).
  bool linkUnnamed(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, self.c_str(), dir(), name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
           ::linkat(fd_.get(), "", dir(), name.c_str(), AT_EMPTY_PATH) == 0;
  }

  // Puts the file in place of the one under the target's name. With
  // unchangedSince, that must be the file named there, as it was: checked
  // on the file held open as late as can be, and once more after the
  // exchange that puts the new file in place, on what the exchange took
  // from the name; a file that took the name in between gets it back.
  void replaceTheFile() {
    const char* name = place_.name.c_str();
    // The file that goes is held open across the rename, and closed on the
    // reaper's thread, so that the rename finds nothing to free.
    FileDescriptor old;
    struct stat os;
    const std::optional<FileInfo>& expected = options_.unchangedSince;
    NamingTemps naming;
    if (expected) {
      old.reset(::openat(dir(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (old.get() < 0 || ::fstat(old.get(), &os) != 0 || !S_ISREG(os.st_mode) ||
          !infoOf(os).unchangedSince(*expected)) {
        throw FileChanged(target_);
      }
      if (::renameat2(dir(), temp_.c_str(), dir(), name, RENAME_EXCHANGE) == 0) {
        struct stat taken;
        const bool same = ::fstatat(dir(), temp_.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                          taken.st_dev == os.st_dev && taken.st_ino == os.st_ino;
        if (!same) {
          if (::renameat2(dir(), temp_.c_str(), dir(), name, RENAME_EXCHANGE) != 0) {
            // The other file keeps the temporary name rather than be removed.
            naming.forget(key_);
            temp_.clear();
            throw IoError(target_, FileAction::kWrite, errno);
          }
          throw FileChanged(target_);
        }
        ::unlinkat(dir(), temp_.c_str(), 0);
        forgetTemp(naming);
        closeLater(old.release());
        return;
      }
      if (!renameUnsupported(errno)) throw IoError(target_, FileAction::kWrite, errno);
      // A file system without exchanges: the check above must do.
    } else if (::fstatat(dir(), name, &os, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(os.st_mode) &&
               os.st_size >= kFreeLater) {
      old.reset(::openat(dir(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    // A rename never follows a link under the name: at worst it replaces
    // the link, never the file it points to.
    if (::renameat(dir(), temp_.c_str(), dir(), name) != 0) {
      throw IoError(target_, FileAction::kWrite, errno);
    }
    forgetTemp(naming);
    if (old.get() >= 0) closeLater(old.release());
  }

  // Gives the file the target's name, which must still be free: a file
  // another made meanwhile is kept, and the commit fails with FileChanged.
  void takeTheFreeName() {
    const char* name = place_.name.c_str();
    NamingTemps naming;
    int done = ::renameat2(dir(), temp_.c_str(), dir(), name, RENAME_NOREPLACE);
    if (done != 0 && renameUnsupported(errno)) {
      done = ::linkat(dir(), temp_.c_str(), dir(), name, 0);
      if (done == 0) ::unlinkat(dir(), temp_.c_str(), 0);
      // Without hard links either, the name is taken as it is.
      if (done != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
        done = ::renameat(dir(), temp_.c_str(), dir(), name);
      }
    }
    if (done != 0) {
      if (errno == EEXIST) throw FileChanged(target_);
      throw IoError(target_, FileAction::kWrite, errno);
    }
    forgetTemp(naming);
  }

  void removeTemp() {
    if (temp_.empty()) return;
    NamingTemps naming;
    ::unlinkat(dir(), temp_.c_str(), 0);
    forgetTemp(naming);
  }

  void forgetTemp(NamingTemps& naming) {
    naming.forget(key_);
    temp_.clear();
  }

  // Gives the unnamed file a name beside its target, so that it can be
  // renamed over it.
  void nameTheFile() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      NamingTemps naming;
      std::string name = tempName(place_.name);
      if (linkUnnamed(name)) {
        temp_ = name;
        key_ = naming.note(dir(), temp_);
        return;
      }
      if (errno != EEXIST) break;
    }
    // No way to name it here: its bytes go to a file that has a name.
    FileDescriptor copy(
        namedTempFile(dir(), place_.name, O_WRONLY, temp_, key_, target_, FileAction::kWrite));
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0) {
      (void)::fchown(copy.get(), st.st_uid, st.st_gid);
      (void)::fchmod(copy.get(), st.st_mode & 07777);
    }
    std::vector<char> buffer(kCopyChunk);
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IoError(target_, FileAction::kWrite, errno);
      if (n == 0) break;
      writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n), target_);
      at += n;
    }
    if (options_.durable && ::fsync(copy.get()) != 0) {
      throw IoError(target_, FileAction::kWrite, errno);
    }
    if (::close(copy.release()) != 0) throw IoError(target_, FileAction::kWrite, errno);
    fd_.reset(::openat(dir(), temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd_.get() < 0) throw IoError(target_, FileAction::kWrite, errno);
  }

  std::string target_;
  Place place_;
  std::string temp_;  // the name while it has one
  int key_ = -1;
  FileDescriptor fd_;
  ReplaceOptions options_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes whose writing to the disk has been started
  bool synced_ = false;        // the bytes are on the disk
};

}  // namespace

// A link is followed only when it belongs to the user running the program:
// otherwise another user who may write to a directory on the way (a shared
// one, or one of his own that the user's results go to) could make the run
// replace any file the user may write, whatever the kernel's protection of
// links says.
void resolve(const std::string& target, std::string path, int base, std::string basePath,
             Place& place, bool follow) {
  static const uid_t me = ::geteuid();
  for (int i = 0; i <= kMaxLinks; ++i) {
    const std::string dir = directoryOf(path);
    place.dirPath = basePath + dir;
    place.name = path.substr(dir.size());
    if (place.name.empty()) throw IoError(target, FileAction::kCreate, EISDIR);
    place.inBase = dir.empty() && base != AT_FDCWD;
    if (place.inBase) {
      place.owned.reset();
      place.dir = base;
    } else {
      place.owned.reset(
          ::openat(base, dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      place.dir = place.owned.get();
      if (place.dir < 0) throw IoError(target, FileAction::kCreate, errno);
    }
    if (::fstatat(place.dir, place.name.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) throw IoError(target, FileAction::kCreate, errno);
      place.exists = false;
      return;
    }
    place.exists = true;
    if (!S_ISLNK(place.st.st_mode) || !follow) return;
    if (place.st.st_uid != me) throw IoError(basePath + path, FileAction::kCreate, kForeignLink);
    std::vector<char> link(static_cast<std::size_t>(place.st.st_size > 0 ? place.st.st_size : 255) + 1);
    ssize_t n = ::readlinkat(place.dir, place.name.c_str(), link.data(), link.size());
    // No link any more: the name changed since it was looked at, and is
    // looked at again.
    if (n < 0 && errno == EINVAL) continue;
    if (n < 0) throw IoError(target, FileAction::kCreate, errno);
    std::string next(link.data(), static_cast<std::size_t>(n));
    if (next[0] == '/') {
      base = AT_FDCWD;
      basePath.clear();
      path = next;
    } else {
      path = dir + next;
    }
  }
  throw IoError(target, FileAction::kCreate, ELOOP);
}

std::string placeIn(const Place& place) {
  struct stat st;
  if (::fstat(place.dir, &st) != 0) return place.dirPath + place.name;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + place.name;
}

std::unique_ptr<Replacement> newReplacement(const std::string& target, Place&& place,
                                            const ReplaceOptions& options) {
  return std::make_unique<PosixReplacement>(target, std::move(place), options);
}

}  // namespace posix
}  // namespace komprix
