// The translation state of one prototype and the operations every opcode case
// relies on. The cases live in one file per opcode group (loads.cc, calls.cc,
// stores.cc, tables.cc, operators.cc, jumps.cc, for_loops.cc, closures.cc).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chunk/opcodes.h"
#include "chunk/prototype.h"
#include "driver/run_context.h"
#include "translator/expression.h"
#include "translator/jump_records.h"
#include "translator/local_scopes.h"
#include "translator/translator.h"

namespace tavik {

/// Highest stack position; the Lua 4.0 compiler never needs more than 250 slots.
inline constexpr std::int64_t kStackLast = 5000;
/// Widest indentation written. Indentation is only layout; a malformed chunk
/// that opens blocks without end would otherwise make the text grow with
/// the square of its length. Real code nests far less than 200 levels.
inline constexpr std::int64_t kMaxIndent = 800;

/// `n` blanks of indentation, at most kMaxIndent.
std::string Indentation(std::int64_t n);

/// Bytes of text one prototype may write anew (pushed texts, written lines).
/// No text is ever duplicated, so only an expression of some 18000 nested
/// additions comes near it; it bounds the time such chains take.
inline constexpr std::int64_t kTextBudget = std::int64_t{1} << 30;

/// One table constructor between CREATETABLE and its last store.
struct TableRec {
  std::int64_t depth = 1;     ///< open constructors, itself included, when it was created
  std::int64_t expected = 0;  ///< items announced by CREATETABLE
  std::int64_t stored = 0;
  bool open = true;
  bool mapFirst = false;      ///< the record part came before the list part
  bool started = false;
  std::vector<std::string> list;
  std::vector<std::string> map;  ///< "key = value"
};

/// The result of folding the jumps of a source line.
struct Folded {
  bool folded = false;
  std::string conds;  ///< " a and b": every test, with a leading blank
  int prec = kPrecAtom;
};

class PrototypeTranslator {
 public:
  PrototypeTranslator(clsTF& f, RunContext& ctx);

  /// Translates every instruction; throws TranslateError when it cannot go on.
  void Translate();
  std::int64_t pc() const { return lPC; }

  // ---- frame (frame.cc)
  std::int64_t GetU() const;
  std::int64_t GetS() const;
  std::int64_t GetA() const;
  std::int64_t GetB() const;
  int OpcodeAt(std::int64_t pos) const;  ///< opcode of code(pos), -1 outside the list
  void Push(StackText e);
  void PushGrown(StackText e, std::size_t added);
  StackText Pop();
  void Drop(std::int64_t n);
  void FlushLine(std::string& line);
  std::string NewLocalName() const;
  /// Position in `locals` of the k-th active record, or -1.
  std::int64_t ActiveLocal(std::int64_t k) const;
  /// Declares the locals the current instruction completes, from the texts on
  /// top of the stack; `last` replaces the text of the topmost value when
  /// given. Returns false when no local begins here.
  bool DeclareNewLocals(bool flushNow, bool pushNames, const std::string* last = nullptr);
  bool LineHasPendingJump();
  [[noreturn]] void Fail(const std::string& reason) const;

  // ---- loads and constants (loads.cc)
  void PushNil();
  void PopValues();
  void PushInt();
  void PushString();
  void PushNum();
  void PushNegNum();
  void PushUpvalue();
  void GetLocal();
  void GetGlobal();
  void GetTable();
  void GetDotted();
  void GetIndexed();
  void PushSelf();
  const std::string& StringConstant(std::int64_t u) const;
  double NumberAt(std::int64_t u) const;
  /// The text of the local in slot U at this instruction; with no record,
  /// the text the stack holds there.
  StackText LocalText(std::int64_t u);

  // ---- calls and returns (calls.cc)
  void End();
  void Return();
  void Call();
  void TailCall();
  std::string CallText(std::int64_t a, std::int64_t b);
  std::string ReturnText(std::int64_t u);

  // ---- stores (stores.cc)
  void SetLocal();
  void SetGlobal();
  void SetTable();
  std::string GetTableAssign(std::int64_t depth, std::int64_t count, std::int64_t& closure);

  // ---- table constructors (tables.cc)
  void CreateTable();
  void SetList();
  void SetMap();
  void FoldList(std::int64_t n);
  void FoldMap(std::int64_t n);
  std::string RenderTable(const TableRec& t) const;
  void CloseTable(StackText& entry);

  // ---- operators (operators.cc)
  void Add();
  void AddI();
  void Sub();
  void Mult();
  void Div();
  void PowOp();
  void Concat();
  void Minus();
  void Not();
  void Binary(std::string_view op, int prec, bool rightAssoc, bool parenthesised);

  // ---- jumps and blocks (jumps.cc)
  void JmpNe();
  void JmpEq();
  void JmpLt();
  void JmpLe();
  void JmpGt();
  void JmpGe();
  void JmpT();
  void JmpF();
  void JmpOnT();
  void JmpOnF();
  void Jmp();
  void PushNilJmp();
  std::string CondText(std::string op, int count);
  /// Records the jump at lPC; folds the jumps of the line when it ends there.
  Folded RecordJump(std::string op, int count, bool& pnj);
  Folded FoldLine(bool block);
  void CloseBlocks();
  bool EndsLine() const;
  bool IsLoop(std::int64_t fromPC, std::int64_t toPC, std::int64_t& loopStart) const;
  /// Where the block or loop jump at `pos` lands; false when `pos` holds none.
  bool JumpTargetAt(std::int64_t pos, std::int64_t& target) const;
  std::int64_t OpenLoopAt(std::int64_t start);
  std::string LoneJump(std::int64_t s);
  bool IsLoopExit(std::int64_t target) const;

  // ---- for loops (for_loops.cc)
  void ForPrep();
  void ForLoop();
  void LForPrep();
  std::string ForHeader();
  std::string ForInHeader();

  // ---- closures (closures.cc)
  void Closure();
  clsTF& Nested(std::int64_t position);

 private:
  void AdvanceLine();
  void Resync();
  void Spend(std::size_t bytes);
  void AddLine(std::string text);

  using Case = void (PrototypeTranslator::*)();
  static const std::array<Case, kNumOpcodes> kCases;

 public:
  clsTF& f;
  RunContext& ctx;

  // The per-prototype state, named as the translator's documentation names it.
  std::vector<StackText> sStack;  ///< grows as needed; positions above iTop are empty
  std::int64_t iTop = -1;
  std::int64_t lPC = 0;
  std::int64_t lLine = 1;
  std::string sLine;
  std::int64_t iLastLine = 0;
  std::int64_t iTables = 0;
  std::vector<TableRec> tables;
  JumpRecords Jmps;
  LocalScopes scopes;
  std::int64_t lLineStart = 1;  ///< first instruction of the current source line
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> loopsByStart;  ///< while blocks by loop start
  std::int64_t resyncAt = 0;  ///< instruction after a line-ending JMP: a statement starts there
  std::int64_t spent = 0;
};

/// The negation of a test operator: "==" and "~=", "<" and ">=", ">" and
/// "<=", "not " and ""; anything else unchanged.
std::string NegateOp(const std::string& op);

/// Parameter names of a prototype for its header, "..." for a vararg one.
std::string HeaderParams(const clsTF& f);

}  // namespace tavik
