// The tag pass's memory stays within a bound whatever the page. Each page runs
// in a process of its own, which reports its peak resident set size: a test
// in this process would see the memory of every test before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::kSanitized;

struct Probe {
  long peakKib = -1;
  unsigned long long outlineBytes = 0;
  std::size_t names = 0;
};

Probe runProbe(const std::string& arguments) {
  Probe p;
  // The probe's scratch files go to its current directory.
  testing::TempDir dir;
  std::string command = "cd '" + dir.path() + "' && " + std::string(KOMPRIX_TAG_MEMORY_PROBE) +
                        " " + arguments;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return p;
  if (std::fscanf(out, "peak_kib %ld outline_bytes %llu names %zu", &p.peakKib, &p.outlineBytes,
                  &p.names) != 3) {
    p.peakKib = -1;
  }
  ::pclose(out);
  return p;
}

// The whole process within 8 MiB, and the page within 4 MiB of what an
// empty page takes. The sanitizers' shadow memory takes megabytes of its
// own, so under them only the second holds.
TEST(TagPassMemoryTest, LongTagNamesTakeAFewMegabytesAtMost) {
  const Probe tiny = runProbe("one-name 8");
  ASSERT_GT(tiny.peakKib, 0) << "the probe did not report";
  const struct {
    const char* name;
    std::string arguments;
    unsigned long long inputBytes;
    std::size_t names;
  } cases[] = {
      {"one tag name of 32 MB", "one-name 33554432", 33554432, 1},
      {"200 distinct names of 160 KB", "names 200 163840", 200ull * 163840, 200},
      {"250 of them, more than TagNames holds", "names 250 163840", 250ull * 163840, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = runProbe(c.arguments);
    ASSERT_GT(p.peakKib, 0) << "the probe did not report";
    if (!kSanitized) {
      EXPECT_LE(p.peakKib, 8 * 1024);
    }
    EXPECT_LE(p.peakKib - tiny.peakKib, 4 * 1024);
    // Each tag is a line of its own in the outline.
    EXPECT_GE(p.outlineBytes, c.inputBytes);
    EXPECT_EQ(c.names, p.names);
  }
}

}  // namespace
}  // namespace komprix
