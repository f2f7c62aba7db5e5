// A generator of large, deterministic, well-formed HTML pages for the
// benchmarks: nested sections, paragraphs, lists, tables, links, images,
// line breaks and comments, indented, with CR LF and LF lines and now and
// then a very long line. Every element is closed or is one of the single
// tags listed by singleTags(), so that the outline's nesting stays bounded.
#ifndef KOMPRIX_BENCH_PAGE_GENERATOR_H_
#define KOMPRIX_BENCH_PAGE_GENERATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"

namespace komprix {
namespace bench {

/// The names, as the tag pass forms them, of the single tags the generated
/// pages use: what KOMPRIX.SNG holds once a run has learned them.
const std::vector<std::string>& singleTags();

/// Writes a page of at least `size` bytes to `out` and returns its length.
/// The same seed and size give the same bytes. Once `size` is reached, every
/// open element is finished and closed, so the page is longer than `size` by
/// less than kMaxOvershoot. Memory stays constant.
std::uint64_t generatePage(std::uint64_t seed, std::uint64_t size, ByteSink& out);

/// The same page held in memory.
std::string generatePage(std::uint64_t seed, std::uint64_t size);

/// Bound on how far a page runs past the size asked for.
constexpr std::uint64_t kMaxOvershoot = 1u << 20;

}  // namespace bench
}  // namespace komprix

#endif  // KOMPRIX_BENCH_PAGE_GENERATOR_H_
