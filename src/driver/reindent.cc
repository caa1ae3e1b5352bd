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

bool StartsWithWord(std::string_view text, std::string_view prefix) {
  const std::string_view t = TrimBlanks(text);
  return t.size() >= prefix.size() && EqualsNoCase(t.substr(0, prefix.size()), prefix);
}

void Reindent(std::vector<OutputLine>& lines) {
  const std::size_t count = lines.size();
  // Indices are 0-based here: slot n of the buffer is lines[n - 1].
  for (std::size_t n = 1; n + 1 < count; ++n) {
    OutputLine& prev = lines[n - 1];
    OutputLine& cur = lines[n];
    if (!StartsWithWord(cur.text, "if ") || !StartsWithWord(prev.text, "else") || cur.width <= prev.width) {
      continue;
    }
    prev.text += TrimBlanks(cur.text);
    cur.text.clear();
    std::int64_t level = cur.width;
    for (std::size_t m = n; m + 1 < count; ++m) {
      OutputLine& line = lines[m];
      if (line.width < level) break;
      // An inner plain "else" at this level continues the chain's own block:
      // the "end" that closes the chain is one level further out.
      if (StartsWithWord(line.text, "else") && line.width == level && !StartsWithWord(lines[m + 1].text, "if ")) {
        level -= 4;
      }
      if (line.width == level && EqualsNoCase(TrimBlanks(line.text), "end")) {
        line.text.clear();
        break;
      }
      line.width -= 4;
      line.text.erase(0, std::min<std::size_t>(4, line.text.size()));
    }
  }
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
