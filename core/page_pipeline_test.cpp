// One page through the pipeline gives, in every sink, what the passes give
// one after another over whole files, for any page and any list.
#include "core/page_pipeline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/reference_passes.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace {

// The sinks are owned here, beside the figures, so that the bytes each one collected can still be
// read after the pipeline has returned.
struct Piped {
  MemorySink workingCopy, squeezed, delivered, tagged, outline;
  PageFigures figures;
};

// Fills `p` from a single run with all five sinks attached. The pipeline gets pointers into `p`,
// so the caller has to keep it in place during the call.
void compress(const std::string& page, const ExceptionList& list, Piped& p) {
  MemorySource input(page);
  PageSinks sinks;
  sinks.workingCopy = &p.workingCopy;
  sinks.squeezed = &p.squeezed;
  sinks.delivered = &p.delivered;
  sinks.tagged = &p.tagged;
  sinks.outline = &p.outline;
  p.figures = compressPage(input, list, sinks, memoryScratch());
}

// Each reference pass takes the whole output of the one before it, and the results are compared
// with a single pipeline run. The bytes come first, with ASSERT: a mismatch there leaves this
// function, so the figures are compared only for equal bytes.
void expectAsPassByPass(const std::string& page, const ExceptionList& list) {
  Piped p;
  compress(page, list, p);
  const reference::Squeezed squeezed = reference::squeeze(page);
  const reference::Uncommented uncommented = reference::removeComments(squeezed.output);
  const reference::Tagged tagged = reference::tagPass(uncommented.output, list);
  const reference::Anchored anchored = reference::addAnchorBlanks(tagged.output);
  ASSERT_EQ(page, p.workingCopy.data());
  ASSERT_EQ(squeezed.output, p.squeezed.data());
  ASSERT_EQ(uncommented.output, p.delivered.data());
  ASSERT_EQ(tagged.output, p.tagged.data());
  ASSERT_EQ(tagged.outline, p.outline.data());
  const PageFigures& f = p.figures;
  EXPECT_EQ(squeezed.stats.initialBytes, f.squeeze.initialBytes);
  EXPECT_EQ(squeezed.stats.lineCount, f.squeeze.lineCount);
  EXPECT_EQ(squeezed.stats.removableBlanks, f.squeeze.removableBlanks);
  EXPECT_EQ(uncommented.result.commentCount, f.comments.commentCount);
  EXPECT_EQ(uncommented.result.commentBytes, f.comments.commentBytes);
  EXPECT_EQ(uncommented.result.measuredLength, f.comments.measuredLength);
  EXPECT_EQ(tagged.names, f.tags.names.names());
  EXPECT_EQ(tagged.blankCount, f.tags.blankCount);
  // The expected length is the size of the reference output itself, so the pipeline's count is
  // held against real bytes.
  EXPECT_EQ(static_cast<std::int64_t>(tagged.output.size()), f.tags.measuredLength);
  // The anchor pass has no sink in the pipeline, so its two figures are all that can be compared.
  EXPECT_EQ(anchored.result.blanksAdded, f.anchors.blanksAdded);
  EXPECT_EQ(anchored.result.measuredLength, f.anchors.measuredLength);
}

TEST(CompressPageTest, EverySinkHoldsWhatThePassesGiveOneAfterAnother) {
  ExceptionList none, known;
  known.append("<br>");
  known.append("<img>");
  // The fixed seed gives the same 400 pages in every run, so a failure can be repeated.
  std::mt19937 random(11);
  const char* pieces[] = {"<p>", "</p>", "<br>", "<img src=x>", "<!--", "-->", "<a href=y>",
                          "</a>", " ", "  ", "\r\n", "\n", "text", "<b>", "</b>", ">", "<"};
  for (int i = 0; i < 400; ++i) {
    std::string page;
    // From 0 to 199 pieces, so an empty page is possible too.
    const int n = static_cast<int>(random() % 200);
    for (int k = 0; k < n; ++k) page += pieces[random() % (sizeof pieces / sizeof *pieces)];
    // Adds the page's text to a failure message, since the helper's own lines don't tell which
    // page it was.
    SCOPED_TRACE(page);
    // Odd rounds use the list with entries, even rounds the empty one: 200 pages each.
    expectAsPassByPass(page, i % 2 ? known : none);
  }
}

TEST(CompressPageTest, LongSpansAcrossBlocks) {
  ExceptionList known;
  known.append("<br>");
  // Comments, tags and texts longer than a block and than what a pass keeps
  // in memory; a comment that never closes; a page that ends without a line
  // end.
  const std::string long1(200000, 'x');
  const std::string long2(70000, 'y');
  // The last page adds a run of 150000 blanks before a line end and 100000 "<" that no ">"
  // follows.
  const std::string pages[] = {
      "<p>" + long1 + "</p>\r\n<!--" + long2 + "-->\r\n<b>" + long2 + "</b>",
      "<html>\r\n<!--" + long1 + "\r\n" + long2 + "\r\n",
      "<a href=" + long1 + ">" + long2 + "</a><br>\r\n" + long2,
      std::string(150000, ' ') + "\r\n" + long2 + "<br>" + std::string(100000, '<'),
  };
  for (const std::string& page : pages) expectAsPassByPass(page, known);
}

}  // namespace
}  // namespace komprix
