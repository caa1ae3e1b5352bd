// Block recovery: the walk over a block's code, statement by statement,
// and the second reading of code that a guess got wrong. The compiler
// threads a jump that would land on an unconditional JMP to that JMP's
// target, so a landing place is read as "leave this block" when it is the
// block's end or where the end leads.
#include <algorithm>
#include <optional>

#include "chunk/instruction.h"
#include "translator/function_decompiler.h"

namespace tavik {
namespace {

constexpr int kMaxBlockDepth = 100000;

bool Contains(const std::vector<std::int64_t>& v, std::int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Whether code after `s` never runs: it ends in a break or return.
bool EndsInJump(const Stmt& s) {
  if (s.kind == StmtKind::kBreak || s.kind == StmtKind::kReturn) return true;
  return s.kind == StmtKind::kDo && !s.body.empty() && EndsInJump(*s.body.back());
}

}  // namespace

std::vector<std::int64_t> FunctionDecompiler::ExitsAfter(const BlockCtx& parent, std::int64_t end) const {
  // A jump threaded through a JMP at the end takes that JMP's target, and
  // goes no further: where it lands back on a loop's head that is a JMP
  // too, it stays there.
  std::vector<std::int64_t> exits{end};
  const std::int64_t r =
      end < code.size() && code.at(end).op == Op::JMP && code.at(end).target < end ? code.at(end).target
                                                                                    : code.Resolve(end);
  // (Not through the JMP back that ends a body as `until nil`: nil's test
  // takes no jumps along.)
  const bool untilNil = end == parent.end && end < code.size() && code.at(end).op == Op::JMP &&
                        code.at(end).target == parent.start && !Contains(parent.exits, parent.start);
  if (r != end && !untilNil) exits.push_back(r);
  if (end == parent.end || Contains(parent.exits, end))
    for (std::int64_t e : parent.exits)
      if (!Contains(exits, e)) exits.push_back(e);
  return exits;
}

bool FunctionDecompiler::IsExit(const BlockCtx& bc, std::int64_t target) const {
  return target == bc.end || Contains(bc.exits, target) || Contains(bc.exits, code.Resolve(target));
}

bool FunctionDecompiler::IsLoopExit(const LoopInfo& loop, std::int64_t target) const {
  return Contains(loop.exits, target) || Contains(loop.exits, code.Resolve(target));
}

bool IsEmptyIfOne(const Stmt& s) {
  return s.kind == StmtKind::kIf && !s.hasElse && s.body.empty() && s.cond->kind == ExprKind::kNumber &&
         s.cond->text == "1";
}

void FunctionDecompiler::SubBlock(BlockCtx& parent, BlockCtx& child, Block& out) {
  if (child.exits.empty()) child.exits = ExitsAfter(parent, child.end);
  child.base = nactive;
  if (!child.loop) child.loop = parent.loop;
  child.out = &out;
  if (++blockDepth > kMaxBlockDepth || chunk.stack.Exhausted()) FailOutOfStack(0);
  BlockCtx* saved = current;
  RecoverBlock(child);
  // Before a loop's end or a JMP, the labels of `if 1 then end` change no code.
  // (Not where the rest of an elseif chain is still to be read.)
  if (!child.terminated && !chainNext_ && child.end < code.size() && pc_ == child.end) {
    const Op next = code.at(child.end).op;
    if ((next == Op::FORLOOP || next == Op::LFORLOOP || next == Op::JMP) && TakeErasedSlot()) IfOneAtEnd(child);
  }
  current = saved;
  --blockDepth;
  if (static_cast<std::int64_t>(stack.size()) != nactive) Fail("values left on the stack at the end of a block");
  if (nactive != child.base) Fail("locals left open at the end of a block");
}

void FunctionDecompiler::IfOneAtEnd(BlockCtx& bc) {
  Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
  s->cond = Number("1");
  Emit(bc, s);
  Finish(s, pc_);
}

void FunctionDecompiler::Flush(BlockCtx& bc) {
  if (!main_ || !chunk.writer || bc.out != &fn_->body || bc.out->empty()) return;
  // A statement can still change while a POP may wrap it into a do block
  // (from the oldest local of the body on) or code after a return may.
  std::size_t limit = bc.declaredAt.empty() ? bc.out->size() : bc.declaredAt.front();
  if (bc.terminated && limit == bc.out->size()) --limit;
  // A do block next may become the body of an empty `if 1 then`.
  if (limit == bc.out->size() && IsEmptyIfOne(*bc.out->back())) --limit;
  // A JMP next may make the last statement the then part of an `if 1
  // then ... else`.
  if (limit == bc.out->size() && pc_ < code.size() && code.at(pc_).op == Op::JMP) --limit;
  if (limit == 0) return;
  for (std::size_t i = 0; i < limit; ++i) chunk.writer->Statement(*(*bc.out)[i]);
  bc.out->erase(bc.out->begin(), bc.out->begin() + static_cast<std::ptrdiff_t>(limit));
  for (std::size_t& d : bc.declaredAt) d -= limit;
  // With nothing on the stack, no node is referenced any more.
  if (bc.out->empty() && stack.empty()) chunk.arena.Clear();
}

void FunctionDecompiler::RecoverBlock(BlockCtx& bc) {
  current = &bc;
  std::optional<Snapshot> reread;
  while (pc_ < bc.end) {
    current = &bc;
    if (static_cast<std::int64_t>(stack.size()) == nactive) Flush(bc);
    const bool clean = static_cast<std::int64_t>(stack.size()) == nactive;
    if (clean) {
      cleanAt_ = pc_;
      // Where the last statement began: the clean place before it grew (a
      // local declared when the statement after it starts comes with it).
      if (bc.out->size() > bc.cleanSize) bc.lastStart = bc.cleanPc;
      bc.cleanPc = pc_;
      bc.cleanSize = bc.out->size();
    }
    // Where no guess is open, what was read so far stands: the code after
    // it has its own second readings (a long function of loops each read
    // twice uses up no shared number).
    if (clean && openGuesses_ == 0) retries = kSecondReadings;
    if (clean && &bc == top_) {
      resumePc_ = pc_;
      resumeSize_ = bc.out->size();
    }
    // An else part ends where its if's escape lands, or at a break or loop
    // JMP the escape was threaded through (not at the JMP of a `while nil`
    // that starts a loop there, nor at an `if nil` whose JMP was threaded
    // back to the loop's head with code of the part after it).
    if (clean && StopsAt(bc, pc_)) break;
    if (bc.untilJump >= 0 && clean && UntilStartsAt(pc_, bc)) {
      bc.untilStart = pc_;
      break;
    }
    // A statement of the body whose reading met a bare break is read
    // again, now that the loop it leaves may start inside it.
    // The body's statements are read again when one met a bare break,
    // now that the loop it leaves may start inside it.
    if (&bc == top_ && openGuesses_ == 0 && bareBreakRereads_ > 0) {
      // (Only then: a guess that failed on its way to a reading that
      // fits shows no loop.)
      // (Into the same snapshot each time: its room is made once. Not for a
      // statement that jumps nowhere before the stack is back at the locals:
      // it holds no break, and the copy would cost more than its reading.)
      if (clean) {
        bareBreaks_.clear();
        if (!MayJump(pc_)) {
          reread.reset();
        } else {
          if (!reread) reread.emplace();
          SaveInto(*reread, bc);
        }
      }
      try {
        ReadStatement(bc);
      } catch (const NestedTooDeeply&) {
        throw;
      } catch (const TranslateError&) {
        bool noted = false;
        for (const std::int64_t j : bareBreaks_) noted = NoteBareBreak(j) || noted;
        bareBreaks_.clear();
        if (!reread || !noted) throw;
        --bareBreakRereads_;
        Restore(*reread, bc);
      }
      continue;
    }
    ReadStatement(bc);
  }
}

bool FunctionDecompiler::MayJump(std::int64_t pc) const {
  if (!code.backJumpsTo(pc).empty()) return true;
  const std::int64_t base = code.level(pc);
  for (std::int64_t q = pc; q < code.size(); ++q) {
    if (code.at(q).target >= 0) return true;
    if (q > pc && code.level(q) <= base) return false;
  }
  return false;
}

void FunctionDecompiler::ReadStatement(BlockCtx& bc) {
  DeclareRecordsAt(bc);
  if (TryLoop(bc) || TryUntilOne(bc)) return;
  // Every step consumes code; one that cannot would loop for ever.
  const std::int64_t before = pc_;
  Step(bc);
  if (pc_ <= before) Fail("the code cannot be read at instruction " + std::to_string(before + 1));
}

bool FunctionDecompiler::StopsAt(const BlockCtx& bc, std::int64_t pc) const {
  return bc.stopAt >= 0 && pc < code.size() &&
         (pc == bc.stopAt ||
          (code.at(pc).op == Op::JMP && code.Resolve(pc) == bc.stopAt && code.backJumpsTo(pc).empty() &&
           ((code.at(pc).target < pc && pc + 1 >= bc.end) || (bc.loop && IsLoopExit(*bc.loop, code.at(pc).target)))));
}

void FunctionDecompiler::Step(BlockCtx& bc) {
  const Ins& in = code.at(pc_);
  // Two PUSHNILs in a row are one unless a label stands between them: an
  // `if 1 then` whose test left no code.
  // Where a store takes the second at once (after a POP of the values it
  // drops), it is rather a value: `s = nil, 1 and nil`.
  if (in.op == Op::PUSHNIL && pc_ > bc.start && code.at(pc_ - 1).op == Op::PUSHNIL && !code.jumpsTo(pc_) &&
      code.backJumpsTo(pc_).empty() && static_cast<std::int64_t>(stack.size()) > nactive) {
    std::int64_t next = pc_ + 1;
    if (next < code.size() && code.at(next).op == Op::POP) ++next;
    const Op taker = next < code.size() ? code.at(next).op : Op::END;
    // Or the POP of a value no record names (`local a = nil, 1 and nil`).
    const bool dropped = hasRecords && next == pc_ + 2 && !recordsAt.count(pc_ + 1);
    if (taker == Op::SETGLOBAL || taker == Op::SETLOCAL || taker == Op::SETTABLE || dropped ||
        TakenBelow(pc_)) {
      Push(Binary(BinOpr::AND, Number("1"), NewExpr(ExprKind::kNil)));
      for (std::int64_t i = 1; i < in.u; ++i) Push(NewExpr(ExprKind::kNil));
      ++pc_;
      return;
    }
  }
  if (in.op == Op::PUSHNIL && pc_ > bc.start && code.at(pc_ - 1).op == Op::PUSHNIL && !code.jumpsTo(pc_) &&
      code.backJumpsTo(pc_).empty()) {
    DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
    Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
    s->cond = Number("1");
    Emit(bc, s);
    Finish(s, pc_);
  }
  // (A JMP a jump was threaded through is no nil's test: nil's test takes
  // none along. Nor is the escape of an `if 1 then` after a break, a
  // return or a statement whose jumps went through it.)
  const bool escape = in.op == Op::JMP && ((bc.threadedStart && pc_ == bc.start) || EscapeOfIfOne(bc));
  if (!escape && ErasedConstantTest(pc_)) {
    ErasedConstantValue();
    return;
  }
  // A test at statement level: of an if, unless it makes a value.
  if (CodeAnalysis::IsConditional(in.op) && !CodeAnalysis::IsValueJump(in.op)) {
    if (ClassifyJump(pc_).value)
      ValueExpression();
    else
      IfStatement(bc);
    return;
  }
  switch (in.op) {
    case Op::END:
      // `if 1 then end` leaves no code, only the slot the stack size counts.
      DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
      if (TakeErasedSlot()) IfOneAtEnd(bc);
      ++pc_;
      return;
    case Op::RETURN:
    case Op::TAILCALL:
      ReturnStatement(bc);
      return;
    case Op::CALL:
      CallStatement(bc);
      return;
    case Op::SETLOCAL:
    case Op::SETGLOBAL:
    case Op::SETTABLE:
      Assignment(bc);
      return;
    case Op::POP:
      PopStatement(bc);
      return;
    case Op::JMP:
      Jump(bc);
      return;
    case Op::FORPREP:
      ForLoop(bc, false);
      return;
    case Op::LFORPREP:
      ForLoop(bc, true);
      return;
    default:
      if (!ExecExpression()) Fail("unexpected " + std::string(OpcodeInfo(static_cast<int>(in.op))->name));
  }
}

bool FunctionDecompiler::TakenBelow(std::int64_t pc) const {
  // The straight code from `pc` on up to the first instruction that takes
  // a value below its level: one that pops the values below as operands.
  const std::int64_t level = code.level(pc);
  for (std::int64_t x = pc; x < code.size(); ++x) {
    if (x > pc && (code.jumpsTo(x) || !code.backJumpsTo(x).empty())) return false;
    const Ins& in = code.at(x);
    if (in.target >= 0 || in.op == Op::PUSHNILJMP) return false;
    // A POP back to the level that no local record explains drops values
    // of a list: `local s = nil, 1 and nil, g`.
    if (in.op == Op::POP && hasRecords && code.level(x + 1) == level) {
      for (std::int64_t y = pc + 1; y <= x; ++y)
        if (recordsAt.count(y)) return false;
      return true;
    }
    if (code.level(x + 1) >= level && in.op != Op::RETURN && in.op != Op::TAILCALL) continue;
    switch (in.op) {
      // A store of a value below: `s = nil, 1 and nil, g`.
      case Op::SETGLOBAL:
      case Op::SETLOCAL:
      case Op::SETTABLE:
        return code.level(x) - 1 < level;
      case Op::CALL:
      case Op::TAILCALL:
        return in.a < level;
      case Op::RETURN:
        return in.u < level;
      case Op::SETLIST:
      case Op::SETMAP:
        return true;
      default:
        return false;
    }
  }
  return false;
}

FunctionDecompiler::Snapshot FunctionDecompiler::Save(const BlockCtx& bc) const {
  return Snapshot{*this, names.Count(), bc.declaredAt, bc.out->size(), bc.terminated};
}

void FunctionDecompiler::SaveInto(Snapshot& snap, const BlockCtx& bc) const {
  snap.state = static_cast<const ReadingState&>(*this);
  snap.names = names.Count();
  snap.declaredAt = bc.declaredAt;
  snap.outSize = bc.out->size();
  snap.terminated = bc.terminated;
}

bool FunctionDecompiler::TryReading(BlockCtx& bc, bool guess, const std::function<void()>& read) {
  if (!guess || retries <= 0) {
    read();
    return true;
  }
  const Snapshot snap = Save(bc);
  ++chunk.readings;
  ++openGuesses_;
  try {
    read();
    --openGuesses_;
    return true;
  } catch (const NestedTooDeeply&) {
    --openGuesses_;
    throw;
  } catch (const TranslateError& e) {
    --openGuesses_;
    --retries;
    if (pc_ > furthestGuess_.pc) furthestGuess_ = {pc_, e.what()};
    Restore(snap, bc);
    return false;
  }
}

void FunctionDecompiler::Restore(const Snapshot& snap, BlockCtx& bc) {
  static_cast<ReadingState&>(*this) = snap.state;
  names.Rewind(snap.names);
  bc.declaredAt = snap.declaredAt;
  bc.out->resize(snap.outSize);
  bc.terminated = snap.terminated;
  current = &bc;
}

bool FunctionDecompiler::EscapeOfIfOne(const BlockCtx& bc) const {
  // The JMP follows the last statement directly, with only locals on the
  // stack, and no jump lands on it: the compiler would have threaded one
  // that did through an escape.
  if (bc.out->empty() || bc.cleanPc != pc_ || bc.cleanSize != bc.out->size() || code.jumpsTo(pc_) > 0 ||
      static_cast<std::int64_t>(stack.size()) != nactive)
    return false;
  // Nothing before it jumps to the else part: `if 1 then` has no false exit.
  if (pc_ + 1 < code.size() && code.at(pc_).target != pc_ + 1 && code.forwardJumpsTo(pc_ + 1)) return false;
  const Ins& in = code.at(pc_);
  // The escape lands where the if ends, or where a JMP there leads: a
  // place of the block, its exit, or its loop's.
  const bool within = in.target > pc_ && in.target <= bc.end;
  if (!within && !IsExit(bc, in.target) && !(bc.loop && IsLoopExit(*bc.loop, in.target))) return false;
  // A jump of that statement went where this JMP goes: threaded through it.
  if (bc.lastStart >= bc.start)
    for (std::int64_t p = bc.lastStart; p < pc_; ++p)
      if (code.at(p).target >= 0 && SamePlace(code.at(p).target, in.target)) return true;
  // After a break or return the escape never runs: what follows is the
  // else part (where it lands inside the block, `if nil then` after a
  // `do break end` reads the same, but nobody writes code after a break).
  return EndsInJump(*bc.out->back());
}

void FunctionDecompiler::IfOneWithElse(BlockCtx& bc) {
  // The then part is the last statement; a do block that is all of it is
  // invisible there.
  Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
  s->cond = Number("1");
  Stmt* last = bc.out->back();
  // A break whose POP went into the SETTABLE before it: no label stood
  // between them, so that store is in the then part too.
  std::int64_t j = pc_ - 1;
  if (j > 0 && code.at(j).op == Op::PUSHNIL) --j;
  const std::size_t n = bc.out->size();
  const bool folded = last->kind == StmtKind::kBreak && n >= 2 && j >= 1 && j + 1 < pc_ &&
                      code.at(j).op == Op::JMP && code.at(j - 1).op == Op::SETTABLE &&
                      (bc.declaredAt.empty() || bc.declaredAt.back() < n - 2);
  if (folded) {
    s->body.push_back((*bc.out)[n - 2]);
    s->body.push_back(last);
    bc.out->erase(bc.out->end() - 2);
  } else if (last->kind == StmtKind::kDo) {
    s->body = last->body;
  } else {
    s->body.push_back(last);
  }
  bc.out->back() = s;
  bc.terminated = false;
  const std::int64_t target = code.at(pc_).target;
  ElsePart(bc, s, pc_ + 1, target, false);
}

void FunctionDecompiler::ElseIfOfIfOne(BlockCtx& bc) {
  Stmt* s = bc.out->back();
  if (bc.out->size() < 2 || s->kind != StmtKind::kIf || s->hasElse || s->body.size() != 1 ||
      s->body[0]->kind != StmtKind::kIf)
    return;
  Stmt* last = (*bc.out)[bc.out->size() - 2];
  s->cond = Number("1");
  s->hasElse = true;
  s->elseBody = std::move(s->body);
  s->body.clear();
  // A do block that is all of the then part is invisible there.
  if (last->kind == StmtKind::kDo)
    s->body = last->body;
  else
    s->body.push_back(last);
  bc.out->erase(bc.out->end() - 2);
}

void FunctionDecompiler::Jump(BlockCtx& bc) {
  const Ins& in = code.at(pc_);
  std::int64_t tailEnd = 0;
  if (code.IsTailLabel(in.target, tailEnd) && in.target == tailEnd - 2) {
    ValueExpression();
    return;
  }
  // A jump from before that lands on this JMP shows it is none of the
  // compiler's own (a break, an escape): those take such jumps along. It
  // is then nil's test, `if nil then` whose exit went through a break.
  // (A jump back lands where the break went, never on a JMP that leads
  // there: that is nil's test of the head of a `while nil`.)
  if (bc.loop && IsLoopExit(*bc.loop, in.target) && (in.target > pc_ || Contains(bc.loop->exits, in.target))) {
    if (code.forwardJumpsTo(pc_)) {
      NilIf(bc);
      return;
    }
    if (nactive == bc.loop->entryLocals) {
      DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
      Break(bc, 0);
      return;
    }
  }
  // `nil and b or c`: the test of nil became a JMP that is always taken,
  // to the next operand or the false exit. A value when the jumps after it
  // make one; else the first jump of the test that follows it.
  if (in.target > pc_ + 1 && ClassifyJump(pc_).value) {
    ValueExpression();
    return;
  }
  // The escape of an `if 1 then` (whose test left no code) over an else
  // part; when that does not fit, `if nil then` is read instead.
  if (EscapeOfIfOne(bc)) {
    Stmt* last = bc.out->back();
    if (TryReading(bc, true, [&] { IfOneWithElse(bc); })) return;
    bc.out->back() = last;
  }
  // `S if nil then if b then ... end end` is also `if 1 then S elseif b
  // then ... end`, which a person writes, where S needs no POP before the
  // escape and nothing jumps to the JMP or past it.
  const bool afterStatement = !bc.out->empty() && !bc.terminated && bc.cleanPc == pc_ &&
                              bc.cleanSize == bc.out->size() && !code.jumpsTo(pc_) &&
                              !code.jumpsTo(pc_ + 1) && static_cast<std::int64_t>(stack.size()) == nactive &&
                              bc.out->back()->kind != StmtKind::kLocal;
  // (Not the JMP a jump was threaded through: nil's test takes none along.
  // Nor one right after a PUSHNIL with no label between: nil's push would
  // have merged with it, and its test stayed a JMPF.)
  const bool escapeOnly = (bc.threadedStart && pc_ == bc.start) ||
                          (pc_ > bc.start && code.at(pc_ - 1).op == Op::PUSHNIL && !code.jumpsTo(pc_) &&
                           code.backJumpsTo(pc_).empty());
  if (in.target > pc_ + 1 && in.target <= bc.end && !escapeOnly) {
    std::vector<std::int64_t> jumps{pc_};
    // `nil and nil`: nil's test right after nil's test.
    const bool nilNext = pc_ + 1 < bc.end && code.at(pc_ + 1).op == Op::JMP;
    for (std::int64_t j : ScanTestJumps(pc_ + 1, code.level(pc_ + 1), bc.end, false, nilNext)) jumps.push_back(j);
    const auto accept = [&](std::int64_t fx, std::int64_t t) {
      return (fx >= t && fx <= bc.end) || IsExit(bc, fx) || (bc.loop && IsLoopExit(*bc.loop, fx));
    };
    const std::int64_t n = jumps.size() >= 2 ? ChooseTest(jumps, accept) : 0;
    if (n >= 2 && in.target <= jumps[static_cast<std::size_t>(n - 1)] + 1) {
      IfStatement(bc);
      return;
    }
    // To the false exit, `if nil and b then` is also `if nil then if b
    // then`; that reading comes first, the test when it does not fit.
    // Not where an else part follows and a later jump lands on the false
    // exit itself: an inner if's exit would have been threaded through the
    // escape before it.
    const bool escapeBefore = code.at(in.target - 1).op == Op::JMP && code.at(in.target - 1).target > in.target;
    const bool sameExit = std::any_of(jumps.begin() + 1,
                                      jumps.begin() + static_cast<std::ptrdiff_t>(std::max<std::int64_t>(n, 1)),
                                      [&](std::int64_t j) { return code.at(j).target == in.target; });
    if (n >= 2 && escapeBefore && sameExit) {
      IfStatement(bc);
      return;
    }
    if (n >= 2 && retries > 0 && !(bc.threadedStart && pc_ == bc.start)) {
      if (!TryReading(bc, true, [&] { NilIf(bc); }))
        IfStatement(bc);
      else if (afterStatement)
        ElseIfOfIfOne(bc);
      return;
    }
  }
  if (in.target > pc_ && in.target <= bc.end) {
    if (!escapeOnly) {
      // When the part it skips reads as no block, nil's test starts a
      // longer one whose constants left no code (`nil and (g and nil or g)`).
      if (in.target > pc_ + 1 && retries > 0) {
        if (!TryReading(bc, true, [&] { NilIf(bc); })) {
          IfStatement(bc);
          return;
        }
      } else {
        NilIf(bc);
      }
      if (afterStatement) ElseIfOfIfOne(bc);
      return;
    }
    // A jump threaded through this one made it an escape: `if 1 then
    // else ... end` (whose test leaves no code), not `if nil`; so does a
    // PUSHNIL before it.
    DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
    Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
    s->cond = Number("1");
    Emit(bc, s);
    ElsePart(bc, s, pc_ + 1, in.target, false);
    return;
  }
  // `if nil then ... end` that ends a loop's body: its JMP was threaded
  // through the JMP back to the loop's head. (Not where a loop's body
  // starts with more code that a test's jump lands on, or a JMP it may
  // have been threaded through: that JMP is rather the end of a loop
  // inside at the same place, which the test leaves.)
  // (The head itself is where it lands, not where a JMP there leads: that
  // JMP is one of the body's own, `repeat if nil then ... end until g`.)
  if (in.target < pc_ && (in.target == bc.end || Contains(bc.exits, in.target)) &&
      !(bc.threadedStart && pc_ == bc.start) &&
      (pc_ > bc.start || bc.stopAt >= 0 || pc_ + 1 == bc.end ||
       (!code.forwardJumpsTo(pc_ + 1) && code.at(pc_ + 1).op != Op::JMP))) {
    NilIf(bc);
    return;
  }
  // `if nil then ... end` that ends a block: its JMP was threaded through
  // the escape or the JMP back that the block ends with. (Not where the
  // JMP there is one a jump lands on: that starts the code after the
  // block, `if g or nil then f() elseif nil then end`, and was never an
  // escape that takes jumps along.)
  if (in.target > pc_ + 1 && IsExit(bc, in.target) && !(bc.threadedStart && pc_ == bc.start) &&
      !(bc.end < code.size() && code.at(bc.end).op == Op::JMP && code.forwardJumpsTo(bc.end))) {
    NilIf(bc);
    return;
  }
  // A break that pops nothing: the loop `repeat ... until 1` left no
  // other trace.
  if (in.target > pc_ + 1 && !Contains(bareBreaks_, pc_)) bareBreaks_.push_back(pc_);
  Fail("a jump to " + std::to_string(in.target + 1) + " that fits no block");
}

}  // namespace tavik
