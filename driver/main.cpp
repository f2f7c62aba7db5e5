// komprix: makes one HTML file smaller.
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/process.h"
#include "driver/run_sequence.h"

// The standard files are secured before anything else, and both streams are fetched only after
// prepareProcess. The last field of `streams` is a callback, so out.error() is read when it is
// called, not here.
int main(int argc, char** argv) {
  komprix::secureStandardFiles();
  return komprix::runGuarded("komprix", [&] {
    komprix::prepareProcess();
    komprix::SystemStream& out = komprix::standardOutput();
    komprix::SystemStream& err = komprix::standardError();
    komprix::RunStreams streams{out, err, out.isTerminal(), err.isTerminal(),
                                [&out] { return out.error(); }};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return komprix::runProgram(komprix::systemFileSystem(), arguments, streams);
  });
}
