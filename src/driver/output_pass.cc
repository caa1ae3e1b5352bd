#include "driver/output_pass.h"

namespace tavik {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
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
