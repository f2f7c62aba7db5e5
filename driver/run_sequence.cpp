#include "driver/run_sequence.h"

#include "driver/command_line.h"
#include "driver/console_report.h"
#include "driver/working_files.h"
#include "passes/anchor_pass.h"
#include "passes/byte_stream.h"
#include "passes/comment_pass.h"
#include "passes/file_stream.h"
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

// The steps after the command line, for a run that has a file name.
int compress(Console& console, const RunOptions& options) {
  Report report(console, options.commentary);
  // The messages show the names in upper case; the files are found under
  // the names as typed.
  const RunNames shown = deriveNames(options.fileName);
  const RunNames files = deriveNames(options.typedFileName);

  // Runs in one directory share the working files: they take turns.
  DirectoryLock lock(".");

  // A working copy left by an earlier run must not stand in for a missing
  // input.
  removeFile(kWorkingCopy);
  const std::string input = findInputFile(files.inputName);
  // An input named like its own results ("page.kps") would be replaced by
  // them: by the outline always, by the compressed text unless /copy asks
  // for that anyway.
  if (!input.empty()) {
    if (replacesFile(files.tagListName, input)) {
      throw IoError(files.tagListName, "Anlegen", "das ist die Eingabedatei");
    }
    if (!options.copyBack && replacesFile(files.resultName, input)) {
      throw IoError(files.resultName, "Anlegen", "das ist die Eingabedatei");
    }
    copyFile(input, kWorkingCopy);
  }

  if (fileLength(kWorkingCopy) <= 0) {
    console.consoleLine("");
    console.consoleLine(std::string("Datei ") + kWorkingCopy + " existiert nicht.");
    removeFile(kWorkingCopy);
    writeStopNotice(console, "STOP nach der Arbeitskopie.");
    return 0;
  }

  ExceptionList exceptions;
  exceptions.load(kExceptionFile, report);

  report.reportLine("");
  report.reportLine("Die Datei " + shown.inputName + " wird komprimiert.");

  SqueezeStats squeeze;
  {
    FileSource in(kWorkingCopy);
    FileSink out(kSqueezed);
    squeeze = SqueezePass::run(in, out);
  }
  SqueezePass::report(report, squeeze);

  CommentResult comments;
  {
    FileSource in(kSqueezed);
    FileSink out(kUncommented);
    comments = CommentPass::run(in, out);
  }
  CommentPass::report(report, comments);

  TagPassResult tags;
  {
    FileSource in(kUncommented);
    FileSink out(kTagged);
    FileSink outline(kOutline);
    tags = TagPass(exceptions).run(in, out, outline);
  }
  SingleTagDiscovery::run(tags.names, exceptions, console,
                          [&exceptions] { exceptions.save(kExceptionFile); });
  TagPass::report(report, tags);

  AnchorResult anchors;
  {
    FileSource in(kTagged);
    FileSink out(kAnchored);
    anchors = AnchorPass::run(in, out);
  }

  const std::int64_t finalLength = anchors.measuredLength;
  const std::int64_t saved = squeeze.initialBytes - finalLength;
  AnchorPass::report(report, anchors);
  report.reportLine("Damit betrug die Endlaenge" + countText(finalLength) + " Bytes.");
  report.reportPiece("Gespart wurden somit" + countText(saved) + " Bytes (");
  // In single precision, in this order, as the figures are printed.
  const float percent = static_cast<float>(saved) * 100.0f /
                        static_cast<float>(squeeze.initialBytes);
  report.reportPiece(percentText(percent));
  report.reportLine(").");

  if (!options.keepFiles) {
    removeFile(kSqueezed);
    removeFile(kTagged);
  }
  // The delivered text is the comment pass's output.
  copyFile(kUncommented, kAnchored);
  copyFile(kAnchored, files.resultName);
  copyFile(kOutline, files.tagListName);
  // The user's own file is replaced only once the copy is safely on disk.
  if (options.copyBack) copyFile(files.resultName, input, /*durable=*/true);
  return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments, std::ostream& out,
               std::ostream& err, bool outIsTerminal) {
  Console console(out, outIsTerminal);
  RunOptions options;
  if (!startRun(console, readCommandTail(arguments), options)) return 0;
  try {
    return compress(console, options);
  } catch (const IoError& e) {
    console.flush();
    err << "komprix: " << e.what() << '\n';
    err.flush();
    return 1;
  }
}

}  // namespace komprix
