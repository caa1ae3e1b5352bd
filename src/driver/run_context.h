// The state of one decompilation run, passed by reference to everything that
// writes output: the line buffer, the debug flag, the header's date and the
// last failure's text. DebugMode, OutputLines, AddLine and sLastError are
// fixed names of the project and keep their spelling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/output_file.h"
#include "tavik/tavik.h"

namespace tavik {

/// One buffered output line: its text as added and its indent width.
struct OutputLine {
  std::string text;
  std::int64_t width = 0;
};

// Layout, how the text is put on lines, and HeaderPlace, where the output's
// header lines go, are the library's.

struct RunContext {
  bool DebugMode = false;
  /// Compile the text again and compare it with the chunk (status 8 when
  /// they differ). Only a test that stands in for the translator turns it off.
  bool SelfCheck = true;
  HeaderDate Date;  ///< what the header's date line shows
  Layout layout = Layout::kLines;
  HeaderPlace header = HeaderPlace::kTop;
  std::vector<OutputLine> OutputLines;
  std::string sLastError;

  /// Appends one line. Its width is the count of leading blanks, or the
  /// previous line's width when the text is blank (0 for the first line).
  void AddLine(std::string text);
};

}  // namespace tavik
