// Safe in shared directories and when things go wrong: a run never writes
// through another user's link, never puts one page's text into another,
// leaves nothing behind when it is stopped, reports a console or a size limit
// that fails, keeps an owner, and a list shared by many directories keeps
// what every run learned.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

// In a sticky directory that every user may write to, as /tmp: an attacker's
// link under a name the victim's run writes is not followed, and what it
// points to stays as it was.
TEST(SafetyTest, AnotherUsersLinkInASharedDirectoryIsNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  struct Case {
    const char* name;
    const char* link;  // made by the attacker, to the victim's file
    std::string notice;
  };
  const std::string foreign =
      ": Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis, ihm wird nicht "
      "gefolgt\n";
  const Case cases[] = {
      {"the result", "page.kpt", "komprix: Fehler beim Anlegen von page.kpt" + foreign},
      {"the outline", "page.kps", "komprix: Fehler beim Anlegen von page.kps" + foreign},
      {"a working file", "komprix.dts", "komprix: Fehler beim Anlegen von komprix.dts: "
                                        "Operation not permitted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared, home;
    ::chmod(shared.path().c_str(), 01777);
    ::chown(home.path().c_str(), kVictim, kVictim);
    writeFile(home.file("a.txt"), "the victim's own text");
    ::chown(home.file("a.txt").c_str(), kVictim, kVictim);
    writeFile(shared.file("page.htm"), pageOf(3, "x"));
    ::chown(shared.file("page.htm").c_str(), kVictim, kVictim);
    ASSERT_EQ(0, ::symlink(home.file("a.txt").c_str(), shared.file(c.link).c_str()));
    ASSERT_EQ(0, ::lchown(shared.file(c.link).c_str(), kAttacker, kAttacker));
    testing::RunSettings victim;
    victim.uid = kVictim;
    testing::RunResult r = runKomprix(shared.path(), {"page.htm"}, victim);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.notice, r.err);
    EXPECT_EQ("the victim's own text", readFile(home.file("a.txt")));
  }
}

// Stopped by a signal at any moment of a /copy run: beside the input there is
// nothing but the input, old or new, and the results, each whole.
TEST(SafetyTest, AStoppedCopyLeavesNothingBesideTheInput) {
  const std::string page = pageOf(400000, "lang");  // about 25 MB
  const Files results = resultsOf(page);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
  for (int trial = 0; trial < 24; ++trial) {
    const int sig = signals[trial % 4];
    SCOPED_TRACE("signal " + std::to_string(sig) + ", trial " + std::to_string(trial));
    TempDir root;
    ::mkdir(root.file("site").c_str(), 0755);
    ::mkdir(root.file("work").c_str(), 0755);
    writeFile(root.file("site/page.htm"), page);
    writeFile(root.file("work/KOMPRIX.SNG"), crlf("<br>"));
    int pid = testing::startKomprix(root.file("work"), {"../site/page.htm", "/copy"});
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + 25 * (trial / 4)));
    ::kill(pid, sig);
    int status = testing::waitKomprix(pid);
    EXPECT_TRUE(status == 0 || status == 128 + sig) << status;
    Files site = snapshot(root.file("site"));
    for (const auto& [name, bytes] : site) {
      if (name == "page.htm") {
        EXPECT_TRUE(bytes == page || bytes == results.at("kpt")) << "the input is torn";
      } else if (name == "page.kpt" || name == "page.kps") {
        EXPECT_EQ(results.at(name.substr(5)), bytes) << name << " is torn";
      } else {
        ADD_FAILURE() << "left beside the input: " << name;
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
// each learning a tag of its own.
TEST(SafetyTest, AListSharedByALinkKeepsWhatEveryRunLearned) {
  constexpr int kRuns = 64;
  TempDir root;
  writeFile(root.file("shared.sng"), crlf("<br>"));
  std::vector<std::thread> runs;
  std::vector<testing::RunResult> results(kRuns);
  for (int n = 0; n < kRuns; ++n) {
    const std::string dir = root.file("d" + std::to_string(n));
    ::mkdir(dir.c_str(), 0755);
    ::symlink("../shared.sng", (dir + "/KOMPRIX.SNG").c_str());
    writeFile(dir + "/page.htm",
              "<html><body><p>x</p><u" + std::to_string(n) + "><br></body></html>\r\n");
  }
  for (int n = 0; n < kRuns; ++n) {
    runs.emplace_back([&, n] {
      results[n] = runKomprix(root.file("d" + std::to_string(n)), {"page.htm"});
    });
  }
  for (std::thread& t : runs) t.join();
  for (const testing::RunResult& r : results) EXPECT_EQ(0, r.status) << r.err;
  std::istringstream list(readFile(root.file("shared.sng")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) lines.push_back(line);
  std::set<std::string> learned(lines.begin(), lines.end());
  EXPECT_EQ(lines.size(), learned.size()) << "every tag once";
  EXPECT_EQ("<br>\r", lines.at(0));
  for (int n = 0; n < kRuns; ++n) {
    EXPECT_EQ(1u, learned.count("<u" + std::to_string(n) + ">\r")) << n;
  }
  EXPECT_EQ(1u + kRuns, lines.size());
}

TEST(SafetyTest, ARunTellsWhenItWaitsForAnother) {
  TempDir dir;
  writeFile(dir.file("page.htm"), pageOf(3, "x"));
  // Not inherited by the run, which would then hold the lock itself.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  // The lock is given up once the run says that it waits.
  testing::RunSettings settings;
  settings.onError = [&fd](const std::string& err) {
    if (fd >= 0 && err.find("warte") != std::string::npos) {
      ::close(fd);
      fd = -1;
    }
  };
  testing::RunResult r = runKomprix(dir.path(), {"page.htm"}, settings);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("komprix: warte auf einen anderen Lauf in " + dir.path() + "\n", r.err);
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
