#include "driver/tools.h"

#include <memory>
#include <new>
#include <span>

#include "chunk/chunk_reader.h"
#include "chunk/chunk_writer.h"
#include "chunk/loader.h"
#include "chunk/printable_text.h"
#include "compiler/compiler.h"
#include "compiler/tree_compare.h"
#include "driver/decompile.h"
#include "driver/input_file.h"
#include "driver/line_layout.h"
#include "driver/output_file.h"
#include "driver/reporter.h"

namespace tavik {
namespace {

// Checks the header at the reader's position; false with the reason in `error`
// when it is refused.
bool CheckTreeHeader(ChunkReader& reader, const std::string& name, std::string& error) {
  const HeaderCheck header = CheckHeader(reader);
  if (header.status == HeaderStatus::kNotAChunk) {
    error = name + " is not a compiled Lua 4.0 file";
    return false;
  }
  if (header.status == HeaderStatus::kBadFormat) {
    error = name + ": " + header.message;
    return false;
  }
  return true;
}

// The header check of LoadTree alone, on the first bytes of a file.
bool LoadHeader(std::string_view head, const std::string& name, std::string& error) {
  try {
    ChunkReader reader(Bytes(head));
    return CheckTreeHeader(reader, name, error);
  } catch (const LoadError& e) {
    error = name + ": " + e.Report();
  }
  return false;
}

// The prototype tree of a chunk, or null with the reason in `error`.
std::unique_ptr<clsTF> LoadTree(std::string_view data, const std::string& name, std::string& error) {
  try {
    ChunkReader reader(Bytes(data));
    if (!CheckTreeHeader(reader, name, error)) return nullptr;
    LoadContext context;
    return LoadChunk(reader, context);
  } catch (const LoadError& e) {
    error = name + ": " + e.Report();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    error = name + ": " + e.what();
  }
  return nullptr;
}

// Line `line` (1-based) of `text`, without its line break.
std::string SourceLine(const std::string& text, int line) {
  std::size_t begin = 0;
  for (int i = 1; i < line; ++i) {
    begin = text.find('\n', begin);
    if (begin == std::string::npos) return {};
    ++begin;
  }
  std::size_t end = text.find('\n', begin);
  if (end == std::string::npos) end = text.size();
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

}  // namespace

int RunCompile(const std::string& input, const std::string& output, std::ostream& out, std::ostream& err) {
  (void)out;
  Reporter report(err);
  std::string source;
  std::string error;
  if (ReadInput(input, source, error) != ReadStatus::kOk) {
    report.Line("tavik: " + error);
    return kCompileCannotRead;
  }
  // The reference driver names a chunk after the path it was given, cut to
  // the 510 characters its name buffer holds.
  const CompileResult result = Compile(source, "@" + input.substr(0, 510));
  if (!result.ok()) {
    report.Line(input + ":" + std::to_string(result.line) + ": " + result.message);
    return kCompileSyntaxError;
  }
  if (!WriteFileReplacing(output, WriteChunk(*result.root), error)) {
    report.Line("tavik: " + error);
    return kCompileCannotWrite;
  }
  return kCompileOk;
}

int RunVerify(const std::string& input, std::ostream& out, std::ostream& err) {
  Reporter report(err);
  Reporter listing(out);
  std::string data;
  std::string error;
  // A file that is not a chunk is refused from its header, before the rest is read.
  const HeadCheck header = [&](std::string_view head) {
    std::string ignored;
    return LoadHeader(head, input, ignored);
  };
  switch (ReadInput(input, data, error, kHeaderSize, header)) {
    case ReadStatus::kOk:
    case ReadStatus::kHeadRefused:
      break;
    case ReadStatus::kCannotOpen:
    case ReadStatus::kTooLarge:
      report.Line("tavik: " + error);
      return kVerifyUnreadable;
  }
  const std::unique_ptr<clsTF> expected = LoadTree(data, input, error);
  if (!expected) {
    report.Line("tavik: " + error);
    return kVerifyUnreadable;
  }
  // Without a header the text's lines are the file's, so they can match the chunk's.
  TextSettings settings;
  settings.header = HeaderPlace::kNone;
  const DecompileOutcome decompiled = DecompileBytes(Bytes(data), settings, input);
  if (decompiled.result == kResultStopped) {
    report.Line("tavik: " + decompiled.error);
    return kVerifyStopped;
  }
  if (decompiled.result != kResultOk && decompiled.result != kResultDiffers) {
    report.Line("tavik: " + decompiled.error);
    return kVerifyUnreadable;
  }
  const CompileResult compiled = Compile(decompiled.source, "=decompiled");
  if (!compiled.ok()) {
    const std::string line = std::to_string(compiled.line);
    report.Line("tavik: the decompiled text of " + input + " does not compile: line " + line + ": " + compiled.message);
    if (const std::string text = SourceLine(decompiled.source, compiled.line); !text.empty())
      report.Line("  " + line + ": " + Excerpt(text, 3 * kMessageExcerpt));
    return kVerifySyntaxError;
  }
  CompareOptions options;
  options.lines = false;
  options.sources = false;
  bool identical = true;
  for (const FunctionComparison& c : CompareTrees(*expected, *compiled.root, options)) {
    if (c.difference.empty()) {
      listing.Line(c.path + ": identical");
    } else {
      listing.Line(c.path + ": " + c.difference);
      identical = false;
    }
  }
  // Lines are reported, but only different code fails.
  if (!identical) return kVerifyDiffers;
  if (!HasLineInformation(*expected)) {
    listing.Line("lines: the chunk has no line information");
  } else if (const std::string lines = FirstLineDifference(*expected, *compiled.root, 1); lines.empty()) {
    listing.Line("lines: identical");
  } else {
    listing.Line("lines: " + lines);
  }
  return kVerifyIdentical;
}

}  // namespace tavik
