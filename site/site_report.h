// What komprix-site tells: a line per page, the summary, the progress line.
// German and plain ASCII, in komprix's pieces on an 80-column console.
#ifndef KOMPRIX_SITE_SITE_REPORT_H_
#define KOMPRIX_SITE_SITE_REPORT_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/console.h"

namespace komprix {

/// Where a run writes: the summary and the page lines to `out`, the notices
/// and the progress line to `err`.
using SiteStreams = RunStreams;

/// The console of a run, for its threads: page lines and the summary on
/// standard output, notices and the progress line on standard error. The
/// progress line is cleared before anything else is written, and drawn again
/// at the next tick.
class SiteConsole {
 public:
  /// `progress`: whether the progress line is drawn at all.
  SiteConsole(const SiteStreams& streams, bool progress);

  /// "komprix-site: TEXT" on standard error, its control bytes escaped on a
  /// terminal.
  void notice(const std::string& text);
  /// Runs `write` on the standard output's console; false when the output
  /// could not be written.
  bool write(const std::function<void(Console&)>& write);
  /// Draws the progress line in place of the last.
  void progress(const std::string& text);
  void clearProgress();
  /// The notice for an output that could not be written.
  std::string outFailure() const;

 private:
  void clearLocked();

  const SiteStreams& streams_;
  Console out_;
  bool progress_;
  bool shown_ = false;
  std::mutex mutex_;
};

/// The sums of a run.
struct SiteTotals {
  std::uint64_t pages = 0;        // pages compressed
  std::uint64_t failed = 0;       // pages, and places of the walk, that failed
  std::uint64_t bytesBefore = 0;  // the pages' lengths
  std::uint64_t bytesAfter = 0;   // the lengths of their .kpt
};

/// "PATH: 1000 Bytes, .kpt 800 Bytes, gespart  20.00%." (-v).
void writePageLine(Console& console, const std::string& path, std::uint64_t before,
                   std::uint64_t after);

/// The summary: the pages, their bytes before and after, what was saved,
/// the pages that failed, and the single tags learned, in order.
void writeSummary(Console& console, const SiteTotals& totals,
                  const std::vector<std::string>& learned);

/// The progress line, without its line end: pages done of all (`all` 0 while
/// unknown), MB and MB/s.
std::string progressText(std::uint64_t done, std::uint64_t all, std::uint64_t bytes,
                         double seconds);

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_REPORT_H_
