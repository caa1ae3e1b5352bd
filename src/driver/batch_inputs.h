// The inputs of a batch: the operands of the command line, with every
// directory among them replaced by the files found below it.
#pragma once

#include <string>
#include <vector>

namespace tavik {

/// One input of a batch.
struct BatchInput {
  std::string path;           ///< as the user named it ("-" for standard input), or below a directory operand
  std::string relative;       ///< its path below its operand; for a file operand, its own name
  bool standardInput = false;
  bool found = false;         ///< found in a directory: decompiled only if it starts like a chunk
  std::string error;          ///< set when this entry stands for a directory that could not be read
  std::string normal;         ///< NormalPath(path) where CollectInputs found it out; else empty
};

/// The inputs the operands name, in order. A directory contributes every
/// regular file below it, in name order, depth first; symbolic links met
/// inside it are not followed. "-" is standard input. An input named twice
/// (the same path, however written) is kept once, where it first appears.
/// Operands that do not exist are kept: reading them reports the failure.
std::vector<BatchInput> CollectInputs(const std::vector<std::string>& operands);

/// The absolute, lexically normal form of a path, for telling whether two
/// names are the same file.
std::string NormalPath(const std::string& path);

}  // namespace tavik
