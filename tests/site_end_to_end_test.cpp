// komprix-site run as a program in a fresh directory, beside komprix run
// page by page in another: the files each leaves, byte for byte, what it
// prints, how it stops on a signal and waits for the directory's lock.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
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
#include <iostream>
#include <map>
#include <regex>

#include "bench/page_generator.h"
#include "core/page_job.h"
#include "site/page_walk.h"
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
  std::vector<std::string> environment;  // beside PATH, "NAME=value" each
  /// Asked every millisecond while the program runs, with its standard error
  /// so far; once it says true, the program gets SIGTERM.
  std::function<bool(const std::string& err)> watch;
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
    testing::execIn(how.dir, binary, how.arguments, how.uid, how.environment);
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
    if (how.watch && !signalled && how.watch(o.err)) {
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
    const std::string a = v.prefix + "site/a/";
    EXPECT_EQ("komprix-site: " + a + "page.kpt, " + a + "page.kps: von " + a + "page.htm und " +
                  a + "page.html geschrieben; es bleiben die von " + a + "page.html\n" +
                  "komprix-site: Fehler beim Lesen von " + a + "secret.html: Permission denied\n",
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

struct SharingCase {
  const char* name;
  std::function<void(const std::string& root)> build;
  std::vector<std::string> arguments;  // komprix-site's paths and options
  std::vector<std::string> loop;       // the pages komprix is run on, in order
  bool copy;
  std::string err;  // what komprix-site says
};

// Pages that share files: komprix-site leaves what komprix run on the pages
// one after another leaves, for any number of jobs and every time, and says
// when one page's results replaced another's. The first page is long, so
// that without the wait a later page would run beside it.
TEST(SiteEndToEndTest, PagesThatShareFilesLeaveWhatALoopLeaves) {
  const std::string big = bench::generatePage(11, 3000000);
  auto tree = [](const std::string& root) {
    ::mkdir((root + "/T").c_str(), 0777);
    return root + "/T/";
  };
  const SharingCase cases[] = {
      {"one page under two spellings, --copy",
       [&](const std::string& root) {
         const std::string t = tree(root);
         writeFile(t + "a.htm", big);
         writeFile(t + "b.htm", smallPage(1));
       },
       {"--copy", "./T", "T"}, {"./T/a.htm", "./T/b.htm", "T/a.htm", "T/b.htm"}, true,
       "komprix-site: T/a.kpt, T/a.kps: von ./T/a.htm und T/a.htm geschrieben; es bleiben die "
       "von T/a.htm\n"
       "komprix-site: T/b.kpt, T/b.kps: von ./T/b.htm und T/b.htm geschrieben; es bleiben die "
       "von T/b.htm\n"},
      {"the same results under two BASE strings",
       [&](const std::string& root) {
         const std::string t = tree(root);
         writeFile(t + "a.htm", big);
         writeFile(t + "a.html", smallPage(2));
       },
       {"./T/a.htm", "T/a.html"}, {"./T/a.htm", "T/a.html"}, false,
       "komprix-site: T/a.kpt, T/a.kps: von ./T/a.htm und T/a.html geschrieben; es bleiben die "
       "von T/a.html\n"},
      {"a result shared through a link inside the tree",
       [&](const std::string& root) {
         const std::string t = tree(root);
         writeFile(t + "a.htm", big);
         writeFile(t + "b.htm", smallPage(3));
         ::symlink("a.kpt", (t + "b.kpt").c_str());
       },
       {"T"}, {"T/a.htm", "T/b.htm"}, false,
       "komprix-site: T/b.kpt: von T/a.htm und T/b.htm geschrieben; es bleiben die von "
       "T/b.htm\n"},
      {"a page that is an earlier page's result",
       [&](const std::string& root) {
         const std::string t = tree(root);
         writeFile(t + "a.htm", big);
         ::symlink("a.kpt", (t + "z.htm").c_str());
       },
       {"T", "T/z.htm"}, {"T/a.htm", "T/z.htm"}, false, ""},
      {"a named page in another case, found as komprix finds it",
       [&](const std::string& root) { writeFile(tree(root) + "page.htm", smallPage(4)); },
       {"T/Page.htm"}, {"T/Page.htm"}, false, ""},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir loop;
    c.build(loop.path());
    pageByPage(loop.path(), c.loop, c.copy);
    const Tree expected = resultsOf(loop.path());
    for (const char* jobs : {"1", "2", "15"}) {
      for (int again = 0; again < (jobs[0] == '1' && jobs[1] == 0 ? 1 : 3); ++again) {
        SCOPED_TRACE(std::string("jobs ") + jobs + ", run " + std::to_string(again + 1));
        TempDir site;
        c.build(site.path());
        std::vector<std::string> arguments = {"-q", "-j", jobs};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome o = runSite(site.path(), arguments);
        EXPECT_EQ(0, o.status);
        EXPECT_EQ(c.err, o.err);
        expectSameTree(expected, treeOf(site.path()));
      }
    }
  }
}

// A named page without a dot in its last part is a page of that name: the
// site takes its pages as they are named (komprix would read README.htm).
TEST(SiteEndToEndTest, ANamedPageWithoutADotIsAPageOfItsOwnName) {
  TempDir dir;
  ::mkdir(dir.file("T").c_str(), 0777);
  writeFile(dir.file("T/README"), smallPage(5));
  writeFile(dir.file("T/README.htm"), smallPage(6));
  const Outcome o = runSite(dir.path(), {"-v", "T/README"});
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_EQ(0u, o.out.find("T/README: ")) << o.out;
  TempDir loop;
  ::mkdir(loop.file("T").c_str(), 0777);
  writeFile(loop.file("T/README.htm"), smallPage(5));
  pageByPage(loop.path(), {"T/README"}, false);
  EXPECT_EQ(readFile(loop.file("T/README.kpt")), readFile(dir.file("T/README.kpt")));
}

// The bits of a file and whether it is a link, and a link's text.
std::string kindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    char text[256];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return "link " + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  char bits[8];
  std::snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return (S_ISDIR(st.st_mode) ? "dir " : "file ") + std::string(bits);
}

// -o: a copy of the site ready to deploy. Each page's text in DIR, under the
// page's own name and with its bits, is byte for byte the BASE.kpt of a run
// without -o (and its outline, with --outline, the BASE.kps); every other
// file is copied, links are made again as links, and nothing is written in
// the site.
TEST(SiteEndToEndTest, AnOutputTreeHoldsTheTextsOfARunWithoutIt) {
  auto build = [](const std::string& root) {
    buildSite(root);
    ::unlink((root + "/site/a/page.html").c_str());  // no page shares a BASE here
    ::chmod((root + "/site/a/page.htm").c_str(), 0600);
    // Its own, for the user who runs komprix-site.
    if (::geteuid() == 0) (void)::chown((root + "/site/a/page.htm").c_str(), kNobody, -1);
    writeFile(root + "/site/a/logo.png", std::string(70000, '\x89'));
  };
  TempDir plain, deployed;
  build(plain.path());
  build(deployed.path());
  const Tree source = treeOf(deployed.path());
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    const Outcome before = runSite(plain.path(), {"-q", "-j", jobs, "site"}, kNobody);
    const Outcome o =
        runSite(deployed.path(), {"-q", "-j", jobs, "-o", "out", "--outline", "site"}, kNobody);
    EXPECT_EQ(1, o.status) << "the page it cannot read fails";
    EXPECT_EQ(before.err, o.err);
    const Tree results = treeOf(plain.path());
    const Tree tree = treeOf(deployed.path());
    for (const std::string page :
         {"a/Page.HTML", "a/b/deep.htm", "a/page.htm", "big.html", "index.html"}) {
      SCOPED_TRACE(page);
      const RunNames names = pageNames("site/" + page);
      EXPECT_TRUE(results.at(names.resultName) == tree.at("out/" + page));
      EXPECT_TRUE(results.at(names.tagListName) == tree.at(pageNames("out/" + page).tagListName));
      EXPECT_EQ(kindOf(deployed.file("site/" + page)), kindOf(deployed.file("out/" + page)));
    }
    EXPECT_EQ("file 600", kindOf(deployed.file("out/a/page.htm")));
    EXPECT_TRUE(source.at("site/a/logo.png") == tree.at("out/a/logo.png"));
    EXPECT_EQ(source.at("site/a/notes.txt"), tree.at("out/a/notes.txt"));
    EXPECT_EQ("link a/page.htm", kindOf(deployed.file("out/link.html")));
    EXPECT_EQ("link a", kindOf(deployed.file("out/dirlink")));
    EXPECT_EQ(0u, kindOf(deployed.file("out/a/b")).find("dir "));
    EXPECT_EQ(results.at("KOMPRIX.SNG"), tree.at("KOMPRIX.SNG"));
    for (const auto& [name, bytes] : source) {
      EXPECT_TRUE(tree.count(name) && tree.at(name) == bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : tree) {
      if (name.compare(0, 5, "site/") == 0) {
        EXPECT_EQ(1u, source.count(name)) << name << " written";
      }
    }
  }
}

// A web server that keeps reading the pages in DIR while a run replaces
// them never sees half a page: each read is the old text or the new one.
TEST(SiteEndToEndTest, AReaderOfTheOutputTreeNeverSeesATornPage) {
  TempDir dir;
  ::mkdir(dir.file("site").c_str(), 0755);
  writeFile(dir.file("site/big.html"), bench::generatePage(5, 8000000));
  ASSERT_EQ(0, runSite(dir.path(), {"-q", "-o", "out", "site"}).status);
  const std::size_t old = std::hash<std::string>()(readFile(dir.file("out/big.html")));
  writeFile(dir.file("site/big.html"), bench::generatePage(6, 8000000));
  std::vector<std::size_t> seen;
  Invocation how;
  how.binary = KOMPRIX_SITE_BINARY;
  how.dir = dir.path();
  how.arguments = {"-q", "-o", "out", "site"};
  how.watch = [&](const std::string&) {
    seen.push_back(std::hash<std::string>()(readFile(dir.file("out/big.html"))));
    return false;
  };
  EXPECT_EQ(0, run(how).status);
  const std::size_t fresh = std::hash<std::string>()(readFile(dir.file("out/big.html")));
  EXPECT_NE(old, fresh);
  ASSERT_FALSE(seen.empty());
  for (std::size_t read : seen) EXPECT_TRUE(read == old || read == fresh) << "a torn page";
}

struct OutputFault {
  const char* name;
  std::vector<std::string> arguments;
  std::function<bool(const std::string& root)> setup;  // false: skip, the machine cannot
  int status;
  std::string errStart;
};

// What can go wrong with DIR ends with a notice and status 1 or 2, and
// loses nothing: the site is as it was, and what stands in DIR is whole.
TEST(SiteEndToEndTest, AnOutputTreeThatCannotBeWrittenLosesNothing) {
  std::unique_ptr<testing::Tmpfs> full;
  const OutputFault faults[] = {
      {"DIR inside the site", {"-o", "site/out", "site"}, nullptr, 2,
       "komprix-site: das Ausgabeverzeichnis site/out liegt in site\n"},
      {"DIR is the site", {"-o", "./site/", "site"}, nullptr, 2,
       "komprix-site: das Ausgabeverzeichnis ./site/ liegt in site\n"},
      {"DIR not writable",
       {"-o", "out", "site"},
       [](const std::string& root) {
         ::mkdir((root + "/out").c_str(), 0555);
         return true;
       },
       1, "komprix-site: Fehler beim Anlegen von out/"},
      {"a full disk under DIR",
       {"-o", "out", "site"},
       [&full](const std::string& root) {
         if (::geteuid() != 0) return false;
         full = std::make_unique<testing::Tmpfs>(root + "/out", 300000);
         return full->mounted() && ::chmod((root + "/out").c_str(), 0777) == 0;
       },
       1, "komprix-site: Fehler beim Schreiben von out/"},
  };
  for (const OutputFault& f : faults) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    buildSite(dir.path());
    ::chmod(dir.file("site/a/secret.html").c_str(), 0644);
    if (f.setup && !f.setup(dir.path())) {
      std::cout << "[ SKIP ] " << f.name << ": needs root to mount a tmpfs\n";
      continue;
    }
    const Tree site = treeOf(dir.file("site"));
    const Outcome o = runSite(dir.path(), f.arguments, kNobody);
    EXPECT_EQ(f.status, o.status);
    EXPECT_EQ(0u, o.err.find(f.errStart)) << o.err;
    EXPECT_EQ(site, treeOf(dir.file("site")));
    if (f.status == 2) {
      EXPECT_FALSE(testing::fileExists(dir.file("site/out")));
      EXPECT_FALSE(testing::fileExists(dir.file("KOMPRIX.SNG"))) << "nothing written";
    }
    // What is in DIR is a whole copy, never a torn one.
    for (const auto& [name, bytes] : treeOf(dir.file("out"))) {
      if (site.count(name) && bytes != "<dir>" && !isPageName(name)) {
        EXPECT_TRUE(bytes == site.at(name)) << name;
      }
    }
    full.reset();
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
  how.watch = [&](const std::string&) { return testing::fileExists(site.file("site/a00.kpt")); };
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
  // The lock is given up once the run says that it waits; the run is never
  // signalled.
  how.watch = [&](const std::string& err) {
    if (!released && err.find("warte") != std::string::npos) {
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
  how.watch = [&](const std::string& err) { return err.find("warte") != std::string::npos; };
  const Outcome stopped = run(how);
  ::close(fd);
  EXPECT_EQ(SIGTERM, stopped.signal);
  EXPECT_EQ("komprix-site: warte auf einen anderen Lauf in " + dir.path() + "\n", stopped.err);
  EXPECT_EQ(1u, testing::snapshot(dir.path()).size()) << "only the site directory";
}

// ---------------------------------------------------------------------------
// The user's language.

// `variables` ("NAME=value" each) with the build tree's catalogs.
std::vector<std::string> withCatalogs(std::vector<std::string> variables) {
  variables.push_back(std::string("KOMPRIX_LOCALEDIR=") + KOMPRIX_LOCALE_BUILD_DIR);
  return variables;
}

// The first of `locales` that this machine lacks, or "".
std::string lacking(const std::vector<std::string>& locales) {
  for (const std::string& name : locales) {
    const locale_t l = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) return name;
    ::freelocale(l);
  }
  return "";
}

// Says why a case is skipped when the machine lacks one of `locales`.
bool skippedFor(const std::vector<std::string>& environment,
                const std::vector<std::string>& locales) {
  const std::string missing = lacking(locales);
  if (missing.empty()) return false;
  std::cout << "[ SKIP ] " << ::testing::PrintToString(environment) << ": the locale " << missing
            << " is not installed (scripts/install-deps generates it as root)\n";
  return true;
}

// On a terminal, standard error shows the progress line, redrawn in place
// and cleared at the end, in the user's language with the numbers as in C;
// the summary stays on standard output.
TEST(SiteEndToEndTest, TheProgressLineShowsOnlyOnATerminal) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> locales;  // that the machine must have
    std::string pages;                 // "0 von 7 Seiten", in the language
    std::string summary;
  };
  const Case cases[] = {
      {{}, {}, "von 7 Seiten", "Urspruenglich waren in 7 Seite(n)"},
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, {"C.UTF-8"}, "of 7 pages", "Originally, 7 page(s) held"},
      // German numbers would have a decimal comma.
      {{"LANG=de_DE.UTF-8"}, {"de_DE.UTF-8"}, "von 7 Seiten", "Urspruenglich waren in 7 Seite(n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.environment));
    if (skippedFor(c.environment, c.locales)) continue;
    TempDir dir;
    buildSite(dir.path());
    ::chmod(dir.file("site/a/secret.html").c_str(), 0644);
    // No notice between the progress lines.
    ::unlink(dir.file("site/a/page.html").c_str());
    Invocation how;
    how.binary = KOMPRIX_SITE_BINARY;
    how.dir = dir.path();
    how.arguments = {"site"};
    how.errOnTerminal = true;
    how.environment = withCatalogs(c.environment);
    const Outcome o = run(how);
    EXPECT_EQ(0, o.status);
    const std::regex progress("(\r[0-9]+ " + c.pages +
                              ", [0-9]+\\.[0-9] MB, [0-9]+\\.[0-9] MB/s\x1b\\[K)+\r\x1b\\[K");
    EXPECT_TRUE(std::regex_match(o.err, progress)) << ::testing::PrintToString(o.err);
    EXPECT_EQ(0u, o.err.find("\r0 " + c.pages + ", 0.0 MB, 0.0 MB/s\x1b[K"));
    EXPECT_NE(std::string::npos, o.out.find(c.summary)) << o.out;
  }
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

// The scene of the language tests below `root`: pages that are done, two
// that share their results, an empty one, one whose text cannot be created
// (a directory has its name), and a FIFO.
void buildLanguageScene(const std::string& root) {
  const std::string site = root + "/site";
  ::mkdir(site.c_str(), 0777);
  writeFile(site + "/index.html", readFile(std::string(KOMPRIX_SOURCE_DIR) + "/samples/page.htm"));
  writeFile(site + "/a.htm", smallPage(1));
  writeFile(site + "/a.html", smallPage(2));
  writeFile(site + "/leer.html", "");
  writeFile(site + "/x.html", "<p>x</p>\n");
  ::mkdir((site + "/x.kpt").c_str(), 0777);
  ::mkfifo((site + "/f.html").c_str(), 0644);
}

// What komprix-site says in one language.
struct SiteTexts {
  std::string out;            // of -v over the scene
  std::string err;            // its notices, but the last
  std::string createError;    // the last notice before the system's reason
  std::string dryRunOut;      // of -n -v site/index.html
  std::string usageError;     // of --jobs=0 site
  std::string helpStart;      // of --help
  std::string version;        // of --version
};

const SiteTexts kGerman = {
    "site/a.htm: 95 Bytes, .kpt 74 Bytes, gespart 22.11%.\n"
    "site/a.html: 95 Bytes, .kpt 74 Bytes, gespart 22.11%, ersetzt die Ergebnisse von site/a.htm.\n"
    "site/index.html: 896 Bytes, .kpt 674 Bytes, gespart 24.78%.\n"
    "\n"
    "Urspruenglich waren in 3 Seite(n) 1086 Bytes enthalten.\n"
    "Damit betrug die Laenge der komprimierten Texte 822 Bytes.\n"
    "Gespart wurden somit 264 Bytes ( 24.31%).\n"
    "Fehlgeschlagen sind 4 Seite(n) oder Verzeichnis(se).\n"
    "Neue Einzelkommandos: <br> <u1> <u2> <!doctype> <meta> <link> <img> \n",
    "komprix-site: fehlt.htm: nicht gefunden\n"
    "komprix-site: site/a.kpt, site/a.kps: von site/a.htm und site/a.html geschrieben; es bleiben "
    "die von site/a.html\n"
    "komprix-site: Fehler beim Lesen von site/f.html: keine gewoehnliche Datei\n"
    "komprix-site: site/leer.html: ist leer\n",
    "komprix-site: Fehler beim Anlegen von site/x.kpt: ",
    "site/index.html: 896 Bytes, .kpt 674 Bytes, gespart 24.78%, wuerde schreiben: "
    "site/index.kpt, site/index.kps.\n"
    "\n"
    "Probelauf: nichts wurde geschrieben.\n"
    "Urspruenglich waren in 1 Seite(n) 896 Bytes enthalten.\n"
    "Damit betruege die Laenge der komprimierten Texte 674 Bytes.\n"
    "Gespart wuerden somit 222 Bytes ( 24.78%).\n"
    "Geschrieben wuerden 2 Datei(en).\n"
    "Neue Einzelkommandos, nicht gespeichert: <!doctype> <meta> <link> <br> <img> \n",
    "komprix-site: ungueltige Zahl von Jobs: '0'\n"
    "Anwendung: komprix-site [OPTIONEN] PFAD...\n"
    "Mehr mit: komprix-site --help\n",
    "Anwendung: komprix-site [OPTIONEN] PFAD...\n\nKomprimiert die Seiten einer Site:",
    "komprix-site 1.06\nCopyright (c) 2026 The KOMPRIX developers. Lizenz: MIT.\n",
};

const SiteTexts kEnglish = {
    "site/a.htm: 95 bytes, .kpt 74 bytes, saved 22.11%.\n"
    "site/a.html: 95 bytes, .kpt 74 bytes, saved 22.11%, replaces the results of site/a.htm.\n"
    "site/index.html: 896 bytes, .kpt 674 bytes, saved 24.78%.\n"
    "\n"
    "Originally, 3 page(s) held 1086 bytes.\n"
    "The compressed texts came to 822 bytes.\n"
    "That saved 264 bytes ( 24.31%).\n"
    "Failed: 4 page(s) or directories.\n"
    "New single tags: <br> <u1> <u2> <!doctype> <meta> <link> <img> \n",
    "komprix-site: fehlt.htm: not found\n"
    "komprix-site: site/a.kpt, site/a.kps: written by site/a.htm and site/a.html; those of "
    "site/a.html stay\n"
    "komprix-site: Error reading site/f.html: not a regular file\n"
    "komprix-site: site/leer.html: is empty\n",
    "komprix-site: Error creating site/x.kpt: ",
    "site/index.html: 896 bytes, .kpt 674 bytes, saved 24.78%, would write: site/index.kpt, "
    "site/index.kps.\n"
    "\n"
    "Dry run: nothing was written.\n"
    "Originally, 1 page(s) held 896 bytes.\n"
    "The compressed texts would come to 674 bytes.\n"
    "That would save 222 bytes ( 24.78%).\n"
    "Would write 2 file(s).\n"
    "New single tags, not saved: <!doctype> <meta> <link> <br> <img> \n",
    "komprix-site: invalid number of jobs: '0'\n"
    "Usage: komprix-site [OPTION]... PATH...\n"
    "Try 'komprix-site --help' for more information.\n",
    "Usage: komprix-site [OPTION]... PATH...\n\nCompresses the pages of a site:",
    "komprix-site 1.06\nCopyright (c) 2026 The KOMPRIX developers. Licence: MIT.\n",
};

struct LanguageCase {
  std::vector<std::string> environment;
  std::vector<std::string> locales;  // that the machine must have
  const SiteTexts* texts;
  std::string reason;  // the system's for a directory, as the user's locale says it
};

// The language is chosen as by every GNU program: LANGUAGE before LC_ALL,
// LC_MESSAGES and LANG, but only under a locale that is set and not C; C,
// POSIX and a locale the machine lacks keep German. The system's reasons
// follow the locale, the catalog's texts the language, and a JSON notice
// is the notice shown.
TEST(SiteEndToEndTest, ItSpeaksTheUsersLanguage) {
  const LanguageCase cases[] = {
      {{}, {}, &kGerman, "Is a directory"},
      {{"LANG=C"}, {}, &kGerman, "Is a directory"},
      {{"LANG=POSIX"}, {}, &kGerman, "Is a directory"},
      {{"LANG=xx_YY.UTF-8"}, {}, &kGerman, "Is a directory"},
      {{"LANG=C", "LANGUAGE=en"}, {}, &kGerman, "Is a directory"},
      {{"LANG=xx_YY.UTF-8", "LANGUAGE=en"}, {}, &kGerman, "Is a directory"},
      {{"LC_ALL=C", "LANG=en_US.UTF-8"}, {}, &kGerman, "Is a directory"},
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, {"C.UTF-8"}, &kEnglish, "Is a directory"},
      {{"LANG=en_US.UTF-8"}, {"en_US.UTF-8"}, &kEnglish, "Is a directory"},
      {{"LANG=de_DE.UTF-8"}, {"de_DE.UTF-8"}, &kGerman, "Ist ein Verzeichnis"},
      {{"LANG=de_DE.UTF-8", "LANGUAGE=en"}, {"de_DE.UTF-8"}, &kEnglish, "Is a directory"},
      {{"LANG=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8"},
       {"de_DE.UTF-8", "en_US.UTF-8"},
       &kEnglish,
       "Is a directory"},
      {{"LC_ALL=de_DE.UTF-8", "LANG=en_US.UTF-8"},
       {"de_DE.UTF-8"},
       &kGerman,
       "Ist ein Verzeichnis"},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.environment));
    if (skippedFor(c.environment, c.locales)) continue;
    const SiteTexts& t = *c.texts;
    auto inDir = [&](const std::string& dir, const std::vector<std::string>& arguments) {
      Invocation how;
      how.binary = KOMPRIX_SITE_BINARY;
      how.dir = dir;
      how.arguments = arguments;
      how.environment = withCatalogs(c.environment);
      return run(how);
    };
    {
      TempDir dir;
      buildLanguageScene(dir.path());
      const Outcome o = inDir(dir.path(), {"-v", "site", "fehlt.htm", "site/f.html"});
      EXPECT_EQ(1, o.status);
      EXPECT_EQ(t.out, o.out);
      EXPECT_EQ(t.err + t.createError + c.reason + "\n", o.err);
    }
    {
      TempDir dir;
      buildLanguageScene(dir.path());
      const Outcome o = inDir(dir.path(), {"-q", "--json", "site/x.html"});
      const std::string notice = t.createError.substr(std::string("komprix-site: ").size());
      EXPECT_NE(std::string::npos, o.out.find("\"notice\":\"" + notice + c.reason + "\"")) << o.out;
      EXPECT_NE(std::string::npos, o.out.find("\"status\":\"failed\"")) << "status words stay";
    }
    {
      TempDir dir;
      buildLanguageScene(dir.path());
      const Outcome o = inDir(dir.path(), {"-n", "-v", "site/index.html"});
      EXPECT_EQ(0, o.status);
      EXPECT_EQ(t.dryRunOut, o.out);
      EXPECT_EQ("", o.err);
    }
    TempDir empty;
    const Outcome usage = inDir(empty.path(), {"--jobs=0", "site"});
    EXPECT_EQ(2, usage.status);
    EXPECT_EQ(t.usageError, usage.err);
    const Outcome help = inDir(empty.path(), {"--help"});
    EXPECT_EQ(0u, help.out.find(t.helpStart)) << help.out;
    EXPECT_EQ(t.version, inDir(empty.path(), {"--version"}).out);
  }
}

// --include and --exclude match bytes in every locale: "?" is one byte, as
// in C, also where the locale reads UTF-8.
TEST(SiteEndToEndTest, ThePatternsMatchBytesInEveryLocale) {
  const std::vector<std::string> environments[] = {
      {}, {"LANG=C.UTF-8"}, {"LANG=de_DE.UTF-8"}, {"LC_ALL=en_US.UTF-8"}};
  std::string inC;
  for (const std::vector<std::string>& environment : environments) {
    SCOPED_TRACE(::testing::PrintToString(environment));
    std::vector<std::string> locales;
    for (const std::string& v : environment) locales.push_back(v.substr(v.find('=') + 1));
    if (skippedFor(environment, locales)) continue;
    TempDir dir;
    ::mkdir(dir.file("site").c_str(), 0777);
    for (const char* name : {"a.html", "\xc3\xbc.html", "bb.html"}) {
      writeFile(dir.file(std::string("site/") + name), smallPage(1));
    }
    Invocation how;
    how.binary = KOMPRIX_SITE_BINARY;
    how.dir = dir.path();
    how.arguments = {"-n", "-q", "--json", "--include=?.html", "site"};
    how.environment = withCatalogs(environment);
    const Outcome o = run(how);
    EXPECT_EQ(0, o.status) << o.err;
    if (environment.empty()) {
      inC = o.out;
      EXPECT_NE(std::string::npos, inC.find("\"path\":\"site/a.html\"")) << inC;
      EXPECT_EQ(std::string::npos, inC.find("bb.html")) << inC;
      EXPECT_EQ(std::string::npos, inC.find("\xc3\xbc.html")) << "two bytes, not one";
    }
    EXPECT_EQ(inC, o.out);
  }
}

// komprix sets no locale: in any environment it prints byte for byte what
// it prints in C, the system's reasons included, though komprix-site finds
// the same texts in English there.
TEST(SiteEndToEndTest, KomprixKeepsItsTextsInEveryLocale) {
  struct Scene {
    std::vector<std::string> arguments;
    std::function<void(const std::string& dir)> build;
  };
  const std::string sample = readFile(std::string(KOMPRIX_SOURCE_DIR) + "/samples/page.htm");
  const Scene scenes[] = {
      {{"page.htm", "/nocls"}, [&](const std::string& d) { writeFile(d + "/page.htm", sample); }},
      {{"fehlt.htm", "/nocls"}, nullptr},
      {{"leer.htm", "/nocls"}, [](const std::string& d) { writeFile(d + "/leer.htm", ""); }},
      {{"x.htm", "/nocls"},
       [](const std::string& d) {
         writeFile(d + "/x.htm", "<p>x</p>\n");
         ::mkdir((d + "/x.kpt").c_str(), 0777);
       }},
      {{"f.htm", "/nocls"}, [](const std::string& d) { ::mkfifo((d + "/f.htm").c_str(), 0644); }},
      {{}, nullptr},
      {{"--help"}, nullptr},
  };
  const std::vector<std::string> environments[] = {
      {"LANG=en_US.UTF-8", "LANGUAGE=en"},
      {"LC_ALL=de_DE.UTF-8"},
      {"LANG=C.UTF-8", "LANGUAGE=en"},
  };
  auto runIn = [](const Scene& scene, const std::string& binary,
                  const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    TempDir dir;
    if (scene.build) scene.build(dir.path());
    Invocation how;
    how.binary = binary;
    how.dir = dir.path();
    how.arguments = arguments;
    how.environment = environment;
    Outcome o = run(how);
    o.out += "\n--- files:\n";
    for (const auto& [name, bytes] : treeOf(dir.path())) o.out += name + " " + bytes + "\n";
    return o;
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(::testing::PrintToString(scene.arguments));
    const Outcome inC = runIn(scene, KOMPRIX_BINARY, scene.arguments, {});
    for (const std::vector<std::string>& environment : environments) {
      SCOPED_TRACE(::testing::PrintToString(environment));
      const Outcome o = runIn(scene, KOMPRIX_BINARY, scene.arguments, withCatalogs(environment));
      EXPECT_EQ(inC.status, o.status);
      EXPECT_EQ(inC.out, o.out);
      EXPECT_EQ(inC.err, o.err);
    }
  }
  // Where the locale can be set, komprix-site speaks English there: the
  // comparison above is not one of two programs that both found no catalog.
  const Scene missing = {{"fehlt.htm"}, nullptr};
  for (const std::vector<std::string>& environment : environments) {
    SCOPED_TRACE(::testing::PrintToString(environment));
    const std::string locale = environment[0].substr(environment[0].find('=') + 1);
    if (skippedFor(environment, {locale})) continue;
    const Outcome o = runIn(missing, KOMPRIX_SITE_BINARY, {"fehlt.htm"}, withCatalogs(environment));
    EXPECT_EQ(locale.compare(0, 2, "de") == 0 ? "komprix-site: fehlt.htm: nicht gefunden\n"
                                              : "komprix-site: fehlt.htm: not found\n",
              o.err);
  }
}

}  // namespace
}  // namespace komprix
