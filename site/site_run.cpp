#include "site/site_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/console.h"
#include "core/page_pipeline.h"
#include "driver/run_report.h"
#include "driver/run_sequence.h"
#include "site/page_walk.h"
#include "site/site_options.h"
#include "site/site_report.h"
#include "base/spilling_scratch.h"
#include "tags/exception_list.h"
#include "tags/single_tag_discovery.h"

namespace komprix {

namespace {

using List = std::shared_ptr<const ExceptionList>;

// What a job keeps of a scratch file in memory before it goes to a file:
// the tag pass sets a page's whole text aside, and most pages fit. With the
// comment pass's scratch file, a job holds at most twice this.
constexpr std::size_t kScratchInMemory = std::size_t{2} << 20;

// More pages in flight than jobs, so that a long page, which holds back the
// fold and the pages done behind it, does not leave the other jobs idle at
// once; a page in flight holds two or three files open, and 200 of them
// stay well within the usual limit of 1024.
std::size_t windowFor(unsigned jobs) {
  return std::min<std::size_t>(4 * static_cast<std::size_t>(jobs) + 8, 200);
}

bool sameList(const List& a, const List& b) {
  if (a == b) return true;
  if (a->count() != b->count()) return false;
  for (std::size_t i = 1; i <= a->count(); ++i) {
    if (a->entry(i) != b->entry(i)) return false;
  }
  return true;
}

bool sameNames(const TagNames& a, const TagNames& b) {
  return a.overflowed() == b.overflowed() && a.names() == b.names();
}

// ---------------------------------------------------------------------------
// One page through the passes.

// What a run of a page watches. A page runs before the pages in front of
// it are folded, with the list known then. Once the fold has changed that
// list, the run's results cannot be used, but its tag names still serve
// the fold, for they do not depend on the list: the run goes on without
// writing its results, which with a list that lacks the page's single tags
// can grow many times the page's size (and fail for that).
struct RunGuard {
  const std::function<bool()>& stop;
  /// Counts the changes of the list; null when the run's list is final.
  const std::atomic<std::uint64_t>* changes = nullptr;
  std::uint64_t changesAtStart = 0;

  bool outOfDate() const { return changes != nullptr && changes->load() != changesAtStart; }
};

class StoppableSource : public ByteSource {
 public:
  StoppableSource(ByteSource& inner, const RunGuard& guard) : inner_(inner), guard_(guard) {}
  std::uint64_t length() const override { return inner_.length(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (guard_.stop()) throw Stopped();
    return inner_.readAt(offset, buffer, size);
  }

 private:
  ByteSource& inner_;
  const RunGuard& guard_;
};

// A result's bytes, passed on until the run's list is out of date, then
// dropped.
class GuardedSink : public ByteSink {
 public:
  GuardedSink(ByteSink& inner, const RunGuard& guard, bool& dropped)
      : inner_(inner), guard_(guard), dropped_(dropped) {}
  void write(const char* data, std::size_t size) override {
    if (!dropped_ && guard_.outOfDate()) dropped_ = true;
    if (!dropped_) inner_.write(data, size);
  }
  void close() override {
    if (!dropped_) inner_.close();
  }

 private:
  ByteSink& inner_;
  const RunGuard& guard_;
  bool& dropped_;
};

// The files a page delivers, written while its passes run and put in place,
// in komprix's order, only by commit(): the compressed text, the outline,
// and with --copy the page itself, which keeps its owner and is on the disk
// before it replaces the page.
class PageResults {
 public:
  PageResults(FileSystem& fs, const RunNames& names, const std::string& page, bool copyBack) {
    text_ = fs.replaceFile(names.resultName, ReplaceOptions());
    outline_ = fs.replaceFile(names.tagListName, ReplaceOptions());
    if (copyBack) {
      ReplaceOptions replacePage;
      replacePage.durable = true;
      replacePage.keepOwner = true;
      page_ = fs.replaceFile(page, replacePage);
    }
    delivered_.add(text_.get());
    delivered_.add(page_.get());
  }
  /// The sinks of the passes, which write nothing more once `guard` finds
  /// the run out of date, and set `dropped` then.
  PageSinks sinks(const RunGuard& guard, bool& dropped) {
    guardedText_ = std::make_unique<GuardedSink>(delivered_, guard, dropped);
    guardedOutline_ = std::make_unique<GuardedSink>(*outline_, guard, dropped);
    PageSinks sinks;
    sinks.delivered = guardedText_.get();
    sinks.outline = guardedOutline_.get();
    return sinks;
  }
  /// What commit() can do before its turn, on the job's own time: the page
  /// on the disk.
  void prepare() {
    if (page_) page_->prepare();
  }
  void commit() {
    text_->commit();
    outline_->commit();
    if (page_) page_->commit();
  }

 private:
  std::unique_ptr<Replacement> text_;
  std::unique_ptr<Replacement> outline_;
  std::unique_ptr<Replacement> page_;
  TeeSink delivered_;
  std::unique_ptr<GuardedSink> guardedText_;
  std::unique_ptr<GuardedSink> guardedOutline_;
};

struct PageRun {
  std::string failure;  // the notice, when the page failed
  bool stopped = false;
  /// Its list went out of date: it has its figures, but no results.
  bool dropped = false;
  /// The page got past komprix's early stops (missing, empty, one of its own
  /// files): komprix would have loaded the list file by then.
  bool opened = false;
  std::uint64_t length = 0;
  PageFigures figures;
  /// The names that discovery may learn, whatever the list.
  std::vector<std::string> singles;
  std::unique_ptr<PageResults> results;
};

// A page that its own results would replace, or the list file itself, is
// refused as komprix refuses it.
void refuseOwnFiles(FileSystem& fs, const RunNames& names, const std::string& page,
                    bool copyBack) {
  const FileInfo in = fs.fileInfo(page);
  auto same = [&](const std::string& name) {
    try {
      return fs.fileInfo(name).sameFile(in);
    } catch (const IoError&) {
      return false;  // a name that cannot be looked at is no danger here
    }
  };
  if (same(names.tagListName)) throw IoError(names.tagListName, FileAction::kCreate, kIsTheInput);
  if (!copyBack && same(names.resultName)) {
    throw IoError(names.resultName, FileAction::kCreate, kIsTheInput);
  }
  if (same(kExceptionFile)) throw IoError(kExceptionFile, FileAction::kCreate, kIsTheInput);
}

PageRun runPage(FileSystem& fs, ScratchSpace& scratch, const std::string& page,
                const ExceptionList& list, bool copyBack, const RunGuard& guard) {
  PageRun run;
  const RunNames names = deriveNames(page);
  try {
    refuseOwnFiles(fs, names, page, copyBack);
    std::unique_ptr<ByteSource> source = fs.openSource(page);
    run.length = source->length();
    if (run.length == 0) {
      run.failure = page + ": ist leer";
      return run;
    }
    run.opened = true;
    run.results = std::make_unique<PageResults>(fs, names, page, copyBack);
    StoppableSource input(*source, guard);
    run.figures = compressPage(input, list, run.results->sinks(guard, run.dropped), scratch);
    if (run.dropped) {
      run.results.reset();
    } else {
      run.results->prepare();
    }
    const TagNames& tags = run.figures.tags.names;
    const std::vector<bool> single = SingleTagDiscovery::classify(tags);
    for (std::size_t i = 0; i < single.size(); ++i) {
      if (single[i]) run.singles.push_back(tags.names()[i]);
    }
  } catch (const IoError& e) {
    run.failure = e.what();
    run.results.reset();
  } catch (const Stopped&) {
    run.stopped = true;
    run.results.reset();
  } catch (const std::bad_alloc&) {
    run.failure = page + ": nicht genug Speicher";
    run.results.reset();
  }
  return run;
}

// ---------------------------------------------------------------------------
// The pages in flight, from the first not yet done on.
//
// The fold runs over them in page order: it takes each page as soon as its
// tag names are known, notes the list as of that page (`seen`) and what the
// page adds to it (`after`), assuming that the page will succeed. A page
// whose first run failed with another list than its own is run with its own
// list when the fold reaches it, since the failure may have been the list's.
// A page's results are put in place once they were made with the list it
// has seen, and neither a page with the same BASE nor a page that teaches is
// unfinished before it: so pages that share result files are put in place in
// their order, and when a page that teaches fails after all, no page behind
// it is in place yet. The fold is then made again from it, without what it
// would have taught, and the pages behind it run again where their list
// changed. The pages are done, their lines printed and what they taught
// kept, in page order.

struct Slot {
  std::string path;
  std::string base;     // of its result files
  std::string failure;  // set when the page failed
  /// The list of the run that failed, when the page was not folded yet;
  /// null for a failure that no list can mend.
  List failedWith;
  bool busy = false;       // a worker runs it or puts it in place
  bool ownRun = false;     // the fold waits for a run with the page's own list
  bool ran = false;        // results made with `ranWith` are held
  bool committed = false;  // its results are in place
  bool opened = false;
  std::optional<TagNames> names;     // of its first complete run
  std::vector<std::string> singles;  // the single tags among them
  List ranWith;
  List seen;   // as of this page, once folded
  List after;  // with what this page teaches
  std::uint64_t length = 0;
  std::uint64_t delivered = 0;
  std::unique_ptr<PageResults> results;

  bool failed() const { return !failure.empty(); }
  bool teaches() const { return after != seen; }
};

class SiteScheduler {
 public:
  SiteScheduler(FileSystem& fs, const SiteOptions& options, const ExceptionList& loaded,
                SiteConsole& console, const SiteProcess& process)
      : fs_(fs),
        options_(options),
        console_(console),
        stopSignal_(process.stopSignal),
        walk_(fs, options.paths),
        window_(windowFor(options.jobs)),
        tentative_(std::make_shared<const ExceptionList>(loaded)),
        done_(tentative_) {
    stop_ = [this] { return stopping_.load() || (stopSignal_ && stopSignal_() != 0); };
  }

  /// Runs every page; `all` is the number of pages for the progress line (0
  /// when unknown).
  void run(std::uint64_t all) {
    std::vector<std::thread> workers;
    left_ = options_.jobs;
    for (unsigned i = 0; i < options_.jobs; ++i) {
      // As many jobs as the system gives threads for, at least one.
      try {
        workers.emplace_back([this] { workWithMemory(); });
      } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        left_ -= options_.jobs - i;
        if (workers.empty()) throw;
        break;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    console_.progress(progressText(0, all, 0, 0.0));
    {
      // Five times a second: the progress line, and a look for a signal
      // while every job may be waiting.
      std::unique_lock<std::mutex> lock(mutex_);
      while (left_ > 0) {
        ended_.wait_for(lock, std::chrono::milliseconds(200));
        checkStop();
        const std::uint64_t pages = totals_.pages + totals_.failed;
        const std::uint64_t bytes = totals_.bytesBefore;
        lock.unlock();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        console_.progress(progressText(pages, all, bytes, elapsed.count()));
        lock.lock();
      }
    }
    for (std::thread& t : workers) t.join();
    console_.clearProgress();
  }

  const SiteTotals& totals() const { return totals_; }
  /// The list that the pages done in order leave.
  const ExceptionList& learned() const { return *done_; }
  /// Some page done got past komprix's early stops.
  bool listFileTouched() const { return listFileTouched_; }
  int signal() const { return signal_; }
  /// The standard output failed; the run stopped for it.
  bool outFailed() const { return outFailed_; }
  /// A job found no memory; the run stopped for it.
  bool outOfMemory() const { return outOfMemory_; }

 private:
  // A job that the system gives no more memory stops the run as a stop
  // signal does: no page is started or put in place any more.
  void workWithMemory() {
    try {
      work();
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(mutex_);
      outOfMemory_ = true;
      stopping_ = true;
      --left_;
      ended_.notify_all();
      work_.notify_all();
    }
  }

  void work() {
    SpillingScratchSpace scratch(fs_, kScratchInMemory);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      checkStop();
      if (stopping_) break;
      // First what holds back the fold, then results to put in place, then
      // what holds those back, then a new page.
      Slot* slot = nullptr;
      List list;
      if (folded_ < slots_.size() && slots_[folded_]->ownRun && !slots_[folded_]->busy) {
        slot = slots_[folded_].get();
        slot->ownRun = false;
        list = tentative_;
      } else if (Slot* ready = commitCandidate()) {
        commit(*ready, lock);
        continue;
      } else if ((slot = rerunCandidate()) != nullptr) {
        list = slot->seen;
      } else if (!walkDone_ && slots_.size() < window_) {
        WalkItem item;
        if (!walk_.next(item)) {
          walkDone_ = true;
          advance(lock);
          continue;
        }
        slots_.push_back(std::make_unique<Slot>());
        slot = slots_.back().get();
        slot->path = std::move(item.path);
        slot->base = deriveNames(slot->path).baseName;
        slot->failure = std::move(item.failure);
        if (slot->failed()) {
          advance(lock);
          continue;
        }
        list = tentative_;
      } else if (walkDone_ && slots_.empty()) {
        break;
      } else {
        work_.wait(lock);
        continue;
      }
      slot->busy = true;
      // A page not folded yet runs with a list the fold may still change.
      const bool early = !slot->seen;
      RunGuard guard{stop_, early ? &changes_ : nullptr, changes_.load()};
      lock.unlock();
      PageRun run = runPage(fs_, scratch, slot->path, *list, options_.copyBack, guard);
      lock.lock();
      slot->busy = false;
      take(*slot, std::move(run), list, early);
      advance(lock);
    }
    --left_;
    ended_.notify_all();
    work_.notify_all();
  }

  void checkStop() {
    if (stopping_ || !stopSignal_) return;
    if (int s = stopSignal_()) {
      signal_ = s;
      stopping_ = true;
      work_.notify_all();
    }
  }

  // The first page folded that has no results made with the list it has
  // seen.
  Slot* rerunCandidate() {
    for (std::size_t i = 0; i < folded_; ++i) {
      Slot& s = *slots_[i];
      if (!s.busy && !s.failed() && !s.committed && (!s.ran || !sameList(s.ranWith, s.seen))) {
        return &s;
      }
    }
    return nullptr;
  }

  // The first page whose results may be put in place now.
  Slot* commitCandidate() {
    std::vector<const std::string*> unfinished;  // bases of pages before
    for (std::size_t i = 0; i < folded_; ++i) {
      Slot& s = *slots_[i];
      if (s.committed) continue;
      const bool sameBase = std::any_of(unfinished.begin(), unfinished.end(),
                                        [&](const std::string* b) { return *b == s.base; });
      if (!s.busy && !s.failed() && s.ran && !sameBase && sameList(s.ranWith, s.seen)) {
        return &s;
      }
      // Nothing behind a page that teaches before that page is in place.
      if (s.teaches()) return nullptr;
      if (!s.failed()) unfinished.push_back(&s.base);
    }
    return nullptr;
  }

  void commit(Slot& s, std::unique_lock<std::mutex>& lock) {
    s.busy = true;
    lock.unlock();
    std::string failure;
    try {
      s.results->commit();
    } catch (const IoError& e) {
      failure = e.what();
    }
    s.results.reset();
    lock.lock();
    s.busy = false;
    if (failure.empty()) {
      s.committed = true;
    } else {
      s.failure = std::move(failure);
      s.ran = false;
    }
    advance(lock);
  }

  void take(Slot& slot, PageRun run, const List& list, bool early) {
    if (run.stopped) return;
    slot.opened = run.opened;
    slot.results.reset();
    slot.ran = false;
    if (!run.failure.empty()) {
      slot.failure = std::move(run.failure);
      if (early) slot.failedWith = list;
      return;
    }
    if (!slot.names) {
      slot.names = std::move(run.figures.tags.names);
      slot.singles = std::move(run.singles);
    } else if (!sameNames(*slot.names, run.figures.tags.names)) {
      // What it teaches was folded from the first run's names.
      slot.failure = slot.path + ": hat sich waehrend des Laufs geaendert";
      return;
    }
    if (run.dropped) return;  // it runs again once the fold has passed it
    slot.ran = true;
    slot.ranWith = list;
    slot.results = std::move(run.results);
    slot.length = run.length;
    slot.delivered = static_cast<std::uint64_t>(run.figures.comments.measuredLength);
  }

  void advance(std::unique_lock<std::mutex>& lock) {
    fold();
    finish(lock);
    work_.notify_all();
  }

  void fold() {
    while (folded_ < slots_.size()) {
      Slot& s = *slots_[folded_];
      if (!s.names && !s.failed()) break;  // its first run goes on
      if (s.failed() && s.failedWith && !sameList(s.failedWith, tentative_)) {
        // It failed with another list than its own, perhaps for it (an
        // outline too large): its own list decides.
        s.failure.clear();
        s.failedWith.reset();
        s.ownRun = true;
        break;
      }
      s.seen = tentative_;
      s.after = tentative_;
      if (!s.failed() && mayTeach(s)) {
        // The real discovery, on a copy, with its boxes and its save left
        // out: what komprix would add for this page and this list.
        ExceptionList grown = *tentative_;
        if (!SingleTagDiscovery::run(*s.names, grown).added.empty()) {
          s.after = std::make_shared<const ExceptionList>(std::move(grown));
          ++changes_;
        }
      }
      tentative_ = s.after;
      ++folded_;
    }
  }

  // Discovery adds only single tags that the list lacks, and nothing for a
  // page whose names overflowed: a page whose single tags the list holds
  // teaches nothing, which spares the copy of the list under the lock.
  bool mayTeach(const Slot& s) const {
    if (s.names->overflowed()) return false;
    for (const std::string& name : s.singles) {
      if (!tentative_->contains(name)) return true;
    }
    return false;
  }

  // The pages done, in order, as far as they are: their lines and notices
  // printed (one thread at a time, without the lock while it writes), what
  // they taught kept.
  void finish(std::unique_lock<std::mutex>& lock) {
    while (!printing_ && folded_ > 0) {
      Slot& s = *slots_.front();
      if (s.busy || (!s.committed && !s.failed())) return;
      if (s.failed() && s.teaches()) {
        // It was folded as teaching, and no page behind it is in place:
        // fold again from here without it.
        s.after = s.seen;
        tentative_ = s.seen;
        ++changes_;
        for (std::size_t i = 1; i < folded_; ++i) {
          slots_[i]->seen.reset();
          slots_[i]->after.reset();
        }
        folded_ = 1;
        fold();
      }
      printing_ = true;
      lock.unlock();
      bool outOk = true;
      if (s.failed()) {
        console_.notice(s.failure);
      } else if (options_.verbose) {
        outOk = console_.write(
            [&](Console& c) { writePageLine(c, s.path, s.length, s.delivered); });
      }
      lock.lock();
      printing_ = false;
      if (s.failed()) {
        ++totals_.failed;
      } else {
        done_ = s.after;
        ++totals_.pages;
        totals_.bytesBefore += s.length;
        totals_.bytesAfter += s.delivered;
      }
      listFileTouched_ = listFileTouched_ || s.opened;
      slots_.pop_front();
      --folded_;
      if (!outOk) {
        // Nothing more is replaced behind an output that failed.
        outFailed_ = true;
        stopping_ = true;
        return;
      }
    }
  }

  FileSystem& fs_;
  const SiteOptions& options_;
  SiteConsole& console_;
  std::function<int()> stopSignal_;
  std::function<bool()> stop_;
  PageWalk walk_;
  const std::size_t window_;

  std::mutex mutex_;
  std::condition_variable work_;   // work to take, or the end
  std::condition_variable ended_;  // a worker ended
  std::deque<std::unique_ptr<Slot>> slots_;
  std::size_t folded_ = 0;  // slots_[0, folded_) are folded
  List tentative_;          // the list after the folded pages
  std::atomic<std::uint64_t> changes_{0};  // of tentative_
  List done_;               // the list after the pages done
  bool walkDone_ = false;
  bool printing_ = false;
  std::atomic<bool> stopping_{false};
  int signal_ = 0;
  bool outFailed_ = false;
  bool outOfMemory_ = false;
  unsigned left_ = 0;
  SiteTotals totals_;
  bool listFileTouched_ = false;
};

// The pages for the progress line, with the places that cannot be walked,
// which count as done as well; a stop signal ends the count early, and the
// run right after it.
std::uint64_t countPages(FileSystem& fs, const std::vector<std::string>& paths,
                         const SiteProcess& process) {
  PageWalk walk(fs, paths);
  std::uint64_t pages = 0;
  for (WalkItem item; walk.next(item);) {
    if (process.stopSignal && process.stopSignal() != 0) break;
    ++pages;
  }
  return pages;
}

}  // namespace

SiteOutcome runSite(FileSystem& fs, const std::vector<std::string>& arguments,
                    const SiteStreams& streams, const SiteProcess& process) {
  SiteOutcome outcome;
  const ParsedOptions parsed = parseSiteOptions(arguments, process.cores);
  const SiteOptions& options = parsed.options;
  if (!parsed.error.empty()) {
    streams.err << "komprix-site: " << parsed.error << '\n' << siteUsageHint();
    streams.err.flush();
    outcome.status = 2;
    return outcome;
  }
  if (options.help || options.version) {
    streams.out << (options.help ? siteHelpText() : siteVersionText());
    streams.out.flush();
    outcome.status = streams.out ? 0 : 1;
    return outcome;
  }

  const bool progress = streams.errIsTerminal && !options.quiet;
  SiteConsole console(streams, progress);
  try {
    // komprix's lock: the two never run in one directory at the same time.
    std::unique_ptr<Lock> lock = fs.lockDirectory(".", [&] {
      console.notice("warte auf einen anderen Lauf in " + fs.currentDirectory());
    });

    // The list as komprix loads it. A list file of length 0 is left until a
    // page gets as far as komprix's load, which removes it.
    ExceptionList loaded;
    const FileInfo listFile = fs.fileInfo(kExceptionFile);
    const bool emptyListFile = listFile.kind == FileInfo::Kind::kRegular && listFile.size == 0;
    if (!emptyListFile) loaded.load(fs, kExceptionFile);
    if (loaded.skipped() > 0) console.notice(skippedEntriesNotice(kExceptionFile, loaded.skipped()));

    SiteScheduler scheduler(fs, options, loaded, console, process);
    scheduler.run(progress ? countPages(fs, options.paths, process) : 0);

    const ExceptionList& learned = scheduler.learned();
    outcome.signal = scheduler.signal();
    outcome.status = scheduler.totals().failed > 0 ? 1 : 0;
    if (learned.count() > loaded.count()) {
      learned.save(fs, kExceptionFile, [&] { console.notice(listLockNotice(kExceptionFile)); });
    } else if (emptyListFile && scheduler.listFileTouched()) {
      fs.removeFile(kExceptionFile);
    }
    if (scheduler.outOfMemory()) {
      console.notice("nicht genug Speicher");
      outcome.status = 1;
      return outcome;
    }
    if (scheduler.outFailed()) {
      console.notice(console.outFailure());
      outcome.status = 1;
      return outcome;
    }
    if (outcome.signal != 0) return outcome;
    if (!options.quiet) {
      std::vector<std::string> added;
      for (std::size_t i = loaded.count() + 1; i <= learned.count(); ++i) {
        added.push_back(learned.entry(i));
      }
      if (!console.write([&](Console& c) { writeSummary(c, scheduler.totals(), added); })) {
        console.notice(console.outFailure());
        outcome.status = 1;
      }
    }
  } catch (const IoError& e) {
    console.notice(e.what());
    outcome.status = 1;
  } catch (const Stopped&) {
    // A signal that ended a wait is no failure of its own.
    outcome.signal = process.stopSignal ? process.stopSignal() : 0;
    outcome.status = 1;
  }
  return outcome;
}

}  // namespace komprix
