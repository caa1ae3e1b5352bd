// The failure that ends a load: a number and a text, reported by the driver
// as "Error(" number "):" text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavik {

// Failure numbers. The bad-code number is the one the chunk format's users
// have always seen; the others follow the classic runtime numbering.
inline constexpr std::int64_t kErrInvalidArgument = 5;
inline constexpr std::int64_t kErrOverflow = 6;
inline constexpr std::int64_t kErrIndex = 9;
inline constexpr std::int64_t kErrTruncated = 62;
inline constexpr std::int64_t kErrTooDeep = 28;
inline constexpr std::int64_t kErrBadCode = -2147221504;  // 0x80040000 as signed 32 bits

class LoadError : public std::runtime_error {
 public:
  /// `diagnostic`, when not empty, is a line for the diagnostic output that
  /// precedes the report (the bad-code check has one).
  LoadError(std::int64_t number, const std::string& text, std::string diagnostic = {})
      : std::runtime_error(text), number_(number), diagnostic_(std::move(diagnostic)) {}

  std::int64_t number() const { return number_; }
  const std::string& diagnostic() const { return diagnostic_; }
  /// The report text: "Error(" number "):" text.
  std::string Report() const { return "Error(" + std::to_string(number_) + "):" + what(); }

 private:
  std::int64_t number_;
  std::string diagnostic_;
};

}  // namespace tavik
