// Random Lua 4.0 programs for round-trip hunting: every program the
// generator makes is valid Lua 4.0 (locals, upvalues, break and return are
// placed as the parser demands), and it is kept as a tree of text pieces so a
// failing program can be shrunk statement by statement and expression by
// expression while it stays printable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavik::test {

/// A piece of program text. A Seq prints its kids one after the other, a List
/// joins them with `text`, a Block puts each kid on a line of its own one
/// level deeper than the construct around it.
struct ProgramNode {
  enum class Kind { Text, Seq, List, Block };
  /// What a reduction may do with the node: a statement may be dropped or
  /// replaced by one of its blocks, an expression replaced by a part of it.
  enum class Role { None, Statement, Expression };

  Kind kind = Kind::Text;
  Role role = Role::None;
  std::string text;  ///< the text of a Text, the separator of a List
  std::vector<ProgramNode> kids;
};

struct GeneratorOptions {
  int statements = 30;  ///< roughly how many statements the whole program has
  int depth = 4;        ///< deepest nesting of blocks
  /// Constants anywhere in and/or chains and comparisons (`nil and x`,
  /// `1 or x`, `nil < x`), which the compiler folds into odd shapes; off for
  /// programs shaped like everyday code, where only a right operand of an
  /// operator is a number or a string, and nil is only compared with `==`/`~=`.
  bool constant_operands = true;
  /// Deepest nesting of and/or/not in a test; 0 leaves only single tests and
  /// no and/or values, to look at everything else.
  int logic_depth = 4;
  /// if/while/repeat/for statements; without them only do blocks and
  /// functions nest, to look at expressions, tables, calls and closures.
  bool control_flow = true;
};

/// The program for `seed`; the same seed gives the same program.
ProgramNode GenerateProgram(std::uint64_t seed, const GeneratorOptions& options = {});

/// The source text of a program made by GenerateProgram (or reduced from one).
std::string PrintProgram(const ProgramNode& program);

/// The number of statements in a program.
int CountStatements(const ProgramNode& program);

/// Shrinks `program` by dropping statements, list items and expressions,
/// splicing blocks into their statement's place and replacing expressions by
/// their operands or nil, keeping each step for which `still_fails` holds on
/// the printed text. Stops at a program no single step shrinks further or
/// after `max_tries` calls of `still_fails`.
ProgramNode ReduceProgram(ProgramNode program, const std::function<bool(const std::string&)>& still_fails,
                          int max_tries = 20000);

}  // namespace tavik::test
