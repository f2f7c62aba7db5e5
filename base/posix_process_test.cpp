// The process around a run: what ends a run that the run itself does not
// report ends it with one notice and status 1, never an abort.
#include "base/process.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/io_error.h"

namespace komprix {
namespace {

TEST(RunGuardedTest, WhatTheRunDoesNotReportEndsItWithOneNotice) {
  const struct Case {
    const char* name;
    std::function<int()> program;
    int status;
    std::string notice;
  } cases[] = {
      {"a run that ends by itself", [] { return 2; }, 2, ""},
      {"no memory", []() -> int { throw std::bad_alloc(); }, 1, "prog: nicht genug Speicher\n"},
      {"no thread",
       []() -> int { throw std::system_error(EAGAIN, std::generic_category(), "thread"); }, 1,
       "prog: Fehler beim Starten eines Threads: Resource temporarily unavailable\n"},
      {"a file changed meanwhile", []() -> int { throw FileChanged("page.htm"); }, 1,
       "prog: page.htm hat sich waehrend des Laufs geaendert, nicht ersetzt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const int status = runGuarded("prog", c.program);
    standardError().flush();
    EXPECT_EQ(c.notice, ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.status, status);
  }
}

// A run pinned to some cores (taskset, a container's cpuset) counts only
// those: the affinity is the calling thread's, so a thread of its own is
// pinned here.
TEST(OnlineCoresTest, CountsTheCoresTheRunMayUse) {
  unsigned pinned = 0;
  std::thread probe([&pinned] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = onlineCores();
  });
  probe.join();
  EXPECT_EQ(1u, pinned);
  EXPECT_GE(onlineCores(), 1u);
}

}  // namespace
}  // namespace komprix
