// What komprix-site tells: a line per page, the summary, the progress line.
// German and plain ASCII, in komprix's pieces on an 80-column console.
#ifndef KOMPRIX_SITE_SITE_REPORT_H_
#define KOMPRIX_SITE_SITE_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/console_report.h"

namespace komprix {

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
