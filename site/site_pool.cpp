#include "site/site_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/console.h"
#include "base/messages.h"
#include "base/spilling_scratch.h"
#include "core/page_job.h"
#include "site/output_tree.h"
#include "site/page_walk.h"
#include "site/site_options.h"
#include "site/site_json.h"
#include "site/site_plan.h"
#include "site/site_report.h"
#include "tags/exception_list.h"
#include "tags/single_tag_discovery.h"

namespace komprix {

namespace {


// More pages in the plan than jobs, so that a long page, which holds back the
// fold and the pages done behind it, does not leave the other jobs idle at
// once; a page whose results wait holds two or three files open, and 200 of
// them stay well within the usual limit of 1024.
std::size_t windowFor(unsigned jobs) {
  return std::min<std::size_t>(4 * static_cast<std::size_t>(jobs) + 8, 200);
}

PageRule ruleOf(const SiteOptions& options) { return PageRule{options.includes, options.excludes}; }

// A file's path below DIR in the output tree: its path below the PATH it
// was found under (a file named on the command line by its name).
std::string belowOutput(const WalkItem& item) {
  return item.below.empty() ? item.path.substr(item.path.find_last_of('/') + 1) : item.below;
}

// Where a file of the walk goes in the output tree: DIR + its path below it.
std::string outputName(const SiteOptions& options, const WalkItem& item) {
  return options.outputDir + (options.outputDir.back() == '/' ? "" : "/") + belowOutput(item);
}

// The names of a page's input and results: beside the page as komprix
// writes them, or in the output tree, its text under its own name and its
// outline only when asked for.
RunNames namesOf(const SiteOptions& options, const WalkItem& item) {
  RunNames names = pageNames(item.path);
  if (options.outputDir.empty()) return names;
  const std::string out = outputName(options, item);
  names.resultName = out;
  names.tagListName = options.outline ? pageNames(out).tagListName : std::string();
  return names;
}

RunNames namesOf(const PlannedPage& page) {
  RunNames names = pageNames(page.path);
  names.resultName = page.results.size() > 0 ? page.results[0].name : std::string();
  names.tagListName = page.results.size() > 1 ? page.results[1].name : std::string();
  return names;
}

// A page of the walk as the plan sees it: where its input is and where its
// results go, as komprix would find and write them.
PlannedPage planOf(FileSystem& fs, const SiteOptions& options, OutputTree& out, WalkItem item) {
  PlannedPage p;
  const RunNames names = namesOf(options, item);
  if (item.failure.empty() && !options.outputDir.empty()) {
    OutputTree::Spot spot = out.spotOf(belowOutput(item));
    if (spot.failure) item.failure = spot.failure->what();
    p.resultDirectory = std::move(spot.directory);
  }
  p.path = std::move(item.path);
  p.failure = std::move(item.failure);
  if (!p.failure.empty()) return p;
  p.directory = std::move(item.directory);
  // A file of a directory held open is looked at there, the page itself as
  // the walk found it; a PATH's page as komprix finds it.
  auto placeOf = [&](const std::string& name) {
    for (const DirectoryRef& dir : {p.resultDirectory, p.directory}) {
      const std::string prefix = dir ? dir->nameOf("") : std::string();
      if (dir && name.compare(0, prefix.size(), prefix) == 0 &&
          name.find('/', prefix.size()) == std::string::npos) {
        return fs.placeOf(*dir, name.substr(prefix.size()));
      }
    }
    return fs.placeOf(name);
  };
  std::string input = p.path;
  if (!p.directory) {
    try {
      input = findInputFile(fs, names.inputName);
    } catch (const IoError&) {
      // The page's job reports it in its turn.
    }
    if (input.empty()) input = names.inputName;
  }
  p.input = {p.path, placeOf(input)};
  for (const std::string& name : {names.resultName, names.tagListName}) {
    if (!name.empty()) p.results.push_back({name, placeOf(name)});
  }
  p.writesInput = options.copyBack;
  return p;
}

std::string outOfMemoryNotice(const std::string& path) {
  return formatText(_("%s: nicht genug Speicher"), {path});
}

// outcomeOf, where a file that finds no memory fails alone: a job must not
// end while the plan counts it busy.
PageOutcome outcomeWithMemory(const std::string& path, const std::function<void()>& f) {
  try {
    return outcomeOf(f);
  } catch (const std::bad_alloc&) {
    return {PageStatus::kFailed, outOfMemoryNotice(path)};
  }
}

// The run of one page's job, on a worker's own time.
PageRunReport runPage(PageJob& job, const std::string& path, const ExceptionList& list,
                      ScratchSpace& scratch, const PageWatch& watch) {
  PageRunReport r;
  const PageOutcome failure = outcomeOf([&] {
    const PageStatus opened = job.open();
    if (opened == PageStatus::kMissing) {
      r.outcome = {PageStatus::kMissing, missingNotice(path)};
      return;
    }
    if (opened == PageStatus::kEmpty) {
      r.outcome = {PageStatus::kEmpty, emptyNotice(path)};
      return;
    }
    r.opened = true;
    const PageFigures& figures = job.run(list, RunFileSinks(), scratch, watch);
    r.resultsHeld = !job.dropped();
    if (r.resultsHeld) job.prepare();
    r.length = job.inputInfo().size;
    r.delivered = static_cast<std::uint64_t>(figures.comments.measuredLength);
    r.outline = job.outlineBytes();
    r.files = job.resultFiles();
    r.names = figures.tags.names;
    const std::vector<bool> single = SingleTagDiscovery::classify(r.names);
    for (std::size_t i = 0; i < single.size(); ++i) {
      if (single[i]) r.singles.push_back(r.names.names()[i]);
    }
  });
  if (!failure.done()) r.outcome = failure;
  return r;
}

// The workers around the plan: the walk feeds it from the run's own thread,
// which also draws the progress line and looks for a stop signal; each
// worker takes the plan's next job, runs it without the lock, and reports
// back. The pages done are printed in page order, one thread at a time.
class SitePool {
 public:
  /// `output`: the output tree's directory, held open; null without one or
  /// in a dry run.
  SitePool(FileSystem& fs, const SiteOptions& options, const ExceptionList& loaded,
           SiteConsole& console, const std::function<int()>& stopSignal, DirectoryRef output)
      : fs_(fs),
        options_(options),
        console_(console),
        stopSignal_(stopSignal),
        out_(fs, std::move(output)),
        runFiles_(std::make_shared<const std::vector<FileInfo>>(PageJob::runFileIdentities(fs))),
        plan_(loaded, windowFor(options.jobs)) {}

  /// Runs every page; `all` is the number of pages for the progress line (0
  /// when unknown).
  void run(std::uint64_t all) {
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < options_.jobs; ++i) {
      // As many jobs as the system gives threads for, at least one.
      try {
        workers.emplace_back([this] { workWithMemory(); });
      } catch (const std::system_error&) {
        if (workers.empty()) throw;
        break;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    auto tick = start;
    console_.progress(progressText(0, all, 0, 0.0));
    const bool tree = !options_.outputDir.empty();
    PageWalk walk(fs_, options_.paths, ruleOf(options_), tree);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      checkStop();
      while (plan_.wantsPage()) {
        lock.unlock();
        WalkItem item;
        const bool more = walk.next(item);
        std::optional<PlannedPage> page;
        std::optional<CopyTask> copy;
        if (more && (item.kind == WalkItem::Kind::kPage || item.kind == WalkItem::Kind::kFailure)) {
          page = planOf(fs_, options_, out_, std::move(item));
        } else if (more) {
          copy = treeItem(item);
        }
        lock.lock();
        if (!more) {
          plan_.walkDone();
          walkDone();
        } else if (page) {
          for (const PlannedFile& f : page->results) outputs_.insert(f.name);
          plan_.addPage(std::move(*page));
        } else if (copy) {
          copies_.push_back(std::move(*copy));
        }
        changed();
      }
      // Places that could not be walked are done without a job: when no
      // job follows them, no worker would print them.
      finish(lock);
      if (over()) break;
      changed_.wait_for(lock, std::chrono::milliseconds(200));
      const auto now = std::chrono::steady_clock::now();
      if (now - tick >= std::chrono::milliseconds(200)) {
        // Five times a second.
        tick = now;
        const std::uint64_t pages = totals_.pages + totals_.failed;
        const std::uint64_t bytes = totals_.bytesBefore;
        lock.unlock();
        const std::chrono::duration<double> elapsed = now - start;
        console_.progress(progressText(pages, all, bytes, elapsed.count()));
        lock.lock();
      }
    }
    lock.unlock();
    changed_.notify_all();
    for (std::thread& t : workers) t.join();
    console_.clearProgress();
  }

  const SiteTotals& totals() const { return totals_; }
  /// The list that the pages done in order leave.
  const ExceptionList& learned() const { return plan_.learned(); }
  /// Some page done got past komprix's early stops.
  bool listFileTouched() const { return plan_.listFileTouched(); }
  int signal() const { return signal_; }
  /// The standard output failed; the run stopped for it.
  bool outFailed() const { return outFailed_; }
  /// A job found no memory; the run stopped for it.
  bool outOfMemory() const { return outOfMemory_; }

 private:
  // A file or link of the tree, copied once the walk is done; a directory is
  // made at once, before what the walk finds in it.
  struct CopyTask {
    WalkItem::Kind kind;
    std::string from;
    std::string to;
    DirectoryRef directory;  // that holds `from`, as the walk opened it
    std::string name;        // its name there
    OutputTree::Spot spot;   // where it goes
  };

  std::optional<CopyTask> treeItem(const WalkItem& item) {
    const std::string to = outputName(options_, item);
    if (item.kind != WalkItem::Kind::kDirectory) {
      return CopyTask{item.kind, item.path, to, item.directory, item.name,
                      out_.spotOf(belowOutput(item))};
    }
    if (std::optional<IoError> failure = out_.enter(item.below)) {
      console_.notice(failure->what());
      std::lock_guard<std::mutex> hold(mutex_);
      ++totals_.failed;
    }
    return std::nullopt;
  }

  // The walk is over: a file of the tree that a page's result takes the
  // place of (an old outline beside its page) is not copied.
  void walkDone() {
    walkDone_ = true;
    copies_.erase(std::remove_if(copies_.begin(), copies_.end(),
                                 [&](const CopyTask& c) { return outputs_.count(c.to) != 0; }),
                  copies_.end());
  }

  void copy(std::unique_lock<std::mutex>& lock) {
    const CopyTask task = std::move(copies_.front());
    copies_.pop_front();
    ++copying_;
    lock.unlock();
    PageOutcome outcome;
    if (!options_.dryRun) {
      outcome = outcomeWithMemory(task.from, [&] {
        if (task.spot.failure) throw *task.spot.failure;
        const Directory& out = *task.spot.directory;
        if (task.kind == WalkItem::Kind::kLink) {
          fs_.replaceWithLink(out, task.spot.name, fs_.readLink(*task.directory, task.name));
          return;
        }
        // A copy with the file's bits, in place of what stands in the output
        // tree under its name, a link too.
        std::unique_ptr<FileSource> from = fs_.openSource(*task.directory, task.name);
        ReplaceOptions o;
        o.permissions = static_cast<int>(from->info().permissions);
        o.replaceLink = true;
        std::unique_ptr<Replacement> copy = fs_.replaceFile(out, task.spot.name, o);
        copy->copyFrom(*from);
        copy->commit();
      });
      if (!outcome.done()) console_.notice(outcome.notice);
    }
    lock.lock();
    --copying_;
    if (outcome.done()) {
      ++totals_.files;
      ++totals_.copied;
    } else {
      ++totals_.failed;
    }
  }

  // A job that found no memory ends the run at once: the jobs under way
  // end theirs and no page is started or put in place any more.
  bool over() const {
    return (plan_.over() || outOfMemory_) && copying_ == 0 && (stopping_ || copies_.empty());
  }

  // A job that the system gives no more memory beyond its page's stops the
  // run as a stop signal does.
  void workWithMemory() {
    try {
      work();
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(mutex_);
      outOfMemory_ = true;
      stopping_ = true;
      plan_.stop();
      changed_.notify_all();
    }
  }

  void work() {
    SpillingScratchSpace scratch(fs_, kJobScratchInMemory);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      checkStop();
      if (over()) break;
      std::optional<PlanJob> job = plan_.nextJob();
      if (!job) {
        if (walkDone_ && !stopping_ && !copies_.empty()) {
          copy(lock);
          changed();
        } else {
          changed_.wait(lock);
        }
        continue;
      }
      if (job->kind == PlanJob::Kind::kRun) {
        runJob(*job, scratch, lock);
      } else {
        commitJob(*job, lock);
      }
      finish(lock);
      changed();
    }
    changed();
  }

  void runJob(const PlanJob& job, ScratchSpace& scratch, std::unique_lock<std::mutex>& lock) {
    const PlannedPage& planned = plan_.pageOf(job.page);
    const std::string path = planned.path;
    const RunNames names = namesOf(planned);
    const std::uint64_t changesAtStart = plan_.changes();
    lock.unlock();
    PageJob::Options o;
    o.copyBack = options_.copyBack;
    o.dryRun = options_.dryRun;
    o.directory = planned.directory;
    o.resultDirectory = planned.resultDirectory;
    o.runFiles = runFiles_;
    PageWatch watch;
    watch.stop = [this] { return stopping_.load() || (stopSignal_ && stopSignal_() != 0); };
    // A page not folded yet runs with a list the fold may still change; once
    // it has, its results are of no use, though its names still serve.
    if (job.early) {
      watch.outOfDate = [this, changesAtStart] { return changes_.load() != changesAtStart; };
    }
    std::unique_ptr<PageJob> pageJob;
    PageRunReport report;
    try {
      pageJob = std::make_unique<PageJob>(fs_, names, o);
      report = runPage(*pageJob, path, *job.list, scratch, watch);
    } catch (const std::bad_alloc&) {
      // A page too large for the memory left fails alone.
      pageJob.reset();
      report = PageRunReport();
      report.outcome = {PageStatus::kFailed, outOfMemoryNotice(path)};
    }
    if (!report.resultsHeld) pageJob.reset();
    lock.lock();
    plan_.runFinished(job.page, job.list, std::move(report));
    if (pageJob && plan_.holdsResults(job.page)) {
      jobs_[job.page] = std::move(pageJob);
    } else {
      jobs_.erase(job.page);
    }
    if (pageJob) {
      // Results that are not wanted go without the lock.
      lock.unlock();
      pageJob.reset();
      lock.lock();
    }
  }

  void commitJob(const PlanJob& job, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<PageJob> pageJob = std::move(jobs_[job.page]);
    jobs_.erase(job.page);
    lock.unlock();
    PageOutcome outcome = outcomeWithMemory(pageJob->input(), [&] {
      pageJob->commit();
      if (!options_.copyBack && !options_.dryRun && pageJob->changedMeanwhile()) {
        throw FileChanged(pageJob->input());
      }
    });
    if (outcome.status == PageStatus::kChanged && !options_.copyBack) {
      outcome.notice = changedNotice(pageJob->input());
    }
    pageJob.reset();
    lock.lock();
    plan_.commitFinished(job.page, outcome);
  }

  // The plan has moved: the workers look again, and the list's changes are
  // what the runs under way compare with.
  void changed() {
    changes_.store(plan_.changes());
    changed_.notify_all();
  }

  void checkStop() {
    if (stopping_ || !stopSignal_) return;
    if (int s = stopSignal_()) {
      signal_ = s;
      stopping_ = true;
      plan_.stop();
      changed_.notify_all();
    }
  }

  // The pages done, in order, as far as they are: their lines and notices
  // printed by one thread at a time, without the lock while it writes.
  void finish(std::unique_lock<std::mutex>& lock) {
    while (!printing_) {
      std::optional<FinishedPage> f = plan_.nextFinished();
      if (!f) return;
      jobs_.erase(f->page);
      printing_ = true;
      lock.unlock();
      bool outOk = true;
      if (!f->outcome.done()) {
        console_.notice(f->outcome.notice);
      } else {
        for (const FinishedPage::Replaced& r : f->replaced) {
          console_.notice(sharedResultsNotice(r.path, f->path, r.files));
        }
      }
      if (options_.json) {
        outOk = console_.raw(pageJson(*f, options_.dryRun));
      } else if (options_.verbose && f->outcome.done()) {
        std::vector<std::string> replaced;
        for (const FinishedPage::Replaced& r : f->replaced) replaced.push_back(console_.shown(r.path));
        std::vector<std::string> wouldWrite;
        if (options_.dryRun) {
          for (const std::string& file : f->files) wouldWrite.push_back(console_.shown(file));
        }
        outOk = console_.line(
            pageLine(console_.shown(f->path), f->length, f->delivered, replaced, wouldWrite));
      }
      lock.lock();
      printing_ = false;
      if (!f->outcome.done()) {
        ++totals_.failed;
      } else {
        ++totals_.pages;
        totals_.bytesBefore += f->length;
        totals_.bytesAfter += f->delivered;
        totals_.files += f->files.size();
      }
      if (!outOk) {
        // Nothing more is replaced behind an output that failed.
        outFailed_ = true;
        stopping_ = true;
        plan_.stop();
        return;
      }
    }
  }

  FileSystem& fs_;
  const SiteOptions& options_;
  SiteConsole& console_;
  std::function<int()> stopSignal_;
  OutputTree out_;  // only on the run's own thread
  // The run's own files, looked up once: no page may be one of them.
  const std::shared_ptr<const std::vector<FileInfo>> runFiles_;

  std::mutex mutex_;
  std::condition_variable changed_;  // the plan moved, or the run ends
  SitePlan plan_;
  std::map<std::size_t, std::unique_ptr<PageJob>> jobs_;  // results held
  std::atomic<std::uint64_t> changes_{0};                  // of the plan's list
  std::atomic<bool> stopping_{false};
  bool printing_ = false;
  bool walkDone_ = false;
  std::set<std::string> outputs_;  // the names the pages' results go to in the output tree
  std::deque<CopyTask> copies_;
  unsigned copying_ = 0;
  int signal_ = 0;
  bool outFailed_ = false;
  bool outOfMemory_ = false;
  SiteTotals totals_;
};

// The pages for the progress line, with the places that cannot be walked,
// which count as done as well; a stop signal ends the count early, and the
// run right after it.
std::uint64_t countPages(FileSystem& fs, const SiteOptions& options,
                         const std::function<int()>& stopSignal) {
  PageWalk walk(fs, options.paths, ruleOf(options));
  std::uint64_t pages = 0;
  for (WalkItem item; walk.next(item);) {
    if (stopSignal && stopSignal() != 0) break;
    ++pages;
  }
  return pages;
}

}  // namespace

PoolOutcome runPool(FileSystem& fs, const SiteOptions& options, const ExceptionList& loaded,
                    SiteConsole& console, const std::function<int()>& stopSignal,
                    DirectoryRef output, bool progress) {
  SitePool pool(fs, options, loaded, console, stopSignal, std::move(output));
  pool.run(progress ? countPages(fs, options, stopSignal) : 0);
  PoolOutcome outcome;
  outcome.learned = pool.learned();
  outcome.totals = pool.totals();
  outcome.signal = pool.signal();
  outcome.listFileTouched = pool.listFileTouched();
  outcome.outFailed = pool.outFailed();
  outcome.outOfMemory = pool.outOfMemory();
  return outcome;
}

}  // namespace komprix
