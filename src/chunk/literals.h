// Source texts of constants and keys: numbers, strings and names.
#pragma once

#include <string>
#include <string_view>

namespace tavik {

/// Decimal text of a number constant with the fewest digits that read back
/// as exactly the same double: 3 -> "3.0", 0.5 -> "0.5", 1e-20 -> "1e-20",
/// 1e300 -> "1e+300", infinity -> "1e999", NaN -> "(0/0)", -0.0 -> "-0.0".
/// Values in [1e-4, 1e16) never get an exponent.
std::string NumberText(double d);

/// A string constant in double quotes, with escapes for every byte that
/// would not read back as itself.
std::string QuoteString(std::string_view s);
/// The same appended to `out`.
void AppendQuoted(std::string_view s, std::string& out);

/// True when `s` can be written as a bare name: a Lua identifier that is
/// not a reserved word.
bool IsLuaName(std::string_view s);

}  // namespace tavik
