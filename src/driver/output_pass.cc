#include "driver/output_pass.h"

#include <cstring>

namespace tavik {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::vector<std::string> OutputPass(std::vector<OutputLine> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool blank = false;  // a blank slot since the last text
  for (OutputLine& line : lines) {
    if (TrimBlanks(line.text).empty()) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.emplace_back();
    blank = false;
    out.push_back(std::move(line.text));
  }
  return out;
}

namespace {

bool HasLineBreak(std::string_view text) {
  return !text.empty() && (std::memchr(text.data(), '\n', text.size()) != nullptr ||
                           std::memchr(text.data(), '\r', text.size()) != nullptr);
}

// A line that the compiler reads as a comment alone wherever it stands
// between tokens: blanks, then `--`, and no line break.
bool CommentAlone(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first != std::string_view::npos && text.substr(first).starts_with("--") && !HasLineBreak(text);
}

// A line after which the compiler can still be inside a token: a long
// string may begin in it, a string may go on past its end, or it holds a
// line break of its own.
bool MayCarryOver(std::string_view text) {
  return text.find("[[") != std::string_view::npos || text.ends_with('\\') || HasLineBreak(text);
}

}  // namespace

void PassedText::Take(std::string& text, std::int64_t width) {
  if (listing_ && out_ != nullptr) {
    out_->ListingLine(width, text);
  } else if (listing_) {
    if (taken_) listing += "\r\n";
    taken_ = true;
    listing += std::to_string(width);
    listing += text;
  }
  if (TrimBlanks(text).empty()) {
    blank_ = any_;
    return;
  }
  if (blank_) Source({});
  Source(text);
  blank_ = false;
}

void PassedText::Source(std::string_view text) {
  const bool first = !any_;
  any_ = true;
  if (out_ == nullptr) {
    if (!first) Append("\r\n");
    Append(text);
    return;
  }
  out_->SourceLine(text);
  // A comment line is no part of the code, so long as no token can reach
  // into it from the lines before: it is left out, and the lines around it
  // are kept apart by a line break as they are in the text.
  if (CommentAlone(text)) return;
  if (MayCarryOver(text)) faithful_ = false;
  if (kept_) Append("\r\n");
  kept_ = true;
  Append(text);
}

void PassedText::PutPartAside() {
  // The next part gets the room of this one at once, rather than copies as
  // it grows to that.
  const std::size_t room = source.capacity();
  parts_.push_back(std::move(source));
  source = std::string();
  source.reserve(room);
}

std::string PassedText::TakeSource() {
  if (parts_.empty()) return std::move(source);
  std::size_t size = source.size();
  for (const std::string& part : parts_) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string& part : parts_) {
    text += part;
    std::string().swap(part);
  }
  parts_.clear();
  text += source;
  std::string().swap(source);
  return text;
}

void PassedText::Clear() {
  listing.clear();
  source.clear();
  parts_.clear();
  taken_ = any_ = kept_ = blank_ = false;
  faithful_ = true;
  if (out_ != nullptr) out_->Clear();
}

}  // namespace tavik
