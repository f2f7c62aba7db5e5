#include "driver/run_sequence.h"

#include <gtest/gtest.h>

namespace komprix {
namespace {

struct NamesCase {
  const char* fileName;
  const char* inputName;
  const char* baseName;
};

TEST(DeriveNamesTest, Table) {
  const NamesCase cases[] = {
      {"PAGE", "PAGE.htm", "PAGE"},
      {"PAGE.HTML", "PAGE.HTML", "PAGE"},
      {"PAGE.HTM", "PAGE.HTM", "PAGE"},
      {"A.B.C", "A.B.C", "A"},
      {"C:\\WEB\\PAGE.HTM", "C:\\WEB\\PAGE.HTM", "C:\\WEB\\PAGE"},
      // A backslash is an ordinary character: the first dot decides.
      {"C:\\WEB.OLD\\PAGE", "C:\\WEB.OLD\\PAGE", "C:\\WEB"},
      // Only the part after the last "/" is searched for the dot.
      {"./page.htm", "./page.htm", "./page"},
      {"../site.old/page", "../site.old/page.htm", "../site.old/page"},
      {"./dir/page", "./dir/page.htm", "./dir/page"},
      {"/srv/www.example/index.html", "/srv/www.example/index.html", "/srv/www.example/index"},
      {".hidden", ".hidden", ""},
      {"dir/", "dir/.htm", "dir/"},
  };
  for (const NamesCase& c : cases) {
    RunNames n = deriveNames(c.fileName);
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(c.inputName, n.inputName);
    EXPECT_EQ(c.baseName, n.baseName);
    EXPECT_EQ(std::string(c.baseName) + ".kpt", n.resultName);
    EXPECT_EQ(std::string(c.baseName) + ".kps", n.tagListName);
  }
}

}  // namespace
}  // namespace komprix
