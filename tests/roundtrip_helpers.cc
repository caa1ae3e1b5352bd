#include "roundtrip_helpers.h"

#include <span>

#include "chunk/chunk_writer.h"
#include "compiler/compiler.h"
#include "compiler/tree_compare.h"
#include "chunk_writer.h"
#include "driver/decompile.h"

namespace tavik::test {
namespace {

// Line `line` (1-based) of `text`, without its line break.
std::string LineOf(const std::string& text, int line) {
  std::size_t begin = 0;
  for (int i = 1; i < line && begin != std::string::npos; ++i) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_first_of("\r\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

RoundTrip RoundTripChunk(std::string_view chunk, tavik::Layout layout) {
  RoundTrip trip;
  std::unique_ptr<clsTF> expected;
  try {
    expected = LoadChunk(chunk);
  } catch (const std::exception& e) {
    trip.difference = std::string("does not load: ") + e.what();
    return trip;
  }
  // Without a header on top, the text's lines are those of its file.
  TextSettings settings;
  settings.header = HeaderPlace::kNone;
  settings.layout = layout;
  const DecompileOutcome decompiled =
      DecompileBytes(std::span(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()), settings);
  trip.source = decompiled.source;
  trip.lines = decompiled.lineDifference;
  // A text the decompiler's own check found different is compared here as
  // any other, so the difference is reported in the same terms.
  if (decompiled.result != kResultOk && decompiled.result != kResultDiffers) {
    trip.difference = "decompilation failed: " + decompiled.error;
    return trip;
  }
  const CompileResult compiled = Compile(decompiled.source, "=decompiled");
  if (!compiled.ok()) {
    trip.difference = "decompiled text line " + std::to_string(compiled.line) + ": " + compiled.message + " [" +
                      LineOf(decompiled.source, compiled.line) + "]";
    return trip;
  }
  CompareOptions options;
  options.lines = false;
  options.sources = false;
  trip.difference = FirstDifference(*expected, *compiled.root, options);
  if (trip.difference.empty() && decompiled.result == kResultDiffers)
    trip.difference = "the decompiler's check reports a difference: " + decompiled.difference;
  // Other code under status 0 is the one failure a user cannot see.
  if (!trip.difference.empty() && decompiled.result == kResultOk)
    trip.difference = std::string(kReportedAsSuccess) + trip.difference;
  return trip;
}

void StripDebugInfo(clsTF& root) {
  root.locals.clear();
  root.numlocals = 0;
  root.lines.clear();
  root.numlines = 0;
  for (auto& child : root.functions) StripDebugInfo(*child);
}

SourceRoundTrip RoundTripSource(std::string_view source, tavik::Layout layout) {
  SourceRoundTrip out;
  CompileResult compiled = Compile(source, "@program.lua");
  if (!compiled.ok()) {
    out.compile_error = "line " + std::to_string(compiled.line) + ": " + compiled.message;
    return out;
  }
  out.plain = RoundTripChunk(WriteChunk(*compiled.root), layout);
  StripDebugInfo(*compiled.root);
  out.stripped = RoundTripChunk(WriteChunk(*compiled.root), layout);
  return out;
}

}  // namespace tavik::test
