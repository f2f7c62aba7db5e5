// komprix_floor: the file traffic of one komprix run with none of its work,
// the floor the whole-run benchmark compares komprix with.
//
//   komprix_floor --sizes
//       In a directory where `komprix FILE` has just run, prints the lengths
//       of the compressed text and of the outline.
//
//   komprix_floor FILE UNCOMMENTED OUTLINE
//       Does in the current directory what `komprix FILE` does to files,
//       with the given lengths of the compressed text and of the outline:
//       - it removes the working copy and the files only /nokill keeps, and
//         creates each working file afresh (removed, then created);
//       - it looks for the input's last line end from the end backwards, in
//         the same 64 KiB reads as komprix, then reads the input once, in
//         the passes' 128 KiB blocks, writing the working copy as it reads;
//       - in step with the input it writes the compressed text, through one
//         128 KiB output buffer, to KOMPRIX.DBM, komprix.dto and the
//         unnamed file that becomes BASE.kpt, and the outline, through
//         another, to komprix.dts and the unnamed file that becomes
//         BASE.kps;
//       - at the end the two results replace their targets.
//       The bytes written are taken straight from the blocks read (blanks
//       where a block has too few); no byte is looked at but in the search
//       for the last line end. From 512 KiB of input on the files are written
//       behind, by komprix's writers: each stream's blocks lent to them, each
//       file by one writer at a time, as many writers as komprix takes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "core/page_job.h"
#include "core/write_behind.h"
#include "passes/pass_frame.h"
#include "passes/squeeze_pass.h"

namespace komprix {
namespace {


// Writes each output in step with the input, a share of its length for
// every block read, then closes it.
class Traffic : public BlockConsumer {
 public:
  Traffic(std::uint64_t length, std::vector<std::pair<ByteSink*, std::uint64_t>> outs)
      : length_(length) {
    for (auto& [sink, size] : outs) {
      outs_.emplace_back(new PassOutput(*sink));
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
  std::vector<std::unique_ptr<PassOutput>> outs_;
  std::vector<std::uint64_t> sizes_;
};

int sizes() {
  FileSystem& fs = systemFileSystem();
  std::printf("%llu %llu\n", static_cast<unsigned long long>(fs.fileInfo(kUncommented).size),
              static_cast<unsigned long long>(fs.fileInfo(kOutline).size));
  return 0;
}

int run(const std::string& file, std::uint64_t uncommented, std::uint64_t outline) {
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
  {
    WriteBehind behind(in->length() >= WriteBehind::kWorthFrom);
    std::unique_ptr<ByteSink> copied = behind.behind({copy.get()});
    std::unique_ptr<ByteSink> text = behind.behind({dbm.get(), dto.get(), kpt.get()});
    std::unique_ptr<ByteSink> outlines = behind.behind({dts.get(), kps.get()});
    Traffic traffic(in->length(), {{text.get(), uncommented}, {outlines.get(), outline}});
    PassInput blocks(traffic);
    TeeSink read{copied.get(), &blocks};
    pump(*in, read);
  }
  kpt->commit();
  kps->commit();
  return 0;
}

}  // namespace
}  // namespace komprix

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--sizes") return komprix::sizes();
    if (argc == 4) {
      return komprix::run(argv[1], std::strtoull(argv[2], nullptr, 10),
                          std::strtoull(argv[3], nullptr, 10));
    }
  } catch (const komprix::IoError& e) {
    std::fprintf(stderr, "komprix_floor: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: komprix_floor --sizes\n"
               "       komprix_floor FILE UNCOMMENTED OUTLINE\n");
  return 2;
}
