// Safe in shared directories and when things go wrong: a run never writes
// through another user's link, never puts one page's text into another,
// leaves nothing behind when it is stopped, reports a console or a size limit
// that fails, keeps an owner, and a list shared by many directories keeps
// what every run learned.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "driver/run_sequence.h"
#include "tests/memory_file_system.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::crlf;
using testing::readFile;
using testing::runKomprix;
using testing::snapshot;
using testing::TempDir;
using testing::writeFile;
using Files = std::map<std::string, std::string>;

constexpr int kAttacker = 65534;
constexpr int kVictim = 65533;

std::string pageOf(int lines, const std::string& word) { return testing::pageOf(lines, "", word); }

// What the run delivers for `page`, from a run alone in a directory of its
// own.
Files resultsOf(const std::string& page) {
  TempDir dir;
  writeFile(dir.file("page.htm"), page);
  writeFile(dir.file("KOMPRIX.SNG"), crlf("<br>"));
  EXPECT_EQ(0, runKomprix(dir.path(), {"page.htm"}).status);
  return {{"kpt", readFile(dir.file("page.kpt"))}, {"kps", readFile(dir.file("page.kps"))}};
}

// Two pages that share their results' names, each run with /copy in a
// worker directory of its own, at the same time: each page ends with its
// own text.
TEST(SafetyTest, CopyNeverPutsOnePagesTextIntoAnother) {
  const std::string htm = pageOf(3000, "htm");
  const std::string html = pageOf(3000, "html");
  const std::string htmText = resultsOf(htm).at("kpt");
  const std::string htmlText = resultsOf(html).at("kpt");
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    TempDir root;
    ::mkdir(root.file("site").c_str(), 0755);
    ::mkdir(root.file("w1").c_str(), 0755);
    ::mkdir(root.file("w2").c_str(), 0755);
    writeFile(root.file("site/page.htm"), htm);
    writeFile(root.file("site/page.html"), html);
    for (const char* w : {"w1", "w2"}) writeFile(root.file(std::string(w) + "/KOMPRIX.SNG"), crlf("<br>"));
    testing::RunResult a, b;
    std::thread first([&] { a = runKomprix(root.file("w1"), {"../site/page.htm", "/copy"}); });
    std::thread second([&] { b = runKomprix(root.file("w2"), {"../site/page.html", "/copy"}); });
    first.join();
    second.join();
    EXPECT_EQ(0, a.status) << a.err;
    EXPECT_EQ(0, b.status) << b.err;
    EXPECT_EQ(htmText, readFile(root.file("site/page.htm")));
    EXPECT_EQ(htmlText, readFile(root.file("site/page.html")));
  }
}

// An attacker's link under a name that a run writes, to a file of the user
// who runs it: in a sticky directory that every user may write to, as /tmp,
// or in the attacker's own directory, which root compresses; by komprix and
// komprix-site. It is not followed, and what it points to stays as it was.
TEST(SafetyTest, AnotherUsersLinkIsNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  enum Place { kShared, kAttackers };
  struct Case {
    const char* name;
    Place place;
    int runner;
    std::string binary;
    std::vector<std::string> arguments;
    const char* link;  // made by the attacker, to the runner's file
    std::string notice;
  };
  const std::string foreign =
      ": Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis, ihm wird nicht "
      "gefolgt\n";
  const std::string komprixBinary = KOMPRIX_BINARY;
  const std::string site = KOMPRIX_SITE_BINARY;
  const Case cases[] = {
      {"the result, shared", kShared, kVictim, komprixBinary, {"page.htm"}, "page.kpt",
       "komprix: Fehler beim Anlegen von page.kpt" + foreign},
      {"the outline, shared", kShared, kVictim, komprixBinary, {"page.htm"}, "page.kps",
       "komprix: Fehler beim Anlegen von page.kps" + foreign},
      {"a working file, shared", kShared, kVictim, komprixBinary, {"page.htm"}, "komprix.dts",
       "komprix: Fehler beim Anlegen von komprix.dts: Operation not permitted\n"},
      {"the result, in the attacker's directory, as root", kAttackers, 0, komprixBinary,
       {"page.htm"}, "page.kpt", "komprix: Fehler beim Anlegen von page.kpt" + foreign},
      {"the list, in the attacker's directory, as root", kAttackers, 0, komprixBinary,
       {"page.htm"}, "KOMPRIX.SNG", "komprix: Fehler beim Anlegen von KOMPRIX.SNG" + foreign},
      {"the page itself with /copy, as root", kAttackers, 0, komprixBinary, {"page.htm", "/copy"},
       "page.htm", "komprix: Fehler beim Anlegen von page.htm" + foreign},
      {"komprix-site's result, shared", kShared, kVictim, site, {"page.htm"}, "page.kpt",
       "komprix-site: Fehler beim Anlegen von page.kpt" + foreign},
      {"komprix-site's outline, in the attacker's directory, as root", kAttackers, 0, site,
       {"page.htm"}, "page.kps", "komprix-site: Fehler beim Anlegen von page.kps" + foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, home;
    if (c.place == kShared) {
      ::chmod(dir.path().c_str(), 01777);
    } else {
      ::chown(dir.path().c_str(), kAttacker, kAttacker);
    }
    const int owner = c.runner == 0 ? 0 : kVictim;
    ::chown(home.path().c_str(), owner, owner);
    writeFile(home.file("a.txt"), pageOf(3, "geheim"));
    ::chown(home.file("a.txt").c_str(), owner, owner);
    if (std::string(c.link) != "page.htm") {
      writeFile(dir.file("page.htm"), pageOf(3, "x"));
      ::chown(dir.file("page.htm").c_str(), c.place == kShared ? kVictim : kAttacker, kVictim);
    }
    ASSERT_EQ(0, ::symlink(home.file("a.txt").c_str(), dir.file(c.link).c_str()));
    ASSERT_EQ(0, ::lchown(dir.file(c.link).c_str(), kAttacker, kAttacker));
    testing::RunSettings settings;
    settings.uid = c.runner == 0 ? -1 : c.runner;
    settings.binary = c.binary;
    testing::RunResult r = runKomprix(dir.path(), c.arguments, settings);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.notice, r.err);
    EXPECT_EQ(pageOf(3, "geheim"), readFile(home.file("a.txt")));
  }
}

// Closes the lock held on `fd` once the run says that it waits for it.
std::function<void(const std::string&)> closeOnWait(int& fd) {
  return [&fd](const std::string& err) {
    if (fd >= 0 && err.find("warte") != std::string::npos) {
      ::close(fd);
      fd = -1;
    }
  };
}

// More trials, on larger pages, when KOMPRIX_LONG_TRIALS is set.
bool longTrials() { return std::getenv("KOMPRIX_LONG_TRIALS") != nullptr; }

// The moment of a trial's signal: spread over a whole run's time for even
// trials, and for odd ones soon after `first` (a file the run puts in place
// as it ends) appears, the moment when the run puts its files in place.
void waitForTheMoment(int trial, int trials, double runSeconds, const std::string& first) {
  if (trial % 2 == 0) {
    const double share = (trial / 2 + 0.5) / (trials / 2 + 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds * share));
    return;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(3 * runSeconds + 5);
  while (!testing::fileExists(first) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::microseconds(150 * ((trial / 2) % 8)));
}

// Whether `name` is a temporary name that the run `pid` gives a file beside
// one of `pages` (a name in the directory).
bool isTempOf(const std::string& name, int pid, const std::vector<std::string>& pages) {
  for (const std::string& page : pages) {
    const std::string prefix = "." + page + ".komprix-" + std::to_string(pid) + "-";
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// Stopped by a signal at any moment of a /copy run: beside the input there is
// nothing but the input, old or new, and the results, each whole. A run
// killed (SIGKILL) may leave its temporary file under a name that tells
// whose it is, and the next run in that directory removes it.
TEST(SafetyTest, AStoppedCopyLeavesNothingBesideTheInput) {
  const int trials = longTrials() ? 200 : 4;
  const std::string page = pageOf(longTrials() ? 800000 : 120000, "lang");  // 50 or 8 MB
  const Files results = resultsOf(page);
  double runSeconds = 0;
  {
    TempDir probe;
    writeFile(probe.file("page.htm"), page);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, testing::waitKomprix(testing::startKomprix(probe.path(), {"page.htm", "/copy"})));
    runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const std::vector<std::string> ours = {"page.htm", "page.kpt", "page.kps"};
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    int left = 0, whole = 0;
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE("signal " + std::to_string(sig) + ", trial " + std::to_string(trial));
      TempDir root;
      ::mkdir(root.file("site").c_str(), 0755);
      ::mkdir(root.file("work").c_str(), 0755);
      writeFile(root.file("site/page.htm"), page);
      writeFile(root.file("work/KOMPRIX.SNG"), crlf("<br>"));
      int pid = testing::startKomprix(root.file("work"), {"../site/page.htm", "/copy"});
      waitForTheMoment(trial, trials, runSeconds, root.file("site/page.kpt"));
      ::kill(pid, sig);
      int status = testing::waitKomprix(pid);
      EXPECT_TRUE(status == 0 || status == 128 + sig) << status;
      bool leftSome = false;
      for (const auto& [name, bytes] : snapshot(root.file("site"))) {
        if (name == "page.htm") {
          EXPECT_TRUE(bytes == page || bytes == results.at("kpt")) << "the input is torn";
          whole += bytes == page ? 0 : 1;
        } else if (name == "page.kpt" || name == "page.kps") {
          EXPECT_EQ(results.at(name.substr(5)), bytes) << name << " is torn";
        } else if (sig == SIGKILL && isTempOf(name, pid, ours)) {
          leftSome = true;
        } else {
          ADD_FAILURE() << "left beside the input: " << name;
        }
      }
      if (!leftSome) continue;
      ++left;
      ASSERT_EQ(0, runKomprix(root.file("work"), {"../site/page.htm"}).status);
      for (const auto& [name, bytes] : snapshot(root.file("site"))) {
        EXPECT_TRUE(name == "page.htm" || name == "page.kpt" || name == "page.kps")
            << "the next run left " << name;
      }
    }
    std::printf("signal %d: %d of %d runs replaced the page, %d left a temporary file\n", sig,
                whole, trials, left);
  }
}

// A page that learns the single tag <uN> and no other; <br> is known.
std::string teachingPage(int n, int lines) {
  std::string page = crlf("<html>") + crlf("<body>");
  for (int i = 0; i < lines; ++i) {
    page += crlf("  <p>Seite " + std::to_string(n) + ", Absatz " + std::to_string(i) +
                 " <!-- Notiz --> mit <b>Text</b> " +
                 (i % 97 == 0 ? "<u" + std::to_string(n) + ">" : "") + "<br></p>   ");
  }
  return page + crlf("</body>") + crlf("</html>");
}

// komprix-site stopped by a signal with --copy: each page is done (the page
// replaced, its results whole) or untouched, KOMPRIX.SNG holds what the
// longest prefix of pages done taught, and nothing else is left; a kill
// leaves at most temporary files under names that tell whose they are,
// which the next run removes.
TEST(SafetyTest, AStoppedSiteRunLeavesEachPageWholeOrUntouched) {
  const int trials = longTrials() ? 50 : 2;
  constexpr int kPages = 12;
  std::vector<std::string> pages, names;
  for (int n = 0; n < kPages; ++n) {
    pages.push_back(teachingPage(n, longTrials() ? 20000 : 5000));
    names.push_back(std::string("a") + (n < 10 ? "0" : "") + std::to_string(n));
  }
  auto build = [&](const TempDir& root) {
    ::mkdir(root.file("site").c_str(), 0755);
    for (int n = 0; n < kPages; ++n) writeFile(root.file("site/" + names[n] + ".htm"), pages[n]);
    writeFile(root.file("KOMPRIX.SNG"), crlf("<br>"));
  };
  const std::vector<std::string> arguments = {"-j", "3", "--copy", "site"};
  Files done;
  double runSeconds = 0;
  {
    TempDir whole;
    build(whole);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, testing::waitKomprix(testing::startKomprix(whole.path(), arguments, KOMPRIX_SITE_BINARY)));
    runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = snapshot(whole.file("site"));
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    int stopped = 0, left = 0;
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE("signal " + std::to_string(sig) + ", trial " + std::to_string(trial));
      TempDir root;
      build(root);
      int pid = testing::startKomprix(root.path(), arguments, KOMPRIX_SITE_BINARY);
      waitForTheMoment(trial, trials, runSeconds, root.file("site/a00.kpt"));
      ::kill(pid, sig);
      int status = testing::waitKomprix(pid);
      EXPECT_TRUE(status == 0 || status == 128 + sig) << status;
      stopped += status == 128 + sig ? 1 : 0;
      const Files site = snapshot(root.file("site"));
      std::vector<std::string> ours;
      for (const std::string& n : names) ours.insert(ours.end(), {n + ".htm", n + ".kpt", n + ".kps"});
      bool leftSome = false;
      for (const auto& [name, bytes] : site) {
        if (sig == SIGKILL && isTempOf(name, pid, ours)) {
          leftSome = true;
        } else if (done.count(name) == 0) {
          ADD_FAILURE() << "left: " << name;
        }
      }
      std::string list = crlf("<br>");
      bool prefix = true;
      for (int n = 0; n < kPages; ++n) {
        SCOPED_TRACE(names[n]);
        const std::string base = names[n];
        const bool replaced = site.at(base + ".htm") == done.at(base + ".htm");
        EXPECT_TRUE(replaced || site.at(base + ".htm") == pages[n]) << "the page is torn";
        for (const char* kind : {".kpt", ".kps"}) {
          if (site.count(base + kind)) {
            EXPECT_TRUE(site.at(base + kind) == done.at(base + kind)) << kind << " is torn";
          }
        }
        if (sig == SIGKILL) continue;  // a kill may come between a page's files
        const bool whole = replaced && site.count(base + ".kpt") && site.count(base + ".kps");
        const bool untouched = !replaced && !site.count(base + ".kpt") && !site.count(base + ".kps");
        EXPECT_TRUE(whole || untouched) << "the page is half done";
        prefix = prefix && whole;
        if (prefix) list += crlf("<u" + std::to_string(n) + ">");
      }
      if (sig != SIGKILL) {
        EXPECT_EQ(list, readFile(root.file("KOMPRIX.SNG")));
        EXPECT_EQ(2u, snapshot(root.path()).size()) << "nothing beside the site and the list";
      }
      if (!leftSome) continue;
      ++left;
      ASSERT_EQ(0, runKomprix(root.path(), {"site"}, [] {
                     testing::RunSettings s;
                     s.binary = KOMPRIX_SITE_BINARY;
                     return s;
                   }()).status);
      for (const auto& [name, bytes] : snapshot(root.file("site"))) {
        EXPECT_EQ(1u, done.count(name)) << "the next run left " << name;
      }
    }
    std::printf("signal %d: %d of %d site runs stopped by it, %d left a temporary file\n", sig,
                stopped, trials, left);
  }
}

// Started with its standard input, output and error closed, neither program
// writes its console or its notices into a file it opens: those descriptors
// are /dev/null for the run.
TEST(SafetyTest, ClosedStandardDescriptorsReceiveNothingOfTheRun) {
  const std::string page = pageOf(3, "x");
  const Files results = resultsOf(page);
  const struct Case {
    const char* name;
    std::string binary;
    std::vector<std::string> arguments;
    int status;
    bool compressed;  // s/p2.htm got its results
    int trials;       // where the threads decide what goes wrong
  } cases[] = {
      {"komprix, an empty page", KOMPRIX_BINARY, {"s/p1.htm"}, 1, false, 1},
      {"komprix, a page", KOMPRIX_BINARY, {"s/p2.htm"}, 0, true, 1},
      {"komprix, no page", KOMPRIX_BINARY, {"s/none.htm"}, 1, false, 1},
      {"komprix-site", KOMPRIX_SITE_BINARY, {"s"}, 1, true, 20},
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < c.trials; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
      TempDir dir;
      ::mkdir(dir.file("s").c_str(), 0755);
      writeFile(dir.file("s/p1.htm"), "");
      writeFile(dir.file("s/p2.htm"), page);
      writeFile(dir.file("KOMPRIX.SNG"), crlf("<br>"));
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::close(0);
        ::close(1);
        ::close(2);
        std::vector<char*> argv = {const_cast<char*>(c.binary.c_str())};
        for (const std::string& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        char* env[] = {path, nullptr};
        ::execve(c.binary.c_str(), argv.data(), env);
        ::_exit(127);
      }
      EXPECT_EQ(c.status, testing::waitKomprix(pid));
      const Files site = snapshot(dir.file("s"));
      Files expected = {{"p1.htm", ""}, {"p2.htm", page}};
      if (c.compressed) {
        expected["p2.kpt"] = results.at("kpt");
        expected["p2.kps"] = results.at("kps");
      }
      EXPECT_EQ(expected, site);
      for (const auto& [name, bytes] : testing::treeOf(dir.path())) {
        for (const char* console : {"KOMPRIX", "komprix", "leer", "gefunden", "Bytes"}) {
          EXPECT_EQ(std::string::npos, bytes.find(console)) << name << " holds " << console;
        }
      }
    }
  }
}

TEST(SafetyTest, ASizeLimitEndsTheRunWithANotice) {
  TempDir dir;
  writeFile(dir.file("page.htm"), pageOf(20000, "x"));
  testing::RunSettings limited;
  limited.fileSizeLimit = 256 * 1024;
  testing::RunResult r = runKomprix(dir.path(), {"page.htm"}, limited);
  EXPECT_EQ(1, r.status);
  // Whichever file passes the limit first is named.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("komprix: Fehler beim Schreiben von (komprix\\.dti|KOMPRIX\\.DBM|"
                        "komprix\\.dto|komprix\\.dts|page\\.kpt|page\\.kps): File too large\n")))
      << r.err;
  for (const auto& [name, bytes] : snapshot(dir.path())) {
    EXPECT_TRUE(name == "page.htm" || name == "komprix.dti" || name == "KOMPRIX.DBM" ||
                name == "komprix.dto" || name == "komprix.dts")
        << "not expected: " << name;
  }
}

TEST(SafetyTest, AConsoleThatFailsIsReportedAndKeepsTheInput) {
  const std::string page = pageOf(30, "x");
  struct Case {
    const char* name;
    std::string stdoutTo;
    std::string reason;
  };
  const Case cases[] = {{"a full disk", "/dev/full", "No space left on device"},
                        {"closed", "closed", "Bad file descriptor"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("page.htm"), page);
    testing::RunSettings settings;
    settings.stdoutTo = c.stdoutTo;
    testing::RunResult r = runKomprix(dir.path(), {"page.htm", "/copy"}, settings);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("komprix: Fehler beim Schreiben von Standardausgabe: " + c.reason + "\n", r.err);
    EXPECT_EQ(page, readFile(dir.file("page.htm"))) << "not replaced behind a failed console";
    r = runKomprix(dir.path(), {"--version"}, settings);
    EXPECT_EQ(1, r.status);
  }
}

TEST(SafetyTest, CopyKeepsTheInputsOwnerAndBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to work on another user's file";
  TempDir dir;
  writeFile(dir.file("page.htm"), pageOf(30, "x"));
  ::chown(dir.file("page.htm").c_str(), kAttacker, kVictim);
  ::chmod(dir.file("page.htm").c_str(), 0640);
  ASSERT_EQ(0, runKomprix(dir.path(), {"page.htm", "/copy"}).status);
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.file("page.htm").c_str(), &st));
  EXPECT_EQ(static_cast<uid_t>(kAttacker), st.st_uid);
  EXPECT_EQ(static_cast<gid_t>(kVictim), st.st_gid);
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

// 64 runs at once in 64 directories whose KOMPRIX.SNG links to one file,
// each learning a tag of its own; also when that file does not exist yet.
TEST(SafetyTest, AListSharedByALinkKeepsWhatEveryRunLearned) {
  constexpr int kRuns = 64;
  enum Shared { kHolds, kEmpty, kMissing };
  for (Shared shared : {kHolds, kEmpty, kMissing}) {
    SCOPED_TRACE(shared == kHolds   ? "the shared file holds a tag"
                 : shared == kEmpty ? "the shared file is empty"
                                    : "the shared file does not exist yet");
    TempDir root;
    if (shared == kHolds) writeFile(root.file("shared.sng"), crlf("<br>"));
    if (shared == kEmpty) writeFile(root.file("shared.sng"), "");
    std::vector<std::thread> runs;
    std::vector<testing::RunResult> results(kRuns);
    for (int n = 0; n < kRuns; ++n) {
      const std::string dir = root.file("d" + std::to_string(n));
      ::mkdir(dir.c_str(), 0755);
      ::symlink("../shared.sng", (dir + "/KOMPRIX.SNG").c_str());
      writeFile(dir + "/page.htm",
                "<html><body><p>x</p><u" + std::to_string(n) + "><br></body></html>\r\n");
    }
    // komprix and komprix-site in turn: both share the list alike.
    auto binaryOf = [](int n) { return std::string(n % 2 == 0 ? KOMPRIX_BINARY : KOMPRIX_SITE_BINARY); };
    for (int n = 0; n < kRuns; ++n) {
      runs.emplace_back([&, n] {
        testing::RunSettings settings;
        settings.binary = binaryOf(n);
        results[n] = runKomprix(root.file("d" + std::to_string(n)), {"page.htm"}, settings);
      });
    }
    for (std::thread& t : runs) t.join();
    for (int n = 0; n < kRuns; ++n) {
      const testing::RunResult& r = results[n];
      EXPECT_EQ(0, r.status) << r.err;
      // A run that finds the list held says so.
      const std::string program = n % 2 == 0 ? "komprix" : "komprix-site";
      std::istringstream notices(r.err);
      for (std::string line; std::getline(notices, line);) {
        EXPECT_EQ(program + ": warte auf einen anderen Lauf, der KOMPRIX.SNG sperrt", line);
      }
    }
    std::istringstream list(readFile(root.file("shared.sng")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(list, line);) lines.push_back(line);
    std::set<std::string> learned(lines.begin(), lines.end());
    EXPECT_EQ(lines.size(), learned.size()) << "every tag once";
    // Where the file held a tag, it comes first.
    if (shared == kHolds) {
      EXPECT_EQ("<br>\r", lines.at(0));
    }
    EXPECT_EQ(1u, learned.count("<br>\r"));
    for (int n = 0; n < kRuns; ++n) {
      EXPECT_EQ(1u, learned.count("<u" + std::to_string(n) + ">\r")) << n;
    }
    EXPECT_EQ(1u + kRuns, lines.size());
    for (int n = 0; n < kRuns; ++n) {
      struct stat st;
      EXPECT_EQ(0, ::lstat(root.file("d" + std::to_string(n) + "/KOMPRIX.SNG").c_str(), &st));
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "d" << n << "/KOMPRIX.SNG is a link still";
    }
  }
}

// A link to an empty list stays a link when a run learns nothing, and the
// file it points to stays as it was; an empty list file of its own is
// removed, as ever.
TEST(SafetyTest, AnEmptyListIsRemovedButALinkToOneStays) {
  for (const char* binary : {KOMPRIX_BINARY, KOMPRIX_SITE_BINARY}) {
    for (bool linked : {true, false}) {
      SCOPED_TRACE(std::string(binary) + (linked ? ", a link to an empty file" : ", an empty file"));
      TempDir root;
      ::mkdir(root.file("d").c_str(), 0755);
      if (linked) {
        writeFile(root.file("shared.sng"), "");
        ::symlink("../shared.sng", root.file("d/KOMPRIX.SNG").c_str());
      } else {
        writeFile(root.file("d/KOMPRIX.SNG"), "");
      }
      // Nothing in it to learn: every tag of the page is closed.
      writeFile(root.file("d/page.htm"), "<html><body><p>x</p></body></html>\r\n");
      testing::RunSettings settings;
      settings.binary = binary;
      const testing::RunResult r = runKomprix(root.file("d"), {"page.htm"}, settings);
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ("", r.err);
      struct stat st;
      if (linked) {
        ASSERT_EQ(0, ::lstat(root.file("d/KOMPRIX.SNG").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ("", readFile(root.file("shared.sng")));
      } else {
        EXPECT_NE(0, ::lstat(root.file("d/KOMPRIX.SNG").c_str(), &st));
      }
    }
  }
}

// Another holds the directory's lock, or the list file's (from any
// directory, or any program): the run says at once what it waits for, and
// goes on when it is free.
TEST(SafetyTest, ARunTellsWhenItWaitsForAnother) {
  struct Case {
    const char* name;
    const char* held;  // "" for the directory
    std::string notice;
  };
  const Case cases[] = {
      {"the directory", "", "komprix: warte auf einen anderen Lauf in "},
      {"the list file", "KOMPRIX.SNG", "komprix: warte auf einen anderen Lauf, der KOMPRIX.SNG sperrt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("page.htm"), pageOf(3, "x"));
    writeFile(dir.file("KOMPRIX.SNG"), crlf("<hr>"));  // the run learns <br>
    // Not inherited by the run, which would then hold the lock itself.
    const std::string held = *c.held ? dir.file(c.held) : dir.path();
    int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX));
    // The lock is given up once the run says that it waits.
    testing::RunSettings settings;
    settings.onError = closeOnWait(fd);
    testing::RunResult r = runKomprix(dir.path(), {"page.htm"}, settings);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.notice + (*c.held ? "" : dir.path()) + "\n", r.err);
    EXPECT_EQ(crlf("<hr>") + crlf("<br>"), readFile(dir.file("KOMPRIX.SNG")));
  }
}

// komprix-site saves the list after its pages, also after a stop signal; a
// signal while it waits for the list's lock ends that wait.
TEST(SafetyTest, AStopSignalEndsTheWaitForTheList) {
  TempDir dir;
  writeFile(dir.file("page.htm"), pageOf(3, "x"));
  writeFile(dir.file("KOMPRIX.SNG"), crlf("<hr>"));
  int fd = ::open(dir.file("KOMPRIX.SNG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  testing::RunSettings settings;
  settings.binary = KOMPRIX_SITE_BINARY;
  settings.signalOnError = "warte";
  testing::RunResult r = runKomprix(dir.path(), {"page.htm"}, settings);
  ::close(fd);
  EXPECT_EQ(128 + SIGTERM, r.status);
  EXPECT_EQ("komprix-site: warte auf einen anderen Lauf, der KOMPRIX.SNG sperrt\n", r.err);
  EXPECT_EQ(crlf("<hr>"), readFile(dir.file("KOMPRIX.SNG")));
  EXPECT_EQ(resultsOf(pageOf(3, "x")).at("kpt"), readFile(dir.file("page.kpt")))
      << "the page was done before the list";
}

// A signal that the program was started ignoring, as nohup starts it with
// SIGHUP, stays ignored: the run goes on and completes.
TEST(SafetyTest, ASignalTheRunWasStartedIgnoringStaysIgnored) {
  for (const std::string& binary : {std::string(KOMPRIX_BINARY), std::string(KOMPRIX_SITE_BINARY)}) {
    SCOPED_TRACE(binary);
    TempDir dir;
    writeFile(dir.file("page.htm"), pageOf(3, "x"));
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX));
    // While it waits for the lock: the hangup, then the lock.
    testing::RunSettings settings;
    settings.binary = binary;
    settings.ignored = {SIGHUP};
    settings.signalOnError = "warte";
    settings.signal = SIGHUP;
    settings.onError = closeOnWait(fd);
    testing::RunResult r = runKomprix(dir.path(), {"page.htm"}, settings);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(testing::fileExists(dir.file("page.kpt")));
  }
}

struct Shown {
  int status;
  std::string out;
  std::string err;
};

Shown runOnConsole(testing::MemoryFileSystem& fs, const std::vector<std::string>& arguments,
                   bool terminal) {
  std::ostringstream out, err;
  RunStreams streams{out, err, terminal, terminal, nullptr};
  int status = runProgram(fs, arguments, streams);
  return {status, out.str(), err.str()};
}

// What comes from a page, a list or a name cannot drive a terminal: its
// control bytes are shown escaped there, and written as they are elsewhere.
TEST(SafetyTest, ControlBytesFromOutsideAreEscapedOnATerminal) {
  const std::string title = "\x1b]0;owned\x07";
  const std::string csi = "\x9b" "2J";
  // The same in the C1 controls of UTF-8: OSC ... ST, and DCS.
  const std::string utf8Title = "\xc2\x9d" "0;owned\xc2\x9c";
  const std::string dcs = "\xc2\x90" "q";
  auto scene = [&] {
    testing::MemoryFileSystem fs;
    fs.addFile("p" + csi + dcs + ".htm", "<p>x</p>\r\n");
    fs.addFile("KOMPRIX.SNG", crlf("<br" + title + ">") + crlf("<hr" + utf8Title + ">"));
    return fs;
  };
  {
    testing::MemoryFileSystem fs = scene();
    Shown s = runOnConsole(fs, {"p" + csi + dcs + ".htm", "/nocls"}, true);
    EXPECT_EQ(0, s.status) << s.err;
    EXPECT_NE(std::string::npos,
              s.out.find("Ausnahmen: <br^[]0;owned^G> <hr\\xc2\\x9d0;owned\\xc2\\x9c> "));
    EXPECT_NE(std::string::npos,
              s.out.find("Die Datei P\\x9b2J\\xc2\\x90Q.HTM wird komprimiert."));
    EXPECT_EQ(std::string::npos, s.out.find('\x1b'));
    EXPECT_EQ(std::string::npos, s.out.find('\x9b'));
    EXPECT_EQ(std::string::npos, s.out.find('\xc2'));
  }
  {
    testing::MemoryFileSystem fs = scene();
    Shown s = runOnConsole(fs, {"p" + csi + dcs + ".htm", "/nocls"}, false);
    EXPECT_NE(std::string::npos, s.out.find("Ausnahmen: <br" + title + "> <hr" + utf8Title + "> "));
  }
  {
    // A notice names the file as it may be shown.
    testing::MemoryFileSystem fs;
    Shown s = runOnConsole(fs, {"q" + title + utf8Title + ".htm"}, true);
    EXPECT_EQ(1, s.status);
    EXPECT_EQ("komprix: q^[]0;owned^G\\xc2\\x9d0;owned\\xc2\\x9c.htm: nicht gefunden\n", s.err);
  }
}

}  // namespace
}  // namespace komprix
