// What the fuzz targets share: a check that aborts with a message, the split
// of a fuzz input into its text and the byte that steers the target, and the
// sinks that check an output while it streams past.
#ifndef KOMPRIX_FUZZ_FUZZ_HELPERS_H_
#define KOMPRIX_FUZZ_FUZZ_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "tests/memory_streams.h"

// A broken property is a finding: say which and stop, so that libFuzzer keeps
// the input and the replay test fails.
#define FUZZ_CHECK(cond, msg)                                                  \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__,          \
                   __LINE__, #cond, msg);                                      \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

namespace komprix {
namespace fuzz {

/// A fuzz input: the text a component reads, and the control bytes taken
/// from the input's end, so that any page is a seed as it is.
struct FuzzInput {
  std::string text;
  /// Caps each read of the source, so that the text is cut into blocks at
  /// many places; the output must not depend on where.
  std::size_t maxRead = static_cast<std::size_t>(-1);
  /// Further control bytes, 0 when the input was too short.
  std::uint8_t extra = 0;
};

/// What a pass wrote and what it returned.
template <typename Result>
struct PassRun {
  std::string output;
  Result result;
};

/// Runs `pass` (ByteSource&, ByteSink&) over `text` in memory, each read
/// capped at `maxRead`.
template <typename Pass>
auto runInMemory(Pass pass, const std::string& text,
                 std::size_t maxRead = static_cast<std::size_t>(-1)) {
  MemorySource source(text, maxRead);
  MemorySink sink;
  auto result = pass(source, sink);
  return PassRun<decltype(result)>{sink.data(), result};
}

/// Takes `controls` bytes (1 or 2) from the end: the last picks the read
/// size, the one before it is `extra`.
inline FuzzInput splitInput(const std::uint8_t* data, std::size_t size,
                            std::size_t controls = 1) {
  FuzzInput in;
  std::size_t n = size < controls ? size : controls;
  const std::uint8_t* end = data + size;
  if (n >= 1) {
    std::uint8_t c = end[-1];
    // Mostly small reads, which put block ends everywhere; sometimes none.
    if (c < 200) in.maxRead = 1 + c % 67;
  }
  if (n >= 2) in.extra = end[-2];
  in.text.assign(reinterpret_cast<const char*>(data), size - n);
  return in;
}

/// Keeps the last bytes written, counts them, and hashes them all, so that an
/// output too large to hold can still be compared. The hash takes the bytes
/// eight at a time, counted from the output's start, so it does not depend
/// on how the output was cut into writes.
class DigestSink : public ByteSink {
 public:
  void write(const char* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) {
      char b = data[i];
      if (b != '\r' && b != '\n' && last1_ != '\r') {
        last2_ = last1_;
        last1_ = b;
        continue;
      }
      if (last1_ == '\r' && b != '\n') ++pairsBroken_;
      if (b == '\n' && last1_ != '\r') ++pairsBroken_;
      last2_ = last1_;
      last1_ = b;
    }
    count_ += size;
    pending_.append(data, size);
    if (pending_.size() >= kBlock) {
      std::size_t words = pending_.size() / 8;
      hash_ = hashWords(hash_, pending_.data(), words);
      pending_.erase(0, words * 8);
    }
  }
  void close() override { ++closes_; }

  std::uint64_t count() const { return count_; }
  std::uint64_t digest() const {
    std::string rest = pending_;
    rest.append(8 - rest.size() % 8, '\0');
    return hashWords(hash_, rest.data(), rest.size() / 8) ^ count_;
  }
  int closes() const { return closes_; }
  /// The last two bytes, oldest first; fewer when fewer were written.
  std::string tail() const {
    std::string t;
    if (count_ >= 2) t += last2_;
    if (count_ >= 1) t += last1_;
    return t;
  }
  /// Every CR was followed by LF and every LF preceded by CR.
  bool linesWellFormed() const { return pairsBroken_ == 0 && last1_ != '\r'; }

  static std::uint64_t digestOf(std::string_view bytes) {
    DigestSink s;
    s.write(bytes.data(), bytes.size());
    return s.digest();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  static std::uint64_t hashWords(std::uint64_t h, const char* p, std::size_t words) {
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * i, 8);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    return h;
  }

  std::uint64_t count_ = 0;
  std::uint64_t hash_ = 14695981039346656037ull;
  std::uint64_t pairsBroken_ = 0;
  std::string pending_;
  // A NUL before the first byte is neither CR nor LF.
  char last1_ = 0, last2_ = 0;
  int closes_ = 0;
};

/// True when `shorter` is `longer` with some bytes equal to `dropped` taken
/// out and nothing else changed.
inline bool isWithout(std::string_view longer, std::string_view shorter,
                      char dropped) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    if (j < shorter.size() && longer[i] == shorter[j]) {
      ++j;
    } else if (longer[i] != dropped) {
      return false;
    }
  }
  return j == shorter.size();
}

/// True when `part` can be had from `whole` by taking bytes out.
inline bool isSubsequence(std::string_view whole, std::string_view part) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < whole.size() && j < part.size(); ++i) {
    if (whole[i] == part[j]) ++j;
  }
  return j == part.size();
}

}  // namespace fuzz
}  // namespace komprix

#endif  // KOMPRIX_FUZZ_FUZZ_HELPERS_H_
