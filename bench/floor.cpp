// komprix_floor: the file traffic of one komprix run with none of its work,
// the floor the whole-run benchmark compares komprix with.
//
//   komprix_floor --sizes
//       In a directory where `komprix FILE` has just run, prints the lengths
//       of the compressed text and of the outline.
//
//   komprix_floor [--no-spool] FILE UNCOMMENTED OUTLINE
//       Does in the current directory what `komprix FILE` does to files,
//       with the given lengths of the compressed text and of the outline:
//       - it removes the working copy and the files only /nokill keeps, and
//         creates each working file afresh (removed, then created);
//       - it looks for the input's last line end from the end backwards, in
//         the same 64 KiB reads as komprix, then reads the input once, in
//         the passes' 128 KiB blocks, writing the working copy as it reads;
//       - in step with the input it writes the compressed text, through one
//         128 KiB output buffer, to KOMPRIX.DBM, komprix.dto and the
//         unnamed file that becomes BASE.kpt, and to the unnamed scratch
//         file in which the tag pass sets its input aside;
//       - when the input is complete it reads the scratch file back in
//         128 KiB blocks and writes in step with it the outline to
//         komprix.dts and the unnamed file that becomes BASE.kps;
//       - at the end the two results replace their targets.
//       The bytes written are taken straight from the blocks read (blanks
//       where a block has too few); no byte is looked at but in the search
//       for the last line end.
//       With --no-spool there is no scratch file: the outline is written in
//       step with the input as well, which is the traffic of a tag pass that
//       streams like the others.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/file_system.h"
#include "driver/run_sequence.h"
#include "passes/pass_frame.h"
#include "passes/squeeze_pass.h"

namespace komprix {
namespace {

// Writes each output in step with the input, a share of its length for
// every block read, then closes it.
class Traffic : public BlockConsumer {
 public:
  Traffic(std::uint64_t length, std::vector<std::pair<std::vector<ByteSink*>, std::uint64_t>> outs)
      : length_(length) {
    for (auto& [sinks, size] : outs) {
      tees_.emplace_back(new TeeSink());
      for (ByteSink* s : sinks) tees_.back()->add(s);
      outs_.emplace_back(new PassOutput(*tees_.back()));
      sizes_.push_back(size);
    }
  }
  void consume(const InputBlock& b) override { catchUp(b.endPosition(), b.begin, b.end); }
  void finish(const InputBlock& tail) override {
    catchUp(length_, tail.begin - PassInput::kLookBehind, tail.begin);
    for (auto& o : outs_) o->close();
  }

 private:
  void catchUp(std::uint64_t read, const char* begin, const char* end) {
    for (std::size_t i = 0; i < outs_.size(); ++i) {
      std::uint64_t due = length_ == 0 ? sizes_[i]
                                       : static_cast<std::uint64_t>(
                                             static_cast<long double>(sizes_[i]) * read / length_);
      while (outs_[i]->written() < due) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(due - outs_[i]->written(), static_cast<std::uint64_t>(end - begin)));
        if (n == 0) {
          outs_[i]->writeBlanks(due - outs_[i]->written());
          break;
        }
        outs_[i]->write(begin, n);
      }
    }
  }

  std::uint64_t length_;
  std::vector<std::unique_ptr<TeeSink>> tees_;
  std::vector<std::unique_ptr<PassOutput>> outs_;
  std::vector<std::uint64_t> sizes_;
};

// The tag pass's scratch file: what is written to it is set aside, and when
// it is closed it is read back, in the passes' blocks, into `readBack`.
class Spool : public ByteSink {
 public:
  Spool(ScratchSpace& scratch, std::uint64_t outline, std::vector<ByteSink*> outlineSinks)
      : file_(scratch.createScratch()), outline_(outline), sinks_(std::move(outlineSinks)) {}
  void write(const char* data, std::size_t size) override { file_->write(data, size); }
  void close() override {
    struct Source : ByteSource {
      ScratchFile& f;
      explicit Source(ScratchFile& file) : f(file) {}
      std::uint64_t length() const override { return f.size(); }
      std::size_t readAt(std::uint64_t o, char* b, std::size_t n) override { return f.readAt(o, b, n); }
    } source(*file_);
    Traffic traffic(source.length(), {{sinks_, outline_}});
    PassInput blocks(traffic);
    pump(source, blocks);
  }

 private:
  std::unique_ptr<ScratchFile> file_;
  std::uint64_t outline_;
  std::vector<ByteSink*> sinks_;
};

int sizes() {
  FileSystem& fs = systemFileSystem();
  std::printf("%llu %llu\n", static_cast<unsigned long long>(fs.fileInfo(kUncommented).size),
              static_cast<unsigned long long>(fs.fileInfo(kOutline).size));
  return 0;
}

int run(const std::string& file, std::uint64_t uncommented, std::uint64_t outline, bool spool) {
  FileSystem& fs = systemFileSystem();
  const RunNames names = deriveNames(file);
  std::unique_ptr<Lock> lock = fs.lockDirectory(".", nullptr);
  fs.removeFile(kWorkingCopy);
  std::unique_ptr<ByteSource> in = fs.openSource(names.inputName);
  (void)SqueezePass::findRestStart(*in);
  fs.removeFile(kSqueezed);
  fs.removeFile(kTagged);
  std::unique_ptr<ByteSink> copy = fs.createFile(kWorkingCopy);
  std::unique_ptr<ByteSink> dbm = fs.createFile(kUncommented);
  std::unique_ptr<ByteSink> dts = fs.createFile(kOutline);
  std::unique_ptr<ByteSink> dto = fs.createFile(kAnchored);
  std::unique_ptr<Replacement> kpt = fs.replaceFile(names.resultName, ReplaceOptions());
  std::unique_ptr<Replacement> kps = fs.replaceFile(names.tagListName, ReplaceOptions());
  std::vector<ByteSink*> text{dbm.get(), dto.get(), kpt.get()};
  std::vector<ByteSink*> outlines{dts.get(), kps.get()};
  std::unique_ptr<Spool> spooled;
  std::vector<std::pair<std::vector<ByteSink*>, std::uint64_t>> outs;
  if (spool) {
    spooled = std::make_unique<Spool>(fs, outline, outlines);
    text.push_back(spooled.get());
    outs = {{text, uncommented}};
  } else {
    outs = {{text, uncommented}, {outlines, outline}};
  }
  Traffic traffic(in->length(), outs);
  PassInput blocks(traffic);
  TeeSink read{copy.get(), &blocks};
  pump(*in, read);
  kpt->commit();
  kps->commit();
  return 0;
}

}  // namespace
}  // namespace komprix

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--sizes") return komprix::sizes();
    bool spool = true;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--no-spool") {
      spool = false;
      first = 2;
    }
    if (argc - first == 3) {
      return komprix::run(argv[first], std::strtoull(argv[first + 1], nullptr, 10),
                          std::strtoull(argv[first + 2], nullptr, 10), spool);
    }
  } catch (const komprix::IoError& e) {
    std::fprintf(stderr, "komprix_floor: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: komprix_floor --sizes\n"
               "       komprix_floor [--no-spool] FILE UNCOMMENTED OUTLINE\n");
  return 2;
}
