/*
 * Works out an indent width for each added line and hands it to the receiver or the buffer.
 */
#include "driver/run_context.h"

namespace tavik {

void RunContext::AddLine(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  std::int64_t width = 0;
  if (first != std::string::npos) {
    width = static_cast<std::int64_t>(first);
  } else if (receiver != nullptr) {
    width = lastWidth_;
  } else {
    width = OutputLines.empty() ? 0 : OutputLines.back().width;
  }
  if (receiver != nullptr) {
    // Nothing reaches OutputLines on this path, so a following blank line takes its width from
    // here.
    lastWidth_ = width;
    receiver->Take(text, width);
    return;
  }
  OutputLines.push_back({std::move(text), width});
}

void RunContext::ClearLines() {
  OutputLines.clear();
  lastWidth_ = 0;
  if (receiver != nullptr) receiver->Clear();
}

}  // namespace tavik
