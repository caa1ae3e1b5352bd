#include "driver/decompile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "chunk/chunk_reader.h"
#include "chunk/load_error.h"
#include "chunk/loader.h"
#include "chunk/printable_text.h"
#include "driver/input_file.h"
#include "driver/line_layout.h"
#include "driver/list_all.h"
#include "driver/output_file.h"
#include "driver/output_pass.h"
#include "driver/platform.h"
#include "driver/self_check.h"

namespace tavik {

namespace {

// Appends `line` to a text of lines joined with "\r\n".
void AppendLine(std::string& text, bool first, std::string_view line) {
  if (!first) text += "\r\n";
  text += line;
}

// The function's label and the reason carry texts from the chunk (a name
// can be a megabyte of escape sequences): both are cut and escaped.
std::string StopText(const TranslationStopped& stop) {
  return "decompilation stopped in " + Excerpt(stop.function(), kMessageExcerpt + 20) + " at instruction " +
         std::to_string(stop.pc()) + ": " + Excerpt(stop.reason(), 3 * kMessageExcerpt);
}

void LoadFailed(DecompileOutcome& out, const LoadError& e) {
  out.result = kResultLoadFailed;
  out.error = e.Report();
}

// Bytes read back from the scratch file at a time.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

// The output file's text written as it is made, in the order of the file:
// the header, the listing straight into the writer, and the text, which
// comes after the listing, into a scratch file until the listing is
// complete (held in memory where the system has none). The text is kept
// there as DecompileInto would hold it, lines joined with CR LF, and gets
// the asked-for line ends as it is copied out, as WithLineEnds gives them.
class StreamedText : public PassedOut {
 public:
  StreamedText(OutputWriter& writer, std::string_view header, HeaderPlace place, LineEnd lineEnd)
      : writer_(writer), header_(header), place_(place), lf_(lineEnd == LineEnd::kLf) {}
  ~StreamedText() override { CloseScratch(); }
  StreamedText(const StreamedText&) = delete;
  StreamedText& operator=(const StreamedText&) = delete;

  void ListingLine(std::int64_t width, std::string_view text) override {
    Start();
    if (listed_) writer_.Write(LineEndText());
    listed_ = true;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, width).ptr;
    writer_.Write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    WriteConverted(text);
  }

  void SourceLine(std::string_view text) override {
    if (sourced_) Keep("\r\n");
    sourced_ = true;
    Keep(text);
  }

  void Clear() override {
    writer_.Restart();
    CloseScratch();
    held_.clear();
    kept_ = 0;
    started_ = listed_ = sourced_ = false;
    failure_.clear();
  }

  /// The text whole, as kept so far; empty with `failure_` set when it
  /// cannot be read back.
  std::string ReadBack() {
    if (scratch_ == nullptr) return held_;
    std::string text(kept_, '\0');
    std::rewind(scratch_);
    if (std::fread(text.data(), 1, kept_, scratch_) != kept_) ScratchFailed();
    if (std::ferror(scratch_)) ScratchFailed();
    std::fseek(scratch_, 0, SEEK_END);
    return text;
  }

  /// Writes what is still to come: the text after the listing, then the
  /// header where it goes last.
  void Finish() {
    Start();
    if (listed_) writer_.Write(LineEndText());
    if (sourced_) {
      CopyOut();
      writer_.Write(LineEndText());
    }
    if (place_ == HeaderPlace::kEnd) writer_.Write(header_);
    if (!failure_.empty()) writer_.Fail(failure_);
  }

 private:
  std::string_view LineEndText() const { return lf_ ? "\n" : "\r\n"; }

  // The header goes first where it goes on top.
  void Start() {
    if (started_) return;
    started_ = true;
    if (place_ == HeaderPlace::kTop) writer_.Write(header_);
  }

  // `text` with the line ends asked for: as WithLineEnds, each CR before
  // an LF is left out.
  void WriteConverted(std::string_view text) {
    if (!lf_) {
      writer_.Write(text);
      return;
    }
    std::size_t from = 0;
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
      if (at + 1 == text.size() || text[at + 1] != '\n') continue;
      writer_.Write(text.substr(from, at - from));
      from = at + 1;
    }
    writer_.Write(text.substr(from));
  }

  void Keep(std::string_view text) {
    if (!failure_.empty() || text.empty()) return;
    if (scratch_ == nullptr && !triedScratch_) {
      triedScratch_ = true;
      scratch_ = OpenScratchFile();
    }
    if (scratch_ == nullptr) {
      held_ += text;
    } else if (std::fwrite(text.data(), 1, text.size(), scratch_) != text.size()) {
      ScratchFailed();
    }
    kept_ += text.size();
  }

  // The kept text into the writer, block by block; a CR at the end of a
  // block waits for what follows it.
  void CopyOut() {
    if (scratch_ == nullptr) {
      WriteConverted(held_);
      return;
    }
    std::string block(std::min(kCopyBlock, kept_ + 1), '\0');
    bool carry = false;  // a CR held back from the end of the block before
    std::rewind(scratch_);
    for (;;) {
      const std::size_t n = std::fread(block.data(), 1, block.size(), scratch_);
      std::string_view part(block.data(), n);
      if (carry && !part.starts_with('\n')) writer_.Write("\r");
      carry = lf_ && n == block.size() && part.ends_with('\r');
      if (carry) part.remove_suffix(1);
      WriteConverted(part);
      if (n < block.size()) break;
    }
    if (std::ferror(scratch_)) ScratchFailed();
  }

  void ScratchFailed() {
    if (failure_.empty()) failure_ = std::string("the text could not be kept: ") + std::strerror(errno);
  }

  void CloseScratch() {
    if (scratch_ != nullptr) std::fclose(scratch_);
    scratch_ = nullptr;
    triedScratch_ = false;
  }

  OutputWriter& writer_;
  std::string_view header_;
  HeaderPlace place_;
  bool lf_;
  bool started_ = false;
  bool listed_ = false;   ///< a line of the listing is written
  bool sourced_ = false;  ///< a line of the text is kept
  std::FILE* scratch_ = nullptr;
  bool triedScratch_ = false;
  std::string held_;      ///< the text, where there is no scratch file
  std::size_t kept_ = 0;  ///< bytes of the text kept
  std::string failure_;
};

}  // namespace

// The output text is held once at a time: each line goes into the output
// pass as the translator writes it.
DecompileOutcome DecompileInto(std::span<const unsigned char> data, std::string_view name, RunContext& ctx,
                               const ListStep& list, PassedOut* passedOut, const std::function<std::string()>& readBack) {
  DecompileOutcome out;
  ChunkReader reader(data);
  std::unique_ptr<clsTF> root;
  try {
    const HeaderCheck header = CheckHeader(reader);
    if (header.status == HeaderStatus::kNotAChunk) {
      out.result = kResultNotAChunk;
      out.error = std::string(name) + " is not a binary/compiled Lua file !";
    } else if (header.status == HeaderStatus::kBadFormat) {
      out.result = kResultBadFormat;
      out.error = header.message;
    } else {
      LoadContext load;
      root = LoadChunk(reader, load);
    }
  } catch (const LoadError& e) {
    LoadFailed(out, e);
  } catch (const std::bad_alloc&) {
    throw;  // reported at the top, like every other allocation failure
  } catch (const std::exception& e) {
    out.result = kResultLoadFailed;
    out.error = std::string("load failed: ") + e.what();
  }
  if (out.result != kResultOk) {
    ctx.sLastError = out.error;
    return out;
  }
  if (ctx.input != nullptr) {
    data = {};
    std::string().swap(*ctx.input);
  }

  // The output pass takes the lines as they come: the listing and the text
  // are made as the translation goes, and no buffer of lines is held.
  const bool streamed = passedOut != nullptr && ctx.DebugMode;
  PassedText passed(ctx.DebugMode, streamed ? passedOut : nullptr);
  struct Receiving {
    RunContext& ctx;
    ~Receiving() { ctx.receiver = nullptr; }
  } receiving{ctx};
  ctx.receiver = &passed;
  ctx.ClearLines();
  try {
    list(*root, ctx);
  } catch (const TranslationStopped& stop) {
    out.stop = stop;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    out.stop = TranslationStopped(FunctionLabel(*root), 0, e.what());
  } catch (...) {
    out.stop = TranslationStopped(FunctionLabel(*root), 0, "unknown failure");
  }

  ctx.receiver = nullptr;
  out.listing = std::move(passed.listing);
  out.source = passed.TakeSource();
  // A small one grew line by line, to up to twice its size; the layout and
  // the self-check hold it beside much more.
  out.source.shrink_to_fit();
  const bool anyLine = passed.any();
  out.header = ctx.header;
  // The text's first line in the output file.
  const std::int64_t firstLine =
      ctx.header == HeaderPlace::kTop ? static_cast<std::int64_t>(HeaderLineCount(ctx.Date)) + 1 : 1;
  const bool hasLines = HasLineInformation(*root);
  const bool layOut = !out.stop && !ctx.DebugMode && ctx.layout == Layout::kLines && hasLines;
  std::string tidy;
  bool sameCode = false;  // the laid-out text is shown to give the chunk's code
  if (layOut) {
    if (std::string laid = LayOutText(*root, out.source, firstLine, &sameCode); !laid.empty()) {
      tidy = std::move(out.source);
      out.source = std::move(laid);
    }
  }
  if (!out.stop && ctx.SelfCheck) {
    std::string* lineReport = hasLines && !ctx.DebugMode && ctx.ReportLines ? &out.lineDifference : nullptr;
    // What was streamed is checked as it compiles: its comment lines left
    // empty, or, where that is not sure, the whole text read back.
    if (streamed && !passed.faithful() && readBack) out.source = readBack();
    if (!sameCode || lineReport != nullptr) out.difference = SelfCheck(*root, out.source, firstLine, lineReport);
    // The copy lacks the comment lines: the line where a text that does not
    // compile stops is the one of the text read back whole.
    if (streamed && passed.faithful() && readBack && DoesNotCompile(out.difference))
      out.difference = SelfCheck(*root, readBack(), firstLine, lineReport);
    // Line breaks change no code; should the laid-out text still differ
    // where the tidy one does not, the tidy one is written.
    if (!out.difference.empty() && !tidy.empty() && tidy != out.source) {
      out.lineDifference.clear();
      if (std::string difference = SelfCheck(*root, tidy, firstLine, lineReport); difference.empty()) {
        out.source = std::move(tidy);
        out.difference.clear();
      }
    }
    out.linesChecked = lineReport != nullptr && out.difference.empty();
    if (!out.difference.empty()) {
      out.result = kResultDiffers;
      out.error = std::string(name) + ": the decompiled text does not compile back to the same code: " +
                  out.difference;
      ctx.sLastError = out.error;
    }
  }
  if (out.stop) {
    out.result = kResultStopped;
    out.error = StopText(*out.stop);
    ctx.sLastError = out.error;
    if (streamed) {
      passedOut->SourceLine("-- " + out.error);
    } else {
      AppendLine(out.source, !anyLine, "-- " + out.error);
    }
  }
  if (streamed) {
    out.streamed = true;
    std::string().swap(out.source);
    std::string().swap(out.listing);
  }
  return out;
}

std::string HeaderText(const HeaderDate& date) {
  std::string text;
  for (const std::string& line : HeaderLines(date)) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Neither the listing nor the source has an empty last line: the output
// pass keeps a blank line only after an "end", and each listing line begins
// with its width.
std::vector<std::string_view> OutputParts(const DecompileOutcome& out, std::string_view header,
                                          std::string_view lineEnd) {
  std::vector<std::string_view> parts;
  if (out.header == HeaderPlace::kTop) parts.push_back(header);
  for (const std::string* part : {&out.listing, &out.source}) {
    if (part->empty()) continue;
    parts.push_back(*part);
    parts.push_back(lineEnd);
  }
  if (out.header == HeaderPlace::kEnd) parts.push_back(header);
  return parts;
}

bool HeaderAccepted(std::string_view head) {
  ChunkReader reader(Bytes(head));
  try {
    return CheckHeader(reader).status == HeaderStatus::kOk;
  } catch (const LoadError&) {
    return false;  // ends inside the header
  }
}

bool WritesOutput(int result) {
  return result == kResultOk || result == kResultStopped || result == kResultDiffers;
}

std::string OutputText(const DecompileOutcome& out, std::time_t now) {
  HeaderDate date;
  date.kind = HeaderDate::Kind::kLocal;
  date.when = now;
  return OutputText(out, date);
}

std::string OutputText(const DecompileOutcome& out, const HeaderDate& date) {
  const std::string header = HeaderText(date);
  std::string text;
  for (const std::string_view part : OutputParts(out, header)) text += part;
  return text;
}

std::vector<std::string_view> ChunkResult::Parts() const {
  if (!WritesOutput(status) || written) return {};
  return OutputParts(outcome, header, lineEnd);
}

ChunkResult DecompileChunk(std::span<const unsigned char> data, std::string_view name, const TextSettings& settings,
                           LineEnd lineEnd, const ListStep& list, OutputWriter* writer, std::string* input) {
  ChunkResult r;
  RunContext ctx;
  ctx.ReportLines = false;  // no caller of this one reads them
  ctx.input = input;
  ctx.DebugMode = settings.debug;
  ctx.layout = settings.layout;
  ctx.header = settings.header;
  ctx.Date = settings.date;
  if (writer != nullptr && settings.debug) {
    const std::string header = WithLineEnds(HeaderText(settings.date), lineEnd);
    StreamedText text(*writer, header, settings.header, lineEnd);
    r.outcome = DecompileInto(data, name, ctx, list ? list : ListStep(ListAll), &text, [&text] { return text.ReadBack(); });
    r.status = r.outcome.result;
    if (!r.outcome.error.empty()) r.messages.push_back(std::move(r.outcome.error));
    if (WritesOutput(r.status)) {
      text.Finish();
      r.written = true;
    }
    r.outcome = DecompileOutcome{};
    return r;
  }
  r.outcome = DecompileInto(data, name, ctx, list ? list : ListStep(ListAll));
  r.status = r.outcome.result;
  if (!r.outcome.error.empty()) r.messages.push_back(std::move(r.outcome.error));
  if (!WritesOutput(r.status)) {
    r.outcome = DecompileOutcome{};
    return r;
  }
  if (lineEnd == LineEnd::kLf) {
    r.outcome.listing = WithLineEnds(std::move(r.outcome.listing), LineEnd::kLf);
    r.outcome.source = WithLineEnds(std::move(r.outcome.source), LineEnd::kLf);
    r.lineEnd = "\n";
  }
  r.header = WithLineEnds(HeaderText(settings.date), lineEnd);
  return r;
}

DecompileOutcome DecompileBytes(std::span<const unsigned char> data, bool debug, std::string_view name) {
  TextSettings settings;
  settings.debug = debug;
  return DecompileBytes(data, settings, name);
}

DecompileOutcome DecompileBytes(std::span<const unsigned char> data, const TextSettings& settings,
                                std::string_view name) {
  RunContext ctx;
  ctx.DebugMode = settings.debug;
  ctx.layout = settings.layout;
  ctx.header = settings.header;
  ctx.Date = settings.date;
  return DecompileInto(data, name, ctx, ListAll);
}

}  // namespace tavik
