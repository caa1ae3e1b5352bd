// The entry points of the web page (WebAssembly): the page hands over a
// chunk's bytes and gets back what the command line would write for it, or the
// messages it would print. Nothing here touches a file.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <ctime>
#include <span>
#include <sstream>
#include <string>

#include "driver/about.h"
#include "driver/decompile.h"
#include "driver/reporter.h"

namespace {

// One decompilation's outcome, owned by the page until it frees it.
struct WebResult {
  int status = 0;
  std::string text;   ///< the output file's bytes; empty when nothing would be written
  std::string error;  ///< the lines the command line prints on standard error, joined with "\n"
};

}  // namespace

extern "C" {

/// "Tavik" and the version, as the usage text's caption shows them.
EMSCRIPTEN_KEEPALIVE const char* tavik_caption() {
  static const std::string caption = tavik::Caption();
  return caption.c_str();
}

/// Decompiles `size` bytes at `data`. `name` stands for the input in
/// messages; `now` (seconds since 1970) fills the header's date line.
EMSCRIPTEN_KEEPALIVE WebResult* tavik_decompile(const unsigned char* data, std::size_t size, int debug,
                                                const char* name, double now) {
  auto* result = new WebResult;
  const tavik::DecompileOutcome out =
      tavik::DecompileBytes(std::span<const unsigned char>(data, size), debug != 0, name);
  result->status = out.result;
  // The messages as the command line reports them, without the last line end.
  std::ostringstream messages;
  tavik::Reporter report(messages, tavik::MessageStyle::kBare);
  for (const std::string& line : out.diagnostics) report.Line(line);
  if (!out.error.empty()) report.Line(out.error);
  result->error = messages.str();
  if (!result->error.empty()) result->error.pop_back();
  if (tavik::WritesOutput(out.result)) result->text = tavik::OutputText(out, static_cast<std::time_t>(now));
  return result;
}

EMSCRIPTEN_KEEPALIVE int tavik_result_status(const WebResult* r) { return r->status; }
EMSCRIPTEN_KEEPALIVE const char* tavik_result_text(const WebResult* r) { return r->text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t tavik_result_text_size(const WebResult* r) { return r->text.size(); }
EMSCRIPTEN_KEEPALIVE const char* tavik_result_error(const WebResult* r) { return r->error.c_str(); }
EMSCRIPTEN_KEEPALIVE void tavik_result_free(WebResult* r) { delete r; }

}  // extern "C"
