#include "site/site_plan.h"

#include <algorithm>

#include "tags/single_tag_discovery.h"

namespace komprix {

namespace {

bool sameList(const SharedList& a, const SharedList& b) {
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

bool writes(const PlannedPage& p, const std::string& place) {
  if (p.writesInput && p.input.place == place) return true;
  for (const PlannedFile& f : p.results) {
    if (f.place == place) return true;
  }
  return false;
}

// Pages conflict when they share a file: one's input is the other's input
// or a file the other writes, or they write to the same place.
bool conflict(const PlannedPage& a, const PlannedPage& b) {
  if (a.input.place == b.input.place) return true;
  if (writes(a, b.input.place) || writes(b, a.input.place)) return true;
  for (const PlannedFile& f : a.results) {
    if (writes(b, f.place)) return true;
  }
  return false;
}

}  // namespace

struct SitePlan::Slot {
  std::size_t page = 0;
  PlannedPage planned;
  /// Set when the page failed.
  std::optional<PageOutcome> failure;
  /// The list of a run that failed before the page was folded; null for a
  /// failure that no list can mend.
  SharedList failedWith;
  bool started = false;    // a run was handed out
  bool busy = false;       // a job of it runs
  bool runEarly = false;   // the job running ran before the page was folded
  bool ownRun = false;     // the fold waits for a run with the page's own list
  bool ran = false;        // results made with `ranWith` are held
  bool committed = false;  // its results are in place
  bool opened = false;
  std::optional<TagNames> names;     // of its first complete run
  std::vector<std::string> singles;  // the single tags among them
  SharedList ranWith;
  SharedList seen;   // as of this page, once folded
  SharedList after;  // with what this page teaches
  std::uint64_t length = 0;
  std::uint64_t delivered = 0;
  std::uint64_t outline = 0;
  std::vector<std::string> files;
  /// Earlier pages it conflicts with that were not done when it came.
  std::vector<std::size_t> blockers;
  /// Earlier pages that wrote a place this page's results are written to.
  std::vector<FinishedPage::Replaced> replaces;

  bool failed() const { return failure.has_value(); }
  bool teaches() const { return after != seen; }
};

SitePlan::SitePlan(const ExceptionList& loaded, std::size_t window)
    : window_(window == 0 ? 1 : window),
      tentative_(std::make_shared<const ExceptionList>(loaded)),
      done_(tentative_) {}

SitePlan::~SitePlan() = default;

SitePlan::Slot* SitePlan::find(std::size_t page) {
  for (auto& s : slots_) {
    if (s->page == page) return s.get();
  }
  return nullptr;
}

const SitePlan::Slot* SitePlan::find(std::size_t page) const {
  for (const auto& s : slots_) {
    if (s->page == page) return s.get();
  }
  return nullptr;
}

void SitePlan::addPage(PlannedPage page) {
  auto slot = std::make_unique<Slot>();
  slot->page = added_++;
  if (!page.failure.empty()) {
    slot->failure = PageOutcome{PageStatus::kFailed, page.failure};
  } else {
    for (const auto& earlier : slots_) {
      if (!earlier->committed && !earlier->failed() && conflict(earlier->planned, page)) {
        slot->blockers.push_back(earlier->page);
      }
    }
    // Whose results its results replace, as one run after another would.
    for (const PlannedFile& f : page.results) {
      auto it = writers_.find(f.place);
      if (it != writers_.end()) {
        auto same = std::find_if(slot->replaces.begin(), slot->replaces.end(),
                                 [&](const FinishedPage::Replaced& r) {
                                   return r.page == it->second.first;
                                 });
        if (same == slot->replaces.end()) {
          slot->replaces.push_back(FinishedPage::Replaced{it->second.first, it->second.second, {}});
          same = slot->replaces.end() - 1;
        }
        same->files.push_back(f.name);
      }
      writers_[f.place] = {slot->page, page.path};
    }
  }
  slot->planned = std::move(page);
  slots_.push_back(std::move(slot));
  fold();
}

bool SitePlan::blocked(const Slot& s) const {
  for (std::size_t b : s.blockers) {
    const Slot* earlier = find(b);
    if (earlier != nullptr && !earlier->committed && !earlier->failed()) return true;
  }
  return false;
}

std::optional<PlanJob> SitePlan::nextJob() {
  if (stopping_) return std::nullopt;
  auto run = [this](Slot& s, const SharedList& list) {
    s.started = true;
    s.busy = true;
    s.runEarly = !s.seen;
    ++busy_;
    PlanJob job;
    job.kind = PlanJob::Kind::kRun;
    job.page = s.page;
    job.list = list;
    job.early = s.runEarly;
    return job;
  };
  // First what holds back the fold, then results to put in place, then what
  // holds those back, then a page not started yet.
  if (folded_ < slots_.size()) {
    Slot& s = *slots_[folded_];
    if (s.ownRun && !s.busy && !blocked(s)) {
      s.ownRun = false;
      return run(s, tentative_);
    }
  }
  if (Slot* s = commitCandidate()) {
    s->busy = true;
    ++busy_;
    PlanJob job;
    job.kind = PlanJob::Kind::kCommit;
    job.page = s->page;
    return job;
  }
  if (Slot* s = rerunCandidate()) return run(*s, s->seen);
  for (auto& s : slots_) {
    if (!s->started && !s->failed() && !blocked(*s)) {
      // A page not folded yet runs with a list the fold may still change.
      return run(*s, s->seen ? s->seen : tentative_);
    }
  }
  return std::nullopt;
}

// The first page folded that has no results made with the list it has seen.
SitePlan::Slot* SitePlan::rerunCandidate() {
  for (std::size_t i = 0; i < folded_; ++i) {
    Slot& s = *slots_[i];
    if (!s.busy && s.started && !s.failed() && !s.committed &&
        (!s.ran || !sameList(s.ranWith, s.seen)) && !blocked(s)) {
      return &s;
    }
  }
  return nullptr;
}

// The first page whose results may be put in place now: made with the list
// it has seen, and no page in front of it that teaches still unfinished.
SitePlan::Slot* SitePlan::commitCandidate() {
  for (std::size_t i = 0; i < folded_; ++i) {
    Slot& s = *slots_[i];
    if (s.committed) continue;
    if (!s.busy && !s.failed() && s.ran && sameList(s.ranWith, s.seen) && !blocked(s)) return &s;
    // Nothing behind a page that teaches before that page is in place.
    if (s.teaches()) return nullptr;
  }
  return nullptr;
}

void SitePlan::runFinished(std::size_t page, const SharedList& list, PageRunReport report) {
  Slot* found = find(page);
  if (found == nullptr) return;
  Slot& slot = *found;
  slot.busy = false;
  --busy_;
  if (report.outcome.status == PageStatus::kStopped) return;
  slot.opened = report.opened;
  slot.ran = false;
  if (!report.outcome.done()) {
    slot.failure = std::move(report.outcome);
    if (slot.runEarly) slot.failedWith = list;
    fold();
    return;
  }
  if (!slot.names) {
    slot.names = std::move(report.names);
    slot.singles = std::move(report.singles);
  } else if (!sameNames(*slot.names, report.names)) {
    // What it teaches was folded from the first run's names.
    slot.failure = PageOutcome{PageStatus::kChanged, changedNotice(slot.planned.path)};
    fold();
    return;
  }
  if (report.resultsHeld) {
    slot.ran = true;
    slot.ranWith = list;
    slot.length = report.length;
    slot.delivered = report.delivered;
    slot.outline = report.outline;
    slot.files = std::move(report.files);
  }
  // Without results it runs again once the fold has passed it.
  fold();
}

void SitePlan::commitFinished(std::size_t page, const PageOutcome& outcome) {
  Slot* found = find(page);
  if (found == nullptr) return;
  Slot& s = *found;
  s.busy = false;
  --busy_;
  if (outcome.done()) {
    s.committed = true;
  } else {
    s.failure = outcome;
    s.ran = false;
  }
  fold();
}

const PlannedPage& SitePlan::pageOf(std::size_t page) const {
  static const PlannedPage none;
  const Slot* s = find(page);
  return s != nullptr ? s->planned : none;
}

bool SitePlan::holdsResults(std::size_t page) const {
  const Slot* s = find(page);
  return s != nullptr && s->ran && !s->failed() && !s->committed;
}

void SitePlan::fold() {
  while (folded_ < slots_.size()) {
    Slot& s = *slots_[folded_];
    if (!s.names && !s.failed()) break;  // its first run goes on
    if (s.failed() && s.failedWith && !sameList(s.failedWith, tentative_)) {
      // It failed with another list than its own, perhaps for it (an
      // outline too large): its own list decides.
      s.failure.reset();
      s.failedWith.reset();
      s.ownRun = true;
      break;
    }
    s.seen = tentative_;
    s.after = tentative_;
    if (!s.failed() && mayTeach(s)) {
      // The real discovery, on a copy: what komprix would add for this page
      // and this list.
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
// teaches nothing, which spares the copy of the list.
bool SitePlan::mayTeach(const Slot& s) const {
  if (s.names->overflowed()) return false;
  for (const std::string& name : s.singles) {
    if (!tentative_->contains(name)) return true;
  }
  return false;
}

// The front page was folded as teaching and failed after all, and no page
// behind it is in place yet: the fold is made again from it, without it.
void SitePlan::refoldWithout(std::size_t front) {
  Slot& s = *slots_[front];
  s.after = s.seen;
  tentative_ = s.seen;
  ++changes_;
  for (std::size_t i = front + 1; i < folded_; ++i) {
    slots_[i]->seen.reset();
    slots_[i]->after.reset();
  }
  folded_ = front + 1;
  fold();
}

std::optional<FinishedPage> SitePlan::nextFinished() {
  if (folded_ == 0) return std::nullopt;
  Slot& s = *slots_.front();
  if (s.busy || (!s.committed && !s.failed())) return std::nullopt;
  if (s.failed() && s.teaches()) refoldWithout(0);
  FinishedPage f;
  f.page = s.page;
  f.path = s.planned.path;
  if (s.failed()) {
    f.outcome = *s.failure;
    failed_.insert(s.page);
  } else {
    done_ = s.after;
    f.length = s.length;
    f.delivered = s.delivered;
    f.outline = s.outline;
    f.files = s.files;
    for (const FinishedPage::Replaced& r : s.replaces) {
      if (failed_.count(r.page) == 0) f.replaced.push_back(r);
    }
  }
  listFileTouched_ = listFileTouched_ || s.opened;
  slots_.pop_front();
  --folded_;
  return f;
}

bool SitePlan::over() const {
  if (busy_ > 0) return false;
  return stopping_ || (walkDone_ && slots_.empty());
}

}  // namespace komprix
