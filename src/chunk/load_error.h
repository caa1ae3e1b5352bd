// The failure that ends a load: a number and a text, reported by the driver
// as "Error(" number "):" text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavik {

// Failure numbers, in the classic runtime numbering. A bad last instruction
// has none: its text says all there is.
inline constexpr std::int64_t kErrInvalidArgument = 5;
inline constexpr std::int64_t kErrOverflow = 6;
inline constexpr std::int64_t kErrIndex = 9;
inline constexpr std::int64_t kErrTruncated = 62;
inline constexpr std::int64_t kErrTooDeep = 28;
inline constexpr std::int64_t kErrBadCode = 0;

class LoadError : public std::runtime_error {
 public:
  LoadError(std::int64_t number, const std::string& text) : std::runtime_error(text), number_(number) {}

  std::int64_t number() const { return number_; }
  /// The report text: "Error(" number "):" text, or the text alone for a
  /// failure without a number.
  std::string Report() const {
    return number_ == 0 ? std::string(what()) : "Error(" + std::to_string(number_) + "):" + what();
  }

 private:
  std::int64_t number_;
};

}  // namespace tavik
