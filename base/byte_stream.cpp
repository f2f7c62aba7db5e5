#include "base/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace komprix {

void pump(ByteSource& source, ByteSink& sink) {
  // Each piece is read behind the bytes before it and followed by padding,
  // so that the first pass reads it where it is.
  constexpr std::size_t kLookBehind = kBlockLookBehind;
  std::unique_ptr<char[]> buffer(new char[kLookBehind + kPumpChunk + kBlockPadding]);
  std::memset(buffer.get(), 0, kLookBehind);
  char* data = buffer.get() + kLookBehind;
  for (std::uint64_t at = 0, length = source.length(); at < length;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPumpChunk, length - at));
    std::size_t got = source.readAt(at, data, want);
    if (got == 0) break;
    std::memset(data + got, 0, kBlockPadding);
    sink.writeBlock(data, got);
    // A piece shorter than four bytes leaves older bytes in the look-behind.
    std::memmove(buffer.get(), data + got - kLookBehind, kLookBehind);
    at += got;
  }
  sink.close();
}

}  // namespace komprix
