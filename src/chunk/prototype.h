// In-memory model of a compiled Lua 4.0 chunk: a tree of function prototypes.
//
// The names of these records are the project's fixed names and stay as they
// are: records carry the prefix cls (clsTF, clsOP, ...) and fields a prefix
// of their type (l for a 32-bit word as in lOP, s for a text as in sText,
// d for a number, b for a flag), except those named after the chunk format
// (numparams, is_vararg, maxstacksize, startpc, endpc, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavik {

/// One local-variable record: its name and the 0-based instruction range of its scope.
struct clsLocal {
  std::string localname;
  std::int64_t startpc = 0;
  std::int64_t endpc = 0;
};

/// One string constant (the stored bytes without their terminating zero).
struct clsString {
  std::string sText;
};

/// One number constant.
struct clsNumber {
  double dNumber = 0.0;
};

/// One 32-bit word: an instruction (in `code`) or a line-information
/// value (in `lines`). A chunk's code holds millions of them.
struct clsOP {
  std::int32_t lOP = 0;
};

/// One function prototype, as the chunk stores it, plus two fields of the
/// run: its number, which the loader gives, and whether ListAll wrote it.
///
/// Lists hold the chunk's records in chunk order; a count below 1 leaves its
/// list empty. Counts are kept as the chunk stored them.
struct clsTF {
  // Not read from the chunk.
  bool bListed = false;    ///< already written by ListAll
  std::int64_t index = 0;  ///< post-order number among nested prototypes; 0 for the root

  // Read from the chunk.
  std::string sSource;
  std::int64_t lineDefined = 0;
  std::int64_t numparams = 0;
  std::int64_t is_vararg = 0;
  std::int64_t maxstacksize = 0;

  std::int64_t numlocals = 0;
  std::vector<clsLocal> locals;
  std::int64_t numlines = 0;
  std::vector<clsOP> lines;
  std::int64_t numstrings = 0;
  std::vector<clsString> strings;
  std::int64_t numnumbers = 0;
  std::vector<clsNumber> numbers;
  std::int64_t numfunctions = 0;
  std::vector<std::unique_ptr<clsTF>> functions;
  std::int64_t numcode = 0;
  std::vector<clsOP> code;
};

}  // namespace tavik
