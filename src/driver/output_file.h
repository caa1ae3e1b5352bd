// The output file: its comment header and a write that replaces the target
// only once the new text is complete on disk.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tavik {

/// The five comment lines that open every output file; `now` fills the
/// second one in the user's date and time format.
std::vector<std::string> HeaderLines(std::time_t now);

/// Sets the locale from the environment, falling back to "C" when it names
/// one that is not installed. Numbers and character classes stay in "C" so
/// that the decompiled text does not depend on the user's settings.
void UseUserLocale();

/// Writes `content` to a new temporary file beside `target` and renames it
/// over `target` once it is completely written and flushed. On failure
/// returns false with the reason in `error`; the temporary file is removed
/// and an existing `target` is left as it was.
bool WriteFileReplacing(const std::string& target, const std::string& content, std::string& error);

}  // namespace tavik
