// Field access for one Lua 4.0 instruction word.
//
// Layout (32 bits, unsigned): opcode in bits 0-5, U in bits 6-31, A in bits
// 15-31, B in bits 6-14. S is U in excess-K form.
#pragma once

#include <cstdint>

namespace tavik {

inline constexpr std::int64_t kMaxArgS = 33554431;  // (2^26 - 1) / 2 rounded up: the excess-K bias
inline constexpr std::int64_t kMultRet = 255;        // B of a CALL that keeps all results

inline std::uint32_t Word(std::int64_t lOP) { return static_cast<std::uint32_t>(lOP); }
inline int OpcodeOf(std::int64_t lOP) { return static_cast<int>(Word(lOP) & 63u); }
inline std::int64_t UOf(std::int64_t lOP) { return Word(lOP) >> 6; }
inline std::int64_t SOf(std::int64_t lOP) { return UOf(lOP) - kMaxArgS; }
inline std::int64_t AOf(std::int64_t lOP) { return Word(lOP) >> 15; }
inline std::int64_t BOf(std::int64_t lOP) { return (Word(lOP) >> 6) & 511u; }

/// Builders, used by the compiler and by tests.
inline std::uint32_t MakeU(int op, std::int64_t u) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(u) << 6) | static_cast<unsigned>(op));
}
inline std::uint32_t MakeS(int op, std::int64_t s) { return MakeU(op, s + kMaxArgS); }
inline std::uint32_t MakeAB(int op, std::int64_t a, std::int64_t b) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) << 15) |
                                    (static_cast<std::uint64_t>(b) << 6) | static_cast<unsigned>(op));
}

}  // namespace tavik
