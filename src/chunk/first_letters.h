#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik {

/// For a sorted list of small-letter words, where the words of each first
/// letter from `a' to `w' begin: those of letter c are the entries from
/// index[c - 'a'] up to index[c - 'a' + 1]. Reserved words are looked up
/// by it without comparing against every one.
template <std::size_t N>
constexpr std::array<std::uint8_t, 24> FirstLetterIndex(const std::array<std::string_view, N>& words) {
  static_assert(N < 256);
  std::array<std::uint8_t, 24> from{};
  std::size_t i = 0;
  for (std::size_t letter = 0; letter < from.size(); ++letter) {
    from[letter] = static_cast<std::uint8_t>(i);
    while (i < N && static_cast<std::size_t>(words[i][0] - 'a') == letter) ++i;
  }
  return from;
}

}  // namespace tavik
