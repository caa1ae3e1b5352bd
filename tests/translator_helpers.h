// Shared set-up of the translator tests: run the listing walk over a chunk
// described with the test chunk writer and look at the lines it buffered.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/opcodes.h"
#include "chunk_writer.h"
#include "compiler/compiler.h"
#include "driver/decompile.h"
#include "driver/list_all.h"
#include "driver/run_context.h"

namespace tavik::test {

/// Every buffered line of ListAll over `root`, as the translator wrote it.
inline std::vector<std::string> ListLines(clsTF& root, bool debug = false) {
  RunContext ctx;
  ctx.DebugMode = debug;
  ListAll(root, ctx);
  std::vector<std::string> lines;
  for (const OutputLine& l : ctx.OutputLines) lines.push_back(l.text);
  return lines;
}

/// The lines that hold more than blanks.
inline std::vector<std::string> NonBlank(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& l) { return l.find_first_not_of(' ') == std::string::npos; });
  return lines;
}

/// Every buffered line of ListAll over the chunk `p` describes.
inline std::vector<std::string> Listed(const Proto& p, bool debug = false) {
  auto root = LoadProto(p);
  return ListLines(*root, debug);
}

/// The prototype tree the Lua 4.0 compiler makes of `source`.
inline std::unique_ptr<clsTF> Compiled(std::string_view source) {
  CompileResult r = Compile(source, "@test.lua");
  if (!r.ok()) throw std::runtime_error("line " + std::to_string(r.line) + ": " + r.message);
  return std::move(r.root);
}

/// The lines of ListAll over the compiled `source` that hold more than blanks.
inline std::vector<std::string> FromSource(std::string_view source, bool debug = false) {
  return NonBlank(ListLines(*Compiled(source), debug));
}

/// FromSource joined with "\n".
inline std::string TextOf(std::string_view source, bool debug = false) {
  std::string text;
  for (const std::string& l : FromSource(source, debug)) {
    if (!text.empty()) text += "\n";
    text += l;
  }
  return text;
}

/// The lines of Listed that hold more than blanks.
inline std::vector<std::string> Statements(const Proto& p, bool debug = false) { return NonBlank(Listed(p, debug)); }

/// The one statement a chunk produces (empty when it produces none or several).
inline std::string Statement(const Proto& p) {
  const std::vector<std::string> lines = Statements(p);
  return lines.size() == 1 ? lines[0] : std::string("<" + std::to_string(lines.size()) + " lines>");
}

/// The whole decompiled text of chunk bytes after the driver's passes, "\r\n" between lines.
inline DecompileOutcome Decompile(const std::string& bytes, bool debug = false) {
  return DecompileBytes({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, debug);
}

/// The decompiled lines of a fixture, blank ones dropped, each without its
/// leading blanks unless `keepIndent`.
inline std::vector<std::string> DecompiledLines(std::string_view fixture, bool keepIndent = false) {
  const DecompileOutcome out = Decompile(ReadFixture(fixture));
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string& s = out.source;
  while (start <= s.size()) {
    std::size_t end = s.find("\r\n", start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) lines.push_back(keepIndent ? line : line.substr(first));
    start = end + 2;
  }
  return lines;
}

}  // namespace tavik::test
