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

}  // namespace tavik
