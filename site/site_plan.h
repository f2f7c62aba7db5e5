// The plan of a site run: every decision of komprix-site about which page
// runs with which list, when its results go in place and when it is done,
// in one object that one thread steps. The workers around it only run the
// jobs it hands out and report back, so that its tests need no threads.
//
// The pages are taken in the byte order of their paths. A page's results
// depend on the exception list as the pages before it leave it, and what a
// page teaches depends only on its tag names and that list; so every page
// may run at once with the list known when it starts, and runs again when
// pages before it, folded in page order, turned out to teach what that list
// lacked. A page's teaching counts once its results are in place, and no
// page behind it is put in place before: a page that fails teaches nothing,
// and every later page runs with the list that the pages done before it
// leave.
//
// Pages that share a file conflict: when one's results are the other's input
// or results, or both are one file under two spellings. A page starts only
// after every earlier page it conflicts with is in place (or failed), so it
// reads and writes what the pages before it left, as runs one after another
// would.
#ifndef KOMPRIX_SITE_SITE_PLAN_H_
#define KOMPRIX_SITE_SITE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/page_job.h"
#include "tags/exception_list.h"
#include "tags/tag_pass.h"

namespace komprix {

using SharedList = std::shared_ptr<const ExceptionList>;

/// A file of a page: its name and where it is (FileSystem::placeOf), which
/// tells which pages share files.
struct PlannedFile {
  std::string name;
  std::string place;
};

/// A page as the walk gives it to the plan.
struct PlannedPage {
  std::string path;
  /// The directory of the walk that holds it, held open; null for a PATH.
  DirectoryRef directory;
  /// The directory of the output tree its results go to, held open; null
  /// without one.
  DirectoryRef resultDirectory;
  /// The notice for a place that could not be walked; empty for a page.
  std::string failure;
  PlannedFile input;
  /// The compressed text and the outline.
  std::vector<PlannedFile> results;
  /// With --copy the input is written too.
  bool writesInput = false;
};

/// A job the plan hands out, for the page with the sequence number `page`.
struct PlanJob {
  enum class Kind {
    kRun,     // run the page's job with `list`
    kCommit,  // put the results of its last run in place
  };
  Kind kind = Kind::kRun;
  std::size_t page = 0;
  SharedList list;
  /// The page was not folded yet: the fold may still change its list, and
  /// the run's results are of no use once changes() moved on.
  bool early = false;
};

/// What a run of a page's job brought.
struct PageRunReport {
  PageOutcome outcome;
  /// It got past komprix's early stops (missing, empty, refused): a loop's
  /// komprix would have loaded the list file by then.
  bool opened = false;
  /// Its results are held, made with the list it ran with; false when they
  /// were dropped because that list went out of date.
  bool resultsHeld = false;
  TagNames names;
  /// The single tags among the names, which discovery may learn.
  std::vector<std::string> singles;
  std::uint64_t length = 0;
  std::uint64_t delivered = 0;
  std::uint64_t outline = 0;
  /// The files its results go to, in the order they are put in place.
  std::vector<std::string> files;
};

/// A page done, in page order.
struct FinishedPage {
  std::size_t page = 0;
  std::string path;
  PageOutcome outcome;
  std::uint64_t length = 0;
  std::uint64_t delivered = 0;
  std::uint64_t outline = 0;
  /// The files written (in a dry run: that would be).
  std::vector<std::string> files;
  /// The earlier pages whose results this page's replaced, with the files
  /// they shared.
  struct Replaced {
    std::size_t page = 0;
    std::string path;
    std::vector<std::string> files;  // as this page names them
  };
  std::vector<Replaced> replaced;
};

class SitePlan {
 public:
  /// `window`: how many pages may be in the plan at once, from the first
  /// not yet done on.
  SitePlan(const ExceptionList& loaded, std::size_t window);
  ~SitePlan();
  SitePlan(const SitePlan&) = delete;
  SitePlan& operator=(const SitePlan&) = delete;

  /// Whether the plan takes another page from the walk now.
  bool wantsPage() const { return !walkDone_ && !stopping_ && slots_.size() < window_; }
  /// The next page of the walk; its sequence number is the count of pages
  /// added before it.
  void addPage(PlannedPage page);
  /// The walk has no more pages.
  void walkDone() { walkDone_ = true; }

  /// The next job to start, if there is one now. The job's page is busy
  /// until its report comes back.
  std::optional<PlanJob> nextJob();
  /// The report of a kRun job; `list` is the list it ran with.
  void runFinished(std::size_t page, const SharedList& list, PageRunReport report);
  /// The outcome of a kCommit job: done, or the failure that kept the
  /// results out of place.
  void commitFinished(std::size_t page, const PageOutcome& outcome);
  /// A stop was asked for: no job starts any more; jobs under way still
  /// report back, and pages already done are still given out.
  void stop() { stopping_ = true; }

  /// The next page done, in page order, when its turn has come.
  std::optional<FinishedPage> nextFinished();

  /// Nothing runs and nothing is left to do (or, after stop(), nothing runs).
  bool over() const;
  /// Whether the results of `page`'s last run are still wanted; the worker
  /// drops them when not.
  bool holdsResults(std::size_t page) const;
  /// A page in the plan as it was added.
  const PlannedPage& pageOf(std::size_t page) const;

  /// Counts the changes of the list that the fold makes.
  std::uint64_t changes() const { return changes_; }
  /// The list that the pages done leave.
  const ExceptionList& learned() const { return *done_; }
  /// Some page done got past komprix's early stops.
  bool listFileTouched() const { return listFileTouched_; }

 private:
  struct Slot;

  Slot* find(std::size_t page);
  const Slot* find(std::size_t page) const;
  bool blocked(const Slot& s) const;
  Slot* rerunCandidate();
  Slot* commitCandidate();
  void fold();
  bool mayTeach(const Slot& s) const;
  void refoldWithout(std::size_t front);

  const std::size_t window_;
  std::deque<std::unique_ptr<Slot>> slots_;  // from the first page not done on
  std::size_t added_ = 0;                    // pages added so far
  std::size_t folded_ = 0;                   // slots_[0, folded_) are folded
  SharedList tentative_;                     // the list after the folded pages
  std::uint64_t changes_ = 0;                // of tentative_
  SharedList done_;                          // the list after the pages done
  bool walkDone_ = false;
  bool stopping_ = false;
  bool listFileTouched_ = false;
  std::size_t busy_ = 0;
  /// For each place a page writes: the last page that writes it and its
  /// path, so that a later page that writes it too can tell whose results it
  /// replaces.
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> writers_;
  std::unordered_set<std::size_t> failed_;  // pages done that failed
};

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_PLAN_H_
