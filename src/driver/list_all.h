// The walk that writes a prototype and, after its body, each nested prototype.
#pragma once

#include "chunk/prototype.h"
#include "driver/run_context.h"

namespace tavik {

/// Writes `f` (header, body, footer) and, between its body and its footer,
/// every nested prototype in the order of `functions`, each 4 blanks deeper.
/// A prototype already listed is skipped. Any failure leaves as a
/// TranslationStopped naming the innermost prototype that was being written
/// (instruction 0 when the failure did not say where).
void ListAll(clsTF& f, RunContext& ctx);

}  // namespace tavik
