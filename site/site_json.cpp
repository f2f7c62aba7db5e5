/*
 * Turns the result of one page, or the totals of the run, into a single line of JSON. Both
 * functions fill an ordered object, so the keys come out in the order in which they are set here,
 * and both finish in the same helper, which keeps each object on its own line.
 */
#include "site/site_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/console.h"

namespace komprix {

namespace {

using Json = nlohmann::ordered_json;

const char* statusName(PageStatus status) {
  switch (status) {
    case PageStatus::kDone: return "done";
    case PageStatus::kMissing: return "missing";
    case PageStatus::kEmpty: return "empty";
    case PageStatus::kFailed: return "failed";
    case PageStatus::kChanged: return "changed";
    case PageStatus::kStopped: return "stopped";
  }
  // Reached only by a value outside the enumeration; such a page counts as failed.
  return "failed";
}

// A name that is not UTF-8 has its stray bytes shown as U+FFFD: JSON holds
// text, not bytes.
std::string line(const Json& j) {
  // An indent of -1 gives the compact form, and line breaks inside strings are escaped, so the
  // only real one is the "\n" added here.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string pageJson(const FinishedPage& page, bool dryRun) {
  Json j;
  j["type"] = "page";
  j["path"] = page.path;
  j["status"] = statusName(page.outcome.status);
  j["bytes_in"] = page.length;
  j["text_bytes"] = page.delivered;
  j["outline_bytes"] = page.outline;
  const bool done = page.outcome.done();
  // The key is there even when nothing was written, as an empty array.
  j["written"] = done && !dryRun ? page.files : std::vector<std::string>();
  if (dryRun && done) j["would_write"] = page.files;
  if (!done) j["notice"] = page.outcome.notice;
  if (!page.replaced.empty()) {
    Json replaced = Json::array();
    for (const FinishedPage::Replaced& r : page.replaced) replaced.push_back(r.path);
    j["replaces"] = replaced;
  }
  return line(j);
}

std::string summaryJson(const SiteTotals& totals, const std::vector<std::string>& learned,
                        bool dryRun, int status) {
  Json j;
  j["type"] = "summary";
  j["pages"] = totals.pages;
  j["failed"] = totals.failed;
  j["bytes_in"] = totals.bytesBefore;
  j["text_bytes"] = totals.bytesAfter;
  // Signed before subtracting: 100 bytes in and 120 out give -20, not a huge number.
  const std::int64_t saved = static_cast<std::int64_t>(totals.bytesBefore) -
                             static_cast<std::int64_t>(totals.bytesAfter);
  j["saved_bytes"] = saved;
  const double percent =
      totals.bytesBefore == 0
          ? 0.0
          : savedPercent(static_cast<std::int64_t>(totals.bytesBefore),
                         static_cast<std::int64_t>(totals.bytesAfter));
  // Two decimals: 33.3333 becomes 3333.33, then 3333, then 33.33.
  j["saved_percent"] = std::round(percent * 100.0) / 100.0;
  j["copied"] = totals.copied;
  j["learned"] = learned;
  j["dry_run"] = dryRun;
  j["status"] = status;
  return line(j);
}

}  // namespace komprix
