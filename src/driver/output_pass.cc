#include "driver/output_pass.h"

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

void PassedText::Take(std::string& text, std::int64_t width) {
  if (listing_) {
    if (taken_) listing += "\r\n";
    taken_ = true;
    listing += std::to_string(width);
    listing += text;
  }
  if (TrimBlanks(text).empty()) {
    blank_ = any_;
    return;
  }
  if (blank_) source += "\r\n";
  if (any_) source += "\r\n";
  source += text;
  any_ = true;
  blank_ = false;
}

void PassedText::Clear() {
  listing.clear();
  source.clear();
  taken_ = any_ = blank_ = false;
}

}  // namespace tavik
