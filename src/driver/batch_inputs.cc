#include "driver/batch_inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "driver/platform.h"

namespace tavik {

namespace fs = std::filesystem;

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(FsPath(path), ec);
  if (ec) absolute = FsPath(path);
  return Utf8Path(absolute.lexically_normal());
}

namespace {

class Collector {
 public:
  std::vector<BatchInput> inputs;

  void Add(BatchInput input) {
    const std::string key = input.standardInput ? std::string("-") : NormalPath(input.path);
    if (!seen_.insert(key).second) return;
    if (!input.standardInput) input.normal = key;
    inputs.push_back(std::move(input));
  }

  // Every regular file below `dir`, in name order, depth first.
  void Walk(const fs::path& dir, const fs::path& relative) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
      BatchInput failed;
      failed.path = Utf8Path(dir);
      failed.relative = Utf8Path(relative);
      failed.error = "cannot open " + failed.path + ": " + ec.message();
      inputs.push_back(std::move(failed));
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return a.path().filename().u8string() < b.path().filename().u8string();
    });
    for (const fs::directory_entry& entry : entries) {
      // The type the directory listing gives, where it gives one: a stat
      // of every file was most of the time a large tree took to walk.
      // A symbolic link is neither followed nor read.
      const bool link = entry.is_symlink(ec);
      if (ec || link) continue;
      const fs::file_type type = entry.is_directory(ec) ? fs::file_type::directory
                                 : entry.is_regular_file(ec) ? fs::file_type::regular
                                                             : fs::file_type::unknown;
      if (ec) continue;
      const fs::path below = relative / entry.path().filename();
      if (type == fs::file_type::directory) {
        Walk(entry.path(), below);
      } else if (type == fs::file_type::regular) {
        BatchInput input;
        input.path = Utf8Path(entry.path());
        input.relative = Utf8Path(below);
        input.found = true;
        Add(std::move(input));
      }
    }
  }

 private:
  std::set<std::string> seen_;
};

}  // namespace

std::vector<BatchInput> CollectInputs(const std::vector<std::string>& operands) {
  Collector c;
  for (const std::string& operand : operands) {
    if (operand == "-") {
      BatchInput input;
      input.path = "-";
      input.relative = "-";
      input.standardInput = true;
      c.Add(std::move(input));
      continue;
    }
    std::error_code ec;
    const fs::path path = FsPath(operand);
    if (fs::is_directory(fs::status(path, ec))) {
      c.Walk(path, fs::path());
      continue;
    }
    BatchInput input;
    input.path = operand;
    input.relative = Utf8Path(path.filename());
    c.Add(std::move(input));
  }
  return std::move(c.inputs);
}

}  // namespace tavik
