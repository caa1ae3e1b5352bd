// The Lua 4.0 code generator: emits the instructions of one function while
// the parser reads it, rewriting the previous instruction where the reference
// compiler does, and keeping the constant lists, local records, stack size
// and line information of the prototype being built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk/operators.h"
#include "chunk/prototype.h"

namespace tavik::compiler {

inline constexpr int kNoJump = -1;          ///< end of a jump list; a jump to itself
inline constexpr int kMultRet = static_cast<int>(tavik::kMultRet);  ///< B of a CALL that keeps all results
inline constexpr int kMaxStack = 250;       ///< deepest stack a function may use
inline constexpr int kMaxLocals = 200;
inline constexpr int kMaxUpvalues = 32;
/// Variables on the left of one assignment: the reference's limit is kept
/// below the B operand's "all results" mark, and the 250 stack slots the
/// values need usually end the list before it.
inline constexpr int kMaxVarsLH = kMultRet - 1;
inline constexpr int kMaxParams = 100;
inline constexpr int kLFieldsPerFlush = 62; ///< list items stored by one SETLIST
inline constexpr int kRFieldsPerFlush = 31; ///< record pairs stored by one SETMAP
inline constexpr int kMaxArgU = (1 << 26) - 1;
inline constexpr int kMaxArgS = static_cast<int>(tavik::kMaxArgS);
inline constexpr int kMaxArgA = (1 << 17) - 1;
inline constexpr int kMaxInt = 2147483645;  ///< also the end mark of the line list
inline constexpr int kLookBackNums = 20;    ///< numbers searched before a new one is added

enum class ExpKind { VGLOBAL, VLOCAL, VINDEXED, VEXP };

/// An expression being compiled: a variable not yet read, or a value on the
/// stack with the jump lists that leave it when true (`t`) and when false (`f`).
struct ExpDesc {
  ExpKind k = ExpKind::VEXP;
  int index = 0;  ///< VGLOBAL: string constant of the name; VLOCAL: stack slot
  int t = kNoJump;
  int f = kNoJump;
};

/// What the code generator needs from the parser.
class ParserSite {
 public:
  /// The source line of the last token consumed: the line new instructions get.
  virtual int LastLine() const = 0;
  /// Ends the compilation with a syntax error at the current token.
  [[noreturn]] virtual void Error(const std::string& message) const = 0;

 protected:
  ~ParserSite() = default;
};

/// The last index each string had in some function's list. The reference
/// keeps this hint in the string itself, shared by all functions, so a
/// string met again after a nested function used it is added once more; the
/// packing pass merges such copies, but upvalue identity sees them apart.
using StringHints = std::unordered_map<std::string, int>;

struct BreakLabel {
  int stacklevel = 0;
  int breaklist = kNoJump;
  BreakLabel* previous = nullptr;
};

/// The prototype under construction.
struct ProtoDraft {
  std::string source;
  int lineDefined = 0;
  int numparams = 0;
  int is_vararg = 0;
  int maxstacksize = 0;
  std::vector<std::uint32_t> code;
  std::vector<std::int32_t> lineinfo;
  std::vector<std::string> kstr;
  std::vector<double> knum;
  std::vector<std::unique_ptr<clsTF>> kproto;
  std::vector<clsLocal> locvars;
  bool mayRepeat = false;  ///< a constant may stand twice in kstr or knum
};

class FuncState {
 public:
  FuncState(ParserSite& site, StringHints& hints, FuncState* prev, std::string source);

  // Emission.
  int Code0(Op o) { return Code2(o, 0, 0); }
  int Code1(Op o, int arg1) { return Code2(o, arg1, 0); }
  /// Emits an instruction, or folds it into the previous one.
  int Code2(Op o, int arg1, int arg2);
  void DeltaStack(int delta);
  void AdjustStack(int n);
  void Number(double r);
  void KStr(int c) { Code1(Op::PUSHSTRING, c); }

  // Jumps and labels.
  int Jump();
  int GetLabel();
  void PatchList(int list, int target);
  void Concat(int* l1, int l2);

  // Expressions.
  bool LastIsOpen() const;
  void SetCallReturns(int nresults);
  void ToStack(ExpDesc* v, bool onlyone);
  void GoIfTrue(ExpDesc* v, bool keepvalue);
  void Prefix(UnOpr op, ExpDesc* v);
  void Infix(BinOpr op, ExpDesc* v);
  void Posfix(BinOpr op, ExpDesc* v1, ExpDesc* v2);
  void StoreVar(const ExpDesc& var);

  // Constants.
  int StringConstant(const std::string& s);

  /// Hands over the finished prototype (after END has been emitted).
  std::unique_ptr<clsTF> Finish();

  ProtoDraft f;
  FuncState* prev;
  ParserSite& site;
  int pc = 0;
  int lasttarget = 0;
  int jlt = kNoJump;  ///< jumps to `lasttarget' whose patching is delayed
  int stacklevel = 0;
  int nactloc = 0;
  int lastline = 0;
  BreakLabel* bl = nullptr;
  std::vector<ExpDesc> upvalues;
  std::vector<int> actloc;  ///< indices into f.locvars of the active locals

 private:
  std::uint32_t PreviousInstruction() const;
  void CodeLineInfo();
  void FixJump(int pc, int dest);
  int GetJump(int pc) const;
  int ListTail(int list);
  void PatchListAux(int list, int target, Op special, int specialTarget);
  bool NeedValue(int list, Op hasvalue) const;
  void TestGo(ExpDesc* v, bool invert, Op jump);
  void GoIfFalse(ExpDesc* v, bool keepvalue);
  int CodeLabel(Op op, int arg);
  bool Discharge(ExpDesc* var);
  void Discharge1(ExpDesc* var);
  int NumberConstant(double r);

  StringHints& hints_;
  /// For the head of a live jump list, a jump on it from which its end is
  /// reached: long lists (`elseif' chains, `or' chains, many `break's) are
  /// extended without walking them again.
  std::unordered_map<int, int> tails_;
};

}  // namespace tavik::compiler
