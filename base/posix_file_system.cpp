// The machine's file system: every system call on files, directories and
// locks.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/messages.h"
#include "base/posix_internal.h"
#include "base/process.h"

namespace komprix {

namespace {

using posix::closeLater;
using posix::FileDescriptor;
using posix::isStaleTemp;
using posix::NamingTemps;
using posix::tempName;

constexpr std::size_t kCopyChunk = 256 * 1024;
constexpr int kMaxLinks = 40;
constexpr std::uint64_t kStartWriting = 8u << 20;
// An earlier file of at least this size is freed on a thread of its own.
constexpr off_t kFreeLater = 1 << 20;

// The umask, read once by setting it and back, before any thread that
// creates files runs.
mode_t theUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Permission bits less the umask.
mode_t newFileMode(mode_t bits) { return bits & ~theUmask(); }

void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(name, FileAction::kWrite, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Opens a regular file for reading, never waiting on a FIFO: `name` in the
// directory `dirFd`, shown as `shown`. `flags` may add O_NOFOLLOW, which
// refuses a symbolic link.
int openRegular(int dirFd, const char* name, const std::string& shown, int flags,
                struct stat* st) {
  FileDescriptor fd(::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (fd.get() < 0 && errno == ELOOP && (flags & O_NOFOLLOW)) {
    throw IoError(shown, FileAction::kRead, kLinkInTree);
  }
  if (fd.get() < 0) throw IoError(shown, FileAction::kRead, errno);
  if (::fstat(fd.get(), st) != 0) throw IoError(shown, FileAction::kRead, errno);
  if (S_ISDIR(st->st_mode)) throw IoError(shown, FileAction::kRead, EISDIR);
  if (!S_ISREG(st->st_mode)) throw IoError(shown, FileAction::kRead, kNotRegular);
  return fd.release();
}

// What the system tells of a file.
FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kRegular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::kDirectory
                                    : FileInfo::Kind::kOther;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return info;
}

class PosixSource : public FileSource {
 public:
  PosixSource(int dirFd, const std::string& name, const std::string& shown, int flags)
      : name_(shown) {
    struct stat st;
    fd_.reset(openRegular(dirFd, name.c_str(), shown, flags, &st));
    info_ = infoOf(st);
    length_ = info_.size;
  }
  const FileInfo& info() const override { return info_; }
  std::uint64_t length() const override { return length_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset >= length_ || size == 0) return 0;
    for (;;) {
      ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) throw IoError(name_, FileAction::kRead, kGotShorter);
      if (errno != EINTR) throw IoError(name_, FileAction::kRead, errno);
    }
  }
  std::string name() const override { return name_; }
  int fd() const { return fd_.get(); }

 private:
  std::string name_;
  FileDescriptor fd_;
  FileInfo info_;
  std::uint64_t length_ = 0;
};

class PosixSink : public ByteSink {
 public:
  PosixSink(const std::string& name, unsigned permissions) : name_(name) {
    // An earlier large file of this name is held while its name goes, and
    // then closed by the reaper, so that freeing it costs the run nothing.
    struct stat st;
    FileDescriptor old;
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kFreeLater) {
      old.reset(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    // Afresh: whatever the name held goes, and a link is never written
    // through.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      int e = errno;
      if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) e = EISDIR;
      if (e != EROFS || ::lstat(name.c_str(), &st) == 0) throw IoError(name, FileAction::kCreate, e);
    }
    if (old.get() >= 0) closeLater(old.release());
    fd_.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(permissions & 0777)));
    if (fd_.get() < 0) throw IoError(name, FileAction::kCreate, errno);
  }
  void write(const char* data, std::size_t size) override {
    writeAll(fd_.get(), data, size, name_);
  }
  void close() override {
    int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0) throw IoError(name_, FileAction::kWrite, errno);
  }

 private:
  std::string name_;
  FileDescriptor fd_;
};

// A file in the directory `dirFd` that has no name: gone, whatever happens
// to the process, until it is given one. -1 where the file system cannot make
// such files.
int unnamedFile(int dirFd, mode_t mode, const std::string& shown) {
  int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return -1;
  throw IoError(shown, FileAction::kCreate, errno);
}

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

// Where a replacement goes: the directory that holds the target's last name,
// opened, and that name, found once by following the links that lead there.
struct Place {
  int dir = -1;         // `owned`, or the directory the name was given in
  FileDescriptor owned;
  std::string dirPath;  // as the target's links gave it, "" for the current one
  std::string name;
  bool inBase = false;  // the directory is the one the name was given in
  bool exists = false;
  struct stat st;
};

// A link is followed only when it belongs to the user running the program:
// otherwise another user who may write to a directory on the way (a shared
// one, or one of his own that the user's results go to) could make the run
// replace any file the user may write, whatever the kernel's protection of
// links says.
// `target` is shown in messages; `path` starts from the directory `base`
// (AT_FDCWD: the current one), whose path is `basePath`.
// With `follow` false a link is the place itself.
void resolve(const std::string& target, std::string path, int base, std::string basePath,
             Place& place, bool follow = true) {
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

void resolve(const std::string& target, Place& place, bool follow = true) {
  resolve(target, target, AT_FDCWD, std::string(), place, follow);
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

// A place as placeOf() gives it: its directory's identity and its name.
std::string placeIn(const Place& place) {
  struct stat st;
  if (::fstat(place.dir, &st) != 0) return place.dirPath + place.name;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + place.name;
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
    auto* file = dynamic_cast<PosixSource*>(&source);
    if (file == nullptr || written_ != 0) return Replacement::copyFrom(source);
    if (::ioctl(fd_.get(), FICLONE, file->fd()) == 0) {
      written_ = source.length();
      return;
    }
    const std::uint64_t length = source.length();
    loff_t in = 0;
    while (static_cast<std::uint64_t>(in) < length) {
      const ssize_t n = ::copy_file_range(file->fd(), &in, fd_.get(), nullptr,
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

class PosixScratch : public ScratchFile {
 public:
  PosixScratch() {
    int fd = unnamedFile(AT_FDCWD, 0600, "einer Hilfsdatei");
    if (fd < 0) {
      // Named for no longer than one hold: a stop signal never finds it.
      NamingTemps naming;
      std::string name = tempName("scratch");
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) throw IoError(_("einer Hilfsdatei"), FileAction::kCreate, errno);
      ::unlink(name.c_str());
    }
    fd_.reset(fd);
  }
  void write(const char* data, std::size_t size) override {
    writeAll(fd_.get(), data, size, _("einer Hilfsdatei"));
    size_ += size;
  }
  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset >= size_) return 0;
    for (;;) {
      ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) throw IoError(_("einer Hilfsdatei"), FileAction::kRead, kGotShorter);
      if (errno != EINTR) throw IoError(_("einer Hilfsdatei"), FileAction::kRead, errno);
    }
  }
  void clear() override {
    if (size_ == 0) return;
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
      throw IoError(_("einer Hilfsdatei"), FileAction::kWrite, errno);
    }
    size_ = 0;
  }

 private:
  FileDescriptor fd_;
  std::uint64_t size_ = 0;
};

// Takes the lock on `fd`; false on a file system without locks, where the
// run goes on unguarded. When another holds it, `waiting` is called before
// the wait, a poll: a blocking flock would miss a stop signal that comes
// just before it, and `stopped` tells when the wait is given up (Stopped).
bool lockOrWait(int fd, const std::string& name, const std::function<void()>& waiting,
                const std::function<bool()>& stopped) {
  bool told = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP) return false;
    if (errno != EWOULDBLOCK) throw IoError(name, FileAction::kLock, errno);
    if (!told && waiting) waiting();
    told = true;
    if (stopped()) throw Stopped();
    const struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

// A directory of a walk, held open, with the identity that places in it
// are given by.
class PosixDirectory : public Directory {
 public:
  PosixDirectory(std::string path, int fd, const struct stat& st)
      : Directory(std::move(path)),
        fd_(fd),
        id_(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/") {}
  int fd() const { return fd_.get(); }
  const std::string& id() const { return id_; }

 private:
  FileDescriptor fd_;
  std::string id_;
};

const PosixDirectory& posixOf(const Directory& dir) {
  return static_cast<const PosixDirectory&>(dir);
}

DirectoryEntry::Kind kindOf(const struct stat& st) {
  return S_ISREG(st.st_mode)   ? DirectoryEntry::Kind::kRegular
         : S_ISDIR(st.st_mode) ? DirectoryEntry::Kind::kDirectory
         : S_ISLNK(st.st_mode) ? DirectoryEntry::Kind::kLink
                               : DirectoryEntry::Kind::kOther;
}

class FdLock : public Lock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}

 private:
  FileDescriptor fd_;
};

// The directory `name` in `parent`, as it stands there: a link is refused;
// failures are those of `action`.
DirectoryRef openIn(const Directory& parent, const std::string& name, FileAction action) {
  const std::string shown = parent.nameOf(name);
  const int at = posixOf(parent).fd();
  FileDescriptor fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int e = errno;
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      throw IoError(shown, action, kLinkInTree);
    }
    throw IoError(shown, action, e);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw IoError(shown, action, errno);
  return std::make_shared<PosixDirectory>(shown, fd.release(), st);
}

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() { (void)newFileMode(0); }

  std::unique_ptr<FileSource> openSource(const std::string& name) override {
    return std::make_unique<PosixSource>(AT_FDCWD, name, name, 0);
  }

  std::unique_ptr<ByteSink> createFile(const std::string& name, unsigned permissions) override {
    return std::make_unique<PosixSink>(name, permissions);
  }

  std::unique_ptr<Replacement> replaceFile(const std::string& target,
                                           const ReplaceOptions& options) override {
    Place place;
    resolve(target, place, !options.replaceLink);
    return std::make_unique<PosixReplacement>(target, std::move(place), options);
  }

  void removeFile(const std::string& name) override {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
    int e = errno;
    // A read-only file system refuses to remove even a file that is not
    // there; the notice then comes from the first file the run cannot create.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return;
    throw IoError(name, FileAction::kRemove, e);
  }

  FileInfo fileInfo(const std::string& name) override {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FileInfo();
      throw IoError(name, FileAction::kRead, errno);
    }
    return infoOf(st);
  }

  std::string placeOf(const std::string& name) override {
    Place place;
    try {
      resolve(name, place);
    } catch (const IoError&) {
      return name;
    }
    return placeIn(place);
  }

  std::vector<std::string> listDirectory(const std::string& directory) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
  }

  DirectoryRef openDirectory(const std::string& path) override {
    const std::string shown = path.empty() ? "." : path;
    FileDescriptor fd(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw IoError(shown, FileAction::kRead, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw IoError(shown, FileAction::kRead, errno);
    return std::make_shared<PosixDirectory>(path, fd.release(), st);
  }

  DirectoryRef openDirectory(const Directory& parent, const std::string& name) override {
    return openIn(parent, name, FileAction::kRead);
  }

  std::vector<DirectoryEntry> readDirectory(const Directory& directory) override {
    const std::string shown = directory.path().empty() ? "." : directory.path();
    const int at = posixOf(directory).fd();
    // A descriptor of its own: closedir() closes it.
    const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw IoError(shown, FileAction::kRead, errno);
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int e = errno;
      ::close(fd);
      throw IoError(shown, FileAction::kRead, e);
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (e == nullptr) break;
      DirectoryEntry entry;
      entry.name = e->d_name;
      if (entry.name == "." || entry.name == "..") continue;
      switch (e->d_type) {
        case DT_REG: entry.kind = DirectoryEntry::Kind::kRegular; break;
        case DT_DIR: entry.kind = DirectoryEntry::Kind::kDirectory; break;
        case DT_LNK: entry.kind = DirectoryEntry::Kind::kLink; break;
        case DT_UNKNOWN: {
          // Not every file system tells the kind with the name.
          struct stat st;
          if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
          entry.kind = kindOf(st);
          break;
        }
        default: entry.kind = DirectoryEntry::Kind::kOther;
      }
      entries.push_back(std::move(entry));
    }
    const int e = errno;
    ::closedir(d);
    if (e != 0) throw IoError(shown, FileAction::kRead, e);
    return entries;
  }

  std::unique_ptr<FileSource> openSource(const Directory& dir, const std::string& name) override {
    return std::make_unique<PosixSource>(posixOf(dir).fd(), name, dir.nameOf(name), O_NOFOLLOW);
  }

  FileInfo fileInfo(const Directory& dir, const std::string& name) override {
    struct stat st;
    if (::fstatat(posixOf(dir).fd(), name.c_str(), &st, 0) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FileInfo();
      throw IoError(dir.nameOf(name), FileAction::kRead, errno);
    }
    return infoOf(st);
  }

  std::unique_ptr<Replacement> replaceFile(const Directory& dir, const std::string& name,
                                           const ReplaceOptions& options) override {
    const std::string shown = dir.nameOf(name);
    Place place;
    resolve(shown, name, posixOf(dir).fd(), dir.nameOf(""), place, !options.replaceLink);
    return std::make_unique<PosixReplacement>(shown, std::move(place), options);
  }

  std::string placeOf(const Directory& dir, const std::string& name) override {
    Place place;
    try {
      resolve(dir.nameOf(name), name, posixOf(dir).fd(), dir.nameOf(""), place);
    } catch (const IoError&) {
      return dir.nameOf(name);
    }
    if (place.inBase) return posixOf(dir).id() + place.name;
    return placeIn(place);
  }

  std::string readLink(const Directory& dir, const std::string& name) override {
    std::vector<char> text(256);
    for (;;) {
      const ssize_t n = ::readlinkat(posixOf(dir).fd(), name.c_str(), text.data(), text.size());
      if (n < 0) throw IoError(dir.nameOf(name), FileAction::kRead, errno);
      if (static_cast<std::size_t>(n) < text.size()) return std::string(text.data(), n);
      text.resize(text.size() * 2);
    }
  }

  std::unique_ptr<Lock> lockDirectory(const std::string& directory,
                                      const std::function<void()>& waiting) override {
    const std::string dir = directory.empty() ? "." : directory;
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 && errno == EACCES) throw IoError(dir, FileAction::kLock, kUnreadableDirectory);
    if (fd.get() < 0) throw IoError(dir, FileAction::kLock, errno);
    // A signal noted before the run began ends it here as well.
    lockOrWait(fd.get(), dir, waiting, [] { return stopSignal() != 0; });
    return std::make_unique<FdLock>(fd.release());
  }

  std::unique_ptr<Lock> lockFile(const std::string& name,
                                 const std::function<void()>& waiting) override {
    // Only a signal that comes while it waits ends the wait: the list is
    // saved for the pages done also after a stop.
    const unsigned noted = posix::stopSignalsNoted();
    bool told = false;
    auto tell = [&] {
      if (!told && waiting) waiting();
      told = true;
    };
    for (;;) {
      FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (fd.get() < 0) {
        if (errno == ENOENT) return nullptr;
        throw IoError(name, FileAction::kLock, errno);
      }
      struct stat held;
      if (::fstat(fd.get(), &held) != 0) throw IoError(name, FileAction::kLock, errno);
      // What is no regular file is reported by the read that follows.
      if (!S_ISREG(held.st_mode)) return std::make_unique<FdLock>(fd.release());
      if (!lockOrWait(fd.get(), name, tell,
                      [noted] { return posix::stopSignalsNoted() != noted; })) {
        return std::make_unique<FdLock>(fd.release());
      }
      // The file is replaced by renaming a new one over it: a lock taken on
      // a file that has been replaced meanwhile guards nothing.
      struct stat now;
      if (::stat(name.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
          now.st_ino == held.st_ino) {
        return std::make_unique<FdLock>(fd.release());
      }
    }
  }

  std::string currentDirectory() override {
    std::vector<char> path(4096);
    while (::getcwd(path.data(), path.size()) == nullptr) {
      if (errno != ERANGE) return ".";
      path.resize(path.size() * 2);
    }
    return path.data();
  }

  std::unique_ptr<ScratchFile> createScratch() override {
    return std::make_unique<PosixScratch>();
  }

  void makeDirectories(const std::string& name, unsigned permissions) override {
    posix::makeDirectories(name, permissions);
  }
  std::string readLink(const std::string& name) override { return posix::readLink(name); }
  DirectoryRef makeDirectory(const Directory& dir, const std::string& name,
                             unsigned permissions) override {
    const std::string shown = dir.nameOf(name);
    const int at = posixOf(dir).fd();
    if (::mkdirat(at, name.c_str(), static_cast<mode_t>(permissions & 0777)) != 0 &&
        errno != EEXIST) {
      throw IoError(shown, FileAction::kCreate, errno);
    }
    return openIn(dir, name, FileAction::kCreate);
  }

  void replaceWithLink(const Directory& dir, const std::string& name,
                       const std::string& target) override {
    const int at = posixOf(dir).fd();
    // Made and renamed under one hold: a stop signal never finds the link.
    NamingTemps naming;
    const std::string temp = tempName(name);
    if (::symlinkat(target.c_str(), at, temp.c_str()) != 0) {
      throw IoError(dir.nameOf(name), FileAction::kCreate, errno);
    }
    if (::renameat(at, temp.c_str(), at, name.c_str()) != 0) {
      const int e = errno;
      ::unlinkat(at, temp.c_str(), 0);
      throw IoError(dir.nameOf(name), FileAction::kWrite, e);
    }
  }
  std::string absolutePath(const std::string& name) override { return posix::absolutePath(name); }
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace komprix
