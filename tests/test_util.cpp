/*
 * Gives tests scratch directories and mounts, reads directory trees back into maps that can be
 * compared, and runs a program as a child process under controlled conditions. A run goes from
 * runKomprix, which forks and wires up pipes and limits, to execIn, which sets signals, directory
 * and user and then replaces the child. Meanwhile the parent collects both output streams in drain
 * and reaps the child only after both have ended. startKomprix takes the same path through execIn
 * without capturing output, and leaves the reaping to waitKomprix.
 */
#include "tests/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace komprix {
namespace testing {

namespace {
// Uses lstat so that a symbolic link is itself unlinked and the tree it points to is left alone. A
// directory gets mode 0700 first, since a test may have taken away the rights needed to list or
// empty it, and its entries go before rmdir, which refuses a directory that still has any.
// Failures are passed over.
void removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") removeTree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/komprix-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer ending in
  // a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() { removeTree(path_); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// lstat makes a dangling symbolic link count as existing.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {
// `prefix` is the path so far with its trailing slash: file b in directory a gets the key "a/b". A
// directory that cannot be opened adds nothing below its own "<dir>" entry.
void addTree(const std::string& dir, const std::string& prefix,
             std::map<std::string, std::string>& tree) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    std::string key = prefix + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      // readlink adds no null byte, so the length has to come from its result; a failed call (-1)
      // leaves "-> " alone.
      tree[key] = "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      tree[key] = "<dir>";
      addTree(path, key + "/", tree);
    } else if (S_ISFIFO(st.st_mode)) {
      tree[key] = "<fifo>";
    } else if (S_ISREG(st.st_mode)) {
      // As root a file of mode 0 is still readable; its owner lends itself
      // the right to read it for a moment.
      const bool lend = ::access(path.c_str(), R_OK) != 0 &&
                        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRUSR) == 0;
      tree[key] = readFile(path);
      if (lend) ::chmod(path.c_str(), st.st_mode & 07777);
    } else {
      tree[key] = "<other>";
    }
  }
  ::closedir(d);
}
}  // namespace

std::map<std::string, std::string> treeOf(const std::string& dir) {
  std::map<std::string, std::string> tree;
  addTree(dir, "", tree);
  return tree;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string path = dir + "/" + name;
    // stat follows symbolic links, unlike treeOf: a link to a regular file shows that file's
    // bytes.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[name] = readFile(path);
    } else {
      files[name] = "<dir>";
    }
  }
  ::closedir(d);
  return files;
}

namespace {
// Reads both pipes in one loop, because a child that fills one pipe while the parent waits on the
// other would block for good. Takes over both descriptors and closes each at its end of file.
std::string drain(int fdOut, int fdErr, std::string& err,
                  const std::function<void(const std::string&)>& onError = nullptr) {
  std::string out;
  pollfd fds[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed write end may be reported as POLLHUP without POLLIN; the read must still happen,
      // as its 0 is what ends that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        // Passes the whole text so far and not just the new piece, so a phrase split over two
        // reads is still found.
        if (i == 1 && onError) onError(err);
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return out;
}
}  // namespace

// mkdir may fail because the directory is already there, so only the mount's result counts.
Tmpfs::Tmpfs(const std::string& dir, std::uint64_t bytes) : dir_(dir) {
  ::mkdir(dir.c_str(), 0755);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
  // MNT_DETACH takes the mount out of the tree even while something still uses it.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool Tmpfs::makeReadOnly() {
  // A remount sets the flags anew, so the ones from the constructor are repeated to keep them.
  return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

std::string binaryFor(const std::string& binary, int uid) {
  if (uid < 0 || ::geteuid() != 0) return binary;
  // Both live until the test process exits, so each binary is copied once and later runs reuse it.
  // The directory is opened to mode 0755 below because mkdtemp creates it with 0700, which other
  // users could not enter.
  static TempDir dir;
  static std::map<std::string, std::string> copies;
  auto it = copies.find(binary);
  if (it != copies.end()) return it->second;
  std::string copy = dir.file(binary.substr(binary.rfind('/') + 1));
  writeFile(copy, readFile(binary));
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(copy.c_str(), 0755);
  return copies[binary] = copy;
}

void execIn(const std::string& dir, const std::string& binary,
            const std::vector<std::string>& arguments, int uid,
            const std::vector<std::string>& environment, const std::vector<int>& ignored) {
  // As from a terminal, whatever started the tests: a background job of a
  // shell ignores SIGINT, and the program keeps what it was started
  // ignoring.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
  // Comes after the reset to defaults so that `ignored` wins. An ignored signal stays ignored
  // across execve.
  for (int s : ignored) ::signal(s, SIG_IGN);
  // The signal mask also survives execve, so a signal blocked in the tests would otherwise stay
  // blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull >= 0) ::dup2(devNull, 0);
  // Done before the user changes, since a TempDir has mode 0700 and another user could not enter
  // it. The exit codes 124 to 127 mark a set-up step that failed before the program ran.
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  if (uid >= 0 && ::geteuid() == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0) {
      ::_exit(125);
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  std::vector<char*> env = {path};
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  ::execve(binary.c_str(), argv.data(), env.data());
  ::_exit(127);
}

RunResult runKomprix(const std::string& dir, const std::vector<std::string>& arguments,
                     const RunSettings& settings) {
  const std::string binary =
      binaryFor(settings.binary.empty() ? KOMPRIX_BINARY : settings.binary, settings.uid);
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (settings.stdoutTo.empty()) {
      ::dup2(outPipe[1], 1);
    } else if (settings.stdoutTo == "closed") {
      ::close(1);
    } else {
      // Opened before execIn changes directory, so a relative name counts from the tests' own
      // directory. Without O_CREAT the file must already exist.
      int fd = ::open(settings.stdoutTo.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(124);
      ::dup2(fd, 1);
    }
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (settings.fileSizeLimit != 0) {
      // Soft and hard limit are equal, so an unprivileged program cannot raise it again.
      rlimit limit{settings.fileSizeLimit, settings.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (settings.addressSpaceLimit != 0) {
      rlimit limit{settings.addressSpaceLimit, settings.addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    execIn(dir, binary, arguments, settings.uid, {}, settings.ignored);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's copies of the write ends had to be closed above; while one is open, drain never
  // sees end of file.
  RunResult r;
  bool signalled = false;
  r.out = drain(outPipe[0], errPipe[0], r.err, [&](const std::string& err) {
    // `err` still holds the text on later calls, so the flag keeps the signal to one.
    if (!signalled && !settings.signalOnError.empty() &&
        err.find(settings.signalOnError) != std::string::npos) {
      ::kill(pid, settings.signal);
      signalled = true;
    }
    if (settings.onError) settings.onError(err);
  });
  int status = 0;
  rusage usage;
  // wait4 reports this child's usage alone, where RUSAGE_CHILDREN would give the largest of the
  // children waited for so far.
  if (::wait4(pid, &status, 0, &usage) == pid) r.peakKib = usage.ru_maxrss;
  // An exit status of 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

int startKomprix(const std::string& dir, const std::vector<std::string>& arguments,
                 const std::string& binary) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    execIn(dir, binary.empty() ? KOMPRIX_BINARY : binary, arguments, -1);
  }
  // The child stays a zombie after it ends until waitKomprix collects it.
  return static_cast<int>(pid);
}

int waitKomprix(int pid) {
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With `lines` 2 and no `head` the page has 7 lines: three opening, two paragraphs numbered 0 and
// 1, two closing. `head` lands on the comment's own line unless it brings its own line ends.
std::string pageOf(int lines, const std::string& head, const std::string& word) {
  std::string page = crlf("<html>") + crlf(" <body>") + crlf("  <!-- Kopf -->" + head);
  for (int i = 0; i < lines; ++i) {
    page += crlf("  <p>" + word + " " + std::to_string(i) + " mit <b>etwas</b> Text<br></p>");
  }
  return page + crlf(" </body>") + crlf("</html>");
}

// Begins with an empty line, which commentaryBanner does not, and its lines end in a bare LF,
// unlike those of pageOf.
std::string startBanner() {
  return "\n"
         "KOMPRIX - Komprimieren von HTML Dateien.\n"
         "Freeware, Version 1.06 vom 9. September 2007.\n"
         "Siehe auch http://www.example.org/komprix/\n";
}

std::string commentaryBanner() {
  return "KOMPRIX - Komprimieren von HTML Dateien.\n"
         "Freeware, Version 1.04 vom 25.03.2004\n"
         "Siehe auch http://www.example.org/\n";
}

}  // namespace testing
}  // namespace komprix
