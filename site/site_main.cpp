// komprix-site: compresses the pages of a whole site, in parallel, with the
// results of page-by-page komprix runs.
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/messages.h"
#include "base/process.h"
#include "site/site_run.h"

int main(int argc, char** argv) {
  komprix::secureStandardFiles();
  // The messages in the user's language, their characters (the system's
  // reasons among them) in the user's encoding; numbers and patterns stay
  // as in C. The catalogs are those of the installation, or those that
  // KOMPRIX_LOCALEDIR names (the build tree's, for a run from there).
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  const char* catalogs = std::getenv("KOMPRIX_LOCALEDIR");
  if (catalogs == nullptr || *catalogs == '\0') catalogs = KOMPRIX_INSTALLED_LOCALEDIR;
  ::bindtextdomain(komprix::kTextDomain, catalogs);

  return komprix::runGuarded("komprix-site", [&] {
    komprix::noteStopSignals();
    komprix::SystemStream& out = komprix::standardOutput();
    komprix::SystemStream& err = komprix::standardError();
    komprix::SiteStreams streams{out, err, out.isTerminal(), err.isTerminal(),
                                 [&out] { return out.error(); }};
    komprix::SiteProcess process{komprix::stopSignal, komprix::onlineCores(),
                                 komprix::readStandardInput};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const komprix::SiteOutcome outcome =
        komprix::runSite(komprix::systemFileSystem(), arguments, streams, process);
    if (outcome.signal != 0) komprix::endBySignal(outcome.signal);
    return outcome.status;
  });
}
