// The process: the temporary files that a stop signal removes, what the
// signals do, and the number of cores.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/posix_internal.h"
#include "base/process.h"

namespace komprix {
namespace posix {

namespace {
// Temporary files that have a name, for the signal handler to remove. A fixed
// table, so that the handler needs no allocation and no lock: a slot is
// published by its flag once its name is complete.
constexpr int kTempSlots = 32;
constexpr std::size_t kTempName = 4096;

struct TempSlot {
  std::atomic<bool> used{false};
  char name[kTempName];
};
TempSlot gTemps[kTempSlots];
std::atomic<bool> gTempClaim[kTempSlots];

}  // namespace

int registerTemp(const std::string& name) {
  if (name.size() >= kTempName) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    bool expected = false;
    if (gTempClaim[i].compare_exchange_strong(expected, true)) {
      std::memcpy(gTemps[i].name, name.c_str(), name.size() + 1);
      gTemps[i].used.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void unregisterTemp(int slot) {
  if (slot < 0) return;
  gTemps[slot].used.store(false, std::memory_order_release);
  gTempClaim[slot].store(false);
}

void removeTempsAndDie(int signal) {
  for (TempSlot& slot : gTemps) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.name);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace posix

namespace {
std::atomic<int> gStopSignal{0};
void noteSignal(int signal) { gStopSignal.store(signal); }

// A write beyond the size limit or to a closed pipe fails with an error the
// run reports; SIGINT and SIGTERM go to `onStop`, SIGHUP cleans up and ends.
void handleSignals(void (*onStop)(int)) {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onStop;
  for (int s : {SIGINT, SIGTERM}) ::sigaction(s, &sa, nullptr);
  sa.sa_handler = posix::removeTempsAndDie;
  ::sigaction(SIGHUP, &sa, nullptr);
}
}  // namespace

void prepareProcess() { handleSignals(posix::removeTempsAndDie); }

void noteStopSignals() { handleSignals(noteSignal); }

int stopSignal() { return gStopSignal.load(); }

void endBySignal(int signal) {
  standardOutput().flush();
  standardError().flush();
  posix::removeTempsAndDie(signal);
  std::_Exit(128 + signal);
}


unsigned onlineCores() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}


}  // namespace komprix
