// The inputs a batch's operands name: the files below a directory in name
// order, depth first, each named once, with the normal form that tells
// whether two names are one file.
#include "driver/batch_inputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver_helpers.h"

namespace tavik {
namespace {

TEST(CollectInputs, FilesBelowADirectoryInNameOrderWithTheirNormalForms) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "dir/sub");
  std::filesystem::create_directories(tmp / "dir/empty");
  for (const char* name : {"dir/b.luac", "dir/a.luac", "dir/sub/c", "dir/B"}) test::WriteFile(tmp / name, "x");
  ASSERT_EQ(::symlink((tmp / "dir/a.luac").c_str(), (tmp / "dir/link").c_str()), 0);
  const std::string root = tmp / "dir";
  // However the directory is written, the same files, each with the normal
  // form of its own path.
  for (const std::string& operand : {root, root + "/", root + "/.", root + "//sub/../"}) {
    const std::vector<BatchInput> inputs = CollectInputs({operand});
    std::vector<std::string> relative;
    for (const BatchInput& in : inputs) {
      relative.push_back(in.relative);
      EXPECT_TRUE(in.found) << in.path;
      EXPECT_EQ(in.normal, NormalPath(in.path)) << in.path;
      EXPECT_EQ(in.normal, NormalPath(root + "/" + in.relative)) << in.path;
    }
    EXPECT_EQ(relative, (std::vector<std::string>{"B", "a.luac", "b.luac", "sub/c"})) << operand;
  }
  // A file named before its directory is kept once, where it first comes.
  const std::vector<BatchInput> inputs = CollectInputs({root + "/./b.luac", root, root + "/sub/c"});
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].path, root + "/./b.luac");
  EXPECT_FALSE(inputs[0].found);
  EXPECT_EQ(inputs[1].relative, "B");
  EXPECT_EQ(inputs[2].relative, "a.luac");
  EXPECT_EQ(inputs[3].relative, "sub/c");
}

}  // namespace
}  // namespace tavik
