#include "driver/reindent.h"

#include <algorithm>
#include <cstdint>

namespace tavik {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

bool StartsWithNoCase(std::string_view trimmed, std::string_view prefix) {
  return trimmed.size() >= prefix.size() && EqualsNoCase(trimmed.substr(0, prefix.size()), prefix);
}

bool StartsWithWord(std::string_view text, std::string_view prefix) {
  return StartsWithNoCase(TrimBlanks(text), prefix);
}

namespace {

// A line's state during the pass. The pass only ever removes characters from
// the front of a text, so removals are counted and applied once at the end,
// and the first non-blank position only moves forward: a line nested k levels
// deep costs O(its length + k), not O(k) per shift.
class Cursor {
 public:
  explicit Cursor(const std::string& text) { Reset(text); }

  void Reset(const std::string& text) {
    cut_ = 0;
    first_ = text.find_first_not_of(' ');
    last_ = text.find_last_not_of(' ');
  }
  /// The text as the pass sees it now, without leading and trailing blanks.
  std::string_view Trimmed(const std::string& text) const {
    if (first_ == std::string::npos) return {};
    return std::string_view(text).substr(first_, last_ - first_ + 1);
  }
  /// Removes up to four characters from the front, whatever they are.
  void CutFour(const std::string& text) {
    cut_ = std::min(cut_ + 4, text.size());
    if (first_ != std::string::npos && first_ < cut_) first_ = text.find_first_not_of(' ', cut_);
  }
  /// Applies the removals to the text itself.
  void Apply(std::string& text) {
    text.erase(0, cut_);
    Reset(text);
  }

 private:
  std::size_t cut_ = 0;
  std::size_t first_ = std::string::npos;
  std::size_t last_ = std::string::npos;
};

}  // namespace

void Reindent(std::vector<OutputLine>& lines) {
  const std::size_t count = lines.size();
  std::vector<Cursor> at;
  at.reserve(count);
  for (const OutputLine& line : lines) at.emplace_back(line.text);
  auto trimmed = [&](std::size_t i) { return at[i].Trimmed(lines[i].text); };

  // Indices are 0-based here: slot n of the buffer is lines[n - 1].
  for (std::size_t n = 1; n + 1 < count; ++n) {
    if (!StartsWithNoCase(trimmed(n), "if ") || !StartsWithNoCase(trimmed(n - 1), "else") ||
        lines[n].width <= lines[n - 1].width) {
      continue;
    }
    at[n - 1].Apply(lines[n - 1].text);
    lines[n - 1].text += trimmed(n);
    at[n - 1].Reset(lines[n - 1].text);
    lines[n].text.clear();
    at[n].Reset(lines[n].text);
    std::int64_t level = lines[n].width;
    for (std::size_t m = n; m + 1 < count; ++m) {
      OutputLine& line = lines[m];
      if (line.width < level) break;
      // An inner plain "else" at this level continues the chain's own block:
      // the "end" that closes the chain is one level further out.
      if (line.width == level && StartsWithNoCase(trimmed(m), "else") && !StartsWithNoCase(trimmed(m + 1), "if ")) {
        level -= 4;
      }
      if (line.width == level && EqualsNoCase(trimmed(m), "end")) {
        line.text.clear();
        at[m].Reset(line.text);
        break;
      }
      line.width -= 4;
      at[m].CutFour(line.text);
    }
  }
  for (std::size_t i = 0; i < count; ++i) at[i].Apply(lines[i].text);
}

std::vector<std::string> OutputPass(const std::vector<OutputLine>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!TrimBlanks(lines[n].text).empty()) {
      out.push_back(lines[n].text);
    } else if (n > 0 && TrimBlanks(lines[n - 1].text) == "end") {
      out.emplace_back();
    }
  }
  return out;
}

}  // namespace tavik
