#include "driver/run_sequence.h"

#include <cerrno>
#include <optional>

#include "driver/command_line.h"
#include "driver/run_report.h"
#include "core/page_pipeline.h"
#include "core/write_behind.h"
#include "passes/anchor_pass.h"
#include "base/byte_stream.h"
#include "passes/comment_pass.h"
#include "base/spilling_scratch.h"
#include "passes/squeeze_pass.h"
#include "tags/exception_list.h"
#include "tags/single_tag_discovery.h"
#include "tags/tag_pass.h"

namespace komprix {

RunNames deriveNames(const std::string& fileName) {
  std::size_t slash = fileName.rfind('/');
  std::size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = fileName.find('.', lastPart);
  RunNames names;
  if (dot == std::string::npos) {
    names.baseName = fileName;
    names.inputName = fileName + ".htm";
  } else {
    names.baseName = fileName.substr(0, dot);
    names.inputName = fileName;
  }
  names.resultName = names.baseName + ".kpt";
  names.tagListName = names.baseName + ".kps";
  return names;
}

namespace {

// The files a run keeps in the current directory, which it removes and
// rewrites.
constexpr const char* kRunFiles[] = {kWorkingCopy, kSqueezed, kUncommented, kTagged,
                                     kOutline,     kAnchored, kExceptionFile};

// The notices on standard error, each one line behind everything the
// console has shown.
class Notices {
 public:
  Notices(Console& console, const RunStreams& streams) : console_(console), streams_(streams) {}
  void line(const std::string& text) {
    console_.flush();
    streams_.err << "komprix: " << (streams_.errIsTerminal ? escapeControls(text) : text) << '\n';
    streams_.err.flush();
  }
  /// A console that could not be written to is a failure like any other.
  void checkConsole() {
    console_.flush();
    if (!streams_.out) {
      int e = streams_.outError ? streams_.outError() : 0;
      throw IoError("Standardausgabe", FileAction::kWrite, e != 0 ? e : EIO);
    }
  }

 private:
  Console& console_;
  const RunStreams& streams_;
};

// A result that the run delivers at the end, written while its bytes are
// made instead of copied from a working file then. A target that cannot be
// replaced (a directory, a place the user may not write to) is reported when
// the result is delivered, where the copy would have failed, so that the
// results before it are delivered as they were.
class PreparedCopy {
 public:
  PreparedCopy(FileSystem& fs, const std::string& target, const ReplaceOptions& options) {
    try {
      file_ = fs.replaceFile(target, options);
    } catch (const IoError& e) {
      failure_ = e;
    }
  }
  /// Where its bytes go; null when it could not be set up.
  ByteSink* sink() { return file_.get(); }
  void deliver() {
    if (failure_) throw *failure_;
    file_->commit();
  }

 private:
  std::unique_ptr<Replacement> file_;
  std::optional<IoError> failure_;
};

// The bytes of one stream of the run (the working copy, the compressed text,
// the outline, ...) go to one or more files, written behind the passes from
// one copy of the bytes.
class Stream {
 public:
  Stream(WriteBehind& behind, std::initializer_list<ByteSink*> files) : files_(files) {
    sink_ = behind.behind(files_);
  }
  ByteSink* sink() { return sink_.get(); }

 private:
  TeeSink files_;
  std::unique_ptr<ByteSink> sink_;
};

// What a scratch file of the passes holds in memory before it goes to a file.
constexpr std::size_t kScratchInMemory = 64 * 1024;

// From this input length on, the files are written on a thread of their own.
constexpr std::uint64_t kWriteBehindFrom = 1u << 20;

// The two working files that only /nokill keeps are not written at all
// without it; one left by an earlier run goes before any file is created,
// and is reported as a file that could not be created when it cannot go.
void removeUnwanted(FileSystem& fs) {
  for (const char* name : {kSqueezed, kTagged}) {
    try {
      fs.removeFile(name);
    } catch (const IoError& e) {
      throw IoError(name, FileAction::kCreate, e.reason());
    }
  }
}

// The files a run writes, and the streams that write them behind the passes.
class RunFiles {
 public:
  RunFiles(FileSystem& fs, const RunOptions& options, const std::string& resultName,
           const std::string& tagListName, const std::string& input, std::uint64_t inputLength)
      : workingCopy_(fs.createFile(kWorkingCopy)),
        squeezed_(options.keepFiles ? fs.createFile(kSqueezed) : nullptr),
        uncommented_(fs.createFile(kUncommented)),
        tagged_(options.keepFiles ? fs.createFile(kTagged) : nullptr),
        outline_(fs.createFile(kOutline)),
        // The anchor pass's output is only measured: komprix.dto holds, as
        // the run ends, the comment pass's output.
        anchored_(fs.createFile(kAnchored)),
        // The delivered text is the comment pass's output, also, with /copy,
        // in place of the input, which is replaced only once the copy is
        // safely on disk, and keeps its owner.
        result_(fs, resultName, ReplaceOptions()),
        tagList_(fs, tagListName, ReplaceOptions()),
        input_(options.copyBack ? std::make_unique<PreparedCopy>(fs, input, replaceInput())
                                : nullptr),
        behind_(inputLength >= kWriteBehindFrom),
        read_(behind_, {workingCopy_.get()}),
        squeezedText_(behind_, {squeezed_.get()}),
        delivered_(behind_, {uncommented_.get(), anchored_.get(), result_.sink(),
                             input_ ? input_->sink() : nullptr}),
        taggedText_(behind_, {tagged_.get()}),
        outlines_(behind_, {outline_.get(), tagList_.sink()}) {}

  PageSinks sinks() {
    PageSinks s;
    s.workingCopy = read_.sink();
    s.squeezed = squeezed_ ? squeezedText_.sink() : nullptr;
    s.delivered = delivered_.sink();
    s.tagged = tagged_ ? taggedText_.sink() : nullptr;
    s.outline = outlines_.sink();
    return s;
  }

  /// The results in their order, the input last.
  void deliver(Notices& notices) {
    result_.deliver();
    tagList_.deliver();
    if (input_) {
      // The user's own file is not replaced behind a console that failed.
      notices.checkConsole();
      input_->deliver();
    }
  }

 private:
  static ReplaceOptions replaceInput() {
    ReplaceOptions o;
    o.durable = true;
    o.keepOwner = true;
    return o;
  }

  // The files first: the streams that write them go before them.
  std::unique_ptr<ByteSink> workingCopy_, squeezed_, uncommented_, tagged_, outline_, anchored_;
  PreparedCopy result_, tagList_;
  std::unique_ptr<PreparedCopy> input_;
  // On a thread of its own while the passes go on.
  WriteBehind behind_;
  Stream read_, squeezedText_, delivered_, taggedText_, outlines_;
};

bool sameFile(FileSystem& fs, const std::string& name, const FileInfo& input) {
  try {
    return fs.fileInfo(name).sameFile(input);
  } catch (const IoError&) {
    return false;  // a name that cannot be looked at is no danger here
  }
}

// The input must survive the run: refused when the run would replace it by
// its results, or remove and rewrite it as one of its own files.
void refuseOwnFiles(FileSystem& fs, const RunNames& files, const std::string& input,
                    bool copyBack) {
  const FileInfo in = fs.fileInfo(input);
  // The outline always; the compressed text unless /copy asks for that.
  if (sameFile(fs, files.tagListName, in)) {
    throw IoError(files.tagListName, FileAction::kCreate, kIsTheInput);
  }
  if (!copyBack && sameFile(fs, files.resultName, in)) {
    throw IoError(files.resultName, FileAction::kCreate, kIsTheInput);
  }
  for (const char* name : kRunFiles) {
    if (sameFile(fs, name, in)) throw IoError(name, FileAction::kCreate, kIsTheInput);
  }
}

// The steps after the command line, for a run that has a file name.
int compress(FileSystem& fs, Console& console, Notices& notices, const RunOptions& options) {
  Report report(console, options.commentary);
  // The messages show the names in upper case; the files are found under
  // the names as typed.
  const RunNames shown = deriveNames(options.fileName);
  const RunNames files = deriveNames(options.typedFileName);

  // Runs in one directory share the working files: they take turns.
  std::unique_ptr<Lock> lock = fs.lockDirectory(".", [&] {
    notices.line("warte auf einen anderen Lauf in " + fs.currentDirectory());
  });

  const std::string input = findInputFile(fs, files.inputName);
  if (!input.empty()) refuseOwnFiles(fs, files, input, options.copyBack);
  std::unique_ptr<ByteSource> source;
  if (!input.empty()) source = fs.openSource(input);
  if (!source || source->length() == 0) {
    // A working copy left by an earlier run is gone, so that nothing holds
    // an earlier run's text under the new names. (Otherwise the new working
    // copy replaces it.)
    fs.removeFile(kWorkingCopy);
    console.consoleLine("");
    console.consoleLine(std::string("Datei ") + kWorkingCopy + " existiert nicht.");
    writeStopNotice(console, "STOP nach der Arbeitskopie.");
    notices.line(files.inputName + (source ? ": ist leer" : ": nicht gefunden"));
    return 1;
  }

  ExceptionList exceptions;
  if (exceptions.load(fs, kExceptionFile)) writeListDisplay(report, exceptions);
  if (exceptions.skipped() > 0) notices.line(skippedEntriesNotice(kExceptionFile, exceptions.skipped()));

  report.reportLine("");
  report.reportLine("Die Datei " + console.shown(shown.inputName) + " wird komprimiert.");
  console.flush();

  if (!options.keepFiles) removeUnwanted(fs);
  RunFiles run(fs, options, files.resultName, files.tagListName, input, source->length());
  // What the passes set aside stays in memory while it is short.
  SpillingScratchSpace scratch(fs, kScratchInMemory);
  const PageFigures figures = compressPage(*source, exceptions, run.sinks(), scratch);

  writeSqueezeReport(report, figures.squeeze);
  writeCommentReport(report, figures.comments);
  const Discovery learned = SingleTagDiscovery::run(figures.tags.names, exceptions);
  writeDiscovery(console, learned);
  if (!learned.added.empty()) {
    exceptions.save(fs, kExceptionFile, [&] { notices.line(listLockNotice(kExceptionFile)); });
  }
  writeTagReport(report, figures.tags);

  writeFinalBalance(report, figures);

  run.deliver(notices);
  return 0;
}

}  // namespace

int runProgram(FileSystem& fs, const std::vector<std::string>& arguments,
               const RunStreams& streams) {
  Console console(streams.out, streams.outIsTerminal);
  Notices notices(console, streams);
  try {
    int status = 0;
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version")) {
      streams.out << (arguments[0] == "--help" ? helpText() : versionText());
    } else {
      const RunOptions options = beginRun(console, readCommandTail(arguments));
      if (const std::string* blank = argumentWithBlank(arguments)) {
        notices.line(*blank + ": Namen mit Leerzeichen werden nicht unterstuetzt");
        status = 1;
      } else if (options.fileName.empty()) {
        writeUsage(console);
        status = 2;
      } else {
        if (!options.ignoredWords.empty()) {
          std::string words;
          for (const std::string& w : options.ignoredWords) words += " " + w;
          notices.line("nur " + options.typedFileName + " wird komprimiert, ignoriert:" + words);
        }
        status = compress(fs, console, notices, options);
      }
    }
    notices.checkConsole();
    return status;
  } catch (const IoError& e) {
    notices.line(e.what());
    return 1;
  }
}

}  // namespace komprix
