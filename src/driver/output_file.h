// The output file: its comment header, and writes that replace a target only
// once the new text is complete on disk.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform.h"

#include "tavik/tavik.h"

namespace tavik {

/// What the date line of the header shows.
struct HeaderDate {
  enum class Kind {
    kNow,    ///< the clock when the header is made, in local time
    kLocal,  ///< `when`, in local time
    kFixed,  ///< `when`, in UTC, so that the text does not depend on the time zone
    kNone,   ///< no date line
  };
  Kind kind = Kind::kNow;
  std::time_t when = 0;
};

// LineEnd, how the lines of an output end, is the library's.

/// The line end of text files on the system the program is built for.
#ifdef _WIN32
inline constexpr LineEnd kPlatformLineEnd = LineEnd::kCrLf;
#else
inline constexpr LineEnd kPlatformLineEnd = LineEnd::kLf;
#endif

/// `text`, whose lines end with CR LF, with the line ends `end` asks for.
/// Every CR LF in the text is a line end: literals carry CR and LF escaped.
std::string WithLineEnds(std::string text, LineEnd end);

/// The comment lines that open every output file: five, or four when `date`
/// asks for no date line. The date and time are in the user's format.
std::vector<std::string> HeaderLines(const HeaderDate& date);
/// How many lines HeaderLines(date) gives, without making them.
std::size_t HeaderLineCount(const HeaderDate& date);

/// The date the environment asks for: SOURCE_DATE_EPOCH (decimal seconds
/// since 1970) when it is set and not empty, else now. False, with the reason
/// in `error`, when its value is not such a number.
bool DateFromEnvironment(HeaderDate& date, std::string& error);

/// Sets the date and time category of the locale from the environment,
/// falling back to "C" when it names one that is not installed. The other
/// categories stay "C", so that the decompiled text does not depend on the
/// user's settings and start-up loads no more locale data than the date needs.
void UseUserLocale();

/// Writes `content` to a new temporary file beside `target` and renames it
/// over `target` once it is completely written and flushed to disk. On
/// failure returns false with the reason in `error`; the temporary file is
/// removed and an existing `target` is left as it was. The new file keeps
/// the mode of the file it replaces and, where permitted, its owner; a
/// symbolic link at `target` is replaced, never followed. A FIFO or a
/// character device at `target` (/dev/null) is written into as it is; a
/// directory or a block device is refused.
bool WriteFileReplacing(const std::string& target, const std::string& content, std::string& error);

/// The same for a text given in parts, written one after the other, so that
/// they need not be joined first.
bool WriteFileReplacing(const std::string& target, std::span<const std::string_view> parts, std::string& error);

/// An output written to a temporary file beside its target and not yet put
/// in its place. Where the file system allows, the temporary file stays open
/// and without a name until it is put in place, so that a run that ends in
/// between, even by kill -9, leaves nothing of it behind.
struct StagedOutput {
  std::string target;
  NewFile file;                  ///< the open temporary file; unnamed until PlaceStaged names it
  std::uint64_t fileSystem = 0;  ///< where the temporary file is (0: not known)
  /// Nothing left to put in place: written into a FIFO or a device, or, where
  /// the temporary file has a name from the start, synced and put in place
  /// at once.
  bool direct = false;
  std::string error;  ///< set by CommitOutputs when this output could not be put in place
};

/// Writes `content` to a new temporary file beside `target`, without syncing
/// it, and keeps it open; a FIFO or a device is written into at once, as
/// WriteFileReplacing does, and a temporary file that needs a name while it
/// is written is synced and put in place at once. On failure returns false
/// with the reason in `error` and leaves nothing behind. Safe to call from
/// several threads at once.
bool StageOutput(const std::string& target, const std::string& content, StagedOutput& staged, std::string& error);
/// The same for a text given in parts.
bool StageOutput(const std::string& target, std::span<const std::string_view> parts, StagedOutput& staged,
                 std::string& error);

/// Whether a text for `target` can be written into its temporary file as it
/// is made (OutputWriter): a regular file, a symbolic link or nothing is
/// there, not a FIFO, a device or a directory.
bool WritableAsMade(const std::string& target);

/// An output written as it is made, so that its text is never held whole:
/// bytes go into a temporary file beside the target, created at the first
/// write; Finish stages it as StageOutput does. A writer dropped before
/// Finish leaves nothing behind.
class OutputWriter {
 public:
  /// `prepare` runs once, before the file is created (to make its
  /// directory); false from it, with the reason, fails the output.
  explicit OutputWriter(std::string target, std::function<bool(std::string&)> prepare = {});
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  /// Appends bytes; a failure is kept for Finish, and nothing more is written.
  void Write(std::string_view bytes);
  /// Fails the output with `reason`, unless it has failed already.
  void Fail(const std::string& reason);
  /// Drops everything written so far: the next write starts a new file.
  void Restart();
  /// Writes what is buffered and stages the output; false, with the reason
  /// in `error` and nothing left behind, when any write failed.
  bool Finish(StagedOutput& staged, std::string& error);

 private:
  bool Open();
  /// Writes what is buffered, then `more`.
  bool Flush(std::string_view more = {});

  std::string target_;
  std::function<bool(std::string&)> prepare_;
  bool opened_ = false;
  NewFile file_;
  std::uint64_t fileSystem_ = 0;
  std::string buffer_;
  std::string error_;
};

/// Makes staged outputs durable: one sync per file system when several are
/// on it, else one per file. An output whose data could not be synced gets
/// its `error`, and its temporary file is dropped.
void SyncStaged(std::span<StagedOutput> outputs);

/// Names a synced output's temporary file, closes it and renames it over its
/// target. On failure sets its `error` and removes the temporary file; the
/// target stays as it was. A temporary file has a name only within this call.
bool PlaceStaged(StagedOutput& output);

/// Drops a staged output that will not be put in place.
void DiscardStaged(StagedOutput& output);

/// Puts staged outputs in place: SyncStaged, then PlaceStaged for each that
/// is still without error. So a batch pays for the sync once, and an
/// existing file is still only ever replaced by a complete one.
void CommitOutputs(std::span<StagedOutput> outputs);

}  // namespace tavik
