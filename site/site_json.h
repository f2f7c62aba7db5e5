// What komprix-site tells a machine (--json): one JSON object per page, in
// page order, then one for the run, each on a line of its own. The keys are
// stable; the manual lists them.
#ifndef KOMPRIX_SITE_SITE_JSON_H_
#define KOMPRIX_SITE_SITE_JSON_H_

#include <string>
#include <vector>

#include "site/site_plan.h"
#include "site/site_report.h"

namespace komprix {

/// {"type":"page","path":...,"status":...,"bytes_in":...,"text_bytes":...,
/// "outline_bytes":...,"written":[...]} with "notice" for a page that
/// failed, "would_write" in a dry run and "replaces" for a page whose
/// results replaced those of earlier pages.
std::string pageJson(const FinishedPage& page, bool dryRun);

/// {"type":"summary","pages":...,"failed":...,"bytes_in":...,
/// "text_bytes":...,"saved_bytes":...,"saved_percent":...,"copied":...,"learned":[...],
/// "dry_run":...,"status":...}
std::string summaryJson(const SiteTotals& totals, const std::vector<std::string>& learned,
                        bool dryRun, int status);

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_JSON_H_
