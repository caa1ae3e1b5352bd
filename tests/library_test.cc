// The library call gives what the program gives: for each chunk, the same
// text, status and messages as `tavik -c -- NAME`, in either message style.
#include "tavik/tavik.h"

#include <gtest/gtest.h>

#include "chunk_writer.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Library, GivesWhatTheProgramGives) {
  const std::string basics = test::ReadFixture("corpus/basics.luac");
  const std::pair<std::string, std::string> chunks[] = {
      {"basics.luac", basics},
      {"stop.luac", test::StoppingChunk()},
      {"notes.txt", "print(1)\n"},
      {"broken.luac", basics.substr(0, 60)},
  };
  // The program's options, and the same asked of the library.
  using Setting = void (*)(Options&);
  const std::pair<std::vector<std::string>, Setting> settings[] = {
      {{"--eol=lf"}, [](Options& o) { o.lineEnd = LineEnd::kLf; }},
      {{"--eol=crlf", "--debug"}, [](Options& o) { o.debug = true; }},
      {{"--eol=lf", "--layout=tidy", "--header=end"},
       [](Options& o) {
         o.lineEnd = LineEnd::kLf;
         o.layout = Layout::kTidy;
         o.header = HeaderPlace::kEnd;
       }},
      {{"--eol=crlf", "--header=none"}, [](Options& o) { o.header = HeaderPlace::kNone; }},
  };
  test::TempDir dir;
  for (const auto& [name, bytes] : chunks) {
    test::WriteFile(dir / name, bytes);
    for (const auto& [programOptions, set] : settings) {
      std::vector<std::string> args{"-c"};
      args.insert(args.end(), programOptions.begin(), programOptions.end());
      args.insert(args.end(), {"--", name});
      test::RunOptions run;
      run.cwd = dir.path();
      run.environment = {"SOURCE_DATE_EPOCH=1700000000"};
      const test::ProcessResult program = test::RunTavik(args, run);

      Options options;
      set(options);
      options.date = DateLine::kUtc;
      options.when = 1700000000;
      options.name = name;
      options.messages = MessageStyle::kNamed;
      const Decompilation d = Decompile(Bytes(bytes), options);
      const std::string where = ::testing::PrintToString(args);
      EXPECT_EQ(d.status, program.status) << where;
      EXPECT_EQ(d.text, program.out) << where;
      EXPECT_EQ(d.messages, program.err) << where;
    }
  }
  // The first form's wording names the input inside the message.
  Options bare;
  bare.name = "notes.txt";
  EXPECT_EQ(Decompile(Bytes("print(1)\n"), bare).messages, "notes.txt is not a binary/compiled Lua file !\n");
  EXPECT_EQ(Version(), "0.9.19");
}

}  // namespace
}  // namespace tavik
