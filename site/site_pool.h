// The workers of a site run: the pages of the walk through the plan, each
// page's job on a thread of its own, the output tree's copies, the progress
// line and the page lines in page order.
#ifndef KOMPRIX_SITE_SITE_POOL_H_
#define KOMPRIX_SITE_SITE_POOL_H_

#include <cstddef>
#include <functional>

#include "base/file_system.h"
#include "site/site_options.h"
#include "site/site_report.h"
#include "tags/exception_list.h"

namespace komprix {

/// What a job keeps of a scratch file in memory before it goes to a file:
/// the tag pass sets a page's whole text aside, and most pages fit. With the
/// comment pass's scratch file, a job holds at most twice this.
constexpr std::size_t kJobScratchInMemory = std::size_t{2} << 20;

/// What the pool leaves of a run.
struct PoolOutcome {
  /// The list that the pages done in order leave.
  ExceptionList learned;
  SiteTotals totals;
  /// The stop signal that ended the run, or 0.
  int signal = 0;
  /// Some page done got past komprix's early stops.
  bool listFileTouched = false;
  /// The standard output failed; the run stopped for it.
  bool outFailed = false;
  /// A job found no memory; the run stopped for it.
  bool outOfMemory = false;
};

/// Runs every page of `options.paths` with `options.jobs` jobs, starting from
/// the list `loaded`. `output` is the output tree's directory, held open
/// (null without one or in a dry run); with `progress`, the pages are
/// counted first for the progress line. `stopSignal` (may be null) is asked
/// often, from every thread.
PoolOutcome runPool(FileSystem& fs, const SiteOptions& options, const ExceptionList& loaded,
                    SiteConsole& console, const std::function<int()>& stopSignal,
                    DirectoryRef output, bool progress);

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_POOL_H_
