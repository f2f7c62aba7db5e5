// The process: its standard descriptors, the temporary files that a stop
// signal removes, the thread that takes the stop signals, and the number of
// cores.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <new>
#include <system_error>
#include <utility>

#include "base/messages.h"
#include "base/posix_internal.h"
#include "base/process.h"

namespace komprix {
namespace posix {

namespace {
// Held shared while names are given and taken, and by the stop's cleanup
// alone.
std::shared_mutex gNaming;
// The temporary files that have a name, by key: the directory's descriptor
// and the name in it.
std::mutex gTempMutex;
std::map<int, std::pair<int, std::string>> gTemps;
int gNextKey = 0;

std::atomic<int> gStopSignal{0};
std::atomic<unsigned> gStopCount{0};
}  // namespace

NamingTemps::NamingTemps() : hold_(gNaming) {}
NamingTemps::~NamingTemps() = default;

int NamingTemps::note(int dirFd, const std::string& name) {
  std::lock_guard<std::mutex> lock(gTempMutex);
  const int key = gNextKey++;
  gTemps.emplace(key, std::make_pair(dirFd, name));
  return key;
}

void NamingTemps::forget(int key) {
  std::lock_guard<std::mutex> lock(gTempMutex);
  gTemps.erase(key);
}

void removeTempsAndDie(int signal) {
  // Held until the end: no file gets a name any more, and every name given
  // is noted.
  gNaming.lock();
  for (const auto& entry : gTemps) ::unlinkat(entry.second.first, entry.second.second.c_str(), 0);
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::raise(signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::_Exit(128 + signal);
}

unsigned stopSignalsNoted() { return gStopCount.load(); }

// The process's id, asked once: the program never forks.
long processId() {
  static const long pid = static_cast<long>(::getpid());
  return pid;
}

std::string tempName(const std::string& page) {
  static std::atomic<unsigned> counter{0};
  // Room for the rest within the 255 bytes of a name.
  constexpr std::size_t kPagePart = 200;
  char rest[64];
  std::snprintf(rest, sizeof rest, ".komprix-%ld-%u", processId(), counter.fetch_add(1));
  return "." + page.substr(0, kPagePart) + rest;
}

bool isStaleTemp(const std::string& name) {
  static const std::string kMark = ".komprix-";
  const std::size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return false;
  const char* p = name.c_str() + mark + kMark.size();
  long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && pid < 1000000000) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p++ != '-' || pid <= 0) return false;
  const char* counter = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == counter || *p != '\0') return false;
  if (pid == processId()) return false;
  // A process of another user that runs still counts (EPERM).
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace posix

namespace {

sigset_t gWaited;
bool gRemoveOnStop = false;

void* takeSignals(void*) {
  for (;;) {
    int signal = 0;
    if (::sigwait(&gWaited, &signal) != 0) continue;
    if (gRemoveOnStop) posix::removeTempsAndDie(signal);
    posix::gStopSignal.store(signal);
    posix::gStopCount.fetch_add(1);
  }
  return nullptr;
}

// A write beyond the size limit or to a closed pipe fails with an error the
// run reports. The stop signals are held on this thread, and so on every
// thread started from now on, and one thread of their own takes them: none
// ever runs a handler between two steps of another thread.
void holdStopSignals(bool removeOnStop) {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  sigemptyset(&gWaited);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was;
    if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaddset(&gWaited, s);
  }
  gRemoveOnStop = removeOnStop;
  ::pthread_sigmask(SIG_BLOCK, &gWaited, nullptr);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  // It needs next to no stack, and a process short of memory still gets it.
  ::pthread_attr_setstacksize(&attributes, 256 * 1024);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = ::pthread_create(&thread, &attributes, takeSignals, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (e != 0) {
    ::pthread_sigmask(SIG_UNBLOCK, &gWaited, nullptr);
    throw std::system_error(e, std::generic_category(), "signal thread");
  }
}

}  // namespace

void secureStandardFiles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one; where there is no /dev/null, a
    // descriptor that nothing can be written to holds it.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0) got = ::open("/", O_PATH | O_DIRECTORY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

int runGuarded(const char* name, const std::function<int()>& program) {
  const char* notice = nullptr;
  std::string reason;
  try {
    return program();
  } catch (const std::bad_alloc&) {
    notice = _("nicht genug Speicher");
  } catch (const std::system_error& e) {
    notice = _("Fehler beim Starten eines Threads: ");
    reason = e.code().message();
  } catch (const std::exception& e) {
    // What the run did not report itself, a file changed meanwhile
    // (FileChanged) among it, is reported here.
    notice = "";
    reason = e.what();
  }
  standardOutput().flush();
  SystemStream& err = standardError();
  err << name << ": " << notice << reason << '\n';
  err.flush();
  return 1;
}

void prepareProcess() { holdStopSignals(true); }

void noteStopSignals() { holdStopSignals(false); }

int stopSignal() { return posix::gStopSignal.load(); }

void endBySignal(int signal) {
  standardOutput().flush();
  standardError().flush();
  posix::removeTempsAndDie(signal);
}

unsigned onlineCores() {
  // The cores the process may run on: a run pinned to a few (taskset, a
  // container's cpuset) starts no more threads than it has cores.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace komprix
