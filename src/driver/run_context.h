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

/// Takes the buffer's lines one by one as they are added, so that they need
/// not be kept in it.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  /// One line and its width; the text may be moved away.
  virtual void Take(std::string& text, std::int64_t width) = 0;
  /// Forgets every line taken so far.
  virtual void Clear() = 0;
};

// Layout, how the text is put on lines, and HeaderPlace, where the output's
// header lines go, are the library's.

struct RunContext {
  bool DebugMode = false;
  /// Compile the text again and compare it with the chunk (status 8 when
  /// they differ). Only a test that stands in for the translator turns it off.
  bool SelfCheck = true;
  /// With the self-check, also compile the laid-out text to find where its
  /// lines differ from the chunk's (DecompileOutcome::lineDifference). Off,
  /// a laid-out text that reads token for token as the text the layout
  /// compiled and compared is not compiled again: it gives the same code.
  bool ReportLines = true;
  HeaderDate Date;  ///< what the header's date line shows
  Layout layout = Layout::kLines;
  HeaderPlace header = HeaderPlace::kTop;
  std::vector<OutputLine> OutputLines;
  /// When set, the lines go there as they are added instead of into OutputLines.
  LineReceiver* receiver = nullptr;
  /// When set, the bytes the chunk is read from, freed as soon as it is
  /// loaded: nothing reads them after that.
  std::string* input = nullptr;
  std::string sLastError;

  /// Appends one line. Its width is the count of leading blanks, or the
  /// previous line's width when the text is blank (0 for the first line).
  void AddLine(std::string text);
  /// Forgets the lines added so far, in the buffer or in the receiver.
  void ClearLines();

 private:
  std::int64_t lastWidth_ = 0;  ///< of the last line the receiver took
};

}  // namespace tavik
