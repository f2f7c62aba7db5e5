// The command line of komprix-site: GNU-style options and the paths.
#ifndef KOMPRIX_SITE_SITE_OPTIONS_H_
#define KOMPRIX_SITE_SITE_OPTIONS_H_

#include <string>
#include <vector>

namespace komprix {

struct SiteOptions {
  /// Pages run at the same time.
  unsigned jobs = 1;
  bool copyBack = false;  // --copy: each page replaced by its compressed text
  bool verbose = false;   // -v: one line per page
  bool quiet = false;     // -q: no summary, no progress line
  bool help = false;
  bool version = false;
  /// -o DIR: the site copied to DIR, each page as its compressed text.
  std::string outputDir;
  /// --outline: with -o, each page's outline beside it in DIR too.
  bool outline = false;
  /// --outline=FILE: with "-", where the outline goes.
  std::string outlineFile;
  /// -n: everything computed, nothing written.
  bool dryRun = false;
  /// --json: one JSON object per page and one for the run on standard
  /// output, instead of the lines.
  bool json = false;
  /// --include, --exclude: fnmatch patterns for the paths below a PATH.
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  std::vector<std::string> paths;

  /// "-" as the only path: one page from standard input to standard output.
  bool filter() const { return paths.size() == 1 && paths[0] == "-"; }
};

/// More jobs than this are taken as this many: each job in flight holds a
/// few files open, and the default limit of open files is 1024.
inline constexpr unsigned kMaxJobs = 64;

/// What parseSiteOptions found: the options, or why the command line is
/// wrong (a usage error).
struct ParsedOptions {
  SiteOptions options;
  std::string error;
};

/// Reads the arguments (without the program's name), options anywhere
/// before "--", as getopt_long does. `cores` is the default of --jobs.
ParsedOptions parseSiteOptions(const std::vector<std::string>& arguments, unsigned cores);

/// What --help and --version print, and the lines after a usage error.
std::string siteHelpText();
std::string siteVersionText();
std::string siteUsageHint();

}  // namespace komprix

#endif  // KOMPRIX_SITE_SITE_OPTIONS_H_
