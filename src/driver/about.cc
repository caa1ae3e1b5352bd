/*
 * Turns the build's version numbers and contact setting into user-visible strings, the caption
 * being built on the version text.
 */
#include "driver/about.h"

#ifndef TAVIK_VERSION_MAJOR
#error "the build defines TAVIK_VERSION_MAJOR, TAVIK_VERSION_MINOR and TAVIK_VERSION_PATCH"
#endif
#ifndef TAVIK_CONTACT
// A value set by the build must likewise expand to a string, quotes included.
#define TAVIK_CONTACT "the project's issue tracker"
#endif

namespace tavik {

// The macros must be numbers, since std::to_string takes no text: 0, 9 and 19 give "0.9.19".
std::string VersionText() {
  return std::to_string(TAVIK_VERSION_MAJOR) + "." + std::to_string(TAVIK_VERSION_MINOR) + "." +
         std::to_string(TAVIK_VERSION_PATCH);
}

std::string Caption() { return "Tavik " + VersionText(); }

std::string ContactText() { return TAVIK_CONTACT; }

}  // namespace tavik
