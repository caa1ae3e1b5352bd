/*
 * Checks what the program writes and how it reaches the disk: the header lines with their date,
 * the line ends, and the replacement of target files. The file tests follow one path: StageOutput
 * prepares each text and leaves its target alone, then CommitOutputs puts the whole batch in place
 * and leaves an error text in each output that failed. The signal test does its work in a forked
 * child, since the signal ends the process that receives it.
 */
#include "driver/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "driver/platform.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

using test::ListDir;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(HeaderLines, DateLineIsFixedInUtcOrLeftOut) {
  // The tests run in the "C" locale: %x %X is MM/DD/YY HH:MM:SS.
  HeaderDate fixed;
  fixed.kind = HeaderDate::Kind::kFixed;
  // This is 22:13:20 in UTC, so a header written in local time would fail wherever the zone
  // differs.
  fixed.when = 1700000000;
  const std::vector<std::string> lines = HeaderLines(fixed);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "-- Tavik version 0.9.19");
  EXPECT_EQ(lines[1], "-- 11/14/23 22:13:20");
  EXPECT_EQ(lines[4], "--");

  HeaderDate none;
  none.kind = HeaderDate::Kind::kNone;
  std::vector<std::string> withoutDate = lines;
  withoutDate.erase(withoutDate.begin() + 1);
  EXPECT_EQ(HeaderLines(none), withoutDate);

  // A default date still yields a date line, hence 5 and not 4. Only the number of lines is
  // checked.
  EXPECT_EQ(HeaderLines(HeaderDate{}).size(), 5u);
  for (const HeaderDate& date : {fixed, none, HeaderDate{}})
    EXPECT_EQ(HeaderLineCount(date), HeaderLines(date).size());
}

// Sets SOURCE_DATE_EPOCH for one scope and puts the old value back.
class ScopedEpoch {
 public:
  explicit ScopedEpoch(const char* value) {
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) old_ = old;
    // Null removes the variable, while "" sets it to an empty value; the table below has a case
    // for each.
    if (value == nullptr) {
      ::unsetenv("SOURCE_DATE_EPOCH");
    } else {
      ::setenv("SOURCE_DATE_EPOCH", value, 1);
    }
  }
  ~ScopedEpoch() {
    if (old_) {
      ::setenv("SOURCE_DATE_EPOCH", old_->c_str(), 1);
    } else {
      ::unsetenv("SOURCE_DATE_EPOCH");
    }
  }

 private:
  // Empty when the variable was not set before, so that the destructor removes it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

TEST(HeaderLines, SourceDateEpochMustBePlainDecimalSeconds) {
  struct Case {
    const char* value;
    bool ok;
    HeaderDate::Kind kind;
    std::time_t when;
  };
  // For refused values kind and when are only fillers. The last value is all digits but too large
  // for 64 bits, so a check of the characters alone would accept it.
  const Case cases[] = {
      {nullptr, true, HeaderDate::Kind::kNow, 0},
      {"", true, HeaderDate::Kind::kNow, 0},
      {"0", true, HeaderDate::Kind::kFixed, 0},
      {"1700000000", true, HeaderDate::Kind::kFixed, 1700000000},
      {"-1", false, {}, 0},
      {"+5", false, {}, 0},
      {" 5", false, {}, 0},
      {"5 ", false, {}, 0},
      {"1.5", false, {}, 0},
      {"yesterday", false, {}, 0},
      {"99999999999999999999999", false, {}, 0},
  };
  for (const Case& c : cases) {
    // The object needs a name: an unnamed temporary would put the old value back before
    // DateFromEnvironment runs.
    const ScopedEpoch epoch(c.value);
    HeaderDate date;
    std::string error;
    const std::string where = c.value == nullptr ? "(unset)" : c.value;
    ASSERT_EQ(DateFromEnvironment(date, error), c.ok) << where;
    if (c.ok) {
      EXPECT_EQ(date.kind, c.kind) << where;
      EXPECT_EQ(date.when, c.when) << where;
    } else {
      EXPECT_NE(error.find("SOURCE_DATE_EPOCH"), std::string::npos) << where << ": " << error;
    }
  }
}

// Only a CR right before an LF goes; a CR alone stays, wherever it is.
TEST(WithLineEnds, DropsTheCrOfEachCrLfOnly) {
  // In "\r\r\n\r" only the CR next to the LF goes. The result "\r\n\r" holds a CR LF again, so the
  // text must be passed over once and not until nothing changes.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a = 1", "a = 1"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"\r\n\r\n", "\n\n"},
      {"a\rb\r", "a\rb\r"},
      {"\r\r\n\r", "\r\n\r"},
      {"x = \"\r\"\r\ny", "x = \"\r\"\ny"},
  };
  for (const auto& [text, lf] : cases) {
    EXPECT_EQ(WithLineEnds(text, LineEnd::kLf), lf) << testing::PrintToString(text);
    // With kCrLf the text comes back as it was, lone CRs included.
    EXPECT_EQ(WithLineEnds(text, LineEnd::kCrLf), text);
  }
}

TEST(StagedOutputs, TargetsChangeOnlyAtTheCommit) {
  // Enough outputs on one file system for the single sync of the whole batch;
  // targets that exist, that do not, and one that appears after its staging.
  for (const int count : {1, 6}) {
    for (const bool exist : {true, false}) {
      TempDir dir;
      std::vector<StagedOutput> staged(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const std::string target = dir / ("out" + std::to_string(i));
        if (exist) WriteFile(target, "old");
        std::string error;
        StagedOutput& out = staged[static_cast<std::size_t>(i)];
        ASSERT_TRUE(StageOutput(target, "new " + std::to_string(i), out, error)) << error;
        // Staging must neither create a missing target nor alter an existing one.
        EXPECT_EQ(std::filesystem::exists(target), exist);
        if (exist) {
          EXPECT_EQ(ReadFile(target), "old");
        }
      }
      // Only the old targets are listed, if there are any: a staged text does not show up in the
      // directory.
      EXPECT_EQ(ListDir(dir.path()).size(), exist ? static_cast<std::size_t>(count) : 0u)
          << "the temporaries have no name yet";
      // The commit has to replace a file that was not there at staging, so it cannot rely on what
      // staging saw.
      if (!exist) WriteFile(dir / "out0", "came meanwhile");
      CommitOutputs(staged);
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(staged[static_cast<std::size_t>(i)].error, "");
        EXPECT_EQ(ReadFile(dir / ("out" + std::to_string(i))), "new " + std::to_string(i));
      }
      // One entry per output also shows that targets were replaced and not written beside the old
      // ones.
      EXPECT_EQ(ListDir(dir.path()).size(), static_cast<std::size_t>(count)) << "no temporary left";
    }
  }
}

// A text staged in parts is the parts one after another, empty ones and
// ones larger than a pipe or a page included.
TEST(StagedOutputs, AreTheirPartsInTurn) {
  TempDir dir;
  const std::string big(300000, 'x');
  const std::string_view parts[] = {"", "-- header\r\n", big, "", "end", "\r\n"};
  StagedOutput staged;
  std::string error;
  ASSERT_TRUE(StageOutput(dir / "out", parts, staged, error)) << error;
  // CommitOutputs works on a vector, so the single output is moved into one, and its error is read
  // from all[0] afterwards.
  std::vector<StagedOutput> all;
  all.push_back(std::move(staged));
  CommitOutputs(all);
  EXPECT_EQ(all[0].error, "");
  EXPECT_EQ(ReadFile(dir / "out"), "-- header\r\n" + big + "end\r\n");
}

TEST(StagedOutputs, AFailedOutputKeepsItsTargetAndSparesTheOthers) {
  TempDir dir;
  std::vector<StagedOutput> staged(2);
  std::string error;
  ASSERT_TRUE(StageOutput(dir / "busy", "text", staged[0], error)) << error;
  ASSERT_TRUE(StageOutput(dir / "fine", "text", staged[1], error)) << error;
  // A directory takes the first target's place before the commit.
  std::filesystem::create_directory(dir / "busy");
  // A file inside makes the directory non-empty, so that its loss would show.
  WriteFile(dir / "busy/keep", "kept");
  CommitOutputs(staged);
  EXPECT_NE(staged[0].error.find("cannot replace " + dir / "busy"), std::string::npos) << staged[0].error;
  EXPECT_EQ(ReadFile(dir / "busy/keep"), "kept");
  EXPECT_EQ(staged[1].error, "");
  EXPECT_EQ(ReadFile(dir / "fine"), "text");
  // The failed output must not leave its temporary behind either.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"busy", "fine"}));

  StagedOutput nowhere;
  // A missing parent directory is reported at staging, before any commit, and the message names
  // the target.
  EXPECT_FALSE(StageOutput(dir / "missing/out", "text", nowhere, error));
  EXPECT_NE(error.find(dir / "missing/out"), std::string::npos) << error;
}

TEST(StagedOutputs, ASignalThatEndsTheRunRemovesTheTemporariesFirst) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    // Carries one byte from child to parent once the files exist, so that the signal is not sent
    // too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: it pauses until a signal ends it, so it neither runs the
    // parent's checks nor destroys the TempDir.
    if (child == 0) {
      // The program's start, then two temporary files with their names, as
      // each has just before its rename.
      test::DefaultSignals();
      StartSignalCleanup();
      NewFile files[2];
      std::string reason;
      const std::string prefix = dir / ".tavik-";
      bool ok = true;
      for (NewFile& file : files) {
        // After a failure the && skips the remaining steps. The child reports it as "n", because a
        // failed expectation in the child would not reach the parent's test result.
        ok = ok && CreateUniqueFile(prefix, OutputTarget{}, file, reason) && NameUniqueFile(prefix, file, reason);
      }
      (void)!::write(ready[1], ok ? "y" : "n", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its own write end, so a child that dies early gives end of file
    // instead of a wait; the bound covers a child that hangs.
    const bool answered = test::ReadByteBounded(ready[0], answer);
    ::close(ready[0]);
    // Comes before the assertion, which returns from the test and would leave the child paused.
    if (!answered) ::kill(child, SIGKILL);
    ASSERT_TRUE(answered) << "the child did not get ready";
    EXPECT_EQ(answer, 'y');
    // Without this check the empty listing at the end would prove nothing.
    EXPECT_EQ(ListDir(dir.path()).size(), 2u) << "two named temporaries";
    ::kill(child, sig);
    int status = 0;
    ASSERT_TRUE(test::WaitBounded(child, status, 60)) << "the signal did not end the child";
    // The child has to die of the signal itself. An ordinary exit after the cleanup would hide
    // from its parent that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "ended by the signal " << sig;
    // The child has been waited for, so nothing can still be removing files while the directory is
    // listed.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{}) << "signal " << sig;
  }
}

}  // namespace
}  // namespace tavik
