// Helpers shared by the tests: scratch directories, files, and running the
// built program.
#ifndef KOMPRIX_TESTS_TEST_UTIL_H_
#define KOMPRIX_TESTS_TEST_UTIL_H_

#include <cstdint>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace komprix {
namespace testing {

/// Built with AddressSanitizer, whose shadow memory takes megabytes and
/// address space of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

/// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
/// Everything below `dir`, by relative path: a file's bytes, "<dir>", "-> X"
/// for a symbolic link to X, "<fifo>" or "<other>". A file its owner may not
/// read (mode 0) is read all the same.
std::map<std::string, std::string> treeOf(const std::string& dir);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
/// The names in `dir` (not "." and ".."), sorted, with their contents;
/// a directory's content is given as "<dir>".
std::map<std::string, std::string> snapshot(const std::string& dir);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  /// The run's peak resident set size.
  long peakKib = -1;
};

struct RunSettings {
  /// The program: komprix unless another is named (komprix-site).
  std::string binary;
  /// Run as this user id (only when the tests run as root); -1 keeps it.
  int uid = -1;
  /// The largest file the run may write (RLIMIT_FSIZE), in bytes; 0: no
  /// limit.
  unsigned long fileSizeLimit = 0;
  /// The largest address space the run may have (RLIMIT_AS), in bytes; 0:
  /// no limit.
  unsigned long addressSpaceLimit = 0;
  /// Standard output: "" a pipe the result captures, "closed" none at all,
  /// else the file of that name (such as /dev/full).
  std::string stdoutTo;
  /// Called with standard error as it has come so far, each time more of it
  /// comes: a test can act once the run has said something.
  std::function<void(const std::string&)> onError;
  /// Signals the run is started ignoring, as nohup starts it.
  std::vector<int> ignored;
  /// Once standard error holds this text, the run gets `signal` (before
  /// onError hears of it).
  std::string signalOnError;
  int signal = SIGTERM;
};

/// Runs the built komprix with `arguments` in the directory `dir`, with no
/// terminal and an empty environment but PATH.
RunResult runKomprix(const std::string& dir, const std::vector<std::string>& arguments,
                     const RunSettings& settings = RunSettings());

/// `binary`, or, when the tests run as root and `uid` names another user
/// (who may not reach the build tree), a copy of it that every user can run.
std::string binaryFor(const std::string& binary, int uid);

/// For a child after fork: the signals as a terminal leaves them but those
/// `ignored` (as nohup ignores SIGHUP), standard input from /dev/null, `dir`
/// as the current directory, the user `uid` (when root; -1 keeps it), an
/// environment of PATH and `environment` ("NAME=value" each), then `binary`
/// with `arguments`.
[[noreturn]] void execIn(const std::string& dir, const std::string& binary,
                         const std::vector<std::string>& arguments, int uid,
                         const std::vector<std::string>& environment = {},
                         const std::vector<int>& ignored = {});

/// Starts komprix (or `binary`) as runKomprix does, with its output
/// discarded, and returns at once; the process id, to signal and wait for.
int startKomprix(const std::string& dir, const std::vector<std::string>& arguments,
                 const std::string& binary = "");
/// Waits for a process startKomprix started: its exit status, or 128 plus
/// the signal that ended it.
int waitKomprix(int pid);

/// A tmpfs of `bytes` mounted on `dir` while the object lives (as root;
/// mounted() tells whether it was).
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, std::uint64_t bytes);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  bool makeReadOnly();

 private:
  std::string dir_;
  bool mounted_ = false;
};

/// The console text of the start-up banner and the commentary banner.
std::string startBanner();
std::string commentaryBanner();

/// The CR LF line `text`.
inline std::string crlf(const std::string& text) { return text + "\r\n"; }

/// A page of `lines` lines, one tag pair, a known single tag (<br>) and
/// some text each, under a comment; `head` follows the comment.
std::string pageOf(int lines, const std::string& head = "", const std::string& word = "Zeile");

}  // namespace testing
}  // namespace komprix

#endif  // KOMPRIX_TESTS_TEST_UTIL_H_
