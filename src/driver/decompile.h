// Decompiling a chunk held in memory: checks and loads it, lets the
// prototype tree write itself into the line buffer, and makes the output
// file's text. It is the one place where failures of loading and
// translating are caught and turned into a result code with one message
// (RunBatch reads and writes the files).
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/prototype.h"
#include "driver/output_file.h"
#include "driver/run_context.h"
#include "translator/translator.h"

namespace tavik {

/// Result codes of a run; they are also the process exit status.
inline constexpr int kResultOk = 0;           ///< output written completely
inline constexpr int kResultBadFormat = 1;    ///< wrong test number or unreadable layout
inline constexpr int kResultNotAChunk = 2;    ///< no chunk signature
inline constexpr int kResultLoadFailed = 3;   ///< the prototypes could not be loaded
inline constexpr int kResultCannotOpen = 4;   ///< the input could not be read
inline constexpr int kResultStopped = 5;      ///< translation stopped early; partial output written
inline constexpr int kResultCannotWrite = 6;  ///< the output file could not be written
inline constexpr int kResultTooLarge = 7;     ///< the input is larger than kMaxInputSize
inline constexpr int kResultDiffers = 8;      ///< written, but the text compiles to other code

/// True when a decompilation with this result still writes its text: a
/// complete one, one that stopped early, one that compiles to other code.
bool WritesOutput(int result);

/// What an in-memory decompilation produced.
struct DecompileOutcome {
  int result = kResultOk;
  /// The re-indented Lua text without the header (and without the debug raw
  /// listing), lines joined with "\r\n"; ends with the stop comment when the
  /// translation stopped early. Empty when loading failed.
  std::string source;
  /// In debug mode: the raw listing (width followed by text, per buffered
  /// line, before re-indentation), lines joined with "\r\n".
  std::string listing;
  /// Set when the translation stopped early (result kResultStopped).
  std::optional<TranslationStopped> stop;
  /// Why the text does not compile back to the chunk's code (result
  /// kResultDiffers): the first function and instruction that differ.
  std::string difference;
  /// Whether the text, compiled again in its place in the output file, gives
  /// every instruction the chunk's line; checked when the code is the same
  /// and the chunk has line information.
  bool linesChecked = false;
  /// The first instruction or function on another line than the chunk's;
  /// empty when they all match. Different lines never fail a run.
  std::string lineDifference;
  /// Where the header goes in the output file.
  HeaderPlace header = HeaderPlace::kTop;
  /// The failure's message, not yet escaped; empty on success.
  std::string error;
  /// The listing and the text went to a PassedOut as they were made, and
  /// `listing` and `source` are empty.
  bool streamed = false;
};

/// The step that writes the root prototype into the buffer; ListAll unless a
/// caller substitutes its own.
using ListStep = std::function<void(clsTF&, RunContext&)>;

/// The header check on the first kHeaderSize bytes of an input, for
/// ReadInput: a file whose header is refused (or ends early) is not read
/// further, and DecompileBytes on those bytes reports why.
bool HeaderAccepted(std::string_view head);

/// Decompiles a chunk held in memory: header check, load, translation,
/// re-indentation and output pass, with no file access and nothing printed.
/// `debug` adds the translator's debug comments and fills `listing`. `name`
/// stands for the input in messages ("<name> is not a binary/compiled Lua
/// file !"). Never throws for any input; only a failed allocation
/// (std::bad_alloc) is passed on.
DecompileOutcome DecompileBytes(std::span<const unsigned char> data, bool debug,
                                std::string_view name = "the input");

/// How DecompileBytes is to write the text.
struct TextSettings {
  bool debug = false;
  Layout layout = Layout::kLines;
  HeaderPlace header = HeaderPlace::kTop;
  HeaderDate date;  ///< the header's date line: with the header on top, its lines come before the text
};

/// The same with every setting of the text.
DecompileOutcome DecompileBytes(std::span<const unsigned char> data, const TextSettings& settings,
                                std::string_view name = "the input");

class PassedOut;

/// The same on the caller's context: the buffer, debug flag and sLastError
/// of `ctx` are used and left as the run leaves them; the buffer's
/// lines end up in the outcome's texts, so the buffer is left empty. With
/// `out`, in debug mode, the lines go there instead as they are made
/// (the outcome is `streamed`), the stop comment included; `readBack`
/// then gives the text whole for the self-check where the lines that
/// `out` got do not show what it compiles as.
DecompileOutcome DecompileInto(std::span<const unsigned char> data, std::string_view name, RunContext& ctx,
                               const ListStep& list, PassedOut* out = nullptr,
                               const std::function<std::string()>& readBack = {});

/// The header lines of an output file, each ended by CR LF.
std::string HeaderText(const HeaderDate& date);

/// The output file's text in the parts it is written in, pointing into `out`
/// and `header`: the header, then (in debug mode) the raw listing and the Lua
/// text, each followed by `lineEnd`.
std::vector<std::string_view> OutputParts(const DecompileOutcome& out, std::string_view header,
                                          std::string_view lineEnd = "\r\n");

/// One chunk's decompilation as the command line gives it: the status, the
/// messages in the order they are reported, and the output file's text.
struct ChunkResult {
  int status = kResultOk;
  /// Each reported as one message about the input, not yet escaped.
  std::vector<std::string> messages;
  /// Set when the status writes a text (WritesOutput): its source and
  /// listing already have the asked-for line ends.
  DecompileOutcome outcome;
  std::string header;
  std::string_view lineEnd = "\r\n";
  /// The whole text went into the writer given, which only has to be finished.
  bool written = false;

  /// The text in the parts it is written in, pointing into this result;
  /// empty when nothing is written or it is `written` already.
  std::vector<std::string_view> Parts() const;
};

/// Decompiles a chunk held in memory into what the command line writes and
/// reports for it: DecompileInto with `settings`, the header, the line ends.
/// With `writer`, in debug mode, whose text is many times the chunk, the
/// output file's text goes there as it is made (the result is `written`
/// when it writes a text); nothing is written when nothing is to be. With
/// `input`, the string `data` is in, it is freed once the chunk is loaded.
ChunkResult DecompileChunk(std::span<const unsigned char> data, std::string_view name, const TextSettings& settings,
                           LineEnd lineEnd, const ListStep& list, OutputWriter* writer = nullptr,
                           std::string* input = nullptr);

/// The output file's text for a decompilation that loaded: the header with
/// `now` as its date, then in debug mode the raw listing, then the Lua text;
/// the header comes last or not at all as the outcome's `header` says.
/// Every line ends with CR LF.
std::string OutputText(const DecompileOutcome& out, std::time_t now);
/// The same with the date line as `date` asks.
std::string OutputText(const DecompileOutcome& out, const HeaderDate& date);

}  // namespace tavik
