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
// empty or ends in one (a root), as the file system library joins them.
std::string Joined(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  const char last = path.back();
  if (last == '/' || last == kDirSeparator) return path + name;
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
  void Walk(const fs::path& dir, const std::string& relative) {
    struct Entry {
      std::u8string name;
      std::string path;
      fs::file_type type;
    };
    std::error_code ec;
    std::vector<Entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // The type the directory listing gives, where it gives one: a stat
      // of every file was most of the time a large tree took to walk.
      // A symbolic link is neither followed nor read.
      std::error_code typeError;
      const bool link = it->is_symlink(typeError);
      if (typeError || link) continue;
      const fs::file_type type = it->is_directory(typeError)      ? fs::file_type::directory
                                 : it->is_regular_file(typeError) ? fs::file_type::regular
                                                                  : fs::file_type::unknown;
      if (typeError || type == fs::file_type::unknown) continue;
      entries.push_back({it->path().filename().u8string(), Utf8Path(it->path()), type});
    }
    if (ec) {
      BatchInput failed;
      failed.path = Utf8Path(dir);
      failed.relative = relative;
      failed.error = "cannot open " + failed.path + ": " + ec.message();
      inputs.push_back(std::move(failed));
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // A name from the listing is one plain component, so the normal form of
    // a file in it is the directory's, made once, joined with the name.
    std::error_code absoluteError;
    fs::path absolute = fs::absolute(dir, absoluteError);
    if (absoluteError) absolute = dir;
    const std::string normalDir = Utf8Path(absolute.lexically_normal());
    for (Entry& entry : entries) {
      const std::string name(entry.name.begin(), entry.name.end());
      const std::string below = Joined(relative, name);
      if (entry.type == fs::file_type::directory) {
        Walk(FsPath(entry.path), below);
      } else {
        BatchInput input;
        input.path = std::move(entry.path);
        input.relative = below;
        input.found = true;
        Add(std::move(input), Joined(normalDir, name));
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
      c.Walk(path, std::string());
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
