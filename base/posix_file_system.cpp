// The machine's file system: its files, directories and locks. How a file
// is replaced under its name is in posix_replacement.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/messages.h"
#include "base/posix_internal.h"
#include "base/process.h"

namespace komprix {
namespace posix {

// The umask can be read only by setting it, and it belongs to the whole process. So it is changed
// and put back once, at the first call, and later calls get the remembered value.
mode_t theUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// write() may take less than it is given: if 4 of 10 bytes go out, the next round continues at
// data + 4 with 6 left. A call interrupted before it wrote anything is repeated. What was written
// before a failure stays in the file.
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

// Takes the result of any stat call. A symbolic link comes out as kOther, and only if the caller's
// stat did not follow it.
FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kRegular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::kDirectory
                                    : FileInfo::Kind::kOther;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  // Seconds and nanoseconds become one number that can be compared directly: 2 s and 5 ns give
  // 2000000005.
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return info;
}

// Returns -1 where the directory's file system or the kernel offers no unnamed files, so that the
// caller can fall back to a named one; other failures throw. EISDIR belongs to the first group
// because a kernel that does not know O_TMPFILE sees a directory being opened for writing.
int unnamedFile(int dirFd, mode_t mode, const std::string& shown) {
  int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return -1;
  throw IoError(shown, FileAction::kCreate, errno);
}

}  // namespace posix

namespace {

using posix::closeLater;
using posix::FileDescriptor;
using posix::infoOf;
using posix::kFreeLater;
using posix::NamingTemps;
using posix::newFileMode;
using posix::Place;
using posix::placeIn;
using posix::resolve;
using posix::tempName;
using posix::unnamedFile;
using posix::writeAll;

// Opens a regular file for reading, never waiting on a FIFO: `name` in the
// directory `dirFd`, shown as `shown`. `flags` may add O_NOFOLLOW, which
// refuses a symbolic link.
int openRegular(int dirFd, const char* name, const std::string& shown, int flags,
                struct stat* st) {
  // The type is checked on the open descriptor and not on the name, so the file that was checked
  // is the one that is read, even if the name is given to another file meanwhile.
  FileDescriptor fd(::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  // Without O_NOFOLLOW, ELOOP means too many links along the path, and the system's own reason is
  // shown for that.
  if (fd.get() < 0 && errno == ELOOP && (flags & O_NOFOLLOW)) {
    throw IoError(shown, FileAction::kRead, kLinkInTree);
  }
  if (fd.get() < 0) throw IoError(shown, FileAction::kRead, errno);
  if (::fstat(fd.get(), st) != 0) throw IoError(shown, FileAction::kRead, errno);
  // A directory can be opened read-only without an error, so it has to be refused here.
  if (S_ISDIR(st->st_mode)) throw IoError(shown, FileAction::kRead, EISDIR);
  if (!S_ISREG(st->st_mode)) throw IoError(shown, FileAction::kRead, kNotRegular);
  return fd.release();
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
  // May return fewer bytes than asked for, so callers go on from offset plus the result. The
  // length is the one taken at opening: an offset at or past it reads as the end, even if the file
  // has grown since. A size of 0 returns early because pread() would answer 0, which below means
  // that the file was cut.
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

}  // namespace

// Gives -1 for a source that is not one of this file's. The descriptor stays the source's own: the
// caller must not close it or use it after the source is gone.
int posix::descriptorOf(FileSource& source) {
  auto* file = dynamic_cast<PosixSource*>(&source);
  return file == nullptr ? -1 : file->fd();
}

namespace {

class PosixSink : public ByteSink {
 public:
  PosixSink(const std::string& name, unsigned permissions) : name_(name) {
    // An earlier large file of this name is held while its name goes, and
    // then closed by the reaper, so that freeing it costs the run nothing.
    struct stat st;
    FileDescriptor old;
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kFreeLater) {
      // O_PATH needs no read permission on the file and still keeps it in existence after the
      // unlink, so its blocks are freed at the later close. A failed open does no harm: the unlink
      // then frees the file itself.
      old.reset(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    // Afresh: whatever the name held goes, and a link is never written
    // through.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      // The error is saved because lstat() may overwrite errno. Systems differ in what unlink()
      // reports for a directory, so that case is set to EISDIR.
      int e = errno;
      if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) e = EISDIR;
      // On a read-only file system unlink() can fail with EROFS although nothing has the name.
      // Then the run goes on to the open below, whose error becomes the notice.
      if (e != EROFS || ::lstat(name.c_str(), &st) == 0) throw IoError(name, FileAction::kCreate, e);
    }
    if (old.get() >= 0) closeLater(old.release());
    // O_EXCL makes this fail if something took the name since the unlink, so a file or link put
    // there meanwhile is not written to. The umask still applies to the permissions.
    fd_.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(permissions & 0777)));
    if (fd_.get() < 0) throw IoError(name, FileAction::kCreate, errno);
  }
  void write(const char* data, std::size_t size) override {
    writeAll(fd_.get(), data, size, name_);
  }
  void close() override {
    // The descriptor is given up before the result of close() is known, so a failed close is not
    // tried a second time. The result matters, since some file systems report a failed write only
    // here.
    int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0) throw IoError(name_, FileAction::kWrite, errno);
  }

 private:
  std::string name_;
  FileDescriptor fd_;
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
  // Appends at the descriptor's own position. readAt() uses pread(), which does not move that
  // position, so writes and reads may alternate. size_ grows only after the whole piece has been
  // written.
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
    // ftruncate() leaves the write position where it was. Without the lseek(), a write after 100
    // cleared bytes would land at offset 100, behind a hole of zeros, while size_ counts from 0.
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
  // `waiting` is called once per call of this function, however many rounds follow. A lock that is
  // free is taken at the first try, without asking `stopped`.
  bool told = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP) return false;
    if (errno != EWOULDBLOCK) throw IoError(name, FileAction::kLock, errno);
    if (!told && waiting) waiting();
    told = true;
    if (stopped()) throw Stopped();
    // Ten milliseconds between tries: a stop or a released lock is noticed about that soon, and
    // the wait costs little processor time.
    const struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

// A directory of a walk, held open, with the identity that places in it
// are given by.
class PosixDirectory : public Directory {
 public:
  // Device and inode name the directory whatever path led to it: device 8 and inode 42 give
  // "8:42/", and placeOf() makes "8:42/a.htm" of it. Two paths to one directory thus give the same
  // place.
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

// The cast is unchecked: a Directory must come from this file system's own openDirectory() or
// makeDirectory().
const PosixDirectory& posixOf(const Directory& dir) {
  return static_cast<const PosixDirectory&>(dir);
}

// Needs a stat that did not follow links; otherwise a link is reported as the kind of its target.
DirectoryEntry::Kind kindOf(const struct stat& st) {
  return S_ISREG(st.st_mode)   ? DirectoryEntry::Kind::kRegular
         : S_ISDIR(st.st_mode) ? DirectoryEntry::Kind::kDirectory
         : S_ISLNK(st.st_mode) ? DirectoryEntry::Kind::kLink
                               : DirectoryEntry::Kind::kOther;
}

// An flock lasts as long as the open file it was taken on, so holding the descriptor is holding
// the lock, and there is no separate unlock. It also wraps descriptors on which no lock could be
// taken.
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
    // Saved before fstatat() can overwrite it. With O_DIRECTORY and O_NOFOLLOW together, a link
    // may fail as ENOTDIR, just like an ordinary file, so the entry itself is looked at to tell
    // the two apart.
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
    return posix::newReplacement(target, std::move(place), options);
  }

  // A file that is not there counts as removed, so callers need not check first.
  void removeFile(const std::string& name) override {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
    int e = errno;
    // A read-only file system refuses to remove even a file that is not
    // there; the notice then comes from the first file the run cannot create.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return;
    throw IoError(name, FileAction::kRemove, e);
  }

  // True if an empty regular file was found and removed. lstat() looks at the name itself, so a
  // link to an empty file is left alone.
  bool removeEmptyFile(const std::string& name) override {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    removeFile(name);
    return true;
  }

  FileInfo fileInfo(const std::string& name) override {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      // A default FileInfo stands for "no such file". ENOTDIR belongs here too: a part of the path
      // is no directory, so nothing can exist below it. Other errors throw, so that a file that
      // could not be examined is not taken for a missing one.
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
      // A name that cannot be resolved stands for itself, so callers get a usable string and no
      // IoError.
      return name;
    }
    return placeIn(place);
  }

  std::vector<std::string> listDirectory(const std::string& directory) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
    // A directory that cannot be opened gives an empty list, whereas readDirectory() throws. The
    // names come in the file system's order, unsorted.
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
    // Keeps the path as given, so an empty one stays empty and "." appears in notices only. A link
    // is followed here, at the start of a walk; openDirectory() below a parent refuses it.
    return std::make_shared<PosixDirectory>(path, fd.release(), st);
  }

  DirectoryRef openDirectory(const Directory& parent, const std::string& name) override {
    return openIn(parent, name, FileAction::kRead);
  }

  std::vector<DirectoryEntry> readDirectory(const Directory& directory) override {
    const std::string shown = directory.path().empty() ? "." : directory.path();
    // Opening "." anew also gives a read position of its own, so the same Directory can be read
    // again from the beginning. A dup() of the held descriptor would share one position.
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
      // readdir() returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared in each round because calls in the loop body may have set it.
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
    // Saved first, since closedir() may change errno. A failure midway throws away the entries
    // read so far, so a caller never takes a partial list for a whole one.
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
    // The flags of 0 follow a link, so this describes the link's target, while openSource() in a
    // directory refuses the link. A link that leads nowhere counts as missing.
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
    return posix::newReplacement(shown, std::move(place), options);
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
      // readlinkat() cuts a long target without an error and adds no terminating zero. A full
      // buffer may therefore hold a cut text: a target of 256 bytes fills the first buffer and is
      // read again with 512.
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
    // The result of lockOrWait() is not needed: without lock support the caller still gets a Lock,
    // which guards nothing.
    return std::make_unique<FdLock>(fd.release());
  }

  // Returns null if there is no such file. Otherwise it locks the file that has the name at that
  // moment, opening and locking anew as often as the file is replaced during the wait.
  std::unique_ptr<Lock> lockFile(const std::string& name,
                                 const std::function<void()>& waiting) override {
    // Only a signal that comes while it waits ends the wait: the list is
    // saved for the pages done also after a stop.
    const unsigned noted = posix::stopSignalsNoted();
    // Kept across the rounds of the loop, because lockOrWait() starts afresh with each call and
    // would otherwise announce the wait again for each replaced file.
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
      // False means a file system without locks: the descriptor is returned as it is, and the
      // check for a replaced file is skipped, as there is no lock to lose.
      if (!lockOrWait(fd.get(), name, tell,
                      [noted] { return posix::stopSignalsNoted() != noted; })) {
        return std::make_unique<FdLock>(fd.release());
      }
      // The file is replaced by renaming a new one over it: a lock taken on
      // a file that has been replaced meanwhile guards nothing.
      struct stat now;
      // Say the wait was for inode 7 and its holder renamed inode 9 over the name: the lock just
      // won is on 7, so the next round opens 9. The open descriptor keeps number 7 from being
      // reused, so equal numbers mean the same file. If the name is gone, the next open returns
      // null.
      if (::stat(name.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
          now.st_ino == held.st_ino) {
        return std::make_unique<FdLock>(fd.release());
      }
    }
  }

  std::string currentDirectory() override {
    std::vector<char> path(4096);
    while (::getcwd(path.data(), path.size()) == nullptr) {
      // ERANGE only means that the buffer is too small. Any other failure, such as a current
      // directory that has been removed, gives ".".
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
    // An existing entry is no error yet: openIn() then accepts a directory and refuses a link or a
    // file. The umask applies to the permissions of a new directory.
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
    // symlinkat() cannot replace an existing name, so the link is made under a temporary one and
    // renamed over it. The rename is a single step: the name leads to the old entry or to the new
    // link, and is never missing.
    const std::string temp = tempName(name);
    if (::symlinkat(target.c_str(), at, temp.c_str()) != 0) {
      throw IoError(dir.nameOf(name), FileAction::kCreate, errno);
    }
    if (::renameat(at, temp.c_str(), at, name.c_str()) != 0) {
      // Saved before the cleanup can change errno. The rename fails, for example, when the name
      // belongs to a directory; the temporary link is then removed and the old entry stays.
      const int e = errno;
      ::unlinkat(at, temp.c_str(), 0);
      throw IoError(dir.nameOf(name), FileAction::kWrite, e);
    }
  }
  std::string absolutePath(const std::string& name) override { return posix::absolutePath(name); }
};

}  // namespace

// Built at the first call and shared by all callers, who must not delete it.
FileSystem& systemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace komprix
