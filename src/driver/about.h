// The program's identity as users see it: version, caption and where problem
// reports go. The values come from the build.
#pragma once

#include <string>

namespace tavik {

/// The version as major "." minor "." revision: "0.9.19".
std::string VersionText();
/// "Tavik " followed by the version: the first line of the usage text.
std::string Caption();
/// Where users send problem reports (the build setting TAVIK_CONTACT).
std::string ContactText();

}  // namespace tavik
