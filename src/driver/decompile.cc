#include "driver/decompile.h"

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

}  // namespace

// The output text is held once at a time: each line goes into the output
// pass as the translator writes it.
DecompileOutcome DecompileInto(std::span<const unsigned char> data, std::string_view name, RunContext& ctx,
                               const ListStep& list) {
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

  // The output pass takes the lines as they come: the listing and the text
  // are made as the translation goes, and no buffer of lines is held.
  PassedText passed(ctx.DebugMode);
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
  out.source = std::move(passed.source);
  const bool anyLine = passed.any();
  out.header = ctx.header;
  // The text's first line in the output file.
  const std::int64_t firstLine =
      ctx.header == HeaderPlace::kTop ? static_cast<std::int64_t>(HeaderLines(ctx.Date).size()) + 1 : 1;
  const bool hasLines = HasLineInformation(*root);
  const bool layOut = !out.stop && !ctx.DebugMode && ctx.layout == Layout::kLines && hasLines;
  std::string tidy;
  if (layOut) {
    if (std::string laid = LayOutText(*root, out.source, firstLine); !laid.empty()) {
      tidy = std::move(out.source);
      out.source = std::move(laid);
    }
  }
  if (!out.stop && ctx.SelfCheck) {
    std::string* lineReport = hasLines && !ctx.DebugMode ? &out.lineDifference : nullptr;
    out.difference = SelfCheck(*root, out.source, firstLine, lineReport);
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
    AppendLine(out.source, !anyLine, "-- " + out.error);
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
  if (!WritesOutput(status)) return {};
  return OutputParts(outcome, header, lineEnd);
}

ChunkResult DecompileChunk(std::span<const unsigned char> data, std::string_view name, const TextSettings& settings,
                           LineEnd lineEnd, const ListStep& list) {
  ChunkResult r;
  RunContext ctx;
  ctx.DebugMode = settings.debug;
  ctx.layout = settings.layout;
  ctx.header = settings.header;
  ctx.Date = settings.date;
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
