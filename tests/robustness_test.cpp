// What must hold whatever the machine does: a failing file service ends the
// run with one notice and loses no file of the user's; runs in one directory
// take turns; inputs beyond 4 GiB are counted exactly; a file name is only a
// name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <regex>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "base/byte_stream.h"
#include "base/console.h"
#include "core/write_behind.h"
#include "driver/run_report.h"
#include "driver/run_sequence.h"
#include "passes/anchor_pass.h"
#include "passes/comment_pass.h"
#include "passes/squeeze_pass.h"
#include "tags/exception_list.h"
#include "tags/tag_pass.h"
#include "tests/memory_file_system.h"
#include "tests/test_util.h"
#include "tests/pass_runs.h"

namespace komprix {
namespace {

using testing::crlf;
using testing::kSanitized;
using testing::readFile;
using testing::runKomprix;
using testing::TempDir;
using testing::writeFile;
using Tree = std::map<std::string, std::string>;

// Root runs komprix as nobody where a case needs a place it cannot write
// or read; an ordinary user runs it as the owner of the scene, so the modes
// of those places deny their owner as well.
constexpr int kNobody = 65534;
// In an expected tree: a file whose bytes the test does not fix.
const char* const kAnyBytes = "<any bytes>";

using testing::treeOf;

bool isFile(const std::string& entry) {
  return entry != "<dir>" && entry != "<fifo>" && entry != "<other>" && entry.rfind("-> ", 0) != 0;
}

// A short account of a file's bytes for failure messages.
std::string describe(const std::string& bytes) {
  if (bytes.size() <= 40) return ::testing::PrintToString(bytes);
  return std::to_string(bytes.size()) + " bytes, " + ::testing::PrintToString(bytes.substr(0, 40)) +
         "...";
}

// Compares trees name by name; an expected kAnyBytes only asks for a regular
// file.
void expectTree(const Tree& expected, const Tree& actual) {
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      ADD_FAILURE() << "missing: " << name;
    } else if (bytes == kAnyBytes) {
      EXPECT_TRUE(isFile(it->second)) << name << " is not a file: " << it->second;
    } else if (bytes != it->second) {
      ADD_FAILURE() << name << ": expected " << describe(bytes) << ", found "
                    << describe(it->second);
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) ADD_FAILURE() << "not expected: " << name << ": " << describe(bytes);
  }
}

using testing::pageOf;

const std::string kPage = pageOf(3);
const std::string kSng = crlf("<br>");
const std::string kOldResult = "the result of an earlier run";
const std::string kOldOutline = "the outline of an earlier run";

// What a complete run of `page` leaves, KOMPRIX.SNG listing <br> before it.
Tree completeRun(const std::string& page, const std::vector<std::string>& extra = {}) {
  TempDir dir;
  writeFile(dir.file("page.htm"), page);
  writeFile(dir.file("KOMPRIX.SNG"), kSng);
  std::vector<std::string> arguments = {"page.htm", "/nokill"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  testing::RunResult r = runKomprix(dir.path(), arguments);
  EXPECT_EQ(0, r.status) << r.err;
  return treeOf(dir.path());
}

// A tmpfs mounted on `dir` for the object's life; nothing where mounting is
// not allowed.
using testing::Tmpfs;

std::uint64_t pages(std::uint64_t bytes) { return (bytes + 4095) / 4096; }

// One fault: the scene before the run, the run, the notice it must end with,
// and the whole directory afterwards.
struct FaultCase {
  const char* name;
  std::function<void(const std::string& dir)> setup;  // after the user's files
  std::vector<std::string> arguments;
  int uid;
  std::string notice;
  Tree after;
};

void runFaultCase(const FaultCase& c, const TempDir& dir) {
  SCOPED_TRACE(c.name);
  testing::RunSettings settings;
  settings.uid = c.uid;
  testing::RunResult r = runKomprix(dir.path(), c.arguments, settings);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(c.notice, r.err);
  EXPECT_EQ(std::string::npos, r.out.find("komprix:")) << "the notice goes to standard error";
  expectTree(c.after, treeOf(dir.path()));
}

// What only the kernel shows: permissions, irregular files, links. Every case
// holds for root and for an ordinary user alike: a place made unwritable or
// unreadable for its owner too, and, as root, the run made as another user,
// since root may write anywhere.
TEST(RobustnessTest, FaultsEndWithOneNoticeAndLoseNothing) {
  const Tree done = completeRun(kPage);
  const std::string compressed = done.at("KOMPRIX.DBM");
  // The user's files before every run: the page, the learned list and the
  // results of an earlier run.
  const Tree user = {{"page.htm", kPage},
                     {"KOMPRIX.SNG", kSng},
                     {"page.kpt", kOldResult},
                     {"page.kps", kOldOutline}};
  auto with = [&user](Tree more) {
    Tree t = user;
    for (auto& [name, bytes] : more) t[name] = bytes;
    return t;
  };
  // What a run leaves that fails when it delivers its results.
  const Tree worked = with({{"komprix.dti", kPage},
                            {"KOMPRIX.DBM", compressed},
                            {"komprix.dto", compressed},
                            {"komprix.dts", done.at("komprix.dts")}});

  const FaultCase cases[] = {
      {"the working directory is not writable",
       [](const std::string& dir) { ::chmod(dir.c_str(), 0555); }, {"page.htm"}, kNobody,
       "komprix: Fehler beim Anlegen von komprix.dti: Permission denied\n", user},
      {"the input is a directory",
       [](const std::string& dir) {
         ::unlink((dir + "/page.htm").c_str());
         ::mkdir((dir + "/page.htm").c_str(), 0755);
       },
       {"page.htm"}, -1, "komprix: Fehler beim Lesen von page.htm: Is a directory\n",
       with({{"page.htm", "<dir>"}})},
      {"the input is a FIFO",
       [](const std::string& dir) {
         ::unlink((dir + "/page.htm").c_str());
         ::mkfifo((dir + "/page.htm").c_str(), 0644);
       },
       {"page.htm"}, -1, "komprix: Fehler beim Lesen von page.htm: keine gewoehnliche Datei\n",
       with({{"page.htm", "<fifo>"}})},
      {"the input is unreadable",
       [](const std::string& dir) {
         ::chmod(dir.c_str(), 0777);
         ::chmod((dir + "/page.htm").c_str(), 0);
       },
       {"page.htm"}, kNobody, "komprix: Fehler beim Lesen von page.htm: Permission denied\n",
       user},
      {"the exception list is unreadable",
       [](const std::string& dir) {
         ::chmod(dir.c_str(), 0777);
         ::chmod((dir + "/KOMPRIX.SNG").c_str(), 0);
       },
       {"page.htm"}, kNobody, "komprix: Fehler beim Lesen von KOMPRIX.SNG: Permission denied\n",
       user},
      {"the exception list is a directory",
       [](const std::string& dir) {
         ::unlink((dir + "/KOMPRIX.SNG").c_str());
         ::mkdir((dir + "/KOMPRIX.SNG").c_str(), 0755);
       },
       {"page.htm"}, -1, "komprix: Fehler beim Lesen von KOMPRIX.SNG: Is a directory\n",
       with({{"KOMPRIX.SNG", "<dir>"}})},
      {"the exception list is a FIFO",
       [](const std::string& dir) {
         ::unlink((dir + "/KOMPRIX.SNG").c_str());
         ::mkfifo((dir + "/KOMPRIX.SNG").c_str(), 0644);
       },
       {"page.htm"}, -1, "komprix: Fehler beim Lesen von KOMPRIX.SNG: keine gewoehnliche Datei\n",
       with({{"KOMPRIX.SNG", "<fifo>"}})},
      {"a working file that is a directory",
       [](const std::string& dir) { ::mkdir((dir + "/KOMPRIX.DCM").c_str(), 0755); },
       {"page.htm"}, -1, "komprix: Fehler beim Anlegen von KOMPRIX.DCM: Is a directory\n",
       with({{"KOMPRIX.DCM", "<dir>"}})},
      {"the result is a directory",
       [](const std::string& dir) {
         ::unlink((dir + "/page.kpt").c_str());
         ::mkdir((dir + "/page.kpt").c_str(), 0755);
       },
       {"page.htm"}, -1, "komprix: Fehler beim Anlegen von page.kpt: Is a directory\n",
       [&] {
         Tree t = worked;
         t["page.kpt"] = "<dir>";
         return t;
       }()},
      {"the result is a link to a device",
       [](const std::string& dir) {
         ::unlink((dir + "/page.kpt").c_str());
         // A null device of its own (or a FIFO where devices cannot be made).
         if (::mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           ::mkfifo((dir + "/null").c_str(), 0666);
         }
         ::symlink("null", (dir + "/page.kpt").c_str());
       },
       {"page.htm"}, -1, "komprix: Fehler beim Anlegen von page.kpt: keine gewoehnliche Datei\n",
       [&] {
         Tree t = worked;
         t["page.kpt"] = "-> null";
         t["null"] = ::geteuid() == 0 ? "<other>" : "<fifo>";
         return t;
       }()},
      {"the outline would replace the input", [](const std::string&) {}, {"page.kps"}, -1,
       "komprix: Fehler beim Anlegen von page.kps: das ist die Eingabedatei\n", user},
      {"the result would replace the input", [](const std::string&) {}, {"page.kpt"}, -1,
       "komprix: Fehler beim Anlegen von page.kpt: das ist die Eingabedatei\n", user},
      {"the result is a link to the input",
       [](const std::string& dir) {
         ::unlink((dir + "/page.kpt").c_str());
         ::symlink("page.htm", (dir + "/page.kpt").c_str());
       },
       {"page.htm"}, -1, "komprix: Fehler beim Anlegen von page.kpt: das ist die Eingabedatei\n",
       with({{"page.kpt", "-> page.htm"}})},
      {"/copy, and the input's directory is not writable",
       [&](const std::string& dir) {
         ::chmod(dir.c_str(), 0777);
         ::mkdir((dir + "/site").c_str(), 0755);
         ::rename((dir + "/page.htm").c_str(), (dir + "/site/page.htm").c_str());
         ::chmod((dir + "/site").c_str(), 0555);
       },
       {"site/page.htm", "/copy"}, kNobody,
       "komprix: Fehler beim Anlegen von site/page.kpt: Permission denied\n",
       [&] {
         Tree t = worked;
         t.erase("page.htm");
         t["site"] = "<dir>";
         t["site/page.htm"] = kPage;
         return t;
       }()},
      {"/copy, and the input is a link into a place that is not writable",
       [&](const std::string& dir) {
         ::chmod(dir.c_str(), 0777);
         ::mkdir((dir + "/site").c_str(), 0755);
         ::rename((dir + "/page.htm").c_str(), (dir + "/site/real.htm").c_str());
         // The user's own link: another's would not be followed at all.
         ::symlink("site/real.htm", (dir + "/page.htm").c_str());
         if (::geteuid() == 0) ::lchown((dir + "/page.htm").c_str(), kNobody, kNobody);
         ::chmod((dir + "/site").c_str(), 0555);
       },
       {"page.htm", "/copy"}, kNobody,
       "komprix: Fehler beim Anlegen von page.htm: Permission denied\n",
       [&] {
         Tree t = worked;
         t["page.htm"] = "-> site/real.htm";
         t["site"] = "<dir>";
         t["site/real.htm"] = kPage;
         t["page.kpt"] = compressed;
         t["page.kps"] = done.at("komprix.dts");
         return t;
       }()},
  };
  for (const FaultCase& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : user) writeFile(dir.file(name), bytes);
    c.setup(dir.path());
    runFaultCase(c, dir);
    // The scene is taken down by its owner.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("site").c_str(), 0755);
  }
}

// The run's own files are its own: whatever stands under their names (a
// link, even to a device, a FIFO that nobody reads) is replaced by the run's
// regular file and never written through or waited on; and a run's own file
// is never its input.
TEST(RobustnessTest, WhatStandsUnderAWorkingFileIsReplacedAndNeverTheInput) {
  const Tree done = completeRun(kPage);
  {
    TempDir dir;
    writeFile(dir.file("page.htm"), kPage);
    writeFile(dir.file("KOMPRIX.SNG"), kSng);
    writeFile(dir.file("elsewhere"), "not ours");
    ::symlink("/dev/full", dir.file("KOMPRIX.DAM").c_str());
    ::symlink("elsewhere", dir.file("komprix.dts").c_str());
    ::mkfifo(dir.file("KOMPRIX.DBM").c_str(), 0644);
    ::mkfifo(dir.file("komprix.dto").c_str(), 0644);
    testing::RunResult r = runKomprix(dir.path(), {"page.htm", "/nokill"});
    EXPECT_EQ(0, r.status) << r.err;
    Tree expected = done;
    expected["elsewhere"] = "not ours";
    expectTree(expected, treeOf(dir.path()));
    struct stat st;
    ASSERT_EQ(0, ::stat("/dev/full", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  for (const char* own : {"komprix.dti", "KOMPRIX.DAM", "KOMPRIX.DBM", "KOMPRIX.DCM",
                          "komprix.dts", "komprix.dto", "KOMPRIX.SNG"}) {
    SCOPED_TRACE(own);
    TempDir dir;
    writeFile(dir.file(own), kPage);
    const Tree before = treeOf(dir.path());
    testing::RunResult r = runKomprix(dir.path(), {own});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("komprix: Fehler beim Anlegen von ") + own +
                  ": das ist die Eingabedatei\n",
              r.err);
    expectTree(before, treeOf(dir.path()));
  }
  {
    // Nor under another name: a link to a working file.
    TempDir dir;
    writeFile(dir.file("KOMPRIX.DBM"), kPage);
    ::symlink("KOMPRIX.DBM", dir.file("page.htm").c_str());
    testing::RunResult r = runKomprix(dir.path(), {"page.htm"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("komprix: Fehler beim Anlegen von KOMPRIX.DBM: das ist die Eingabedatei\n", r.err);
    EXPECT_EQ(kPage, readFile(dir.file("KOMPRIX.DBM")));
  }
}

// Faults that need a file system of their own: read-only, or nearly full.
TEST(RobustnessTest, FaultsOnReadOnlyAndFullFileSystems) {
  {
    TempDir probe;
    Tmpfs fs(probe.file("fs"), 4096);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const std::string page = pageOf(2000);
  const Tree done = completeRun(page);
  const std::string compressed = done.at("KOMPRIX.DBM");
  const std::string outline = done.at("komprix.dts");
  ASSERT_GE(compressed.size(), 16u * 4096) << "the copy back must need many blocks";

  {
    SCOPED_TRACE("the working directory is on a read-only file system");
    TempDir dir;
    Tmpfs fs(dir.file("ro"), 1 << 20);
    writeFile(dir.file("ro/page.htm"), page);
    ASSERT_TRUE(fs.makeReadOnly());
    testing::RunResult r = runKomprix(dir.file("ro"), {"page.htm"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("komprix: Fehler beim Anlegen von komprix.dti: Read-only file system\n", r.err);
    expectTree((Tree{{"page.htm", page}}), treeOf(dir.file("ro")));
  }
  {
    // Room for the working copy and half the compressed text: the run fails
    // while it writes its files, whichever meets the full disk first.
    SCOPED_TRACE("the disk fills up during the passes");
    TempDir dir;
    Tmpfs fs(dir.file("work"), 4096 * (pages(page.size()) + pages(compressed.size()) / 2));
    writeFile(dir.file("page.htm"), page);
    testing::RunResult r = runKomprix(dir.file("work"), {"../page.htm"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("komprix: Fehler beim Schreiben von "
                                                   "(komprix\\.dti|KOMPRIX\\.DBM|komprix\\.dto|"
                                                   "komprix\\.dts): No space left on device\n")))
        << r.err;
    Tree tree = treeOf(dir.path());
    EXPECT_EQ(page, tree["page.htm"]);
    for (const auto& [name, bytes] : tree) {
      EXPECT_TRUE(name == "page.htm" || name == "work" || name == "work/komprix.dti" ||
                  name == "work/KOMPRIX.DBM" || name == "work/komprix.dto" ||
                  name == "work/komprix.dts")
          << "not expected: " << name;
    }
  }
  {
    // Room for the input and both results, and for half of the replacement.
    SCOPED_TRACE("/copy, and the disk fills up beside the input");
    TempDir dir;
    Tmpfs fs(dir.file("site"), 4096 * (pages(page.size()) + pages(compressed.size()) +
                                       pages(outline.size()) + pages(compressed.size()) / 2));
    writeFile(dir.file("site/page.htm"), page);
    writeFile(dir.file("KOMPRIX.SNG"), kSng);
    testing::RunResult r = runKomprix(dir.path(), {"site/page.htm", "/copy"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("komprix: Fehler beim Schreiben von "
                                                   "site/page\\.(kpt|kps|htm): No space left on "
                                                   "device\n")))
        << r.err;
    // The input is whole, a result is whole or not there, and no half copy
    // is left.
    Tree site = treeOf(dir.file("site"));
    EXPECT_EQ(page, site["page.htm"]);
    if (site.count("page.kpt")) {
      EXPECT_EQ(compressed, site["page.kpt"]);
    }
    if (site.count("page.kps")) {
      EXPECT_EQ(outline, site["page.kps"]);
    }
    for (const auto& [name, bytes] : site) {
      EXPECT_TRUE(name == "page.htm" || name == "page.kpt" || name == "page.kps")
          << "not expected: " << name;
    }
  }
}

// A page large enough for its files to be written behind the passes, by
// several writers: every write and close of every file fails in turn, in
// memory; the run ends with that file's notice, the page is never replaced,
// and a result is the earlier one or the whole new one.
TEST(RobustnessTest, FaultsOfTheFilesWrittenBehindEndWithTheirNotice) {
  using testing::MemoryFileSystem;
  using Op = MemoryFileSystem::Op;
  const std::string page = pageOf(26000, "<hr>");
  ASSERT_GT(page.size(), WriteBehind::kWorthFrom) << "written behind";
  auto scene = [&page] {
    MemoryFileSystem fs;
    fs.addFile("page.htm", page);
    fs.addFile("KOMPRIX.SNG", kSng);
    fs.addFile("page.kpt", kOldResult);
    fs.addFile("page.kps", kOldOutline);
    return fs;
  };
  struct Outcome {
    int status;
    std::string err;
  };
  auto run = [](MemoryFileSystem& fs, const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    RunStreams streams{out, err, false, false, nullptr};
    Outcome o;
    o.status = runProgram(fs, arguments, streams);
    o.err = err.str();
    return o;
  };
  const std::set<std::string> behind = {"komprix.dti", "KOMPRIX.DAM", "KOMPRIX.DBM", "KOMPRIX.DCM",
                                        "komprix.dts", "komprix.dto", "page.kpt",    "page.kps",
                                        "page.htm"};
  const std::vector<std::string> commandLines[] = {{"page.htm", "/nokill"},
                                                   {"page.htm", "/copy"}};
  for (const std::vector<std::string>& arguments : commandLines) {
    SCOPED_TRACE(arguments.back());
    MemoryFileSystem clean = scene();
    ASSERT_EQ(0, run(clean, arguments).status);
    const Tree done = clean.tree();
    std::map<std::pair<Op, std::string>, int> seen;
    for (const MemoryFileSystem::Step& step : clean.journal()) {
      const int nth = ++seen[{step.op, step.name}];
      if ((step.op != Op::kWrite && step.op != Op::kClose) || behind.count(step.name) == 0) continue;
      SCOPED_TRACE(std::string(MemoryFileSystem::opName(step.op)) + " " + step.name + " #" +
                   std::to_string(nth));
      MemoryFileSystem fs = scene();
      fs.failOn(step.op, step.name, nth, EIO);
      const Outcome r = run(fs, arguments);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("komprix: Fehler beim Schreiben von " + step.name + ": " + std::strerror(EIO) + "\n",
                r.err);
      const Tree tree = fs.tree();
      EXPECT_EQ(page, tree.at("page.htm")) << "the page is replaced only by a run that succeeds";
      EXPECT_TRUE(tree.at("page.kpt") == kOldResult || tree.at("page.kpt") == done.at("page.kpt"));
      EXPECT_TRUE(tree.at("page.kps") == kOldOutline || tree.at("page.kps") == done.at("page.kps"));
    }
  }
}

// The lock of a run's directory opens the directory: where the user may
// not read it, both programs say so and do nothing.
TEST(RobustnessTest, AnUnreadableWorkingDirectoryIsRefusedWithItsReason) {
  const struct Case {
    const char* program;
    std::string binary;
    std::vector<std::string> arguments;
  } cases[] = {{"komprix", KOMPRIX_BINARY, {"page.htm"}},
               {"komprix-site", KOMPRIX_SITE_BINARY, {"page.htm"}},
               // Its output tree is not made either.
               {"komprix-site", KOMPRIX_SITE_BINARY, {"-o", "www", "page.htm"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    writeFile(dir.file("page.htm"), kPage);
    writeFile(dir.file("KOMPRIX.SNG"), kSng);
    const Tree before = treeOf(dir.path());
    // Writable and searchable, not readable, for its owner and for nobody.
    ::chmod(dir.path().c_str(), 0333);
    testing::RunSettings settings;
    settings.binary = c.binary;
    settings.uid = kNobody;
    testing::RunResult r = runKomprix(dir.path(), c.arguments, settings);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string(c.program) +
                  ": Fehler beim Sperren von .: das Verzeichnis ist nicht lesbar, und ohne "
                  "Leserecht laesst es sich nicht sperren\n",
              r.err);
    expectTree(before, treeOf(dir.path()));
  }
}

// Short of address space, a run goes on with fewer threads or ends with
// its notices and status 1, never by an abort, and what it leaves is whole.
TEST(RobustnessTest, ShortOfMemoryOrThreadsARunEndsWithANoticeNeverAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
  const std::string page = pageOf(20000);  // past the size that writes behind
  const Tree done = completeRun(page);
  const struct Case {
    const char* program;
    std::string binary;
    std::vector<std::string> arguments;
    std::vector<unsigned long> megabytes;
  } cases[] = {
      {"komprix", KOMPRIX_BINARY, {"site/p0.htm", "/nocls"}, {4, 6, 8, 10, 12, 16, 20, 24, 32}},
      {"komprix-site", KOMPRIX_SITE_BINARY, {"-j", "64", "site"},
       {8, 16, 32, 64, 128, 256, 400, 600, 800}},
  };
  for (const Case& c : cases) {
    for (unsigned long mb : c.megabytes) {
      SCOPED_TRACE(std::string(c.program) + " in " + std::to_string(mb) + " MB");
      TempDir dir;
      ::mkdir(dir.file("site").c_str(), 0755);
      for (int i = 0; i < 8; ++i) writeFile(dir.file("site/p" + std::to_string(i) + ".htm"), page);
      writeFile(dir.file("KOMPRIX.SNG"), kSng);
      testing::RunSettings settings;
      settings.binary = c.binary;
      settings.addressSpaceLimit = mb << 20;
      testing::RunResult r = runKomprix(dir.path(), c.arguments, settings);
      // Too little to load the program at all is the loader's failure (127).
      if (r.status == 127) continue;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(0u, line.rfind(std::string(c.program) + ": ", 0)) << line;
      }
      EXPECT_EQ(r.status == 0, r.err.empty()) << r.err;
      for (const auto& [name, bytes] : treeOf(dir.file("site"))) {
        const std::string kind = name.substr(name.size() - 3);
        const std::string expected = kind == "htm"   ? page
                                     : kind == "kpt" ? done.at("KOMPRIX.DBM")
                                                     : done.at("komprix.dts");
        EXPECT_TRUE(bytes == expected) << name << " is not whole";
      }
    }
  }
}

// A list file of a single line of 1 GB (sparse, so that it takes no room):
// read in the memory a short one takes, its line skipped with a notice.
TEST(RobustnessTest, AListFileOfOneLongLineIsReadInLittleMemory) {
  const struct Case {
    const char* program;
    std::string binary;
    std::vector<std::string> arguments;
  } cases[] = {{"komprix", KOMPRIX_BINARY, {"page.htm"}},
               {"komprix-site", KOMPRIX_SITE_BINARY, {"-j", "1", "page.htm"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    writeFile(dir.file("page.htm"), kPage);
    int fd = ::open(dir.file("KOMPRIX.SNG").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string tail = "\r\n" + kSng;
    ASSERT_EQ(static_cast<ssize_t>(tail.size()), ::pwrite(fd, tail.data(), tail.size(), 1 << 30));
    ::close(fd);
    testing::RunSettings settings;
    settings.binary = c.binary;
    testing::RunResult r = runKomprix(dir.path(), c.arguments, settings);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string(c.program) +
                  ": KOMPRIX.SNG: 1 Zeile(n) laenger als 64 Bytes uebergangen, so lange Tags "
                  "lernt kein Lauf\n",
              r.err);
    std::printf("%s, a list file of one line of 1 GB: peak RSS %ld KiB\n", c.program, r.peakKib);
    if (!kSanitized) {
      EXPECT_LE(r.peakKib, 16 * 1024);
    }
    // The page learns nothing: the file stays as it was.
    struct stat st;
    ASSERT_EQ(0, ::stat(dir.file("KOMPRIX.SNG").c_str(), &st));
    EXPECT_EQ((1 << 30) + tail.size(), static_cast<std::size_t>(st.st_size));
  }
}

// Pages that learn one single tag each, <uN>, which no other page holds, so
// that a page's outline does not depend on the order of the runs; <br> is
// known from the start.
std::string concurrentPage(int n) {
  std::string page = crlf("<html>") + crlf("<body>");
  for (int i = 0; i < 4000; ++i) {
    page += crlf("  <p>Seite " + std::to_string(n) + ", Absatz " + std::to_string(i) +
                 " <!-- Notiz --> mit <b>Text</b> " + (i % 97 == 0 ? "<u" + std::to_string(n) + ">" : "") +
                 "<br></p>   ");
  }
  return page + crlf("</body>") + crlf("</html>");
}

TEST(RobustnessTest, RunsInOneDirectoryTakeTurns) {
  constexpr int kPages = 16;
  std::vector<std::string> pages;
  std::vector<Tree> alone;
  for (int n = 0; n < kPages; ++n) {
    pages.push_back(concurrentPage(n));
    alone.push_back(completeRun(pages.back()));
  }

  TempDir dir;
  writeFile(dir.file("KOMPRIX.SNG"), kSng);
  for (int n = 0; n < kPages; ++n) writeFile(dir.file("page" + std::to_string(n) + ".htm"), pages[n]);
  std::vector<testing::RunResult> results(kPages);
  std::vector<std::thread> runs;
  for (int n = 0; n < kPages; ++n) {
    runs.emplace_back([&, n] { results[n] = runKomprix(dir.path(), {"page" + std::to_string(n) + ".htm"}); });
  }
  for (std::thread& t : runs) t.join();

  Tree tree = treeOf(dir.path());
  int mismatches = 0;
  std::set<std::string> expectedNames = {"KOMPRIX.SNG", "komprix.dti", "KOMPRIX.DBM",
                                         "komprix.dto", "komprix.dts"};
  for (int n = 0; n < kPages; ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const std::string base = "page" + std::to_string(n);
    EXPECT_EQ(0, results[n].status);
    // A run that finds the directory busy says so once, then waits its turn.
    if (!results[n].err.empty()) {
      EXPECT_EQ("komprix: warte auf einen anderen Lauf in " + dir.path() + "\n", results[n].err);
    }
    bool same = tree[base + ".kpt"] == alone[n].at("KOMPRIX.DBM") &&
                tree[base + ".kps"] == alone[n].at("komprix.dts");
    EXPECT_TRUE(same) << "the results differ from those of the page run alone";
    mismatches += same ? 0 : 1;
    expectedNames.insert({base + ".htm", base + ".kpt", base + ".kps"});
  }
  EXPECT_EQ(0, mismatches) << "of " << kPages << " pages run at once";

  std::set<std::string> names;
  for (const auto& entry : tree) names.insert(entry.first);
  EXPECT_EQ(expectedNames, names) << "no file but the run's own";

  // The known tag first, then every learned one once, in the order of the runs.
  std::vector<std::string> lines;
  std::istringstream sng(tree["KOMPRIX.SNG"]);
  for (std::string line; std::getline(sng, line);) lines.push_back(line);
  ASSERT_EQ(1u + kPages, lines.size()) << tree["KOMPRIX.SNG"];
  EXPECT_EQ("<br>\r", lines[0]);
  std::set<std::string> learned(lines.begin() + 1, lines.end());
  std::set<std::string> expected;
  for (int n = 0; n < kPages; ++n) expected.insert("<u" + std::to_string(n) + ">\r");
  EXPECT_EQ(expected, learned);
}

TEST(RobustnessTest, RunsInOtherDirectoriesDoNotWait) {
  // A run in another directory completes while this one is locked; a lock
  // on anything shared would stop it here.
  TempDir locked, other;
  int fd = ::open(locked.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  writeFile(other.file("page.htm"), kPage);
  testing::RunResult r = runKomprix(other.path(), {"page.htm"});
  ::close(fd);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(testing::fileExists(other.file("page.kpt")));
}

// A long text that no disk holds: a head, a body repeated, and a tail.
class SyntheticSource : public ByteSource {
 public:
  SyntheticSource(std::string head, const std::string& body, std::string tail,
                  std::uint64_t length)
      : head_(std::move(head)), tail_(std::move(tail)), period_(body.size()), length_(length) {
    while (body_.size() < kSpan) body_ += body;
    body_ += body;
  }
  std::uint64_t length() const override { return length_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    const std::uint64_t tailStart = length_ - tail_.size();
    if (offset >= length_) return 0;
    const char* from;
    std::uint64_t available;
    if (offset < head_.size()) {
      from = head_.data() + offset;
      available = head_.size() - offset;
    } else if (offset >= tailStart) {
      from = tail_.data() + (offset - tailStart);
      available = length_ - offset;
    } else {
      from = body_.data() + (offset - head_.size()) % period_;
      available = std::min<std::uint64_t>(kSpan, tailStart - offset);
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, available));
    std::memcpy(buffer, from, n);
    return n;
  }

 private:
  static constexpr std::size_t kSpan = 1 << 20;
  std::string head_, body_, tail_;
  std::size_t period_;
  std::uint64_t length_;
};

struct ReportOf {
  std::ostringstream screen;
  Console console{screen};
  Report report{console, true};
};

TEST(RobustnessTest, InputsBeyondFourGiBAreCountedExactly) {
  constexpr std::uint64_t kLength = 5000000000ull;  // past 2^32
  {
    SCOPED_TRACE("squeeze pass, lines of 998 bytes");
    SyntheticSource in("", std::string(998, 'a') + "\r\n", "", kLength);
    CountingSink out;
    SqueezeStats s = runSqueezePass(in, out);
    EXPECT_EQ(5000000001, s.initialBytes);
    EXPECT_EQ(5000000, s.lineCount);
    EXPECT_EQ(4995000000, s.squeezedBytes);
    EXPECT_EQ(4994999999u, out.count());
    ReportOf r;
    writeSqueezeReport(r.report, s);
    // The second line is longer than the screen: its last piece moves on.
    EXPECT_EQ("\n"
              "Urspruenglich waren in 5000000 Zeilen 5E+09 Bytes enthalten.\n"
              "Gespart wurden 1E+07 Sonderzeichen, 0 Leerbytes und-5000000 entfernbare Blanks.\n"
              "Gespeichert wurden 5000000 Zeilen mit 4.995E+09 Bytes.\n",
              r.screen.str());
  }
  {
    SCOPED_TRACE("comment pass, one comment of nearly 5 GB");
    SyntheticSource in("ab<!--", "x", "-->cd", kLength);
    MemorySink out;
    CommentResult c = runCommentPass(in, out);
    EXPECT_EQ("abcd", out.data());
    EXPECT_EQ(1, c.commentCount);
    EXPECT_EQ(4999999996, c.commentBytes);
    ReportOf r;
    writeCommentReport(r.report, c);
    EXPECT_EQ("Es gab 1 Kommentar(e) mit 5E+09 Bytes.\n"
              "Damit betrug die Zwischenlaenge 4 Bytes.\n",
              r.screen.str());
  }
  {
    SCOPED_TRACE("comment pass, a comment left open for nearly 5 GB");
    SyntheticSource in("ab<!--", "x", "", kLength);
    CountingSink out;
    CommentResult c = runCommentPass(in, out);
    EXPECT_EQ(kLength, out.count()) << "an open comment is written back whole";
    ReportOf r;
    writeCommentReport(r.report, c);
    EXPECT_EQ("Es gab 0 Kommentar(e) mit 0 Bytes.\n"
              "Damit betrug die Zwischenlaenge 5E+09 Bytes.\n",
              r.screen.str());
  }
  {
    SCOPED_TRACE("tag pass, a tag pair every 1000 bytes");
    SyntheticSource in("", std::string(991, 'x') + " <b>x</b>", "", kLength);
    CountingSink out, outline;
    ExceptionList none;
    TagPassResult t = runTagPass(none, in, out, outline);
    EXPECT_EQ(5000000, t.blankCount);
    EXPECT_EQ(4995000000, t.measuredLength);
    EXPECT_EQ((std::vector<std::string>{"<b>", "</b>"}), t.names.names());
    ReportOf r;
    writeTagReport(r.report, t);
    EXPECT_EQ("Es gab weitere 5000000 Blanks zu sparen.\n"
              "Damit betrug die Zwischenlaenge 4.995E+09 Bytes.\n",
              r.screen.str());
  }
  {
    SCOPED_TRACE("anchor pass, a link every 1000 bytes");
    SyntheticSource in("", std::string(996, 'x') + "<a h", "", kLength);
    CountingSink out;
    AnchorResult a = runAnchorPass(in, out);
    EXPECT_EQ(5000000, a.blanksAdded);
    EXPECT_EQ(5005000000, a.measuredLength);
    EXPECT_EQ(5005000000u, out.count());
    ReportOf r;
    PageFigures f;
    f.squeeze.initialBytes = static_cast<std::int64_t>(kLength) + 1;
    f.anchors = a;
    writeFinalBalance(r.report, f);
    EXPECT_EQ("Nochmal-5000000 Blank(s) gespart.\n"
              "Damit betrug die Endlaenge 5.005E+09 Bytes.\n"
              "Gespart wurden somit-4999999 Bytes ( -0.10%).\n",
              r.screen.str());
  }
}

struct NameCase {
  const char* name;
  std::string input;     // below the scene's root, created with kPage
  std::string argument;  // the name given, from the working directory "work"
  std::string results;   // where BASE.kpt and BASE.kps must appear, below the root
};

TEST(RobustnessTest, FileNamesAreOnlyNames) {
  // Every name that a shell would run something for would create a marker
  // file mN (${IFS} stands for the blank, which would end the name). A run
  // writes its working files into "work" and its results beside the input,
  // and nothing else anywhere.
  const NameCase cases[] = {
      {"parent directory", "site/page.htm", "../site/page.htm", "site/page"},
      {"up and down again", "page.htm", "./../work/../page", "page"},
      {"command substitution", "work/$(touch${IFS}m1).htm", "$(touch${IFS}m1).htm",
       "work/$(touch${IFS}m1)"},
      {"backquotes", "work/`touch${IFS}m2`.htm", "`touch${IFS}m2`.htm", "work/`touch${IFS}m2`"},
      {"semicolons", "work/x;touch${IFS}m3;.htm", "x;touch${IFS}m3;.htm",
       "work/x;touch${IFS}m3;"},
      {"pipe and redirection", "work/a|tee${IFS}m4>b.htm", "a|tee${IFS}m4>b.htm",
       "work/a|tee${IFS}m4>b"},
      {"glob and leading dash", "work/-*.htm", "-*.htm", "work/-*"},
      {"line end", "work/x\ntouch${IFS}m5.htm", "x\ntouch${IFS}m5.htm", "work/x\ntouch${IFS}m5"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ::mkdir(root.file("work").c_str(), 0755);
    ::mkdir(root.file("site").c_str(), 0755);
    writeFile(root.file(c.input), kPage);
    Tree before = treeOf(root.path());

    testing::RunResult r = runKomprix(root.file("work"), {c.argument});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);

    Tree after = treeOf(root.path());
    for (const char* working : {"komprix.dti", "KOMPRIX.DBM", "komprix.dto", "komprix.dts",
                                "KOMPRIX.SNG"}) {
      EXPECT_EQ(1u, after.erase(std::string("work/") + working)) << working;
    }
    EXPECT_EQ(1u, after.erase(c.results + ".kpt"));
    EXPECT_EQ(1u, after.erase(c.results + ".kps"));
    // Nothing else was written, and nothing was run.
    expectTree(before, after);
  }
}

}  // namespace
}  // namespace komprix
