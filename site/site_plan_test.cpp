// The plan stepped by hand: no threads, no waits. Each test hands out jobs,
// reports back as workers would, and looks at what the plan does next.
#include "site/site_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tags/single_tag_discovery.h"

namespace komprix {
namespace {

// A page of `path` whose input is at its own path and whose results are at
// BASE.kpt and BASE.kps, as places.
PlannedPage page(const std::string& path, bool copyBack = false) {
  const RunNames names = pageNames(path);
  PlannedPage p;
  p.path = path;
  p.input = {path, path};
  p.results = {{names.resultName, names.resultName}, {names.tagListName, names.tagListName}};
  p.writesInput = copyBack;
  return p;
}

// The page `path` where its files really are.
PlannedPage placed(const std::string& path, const std::string& inputPlace,
                   const std::string& textPlace, const std::string& outlinePlace) {
  PlannedPage p = page(path);
  p.input.place = inputPlace;
  p.results[0].place = textPlace;
  p.results[1].place = outlinePlace;
  return p;
}

// What a run of a page brought: its tag names, the single tags among them.
PageRunReport ran(const std::vector<std::string>& names) {
  PageRunReport r;
  r.opened = true;
  r.resultsHeld = true;
  for (const std::string& n : names) r.names.add(n);
  const std::vector<bool> single = SingleTagDiscovery::classify(r.names);
  for (std::size_t i = 0; i < single.size(); ++i) {
    if (single[i]) r.singles.push_back(r.names.names()[i]);
  }
  r.length = 100;
  r.delivered = 80;
  return r;
}

PageRunReport failedWith(const std::string& notice) {
  PageRunReport r;
  r.opened = true;
  r.outcome = {PageStatus::kFailed, notice};
  return r;
}

std::vector<std::string> entries(const ExceptionList& list) {
  std::vector<std::string> e;
  for (std::size_t i = 1; i <= list.count(); ++i) e.push_back(list.entry(i));
  return e;
}

// Steps a plan as its workers would, keeping the jobs handed out.
class Stepper {
 public:
  explicit Stepper(const std::vector<std::string>& known = {}, std::size_t window = 50)
      : plan(ExceptionList(known), window) {}

  void add(const std::vector<PlannedPage>& pages) {
    for (const PlannedPage& p : pages) plan.addPage(p);
    plan.walkDone();
  }

  /// Takes every job the plan hands out now; returns them as text,
  /// "run 0 [<x>]", "commit 1".
  std::vector<std::string> take() {
    std::vector<std::string> taken;
    while (std::optional<PlanJob> job = plan.nextJob()) {
      running[job->page] = *job;
      taken.push_back(describe(*job));
    }
    return taken;
  }

  void finishRun(std::size_t page, PageRunReport report) {
    const PlanJob job = running.at(page);
    running.erase(page);
    plan.runFinished(page, job.list, std::move(report));
  }

  void finishCommit(std::size_t page, PageOutcome outcome = PageOutcome()) {
    running.erase(page);
    plan.commitFinished(page, outcome);
  }

  /// The pages done so far, in order: "0 done", "1 failed: notice".
  std::vector<std::string> finished() {
    std::vector<std::string> done;
    while (std::optional<FinishedPage> f = plan.nextFinished()) {
      std::string line = std::to_string(f->page) +
                         (f->outcome.done() ? " done" : " failed: " + f->outcome.notice);
      for (const FinishedPage::Replaced& r : f->replaced) {
        line += " replaces " + r.path;
        for (const std::string& file : r.files) line += " " + file;
      }
      done.push_back(line);
    }
    return done;
  }

  SitePlan plan;
  std::map<std::size_t, PlanJob> running;

 private:
  static std::string describe(const PlanJob& job) {
    if (job.kind == PlanJob::Kind::kCommit) return "commit " + std::to_string(job.page);
    std::string list;
    for (const std::string& e : entries(*job.list)) list += list.empty() ? e : " " + e;
    return "run " + std::to_string(job.page) + " [" + list + "]" + (job.early ? " early" : "");
  }
};

using Jobs = std::vector<std::string>;

TEST(SitePlanTest, PagesRunAtOnceAndAreDoneInOrder) {
  Stepper s({"<br>"});
  s.add({page("site/a.html"), page("site/b.html"), page("site/c.html")});
  EXPECT_EQ((Jobs{"run 0 [<br>] early", "run 1 [<br>] early", "run 2 [<br>] early"}), s.take());
  // The last one finishes first: its results wait for nothing, but it is
  // done only after the pages before it.
  s.finishRun(2, ran({"<p>", "<br>", "</p>"}));
  EXPECT_EQ((Jobs{}), s.take()) << "not folded before the pages in front of it";
  s.finishRun(0, ran({"<b>", "</b>"}));
  EXPECT_EQ((Jobs{"commit 0"}), s.take());
  s.finishRun(1, ran({"<i>", "</i>"}));
  EXPECT_EQ((Jobs{"commit 1", "commit 2"}), s.take());
  s.finishCommit(2);
  EXPECT_EQ((Jobs{}), s.finished()) << "2 waits for the pages in front of it";
  s.finishCommit(0);
  s.finishCommit(1);
  EXPECT_EQ((Jobs{"0 done", "1 done", "2 done"}), s.finished());
  EXPECT_TRUE(s.plan.over());
}

TEST(SitePlanTest, APageRunWithAListThatLackedWhatPagesBeforeItTeachRunsAgain) {
  Stepper s;
  s.add({page("site/a.html"), page("site/b.html")});
  EXPECT_EQ((Jobs{"run 0 [] early", "run 1 [] early"}), s.take());
  s.finishRun(1, ran({"<p>", "<x-t>", "</p>"}));
  s.finishRun(0, ran({"<x-t>"}));
  // a teaches <x-t>, which b ran without: b runs again, and nothing behind
  // a is put in place before a is.
  EXPECT_EQ((Jobs{"commit 0", "run 1 [<x-t>]"}), s.take());
  s.finishRun(1, ran({"<p>", "<x-t>", "</p>"}));
  EXPECT_EQ((Jobs{}), s.take()) << "b waits for a, which teaches";
  s.finishCommit(0);
  EXPECT_EQ((Jobs{"commit 1"}), s.take());
  s.finishCommit(1);
  EXPECT_EQ((Jobs{"0 done", "1 done"}), s.finished());
  EXPECT_EQ((std::vector<std::string>{"<x-t>"}), entries(s.plan.learned()));
}

TEST(SitePlanTest, APageThatTaughtAndFailedIsFoldedAgainWithoutIt) {
  Stepper s;
  s.add({page("site/a.html"), page("site/b.html"), page("site/c.html")});
  s.take();
  s.finishRun(0, ran({"<x-t>"}));
  s.finishRun(1, ran({"<x-t>"}));
  s.finishRun(2, ran({"<p>", "</p>"}));
  EXPECT_EQ((Jobs{"commit 0", "run 1 [<x-t>]", "run 2 [<x-t>]"}), s.take());
  s.finishRun(1, ran({"<x-t>"}));
  s.finishRun(2, ran({"<p>", "</p>"}));
  // a's results cannot be put in place after all: it teaches nothing, so b
  // runs again with the list without it, now teaching <x-t> itself; c's
  // results, made with <x-t>, still hold.
  s.finishCommit(0, {PageStatus::kFailed, "Fehler beim Schreiben von site/a.kpt: x"});
  EXPECT_EQ((Jobs{"0 failed: Fehler beim Schreiben von site/a.kpt: x"}), s.finished());
  EXPECT_EQ((Jobs{"run 1 []"}), s.take());
  s.finishRun(1, ran({"<x-t>"}));
  EXPECT_EQ((Jobs{"commit 1"}), s.take()) << "c waits behind b, which teaches";
  s.finishCommit(1);
  EXPECT_EQ((Jobs{"commit 2"}), s.take());
  s.finishCommit(2);
  EXPECT_EQ((Jobs{"1 done", "2 done"}), s.finished());
  EXPECT_EQ((std::vector<std::string>{"<x-t>"}), entries(s.plan.learned()));
}

TEST(SitePlanTest, AFailureWithAnotherListThanItsOwnIsTriedWithItsOwn) {
  Stepper s;
  s.add({page("site/a.html"), page("site/b.html")});
  s.take();
  // b ran before a taught <x-t>, and failed (its outline grew too large
  // without it): that failure does not count.
  s.finishRun(1, failedWith("Fehler beim Schreiben von site/b.kps: File too large"));
  s.finishRun(0, ran({"<x-t>"}));
  EXPECT_EQ((Jobs{"run 1 [<x-t>] early", "commit 0"}), s.take());
  s.finishRun(1, ran({"<x-t>"}));
  s.finishCommit(0);
  EXPECT_EQ((Jobs{"commit 1"}), s.take());
  s.finishCommit(1);
  EXPECT_EQ((Jobs{"0 done", "1 done"}), s.finished());

  // With its own list a failure counts.
  Stepper own;
  own.add({page("site/a.html")});
  own.take();
  own.finishRun(0, failedWith("site/a.html: ist leer"));
  EXPECT_EQ((Jobs{}), own.take());
  EXPECT_EQ((Jobs{"0 failed: site/a.html: ist leer"}), own.finished());
  EXPECT_TRUE(own.plan.over());
}

struct ConflictCase {
  const char* name;
  std::vector<PlannedPage> pages;
  bool conflict;
  std::string replaced;  // what the second page's finish says it replaced
};

// Pages that share a file run one after the other, as runs one after another
// would: the later starts only once the earlier is in place.
TEST(SitePlanTest, PagesThatShareAFileRunOneAfterTheOther) {
  const ConflictCase cases[] = {
      {"one page under two spellings, with --copy",
       {placed("./T/a.htm", "T/a.htm", "T/a.kpt", "T/a.kps"), page("T/a.htm", true)}, true,
       " replaces ./T/a.htm T/a.kpt T/a.kps"},
      {"two pages with the same results",
       {page("T/a.htm"), page("T/a.html")}, true, " replaces T/a.htm T/a.kpt T/a.kps"},
      {"results through a link",
       {page("T/a.htm"), placed("T/b.htm", "T/b.htm", "T/a.kpt", "T/b.kps")}, true,
       " replaces T/a.htm T/b.kpt"},
      {"a page that is an earlier page's result",
       {page("T/a.htm"), placed("T/z.htm", "T/a.kpt", "T/z.kpt", "T/z.kps")}, true, ""},
      {"an earlier page that is a later page's result",
       {placed("T/z.htm", "T/a.kpt", "T/z.kpt", "T/z.kps"), page("T/a.htm")}, true, ""},
      {"pages of their own", {page("T/a.htm"), page("T/b.htm")}, false, ""},
      {"one page named twice without --copy: it only reads itself",
       {placed("./T/a.htm", "T/a.htm", "T/a.kpt", "T/a.kps"), page("T/a.htm")}, true,
       " replaces ./T/a.htm T/a.kpt T/a.kps"},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stepper s({"<p>"});
    s.add(c.pages);
    if (!c.conflict) {
      EXPECT_EQ((Jobs{"run 0 [<p>] early", "run 1 [<p>] early"}), s.take());
      continue;
    }
    EXPECT_EQ((Jobs{"run 0 [<p>] early"}), s.take());
    s.finishRun(0, ran({"<p>"}));
    EXPECT_EQ((Jobs{"commit 0"}), s.take()) << "the second waits until the first is in place";
    s.finishCommit(0);
    EXPECT_EQ((Jobs{"run 1 [<p>] early"}), s.take());
    s.finishRun(1, ran({"<p>"}));
    EXPECT_EQ((Jobs{"commit 1"}), s.take());
    s.finishCommit(1);
    EXPECT_EQ((Jobs{"0 done", "1 done" + c.replaced}), s.finished());
  }
}

TEST(SitePlanTest, APageWaitsOnlyForPagesItSharesAFileWith) {
  Stepper s({"<p>"});
  s.add({page("T/a.htm"), page("T/b.htm"), page("T/a.html"), page("T/c.htm")});
  EXPECT_EQ((Jobs{"run 0 [<p>] early", "run 1 [<p>] early", "run 3 [<p>] early"}), s.take());
  // When the first fails, the page that shares its results may go.
  s.finishRun(0, failedWith("Fehler beim Lesen von T/a.htm: x"));
  EXPECT_EQ((Jobs{"run 2 [<p>] early"}), s.take());
  for (std::size_t p : {1u, 2u, 3u}) s.finishRun(p, ran({"<p>"}));
  EXPECT_EQ((Jobs{"commit 1", "commit 2", "commit 3"}), s.take());
  for (std::size_t p : {1u, 2u, 3u}) s.finishCommit(p);
  EXPECT_EQ((Jobs{"0 failed: Fehler beim Lesen von T/a.htm: x", "1 done", "2 done", "3 done"}),
            s.finished())
      << "the results of a failed page were never in place: nothing is said of them";
}

TEST(SitePlanTest, AStopHandsOutNothingMoreAndKeepsWhatThePrefixTaught) {
  Stepper s;
  s.add({page("site/a.html"), page("site/b.html"), page("site/c.html")});
  s.take();
  s.finishRun(0, ran({"<x-a>"}));
  s.finishRun(1, ran({"<x-b>"}));
  EXPECT_EQ((Jobs{"commit 0", "run 1 [<x-a>]"}), s.take());
  s.finishCommit(0);
  s.plan.stop();
  EXPECT_EQ((Jobs{}), s.take());
  EXPECT_FALSE(s.plan.over()) << "jobs under way still report";
  PageRunReport stopped;
  stopped.outcome = {PageStatus::kStopped, ""};
  s.finishRun(1, stopped);
  s.finishRun(2, stopped);
  EXPECT_TRUE(s.plan.over());
  EXPECT_EQ((Jobs{"0 done"}), s.finished());
  EXPECT_EQ((std::vector<std::string>{"<x-a>"}), entries(s.plan.learned()));
}

TEST(SitePlanTest, TheWindowBoundsThePagesTaken) {
  Stepper s({}, 2);
  s.plan.addPage(page("a.html"));
  s.plan.addPage(page("b.html"));
  EXPECT_FALSE(s.plan.wantsPage());
  s.take();
  s.finishRun(0, ran({}));
  s.take();
  s.finishCommit(0);
  EXPECT_EQ((Jobs{"0 done"}), s.finished());
  EXPECT_TRUE(s.plan.wantsPage());
  s.plan.walkDone();
  EXPECT_FALSE(s.plan.wantsPage());
}

TEST(SitePlanTest, APageWhoseNamesChangeBetweenRunsFails) {
  Stepper s;
  s.add({page("site/a.html"), page("site/b.html")});
  s.take();
  s.finishRun(1, ran({"<p>", "</p>"}));
  s.finishRun(0, ran({"<x-t>"}));
  s.take();  // b again, with <x-t>
  s.finishRun(1, ran({"<p>", "<q>"}));
  s.take();
  s.finishCommit(0);
  EXPECT_EQ((Jobs{"0 done", "1 failed: site/b.html hat sich waehrend des Laufs geaendert"}),
            s.finished());
}

}  // namespace
}  // namespace komprix
