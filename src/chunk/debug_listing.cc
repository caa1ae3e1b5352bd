#include "chunk/debug_listing.h"

namespace tavik {

// Placeholder until the debug listing lands.
std::string DebugComment(const clsTF&, const DebugState&) { return {}; }
std::string GetJumpTarget(const clsTF&, std::int64_t) { return {}; }

}  // namespace tavik
