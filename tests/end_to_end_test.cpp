// The built program run in a fresh directory: what it prints and the files
// it leaves, byte for byte.
#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::runKomprix;
using testing::TempDir;

TEST(EndToEndTest, NoArgumentsShowsTheUsage) {
  TempDir dir;
  testing::RunResult r = runKomprix(dir.path(), {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(testing::startBanner() + testing::commentaryBanner() +
                "\nKeinen Dateinamen uebergeben.\n"
                "Anwendung: komprix.exe Dateiname[.htm] [/nocls] [/[no]comment] [/nokill] [/copy]\n"
                "\n\nSTOP nach der Kommandozeile.\n",
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(testing::snapshot(dir.path()).empty());
}

}  // namespace
}  // namespace komprix
