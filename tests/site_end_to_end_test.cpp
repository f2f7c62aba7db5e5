// komprix-site run as a program in a fresh directory, beside komprix run
// page by page in another: the files each leaves, byte for byte, what it
// prints, how it stops on a signal and waits for the directory's lock.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

#include "bench/page_generator.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Tree = std::map<std::string, std::string>;

constexpr int kNobody = 65534;

// ---------------------------------------------------------------------------
// Running the programs.

struct Invocation {
  std::string binary;
  std::string dir;
  std::vector<std::string> arguments;
  int uid = -1;                    // run as this user, when the tests run as root
  bool errOnTerminal = false;      // standard error on a pseudo-terminal
  /// Asked every millisecond while the program runs; once it says true, the
  /// program gets SIGTERM.
  std::function<bool()> watch;
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

using testing::binaryFor;

Outcome run(const Invocation& how) {
  const std::string binary = binaryFor(how.binary, how.uid);
  int outPipe[2], errPipe[2] = {-1, -1};
  if (::pipe(outPipe) != 0) throw std::runtime_error("pipe");
  int terminal = -1;
  std::string terminalName;
  if (how.errOnTerminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminalName = ::ptsname(terminal);
  } else if (::pipe(errPipe) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int err = errPipe[1];
    if (how.errOnTerminal) {
      err = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY);
      termios raw;
      if (err >= 0 && ::tcgetattr(err, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(err, TCSANOW, &raw);
      }
    }
    ::dup2(outPipe[1], 1);
    ::dup2(err, 2);
    testing::execIn(how.dir, binary, how.arguments, how.uid);
  }
  ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  Outcome o;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {how.errOnTerminal ? terminal : errPipe[0], POLLIN, 0}};
  int open = 2;
  bool signalled = false;
  char buffer[65536];
  int status = 0;
  bool reaped = false;
  while (open > 0) {
    if (how.watch && !signalled && how.watch()) {
      ::kill(pid, SIGTERM);
      signalled = true;
    }
    int n = ::poll(fds, 2, how.watch && !signalled ? 1 : 100);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? o.out : o.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
    // The terminal stays open while the test holds it: the end of the
    // program is the end of its output there.
    if (how.errOnTerminal && open == 1 && fds[0].fd < 0 && !reaped &&
        ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      while (true) {
        pollfd last = {terminal, POLLIN, 0};
        if (::poll(&last, 1, 50) <= 0) break;
        ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;
        o.err.append(buffer, static_cast<std::size_t>(got));
      }
      break;
    }
  }
  ::close(outPipe[0]);
  if (errPipe[0] >= 0) ::close(errPipe[0]);
  if (terminal >= 0) ::close(terminal);
  if (!reaped) ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

Outcome runSite(const std::string& dir, const std::vector<std::string>& arguments, int uid = -1) {
  Invocation how;
  how.binary = KOMPRIX_SITE_BINARY;
  how.dir = dir;
  how.arguments = arguments;
  how.uid = uid;
  return run(how);
}

// The working files komprix leaves in the current directory.
const char* const kWorkingFiles[] = {"komprix.dti", "KOMPRIX.DBM", "komprix.dto", "komprix.dts"};

// komprix on each page in turn, as a user would loop over them; returns
// KOMPRIX.SNG after each page ("" while there is none), the first before
// any.
std::vector<std::string> pageByPage(const std::string& dir, const std::vector<std::string>& pages,
                                    bool copy, int uid = -1) {
  auto list = [&] {
    const std::string name = dir + "/KOMPRIX.SNG";
    return testing::fileExists(name) ? readFile(name) : std::string();
  };
  std::vector<std::string> lists = {list()};
  for (const std::string& page : pages) {
    Invocation how;
    how.binary = KOMPRIX_BINARY;
    how.dir = dir;
    how.arguments = {page, "/nocls"};
    if (copy) how.arguments.push_back("/copy");
    how.uid = uid;
    run(how);
    lists.push_back(list());
  }
  return lists;
}

// ---------------------------------------------------------------------------
// Trees of files.

using testing::treeOf;

// The same without komprix's working files.
Tree resultsOf(const std::string& dir) {
  Tree tree = treeOf(dir);
  for (const char* working : kWorkingFiles) tree.erase(working);
  return tree;
}

std::string shortly(const std::string& bytes) {
  return bytes.size() <= 60 ? ::testing::PrintToString(bytes)
                            : std::to_string(bytes.size()) + " bytes";
}

void expectSameTree(const Tree& expected, const Tree& actual) {
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      ADD_FAILURE() << "missing: " << name;
    } else if (it->second != bytes) {
      ADD_FAILURE() << name << ": expected " << shortly(bytes) << ", found " << shortly(it->second);
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) ADD_FAILURE() << "not expected: " << name;
  }
}

// A page that uses single tags of its own, so that the order of the pages
// shows in the outlines and in KOMPRIX.SNG.
std::string smallPage(int n) {
  return testing::crlf("<html><body>") +
         testing::crlf("  <p>Seite " + std::to_string(n) + " <br> <u" + std::to_string(n % 5) +
                       "> und <u" + std::to_string(n % 3) + "> <!-- weg -->") +
         testing::crlf("  <b>fett</b></p>") + testing::crlf("</body></html>");
}

// A page that ends in a script without its closing tag, longer than an
// input block: its line, kept aside until the end, is the unterminated rest.
std::string pageEndingInAScript() {
  std::string s = smallPage(7) + "  <script><!--\r\n";
  while (s.size() < 300000) s += "    f(1) // <!-- x -->\r\n";
  return s;
}

// The scene of a site below `root`, which is the current directory of the
// runs: nested directories, .htm and .HTML, two pages sharing a BASE, a file
// that is no page, links that are not followed, and a page that cannot be
// read. Every directory may be written by the user the runs are made as.
void buildSite(const std::string& root) {
  const std::string site = root + "/site";
  for (const std::string& d : {site, site + "/a", site + "/a/b"}) ::mkdir(d.c_str(), 0777);
  writeFile(site + "/index.html", readFile(std::string(KOMPRIX_SOURCE_DIR) + "/samples/page.htm"));
  writeFile(site + "/a/page.htm", smallPage(1));
  writeFile(site + "/a/page.html", smallPage(2));
  writeFile(site + "/a/Page.HTML", smallPage(3));
  writeFile(site + "/a/b/deep.htm", smallPage(4));
  writeFile(site + "/a/notes.txt", smallPage(5));
  writeFile(site + "/big.html", bench::generatePage(3, 400000));
  writeFile(site + "/a/secret.html", smallPage(6));
  writeFile(site + "/a/script.htm", pageEndingInAScript());
  ::chmod((site + "/a/secret.html").c_str(), 0);
  ::symlink("a/page.htm", (site + "/link.html").c_str());
  ::symlink("a", (site + "/dirlink").c_str());
  for (const std::string& d : {root, site, site + "/a", site + "/a/b"}) ::chmod(d.c_str(), 0777);
}

// The pages of buildSite in the byte order of their paths.
const std::vector<std::string> kSitePages = {
    "site/a/Page.HTML",   "site/a/b/deep.htm", "site/a/page.htm", "site/a/page.html",
    "site/a/script.htm",  "site/a/secret.html", "site/big.html",  "site/index.html"};

// The test of byte identity: komprix-site with any number of jobs
// leaves the files that komprix, run on every page in turn in the current
// directory, leaves, KOMPRIX.SNG included, and nothing else; the page it
// cannot read fails with status 1 and the others are complete.
TEST(SiteEndToEndTest, FilesAreThoseOfPageByPageRunsAndNothingElse) {
  struct Variant {
    std::vector<std::string> arguments;
    bool copy;
    std::string prefix;  // of the paths of the pages
  };
  const Variant variants[] = {
      {{"-q", "-j", "1", "site"}, false, ""},
      {{"-q", "--jobs=8", "site"}, false, ""},
      {{"-q", "-j", "8", "--copy", "site"}, true, ""},
      {{"-q", "-j", "3", "."}, false, "./"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(::testing::PrintToString(v.arguments));
    TempDir loop, site;
    buildSite(loop.path());
    buildSite(site.path());
    std::vector<std::string> pages;
    for (const std::string& p : kSitePages) pages.push_back(v.prefix + p);
    pageByPage(loop.path(), pages, v.copy, kNobody);
    const Outcome o = runSite(site.path(), v.arguments, kNobody);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("komprix-site: Fehler beim Lesen von " + v.prefix +
                  "site/a/secret.html: Permission denied\n",
              o.err);
    EXPECT_EQ("", o.out);
    const Tree expected = resultsOf(loop.path());
    expectSameTree(expected, treeOf(site.path()));
    // What the comparison rests on: the results are there, and the links
    // were not followed.
    EXPECT_EQ(1u, expected.count("site/a/page.kpt"));
    EXPECT_EQ(1u, expected.count("site/a/script.kpt"));
    EXPECT_EQ(1u, expected.count("KOMPRIX.SNG"));
    EXPECT_EQ(0u, expected.count("site/link.kpt"));
    EXPECT_EQ(0u, expected.count("site/a/secret.kpt"));
  }
}

// SIGTERM in the middle of a run: the process ends by the signal, each page
// is complete as page-by-page runs leave it or untouched (also with
// --copy), no temporary file is left, and KOMPRIX.SNG is what page-by-page
// runs of the longest prefix of complete pages leave.
TEST(SiteEndToEndTest, ASignalLeavesEachPageWholeOrUntouched) {
  std::vector<std::string> pages;
  auto build = [&pages](const std::string& root) {
    pages.clear();
    ::mkdir((root + "/site").c_str(), 0755);
    for (int i = 0; i < 30; ++i) {
      const std::string name =
          "site/a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".html";
      writeFile(root + "/" + name, smallPage(i));
      pages.push_back(name);
    }
    // The generated pages' single tags first, then long pages at the end to
    // keep the run busy while the signal comes.
    writeFile(root + "/site/T.html", bench::generatePage(10, 64000));
    pages.insert(pages.begin(), "site/T.html");
    for (int i = 0; i < 3; ++i) {
      const std::string name = "site/z" + std::to_string(i) + ".html";
      writeFile(root + "/" + name, bench::generatePage(10 + i, 6000000));
      pages.push_back(name);
    }
  };
  TempDir loop, site;
  build(loop.path());
  const Tree before = treeOf(loop.path());
  const std::vector<std::string> lists = pageByPage(loop.path(), pages, true);
  const Tree complete = resultsOf(loop.path());
  build(site.path());

  Invocation how;
  how.binary = KOMPRIX_SITE_BINARY;
  how.dir = site.path();
  how.arguments = {"-j", "2", "--copy", "site"};
  how.watch = [&] { return testing::fileExists(site.file("site/a00.kpt")); };
  const Outcome o = run(how);
  ASSERT_EQ(SIGTERM, o.signal) << "the run ended with status " << o.status << " before the signal";

  // Each page whole or untouched; KOMPRIX.SNG as the longest prefix of
  // whole pages leaves it; nothing else.
  const Tree after = treeOf(site.path());
  Tree expected = before;
  std::size_t prefix = 0, whole = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string base = pages[i].substr(0, pages[i].size() - 5);
    const bool done = after.count(base + ".kpt") != 0;
    if (done) {
      for (const std::string& name : {pages[i], base + ".kpt", base + ".kps"}) {
        expected[name] = complete.at(name);
      }
    }
    if (done && prefix == i) ++prefix;
    whole += done ? 1 : 0;
  }
  EXPECT_GT(prefix, 0u);
  EXPECT_LT(whole, pages.size());
  if (!lists[prefix].empty()) expected["KOMPRIX.SNG"] = lists[prefix];
  expectSameTree(expected, after);
  EXPECT_EQ("", o.out);
}

// komprix's own lock on the current directory: while another holds it, the
// run says so and waits, and does nothing before it has the lock.
TEST(SiteEndToEndTest, ItWaitsForTheDirectoryLockAsKomprixDoes) {
  TempDir dir;
  ::mkdir(dir.file("site").c_str(), 0755);
  writeFile(dir.file("site/page.html"), smallPage(1));
  // Not inherited: the run must not hold the lock it waits for.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  bool released = false;
  bool early = false;
  Invocation how;
  how.binary = KOMPRIX_SITE_BINARY;
  how.dir = dir.path();
  how.arguments = {"-q", "site"};
  // The lock is given up once the run has had time to start and wait; the
  // run is never signalled.
  const auto start = std::chrono::steady_clock::now();
  how.watch = [&] {
    if (!released && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
      early = testing::fileExists(dir.file("site/page.kpt"));
      ::close(fd);
      released = true;
    }
    return false;
  };
  const Outcome o = run(how);
  if (!released) ::close(fd);
  EXPECT_TRUE(released) << "the run ended while the lock was held";
  EXPECT_FALSE(early) << "results before the lock";
  EXPECT_EQ(0, o.status);
  EXPECT_EQ("komprix-site: warte auf einen anderen Lauf in " + dir.path() + "\n", o.err);
  EXPECT_TRUE(testing::fileExists(dir.file("site/page.kpt")));

  // A signal while it waits ends it as the signal would, having done nothing.
  ::unlink(dir.file("site/page.kpt").c_str());
  ::unlink(dir.file("site/page.kps").c_str());
  ::unlink(dir.file("KOMPRIX.SNG").c_str());
  fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  const auto again = std::chrono::steady_clock::now();
  how.watch = [&] {
    return std::chrono::steady_clock::now() - again > std::chrono::milliseconds(300);
  };
  const Outcome stopped = run(how);
  ::close(fd);
  EXPECT_EQ(SIGTERM, stopped.signal);
  EXPECT_EQ("komprix-site: warte auf einen anderen Lauf in " + dir.path() + "\n", stopped.err);
  EXPECT_EQ(1u, testing::snapshot(dir.path()).size()) << "only the site directory";
}

// On a terminal, standard error shows the progress line, redrawn in place
// and cleared at the end; the summary stays on standard output.
TEST(SiteEndToEndTest, TheProgressLineShowsOnlyOnATerminal) {
  TempDir dir;
  buildSite(dir.path());
  ::chmod(dir.file("site/a/secret.html").c_str(), 0644);
  Invocation how;
  how.binary = KOMPRIX_SITE_BINARY;
  how.dir = dir.path();
  how.arguments = {"site"};
  how.errOnTerminal = true;
  const Outcome o = run(how);
  EXPECT_EQ(0, o.status);
  const std::regex progress(
      "(\r[0-9]+ von 8 Seiten, [0-9]+\\.[0-9] MB, [0-9]+\\.[0-9] MB/s\x1b\\[K)+\r\x1b\\[K");
  EXPECT_TRUE(std::regex_match(o.err, progress)) << ::testing::PrintToString(o.err);
  EXPECT_EQ(0u, o.err.find("\r0 von 8 Seiten, 0.0 MB, 0.0 MB/s\x1b[K"));
  EXPECT_NE(std::string::npos, o.out.find("Urspruenglich waren in 8 Seite(n)")) << o.out;
}

struct CommandCase {
  std::vector<std::string> arguments;
  int status;
  std::string outStart;
  std::string err;
};

TEST(SiteEndToEndTest, HelpVersionAndUsageErrors) {
  const std::string usage =
      "Anwendung: komprix-site [OPTIONEN] PFAD...\nMehr mit: komprix-site --help\n";
  const CommandCase cases[] = {
      {{"--help"}, 0, "Anwendung: komprix-site [OPTIONEN] PFAD...\n\n", ""},
      {{"--version"}, 0, "komprix-site 1.06\n", ""},
      {{}, 2, "", "komprix-site: kein Pfad angegeben\n" + usage},
      {{"--jobs=0", "site"}, 2, "", "komprix-site: ungueltige Zahl von Jobs: '0'\n" + usage},
      {{"/copy", "site"}, 1, "", ""},  // komprix's switch is a path here
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    TempDir dir;
    const Outcome o = runSite(dir.path(), c.arguments);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(0u, o.out.find(c.outStart)) << o.out;
    if (!c.err.empty()) {
      EXPECT_EQ(c.err, o.err);
    }
    EXPECT_TRUE(testing::snapshot(dir.path()).empty()) << "nothing is written";
  }
}

}  // namespace
}  // namespace komprix
