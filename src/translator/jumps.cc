// Conditional jumps and block structure: the jumps of one source line are
// collected as pending records and folded into one if/while statement by the
// line's last jump; open blocks are closed where their jump lands.
#include <algorithm>
#include <unordered_map>

#include "chunk/debug_listing.h"
#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "translator/frame.h"

namespace tavik {
namespace {

bool IsComparison(const std::string& op) {
  return op == "==" || op == "~=" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

// One test of a folded line, with `op` already negated where the joint
// after it asks for that; `prec` receives how tightly the piece binds.
std::string Piece(const JmpRec& r, const std::string& op, int& prec) {
  const StackText left = Expr(r.sExpr, r.iExprPrec);
  const StackText right = Expr(r.sRight, r.iRightPrec);
  if (IsComparison(op)) {
    prec = kPrecCompare;
    return Operand(left, kPrecCompare) + op + RightOperand(right, kPrecCompare + 1);
  }
  if (op == "not ") {
    prec = kPrecUnary;
    return "not " + Operand(right, kPrecUnary);
  }
  if (op.empty()) {
    prec = std::max(right.prec, static_cast<int>(kPrecCompare));
    return Operand(right, kPrecCompare);
  }
  prec = kPrecOr;
  return r.sExpr + op + r.sRight;
}

}  // namespace

std::string NegateOp(const std::string& op) {
  if (op == "==") return "~=";
  if (op == "~=") return "==";
  if (op == ">=") return "<";
  if (op == "<=") return ">";
  if (op == "<") return ">=";
  if (op == ">") return "<=";
  if (op == "not ") return "";
  if (op.empty()) return "not ";
  return op;
}

Folded PrototypeTranslator::RecordJump(std::string op, int count, bool& pnj) {
  StackText left, right;
  pnj = false;
  if (count == 0) {
    if (op == "PNJ") {
      op.clear();
      pnj = true;
    }
  } else if (count == 1) {
    op = op == "=T" ? "" : "not ";
    right = Pop();
  } else {
    right = Pop();
    left = Pop();
  }
  JmpRec rec;
  rec.lSrcLine = lLine;
  rec.lFromPC = lPC;
  rec.lToPC = lPC + GetS() + 1 + (pnj ? 1 : 0);
  rec.sExpr = std::move(left.text);
  rec.iExprPrec = left.prec;
  rec.sOp = std::move(op);
  rec.sRight = std::move(right.text);
  rec.iRightPrec = right.prec;
  Jmps.Add(std::move(rec));
  if (!pnj && !EndsLine()) return {};
  if (pnj) Jmps.Remove(Jmps.Newest());
  return FoldLine(!pnj && IsJumpOpcode(OpcodeAt(lPC)));
}

// The flat fold: walks the line's tests from the newest back. The newest
// test is always negated (its jump skips the body); an older one is negated
// exactly when the joint after it is " and ". It cannot group, so it serves
// where the jumps form no nested and/or structure (and for values).
static Folded FlatFold(const std::vector<JmpRec>& tests) {
  Folded out;
  out.folded = true;
  if (tests.empty()) return out;
  std::vector<std::string> parts;  // newest first
  int lastPrec = kPrecAtom;
  const std::int64_t bodyStart = tests.back().lFromPC + 1;
  bool orPrev = false;
  for (std::size_t i = tests.size(); i-- > 0;) {
    const JmpRec& r = tests[i];
    if (i == 0) {
      parts.push_back(" " + Piece(r, orPrev ? r.sOp : NegateOp(r.sOp), lastPrec));
      break;
    }
    const JmpRec& older = tests[i - 1];
    std::string joint;
    std::string op;
    if (!orPrev) {
      op = NegateOp(r.sOp);
      joint = older.lToPC == bodyStart ? " or " : older.lToPC > r.lFromPC + 1 ? " and " : " or ";
    } else {
      op = r.sOp;
      joint = older.lToPC == bodyStart ? " or " : older.lToPC > r.lFromPC ? " and " : " or ";
    }
    parts.push_back(joint + Piece(r, op, lastPrec));
    orPrev = joint == " or ";
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out.conds += *it;
  out.prec = tests.size() > 1 ? kPrecOr : lastPrec;
  return out;
}

namespace {

// A condition as a tree over the line's tests; a reference may negate.
struct CondRef {
  std::int64_t node = 0;
  bool neg = false;
};
struct CondNode {
  enum Kind { kLeaf, kAnd, kOr } kind = kLeaf;
  std::size_t test = 0;  // leaf: the test, true when its jump is taken
  CondRef a, b;
};

// Written with Lua 4.0's equal precedence of and/or in mind and readable
// the same under the later one: only `x and y or z` goes without
// parentheses where the two operators meet.
std::string Print(const std::vector<CondNode>& nodes, const std::vector<JmpRec>& tests, CondRef r, int& kind) {
  const CondNode& n = nodes[static_cast<std::size_t>(r.node)];
  if (n.kind == CondNode::kLeaf) {
    const JmpRec& t = tests[n.test];
    int prec = 0;
    kind = CondNode::kLeaf;
    return Piece(t, r.neg ? NegateOp(t.sOp) : t.sOp, prec);
  }
  // De Morgan: a negated and is an or of negated operands.
  const bool isAnd = (n.kind == CondNode::kAnd) != r.neg;
  kind = isAnd ? CondNode::kAnd : CondNode::kOr;
  int left = 0, right = 0;
  std::string l = Print(nodes, tests, {n.a.node, n.a.neg != r.neg}, left);
  std::string rt = Print(nodes, tests, {n.b.node, n.b.neg != r.neg}, right);
  if (left != CondNode::kLeaf && left != kind && isAnd) l = "(" + l + ")";
  if (right != CondNode::kLeaf && right != kind) rt = "(" + rt + ")";
  return l + (isAnd ? " and " : " or ") + rt;
}

}  // namespace

// Rebuilds the condition from where each test jumps: a test jumps when its
// own comparison holds and falls through to the next one otherwise; the
// last one falls into the body and jumps to the false exit. Neighbours whose
// jumps meet are merged into `or` (same jump target) or `and` (the first
// jumps where the second falls), innermost first, as the compiler nested
// them. Returns false when the jumps form no such structure.
static bool Structured(const std::vector<JmpRec>& tests, Folded& out) {
  const std::size_t n = tests.size();
  if (n == 0 || n > 1000) return false;
  const std::int64_t body = tests.back().lFromPC + 1;
  const std::int64_t falseExit = tests.back().lToPC;
  // Test i starts right after test i - 1's jump; nothing jumps to the first.
  const auto label = [&](std::size_t i) { return i == 0 ? std::int64_t{-1} : tests[i - 1].lFromPC + 1; };
  std::unordered_map<std::int64_t, std::int64_t> preds;
  for (const JmpRec& t : tests) ++preds[t.lToPC];

  struct Part {
    std::int64_t label, jump, fall;
    CondRef cond;
  };
  std::vector<CondNode> nodes;
  std::vector<Part> stack;
  for (std::size_t i = 0; i < n; ++i) {
    CondNode leaf;
    leaf.test = i;
    nodes.push_back(leaf);
    stack.push_back({label(i), tests[i].lToPC, i + 1 < n ? label(i + 1) : body,
                     {static_cast<std::int64_t>(nodes.size()) - 1, false}});
    while (stack.size() >= 2) {
      const Part& x = stack[stack.size() - 2];
      const Part& y = stack.back();
      if (x.fall != y.label || preds[y.label] != 0) break;
      CondNode merged;
      if (x.jump == y.jump) {
        merged.kind = CondNode::kOr;
        merged.a = x.cond;
      } else if (x.jump == y.fall) {
        merged.kind = CondNode::kAnd;
        merged.a = {x.cond.node, !x.cond.neg};
      } else {
        break;
      }
      --preds[x.jump];
      merged.b = y.cond;
      nodes.push_back(merged);
      const Part joined{x.label, y.jump, y.fall, {static_cast<std::int64_t>(nodes.size()) - 1, false}};
      stack.pop_back();
      stack.back() = joined;
    }
  }
  if (stack.size() != 1 || stack[0].jump != falseExit || stack[0].fall != body) return false;
  int kind = 0;
  out.folded = true;
  out.conds = " " + Print(nodes, tests, {stack[0].cond.node, !stack[0].cond.neg}, kind);
  out.prec = kind == CondNode::kLeaf ? kPrecCompare : kPrecOr;
  return true;
}

// Takes the tests of the current line off the jump records and joins them.
Folded PrototypeTranslator::FoldLine(bool block) {
  std::vector<JmpRec> tests;
  for (std::int64_t h = Jmps.Newest(); h >= 0 && Jmps.At(h).lSrcLine == lLine;) {
    const std::int64_t older = Jmps.Older(h);
    tests.push_back(std::move(Jmps.At(h)));
    Jmps.Remove(h);
    h = older;
  }
  std::reverse(tests.begin(), tests.end());
  Folded out;
  if (block && Structured(tests, out)) return out;
  return FlatFold(tests);
}

std::string PrototypeTranslator::CondText(std::string op, int count) {
  bool pnj = false;
  const Folded t = RecordJump(std::move(op), count, pnj);
  if (!t.folded) return {};
  // Tests folded for a value (PUSHNILJMP, or a load that ends a chain of
  // tests) make no block.
  JmpRec block;
  if (pnj || !JumpTargetAt(lPC, block.lToPC)) return t.conds;
  block.lSrcLine = lLine;
  block.lFromPC = lPC;
  block.bBlock = true;
  block.bLoop = IsLoop(lPC, block.lToPC, block.lLoopStart);
  std::string stmt = block.bLoop ? "while " + t.conds + " do" : "if " + t.conds + " then";
  if (ctx.DebugMode) stmt += " jmp " + GetJumpTarget(f, lPC);
  block.sExpr = stmt;
  const bool loop = block.bLoop;
  const std::int64_t start = block.lLoopStart;
  const std::int64_t h = Jmps.Add(std::move(block));
  if (loop) loopsByStart[start].push_back(h);
  return stmt;
}

// A JMP: forwards it starts the else part of the innermost open block, the
// one that lands right after it; backwards it closes a loop and writes
// nothing, unless it ends the then part of an if whose else part runs to the
// end of a while body (the compiler sends that jump straight back to the
// loop's test). A forward jump at statement level that is neither skips dead
// code: `if nil then`.
std::string PrototypeTranslator::LoneJump(std::int64_t s) {
  const std::int64_t h = Jmps.Newest();
  const bool innerIf = h >= 0 && Jmps.At(h).bBlock && !Jmps.At(h).bLoop && Jmps.At(h).lToPC == lPC + 1;
  if (s >= 0) {
    if (innerIf) {
      Jmps.Retarget(h, lLine, lPC, lPC + s + 1);
      return "else";
    }
    if (LineHasPendingJump()) return {};
    JmpRec block;
    block.lSrcLine = lLine;
    block.lFromPC = lPC;
    block.lToPC = lPC + s + 1;
    block.bBlock = true;
    block.sExpr = "if nil then";
    if (ctx.DebugMode) block.sExpr += " jmp " + GetJumpTarget(f, lPC);
    std::string stmt = block.sExpr;
    Jmps.Add(std::move(block));
    return stmt;
  }
  if (!innerIf) return {};
  const std::int64_t loop = OpenLoopAt(lPC + s + 1);
  if (loop < 0 || Jmps.At(loop).lToPC <= lPC + 1) return {};
  Jmps.Retarget(h, lLine, lPC, Jmps.At(loop).lToPC - 1);
  return "else";
}

std::int64_t PrototypeTranslator::OpenLoopAt(std::int64_t start) {
  const auto it = loopsByStart.find(start);
  if (it == loopsByStart.end()) return -1;
  std::vector<std::int64_t>& v = it->second;
  while (!v.empty() && !Jmps.Alive(v.back())) v.pop_back();
  return v.empty() ? -1 : v.back();
}

// A block is a loop when it ends with a backward jump to its own test: to
// the start of the line that holds the block's jump, or later. A backward
// jump elsewhere belongs to an inner or an outer loop.
bool PrototypeTranslator::IsLoop(std::int64_t fromPC, std::int64_t toPC, std::int64_t& loopStart) const {
  if (toPC <= fromPC || !JumpTargetAt(toPC - 1, loopStart)) return false;
  return loopStart <= fromPC && loopStart >= lLineStart;
}

// PUSHNILJMP only skips the next load; it is never a block's or a loop's jump.
bool PrototypeTranslator::JumpTargetAt(std::int64_t pos, std::int64_t& target) const {
  const int op = OpcodeAt(pos);
  if (!IsJumpOpcode(op) || op == static_cast<int>(Op::PUSHNILJMP)) return false;
  target = pos + SOf(f.code[static_cast<std::size_t>(pos - 1)].lOP) + 1;
  return true;
}

void PrototypeTranslator::CloseBlocks() {
  for (std::int64_t h : Jmps.LandingAt(lPC)) {
    const JmpRec& r = Jmps.At(h);
    if (r.lSrcLine == lLine) continue;
    // A test that no line folded opened nothing, so it closes nothing.
    if (!r.bBlock) {
      Jmps.Remove(h);
      continue;
    }
    ctx.iIndent = std::max<std::int64_t>(ctx.iIndent - 4, 0);
    std::string line = Indentation(ctx.iIndent);
    line += "end ";
    if (ctx.DebugMode) line += "-- NOT EARLY " + r.sExpr;
    AddLine(std::move(line));
    AddLine("");
    Jmps.Remove(h);
  }
}

void PrototypeTranslator::JmpNe() { sLine = CondText("~=", 2); }
void PrototypeTranslator::JmpEq() { sLine = CondText("==", 2); }
void PrototypeTranslator::JmpLt() { sLine = CondText("<", 2); }
void PrototypeTranslator::JmpLe() { sLine = CondText("<=", 2); }
void PrototypeTranslator::JmpGt() { sLine = CondText(">", 2); }
void PrototypeTranslator::JmpGe() { sLine = CondText(">=", 2); }
void PrototypeTranslator::JmpT() { sLine = CondText("=T", 1); }
void PrototypeTranslator::JmpF() { sLine = CondText("=F", 1); }
void PrototypeTranslator::JmpOnT() { sLine = CondText("=T", 1); }
void PrototypeTranslator::JmpOnF() { sLine = CondText("=F", 1); }

// An unconditional jump is no test: it never joins the tests of its line.
void PrototypeTranslator::Jmp() {
  if (EndsLine()) resyncAt = lPC + 1;
  const std::int64_t s = GetS();
  sLine = s >= 0 && IsLoopExit(lPC + s + 1) ? "break" : LoneJump(s);
}

// The instruction before a loop's exit is the loop's backward jump (a while's
// JMP, FORLOOP, LFORLOOP, an until test) to a point at or before `lPC`.
bool PrototypeTranslator::IsLoopExit(std::int64_t target) const {
  const std::int64_t last = target - 1;
  std::int64_t back = 0;
  return last > lPC && JumpTargetAt(last, back) && back <= lPC;
}

// The tests of the line as a value, without a block: the text becomes the
// pending statement and the stack's new top.
void PrototypeTranslator::PushNilJmp() {
  bool pnj = false;
  const Folded t = RecordJump("PNJ", 0, pnj);
  sLine = t.conds;
  StackText v = Expr(Trim(t.conds), t.prec);
  v.comparison = true;
  Push(std::move(v));
}

}  // namespace tavik
