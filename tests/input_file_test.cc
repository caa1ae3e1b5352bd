#include "driver/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver_helpers.h"

namespace tavik {
namespace {

using test::TempDir;
using test::WriteFile;

// A file of `size` bytes that starts with `head` and is a hole after it.
void Sparse(const std::string& path, const std::string& head, std::uint64_t size) {
  WriteFile(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(ReadInput, ReadsRegularFilesUpToTheLimitAndRefusesTheRest) {
  TempDir dir;
  WriteFile(dir / "small", "abc");
  WriteFile(dir / "empty", "");
  // Around the block a read asks for, and over several blocks.
  for (const std::uint64_t size : {65535u, 65536u, 65537u, 200000u}) Sparse(dir / std::to_string(size), "x", size);
  Sparse(dir / "limit", "x", kMaxInputSize);
  Sparse(dir / "over", "x", kMaxInputSize + 1);
  Sparse(dir / "huge", "x", std::uint64_t{100} << 30);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string name;
    ReadStatus status;
    std::uint64_t size;
    const char* error;
  } cases[] = {
      {"small", ReadStatus::kOk, 3, ""},
      {"empty", ReadStatus::kOk, 0, ""},
      {"65535", ReadStatus::kOk, 65535, ""},
      {"65536", ReadStatus::kOk, 65536, ""},
      {"65537", ReadStatus::kOk, 65537, ""},
      {"200000", ReadStatus::kOk, 200000, ""},
      {"limit", ReadStatus::kOk, kMaxInputSize, ""},
      {"over", ReadStatus::kTooLarge, 0, " is too large: the limit is 128 MiB"},
      {"huge", ReadStatus::kTooLarge, 0, " is too large: the limit is 128 MiB"},
      {"fifo", ReadStatus::kCannotOpen, 0, ": not a regular file"},
      {"", ReadStatus::kCannotOpen, 0, ": Is a directory"},
      {"missing", ReadStatus::kCannotOpen, 0, ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = c.name.empty() ? dir.path() : dir / c.name;
    std::string data = "old";
    std::string error;
    EXPECT_EQ(ReadInput(path, data, error), c.status) << c.name;
    EXPECT_EQ(data.size(), c.size) << c.name;
    if (c.status != ReadStatus::kOk) {
      EXPECT_TRUE(error.ends_with(c.error)) << error;
      EXPECT_NE(error.find(path), std::string::npos) << error;
    }
  }
  // A file that tells no size is read to its end.
  std::string status;
  std::string error;
  ASSERT_EQ(ReadInput("/proc/self/status", status, error), ReadStatus::kOk) << error;
  EXPECT_NE(status.find("\nPid:"), std::string::npos);
  EXPECT_TRUE(status.ends_with("\n"));
}

TEST(ReadInput, TheFirstBytesDecideBeforeTheRestIsRead) {
  TempDir dir;
  Sparse(dir / "huge", "HEAD", std::uint64_t{100} << 30);
  WriteFile(dir / "short", "HE");
  const auto headIs = [](std::string_view want) {
    return [want](std::string_view head) { return head == want; };
  };
  std::string data;
  std::string error;
  // Refused from its first bytes: a hundred gigabytes are never read.
  EXPECT_EQ(ReadInput(dir / "huge", data, error, 4, headIs("XXXX")), ReadStatus::kHeadRefused);
  EXPECT_EQ(data, "HEAD");
  // Accepted: the size limit still applies.
  EXPECT_EQ(ReadInput(dir / "huge", data, error, 4, headIs("HEAD")), ReadStatus::kTooLarge);
  // A file shorter than the head is shown whole.
  EXPECT_EQ(ReadInput(dir / "short", data, error, 4, headIs("HE")), ReadStatus::kOk);
  EXPECT_EQ(data, "HE");
  // A small file is read with its head at once, yet the check sees the head
  // alone, and a refused one leaves only the head.
  WriteFile(dir / "small", "HEAD and the rest");
  EXPECT_EQ(ReadInput(dir / "small", data, error, 4, headIs("XXXX")), ReadStatus::kHeadRefused);
  EXPECT_EQ(data, "HEAD");
  EXPECT_EQ(ReadInput(dir / "small", data, error, 4, headIs("HEAD")), ReadStatus::kOk);
  EXPECT_EQ(data, "HEAD and the rest");
}

}  // namespace
}  // namespace tavik
