/*
 * Checks the move from memory to a file at its exact limit, with a space that counts the files it
 * is asked for, and then through the whole page pipeline, where the limit must not change the
 * results.
 */
#include "base/spilling_scratch.h"

#include <gtest/gtest.h>

#include "bench/page_generator.h"
#include "core/page_pipeline.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace {

// Counts the scratch files it makes, which live in memory.
class CountingSpace : public ScratchSpace {
 public:
  std::unique_ptr<ScratchFile> createScratch() override {
    ++made;
    return memoryScratch().createScratch();
  }
  int made = 0;
};

// Reads at most 3 bytes at a time, so that offsets inside the contents are tried as well as 0.
std::string contents(ScratchFile& f) {
  std::string s(f.size(), '\0');
  for (std::size_t at = 0; at < s.size();) {
    std::size_t n = f.readAt(at, &s[at], 3);  // in small reads
    EXPECT_GT(n, 0u);
    at += n;
  }
  return s;
}

TEST(SpillingScratchTest, HoldsSmallFilesInMemoryAndMovesLargeOnesToFiles) {
  CountingSpace files;
  SpillingScratchSpace space(files, 8);
  std::unique_ptr<ScratchFile> f = space.createScratch();
  f->write("abcde", 5);
  f->write("fgh", 3);
  EXPECT_EQ("abcdefgh", contents(*f));
  EXPECT_EQ(0, files.made) << "8 bytes fit";
  f->write("i", 1);
  EXPECT_EQ(1, files.made);
  EXPECT_EQ("abcdefghi", contents(*f));
  char c = 0;
  // Offset 9 is just past the last byte, which must read as the end and not as an error.
  EXPECT_EQ(0u, f->readAt(9, &c, 1));
  f->clear();
  EXPECT_EQ(0u, f->size());
  f->write("xy", 2);
  EXPECT_EQ("xy", contents(*f));
  f.reset();
  // The next file starts in memory again.
  std::unique_ptr<ScratchFile> g = space.createScratch();
  g->write("12345678", 8);
  EXPECT_EQ("12345678", contents(*g));
  // Still 1: the new file took over memory, not the file its predecessor had moved to.
  EXPECT_EQ(1, files.made);
}

// Where a scratch file leaves memory does not show in a page's results.
TEST(SpillingScratchTest, ResultsDoNotDependOnWhereScratchFilesSpill) {
  // The page ends inside a comment that is never closed.
  const std::string page = bench::generatePage(5, 200000) + "<!-- open to the end <b>";
  ExceptionList list;
  auto results = [&](ScratchSpace& scratch) {
    MemorySource input(page);
    MemorySink delivered, outline;
    PageSinks sinks;
    sinks.delivered = &delivered;
    sinks.outline = &outline;
    compressPage(input, list, sinks, scratch);
    return delivered.data() + "|" + outline.data();
  };
  const std::string expected = results(memoryScratch());
  // From 0, where the first byte already goes to a file, to a limit far above the page's length of
  // some 200000 bytes.
  for (std::size_t inMemory : {0, 1, 4096, 150000, 10000000}) {
    SpillingScratchSpace space(memoryScratch(), inMemory);
    EXPECT_EQ(expected, results(space)) << inMemory << " bytes in memory";
    // The second run meets a space already used, so anything left over from the first would show.
    EXPECT_EQ(expected, results(space)) << inMemory << " bytes in memory, again";
  }
}

}  // namespace
}  // namespace komprix
