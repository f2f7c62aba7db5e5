#include "site/site_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench/page_generator.h"
#include "core/page_job.h"
#include "driver/run_sequence.h"
#include "site/page_walk.h"
#include "tests/memory_file_system.h"
#include "tests/memory_streams.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::MemoryFileSystem;
using testing::SerializedFileSystem;
using Op = MemoryFileSystem::Op;
using Tree = std::map<std::string, std::string>;

void fill(MemoryFileSystem& fs, const Tree& tree) {
  for (const auto& [name, bytes] : tree) {
    if (bytes == "<dir>") {
      fs.addDirectory(name);
    } else {
      fs.addFile(name, bytes);
    }
  }
}

// The pages of a tree in the order komprix-site takes them: std::map orders
// its keys byte for byte.
std::vector<std::string> pagesOf(const Tree& tree) {
  std::vector<std::string> pages;
  for (const auto& [name, bytes] : tree) {
    if (bytes != "<dir>" && isPageName(name)) pages.push_back(name);
  }
  return pages;
}

// What komprix leaves when it is run on `pages` one after another in the
// current directory over the files `scene` makes, its own working files left
// out.
Tree pageByPage(const std::function<void(MemoryFileSystem&)>& scene,
                const std::vector<std::string>& pages, bool copy = false) {
  MemoryFileSystem fs;
  scene(fs);
  for (const std::string& page : pages) {
    std::ostringstream out, err;
    RunStreams streams{out, err, false, false, nullptr};
    std::vector<std::string> arguments = {page, "/nocls"};
    if (copy) arguments.push_back("/copy");
    runProgram(fs, arguments, streams);
  }
  Tree tree = fs.tree();
  for (const char* working :
       {kWorkingCopy, kSqueezed, kUncommented, kTagged, kOutline, kAnchored}) {
    tree.erase(working);
  }
  return tree;
}

Tree pageByPage(const Tree& start, const std::vector<std::string>& pages, bool copy = false) {
  return pageByPage([&](MemoryFileSystem& fs) { fill(fs, start); }, pages, copy);
}

struct SiteResult {
  SiteOutcome outcome;
  std::string out;
  std::string err;
  Tree tree;
};

struct SiteSetting {
  std::function<void(MemoryFileSystem&)> setup;  // failures to inject
  /// Asked as the process's stop signal, with the file system held.
  std::function<int(const MemoryFileSystem&)> stop;
  bool outIsTerminal = false;
  /// Standard output fails after this many bytes.
  std::size_t outRoom = std::string::npos;
};

// An output that takes `room` bytes and then fails, as a closed pipe does.
class ShortBuffer : public std::stringbuf {
 public:
  explicit ShortBuffer(std::size_t room) : room_(room) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (static_cast<std::size_t>(n) > room_) return 0;
    room_ -= static_cast<std::size_t>(n);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    if (room_ == 0) return traits_type::eof();
    --room_;
    return std::stringbuf::overflow(c);
  }

 private:
  std::size_t room_;
};

SiteResult runSiteOn(const Tree& start, const std::vector<std::string>& arguments,
                     const SiteSetting& setting = SiteSetting()) {
  MemoryFileSystem memory;
  fill(memory, start);
  if (setting.setup) setting.setup(memory);
  SerializedFileSystem fs(memory);
  ShortBuffer outBuffer(setting.outRoom);
  std::ostream out(&outBuffer);
  std::ostringstream err;
  SiteStreams streams{out, err, setting.outIsTerminal, false, nullptr};
  SiteProcess process;
  process.cores = 4;
  if (setting.stop) {
    process.stopSignal = [&] { return fs.alone([&] { return setting.stop(memory); }); };
  }
  SiteResult r;
  r.outcome = runSite(fs, arguments, streams, process);
  r.out = outBuffer.str();
  r.err = err.str();
  r.tree = memory.tree();
  return r;
}

// A small page of elements and single tags drawn from a few, so that pages
// teach different tags at different places of a site, and the outlines of
// later pages depend on what was learned before them.
std::string randomPage(std::mt19937& random) {
  static const char* const kSingles[] = {"<br>", "<hr>", "<img src=\"x.png\">", "<x-a>",
                                         "<x-b id=1>", "<meta charset=utf-8>", "<Wbr>"};
  static const char* const kPairs[] = {"p", "div", "b", "span"};
  std::string page = "<html>\r\n<body>\r\n";
  const int elements = 3 + static_cast<int>(random() % 12);
  for (int i = 0; i < elements; ++i) {
    if (random() % 3 == 0) {
      page += "  " + std::string(kSingles[random() % 7]) + " text " + std::to_string(i) + "\r\n";
    } else {
      const std::string tag = kPairs[random() % 4];
      page += "  <" + tag + " class=c>  words <!-- note -->  " +
              std::string(kSingles[random() % 7]) + " more\r\n    </" + tag + ">\r\n";
    }
  }
  return page + "</body>\r\n</html>\r\n";
}

Tree randomSite(unsigned seed) {
  std::mt19937 random(seed);
  static const char* const kDirs[] = {"site/", "site/a/", "site/a/b/", "site/c.d/"};
  static const char* const kNames[] = {"index.html", "page.htm", "page.html", "Z.HTML",
                                       "x.y.htm", "p-1.html", "p.1.Html"};
  Tree tree;
  for (const char* dir : {"site", "site/a", "site/a/b", "site/c.d"}) tree[dir] = "<dir>";
  for (int i = 0; i < 24; ++i) {
    tree[std::string(kDirs[random() % 4]) + kNames[random() % 7]] = randomPage(random);
  }
  tree["site/a/notes.txt"] = "<p>no page";
  return tree;
}

Tree with(Tree tree, const Tree& more) {
  for (const auto& [name, bytes] : more) tree[name] = bytes;
  return tree;
}

// What the run says of `pages` (in page order) on standard error: an empty
// page fails, and a page whose results replace an earlier page's says so.
std::string noticesFor(const Tree& start, const std::vector<std::string>& pages) {
  std::string notices;
  std::map<std::string, std::string> lastOfBase;  // base -> the last page done
  for (const std::string& p : pages) {
    if (start.at(p).empty()) {
      notices += "komprix-site: " + p + ": ist leer\n";
      continue;
    }
    const RunNames names = pageNames(p);
    auto it = lastOfBase.find(names.baseName);
    if (it != lastOfBase.end()) {
      notices += "komprix-site: " + names.resultName + ", " + names.tagListName + ": von " +
                 it->second + " und " + p + " geschrieben; es bleiben die von " + p + "\n";
    }
    lastOfBase[names.baseName] = p;
  }
  return notices;
}

struct IdentityCase {
  const char* name;
  Tree start;
  bool copy;
};

// The defining property: whatever the number of jobs, the results and
// KOMPRIX.SNG are those of page-by-page komprix runs in the order of the
// paths; pages sharing a BASE leave the later page's results, and say so.
TEST(SiteRunTest, ResultsAreThoseOfPageByPageRunsForAnyJobs) {
  const Tree site = randomSite(1);
  const IdentityCase cases[] = {
      {"no list file", site, false},
      {"a list file of length 0", with(site, {{"KOMPRIX.SNG", ""}}), false},
      {"a list with blank lines and an entry the site uses",
       with(site, {{"KOMPRIX.SNG", "\r\n<hr>\r\n   \r\n<Q>\r\n"}}), false},
      {"another site", randomSite(2), false},
      {"--copy", randomSite(3), true},
      {"an empty page, which fails and teaches nothing",
       with(randomSite(4), {{"site/a/empty.html", ""}}), false},
      {"large pages, read in many blocks",
       with(randomSite(5), {{"site/a/big.html", bench::generatePage(7, 600000)},
                            {"site/c.d/big.htm", bench::generatePage(8, 300000)}}),
       false},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> pages = pagesOf(c.start);
    const Tree expected = pageByPage(c.start, pages, c.copy);
    const std::string notices = noticesFor(c.start, pages);
    const bool emptyPage = c.start.count("site/a/empty.html") != 0;
    for (const char* jobs : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string("jobs ") + jobs);
      std::vector<std::string> arguments = {"-q", "-j", jobs, "site"};
      if (c.copy) arguments.push_back("--copy");
      SiteResult r = runSiteOn(c.start, arguments);
      EXPECT_EQ(expected, r.tree);
      EXPECT_EQ(emptyPage ? 1 : 0, r.outcome.status);
      EXPECT_EQ(notices, r.err);
      EXPECT_EQ("", r.out);
    }
  }
}

// The names whose bytes differ between two trees, for a readable failure.
std::vector<std::string> differences(const Tree& expected, const Tree& got) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    if (it == got.end()) {
      names.push_back(name + " missing");
    } else if (it->second != bytes) {
      names.push_back(name + " differs");
    }
  }
  for (const auto& [name, bytes] : got) {
    if (expected.count(name) == 0) names.push_back(name + " not expected");
  }
  return names;
}

struct SharedCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> scene;
  std::vector<std::string> arguments;  // the paths, after the options
  std::vector<std::string> loop;       // what komprix is run on, in order
  bool copy;
};

// Pages that share files, under any number of jobs, leave what komprix run
// on them one after another leaves: one page under two spellings, results
// shared through a link, a page that is an earlier page's result.
TEST(SiteRunTest, PagesThatShareFilesLeaveWhatALoopLeaves) {
  const std::string big = bench::generatePage(9, 300000);
  auto page = [](const std::string& word) { return "<p>" + word + " <x-" + word + "> text</p>\r\n"; };
  const SharedCase cases[] = {
      {"one page under two spellings, --copy",
       [&](MemoryFileSystem& fs) {
         fs.addDirectory("T");
         fs.addFile("T/a.htm", big);
         fs.addFile("T/b.htm", page("b"));
       },
       {"./T", "T"}, {"./T/a.htm", "./T/b.htm", "T/a.htm", "T/b.htm"}, true},
      {"two pages with the same results under two spellings",
       [&](MemoryFileSystem& fs) {
         fs.addDirectory("T");
         fs.addFile("T/a.htm", big);
         fs.addFile("T/a.html", page("second"));
       },
       {"./T/a.htm", "T/a.html"}, {"./T/a.htm", "T/a.html"}, false},
      {"a result shared through a link",
       [&](MemoryFileSystem& fs) {
         fs.addDirectory("T");
         fs.addFile("T/a.htm", big);
         fs.addFile("T/a.kpt", "old");
         fs.addSymbolicLink("T/b.kpt", "T/a.kpt");
         fs.addFile("T/b.htm", page("b"));
       },
       {"T"}, {"T/a.htm", "T/b.htm"}, false},
      {"a page that is an earlier page's result",
       [&](MemoryFileSystem& fs) {
         fs.addDirectory("T");
         fs.addFile("T/a.htm", big);
         fs.addFile("T/a.kpt", "<p>the old result</p>");
         fs.addSymbolicLink("T/z.htm", "T/a.kpt");
       },
       {"T", "T/z.htm"}, {"T/a.htm", "T/z.htm"}, false},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree expected = pageByPage(c.scene, c.loop, c.copy);
    for (const char* jobs : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string("jobs ") + jobs);
      std::vector<std::string> arguments = {"-q", "-j", jobs};
      if (c.copy) arguments.push_back("--copy");
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      SiteSetting setting;
      setting.setup = c.scene;
      SiteResult r = runSiteOn(Tree(), arguments, setting);
      EXPECT_EQ(differences(expected, r.tree), std::vector<std::string>{});
      EXPECT_EQ(0, r.outcome.status) << r.err;
    }
  }
}

// Pages in order: the first teaches <x-t>, which every later one uses
// without closing it, so that each later outline depends on whether the
// first page counted.
Tree teachingSite() {
  Tree tree = {{"site", "<dir>"}, {"site/a.html", "<p>one <x-t> <br> two</p>\r\n"}};
  for (int i = 1; i <= 10; ++i) {
    tree["site/b" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".html"] =
        "<b><x-t>" + std::to_string(i) + "<br></b>\r\n";
  }
  return tree;
}

struct FailureCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> scene;    // for the site and the reference
  std::function<void(MemoryFileSystem&)> failure;  // for the site only
  std::string failedPage;
  std::string notice;
};

// A failed page teaches nothing: every other page ends as page-by-page runs
// of the pages that succeeded leave it, also when the page fails only where
// its results are put in place, after later pages ran with what it taught.
TEST(SiteRunTest, AFailedPageTeachesNothingAndTheOthersGoOn) {
  const Tree start = teachingSite();
  auto none = [](MemoryFileSystem&) {};
  const FailureCase cases[] = {
      {"its compressed text cannot be put in place", none,
       [](MemoryFileSystem& fs) { fs.failOn(Op::kCommit, "site/a.kpt", 1, EIO); }, "site/a.html",
       "Fehler beim Schreiben von site/a.kpt: Input/output error"},
      {"its outline cannot be created", none,
       [](MemoryFileSystem& fs) { fs.failOn(Op::kReplace, "site/a.kps", 1, EACCES); },
       "site/a.html", "Fehler beim Anlegen von site/a.kps: Permission denied"},
      {"it cannot be read", none,
       [](MemoryFileSystem& fs) { fs.failOn(Op::kRead, "site/a.html", 1, EIO); }, "site/a.html",
       "Fehler beim Lesen von site/a.html: Input/output error"},
      {"its outline would replace it",
       [](MemoryFileSystem& fs) { fs.addLink("site/a.kps", "site/a.html"); }, none, "site/a.html",
       "Fehler beim Anlegen von site/a.kps: das ist die Eingabedatei"},
      {"a later page fails to be put in place", none,
       [](MemoryFileSystem& fs) { fs.failOn(Op::kCommit, "site/b05.kpt", 1, ENOSPC); },
       "site/b05.html", "Fehler beim Schreiben von site/b05.kpt: No space left on device"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> others;
    for (const std::string& p : pagesOf(start)) {
      if (p != c.failedPage) others.push_back(p);
    }
    MemoryFileSystem scene;
    fill(scene, start);
    c.scene(scene);
    const Tree expected = pageByPage(scene.tree(), others);
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string("jobs ") + jobs);
      SiteSetting setting;
      setting.setup = [&c](MemoryFileSystem& fs) {
        c.scene(fs);
        c.failure(fs);
      };
      SiteResult r = runSiteOn(start, {"-q", "-j", jobs, "site"}, setting);
      EXPECT_EQ(expected, r.tree);
      EXPECT_EQ(1, r.outcome.status);
      EXPECT_EQ("komprix-site: " + c.notice + "\n", r.err);
    }
  }
}

// Another user who may write into a part of the tree changes it between
// the walk and the page's run: the run stays in the directories the walk
// opened, and a link where the walk saw a page or a directory is refused.
TEST(SiteRunTest, ATreeChangedBehindTheWalkIsNeverFollowedOutOfIt) {
  using testing::crlf;
  const std::string page = crlf("<html>") + crlf("<body>  <p>Text</p>  </body>") + crlf("</html>");
  const Tree victim = {{"victim/page.htm", "geheim"}, {"victim/secret.htm", "geheim"}};
  Tree start = victim;
  for (const char* dir : {"victim", "site", "site/evil", "site/evil/sub"}) start[dir] = "<dir>";
  start["site/evil/sub/page.htm"] = page;
  const std::string compressed = pageByPage({{"p.htm", page}}, {"p.htm"}, true).at("p.htm");
  const std::string refused = "ein symbolischer Verweis, ihm wird im Baum nicht gefolgt";
  const struct Case {
    const char* name;
    Op op;
    std::string at;
    std::function<void(MemoryFileSystem&)> change;
    int status;
    std::string notice;
    Tree left;  // in the tree besides the victim's files
  } cases[] = {
      {"the walked directory moved aside for a link to the victim's", Op::kOpen,
       "site/evil/sub/page.htm",
       [](MemoryFileSystem& fs) {
         fs.moveTree("site/evil/sub", "site/evil/old");
         fs.addSymbolicLink("site/evil/sub", "victim");
       },
       0, "",
       {{"site/evil/old", "<dir>"},
        {"site/evil/old/page.htm", compressed},
        {"site/evil/old/page.kpt", compressed},
        {"site/evil/sub", "-> victim"}}},
      {"the page swapped for a link to the victim's secret", Op::kOpen, "site/evil/sub/page.htm",
       [](MemoryFileSystem& fs) {
         fs.removeFile("site/evil/sub/page.htm");
         fs.addSymbolicLink("site/evil/sub/page.htm", "victim/secret.htm");
       },
       1, "Fehler beim Lesen von site/evil/sub/page.htm: " + refused,
       {{"site/evil/sub", "<dir>"}, {"site/evil/sub/page.htm", "-> victim/secret.htm"}}},
      {"the directory swapped for a link before the walk opens it", Op::kInfo, "site/evil/sub",
       [](MemoryFileSystem& fs) {
         fs.moveTree("site/evil/sub", "site/evil/old");
         fs.addSymbolicLink("site/evil/sub", "victim");
       },
       1, "Fehler beim Lesen von site/evil/sub: " + refused,
       {{"site/evil/old", "<dir>"}, {"site/evil/old/page.htm", page},
        {"site/evil/sub", "-> victim"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteSetting setting;
    setting.setup = [&c](MemoryFileSystem& fs) { fs.onStep(c.op, c.at, 1, c.change); };
    SiteResult r = runSiteOn(start, {"-q", "--copy", "site"}, setting);
    EXPECT_EQ(c.status, r.outcome.status);
    EXPECT_EQ(c.notice.empty() ? "" : "komprix-site: " + c.notice + "\n", r.err);
    Tree left = r.tree;
    for (const auto& [name, bytes] : victim) {
      EXPECT_EQ(bytes, left[name]) << name;
      left.erase(name);
    }
    for (auto it = left.begin(); it != left.end();) {
      const std::string& name = it->first;
      // The results beside the page are those of any run: left out here.
      if (name == "victim" || name == "site" || name == "site/evil" ||
          (name.size() > 4 && name.compare(name.size() - 4, 4, ".kps") == 0)) {
        it = left.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(c.left, left);
  }
}

// A run whose only PATH cannot be walked ends with its notice: no page's
// job comes after it to tell it.
TEST(SiteRunTest, APathThatIsNoPageNorDirectoryEndsTheRunWithItsNotice) {
  SiteSetting setting;
  setting.setup = [](MemoryFileSystem& fs) { fs.addOther("fifo"); };
  SiteResult r = runSiteOn({}, {"fifo"}, setting);
  EXPECT_EQ(1, r.outcome.status);
  EXPECT_EQ("komprix-site: Fehler beim Lesen von fifo: keine gewoehnliche Datei\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Fehlgeschlagen sind 1 Seite(n)")) << r.out;
}

TEST(SiteRunTest, AListFileThatCannotBeReadStopsTheRunBeforeAnyPage) {
  Tree start = teachingSite();
  start["KOMPRIX.SNG"] = "<dir>";
  SiteResult r = runSiteOn(start, {"site"});
  EXPECT_EQ(1, r.outcome.status);
  EXPECT_EQ("komprix-site: Fehler beim Lesen von KOMPRIX.SNG: Is a directory\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(start, r.tree);
}

std::size_t commits(const MemoryFileSystem& fs) {
  std::size_t n = 0;
  for (const MemoryFileSystem::Step& s : fs.journal()) n += s.op == Op::kCommit ? 1 : 0;
  return n;
}

// Pages of random content that share no BASE, in nested directories.
Tree distinctSite(unsigned seed) {
  std::mt19937 random(seed);
  Tree tree = {{"site", "<dir>"}, {"site/a", "<dir>"}, {"site/b", "<dir>"}};
  for (int i = 0; i < 24; ++i) {
    const std::string dir = i % 3 == 0 ? "site/" : i % 3 == 1 ? "site/a/" : "site/b/";
    tree[dir + "p" + std::to_string(i) + (i % 2 ? ".html" : ".HTM")] = randomPage(random);
  }
  return tree;
}

// The files of a page (its text and its results) in `tree`.
Tree filesOf(const Tree& tree, const std::string& page) {
  const RunNames names = deriveNames(page);
  Tree files;
  for (const std::string& name : {page, names.resultName, names.tagListName}) {
    auto it = tree.find(name);
    if (it != tree.end()) files[name] = it->second;
  }
  return files;
}

// A stop signal: no page starts any more, and what was not put in place is
// not seen. Each page is either untouched or complete, as page-by-page runs
// leave it; KOMPRIX.SNG holds what the longest prefix of complete pages
// taught; the run says which signal stopped it.
TEST(SiteRunTest, AStopLeavesEachPageWholeOrUntouchedAndWhatThePrefixTaught) {
  const Tree start = distinctSite(6);
  const std::vector<std::string> pages = pagesOf(start);
  const Tree complete = pageByPage(start, pages, true);
  for (const char* jobs : {"1", "4"}) {
    for (std::size_t after : {0, 3, 9, 30}) {
      SCOPED_TRACE(std::string("jobs ") + jobs + ", stop after " + std::to_string(after) +
                   " files put in place");
      SiteSetting setting;
      setting.stop = [after](const MemoryFileSystem& fs) {
        return commits(fs) >= after ? SIGTERM : 0;
      };
      SiteResult r = runSiteOn(start, {"-j", jobs, "--copy", "site"}, setting);
      EXPECT_EQ(SIGTERM, r.outcome.signal);
      EXPECT_EQ("", r.out);
      EXPECT_EQ("", r.err);
      std::size_t prefix = 0, done = 0;
      Tree expected = start;
      for (std::size_t i = 0; i < pages.size(); ++i) {
        const Tree files = filesOf(r.tree, pages[i]);
        const bool whole = files == filesOf(complete, pages[i]);
        EXPECT_TRUE(whole || files == filesOf(start, pages[i])) << pages[i] << " is half done";
        if (whole && prefix == i) ++prefix;
        done += whole ? 1 : 0;
        for (const auto& [name, bytes] : files) expected[name] = bytes;
      }
      const std::vector<std::string> first(pages.begin(), pages.begin() + prefix);
      const Tree learned = pageByPage(start, first, true);
      if (learned.count("KOMPRIX.SNG")) expected["KOMPRIX.SNG"] = learned.at("KOMPRIX.SNG");
      EXPECT_EQ(expected, r.tree) << "nothing else is written";
      EXPECT_LT(done, pages.size()) << "every page was done";
    }
  }
}

const Tree kSmallSite = {
    {"site", "<dir>"},
    {"site/sub", "<dir>"},
    {"site/a.html", "<p>Hallo <br> Welt</p>\r\n"},
    {"site/b.htm", ""},
    {"site/sub/c.HTML", "<div>\r\n  <img src=x> <x-y>text</div>\r\n"},
    {"site/sub/d\x1b[2J.html", "<p>x</p>"},
};

struct ConsoleCase {
  const char* name;
  std::vector<std::string> arguments;
  SiteSetting setting;
  std::string out;
  std::string err;
  int status;
};

// Page lines in page order whatever the jobs, the summary in komprix's
// style, one notice per failure; on a terminal a page's name cannot move the
// cursor.
TEST(SiteRunTest, TheConsoleTellsEachPageInOrderAndSumsUp) {
  const std::string pageLines =
      "site/a.html: 24 Bytes, .kpt 22 Bytes, gespart  8.33%.\n"
      "site/sub/c.HTML: 38 Bytes, .kpt 33 Bytes, gespart 13.16%.\n";
  const std::string summary =
      "\n"
      "Urspruenglich waren in 3 Seite(n) 70 Bytes enthalten.\n"
      "Damit betrug die Laenge der komprimierten Texte 65 Bytes.\n"
      "Gespart wurden somit 5 Bytes (  7.14%).\n"
      "Fehlgeschlagen sind 1 Seite(n) oder Verzeichnis(se).\n"
      "Neue Einzelkommandos: <br> <img> <x-y> \n";
  const std::string empty = "komprix-site: site/b.htm: ist leer\n";
  SiteSetting terminal;
  terminal.outIsTerminal = true;
  SiteSetting locked;
  locked.setup = [](MemoryFileSystem& fs) { fs.holdDirectoryLock(); };
  SiteSetting shortOutput;
  shortOutput.outRoom = 60;
  const ConsoleCase cases[] = {
      {"verbose", {"-v", "site"}, SiteSetting(),
       pageLines + "site/sub/d\x1b[2J.html: 8 Bytes, .kpt 10 Bytes, gespart-25.00%.\n" + summary,
       empty, 1},
      {"verbose on a terminal", {"-v", "site"}, terminal,
       pageLines + "site/sub/d^[[2J.html: 8 Bytes, .kpt 10 Bytes, gespart-25.00%.\n" + summary,
       empty, 1},
      {"the summary only", {"site"}, SiteSetting(), summary, empty, 1},
      {"quiet", {"-q", "site"}, SiteSetting(), "", empty, 1},
      {"nothing to do", {"site/sub/none"}, SiteSetting(),
       "\nEs wurde keine Seite komprimiert.\n"
       "Fehlgeschlagen sind 1 Seite(n) oder Verzeichnis(se).\n"
       "Keine neuen Einzelkommandos.\n",
       "komprix-site: site/sub/none: nicht gefunden\n", 1},
      {"another run holds the lock", {"-q", "site/a.html"}, locked, "",
       "komprix-site: warte auf einen anderen Lauf in /work\n", 0},
      {"an output that fails stops the run", {"-v", "--copy", "site"}, shortOutput,
       "site/a.html: 24 Bytes, .kpt 22 Bytes, gespart  8.33%.\n",
       empty + "komprix-site: Fehler beim Schreiben von Standardausgabe: Input/output error\n", 1},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string("jobs ") + jobs);
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.begin(), {"-j", jobs});
      SiteResult r = runSiteOn(kSmallSite, arguments, c.setting);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ(c.err, r.err);
      EXPECT_EQ(c.status, r.outcome.status);
    }
  }
}

// The line of site/sub/c.HTML is the first that cannot be written: no page
// after it is replaced, and the list holds what the pages done taught. (With
// more jobs, pages behind may be in place before the line is written.)
TEST(SiteRunTest, AnOutputThatFailsReplacesNoFurtherPage) {
  SiteSetting shortOutput;
  shortOutput.outRoom = 60;
  SiteResult r = runSiteOn(kSmallSite, {"-v", "--copy", "-j", "1", "site"}, shortOutput);
  Tree expected = pageByPage(kSmallSite, {"site/a.html", "site/b.htm", "site/sub/c.HTML"}, true);
  EXPECT_EQ(expected, r.tree);
  EXPECT_EQ(1, r.outcome.status);
}

// A dry run computes everything and leaves the tree, the list and every
// other file as they were; its lines say what would be written.
TEST(SiteRunTest, ADryRunWritesNothingAndSaysWhatItWould) {
  const Tree start = with(kSmallSite, {{"site/a.kpt", "an old result"}, {"KOMPRIX.SNG", "<q>\r\n"}});
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    SiteResult r = runSiteOn(start, {"-n", "-v", "--copy", "-j", jobs, "site"});
    EXPECT_EQ(start, r.tree);
    EXPECT_EQ(1, r.outcome.status);  // b.htm is empty
    EXPECT_EQ(
        "site/a.html: 24 Bytes, .kpt 22 Bytes, gespart  8.33%, wuerde schreiben: site/a.kpt, "
        "site/a.kps, site/a.html.\n"
        "site/sub/c.HTML: 38 Bytes, .kpt 33 Bytes, gespart 13.16%, wuerde schreiben: "
        "site/sub/c.kpt, site/sub/c.kps, site/sub/c.HTML.\n"
        "site/sub/d\x1b[2J.html: 8 Bytes, .kpt 10 Bytes, gespart-25.00%, wuerde schreiben: "
        "site/sub/d\x1b[2J.kpt, site/sub/d\x1b[2J.kps, site/sub/d\x1b[2J.html.\n"
        "\n"
        "Probelauf: nichts wurde geschrieben.\n"
        "Urspruenglich waren in 3 Seite(n) 70 Bytes enthalten.\n"
        "Damit betruege die Laenge der komprimierten Texte 65 Bytes.\n"
        "Gespart wuerden somit 5 Bytes (  7.14%).\n"
        "Geschrieben wuerden 9 Datei(en).\n"
        "Fehlgeschlagen sind 1 Seite(n) oder Verzeichnis(se).\n"
        "Neue Einzelkommandos, nicht gespeichert: <br> <img> <x-y> \n",
        r.out);
  }
}

// The links of a site are copied into the output tree as links: a later run
// replaces them, and never writes through one into the site, wherever it
// points; a link where the tree needs a directory is refused.
TEST(SiteRunTest, AnOutputTreeIsNeverWrittenThroughTheLinksInIt) {
  const std::string page = testing::crlf("<p>Seite   eins</p>");
  const std::string later = testing::crlf("<p>Seite   zwei</p>");
  MemoryFileSystem memory;
  fill(memory, {{"site", "<dir>"}, {"site/index.html", page}, {"site/main.css", "body {}"},
                {"site/real", "<dir>"}, {"site/real/x.html", page}});
  // Links that name places of the site itself, as absolute links do.
  memory.addSymbolicLink("site/latest.html", "site/index.html");
  memory.addSymbolicLink("site/style.css", "site/main.css");
  memory.addSymbolicLink("site/docs", "site/real");
  auto run = [&memory] {
    SerializedFileSystem fs(memory);
    std::ostringstream out, err;
    SiteStreams streams{out, err, false, false, nullptr};
    SiteProcess process;
    process.cores = 2;
    const SiteOutcome outcome = runSite(fs, {"-q", "-o", "out", "site"}, streams, process);
    return std::make_pair(outcome.status, err.str());
  };
  ASSERT_EQ(0, run().first);
  const Tree first = memory.tree();
  EXPECT_EQ("-> site/index.html", first.at("out/latest.html"));
  EXPECT_EQ("-> site/main.css", first.at("out/style.css"));
  EXPECT_EQ("-> site/real", first.at("out/docs"));
  // The links become a page, a file and a directory of their own.
  memory.removeFile("site/latest.html");
  memory.addFile("site/latest.html", later);
  memory.removeFile("site/style.css");
  memory.addFile("site/style.css", "p {}");
  memory.removeFile("site/docs");
  memory.addDirectory("site/docs");
  memory.addFile("site/docs/y.html", later);
  const auto [status, err] = run();
  const Tree second = memory.tree();
  EXPECT_EQ(1, status);
  EXPECT_EQ("komprix-site: Fehler beim Anlegen von out/docs: ein symbolischer Verweis, ihm wird "
            "im Baum nicht gefolgt\n"
            "komprix-site: Fehler beim Anlegen von out/docs: ein symbolischer Verweis, ihm wird "
            "im Baum nicht gefolgt\n",
            err);
  for (const char* name : {"site/index.html", "site/main.css", "site/real/x.html"}) {
    EXPECT_EQ(first.at(name), second.at(name)) << name;
  }
  EXPECT_EQ(0u, second.count("site/real/y.html"));
  EXPECT_EQ(second.at("out/index.html").size() - page.size() + later.size(),
            second.at("out/latest.html").size());
  EXPECT_EQ("p {}", second.at("out/style.css"));
  EXPECT_EQ("-> site/real", second.at("out/docs"));
}

// --json: one object per page in page order, then one for the run, whose
// figures are those of the files a run leaves.
TEST(SiteRunTest, JsonTellsEachPageAndTheRunInFiguresOfTheFiles) {
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    SiteResult r = runSiteOn(kSmallSite, {"--json", "-j", jobs, "site"});
    EXPECT_EQ(1, r.outcome.status);
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(5u, objects.size());
    const std::vector<std::string> paths = {"site/a.html", "site/b.htm", "site/sub/c.HTML",
                                            "site/sub/d\x1b[2J.html"};
    std::uint64_t in = 0, out = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const nlohmann::json& page = objects[i];
      EXPECT_EQ("page", page["type"]);
      EXPECT_EQ(paths[i], page["path"]);
      if (paths[i] == "site/b.htm") {
        EXPECT_EQ("empty", page["status"]);
        EXPECT_EQ("site/b.htm: ist leer", page["notice"]);
        continue;
      }
      EXPECT_EQ("done", page["status"]);
      const RunNames names = pageNames(paths[i]);
      EXPECT_EQ(r.tree.at(paths[i]).size(), page["bytes_in"]);
      EXPECT_EQ(r.tree.at(names.resultName).size(), page["text_bytes"]);
      EXPECT_EQ(r.tree.at(names.tagListName).size(), page["outline_bytes"]);
      EXPECT_EQ((std::vector<std::string>{names.resultName, names.tagListName}), page["written"]);
      in += page["bytes_in"].get<std::uint64_t>();
      out += page["text_bytes"].get<std::uint64_t>();
    }
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ("summary", summary["type"]);
    EXPECT_EQ(3, summary["pages"]);
    EXPECT_EQ(1, summary["failed"]);
    EXPECT_EQ(in, summary["bytes_in"]);
    EXPECT_EQ(out, summary["text_bytes"]);
    EXPECT_EQ(7.14, summary["saved_percent"]);
    EXPECT_EQ((std::vector<std::string>{"<br>", "<img>", "<x-y>"}), summary["learned"]);
    EXPECT_EQ(false, summary["dry_run"]);
    EXPECT_EQ(1, summary["status"]);
  }
}

// A page held in memory as standard input is.
class InputSource : public FileSource {
 public:
  explicit InputSource(std::string bytes) : bytes_(std::move(bytes)) {
    info_.kind = FileInfo::Kind::kRegular;
    info_.size = bytes_.size();
    info_.permissions = 0666;
  }
  const FileInfo& info() const override { return info_; }
  std::uint64_t length() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    return MemorySource(bytes_).readAt(offset, buffer, size);
  }

 private:
  std::string bytes_;
  FileInfo info_;
};

// "-": the page from standard input, its text on standard output and its
// outline where --outline says, the list used and taught as komprix does.
TEST(SiteRunTest, AFilterGivesWhatKomprixGivesForThePage) {
  const std::string page = bench::generatePage(4, 200000);
  for (const std::string& list : {std::string(), std::string("<br>\r\n")}) {
    SCOPED_TRACE(list.empty() ? "no list" : "a list");
    Tree start = {{"page.htm", page}};
    if (!list.empty()) start["KOMPRIX.SNG"] = list;
    const Tree reference = pageByPage(start, {"page.htm"});
    MemoryFileSystem memory;
    fill(memory, list.empty() ? Tree() : Tree{{"KOMPRIX.SNG", list}});
    std::ostringstream out, err;
    SiteStreams streams{out, err, false, false, nullptr};
    SiteProcess process;
    process.readInput = [&page](ScratchSpace&) { return std::make_unique<InputSource>(page); };
    const SiteOutcome o = runSite(memory, {"-", "--outline=p.kps"}, streams, process);
    EXPECT_EQ(0, o.status) << err.str();
    EXPECT_EQ("", err.str());
    EXPECT_TRUE(reference.at("page.kpt") == out.str());
    const Tree after = memory.tree();
    EXPECT_TRUE(reference.at("page.kps") == after.at("p.kps"));
    EXPECT_EQ(reference.at("KOMPRIX.SNG"), after.at("KOMPRIX.SNG"));
    EXPECT_EQ(2u, after.size()) << "no other file";
  }
}

// --include and --exclude choose the pages below each PATH; a page named on
// the command line is a page whatever they say.
TEST(SiteRunTest, IncludeAndExcludeChooseThePages) {
  const Tree start = {{"site", "<dir>"},           {"site/vendor", "<dir>"},
                      {"site/a.html", "<p>a</p>"}, {"site/b.shtml", "<p>b</p>"},
                      {"site/vendor/v.html", "<p>v</p>"}};
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {{"site"}, {"site/a.html", "site/vendor/v.html"}},
      {{"--exclude=vendor", "site"}, {"site/a.html"}},
      {{"--include=*.shtml", "--include=*.html", "--exclude=vendor/*", "site"},
       {"site/a.html", "site/b.shtml"}},
      {{"--exclude=*", "site", "site/vendor/v.html"}, {"site/vendor/v.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = {"-q"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SiteResult r = runSiteOn(start, arguments);
    EXPECT_EQ(pageByPage(start, c.pages), r.tree);
    EXPECT_EQ(0, r.outcome.status) << r.err;
  }
}

// A page's line is one line for grep and awk when standard output is no
// terminal, however long its path; on a terminal it breaks between pieces.
TEST(SiteRunTest, AVerboseLineIsOneLineOutsideATerminal) {
  const std::string dir = "site/" + std::string(60, 'd');
  const Tree start = {{"site", "<dir>"}, {dir, "<dir>"}, {dir + "/a.html", "<p>Hallo <br> Welt</p>\r\n"}};
  // The summary follows after an empty line.
  auto pageLines = [](const std::string& out) { return out.substr(0, out.find("\n\n") + 1); };
  SiteResult pipe = runSiteOn(start, {"-v", "-j", "2", "site"});
  EXPECT_EQ(dir + "/a.html: 24 Bytes, .kpt 22 Bytes, gespart  8.33%.\n", pageLines(pipe.out));
  SiteSetting terminal;
  terminal.outIsTerminal = true;
  SiteResult shown = runSiteOn(start, {"-v", "-j", "2", "site"}, terminal);
  EXPECT_EQ(dir + "/a.html:\n 24 Bytes, .kpt 22 Bytes, gespart  8.33%.\n", pageLines(shown.out));
}

}  // namespace
}  // namespace komprix
