#include "driver/batch_inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>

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

// `path / name` as a string: a separator between them unless `path` is
// empty or ends in one (a root) or, on Windows, in a drive (`C:name` is
// in the drive's current directory), as the file system library joins them.
std::string Joined(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  const char last = path.back();
  if (last == '/' || last == kDirSeparator || (kDirSeparator == '\\' && last == ':')) return path + name;
  return path + kDirSeparator + name;
}

class Collector {
 public:
  std::vector<BatchInput> inputs;

  /// `normal`: NormalPath(input.path) where the caller knows it.
  void Add(BatchInput input, std::string normal = {}) {
    const std::string key = input.standardInput ? std::string("-") : normal.empty() ? NormalPath(input.path) : normal;
    if (!seen_.insert(key).second) return;
    if (!input.standardInput) input.normal = key;
    inputs.push_back(std::move(input));
  }

  // Every regular file below `dir`, in name order, depth first. The paths
  // are made as strings: a file system path splits itself into components
  // each time it is made or joined, most of the time a large tree took.
  // `relative` is the path below the operand ("" for the operand itself).
  void Walk(const std::string& dir, const std::string& relative) {
    std::vector<DirectoryEntry> entries;
    std::string reason;
    if (!ListDirectory(dir, entries, reason)) {
      BatchInput failed;
      failed.path = dir;
      failed.relative = relative;
      failed.error = "cannot open " + dir + ": " + reason;
      inputs.push_back(std::move(failed));
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    // A name from the listing is one plain component, so the normal form of
    // a file in it is the directory's, made once, joined with the name.
    std::error_code absoluteError;
    fs::path absolute = fs::absolute(FsPath(dir), absoluteError);
    if (absoluteError) absolute = FsPath(dir);
    const std::string normalDir = Utf8Path(absolute.lexically_normal());
    for (const DirectoryEntry& entry : entries) {
      const std::string below = Joined(relative, entry.name);
      if (entry.directory) {
        Walk(Joined(dir, entry.name), below);
      } else {
        BatchInput input;
        input.path = Joined(dir, entry.name);
        input.relative = below;
        input.found = true;
        Add(std::move(input), Joined(normalDir, entry.name));
      }
    }
  }

 private:
  std::unordered_set<std::string> seen_;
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
      c.Walk(Utf8Path(path), std::string());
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
