// What komprix tells about a run: the exception list as it was loaded, each
// pass's report block, the boxes of the single tags learned, and the final
// balance, in the console's order and texts. The passes and the tags only
// compute; this is where their figures become German lines.
#ifndef KOMPRIX_DRIVER_RUN_REPORT_H_
#define KOMPRIX_DRIVER_RUN_REPORT_H_

#include <cstddef>
#include <string>

#include "base/console.h"
#include "core/page_pipeline.h"
#include "tags/exception_list.h"
#include "tags/single_tag_discovery.h"

namespace komprix {

/// The list's entries on the "Ausnahmen:" line (report pieces), then the line
/// end that a list file that was not empty brings, whatever the commentary
/// switch says.
void writeListDisplay(Report& report, const ExceptionList& list);

/// An empty line and three lines of figures.
void writeSqueezeReport(Report& report, const SqueezeStats& stats);
/// The comments removed and the length of the compressed text.
void writeCommentReport(Report& report, const CommentResult& result);
/// A box for each single tag learned, or the line that says why none was
/// learned; on the console whatever the commentary switch says.
void writeDiscovery(Console& console, const Discovery& discovery);
/// The blanks spared around tags and the length of the tag pass's output.
void writeTagReport(Report& report, const TagPassResult& result);
/// The anchor pass's line ("Nochmal-3 Blank(s) gespart.") and the balance of
/// the whole run.
void writeFinalBalance(Report& report, const PageFigures& figures);

}  // namespace komprix

#endif  // KOMPRIX_DRIVER_RUN_REPORT_H_
