// komprix-site: compresses the pages of a whole site, in parallel, with the
// results of page-by-page komprix runs.
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/process.h"
#include "site/site_run.h"

int main(int argc, char** argv) {
  komprix::secureStandardFiles();
  return komprix::runGuarded("komprix-site", [&] {
    komprix::noteStopSignals();
    komprix::SystemStream& out = komprix::standardOutput();
    komprix::SystemStream& err = komprix::standardError();
    komprix::SiteStreams streams{out, err, out.isTerminal(), err.isTerminal(),
                                 [&out] { return out.error(); }};
    komprix::SiteProcess process{komprix::stopSignal, komprix::onlineCores()};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const komprix::SiteOutcome outcome =
        komprix::runSite(komprix::systemFileSystem(), arguments, streams, process);
    if (outcome.signal != 0) komprix::endBySignal(outcome.signal);
    return outcome.status;
  });
}
