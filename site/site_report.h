// What komprix-site tells: a line per page, the summary, the progress line.
// In the user's language (German, plain ASCII, as the catalog's keys), in
// komprix's pieces on an 80-column console.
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
  /// A line of pieces on standard output: on a terminal placed on the
  /// 80-column console, elsewhere one line as it is, so that a line per
  /// page stays one line for grep and awk. False when the output could not
  /// be written.
  bool line(const std::vector<std::string>& pieces);
  /// Text written to standard output as it is (JSON); false when the
  /// output could not be written.
  bool raw(const std::string& text);
  /// Text from outside (a path) as standard output may show it.
  std::string shown(const std::string& text) const { return out_.shown(text); }
  /// Draws the progress line in place of the last.
  void progress(const std::string& text);
  void clearProgress();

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
  std::uint64_t files = 0;        // files written, or in a dry run that would be
  std::uint64_t copied = 0;       // of them files and links copied to the output tree
};

/// The pieces of a page's line (-v): "PATH: 1000 Bytes, .kpt 800 Bytes,
/// gespart  20.00%."; a page whose results replaced those of earlier pages
/// names them before the ".": ", ersetzt die Ergebnisse von a.htm"; in a dry
/// run the files that would be written follow: ", wuerde schreiben: a.kpt,
/// a.kps".
std::vector<std::string> pageLine(const std::string& shownPath, std::uint64_t before,
                                  std::uint64_t after, const std::vector<std::string>& replaced,
                                  const std::vector<std::string>& wouldWrite = {});

/// The notice for pages that write the same result files: the later one's
/// stay, as runs one after another leave them.
std::string sharedResultsNotice(const std::string& earlier, const std::string& later,
                                const std::vector<std::string>& files);

/// The summary: the pages, their bytes before and after, what was saved,
/// the pages that failed, and the single tags learned, in order; after a
/// dry run, what would have been.
void writeSummary(Console& console, const SiteTotals& totals,
                  const std::vector<std::string>& learned, bool dryRun = false);

/// The progress line, without its line end: pages done of all (`all` 0 while
/// unknown), MB and MB/s.
std::string progressText(std::uint64_t done, std::uint64_t all, std::uint64_t bytes,
                         double seconds);

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_REPORT_H_
