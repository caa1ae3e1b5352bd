#include "driver/reporter.h"

#include <string>

#include "chunk/printable_text.h"

namespace tavik {

namespace {

// A message about one input, for a line that names the input already: the
// input's own path leaves it ("cannot open PATH: reason" becomes "cannot
// open: reason", "PATH is too large" becomes "too large", "PATH: reason"
// becomes "reason"). Other paths in it, such as an output's, stay.
std::string NamedOnce(std::string_view message, std::string_view path) {
  const std::string own(path);
  if (message.starts_with(own + " is ")) return std::string(message.substr(own.size() + 4));
  if (message.starts_with(own + ": ")) return std::string(message.substr(own.size() + 2));
  const std::size_t at = message.find(" " + own + ": ");
  if (at == std::string_view::npos) return std::string(message);
  return std::string(message.substr(0, at)) + std::string(message.substr(at + 1 + own.size()));
}

}  // namespace

void Reporter::Line(std::string_view text) { stream_ << Printable(text) << '\n'; }

void Reporter::Program(std::string_view text) { Line("tavik: " + std::string(text)); }

void Reporter::File(std::string_view path, std::string_view text) {
  if (style_ == MessageStyle::kBare) {
    Line(text);
  } else {
    Line("tavik: " + std::string(path) + ": " + NamedOnce(text, path));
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
