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

#include "bench/page_generator.h"
#include "driver/run_sequence.h"
#include "site/page_walk.h"
#include "tests/memory_file_system.h"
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
// current directory, its own working files left out.
Tree pageByPage(const Tree& start, const std::vector<std::string>& pages, bool copy = false) {
  MemoryFileSystem fs;
  fill(fs, start);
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

struct IdentityCase {
  const char* name;
  Tree start;
  bool copy;
};

// The defining property: whatever the number of jobs, the results and
// KOMPRIX.SNG are those of page-by-page komprix runs in the order of the
// paths; pages sharing a BASE leave the later page's results.
TEST(SiteRunTest, ResultsAreThoseOfPageByPageRunsForAnyJobs) {
  auto with = [](Tree t, Tree more) {
    for (auto& [name, bytes] : more) t[name] = bytes;
    return t;
  };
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
    const Tree expected = pageByPage(c.start, pagesOf(c.start), c.copy);
    const bool emptyPage = c.start.count("site/a/empty.html") != 0;
    for (const char* jobs : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string("jobs ") + jobs);
      std::vector<std::string> arguments = {"-q", "-j", jobs, "site"};
      if (c.copy) arguments.push_back("--copy");
      SiteResult r = runSiteOn(c.start, arguments);
      EXPECT_EQ(expected, r.tree);
      EXPECT_EQ(emptyPage ? 1 : 0, r.outcome.status);
      EXPECT_EQ(emptyPage ? "komprix-site: site/a/empty.html: ist leer\n" : "", r.err);
      EXPECT_EQ("", r.out);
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

// A file system on which the outline of site/b.html may not grow beyond a
// limit, and site/a.html cannot be read until it did: so b runs first, with
// a list that lacks what a teaches, and fails for that.
class RacingFileSystem : public SerializedFileSystem {
 public:
  RacingFileSystem(FileSystem& inner, std::size_t limit)
      : SerializedFileSystem(inner), limit_(limit) {}

  std::unique_ptr<FileSource> openSource(const std::string& name) override {
    std::unique_ptr<FileSource> source = SerializedFileSystem::openSource(name);
    if (name != "site/a.html") return source;
    return std::make_unique<Held>(*this, std::move(source));
  }
  std::unique_ptr<Replacement> replaceFile(const std::string& target,
                                           const ReplaceOptions& options) override {
    std::unique_ptr<Replacement> file = SerializedFileSystem::replaceFile(target, options);
    if (target != "site/b.kps") return file;
    return std::make_unique<Limited>(*this, std::move(file));
  }

 private:
  class Held : public FileSource {
   public:
    Held(RacingFileSystem& fs, std::unique_ptr<FileSource> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    const FileInfo& info() const override { return inner_->info(); }
    std::uint64_t length() const override { return inner_->length(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
      std::unique_lock<std::mutex> lock(fs_.mutex_);
      // Never for long: with one job, b cannot start before a is done.
      fs_.grown_.wait_for(lock, std::chrono::seconds(2), [&] { return fs_.overflowed_; });
      lock.unlock();
      return inner_->readAt(offset, buffer, size);
    }

   private:
    RacingFileSystem& fs_;
    std::unique_ptr<FileSource> inner_;
  };

  class Limited : public Replacement {
   public:
    Limited(RacingFileSystem& fs, std::unique_ptr<Replacement> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    void write(const char* data, std::size_t size) override {
      written_ += size;
      if (written_ > fs_.limit_) {
        std::lock_guard<std::mutex> hold(fs_.mutex_);
        fs_.overflowed_ = true;
        fs_.grown_.notify_all();
        throw IoError("site/b.kps", FileAction::kWrite, EFBIG);
      }
      inner_->write(data, size);
    }
    void commit() override { inner_->commit(); }

   private:
    RacingFileSystem& fs_;
    std::unique_ptr<Replacement> inner_;
    std::size_t written_ = 0;
  };

  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable grown_;
  bool overflowed_ = false;
};

// A page's run that fails with a list its own is not (here an outline that
// grows too large without a single tag an earlier page teaches) does not
// make the page fail: it runs again with its own list.
TEST(SiteRunTest, AFailureWithAnotherListThanItsOwnDoesNotCount) {
  std::string drifting;
  for (int i = 0; i < 200; ++i) drifting += "<x-t>line " + std::to_string(i) + "\r\n";
  const Tree start = {{"site", "<dir>"},
                      {"site/a.html", "<p>one <x-t> two</p>\r\n"},
                      {"site/b.html", drifting}};
  const Tree expected = pageByPage(start, pagesOf(start));
  ASSERT_LT(expected.at("site/b.kps").size(), 10000u);
  for (const char* jobs : {"2", "4"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    MemoryFileSystem memory;
    fill(memory, start);
    RacingFileSystem fs(memory, 10000);
    std::ostringstream out, err;
    SiteStreams streams{out, err, false, false, nullptr};
    const SiteOutcome outcome = runSite(fs, {"-q", "-j", jobs, "site"}, streams, SiteProcess());
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", err.str());
    EXPECT_EQ(expected, memory.tree());
  }
}

// A file system that holds the commit of one result back until a result
// file that must not be put in place before it is, or a moment has passed:
// only a wrong order lets the other result in first.
class HoldingFileSystem : public SerializedFileSystem {
 public:
  struct Hold {
    std::string target;    // the commit of this file waits,
    std::string marker;    // when its bytes hold this,
    bool fail;             // and then fails or goes on,
    std::string releaser;  // until a file whose name begins so is committed
  };
  HoldingFileSystem(FileSystem& inner, Hold hold) : SerializedFileSystem(inner), hold_(hold) {}

  std::unique_ptr<Replacement> replaceFile(const std::string& target,
                                           const ReplaceOptions& options) override {
    return std::make_unique<Watched>(*this, target,
                                     SerializedFileSystem::replaceFile(target, options));
  }

 private:
  class Watched : public Replacement {
   public:
    Watched(HoldingFileSystem& fs, std::string target, std::unique_ptr<Replacement> inner)
        : fs_(fs), target_(std::move(target)), inner_(std::move(inner)) {}
    void write(const char* data, std::size_t size) override {
      bytes_.append(data, size);
      inner_->write(data, size);
    }
    void commit() override {
      const Hold& hold = fs_.hold_;
      if (target_ == hold.target && bytes_.find(hold.marker) != std::string::npos) {
        std::unique_lock<std::mutex> lock(fs_.mutex_);
        fs_.released_.wait_for(lock, std::chrono::milliseconds(300), [&] { return fs_.release_; });
        if (hold.fail) throw IoError(target_, FileAction::kWrite, EIO);
      }
      inner_->commit();
      if (target_.compare(0, hold.releaser.size(), hold.releaser) == 0) {
        std::lock_guard<std::mutex> lock(fs_.mutex_);
        fs_.release_ = true;
        fs_.released_.notify_all();
      }
    }

   private:
    HoldingFileSystem& fs_;
    std::string target_;
    std::unique_ptr<Replacement> inner_;
    std::string bytes_;
  };

  Hold hold_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

struct OrderCase {
  const char* name;
  Tree start;
  HoldingFileSystem::Hold hold;
  std::vector<std::string> reference;  // the pages done, in order
  int status;
};

// Results are put in place while pages before them still run, but never
// before a page with the same BASE, and never behind a page that teaches
// before that page's results are in place.
TEST(SiteRunTest, ResultsWaitForTheirBaseAndForPagesThatTeach) {
  // The list knows their single tags: neither teaches.
  Tree sameBase = {{"site", "<dir>"},
                   {"KOMPRIX.SNG", "<br>\r\n<hr>\r\n"},
                   {"site/x.htm", "<p>first <br> text</p>\r\n"},
                   {"site/x.html", "<p>second <hr> text</p>\r\n"}};
  Tree teaching = teachingSite();
  std::vector<std::string> afterTeaching = pagesOf(teaching);
  afterTeaching.erase(afterTeaching.begin());
  const OrderCase cases[] = {
      {"the later page with the same BASE", sameBase, {"site/x.kpt", "first", false, "site/x.kpt"},
       pagesOf(sameBase), 0},
      {"the pages behind one that teaches and then fails", teaching,
       {"site/a.kpt", "", true, "site/b"}, afterTeaching, 1},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree expected = pageByPage(c.start, c.reference);
    MemoryFileSystem memory;
    fill(memory, c.start);
    HoldingFileSystem fs(memory, c.hold);
    std::ostringstream out, err;
    SiteStreams streams{out, err, false, false, nullptr};
    const SiteOutcome outcome = runSite(fs, {"-q", "-j", "4", "site"}, streams, SiteProcess());
    EXPECT_EQ(c.status, outcome.status) << err.str();
    EXPECT_EQ(expected, memory.tree());
  }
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
       "komprix-site: Fehler beim Lesen von site/sub/none: No such file or directory\n", 1},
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

}  // namespace
}  // namespace komprix
