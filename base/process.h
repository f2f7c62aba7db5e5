// The process around a run: its standard output and error, and what its
// signals do. Implemented in base/posix_process.cpp and posix_streams.cpp;
// the files base/posix_*.cpp are the only ones that make system calls.
#ifndef KOMPRIX_BASE_PROCESS_H_
#define KOMPRIX_BASE_PROCESS_H_

#include <functional>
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

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
/// that no file the program opens takes its number and receives its console
/// text or its notices. The first thing a program does.
void secureStandardFiles();

/// Runs `program` (the program's work, which returns its exit status); when
/// the system cannot give it the memory or a thread it needs, or it throws
/// what it does not report itself, it ends with one notice on standard error
/// ("NAME: ...") and status 1, never an abort.
int runGuarded(const char* name, const std::function<int()>& program);

/// Standard input read to its end into a scratch file of `scratch`, as a
/// page to read by position: a pipe can be read only once, the passes read
/// their input's end first. Its info() is that of a new file (0666).
std::unique_ptr<FileSource> readStandardInput(ScratchSpace& scratch);
/// Standard output as a sink of bytes (the compressed text of a filter);
/// a write that fails throws IoError naming it.
std::unique_ptr<ByteSink> standardOutputSink();

/// Sets the process up for a run: a write beyond the file size limit and a
/// write to a closed pipe fail with an error the run reports, instead of
/// ending the process by a signal. SIGINT, SIGTERM and SIGHUP are held on
/// every thread (threads started later inherit that) and taken by one thread
/// of their own, which removes the temporary files that have a name and then
/// ends the process as the signal would have. A signal that the process was
/// started ignoring (nohup) stays ignored. Throws std::system_error when that
/// thread cannot be started.
void prepareProcess();

/// How a process that runs many pages at once hears of SIGINT, SIGTERM and
/// SIGHUP: held on every thread as prepareProcess() holds them, the signal
/// is noted, and the process goes on until it asks.
void noteStopSignals();
/// The signal noted last, or 0.
int stopSignal();
/// Ends the process as `signal` would have, once it has cleaned up.
[[noreturn]] void endBySignal(int signal);

/// The number of processor cores the process may run on.
unsigned onlineCores();

}  // namespace komprix

#endif  // KOMPRIX_BASE_PROCESS_H_
