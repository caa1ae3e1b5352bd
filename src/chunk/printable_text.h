// Texts from a chunk or from the command line as messages show them: on one
// line, with nothing a terminal would act on, and of bounded length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik {

/// `text` with each byte a terminal could act on written as an escape: \t,
/// \n and \r, and \xHH for the other control bytes, for the C1 controls
/// (U+0080 to U+009F) and for every byte that is not part of well-formed
/// UTF-8. Printable ASCII and other UTF-8 characters stay as they are, so
/// names in any script read as such. Applying it twice changes nothing more.
std::string Printable(std::string_view text);

/// Printable(text) of at most the first `max` bytes of `text`, cut before a
/// UTF-8 character that would not fit, followed by "..." when anything was
/// cut.
std::string Excerpt(std::string_view text, std::size_t max);

/// How many bytes of a chunk's text (a name, a string constant) a message
/// shows.
inline constexpr std::size_t kMessageExcerpt = 60;

}  // namespace tavik
