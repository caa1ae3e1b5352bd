// Tavik as a library: one call turns the bytes of a compiled Lua 4.0 chunk
// into the text, the exit status and the messages that the command line
// gives for it.
//
//   find_package(tavik REQUIRED)
//   target_link_libraries(app PRIVATE tavik::tavik)
//
//   #include <tavik/tavik.h>
//   const tavik::Decompilation d = tavik::Decompile(bytes, {.lineEnd = tavik::LineEnd::kLf});
//   if (d.status == 0) std::fwrite(d.text.data(), 1, d.text.size(), stdout);
//   std::fputs(d.messages.c_str(), stderr);
//
// Needs C++20. The call reads nothing but the bytes it is given, writes no
// file, and may run on several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavik {

/// How the lines of a text end.
enum class LineEnd { kCrLf, kLf };

/// How the text is put on lines.
enum class Layout {
  kLines,  ///< every instruction on the line the chunk records, where it has lines (--layout=lines)
  kTidy,   ///< one statement per line, short constructors on one line (--layout=tidy)
};

/// Where the text's header lines go (--header).
enum class HeaderPlace { kTop, kEnd, kNone };

/// How a message about an input is worded.
enum class MessageStyle {
  kBare,   ///< the message alone, as the first form of the command line prints it
  kNamed,  ///< "tavik: NAME: message", NAME named once, as the GNU form prints it
};

/// What the date line of the text's header shows.
enum class DateLine {
  kNow,    ///< the clock at the call, in local time
  kLocal,  ///< Options::when, in local time
  kUtc,    ///< Options::when, in UTC (as SOURCE_DATE_EPOCH gives it)
  kNone,   ///< no date line (as --no-date)
};

struct Options {
  bool debug = false;                 ///< a comment per instruction and the raw listing (/DEBUG, --debug)
  Layout layout = Layout::kLines;     ///< --layout
  HeaderPlace header = HeaderPlace::kTop;
  LineEnd lineEnd = LineEnd::kCrLf;   ///< --eol
  DateLine date = DateLine::kNow;
  std::int64_t when = 0;              ///< seconds since 1970, for DateLine::kLocal and kUtc
  std::string name = "the input";     ///< stands for the chunk in messages, as its path would
  MessageStyle messages = MessageStyle::kBare;
};

struct Decompilation {
  /// The command line's exit status for this chunk: 0 a complete text, 1 an
  /// unsupported layout or version, 2 not a compiled Lua file, 3 a damaged
  /// chunk, 5 a partial text, 8 a text that compiles to other code.
  int status = 0;
  /// The output file's bytes, header included; empty when the command line
  /// would write no file (status 1, 2 and 3).
  std::string text;
  /// What the command line prints on standard error for this chunk, each
  /// line ended by "\n"; empty on success.
  std::string messages;
};

/// Decompiles one chunk. Never throws for any input, however broken; only a
/// failed allocation (std::bad_alloc) is passed on.
Decompilation Decompile(std::span<const unsigned char> chunk, const Options& options = {});

/// The version of the library, e.g. "0.9.19".
std::string_view Version();

}  // namespace tavik
