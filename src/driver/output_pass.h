// The pass between the line buffer and the output file. The printer alone
// decides where empty lines go; this pass only writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_context.h"

namespace tavik {

/// `text` without leading and trailing blanks (spaces only).
std::string_view TrimBlanks(std::string_view text);

/// The lines the output file gets: every non-blank text as it stands, and
/// one empty line for blank slots between two of them (none before the
/// first text or after the last). The texts are moved, not copied: pass
/// the buffer with std::move when it is no longer needed.
std::vector<std::string> OutputPass(std::vector<OutputLine> lines);

/// The same pass made line by line as the buffer fills, with its lines
/// joined with "\r\n", and in debug mode the raw listing beside it (each
/// line's width followed by its text, lines joined with "\r\n"): neither
/// the buffer nor a list of lines is held.
class PassedText : public LineReceiver {
 public:
  explicit PassedText(bool withListing) : listing_(withListing) {}
  void Take(std::string& text, std::int64_t width) override;
  void Clear() override;

  /// Whether the text has a line.
  bool any() const { return any_; }
  std::string listing;
  std::string source;

 private:
  bool listing_;
  bool taken_ = false;  ///< a line is in the listing
  bool any_ = false;
  bool blank_ = false;  ///< a blank slot since the last text
};

}  // namespace tavik
