#include "driver/reporter.h"

#include <string>

#include "chunk/printable_text.h"

namespace tavik {

void Reporter::Line(std::string_view text) { stream_ << Printable(text) << '\n'; }

void Reporter::Program(std::string_view text) { Line("tavik: " + std::string(text)); }

void Reporter::File(std::string_view path, std::string_view text) {
  if (style_ == MessageStyle::kBare) {
    Line(text);
  } else {
    Line("tavik: " + std::string(path) + ": " + std::string(text));
  }
}

void Reporter::OutOfMemory(std::string_view path) {
  if (style_ == MessageStyle::kBare) {
    Program("out of memory");
  } else {
    File(path, "out of memory");
  }
}

}  // namespace tavik
