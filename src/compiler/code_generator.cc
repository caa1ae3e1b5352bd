#include "compiler/code_generator.h"

#include <cstdlib>

#include "chunk/instruction.h"
#include "compiler/constant_packing.h"

namespace tavik::compiler {
namespace {

using Instruction = std::uint32_t;

Op OpOf(Instruction i) { return static_cast<Op>(OpcodeOf(i)); }
int ArgU(Instruction i) { return static_cast<int>(UOf(i)); }
int ArgS(Instruction i) { return static_cast<int>(SOf(i)); }
int ArgB(Instruction i) { return static_cast<int>(BOf(i)); }
Instruction Create0(Op o) { return MakeU(static_cast<int>(o), 0); }
Instruction CreateU(Op o, int u) { return MakeU(static_cast<int>(o), u); }
Instruction CreateS(Op o, int s) { return MakeS(static_cast<int>(o), s); }
Instruction CreateAB(Op o, int a, int b) { return MakeAB(static_cast<int>(o), a, b); }
void SetOp(Instruction& i, Op o) { i = (i & ~63u) | static_cast<Instruction>(o); }
void SetU(Instruction& i, int u) { i = CreateU(OpOf(i), u); }
void SetS(Instruction& i, int s) { i = CreateS(OpOf(i), s); }
void SetB(Instruction& i, int b) { i = (i & ~(511u << 6)) | (static_cast<Instruction>(b & 511) << 6); }

bool IsJump(Op o) { return o >= Op::JMPNE && o <= Op::JMP; }

Op InvertJump(Op op) {
  if (const auto compare = OperatorOf(op); compare && IsComparison(*compare))
    return OperatorInfo(OperatorInfo(*compare).negation).opcode;
  switch (op) {
    case Op::JMPT: case Op::JMPONT: return Op::JMPF;
    case Op::JMPF: case Op::JMPONF: return Op::JMPT;
    default: return Op::END;  // what the reference's release build yields for a plain JMP
  }
}

// Stores, nils and pops of no values are not emitted.
bool EmitsNothing(Op o, int arg1, int arg2) {
  switch (o) {
    case Op::SETLIST: return arg2 == 0;
    case Op::SETMAP:
    case Op::PUSHNIL:
    case Op::POP: return arg1 == 0;
    default: return false;
  }
}

enum class Fold {
  kNone,       ///< `o` is emitted as it is
  kRewritten,  ///< the previous instruction, rewritten, does the work of both
  kDropBoth,   ///< the pair does nothing: the previous instruction goes, `o` is not emitted
};

// The compiler's peephole: whether `o` folds into the previous instruction
// `i`, which it rewrites in place. `delta` is corrected where the folded
// pair changes the stack differently from `o` alone.
Fold FoldIntoPrevious(Op o, int arg1, Instruction& i, int& delta) {
  switch (o) {
    case Op::RETURN:
      if (OpOf(i) != Op::CALL || ArgB(i) != kMultRet) return Fold::kNone;
      SetOp(i, Op::TAILCALL);
      SetB(i, arg1);
      return Fold::kRewritten;
    case Op::PUSHNIL:
      if (OpOf(i) != Op::PUSHNIL) return Fold::kNone;
      SetU(i, ArgU(i) + arg1);
      return Fold::kRewritten;
    case Op::POP:
      if (OpOf(i) != Op::SETTABLE) return Fold::kNone;
      SetB(i, ArgB(i) + arg1);
      return Fold::kRewritten;
    case Op::GETTABLE:
      if (OpOf(i) == Op::PUSHSTRING) {  // t.x
        SetOp(i, Op::GETDOTTED);
        return Fold::kRewritten;
      }
      if (OpOf(i) == Op::GETLOCAL) {  // t[i]
        SetOp(i, Op::GETINDEXED);
        return Fold::kRewritten;
      }
      return Fold::kNone;
    case Op::ADD:
      if (OpOf(i) != Op::PUSHINT) return Fold::kNone;  // a+k
      SetOp(i, Op::ADDI);
      return Fold::kRewritten;
    case Op::SUB:
      if (OpOf(i) != Op::PUSHINT) return Fold::kNone;  // a-k
      i = CreateS(Op::ADDI, -ArgS(i));
      return Fold::kRewritten;
    case Op::CONCAT:
      if (OpOf(i) != Op::CONCAT) return Fold::kNone;  // a..b..c
      SetU(i, ArgU(i) + 1);
      return Fold::kRewritten;
    case Op::MINUS:
      if (OpOf(i) == Op::PUSHINT) {  // -k
        SetS(i, -ArgS(i));
        return Fold::kRewritten;
      }
      if (OpOf(i) == Op::PUSHNUM) {
        SetOp(i, Op::PUSHNEGNUM);
        return Fold::kRewritten;
      }
      return Fold::kNone;
    case Op::JMPNE:
      if (i != CreateU(Op::PUSHNIL, 1)) return Fold::kNone;  // a~=nil
      i = CreateS(Op::JMPT, kNoJump);
      return Fold::kRewritten;
    case Op::JMPEQ:
      if (i != CreateU(Op::PUSHNIL, 1)) return Fold::kNone;  // a==nil
      i = Create0(Op::NOT);
      delta = -1;  // only undoes the PUSHNIL
      return Fold::kRewritten;
    case Op::JMPT:
    case Op::JMPONT:
      switch (OpOf(i)) {
        case Op::NOT:
          i = CreateS(Op::JMPF, kNoJump);
          return Fold::kRewritten;
        case Op::PUSHINT:
          if (o != Op::JMPT) return Fold::kNone;  // JMPONT must keep the integer as the value
          i = CreateS(Op::JMP, kNoJump);
          return Fold::kRewritten;
        case Op::PUSHNIL:
          return ArgU(i) == 1 ? Fold::kDropBoth : Fold::kNone;  // never jumps
        default:
          return Fold::kNone;
      }
    case Op::JMPF:
    case Op::JMPONF:
      switch (OpOf(i)) {
        case Op::NOT:
          i = CreateS(Op::JMPT, kNoJump);
          return Fold::kRewritten;
        case Op::PUSHINT:  // while 1 do: the test never fails
          return Fold::kDropBoth;
        case Op::PUSHNIL:  // repeat ... until nil
          if (ArgU(i) != 1) return Fold::kNone;
          i = CreateS(Op::JMP, kNoJump);
          return Fold::kRewritten;
        default:
          return Fold::kNone;
      }
    default:
      return Fold::kNone;
  }
}

}  // namespace

FuncState::FuncState(ParserSite& parser, StringHints& hints, FuncState* previous, std::string source)
    : prev(previous), site(parser), hints_(hints) {
  f.source = std::move(source);
}

std::uint32_t FuncState::PreviousInstruction() const {
  // A jump target between the previous instruction and this one forbids
  // folding: END stands for "nothing to fold into".
  if (pc > lasttarget) return f.code[static_cast<std::size_t>(pc - 1)];
  return Create0(Op::END);
}

void FuncState::DeltaStack(int delta) {
  stacklevel += delta;
  if (stacklevel > f.maxstacksize) {
    if (stacklevel > kMaxStack) site.Error("function or expression too complex");
    f.maxstacksize = stacklevel;
  }
}

void FuncState::CodeLineInfo() {
  const int line = site.LastLine();
  if (line > lastline) {
    if (line > lastline + 1) f.lineinfo.push_back(-(line - (lastline + 1)));
    f.lineinfo.push_back(pc);
    lastline = line;
  }
}

int FuncState::Code2(Op o, int arg1, int arg2) {
  if (EmitsNothing(o, arg1, arg2)) return kNoJump;
  Instruction i = PreviousInstruction();
  // Calls and returns leave the level to the parser.
  int delta = static_cast<int>(StackDelta(o, arg1, arg2));
  switch (FoldIntoPrevious(o, arg1, i, delta)) {
    case Fold::kDropBoth:
      --pc;
      f.code.pop_back();
      DeltaStack(-1);
      return kNoJump;
    case Fold::kRewritten:
      DeltaStack(delta);
      f.code[static_cast<std::size_t>(pc - 1)] = i;
      return pc - 1;
    case Fold::kNone:
      break;
  }
  DeltaStack(delta);
  switch (OpcodeInfo(static_cast<int>(o))->mode) {
    case OperandMode::None: i = Create0(o); break;
    case OperandMode::U: i = CreateU(o, arg1); break;
    case OperandMode::S: i = CreateS(o, arg1); break;
    case OperandMode::AB: i = CreateAB(o, arg1, arg2); break;
  }
  CodeLineInfo();
  if (pc >= kMaxInt) site.Error("code size overflow");
  f.code.push_back(i);
  return pc++;
}

void FuncState::AdjustStack(int n) {
  if (n > 0)
    Code1(Op::POP, n);
  else
    Code1(Op::PUSHNIL, -n);
}

int FuncState::NumberConstant(double r) {
  int c = static_cast<int>(f.knum.size());
  const int lim = c < kLookBackNums ? 0 : c - kLookBackNums;
  // Those before the ones looked at may hold it.
  if (lim > 0) f.mayRepeat = true;
  while (--c >= lim)
    if (f.knum[static_cast<std::size_t>(c)] == r) return c;
  if (f.knum.size() >= static_cast<std::size_t>(kMaxArgU)) site.Error("constant table overflow");
  f.knum.push_back(r);
  return static_cast<int>(f.knum.size()) - 1;
}

void FuncState::Number(double r) {
  if (r <= static_cast<double>(kMaxArgS) && static_cast<double>(static_cast<int>(r)) == r)
    Code1(Op::PUSHINT, static_cast<int>(r));
  else
    Code1(Op::PUSHNUM, NumberConstant(r));
}

int FuncState::StringConstant(const std::string& s) {
  auto [it, inserted] = hints_.try_emplace(s, 0);
  const int c = it->second;
  if (static_cast<std::size_t>(c) < f.kstr.size() && f.kstr[static_cast<std::size_t>(c)] == s) return c;
  // A string met before may be in this list already (see StringHints).
  if (!inserted) f.mayRepeat = true;
  if (f.kstr.size() >= static_cast<std::size_t>(kMaxArgU)) site.Error("constant table overflow");
  f.kstr.push_back(s);
  it->second = static_cast<int>(f.kstr.size()) - 1;
  return it->second;
}

// --- jumps --------------------------------------------------------------

int FuncState::Jump() {
  int j = Code1(Op::JMP, kNoJump);
  if (j == lasttarget) {  // jumps waiting for this position now go through this jump
    Concat(&j, jlt);
    jlt = kNoJump;
  }
  return j;
}

void FuncState::FixJump(int at, int dest) {
  Instruction& jmp = f.code[static_cast<std::size_t>(at)];
  if (dest == kNoJump) {
    SetS(jmp, kNoJump);
  } else {
    const int offset = dest - (at + 1);
    if (std::abs(offset) > kMaxArgS) site.Error("control structure too long");
    SetS(jmp, offset);
  }
}

int FuncState::GetJump(int at) const {
  const int offset = ArgS(f.code[static_cast<std::size_t>(at)]);
  return offset == kNoJump ? kNoJump : (at + 1) + offset;
}

int FuncState::GetLabel() {
  if (pc != lasttarget) {
    const int old = lasttarget;
    lasttarget = pc;
    PatchList(jlt, old);
    jlt = kNoJump;
  }
  return pc;
}

void FuncState::PatchListAux(int list, int target, Op special, int specialTarget) {
  while (list != kNoJump) {
    const int next = GetJump(list);
    tails_.erase(list);  // a patched jump is on no list any more
    Instruction& i = f.code[static_cast<std::size_t>(list)];
    const Op op = OpOf(i);
    if (op == special) {
      FixJump(list, specialTarget);
    } else {
      FixJump(list, target);
      if (op == Op::JMPONT)
        SetOp(i, Op::JMPT);
      else if (op == Op::JMPONF)
        SetOp(i, Op::JMPF);
    }
    list = next;
  }
}

void FuncState::PatchList(int list, int target) {
  if (target == lasttarget)
    Concat(&jlt, list);  // later instructions may still fold into the target
  else
    PatchListAux(list, target, Op::END, 0);
}

bool FuncState::NeedValue(int list, Op hasvalue) const {
  for (; list != kNoJump; list = GetJump(list))
    if (OpOf(f.code[static_cast<std::size_t>(list)]) != hasvalue) return true;
  return false;
}

// Lists only grow at their end, so a jump once found on a list stays on it
// until the list is patched, and the walk to the end can resume there.
int FuncState::ListTail(int list) {
  int at = list;
  if (const auto it = tails_.find(list); it != tails_.end()) at = it->second;
  for (int next = GetJump(at); next != kNoJump; next = GetJump(at)) at = next;
  tails_[list] = at;
  return at;
}

void FuncState::Concat(int* l1, int l2) {
  if (*l1 == kNoJump) {
    *l1 = l2;
    return;
  }
  FixJump(ListTail(*l1), l2);
  if (l2 != kNoJump) tails_[*l1] = ListTail(l2);
}

// --- expressions -----------------------------------------------------------

bool FuncState::LastIsOpen() const {
  const Instruction i = PreviousInstruction();
  return OpOf(i) == Op::CALL && ArgB(i) == kMultRet;
}

void FuncState::SetCallReturns(int nresults) {
  if (LastIsOpen()) {
    SetB(f.code[static_cast<std::size_t>(pc - 1)], nresults);
    DeltaStack(nresults);
  }
}

bool FuncState::Discharge(ExpDesc* var) {
  switch (var->k) {
    case ExpKind::VLOCAL: Code1(Op::GETLOCAL, var->index); break;
    case ExpKind::VGLOBAL: Code1(Op::GETGLOBAL, var->index); break;
    case ExpKind::VINDEXED: Code0(Op::GETTABLE); break;
    case ExpKind::VEXP: return false;
  }
  var->k = ExpKind::VEXP;
  var->t = var->f = kNoJump;
  return true;
}

void FuncState::Discharge1(ExpDesc* var) {
  Discharge(var);
  // An expression with jumps is already discharged.
  if (var->t == kNoJump && var->f == kNoJump) SetCallReturns(1);
}

void FuncState::StoreVar(const ExpDesc& var) {
  switch (var.k) {
    case ExpKind::VLOCAL: Code1(Op::SETLOCAL, var.index); break;
    case ExpKind::VGLOBAL: Code1(Op::SETGLOBAL, var.index); break;
    case ExpKind::VINDEXED: Code2(Op::SETTABLE, 3, 3); break;  // table at top-3; pops all three
    case ExpKind::VEXP: site.Error("syntax error"); break;
  }
}

void FuncState::TestGo(ExpDesc* v, bool invert, Op jump) {
  int* golist = invert ? &v->t : &v->f;
  int* exitlist = invert ? &v->f : &v->t;
  Discharge1(v);
  int prevpos = pc - 1;
  if (prevpos < 0 || !IsJump(OpOf(f.code[static_cast<std::size_t>(prevpos)]))) {
    prevpos = Code1(jump, kNoJump);
  } else if (invert) {
    Instruction& previous = f.code[static_cast<std::size_t>(prevpos)];
    SetOp(previous, InvertJump(OpOf(previous)));
  }
  Concat(exitlist, prevpos);
  PatchList(*golist, GetLabel());
  *golist = kNoJump;
}

void FuncState::GoIfTrue(ExpDesc* v, bool keepvalue) { TestGo(v, true, keepvalue ? Op::JMPONF : Op::JMPF); }

void FuncState::GoIfFalse(ExpDesc* v, bool keepvalue) { TestGo(v, false, keepvalue ? Op::JMPONT : Op::JMPT); }

int FuncState::CodeLabel(Op op, int arg) {
  GetLabel();  // these instructions may be jump targets
  return Code1(op, arg);
}

void FuncState::ToStack(ExpDesc* v, bool onlyone) {
  if (Discharge(v)) return;
  const bool previousIsJump = pc > 0 && IsJump(OpOf(f.code[static_cast<std::size_t>(pc - 1)]));
  if (!previousIsJump && v->f == kNoJump && v->t == kNoJump) {
    if (onlyone) SetCallReturns(1);
    return;
  }
  // The expression has jumps: give each exit its value.
  int j = kNoJump;
  int pNil = kNoJump;
  int p1 = kNoJump;
  if (previousIsJump || NeedValue(v->f, Op::JMPONF) || NeedValue(v->t, Op::JMPONT)) {
    if (previousIsJump) {
      Concat(&v->t, pc - 1);
    } else {
      j = CodeLabel(Op::JMP, kNoJump);  // jumps over both pushes
      AdjustStack(1);  // unreachable; drops the value for the count, as only one push below happens
    }
    pNil = CodeLabel(Op::PUSHNILJMP, 0);
    p1 = CodeLabel(Op::PUSHINT, 1);
    PatchList(j, GetLabel());
  }
  const int final = GetLabel();
  PatchListAux(v->f, pNil, Op::JMPONF, final);
  PatchListAux(v->t, p1, Op::JMPONT, final);
  v->f = v->t = kNoJump;
}

void FuncState::Prefix(UnOpr op, ExpDesc* v) {
  if (op == UnOpr::MINUS) {
    ToStack(v, true);
    Code0(Op::MINUS);
    return;
  }
  Discharge1(v);
  if (pc > 0 && IsJump(OpOf(f.code[static_cast<std::size_t>(pc - 1)]))) {
    Instruction& previous = f.code[static_cast<std::size_t>(pc - 1)];
    SetOp(previous, InvertJump(OpOf(previous)));
  } else {
    Code0(Op::NOT);
  }
  std::swap(v->f, v->t);
}

void FuncState::Infix(BinOpr op, ExpDesc* v) {
  switch (op) {
    case BinOpr::AND: GoIfTrue(v, true); break;
    case BinOpr::OR: GoIfFalse(v, true); break;
    default: ToStack(v, true); break;  // every other operator needs the value
  }
}

void FuncState::Posfix(BinOpr op, ExpDesc* v1, ExpDesc* v2) {
  switch (op) {
    case BinOpr::AND:
      Discharge1(v2);
      v1->t = v2->t;
      Concat(&v1->f, v2->f);
      break;
    case BinOpr::OR:
      Discharge1(v2);
      v1->f = v2->f;
      Concat(&v1->t, v2->t);
      break;
    default: {
      ToStack(v2, true);
      // CONCAT joins the two values; a comparison's jump is patched later.
      const int arg = op == BinOpr::CONCAT ? 2 : IsComparison(op) ? kNoJump : 0;
      Code1(OperatorInfo(op).opcode, arg);
    }
  }
}

std::unique_ptr<clsTF> FuncState::Finish() {
  auto tf = std::make_unique<clsTF>();
  tf->sSource = f.source;
  tf->lineDefined = f.lineDefined;
  tf->numparams = f.numparams;
  tf->is_vararg = f.is_vararg;
  tf->maxstacksize = f.maxstacksize;
  tf->locals = std::move(f.locvars);
  // The draft's code and lines grew by doubling: each is freed as soon as
  // it is copied, so that a function of millions of instructions is not
  // held twice over at once.
  std::vector<clsOP>& code = tf->code;
  code.resize(f.code.size());
  for (std::size_t i = 0; i < code.size(); ++i) code[i].lOP = static_cast<std::int32_t>(f.code[i]);
  decltype(f.code)().swap(f.code);
  f.lineinfo.push_back(kMaxInt);
  std::vector<clsOP>& lines = tf->lines;
  lines.resize(f.lineinfo.size());
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].lOP = f.lineinfo[i];
  decltype(f.lineinfo)().swap(f.lineinfo);
  tf->strings.reserve(f.kstr.size());
  for (std::string& s : f.kstr) tf->strings.push_back({std::move(s)});
  tf->numbers.reserve(f.knum.size());
  for (double r : f.knum) tf->numbers.push_back({r});
  tf->functions = std::move(f.kproto);
  // Duplicate constants merged, as the reference's driver merges them
  // before it writes a chunk.
  if (f.mayRepeat) PackFunctionConstants(*tf);
  return tf;
}

}  // namespace tavik::compiler
