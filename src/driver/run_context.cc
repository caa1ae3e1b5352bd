#include "driver/run_context.h"

namespace tavik {

void RunContext::AddLine(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  std::int64_t width = 0;
  if (first == std::string::npos) {
    width = OutputLines.empty() ? 0 : OutputLines.back().width;
  } else {
    width = static_cast<std::int64_t>(first);
  }
  OutputLines.push_back({std::move(text), width});
}

}  // namespace tavik
