/*
 * Hands each input block to a TagScanner and keeps the figures it returns at the end.
 */
#include "tags/tag_pass.h"

#include "tags/tag_scanner.h"

namespace komprix {

TagPass::TagPass(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
                 ScratchSpace& scratch, std::size_t segmentInMemory)
    : scanner_(std::make_unique<TagScanner>(exceptions, output, outline, scratch, segmentInMemory)),
      input_(*this) {}

// Defined here because unique_ptr needs the complete TagScanner to delete it.
TagPass::~TagPass() = default;

void TagPass::consume(const InputBlock& block) { scanner_->block(block.begin, block.end); }

void TagPass::finish(const InputBlock&) { result_ = scanner_->finish(); }

}  // namespace komprix
