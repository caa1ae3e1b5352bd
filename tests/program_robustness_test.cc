// The program run the way careless scripts and hostile files run it: huge and
// special inputs, special outputs, signals in the middle of a write, files
// with their own modes, names full of escape sequences, and sources at the
// compiler's limits. Large fixtures are made in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chunk/chunk_writer.h"
#include "chunk/opcodes.h"
#include "compiler/compiler.h"
#include "chunk_writer.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

using test::Exists;
using test::ListDir;
using test::MinimalRoot;
using test::ProcessResult;
using test::ReadFile;
using test::RunOptions;
using test::RunTavik;
using test::TempDir;
using test::WriteFile;

constexpr std::uint64_t kHundredGigabytes = std::uint64_t{100} << 30;

// A file of `size` bytes that starts with `head` and is a hole after it.
void Sparse(const std::string& path, const std::string& head, std::uint64_t size) {
  WriteFile(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A 1 MiB chunk whose text is 64 MiB: one long string stored in 64 globals.
std::string LongTextChunk() {
  test::Proto p;
  p.maxstacksize = 1;
  p.strings = {std::string(1 << 20, 's'), "g"};
  for (int i = 0; i < 64; ++i) p.On(1, {test::OpU(Op::PUSHSTRING, 0), test::OpU(Op::SETGLOBAL, 1)});
  return test::Chunk(p);
}

// True when the program `pid` has a temporary file open in `dir`: unnamed
// ("DIR/#123 (deleted)") or named ("DIR/.tavik-...").
bool WritesATemporaryFile(pid_t pid, const std::string& dir) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || !target.starts_with(dir + "/")) continue;
    if (target.find("/.tavik-") != std::string::npos || target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Sends `sig` as soon as the program writes a temporary file in `dir`.
std::function<void(pid_t)> SignalMidWrite(const std::string& dir, int sig) {
  return [dir, sig](pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      if (WritesATemporaryFile(pid, dir)) {
        ::kill(pid, sig);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A null device of our own, so that a fault cannot replace the system's.
// False where device files cannot be made or opened (no privilege, nodev).
bool MakeNullDevice(const std::string& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct Case {
  const char* name;
  /// Makes the fixture in the directory; false when this system cannot (the case is left out).
  std::function<bool(const TempDir&)> prepare;
  std::vector<std::string> args;  ///< "%d/" stands for the directory
  int status;                     ///< exit status, or -1 with `signal`
  std::string err;                ///< standard error; "%d/" stands for the directory
  /// What must hold afterwards.
  std::function<void(const TempDir&, const ProcessResult&)> check = nullptr;
  int signal = 0;                 ///< sent mid-write; the program must end by it
  std::uint64_t addressSpace = 0;
  std::vector<int> closed = {};      ///< standard streams the program starts without
  std::string stdinFile = {};        ///< in the directory: what standard input reads
  std::string stdoutPath = {};       ///< where standard output goes; empty: collected
  std::vector<std::string> env = {};
  bool nohup = false;                ///< run as a script's background job: SIGINT and SIGHUP ignored
  std::function<void(const TempDir&, pid_t)> during = {};  ///< called while the program runs
};

// Kills the program with SIGKILL once the first of a batch's outputs is in
// place under DIR/out.
void KillOnFirstOutput(const TempDir& dir, pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out", ec)) {
      if (entry.path().extension() == ".Tavik") {
        ::kill(pid, SIGKILL);
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("%d/")) != std::string::npos;) text.replace(at, 2, dir);
  return text;
}

void OnlyThese(const TempDir& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ListDir(dir.path()), names);
}

TEST(ProgramRobustness, HostileInputsAndTargetsEndCleanly) {
  const std::string good = WriteChunk(MinimalRoot());
  const std::string header = test::Header();
  const std::string lua51 = std::string("\x1bLua\x51\x00\x01\x04\x08\x04\x08\x00", 12) + "rest of a 5.1 chunk";
  const std::string hostile = "a\x1b]0;owned\x07\x1b[2J\nb\xff.luac";  // an escape sequence, a line break, a stray byte
  const std::string hostileShown = "a\\x1B]0;owned\\x07\\x1B[2J\\nb\\xFF.luac";
  const std::string longTokens = "x = \"" + std::string(50 << 20, 'a');
  const std::string manyTargets = [] {
    std::string s = "a0";
    for (int i = 1; i < 250; ++i) s += ", a" + std::to_string(i);
    return s + " = 1\n";  // as many as the 250 stack slots hold values for
  }();
  auto file = [](const char* name, std::string bytes) {
    return [name, bytes](const TempDir& dir) {
      WriteFile(dir / name, bytes);
      return true;
    };
  };
  auto source = [](const char* name, std::string bytes) {
    return [name, bytes](const TempDir& dir) {
      WriteFile(dir / name, bytes);
      WriteFile(dir / "old.luac", "old");
      return true;
    };
  };
  auto untouched = [](std::vector<std::string> names) {
    return [names](const TempDir& dir, const ProcessResult&) { OnlyThese(dir, names); };
  };
  // Chunks that each print a text of their own, to tell their outputs apart.
  auto printing = [](const std::string& word) {
    test::Proto p;
    p.maxstacksize = 2;
    p.strings = {"print", word};
    p.On(1, {test::OpU(Op::GETGLOBAL, 0), test::OpU(Op::PUSHSTRING, 1), test::OpAB(Op::CALL, 0, 0)});
    return test::Chunk(p);
  };
  auto threeInputs = [&](const TempDir& dir) {
    WriteFile(dir / "a.luac", printing("from_a"));
    WriteFile(dir / "b.luac", printing("from_b"));
    WriteFile(dir / "in.luac", printing("from_stdin"));
    WriteFile(dir / "bad.luac", "not a chunk");
    return true;
  };
  // Each output holds its own input's text and nothing else.
  auto ownTexts = [](std::vector<std::string> names) {
    return [names](const TempDir& dir, const ProcessResult&) {
      for (const std::string& name : names) {
        const std::string text = ReadFile(dir / ("out/" + name + ".luac.Tavik"));
        EXPECT_TRUE(text.starts_with("-- Tavik")) << name;
        EXPECT_NE(text.find("print(\"from_" + name + "\")"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("from_stdin"), std::string::npos) << name;
        EXPECT_EQ(text.find("tavik:"), std::string::npos) << name;
      }
    };
  };
  const std::string full = "/dev/full";
  const std::string twice = good + good;
  const auto follow = [&](std::size_t extra) {
    return "Error(5):" + std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow") + " the chunk, which ends at offset " +
           std::to_string(good.size()) + ": the file apparently holds more than one chunk, or a damaged one\n";
  };
  const std::string negativeLocals = [] {
    test::Proto p;
    p.numlocals = 0xFFFFFFFF;  // -1 as the 32-bit field holds it
    return test::Chunk(p);
  }();
  const std::string notEnded = [] {
    test::Proto p;
    p.autoEnd = false;
    p.code = {test::OpU(Op::RETURN, 0)};
    return test::Chunk(p);
  }();
  // a = 1 on line 1 and b = 2 on line 2,000,000,000: a few bytes of line table.
  const std::string farLine = [] {
    test::Proto p;
    p.maxstacksize = 1;
    p.strings = {"a", "b"};
    p.On(1, {test::OpS(Op::PUSHINT, 1), test::OpU(Op::SETGLOBAL, 0)})
        .On(2000000000, {test::OpS(Op::PUSHINT, 2), test::OpU(Op::SETGLOBAL, 1)});
    return test::Chunk(p);
  }();
  // a = 1, then 1,024 empty lines, then b = 2.
  const std::string gap = [] {
    const CompileResult compiled = Compile("a = 1\n" + std::string(1024, '\n') + "b = 2\n", "@gap.lua");
    return compiled.ok() ? WriteChunk(*compiled.root) : std::string();
  }();

  const Case cases[] = {
      // A closed standard stream is /dev/null opened the wrong way: no file of
      // the run takes its number, and what would use it fails.
      {.name = "standard output closed", .prepare = threeInputs,
       .args = {"-q", "--output-dir=%d/out", "--", "%d/a.luac", "-", "%d/b.luac"}, .status = 6,
       .err = "tavik: -: cannot write standard output: Bad file descriptor\n", .check = ownTexts({"a", "b"}),
       .closed = {1}, .stdinFile = "in.luac"},
      {.name = "standard error closed", .prepare = threeInputs,
       .args = {"-q", "--output-dir=%d/out", "--", "%d/a.luac", "%d/bad.luac", "%d/b.luac"}, .status = 2, .err = "",
       .check = ownTexts({"a", "b"}), .closed = {2}},
      {.name = "standard input closed", .prepare = threeInputs, .args = {"-q", "-"}, .status = 4,
       .err = "tavik: -: cannot read standard input: Bad file descriptor\n", .closed = {0}},
      // What must be written but cannot be is a failure.
      {.name = "--help into a full device", .prepare = threeInputs, .args = {"--help"}, .status = 6,
       .err = "tavik: cannot write standard output: No space left on device\n", .stdoutPath = full},
      {.name = "--version with standard output closed", .prepare = threeInputs, .args = {"--version"}, .status = 6,
       .err = "tavik: cannot write standard output: Bad file descriptor\n", .closed = {1}},
      {.name = "--verify into a full device", .prepare = threeInputs, .args = {"--verify", "%d/a.luac"}, .status = 6,
       .err = "tavik: cannot write standard output: No space left on device\n", .stdoutPath = full},
      // Option values and the environment reach the terminal escaped.
      {.name = "a line end with an escape sequence", .prepare = threeInputs, .args = {"--eol=\x1b[31mX", "%d/a.luac"},
       .status = 64, .err = "tavik: invalid line end '\\x1B[31mX' (lf or crlf)\nTry 'tavik --help' for more information.\n"},
      {.name = "an unknown option with an escape sequence", .prepare = threeInputs, .args = {"--\x1b]0;x\x07"},
       .status = 64,
       .err = "tavik: unrecognized option '--\\x1B]0;x\\x07'\nTry 'tavik --help' for more information.\n"},
      {.name = "SOURCE_DATE_EPOCH with an escape sequence", .prepare = threeInputs, .args = {"--", "%d/a.luac"},
       .status = 64, .err = "tavik: SOURCE_DATE_EPOCH is not a number of seconds since 1970: '\\x1B[2J'\n",
       .check = untouched({"a.luac", "b.luac", "bad.luac", "in.luac"}), .env = {"SOURCE_DATE_EPOCH=\x1b[2J"}},
      // What the reference loader refuses is refused: status 3, no output.
      {"two chunks in one file", file("two.luac", twice), {"%d/two.luac"}, 3, follow(good.size()),
       untouched({"two.luac"})},
      {"a stray byte after the chunk", file("one.luac", good + "x"), {"/O", "%d/one.luac"}, 3, follow(1),
       [&](const TempDir& dir, const ProcessResult&) { EXPECT_EQ(ReadFile(dir / "one.luac"), good + "x"); }},
      {"--verify of two chunks", file("two.luac", twice), {"--verify", "%d/two.luac"}, 2, "tavik: %d/two.luac: " + follow(good.size())},
      {"a negative count", file("neg.luac", negativeLocals), {"%d/neg.luac"}, 3,
       "Error(5):negative count: -1 local records announced at offset 48\n", untouched({"neg.luac"})},
      {"a function that does not end with END", file("ret.luac", notEnded), {"%d/ret.luac"}, 3,
       "bad code: the last instruction of a function, at offset " + std::to_string(notEnded.size() - 4) +
           ", is 0x00000001 (RETURN) instead of END\n",
       untouched({"ret.luac"})},
      // The text grows with the chunk, not with the line numbers it claims.
      {"a line two billion lines on", file("far.luac", farLine), {"%d/far.luac"}, 0, "",
       [](const TempDir& dir, const ProcessResult&) {
         EXPECT_LT(std::filesystem::file_size(dir / "far.luac.Tavik"), 1024u);
         EXPECT_NE(ReadFile(dir / "far.luac.Tavik").find("b = 2"), std::string::npos);
       }},
      // The debug listing counts every skipped line, however many.
      {"/DEBUG after 1,024 empty lines", file("gap.luac", gap), {"/DEBUG", "%d/gap.luac"}, 0, "",
       [](const TempDir& dir, const ProcessResult&) {
         const std::string text = ReadFile(dir / "gap.luac.Tavik");
         EXPECT_NE(text.find("0001 [0001] PUSHINT"), std::string::npos) << text;
         EXPECT_NE(text.find("0003 [1026] PUSHINT"), std::string::npos) << text;
       }},
      // Huge inputs: refused from their first bytes or their size, never read whole.
      {"100 GB of zeros",
       [](const TempDir& dir) {
         Sparse(dir / "zeros.luac", "", kHundredGigabytes);
         return true;
       },
       {"%d/zeros.luac"}, 2, "%d/zeros.luac is not a binary/compiled Lua file !\n", untouched({"zeros.luac"})},
      {"100 GB behind a good header",
       [&](const TempDir& dir) {
         Sparse(dir / "huge.luac", header, kHundredGigabytes);
         return true;
       },
       {"%d/huge.luac"}, 7, "%d/huge.luac is too large: the limit is 128 MiB\n", untouched({"huge.luac"})},
      {"--verify of 100 GB",
       [&](const TempDir& dir) {
         Sparse(dir / "huge.luac", header, kHundredGigabytes);
         return true;
       },
       {"--verify", "%d/huge.luac"}, 2, "tavik: %d/huge.luac is too large: the limit is 128 MiB\n"},
      {"--compile of 100 GB",
       [](const TempDir& dir) {
         Sparse(dir / "huge.lua", "x = 1\n", kHundredGigabytes);
         return true;
       },
       {"--compile", "%d/huge.lua", "-o", "%d/out.luac"}, 2, "tavik: %d/huge.lua is too large: the limit is 128 MiB\n",
       untouched({"huge.lua"})},
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reserves far more address space than any limit
      {"memory runs out",
       [&](const TempDir& dir) {
         Sparse(dir / "big.luac", header, std::uint64_t{100} << 20);
         return true;
       },
       {"%d/big.luac"}, 71, "tavik: out of memory\n", untouched({"big.luac"}), 0, std::uint64_t{80} << 20},
#endif
      // Other Lua versions are named.
      {"a Lua 5.1 chunk", file("new.luac", lua51), {"%d/new.luac"}, 1,
       "Unsupported Lua version: the chunk is marked Lua 5.1 (readable: Lua 4.0)\n", untouched({"new.luac"})},
      {"--verify of a Lua 5.1 chunk", file("new.luac", lua51), {"--verify", "%d/new.luac"}, 2,
       "tavik: %d/new.luac: Unsupported Lua version: the chunk is marked Lua 5.1 (readable: Lua 4.0)\n"},
      // Special files at the output: written into, or refused; never replaced.
      {"a FIFO without a reader",
       [](const TempDir& dir) {
         WriteFile(dir / "a.lua", "x = 1\n");
         return ::mkfifo((dir / "fifo").c_str(), 0644) == 0;
       },
       {"--compile", "%d/a.lua", "-o", "%d/fifo"}, 3, "tavik: cannot write %d/fifo: it is a FIFO that no process reads\n",
       [](const TempDir& dir, const ProcessResult&) {
         EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "fifo")));
         OnlyThese(dir, {"a.lua", "fifo"});
       }},
      {"a null device",
       [](const TempDir& dir) {
         WriteFile(dir / "a.lua", "x = 1\n");
         return MakeNullDevice(dir / "null");
       },
       {"--compile", "%d/a.lua", "-o", "%d/null"}, 0, "",
       [](const TempDir& dir, const ProcessResult&) {
         EXPECT_TRUE(S_ISCHR(ModeOf(dir / "null")));
         OnlyThese(dir, {"a.lua", "null"});
       }},
      {"a directory", [](const TempDir& dir) {
         WriteFile(dir / "a.lua", "x = 1\n");
         std::filesystem::create_directory(dir / "out");
         return true;
       },
       {"--compile", "%d/a.lua", "-o", "%d/out"}, 3, "tavik: cannot write %d/out: Is a directory\n",
       untouched({"a.lua", "out"})},
      {"a symbolic link", [&](const TempDir& dir) {
         WriteFile(dir / "elsewhere", "kept");
         WriteFile(dir / "a.luac", good);
         std::filesystem::create_symlink(dir / "elsewhere", dir / "a.luac.Tavik");
         return true;
       },
       {"%d/a.luac"}, 0, "",
       [](const TempDir& dir, const ProcessResult&) {
         EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept") << "never followed";
         EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.luac.Tavik")) << "replaced";
         EXPECT_TRUE(ReadFile(dir / "a.luac.Tavik").starts_with("-- Tavik"));
       }},
      // A signal in the middle of a write leaves no temporary file.
      {"SIGINT mid-write", file("big.luac", LongTextChunk()), {"%d/big.luac"}, -1, "", untouched({"big.luac"}), SIGINT},
      {"SIGTERM mid-write", file("big.luac", LongTextChunk()), {"%d/big.luac"}, -1, "", untouched({"big.luac"}), SIGTERM},
      {"SIGHUP mid-write", file("big.luac", LongTextChunk()), {"%d/big.luac"}, -1, "", untouched({"big.luac"}), SIGHUP},
      // kill -9 in mid-batch: the outputs in place are complete, and at most
      // one temporary file per job is left.
      {.name = "kill -9 in mid-batch",
       .prepare =
           [&](const TempDir& dir) {
             std::filesystem::create_directory(dir / "in");
             for (int i = 0; i < 3000; ++i) WriteFile(dir / ("in/" + std::to_string(i) + ".luac"), good);
             return true;
           },
       .args = {"-q", "-j", "4", "--output-dir=%d/out", "--", "%d/in"}, .status = -1, .err = "",
       .check =
           [](const TempDir& dir, const ProcessResult&) {
             std::size_t temporaries = 0;
             for (const std::string& name : ListDir(dir / "out")) {
               if (name.starts_with(".tavik-")) {
                 ++temporaries;
               } else {
                 EXPECT_TRUE(ReadFile(dir / ("out/" + name)).starts_with("-- Tavik")) << name;
               }
             }
             EXPECT_LE(temporaries, 4u);
           },
       .signal = SIGKILL, .during = KillOnFirstOutput},
      // The test itself run in the background or under nohup: it still ends.
      {.name = "SIGINT mid-write, the tests run as a background job", .prepare = file("big.luac", LongTextChunk()),
       .args = {"%d/big.luac"}, .status = -1, .err = "", .check = untouched({"big.luac"}), .signal = SIGINT,
       .nohup = true},
      // A replaced file keeps its mode, and its owner where permitted.
      {"/O over a read-only chunk",
       [&](const TempDir& dir) {
         WriteFile(dir / "a.luac", good);
         ::chmod((dir / "a.luac").c_str(), 0440);
         if (::geteuid() == 0) (void)::chown((dir / "a.luac").c_str(), 65534, 65534);
         return true;
       },
       {"/O", "%d/a.luac"}, 0, "",
       [](const TempDir& dir, const ProcessResult&) {
         EXPECT_EQ(ModeOf(dir / "a.luac") & 07777, 0440u);
         if (::geteuid() == 0) {
           EXPECT_EQ(OwnerOf(dir / "a.luac"), 65534u);
         }
         EXPECT_TRUE(ReadFile(dir / "a.luac").starts_with("-- Tavik"));
         OnlyThese(dir, {"a.luac"});
       }},
      {"--compile over a private chunk",
       [](const TempDir& dir) {
         WriteFile(dir / "a.lua", "x = 1\n");
         WriteFile(dir / "a.luac", "old");
         ::chmod((dir / "a.luac").c_str(), 0600);
         return true;
       },
       {"--compile", "%d/a.lua", "-o", "%d/a.luac"}, 0, "",
       [](const TempDir& dir, const ProcessResult&) {
         EXPECT_EQ(ModeOf(dir / "a.luac") & 07777, 0600u);
         EXPECT_TRUE(ReadFile(dir / "a.luac").starts_with("\x1bLua"));
       }},
      // Hostile names reach the terminal escaped, on one line.
      {"a hostile input name", [&](const TempDir& dir) {
         WriteFile(dir / hostile, "print(1)");
         return true;
       },
       {"%d/" + hostile}, 2, "%d/" + hostileShown + " is not a binary/compiled Lua file !\n"},
      {"--verify of a hostile name", [&](const TempDir& dir) {
         WriteFile(dir / hostile, "print(1)");
         return true;
       },
       {"--verify", "%d/" + hostile}, 2, "tavik: %d/" + hostileShown + " is not a compiled Lua 4.0 file\n"},
      {"a source with escape sequences", source("a.lua", "x = 1 \"\x1b[2J\x1b]0;owned\x07\""),
       {"--compile", "%d/a.lua", "-o", "%d/old.luac"}, 1,
       "%d/a.lua:1: <statement> expected near `\\x1B[2J\\x1B]0;owned\\x07'\n", untouched({"a.lua", "old.luac"})},
      // The compiler's limits are the reference's; beyond them, one clean line.
      {"250 assignment targets", source("a.lua", manyTargets), {"--compile", "%d/a.lua", "-o", "%d/old.luac"}, 0, ""},
      {"49999 nested blocks", source("a.lua", Repeat("do ", 49999) + Repeat("end ", 49999)),
       {"--compile", "%d/a.lua", "-o", "%d/old.luac"}, 0, ""},
      {"100000 nested blocks", source("a.lua", Repeat("do ", 100000) + Repeat("end ", 100000)),
       {"--compile", "%d/a.lua", "-o", "%d/old.luac"}, 1, "%d/a.lua:1: chunk has too many syntax levels near `do'\n",
       untouched({"a.lua", "old.luac"})},
      {"an unfinished 50 MB string", source("a.lua", longTokens), {"--compile", "%d/a.lua", "-o", "%d/old.luac"}, 1,
       "%d/a.lua:1: unfinished string near `\"" + std::string(29, 'a') + "'\n", untouched({"a.lua", "old.luac"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.prepare(dir)) {
      std::cout << "[ left out ] " << c.name << ": not possible on this system\n";
      continue;
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, dir.path()));
    RunOptions options;
    options.addressSpace = c.addressSpace;
    options.closed = c.closed;
    if (!c.stdinFile.empty()) options.stdinPath = dir / c.stdinFile;
    options.stdoutPath = c.stdoutPath;
    options.environment = c.env;
    if (c.signal != 0) options.whileRunning = SignalMidWrite(dir.path(), c.signal);
    if (c.during) options.whileRunning = [&](pid_t pid) { c.during(dir, pid); };
    struct sigaction ignore {}, oldInt {}, oldHup {};
    ignore.sa_handler = SIG_IGN;
    if (c.nohup) {
      ::sigaction(SIGINT, &ignore, &oldInt);
      ::sigaction(SIGHUP, &ignore, &oldHup);
    }
    const ProcessResult r = RunTavik(args, options);
    if (c.nohup) {
      ::sigaction(SIGINT, &oldInt, nullptr);
      ::sigaction(SIGHUP, &oldHup, nullptr);
    }
    if (c.signal != 0) {
      EXPECT_EQ(r.signal, c.signal) << "status " << r.status << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err, Expand(c.err, dir.path()));
    }
    if (c.check) c.check(dir, r);
  }
}

}  // namespace
}  // namespace tavik
