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
  bool afterEnd = false;  // the previous slot is exactly "end" (once trimmed)
  for (OutputLine& line : lines) {
    const std::string_view text = TrimBlanks(line.text);
    const bool end = text == "end";
    if (!text.empty()) {
      out.push_back(std::move(line.text));
    } else if (afterEnd) {
      out.emplace_back();
    }
    afterEnd = end;
  }
  return out;
}

}  // namespace tavik
