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

/// Where PassedText sends the lines of the listing and of the text when
/// they are not to be held.
class PassedOut {
 public:
  virtual ~PassedOut() = default;
  /// The next line of the listing: its width, then its text.
  virtual void ListingLine(std::int64_t width, std::string_view text) = 0;
  /// The next line of the text (an empty one too).
  virtual void SourceLine(std::string_view text) = 0;
  /// Forgets every line sent so far.
  virtual void Clear() = 0;
};

/// The same pass made line by line as the buffer fills, with its lines
/// joined with "\r\n", and in debug mode the raw listing beside it (each
/// line's width followed by its text, lines joined with "\r\n"): neither
/// the buffer nor a list of lines is held.
///
/// With a PassedOut, the lines go there instead, and `source` only holds
/// what the text compiles as, lines aside: the same lines, but for those
/// that are a comment alone, which are left out (with /DEBUG, a line for
/// each instruction). `faithful()` says whether that is sure: no line holds
/// what could carry a token over a line break.
class PassedText : public LineReceiver {
 public:
  explicit PassedText(bool withListing, PassedOut* out = nullptr) : listing_(withListing), out_(out) {}
  void Take(std::string& text, std::int64_t width) override;
  void Clear() override;

  /// Whether the text has a line.
  bool any() const { return any_; }
  bool faithful() const { return faithful_; }
  /// The text whole, as far as it is taken; `source` is left empty.
  std::string TakeSource();
  std::string listing;
  /// The text, or once it is large its last part (see TakeSource).
  std::string source;

 private:
  void Source(std::string_view text);
  void Append(std::string_view text) {
    // A part of this size or more is put aside where it would grow.
    constexpr std::size_t kPart = std::size_t{1} << 16;
    if (source.size() + text.size() > source.capacity() && source.size() >= kPart) PutPartAside();
    source += text;
  }
  void PutPartAside();

  /// The text's earlier parts, each about full: a large text grows part by
  /// part, and is made whole once, in room for exactly its size, instead of
  /// held beside a copy of twice its size each time it grows.
  std::vector<std::string> parts_;

  bool listing_;
  PassedOut* out_;
  bool taken_ = false;  ///< a line is in the listing
  bool any_ = false;
  bool kept_ = false;   ///< a line is in `source`, with a PassedOut
  bool blank_ = false;  ///< a blank slot since the last text
  bool faithful_ = true;
};

}  // namespace tavik
