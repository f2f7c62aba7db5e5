// komprix's run: the command line, the working files, the page's job with
// its reports and the final balance, and the delivery of the results.
#ifndef KOMPRIX_DRIVER_RUN_SEQUENCE_H_
#define KOMPRIX_DRIVER_RUN_SEQUENCE_H_

#include <ostream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_system.h"
#include "core/page_job.h"

namespace komprix {

/// The whole run for the program's arguments (without the program's name),
/// over the files of `fs`. Returns the exit status: 0 for a complete run, 1
/// after a failure (a missing or empty input included), 2 for a command
/// line without a file name.
int runProgram(FileSystem& fs, const std::vector<std::string>& arguments,
               const RunStreams& streams);

}  // namespace komprix

#endif  // KOMPRIX_DRIVER_RUN_SEQUENCE_H_
