#include "core/page_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace komprix {

namespace {

// The squeeze pass looks for the input's last line end from its end before
// the input is read from its start: the input's last block is read first
// and kept, so that each of its bytes is read from the file once.
class TailKeptSource : public ByteSource {
 public:
  static constexpr std::size_t kTail = kPumpChunk;

  explicit TailKeptSource(ByteSource& inner)
      : inner_(inner),
        length_(inner.length()),
        from_(length_ - std::min<std::uint64_t>(length_, kTail)),
        tail_(new char[static_cast<std::size_t>(length_ - from_)]) {
    for (std::uint64_t at = from_; at < length_;) {
      at += readSome(inner_, at, tail_.get() + (at - from_), static_cast<std::size_t>(length_ - at));
    }
  }
  std::uint64_t length() const override { return length_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset < from_) {
      return inner_.readAt(offset, buffer,
                           static_cast<std::size_t>(std::min<std::uint64_t>(size, from_ - offset)));
    }
    if (offset >= length_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
    std::memcpy(buffer, tail_.get() + (offset - from_), n);
    return n;
  }
  std::string name() const override { return inner_.name(); }

 private:
  ByteSource& inner_;
  const std::uint64_t length_;
  const std::uint64_t from_;  // where the kept tail begins
  std::unique_ptr<char[]> tail_;
};

}  // namespace

PageFigures compressPage(ByteSource& page, const ExceptionList& exceptions,
                         const PageSinks& sinks, ScratchSpace& scratch) {
  TailKeptSource input(page);
  // Built from the last pass to the first, each writing into the next.
  AnchorPass anchor;  // measured only
  TeeSink tagged{sinks.tagged, &anchor.input()};
  TeeSink outline{sinks.outline};
  TagPass tags(exceptions, tagged, outline, scratch);
  TeeSink delivered{sinks.delivered, &tags.input()};
  CommentPass comments(delivered, scratch);
  TeeSink squeezed{sinks.squeezed, &comments.input()};
  SqueezePass squeeze(squeezed, SqueezePass::findRestStart(input), scratch);
  TeeSink read{sinks.workingCopy, &squeeze.input()};
  // Closing the first pass's input closes each pass and sink in turn.
  pump(input, read);

  PageFigures figures;
  figures.squeeze = squeeze.stats();
  figures.comments = comments.result();
  figures.tags = tags.result();
  figures.anchors = anchor.result();
  return figures;
}

}  // namespace komprix
