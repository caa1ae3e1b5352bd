#include "translator/translator.h"

#include "chunk/debug_listing.h"
#include "chunk/instruction.h"
#include "chunk/literals.h"
#include "chunk/loader.h"
#include "chunk/opcodes.h"
#include "translator/function_decompiler.h"
#include "translator/printer.h"

namespace tavik {
namespace {

// What stands in a function's body where its translation stopped: the
// reason, then the code from `from` on, one comment line per instruction.
std::vector<std::string> StopLines(const clsTF& f, const CodeAnalysis& code, std::int64_t from,
                                   const std::string& reason) {
  std::vector<std::string> lines{"-- cannot translate from instruction " + std::to_string(from + 1) + " on: " +
                                 reason};
  for (std::int64_t pc = from; pc < static_cast<std::int64_t>(f.code.size()); ++pc) {
    DebugState s;
    s.lPC = pc + 1;
    s.lLine = code.line(pc);
    const int opcode = OpcodeOf(f.code[static_cast<std::size_t>(pc)].lOP);
    const auto info = OpcodeInfo(opcode);
    std::string text = info ? GetOpText(info->name, s) + OperandText(f, s.lPC)
                            : GetOpText("opcode " + std::to_string(opcode), s);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines.push_back("-- " + text);
  }
  return lines;
}

}  // namespace

std::string FunctionLabel(const clsTF& f) {
  if (f.index == 0) return "main chunk";
  return "function " + std::to_string(f.index);
}

FunctionDecompiler::FunctionDecompiler(const clsTF& fn, ChunkContext& cc, std::vector<std::string> ups)
    : f(fn), chunk(cc), code(fn), names(fn, ups), upvalues(std::move(ups)) {}

const std::vector<std::int64_t>& FunctionDecompiler::RecordsAt(std::int64_t pc) const {
  static const std::vector<std::int64_t> kNone;
  const auto it = recordsAt.find(pc);
  return it == recordsAt.end() ? kNone : it->second;
}

void FunctionDecompiler::Fail(const std::string& reason) const { throw TranslateError(reason); }

void FunctionDecompiler::FailTooDeep(const std::string& reason) const { throw NestedTooDeeply(reason); }

void FunctionDecompiler::FailOutOfStack(std::int64_t groups) const {
  if (groups > blockDepth) FailTooDeep("and/or groups nested too deeply");
  // An else holding only an if is an elseif: a chain of them is as deep
  // as it is long.
  if (2 * elseDepth > blockDepth) FailTooDeep("an elseif chain too long: each part nests inside the one before");
  FailTooDeep("blocks nested too deeply");
}

void FunctionDecompiler::FailAt(std::int64_t pc, const std::string& reason) {
  pc_ = pc;
  Fail(reason);
}

DebugComments FunctionDecompiler::TakeDebug(std::int64_t upto) {
  DebugComments lines;
  if (!chunk.options.debug) {
    debugNext = std::max(debugNext, upto);
    return lines;
  }
  lines.function = &f;
  DebugComments::Writer writer(lines, static_cast<std::size_t>(std::max<std::int64_t>(
                                         0, std::min<std::int64_t>(upto, code.size()) - debugNext)));
  // Positions, lines and stack levels all fit 32 bits (CodeAnalysis).
  for (; debugNext < upto && debugNext < code.size(); ++debugNext) {
    if (!HasDebugComment(f, debugNext + 1)) continue;
    writer.Add({static_cast<std::int32_t>(debugNext), static_cast<std::int32_t>(code.line(debugNext)),
                static_cast<std::int32_t>(static_cast<std::int64_t>(stack.size()) - 1)});
  }
  return lines;
}

bool FunctionDecompiler::TakeErasedSlot() {
  if (!slotOpen || nactive != nilLevel || static_cast<std::int64_t>(stack.size()) != nactive) return false;
  slotOpen = false;
  return true;
}

void FunctionDecompiler::NoteConstantTest(const Stmt& s) {
  // `if 1`, `if nil`, `while 1`, `while nil`, `until 1` and `until nil`
  // push their constant at the active locals before its test is erased.
  if (!slotOpen || nactive != nilLevel || !s.cond) return;
  if (s.kind != StmtKind::kIf && s.kind != StmtKind::kWhile && s.kind != StmtKind::kRepeat) return;
  const Expr& c = *s.cond;
  if (c.kind == ExprKind::kNil || (c.kind == ExprKind::kNumber && c.text == "1")) slotOpen = false;
}

Stmt* FunctionDecompiler::InIfOne(Stmt* s) {
  Stmt* w = chunk.arena.NewStmt(StmtKind::kIf);
  w->cond = Number("1");
  w->body.push_back(s);
  w->line = s->line;
  w->lastLine = s->lastLine;
  w->debug = std::move(s->debug);
  s->debug.clear();
  return w;
}

void FunctionDecompiler::DeclareParameters() {
  const std::int64_t fixed = code.parameters();
  const std::int64_t slots = fixed + (f.is_vararg ? 1 : 0);
  for (std::int64_t i = 0; i < slots; ++i) {
    std::string name;
    const auto r = static_cast<std::size_t>(i);
    const bool recorded = r < f.locals.size() && f.locals[r].startpc == 0;
    if (recorded) recordUsed[r] = true;
    if (i == fixed) {
      name = "arg";
    } else if (recorded && IsLuaName(f.locals[r].localname)) {
      name = f.locals[r].localname;
    } else {
      name = names.Parameter(i + 1);
    }
    if (i < fixed) fn_->params.push_back(name);
    Expr* e = NewExpr(ExprKind::kLocal, name);
    stack.push_back(Entry{e});
    localNames.push_back(name);
  }
  nactive = slots;
}

void FunctionDecompiler::IndexLocalRecords() {
  for (std::size_t r = 0; r < f.locals.size(); ++r) {
    if (recordUsed[r]) continue;
    const clsLocal& l = f.locals[r];
    if (l.startpc >= 0 && l.startpc <= code.size())
      recordsAt[l.startpc].push_back(static_cast<std::int64_t>(r));
  }
}

FunctionAst* FunctionDecompiler::Run() {
  // The main function is depth 0; every prototype the loader reads is
  // translated, the deepest at kMaxNesting.
  if (chunk.depth > kMaxNesting || chunk.stack.Exhausted()) Fail("functions nested too deeply");
  ++chunk.depth;
  fn_ = main_ ? main_ : chunk.arena.NewFunction();
  hasRecords = !f.locals.empty();
  recordUsed.assign(f.locals.size(), false);

  DeclareParameters();
  fn_->vararg = f.is_vararg != 0;
  if (chunk.options.debug && !hasRecords)
    fn_->note = "-- the chunk has no local records: names of parameters and locals are made up";
  if (main_ && chunk.writer && !fn_->note.empty()) {
    chunk.writer->Note(fn_->note);
    fn_->note.clear();
  }

  // The compiler counts pushes it then folds away: the key of GETDOTTED and
  // GETINDEXED and the integer of ADDI stood one above the level before
  // them. Only a slot beyond those is made by a text the code does not show.
  std::int64_t highest = 0;
  std::int64_t folded = 0;
  for (std::int64_t pc = 0; pc <= code.size(); ++pc) {
    highest = std::max(highest, code.level(pc));
    if (pc == code.size()) break;
    const Op op = code.at(pc).op;
    if (op == Op::GETDOTTED || op == Op::GETINDEXED || op == Op::ADDI) folded = std::max(folded, code.level(pc) + 1);
  }
  if (f.maxstacksize == highest + 1 && folded < f.maxstacksize) {
    nilLevel = highest;
    slotOpen = true;
  }

  IndexLocalRecords();
  FindUntilOneLoops();

  BlockCtx top;
  top_ = &top;
  top.start = 0;
  top.end = code.size();
  top.exits = {code.size()};
  top.base = nactive;
  top.out = &fn_->body;
  try {
    if (!code.error().empty()) {
      pc_ = code.errorPc();
      Fail(code.error());
    }
    RecoverBlock(top);
    // Values left when the body ends are locals that no block closes.
    DeclarePending(top, static_cast<std::int64_t>(stack.size()));
  } catch (const TranslateError& e) {
    --chunk.depth;
    top_ = nullptr;
    // The body keeps the statements completed before the one that failed.
    fn_->body.resize(resumeSize_);
    fn_->stopped = StopLines(f, code, resumePc_, e.what());
    throw TranslationStopped(FunctionLabel(f), pc_ + 1, e.what());
  } catch (const TranslationStopped&) {
    --chunk.depth;
    top_ = nullptr;
    throw;
  }
  top_ = nullptr;
  fn_->debugEnd = TakeDebug(code.size());
  --chunk.depth;
  return fn_;
}

void TranslateChunk(const clsTF& root, const TranslateOptions& options, Translation& out) {
  ChunkContext chunk{options, {}, 0, StackLimit(options.stackBudget), nullptr, {}};
  struct Reached {
    const StackLimit& stack;
    bool& out;
    ~Reached() { out = stack.reached(); }
  } reached{chunk.stack, out.stackReached};
  BodyWriter writer(chunk.stack, out.lines, out.sink);
  chunk.writer = &writer;
  FunctionAst main;
  try {
    FunctionDecompiler main_decompiler(root, chunk, {});
    main_decompiler.SetMain(&main);
    try {
      main_decompiler.Run();
    } catch (const TranslationStopped&) {
      for (const Stmt* s : main.body) writer.Statement(*s);
      for (const std::string& line : main.stopped) writer.Note(line);
      throw;
    }
    for (const Stmt* s : main.body) writer.Statement(*s);
    writer.End(main.debugEnd);
    // A function that stopped is written as far as it goes; the run still fails.
    if (!chunk.stops.empty()) throw chunk.stops.front();
  } catch (const TranslateError& e) {
    throw TranslationStopped(FunctionLabel(root), 0, e.what());
  }
}

}  // namespace tavik
