// The process around a run: its standard output and error, and what its
// signals do. Implemented in base/posix_process.cpp and posix_streams.cpp;
// the files base/posix_*.cpp are the only ones that make system calls.
#ifndef KOMPRIX_BASE_PROCESS_H_
#define KOMPRIX_BASE_PROCESS_H_

#include <memory>
#include <ostream>
#include <streambuf>

#include "base/file_system.h"

namespace komprix {

/// A stream over a file descriptor that keeps the reason of a failed write,
/// so that a console that cannot be written to is reported as such.
class SystemStream : public std::ostream {
 public:
  explicit SystemStream(int fd);
  ~SystemStream() override;
  /// The errno of the first failed write, or 0.
  int error() const;
  bool isTerminal() const { return terminal_; }

 private:
  std::unique_ptr<std::streambuf> buffer_;
  bool terminal_;
};

SystemStream& standardOutput();
SystemStream& standardError();

/// Standard input read to its end into a scratch file of `scratch`, as a
/// page to read by position: a pipe can be read only once, the passes read
/// their input's end first. Its info() is that of a new file (0666).
std::unique_ptr<FileSource> readStandardInput(ScratchSpace& scratch);
/// Standard output as a sink of bytes (the compressed text of a filter);
/// a write that fails throws IoError naming it.
std::unique_ptr<ByteSink> standardOutputSink();

/// Sets the process up for a run: a write beyond the file size limit and a
/// write to a closed pipe fail with an error the run reports, instead of
/// ending the process by a signal; SIGINT, SIGTERM and SIGHUP first remove
/// the temporary files that have a name, then end the process as the signal
/// would have.
void prepareProcess();

/// How a process that runs many pages at once hears of SIGINT and SIGTERM:
/// the signal is noted, and the process goes on until it asks.
void noteStopSignals();
/// The signal noted, or 0.
int stopSignal();
/// Ends the process as `signal` would have, once it has cleaned up.
[[noreturn]] void endBySignal(int signal);

/// The number of online processor cores.
unsigned onlineCores();

}  // namespace komprix

#endif  // KOMPRIX_BASE_PROCESS_H_
