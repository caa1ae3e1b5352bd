// The entry points of the web page (WebAssembly): the page hands over a
// chunk's bytes and gets back what the command line would write for it, or the
// messages it would print. Nothing here touches a file.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "driver/about.h"
#include "tavik/tavik.h"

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

/// Decompiles `size` bytes at `data` with the library's call. `name` stands
/// for the input in messages; `now` (seconds since 1970) fills the header's
/// date line, in local time.
EMSCRIPTEN_KEEPALIVE WebResult* tavik_decompile(const unsigned char* data, std::size_t size, int debug,
                                                const char* name, double now) {
  tavik::Options options;
  options.debug = debug != 0;
  options.date = tavik::DateLine::kLocal;
  options.when = static_cast<std::int64_t>(now);
  options.name = name;
  tavik::Decompilation d = tavik::Decompile(std::span<const unsigned char>(data, size), options);
  auto* result = new WebResult;
  result->status = d.status;
  result->text = std::move(d.text);
  // The messages as the command line prints them, without the last line end.
  result->error = std::move(d.messages);
  if (!result->error.empty()) result->error.pop_back();
  return result;
}

EMSCRIPTEN_KEEPALIVE int tavik_result_status(const WebResult* r) { return r->status; }
EMSCRIPTEN_KEEPALIVE const char* tavik_result_text(const WebResult* r) { return r->text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t tavik_result_text_size(const WebResult* r) { return r->text.size(); }
EMSCRIPTEN_KEEPALIVE const char* tavik_result_error(const WebResult* r) { return r->error.c_str(); }
EMSCRIPTEN_KEEPALIVE void tavik_result_free(WebResult* r) { delete r; }

}  // extern "C"
