// Where every message of a run is written. Each one becomes one line that a
// terminal only displays, whatever path, option or chunk text it carries:
// the escaping is done here and nowhere else.
#pragma once

#include <ostream>
#include <string_view>

#include "tavik/tavik.h"

namespace tavik {

// MessageStyle, how a message about one input is worded, is the library's.

class Reporter {
 public:
  explicit Reporter(std::ostream& stream, MessageStyle style = MessageStyle::kNamed)
      : stream_(stream), style_(style) {}

  /// `text` as one line.
  void Line(std::string_view text);
  /// "tavik: " and `text`: a message about the run as a whole.
  void Program(std::string_view text);
  /// A message about the input `path`, worded as the style asks.
  void File(std::string_view path, std::string_view text);
  /// That memory ran out while `path` was decompiled.
  void OutOfMemory(std::string_view path);

  MessageStyle style() const { return style_; }
  /// The stream itself, for the progress line, which rewrites itself in place.
  std::ostream& stream() { return stream_; }

 private:
  std::ostream& stream_;
  MessageStyle style_;
};

}  // namespace tavik
