// komprix_floor: the file traffic of one komprix run with none of its work,
// the floor the whole-run benchmark compares komprix with.
//
//   komprix_floor --sizes
//       In a directory where `komprix FILE /nokill` has just run, prints the
//       lengths of the five files the passes wrote there, in the order the
//       run writes them: squeezed, uncommented, tagged, outline, anchored.
//       (The anchor pass's output has been overwritten by then; it is made
//       again from the tagged file, without writing it.)
//
//   komprix_floor FILE SQUEEZED UNCOMMENTED TAGGED OUTLINE ANCHORED
//       Does in the current directory what `komprix FILE` does to files:
//       the working copy, four passes that each read their input file in
//       the passes' blocks and write outputs of the given lengths through the
//       passes' output buffers, taking the bytes straight from the blocks
//       read, the two removals and the three closing copies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/run_sequence.h"
#include "driver/working_files.h"
#include "passes/anchor_pass.h"
#include "passes/file_stream.h"
#include "passes/pass_frame.h"

namespace komprix {
namespace {

struct Output {
  const char* name;
  std::uint64_t length;
};

// Reads `input` block by block and writes each output in step with it, a
// share of its length for every block read.
void streamPass(const char* input, const std::vector<Output>& outputs) {
  FileSource source(input);
  PassInput in(source);
  std::vector<std::unique_ptr<FileSink>> sinks;
  std::vector<std::unique_ptr<PassOutput>> outs;
  for (const Output& o : outputs) {
    sinks.emplace_back(new FileSink(o.name));
    outs.emplace_back(new PassOutput(*sinks.back()));
  }
  const std::uint64_t length = in.inputLength();
  auto catchUp = [&](std::uint64_t read, const char* begin, const char* end) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      std::uint64_t due = length == 0 ? outputs[i].length
                                      : static_cast<std::uint64_t>(
                                            static_cast<long double>(outputs[i].length) *
                                            read / length);
      while (outs[i]->written() < due) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(due - outs[i]->written(),
                                    static_cast<std::uint64_t>(end - begin)));
        if (n == 0) {
          // Nothing read to copy from (an empty input): blanks will do.
          outs[i]->writeBlanks(due - outs[i]->written());
          break;
        }
        outs[i]->write(begin, n);
      }
    }
  };
  const char* last = nullptr;
  const char* lastEnd = nullptr;
  while (in.nextBlock()) {
    last = in.blockBegin();
    lastEnd = in.blockEnd();
    catchUp(in.positionOf(lastEnd), last, lastEnd);
  }
  catchUp(length, last, lastEnd);
  for (auto& o : outs) o->close();
}

int sizes() {
  FileSource tagged(kTagged);
  CountingSink anchored;
  AnchorPass::run(tagged, anchored);
  std::printf("%lld %lld %lld %lld %llu\n",
              static_cast<long long>(fileLength(kSqueezed)),
              static_cast<long long>(fileLength(kUncommented)),
              static_cast<long long>(fileLength(kTagged)),
              static_cast<long long>(fileLength(kOutline)),
              static_cast<unsigned long long>(anchored.count()));
  return 0;
}

int run(const std::string& file, const std::uint64_t (&length)[5]) {
  const RunNames names = deriveNames(file);
  DirectoryLock lock(".");
  removeFile(kWorkingCopy);
  copyFile(names.inputName, kWorkingCopy);
  streamPass(kWorkingCopy, {{kSqueezed, length[0]}});
  streamPass(kSqueezed, {{kUncommented, length[1]}});
  streamPass(kUncommented, {{kTagged, length[2]}, {kOutline, length[3]}});
  streamPass(kTagged, {{kAnchored, length[4]}});
  removeFile(kSqueezed);
  removeFile(kTagged);
  copyFile(kUncommented, kAnchored);
  copyFile(kAnchored, names.resultName);
  copyFile(kOutline, names.tagListName);
  return 0;
}

}  // namespace
}  // namespace komprix

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--sizes") return komprix::sizes();
    if (argc == 7) {
      std::uint64_t length[5];
      for (int i = 0; i < 5; ++i) length[i] = std::strtoull(argv[i + 2], nullptr, 10);
      return komprix::run(argv[1], length);
    }
  } catch (const komprix::IoError& e) {
    std::fprintf(stderr, "komprix_floor: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: komprix_floor --sizes\n"
               "       komprix_floor FILE SQUEEZED UNCOMMENTED TAGGED OUTLINE ANCHORED\n");
  return 2;
}
