// Decompiling many inputs in one run: files in parallel on a pool of
// threads, outputs put in place together, messages in input order, a
// progress line and a summary.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/batch_inputs.h"
#include "driver/decompile.h"
#include "driver/output_file.h"
#include "driver/reporter.h"
#include "driver/run_context.h"

namespace tavik {

/// Where the texts of a batch go.
enum class OutputMode {
  kBeside,          ///< INPUT.Tavik
  kStandardOutput,  ///< standard output, in input order
  kDirectory,       ///< DIR/RELATIVE.Tavik, RELATIVE being the input's path below its operand
  kInPlace,         ///< the input itself; a partial text goes to INPUT + suffix instead
  kFile,            ///< one named file, for a batch of one input
};

/// What an output's name adds to its input's by default.
inline constexpr const char* kDefaultSuffix = ".Tavik";

struct BatchOptions {
  OutputMode output = OutputMode::kBeside;
  std::string outputDir;  ///< for kDirectory
  std::string outputFile; ///< for kFile
  /// Added to the input's name for kBeside and kDirectory, and for the
  /// partial text of kInPlace (kDefaultSuffix there when this is empty).
  std::string suffix = kDefaultSuffix;
  bool debug = false;
  LineEnd lineEnd = LineEnd::kCrLf;
  HeaderDate date;
  Layout layout = Layout::kLines;
  HeaderPlace header = HeaderPlace::kTop;
  unsigned jobs = 0;      ///< files decompiled at a time; 0: one per processor
  bool progress = false;  ///< a progress line on the error stream while the batch runs
  bool summary = true;    ///< a summary line at the end
  /// What writes the root prototype into the buffer; empty: ListAll. Only a
  /// test stands in for the translator.
  ListStep list;
};

/// The more serious of two statuses; a batch's status is the most serious of
/// its files' statuses. Most serious first: out of memory (71), cannot write
/// (6), cannot read (4), too large (7), damaged chunk (3), unsupported layout
/// (1), not a chunk (2), stopped early with a partial text (5), a text that
/// compiles to other code (8), then any status this order does not know,
/// then success.
int MoreSerious(int a, int b);

/// Decompiles the inputs and returns the batch's status. The texts and the
/// status do not depend on `options.jobs`. Each failure is one message
/// through `report`, in input order. The text of standard input always goes
/// to `out`.
int RunBatch(std::vector<BatchInput> inputs, const BatchOptions& options, std::ostream& out, Reporter& report);

/// The same for every input the operands name (see CollectInputs), each
/// failure a line "tavik: PATH: message" on `err`.
int RunBatch(const std::vector<std::string>& operands, const BatchOptions& options, std::ostream& out,
             std::ostream& err);

}  // namespace tavik
