/*
 * Runs page walks over a small site held in memory and compares the items, in exact order, with
 * lists written out by hand. The two tables of cases share one site, built afresh for each case:
 * the first checks order, merging and failures, the second the rules and the items that are no
 * pages. Each table has its own helper that flattens a walk to strings, and the forms differ, so a
 * case must be written in the form of its table's helper.
 */
#include "site/page_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/memory_file_system.h"

namespace komprix {
namespace {

using testing::MemoryFileSystem;

TEST(PageWalkTest, PageNamesEndInHtmOrHtmlInAnyCase) {
  // ".html" has nothing before its ending and still counts; in "x.y.htm" the earlier dot does not
  // matter.
  for (const char* yes : {"a.htm", "a.html", "A.HTM", "b.HtMl", ".html", "x.y.htm"}) {
    EXPECT_TRUE(isPageName(yes)) << yes;
  }
  // The ending must close the name and bring its dot: "a.htm.bak" has ".htm" too early, "html" has
  // no dot.
  for (const char* no : {"a.htmx", "a.txt", "html", "a.ht", "a.html~", "a.htm.bak", ""}) {
    EXPECT_FALSE(isPageName(no)) << no;
  }
}

// What the walk gives: a page as its path, a failure as "! path: notice".
std::vector<std::string> walked(MemoryFileSystem& fs, const std::vector<std::string>& paths) {
  PageWalk walk(fs, paths);
  std::vector<std::string> items;
  // The same item goes into next() each time, so the walk must clear the notice of the item
  // before; a stale one would turn a later page into a "!" line.
  for (WalkItem item; walk.next(item);) {
    items.push_back(item.failure.empty() ? item.path : "! " + item.path + ": " + item.failure);
  }
  return items;
}

// The reason comes from strerror, so the expectation follows the C library's wording; the German
// part must equal the walk's own notice letter for letter.
std::string notice(const std::string& file, int e) {
  return "Fehler beim Lesen von " + file + ": " + std::strerror(e);
}

// A site with everything a walk meets; the memory file system hands out a
// directory's entries in reverse order, so nothing comes sorted by chance.
void buildSite(MemoryFileSystem& fs) {
  for (const char* dir : {"site", "site/b", "site/deep", "site/deep/er", "site/dir.html"}) {
    fs.addDirectory(dir);
  }
  // After "site/b" the next three paths go on with "-", "." and "/", the bytes 0x2D, 0x2E and
  // 0x2F. The directory b must therefore sort as "b/": by its bare name it would come before
  // b-c.HTML, and x.htm too early with it.
  fs.addFile("site/b.html", "b");
  fs.addFile("site/b/x.htm", "x");           // after b.html: "/" is above "."
  fs.addFile("site/b-c.HTML", "bc");         // before b.html: "-" is below "."
  fs.addFile("site/a.Htm", "a");
  fs.addFile("site/notes.txt", "no page");
  fs.addFile("site/page.htmx", "no page");
  fs.addSymbolicLink("site/link.html", "site/a.Htm");  // not followed
  fs.addOther("site/fifo.html");                       // no regular file
  fs.addFile("site/dir.html/inner.html", "in");        // a directory with a page name
  fs.addFile("site/deep/er/est.html", "deep");
  fs.addFile("site/Z.htm", "Z");                       // upper case sorts first
  fs.addFile("other.html", "o");
}

// One walk over the site: the items must match in number and order, and `setup`, which may be
// null, changes the file system after it is built.
struct WalkCase {
  const char* name;
  std::vector<std::string> paths;
  std::vector<std::string> items;
  std::function<void(MemoryFileSystem&)> setup;
};

// In the merged case est.html is reached through both "site/deep" and "site" under one spelling
// and so is expected once. The unreadable site/b fails after site/b.html, where "site/b/" would
// sort, not where "site/b" would.
TEST(PageWalkTest, PagesComeInTheByteOrderOfTheirPaths) {
  const WalkCase cases[] = {
      {"one tree",
       {"site"},
       {"site/Z.htm", "site/a.Htm", "site/b-c.HTML", "site/b.html", "site/b/x.htm",
        "site/deep/er/est.html", "site/dir.html/inner.html"},
       nullptr},
      {"trees merged, what is named twice comes once",
       {"site/deep", "other.html", "site", "site/b", "other.html"},
       {"other.html", "site/Z.htm", "site/a.Htm", "site/b-c.HTML", "site/b.html", "site/b/x.htm",
        "site/deep/er/est.html", "site/dir.html/inner.html"},
       nullptr},
      {"a file named on the command line is a page whatever its name",
       {"site/notes.txt", "site/link.html"},
       {"site/link.html", "site/notes.txt"},
       nullptr},
      {"what cannot be walked fails in its place, the rest goes on; a name of nothing is a "
       "page, whose job finds it or not",
       {"site/deep", "missing", "site/fifo.html", "site/b"},
       {"missing", "site/b/x.htm", "site/deep/er/est.html",
        "! site/fifo.html: Fehler beim Lesen von site/fifo.html: keine gewoehnliche Datei"},
       nullptr},
      {"an unreadable directory fails where its pages would come",
       {"site"},
       {"site/Z.htm", "site/a.Htm", "site/b-c.HTML", "site/b.html",
        "! site/b: " + notice("site/b", EACCES), "site/deep/er/est.html",
        "site/dir.html/inner.html"},
       [](MemoryFileSystem& fs) { fs.failOn(MemoryFileSystem::Op::kOpen, "site/b", 1, EACCES); }},
      {"directories deep down",
       {"site/dir.html", "site/deep/er"},
       {"site/deep/er/est.html", "site/dir.html/inner.html"},
       nullptr},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file system per case keeps a failure planted by one setup out of the next case.
    MemoryFileSystem fs;
    buildSite(fs);
    // Calling an empty std::function would throw, hence the test for the cases with nullptr.
    if (c.setup) c.setup(fs);
    EXPECT_EQ(c.items, walked(fs, c.paths));
  }
}

// What a walk with a rule, and one of everything, gives: "path" for a page,
// "file path", "dir path", "link path" for the rest, each with its path
// below its PATH.
std::vector<std::string> walkedWith(MemoryFileSystem& fs, const std::vector<std::string>& paths,
                                    const PageRule& rule, bool everything) {
  PageWalk walk(fs, paths, rule, everything);
  std::vector<std::string> items;
  for (WalkItem item; walk.next(item);) {
    // A failure falls through to "! ", and its notice is left out here; the table above covers the
    // notices.
    const char* kind = item.kind == WalkItem::Kind::kPage        ? ""
                       : item.kind == WalkItem::Kind::kFile      ? "file "
                       : item.kind == WalkItem::Kind::kDirectory ? "dir "
                       : item.kind == WalkItem::Kind::kLink      ? "link "
                                                                 : "! ";
    // A PATH named itself has nothing below it and ends in "()", as "site/b.html ()" does.
    items.push_back(kind + item.path + " (" + item.below + ")");
  }
  return items;
}

struct RuleCase {
  const char* name;
  std::vector<std::string> paths;
  PageRule rule;
  bool everything;
  std::vector<std::string> items;
};

TEST(PageWalkTest, RulesChooseThePagesAndEverythingElseComesWhenAsked) {
  const RuleCase cases[] = {
      {"the default rule, below the PATH",
       {"site/deep", "site/b"}, PageRule(), false,
       {"site/b/x.htm (x.htm)", "site/deep/er/est.html (er/est.html)"}},
      {"include patterns replace the page names; * matches / too",
       {"site"}, PageRule{{"*.txt", "*.htmx"}, {}}, false,
       {"site/notes.txt (notes.txt)", "site/page.htmx (page.htmx)"}},
      {"excluded files and directories",
       {"site"}, PageRule{{}, {"b*", "deep"}}, false,
       {"site/Z.htm (Z.htm)", "site/a.Htm (a.Htm)", "site/dir.html/inner.html (dir.html/inner.html)"}},
      {"a file named on the command line is a page whatever the rule",
       {"site/notes.txt", "site/b.html"}, PageRule{{"*.x"}, {"*"}}, false,
       {"site/b.html ()", "site/notes.txt ()"}},
      {"everything: the other files, the directories and the links, in path order",
       {"site/b", "site/deep"}, PageRule{{}, {"er/*"}}, true,
       {"site/b/x.htm (x.htm)", "dir site/deep/er (er)", "file site/deep/er/est.html (er/est.html)"}},
      {"everything below the PATH",
       {"site"}, PageRule(), true,
       {"site/Z.htm (Z.htm)", "site/a.Htm (a.Htm)", "site/b-c.HTML (b-c.HTML)", "site/b.html (b.html)",
        "dir site/b (b)", "site/b/x.htm (b/x.htm)", "dir site/deep (deep)", "dir site/deep/er (deep/er)",
        "site/deep/er/est.html (deep/er/est.html)", "dir site/dir.html (dir.html)",
        "site/dir.html/inner.html (dir.html/inner.html)", "link site/link.html (link.html)",
        "file site/notes.txt (notes.txt)", "file site/page.htmx (page.htmx)"}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    buildSite(fs);
    EXPECT_EQ(c.items, walkedWith(fs, c.paths, c.rule, c.everything));
  }
}

TEST(PageWalkTest, AnEmptyDirectoryGivesNothing) {
  MemoryFileSystem fs;
  fs.addDirectory("empty");
  // Neither a page nor a failure: an empty directory is no error.
  EXPECT_EQ(std::vector<std::string>(), walked(fs, {"empty"}));
}

}  // namespace
}  // namespace komprix
