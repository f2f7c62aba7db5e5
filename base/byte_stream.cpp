#include "base/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "base/io_error.h"
#include "base/messages.h"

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
    std::size_t got = readSome(source, at, data, want);
    std::memset(data + got, 0, kBlockPadding);
    sink.writeBlock(data, got);
    // A piece shorter than four bytes leaves older bytes in the look-behind.
    std::memmove(buffer.get(), data + got - kLookBehind, kLookBehind);
    at += got;
  }
  sink.close();
}

std::size_t readSome(ByteSource& source, std::uint64_t offset, char* buffer, std::size_t size) {
  const std::size_t n = source.readAt(offset, buffer, size);
  if (n == 0 && size > 0 && offset < source.length()) {
    throw IoError(source.name(), FileAction::kRead, kGotShorter);
  }
  return n;
}

std::size_t readSome(ScratchFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  const std::size_t n = file.readAt(offset, buffer, size);
  if (n == 0 && size > 0 && offset < file.size()) {
    throw IoError(_("einer Hilfsdatei"), FileAction::kRead, kGotShorter);
  }
  return n;
}

}  // namespace komprix
