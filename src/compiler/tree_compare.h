// Compares two prototype trees function by function, as --verify and the
// tests need it: the first difference of each function, in listing terms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk/prototype.h"

namespace tavik {

struct CompareOptions {
  bool lines = true;    ///< compare line lists and lineDefined
  bool sources = true;  ///< compare source names
};

/// One function of the expected tree and how the other tree's counterpart differs.
struct FunctionComparison {
  std::string path;        ///< "main", "main/2", "main/2/1": 1-based positions among nested functions
  std::string difference;  ///< empty when identical
};

/// Every function of `expected` in dump order with its first difference from
/// the function at the same place in `actual`. A function missing from
/// `actual` is reported in its parent (the count of nested functions).
std::vector<FunctionComparison> CompareTrees(const clsTF& expected, const clsTF& actual,
                                             const CompareOptions& options = {});

/// The first difference in the whole tree, prefixed by its function path;
/// empty when the trees are identical.
std::string FirstDifference(const clsTF& expected, const clsTF& actual, const CompareOptions& options = {});

/// Instruction `pc` (0-based) of `f` in listing form: "GETGLOBAL 0 ; print".
std::string InstructionText(const clsTF& f, std::size_t pc);

}  // namespace tavik
