// A whole site in one run: every page through komprix's passes, in parallel,
// with the results that page-by-page runs of komprix in the current
// directory would leave.
#ifndef KOMPRIX_SITE_SITE_RUN_H_
#define KOMPRIX_SITE_SITE_RUN_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "site/site_report.h"

namespace komprix {

/// What the process gives a run.
struct SiteProcess {
  /// The signal that asks the run to stop (SIGINT, SIGTERM, SIGHUP), or 0;
  /// asked from every thread, often. Null: never.
  std::function<int()> stopSignal;
  /// The default number of jobs.
  unsigned cores = 1;
  /// Standard input read to its end (for "-"), its bytes kept in `scratch`.
  std::function<std::unique_ptr<FileSource>(ScratchSpace& scratch)> readInput;
};

struct SiteOutcome {
  /// 0 when every page was done, 1 after a failure, 2 for a usage error.
  int status = 0;
  /// The signal that stopped the run, or 0; the process should then end as
  /// that signal would have, once the run has returned.
  int signal = 0;
};

/// The whole run for the program's arguments (without the program's name),
/// over the files of `fs`.
///
/// The pages are taken in the byte order of their paths. A page's results
/// depend on the exception list as the pages before it leave it, and what a
/// page teaches depends only on its tag names and that list; so every page
/// runs at once with the list known when it starts, and is run again when
/// pages before it, folded in order, turned out to teach what that list
/// lacked. A page's teaching counts once its results are in place, and no
/// page behind it is put in place before: a page that fails teaches
/// nothing, and every later page is run with the list that the pages done
/// before it leave. Pages with the same result files are put in place in
/// their order; the page lines, the notices and what was learned follow the
/// page order.
SiteOutcome runSite(FileSystem& fs, const std::vector<std::string>& arguments,
                    const SiteStreams& streams, const SiteProcess& process);

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_RUN_H_
