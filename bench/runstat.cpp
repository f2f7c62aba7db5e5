// komprix_runstat: runs a command with its standard output discarded and
// prints what it cost: wall-clock time, peak memory, CPU time and the bytes
// it read and wrote.
//
//   komprix_runstat COMMAND [ARGUMENT...]
//
// Prints one line of nine numbers separated by single blanks, and exits with
// the command's status (1 when it was ended by a signal):
//
//   SECONDS MAXRSS_KIB RCHAR WCHAR READ_BYTES WRITE_BYTES CANCELLED_WRITE_BYTES USER SYS
//
//   SECONDS      wall clock from before the fork to the command's exit
//   MAXRSS_KIB   its peak resident set size in KiB (getrusage's ru_maxrss)
//   RCHAR        bytes it had read and written through system calls (read,
//   WCHAR        pread, write, copy_file_range, ...), from the cache or not
//   READ_BYTES   bytes it had fetched from storage and dirtied for storage
//   WRITE_BYTES  (0 on tmpfs, where nothing goes to a device)
//   CANCELLED_WRITE_BYTES  dirtied bytes that never went to storage, because
//                the file was truncated or removed first
//   USER SYS     its CPU seconds in user space and in the kernel
//
// The byte counts come from /proc/PID/io, read when the command has exited
// but before it is reaped (waitid with WNOWAIT), so that they are its own
// complete counts; a count that could not be read is printed as -1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct IoCounts {
  long long rchar = -1, wchar = -1, readBytes = -1, writeBytes = -1, cancelled = -1;
};

IoCounts readIo(pid_t pid) {
  IoCounts io;
  std::string path = "/proc/" + std::to_string(pid) + "/io";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    std::fprintf(stderr, "komprix_runstat: %s: %s\n", path.c_str(), std::strerror(errno));
    return io;
  }
  char key[64];
  long long value;
  while (std::fscanf(f, "%63[^:]: %lld\n", key, &value) == 2) {
    if (std::strcmp(key, "rchar") == 0) io.rchar = value;
    if (std::strcmp(key, "wchar") == 0) io.wchar = value;
    if (std::strcmp(key, "read_bytes") == 0) io.readBytes = value;
    if (std::strcmp(key, "write_bytes") == 0) io.writeBytes = value;
    if (std::strcmp(key, "cancelled_write_bytes") == 0) io.cancelled = value;
  }
  std::fclose(f);
  return io;
}

double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: komprix_runstat COMMAND [ARGUMENT...]\n");
    return 2;
  }
  timespec start, end;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("komprix_runstat: fork");
    return 1;
  }
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execvp(argv[1], argv + 1);
    std::perror("komprix_runstat: exec");
    ::_exit(127);
  }
  // Waits for the exit but leaves the child a zombie, whose /proc/PID/io
  // still holds its counts.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) {
      std::perror("komprix_runstat: waitid");
      return 1;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const IoCounts io = readIo(pid);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("komprix_runstat: wait4");
      return 1;
    }
  }
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                   static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  std::printf("%.6f %ld %lld %lld %lld %lld %lld %.3f %.3f\n", seconds, usage.ru_maxrss,
              io.rchar, io.wchar, io.readBytes, io.writeBytes, io.cancelled,
              secondsOf(usage.ru_utime), secondsOf(usage.ru_stime));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
