// The library call: the command line's decompilation of one chunk, with its
// messages worded and escaped by the command line's own reporter.
#include "tavik/tavik.h"

#include <sstream>

#include "driver/about.h"
#include "driver/decompile.h"
#include "driver/reporter.h"

namespace tavik {

namespace {

// Translates the library's date choice into the header's own kind: kUtc becomes kFixed, the other
// three keep their names. The caller's time is copied whatever the kind.
HeaderDate DateOf(const Options& options) {
  HeaderDate date;
  switch (options.date) {
    case DateLine::kNow: date.kind = HeaderDate::Kind::kNow; break;
    case DateLine::kLocal: date.kind = HeaderDate::Kind::kLocal; break;
    case DateLine::kUtc: date.kind = HeaderDate::Kind::kFixed; break;
    case DateLine::kNone: date.kind = HeaderDate::Kind::kNone; break;
  }
  date.when = static_cast<std::time_t>(options.when);
  return date;
}

}  // namespace

Decompilation Decompile(std::span<const unsigned char> chunk, const Options& options) {
  TextSettings settings;
  settings.debug = options.debug;
  settings.layout = options.layout;
  settings.header = options.header;
  settings.date = DateOf(options);
  const ChunkResult r = DecompileChunk(chunk, options.name, settings, options.lineEnd, {});
  Decompilation d;
  d.status = r.status;
  // Sizes are summed first so the appends below fit in one reservation: parts of 10 and 5 bytes
  // reserve 15. With no parts the text stays empty.
  std::size_t size = 0;
  const std::vector<std::string_view> parts = r.Parts();
  for (const std::string_view part : parts) size += part.size();
  d.text.reserve(size);
  for (const std::string_view part : parts) d.text += part;
  // The reporter writes into this stream, so its text is taken only after the last message.
  std::ostringstream messages;
  Reporter report(messages, options.messages);
  for (const std::string& m : r.messages) report.File(options.name, m);
  d.messages = messages.str();
  return d;
}

std::string_view Version() {
  // Static because the returned view needs a string that outlives the call; it is built once, on
  // first use.
  static const std::string version = VersionText();
  return version;
}

}  // namespace tavik
