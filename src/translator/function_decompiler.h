// The recovery of one function prototype: a symbolic execution of the stack
// (expression building), the statements that end where the stack is back at
// the active locals (statement recovery), and the blocks and loops found
// from where jumps land (block recovery). The opcode cases, one file per
// group, feed the three.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chunk/prototype.h"
#include "translator/ast.h"
#include "translator/code_analysis.h"
#include "translator/names.h"
#include "translator/printer.h"
#include "translator/stack_limit.h"
#include "translator/translator.h"

namespace tavik {

/// What the translations of all functions of one chunk share.
struct ChunkContext {
  const TranslateOptions& options;
  AstArena arena;
  std::int64_t depth = 0;  ///< functions being translated, one inside the other
  StackLimit stack;
  BodyWriter* writer = nullptr;  ///< where the main body's statements go once complete
  /// Functions whose translation stopped, in the order they were met; each
  /// is written as far as it goes and the rest of the chunk in full.
  std::vector<TranslationStopped> stops;
  /// Readings begun that a second reading may undo: the nodes they hold
  /// on to stay as they are.
  std::uint64_t readings = 0;
};

/// One value on the symbolic stack.
struct Entry {
  Entry() = default;
  explicit Entry(Expr* value) : e(value) {}
  Expr* e = nullptr;
  std::vector<Expr*> surplus;  ///< values evaluated after this one and dropped
  bool popped = false;         ///< a POP dropped values after it: it is the last value
  bool more = false;           ///< a further result of the call in the entry below
  bool self = false;           ///< the object that PUSHSELF passes to the method call
};

/// A loop that `break` may leave.
struct LoopInfo {
  std::vector<std::int64_t> exits;  ///< positions a break jumps to
  std::int64_t entryLocals = 0;     ///< active locals outside the loop
};

/// The block being recovered.
struct BlockCtx {
  std::int64_t start = 0;
  std::int64_t end = 0;              ///< first position after its code
  std::vector<std::int64_t> exits;   ///< positions that mean "leave this block"
  std::int64_t base = 0;             ///< active locals when it began
  LoopInfo* loop = nullptr;          ///< innermost enclosing loop
  std::int64_t stopAt = -1;          ///< an else part ends at a position equivalent to this
  std::int64_t untilJump = -1;       ///< a repeat body ends where a test ending at this jump starts
  std::int64_t untilStart = -1;      ///< set when that test was found
  std::int64_t untilFrom = -1;       ///< that test starts here or later
  bool untilErased = false;          ///< that test holds a constant whose test left no code
  Block* out = nullptr;
  std::vector<std::size_t> declaredAt;  ///< per local of this block: index of its declaration in `out`
  bool terminated = false;           ///< its last statement is a return or break
  bool threadedStart = false;        ///< a jump was threaded through the JMP it starts with
  std::int64_t whileHead = -1;       ///< a while body without test: where its loop starts
  std::int64_t cleanPc = -1;         ///< the last place with only locals on the stack
  std::size_t cleanSize = 0;         ///< statements in `out` there
  std::int64_t lastStart = -1;       ///< where the last statement of `out` began
  /// The body of a `repeat ... until 1` that starts where it does: only a
  /// loop ending before this may start there too.
  std::int64_t untilOneEnd = -1;
};

/// A conditional jump with the test it makes.
struct Leaf {
  std::int64_t jump = -1;    ///< position of the jump; -1 for the value that ends an expression
  std::int64_t start = 0;    ///< where its operand code begins
  Expr* cond = nullptr;      ///< true exactly when the jump is taken (for a value: the value)
  std::int64_t label = 0;    ///< abstract target: a leaf index, kTrueLabel or kFalseLabel
  /// It jumps into the tail that makes 1 or nil of it: the test itself is
  /// the value there, so a plain value reads `x ~= nil`.
  bool boolean = false;
  /// `c or 1`: its text is made for its place.
  bool alwaysTrue = false;
  /// A constant whose test left no code (nil before `or`, 1 before `and`):
  /// it has no jump, only its label.
  bool erased = false;
};

/// Where a test holds a constant whose test left no code: before the
/// jump numbered `before`, with the label it jumps to, and whether the
/// jumps that land where it starts go to it (or to the leaf after it).
struct ErasedLeaf {
  std::size_t before = 0;
  std::int64_t label = 0;
  bool takesLanding = false;
};

/// Leaves first..last of a test, whose jumps land on the labels trueExit
/// and falseExit when they leave the range.
struct LeafRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t trueExit = 0;
  std::int64_t falseExit = 0;
};

/// A value the compiler turns into jumps where a test or `not` needs one:
/// a comparison or and/or.
bool IsJumpingValue(const Expr& e);

/// `if 1 then end`: an erased test's label and nothing else.
bool IsEmptyIfOne(const Stmt& s);

inline constexpr std::int64_t kTrueLabel = std::int64_t{1} << 40;
inline constexpr std::int64_t kFalseLabel = kTrueLabel + 1;
/// What a test's exit gives where both exits are one place (an empty
/// then part, no else): TestLabels reads a JMPT there as jumping when
/// true, any other jump as jumping when false.
inline constexpr std::int64_t kEitherLabel = kTrueLabel + 2;

/// What a reading of some code changes as it goes, and what a second
/// reading of that code starts again from: a copy of it is a snapshot.
struct ReadingState {
  std::vector<Entry> stack;
  std::vector<std::string> localNames;  ///< names of the active locals, by slot
  std::vector<bool> recordUsed;         ///< per local record: given to a local already
  std::int64_t nactive = 0;
  std::int64_t pc_ = 0;
  std::int64_t debugNext = 0;  ///< the first instruction whose debug comment is not yet taken
  std::int64_t blockDepth = 0;
  std::int64_t elseDepth = 0;  ///< else parts among the open blocks: an elseif chain nests one each
  std::int64_t forDepth = 0;
  std::int64_t genericDepth = 0;
  /// The stack size counts a slot above the highest level the code
  /// reaches, for a constant whose test the compiler erased (or the nil of
  /// `x == nil`), and no text read so far makes it.
  bool slotOpen = false;
};

/// Translates one function. Only the construction and Run are open; the
/// steps of the recovery are private and share the reading state.
class FunctionDecompiler : private ReadingState {
 public:
  FunctionDecompiler(const clsTF& f, ChunkContext& chunk, std::vector<std::string> upvalues);
  /// The main function: its body goes to chunk.writer as it completes and
  /// is kept in `body` instead of the arena.
  void SetMain(FunctionAst* body) { main_ = body; }

  /// Recovers the whole function. Throws TranslationStopped, naming the
  /// function and instruction, when its code cannot be recovered
  /// (TranslateError when functions nest too deeply); the body then holds
  /// the statements completed so far and, in `stopped`, the reason and the
  /// listing of the rest.
  FunctionAst* Run();

 private:
  /// The function as far as Run got.
  FunctionAst* partial() const { return fn_; }

  // ---- expression building: opcode cases (loads.cc, operators.cc, tables.cc,
  // calls.cc, closures.cc)
  /// Executes the expression instruction at pc_; false when it is not one.
  bool ExecExpression();
  void PushNil();
  void PushConstant();
  void PushUpvalue();
  void GetLocal();
  void GetGlobal();
  void GetTable();
  void GetDotted();
  void GetIndexed();
  void PushSelf();
  void Arithmetic();
  void AddI();
  void Concat();
  void Unary();
  void CreateTable();
  void SetList();
  void SetMap();
  /// After SETLIST or SETMAP into the table at `tableEntry`: the items
  /// stored are complete, and those that fit on a line keep only their text.
  void StoreItems(std::size_t tableEntry);
  /// CALL: pushes its results, or returns the call when it leaves none.
  Expr* Call();
  /// The call whose function is in slot `a`, its arguments above it; pops them.
  Expr* CallExpr(std::int64_t a, std::int64_t results);
  void Closure();
  Expr* NewExpr(ExprKind kind, std::string text = {});
  /// String constant `u` of the function; fails when it has none there.
  const std::string& StringAt(std::int64_t u) const;
  Expr* Number(const std::string& text);
  Entry PopEntry();
  Expr* PopValue();
  void Push(Expr* e);
  Expr* Binary(BinOpr op, Expr* l, Expr* r);
  Expr* Not(Expr* e);

  // ---- values from jumps (jumps.cc)
  struct Scan {
    bool value = false;
    std::int64_t end = -1;  ///< for a value: where it is complete
  };
  /// Whether the conditional jump at `pc` belongs to an expression whose
  /// value is kept (and where it ends), or to a test of a block.
  Scan ClassifyJump(std::int64_t pc);
  /// Leaf jumps of a test from `from` on at level `base`, up to `limit`.
  /// `nilLeaves` also takes a JMP where an operand starts as the test of nil;
  /// `pastNext` goes on after a JMPF to the next instruction (`a and nil`).
  std::vector<std::int64_t> ScanTestJumps(std::int64_t from, std::int64_t base, std::int64_t limit,
                                          bool atLoopHead = false, bool nilLeaves = false, bool pastNext = false);
  /// Whether a jump to `x` ends up where a jump to `y` does.
  bool SamePlace(std::int64_t x, std::int64_t y) const { return x == y || code.Resolve(x) == code.Resolve(y); }
  /// Builds the and/or value that starts with the jump at pc_.
  void ValueExpression();
  /// Where an and/or value ends, as the jumps read so far tell: `end`, the
  /// first position after it; `tail`, the PUSHNILJMP of the tail that
  /// makes 1 or nil of its tests (-1 for none).
  struct ValueBounds {
    std::int64_t end = -1;
    std::int64_t tail = -1;
  };
  /// Takes in where the value's jump at `jump` says it ends.
  void NoteValueJump(std::int64_t jump, ValueBounds& bounds) const;
  /// How an operand of the value ends: at a test of it, as its last
  /// operand, or at its tail (which the cursor then skips).
  enum class OperandEnd { kTest, kValue, kTail };
  /// Runs an operand of the value at level `base` from pc_ on; `wholeEnd`
  /// is where the value ends as ClassifyJump found it.
  OperandEnd RunValueOperand(std::int64_t base, std::int64_t wholeEnd, const ValueBounds& bounds);
  /// Labels each jump of the value's leaves; `startOf` gives the leaf
  /// whose operand starts at a position.
  void LabelValueLeaves(std::vector<Leaf>& leaves, const std::unordered_map<std::int64_t, std::int64_t>& startOf,
                        const ValueBounds& bounds);
  /// `value`, the value of one test of `operand`, a jump `op` into the tail
  /// (to its true part when `toTrue`), as the tail makes it of a plain value.
  Expr* SingleTailTest(Expr* operand, Op op, bool toTrue, Expr* value);
  /// Whether the test jump at `pc`, which lands on the next instruction,
  /// is what `a and nil or v` (or `a or 1 and v`) leaves of a value.
  bool ErasedConstantTest(std::int64_t pc);
  /// The last of the tests from the one at `pc` on whose jumps land right
  /// after it or where a later one starts (`a or (b and c) or 1 and v`), or
  /// -1; `jumps` and `labels` receive the tests' jumps and their labels,
  /// `other` the labels of a second reading where there is one.
  std::int64_t ErasedChainEnd(std::int64_t pc, std::vector<std::int64_t>* jumps = nullptr,
                              std::vector<std::int64_t>* labels = nullptr, std::vector<std::int64_t>* other = nullptr);
  /// Builds that value, from the jump at pc_ on.
  void ErasedConstantValue();
  /// Whether the first instruction from `from` on that reads the value in
  /// `slot` makes it part of a larger value (a call of it, an index, an
  /// operator, a table's items), rather than taking it.
  bool BuildsOnValueAt(std::int64_t slot, std::int64_t from) const;
  /// The first instruction that names string constant `k`, or -1.
  std::int64_t FirstNamedAt(std::int64_t k);
  /// For the test from `from` to its jump at `pc` to the next instruction,
  /// and the stores that end at `consumer`: 1 when the order in which the
  /// compiler numbered the names shows `T = a and nil or v`, -1 when it
  /// shows `if a then end T = v`, 0 when it fits both or neither.
  int NamingOrder(std::int64_t from, std::int64_t pc, std::int64_t consumer);
  /// Whether a global's upvalue that the test reads is read again, as a
  /// new upvalue, after a store that names that global.
  bool UpvalueNamedAgainAfter(std::int64_t from, std::int64_t pc, std::int64_t consumer);
  /// Pops the operands of the jump at `pc` and gives the leaf's test.
  Expr* LeafCondition(std::int64_t pc);
  /// Runs expression code from pc_ until the leaf jump `jump` (exclusive).
  void RunOperand(std::int64_t jump);
  /// `nilBack`: a JMP there back to this place is nil's test too.
  std::int64_t NextTestJump(std::int64_t from, std::int64_t base, bool skipValues, bool nilLeaves = false,
                            std::int64_t nilBack = -1);
  /// Whether the JMP back at `head`, a loop's start, may be nil's test of
  /// that loop: it goes where the loop's exit leads, through the JMP back
  /// of a loop around it (`while g do while nil and h do end end`).
  bool NilTestToOuterHead(std::int64_t head) const;
  /// The and/or tree of leaves whose jumps carry abstract labels; a test's
  /// last jump falls through to its true exit, a value's to its tail's nil.
  /// Adds the leaf of a constant whose test left no code where a jump of
  /// an and/or value goes to the next instruction, if a reading fits.
  void EraseInValue(std::vector<Leaf>& leaves);
  /// `fits` receives whether every leaf's text gives its jump back (else
  /// the text is written without any `not (...)`).
  Expr* BuildCondition(std::vector<Leaf>& leaves, bool* fits = nullptr);
  /// One and/or of a test's leaves, or one leaf, as BuildAndOr reads them
  /// from the labels.
  struct LogicNode {
    std::int64_t left = -1, right = -1;  ///< operands of an and/or; -1 for a leaf
    bool isAnd = false;
    bool values = false;  ///< a value leaves through it: no `not (...)` may hold it
    Expr* text[2] = {};   ///< a leaf's text where no `not (...)` holds it, and its negation
    /// A leaf: whether its text, negated (p) and under w groups' NOTs, gives its jump back.
    bool fits[2][3] = {};
    int cost[2][3] = {};  ///< the fewest `not`s (of leaves or `not (...)`) that make it fit so
    int wrap[2][3] = {};  ///< whether the group is then written `not (...)`
    int compared = -1;    ///< the polarity whose text is a bare number that may read `c ~= nil`
  };
  /// The fewest `not`s for every node, children before parents;
  /// `never` where none fits.
  static void ComputeCosts(std::vector<LogicNode>& nodes, int never);
  /// The and/or of the leaves in `r`, whose labels are `labels`, into
  /// `nodes`; gives its index there.
  std::int64_t BuildAndOr(const std::vector<std::int64_t>& labels, const std::vector<Leaf>& leaves, LeafRange r,
                          int depth, std::vector<LogicNode>& nodes);
  /// The node of one leaf that jumps to `label` out of the range `r`;
  /// `last`: it ends the whole test.
  void LeafNode(const Leaf& leaf, std::int64_t label, const LeafRange& r, bool last, LogicNode& n);
  /// Whether `text[p]`, the test of `leaf` (p = 1: negated), gives its
  /// jump back under `groupNots` NOTs of groups it ends.
  bool LeafFits(const Leaf& leaf, Expr* const text[2], int p, int groupNots) const;
  /// The text of node `top` with polarity p (1: its negation) under w
  /// groups' NOTs; `ignore` writes it without any `not (...)`.
  Expr* WriteAndOr(const std::vector<LogicNode>& nodes, std::int64_t top, int p, int w, bool ignore, int depth);
  /// Whether BuildAndOr can make an and/or of the leaves in `r`.
  bool FitsAndOr(const std::vector<std::int64_t>& labels, LeafRange r, int depth);
  /// `e`, the test of the last leaf, a jump into a value's tail, as the
  /// tail makes it of a plain value; `toTrue`: the jump goes to the true exit.
  Expr* LastTailTest(const Leaf& leaf, bool toTrue, Expr* e);
  /// Runs the operands of the test whose jumps are `jumps` (from pc_ on) and
  /// labels each jump: `outside` maps a landing place outside the test to
  /// kTrueLabel or kFalseLabel, or gives -1 for a place inside it.
  std::vector<Leaf> TestLeaves(const std::vector<std::int64_t>& jumps,
                               const std::function<std::int64_t(std::int64_t)>& outside,
                               const ErasedLeaf* erased = nullptr);
  /// Whether leaves with these labels form an and/or expression.
  bool ValidTest(const std::vector<std::int64_t>& labels);

  // ---- statement recovery (statements.cc, stores.cc)
  void Emit(BlockCtx& bc, Stmt* s);
  /// Ends a block statement whose code runs up to `end`.
  void Finish(Stmt* s, std::int64_t end);
  /// Declares every value above the active locals up to `upto` as new locals.
  void DeclarePending(BlockCtx& bc, std::int64_t upto);
  void DeclareRecordsAt(BlockCtx& bc);
  void DeclareLocals(BlockCtx& bc, std::int64_t count, const std::vector<std::string>& names);
  /// Closes the `count` newest locals of `bc` with the POP at `pop`.
  void CloseLocals(BlockCtx& bc, std::int64_t pop, std::int64_t count);
  void Assignment(BlockCtx& bc);
  /// After an assignment whose last store, at pc_ - 1, folded a POP of
  /// `closing` locals: closes them, or takes the jump at pc_ as a break.
  void CloseFoldedPop(BlockCtx& bc, std::int64_t closing);
  void PopStatement(BlockCtx& bc);
  void ReturnStatement(BlockCtx& bc);
  /// Whether the POP of `u` values at pc_, fewer than those above the
  /// locals, drops values of a list (`x = 1, 2`) rather than closing locals.
  bool DropsValues(std::int64_t u) const;
  /// Whether the POP of `u` values at pc_ closes locals that a call's
  /// results started, rather than dropping values of a list.
  bool ClosesLocalsOfCall(std::int64_t u) const;
  /// Whether the JMP at `jump`, after a POP of `pops` locals, is a break.
  bool IsBreakAfterPop(const LoopInfo& loop, std::int64_t jump, std::int64_t pops) const;
  void CallStatement(BlockCtx& bc);
  std::vector<Expr*> ValuesOf(std::vector<Entry>& entries);
  DebugComments TakeDebug(std::int64_t upto);
  std::string LocalName(std::int64_t slot) const;

  // ---- block recovery: the walk over a block and second readings (blocks.cc)
  /// Recovers the statements of the code from pc_ up to bc.end into bc.out.
  void RecoverBlock(BlockCtx& bc);
  /// One statement of `bc` at pc_ (a loop, or what Step reads).
  void ReadStatement(BlockCtx& bc);
  /// Whether the code at `pc` jumps (or is jumped back to) before the stack
  /// is back at its level there.
  bool MayJump(std::int64_t pc) const;
  /// Writes the main body's statements that nothing can change any more.
  void Flush(BlockCtx& bc);
  void Step(BlockCtx& bc);
  /// Whether what takes the values below level(pc) first is an operation
  /// that pops them as its operands (a call, a return, a table's items, a
  /// store), or a POP that drops them: no statement ends between them and
  /// `pc`.
  bool TakenBelow(std::int64_t pc) const;
  /// Whether an else part `bc` ends at `pc` (with only locals on the stack).
  bool StopsAt(const BlockCtx& bc, std::int64_t pc) const;
  void SubBlock(BlockCtx& parent, BlockCtx& child, Block& out);
  bool IsExit(const BlockCtx& bc, std::int64_t target) const;
  std::vector<std::int64_t> ExitsAfter(const BlockCtx& parent, std::int64_t end) const;
  bool IsLoopExit(const LoopInfo& loop, std::int64_t target) const;
  void Jump(BlockCtx& bc);
  /// Whether the JMP at pc_ is the escape of an `if 1 then` (whose test
  /// left no code) over an else part, the last statement of `bc` its then part.
  bool EscapeOfIfOne(const BlockCtx& bc) const;
  /// Reads that if from its escape on.
  void IfOneWithElse(BlockCtx& bc);
  /// The state a second reading of some code starts again from.
  struct Snapshot {
    ReadingState state;
    std::int64_t names = 0;  ///< locals named so far
    /// Of the block being read: its declarations and statements so far.
    std::vector<std::size_t> declaredAt;
    std::size_t outSize = 0;
    bool terminated = false;
  };
  Snapshot Save(const BlockCtx& bc) const;
  /// Save into `snap`, whose room is used again.
  void SaveInto(Snapshot& snap, const BlockCtx& bc) const;
  void Restore(const Snapshot& snap, BlockCtx& bc);
  /// Reads some code with `read`. When that reading is a guess and a
  /// second reading is left, a failed one is undone and gives false, so
  /// the caller can read the code another way; otherwise it throws on.
  bool TryReading(BlockCtx& bc, bool guess, const std::function<void()>& read);
  /// Second readings left: a wrong guess about a test's length is read
  /// again with a shorter test, but never without bound. The number is
  /// given again wherever no guess is open.
  static constexpr std::int64_t kSecondReadings = 256;
  std::int64_t retries = kSecondReadings;
  std::int64_t openGuesses_ = 0;  ///< readings under way that may be undone
  /// While an if where no guess is open is first read without looking for
  /// constants whose test left no code (IfStatement).
  bool quickIf_ = false;
  /// The failed guess that read furthest since the outermost if began: an
  /// if none of whose readings fits names its cause (IfStatement).
  struct GuessFailure {
    std::int64_t pc = -1;
    std::string reason;
  } furthestGuess_;
  /// StoreItems' copies of the items it keeps, made again after the arena takes their nodes back.
  std::vector<Expr> storedItems_;

  // ---- if statements (if_statements.cc)
  /// The label of a test's jump to `x` when its true exit is `t` and its
  /// false exit `f`: kTrueLabel, kFalseLabel, or -1 for a place inside it.
  std::int64_t TestExit(std::int64_t x, std::int64_t t, std::int64_t fx, bool falseDirect = false,
                        bool trueDirect = false) const;
  /// Whether the jump at `jump` to the next instruction may be that of
  /// `c or 1`, whose constant's test left no code.
  bool OrOneTest(std::int64_t jump) const;
  /// Whether a jump threaded through the JMPs from `from` on may land at `x`.
  bool OnJumpWay(std::int64_t x, std::int64_t from) const;
  /// Whether one of `jumps` lands on `fx` itself, not threaded past it.
  bool LandsDirectly(const std::vector<std::int64_t>& jumps, std::int64_t fx) const;
  void IfStatement(BlockCtx& bc);
  /// Reads the if at pc_; `search`: where no test fits, a constant whose
  /// test left no code is looked for.
  void ReadIf(BlockCtx& bc, bool search);
  /// `mustFit`: fails where the operands' texts cannot give the jumps back.
  void IfWithTest(BlockCtx& bc, std::vector<std::int64_t> jumps, std::int64_t n, const ErasedLeaf* erased = nullptr,
                  bool mustFit = false);
  /// The then and else parts of the if `s` whose test ends at `t` and
  /// whose false exit is `fx`.
  /// `threadedThen`: a jump of the test was threaded through the JMP the
  /// then part starts with.
  void IfParts(BlockCtx& bc, Stmt* s, std::int64_t t, std::int64_t fx, bool threadedThen = false);
  /// The if `s` without an else part (or an empty one, which the outer if
  /// keeps), whose test `leaves` is an and whose operands start on later
  /// lines, as ifs inside each other.
  void NestAtLineBreaks(Stmt* s, const std::vector<Leaf>& leaves);
  /// Whether the JMP at `jmp`, which lands at `after`, may be a break of
  /// the loop `bc` is in.
  bool BreakTarget(const BlockCtx& bc, std::int64_t jmp, std::int64_t after) const;
  /// The then part of `s` from `t` to `end`, which must be one break.
  void ThenBreak(BlockCtx& bc, Stmt* s, std::int64_t t, std::int64_t end, bool threadedThen);
  /// The else part of `s` from `start` on, whose escape lands at `after`.
  void ElsePart(BlockCtx& bc, Stmt* s, std::int64_t start, std::int64_t after, bool threaded);
  /// `if nil then ... end` from the JMP at pc_.
  void NilIf(BlockCtx& bc);
  /// The `if nil then` just read, holding only an if, after the statement
  /// before it: that statement and the if as `if 1 then ... elseif`.
  void ElseIfOfIfOne(BlockCtx& bc);
  /// Labels of a test's jumps; empty when one lands where no test goes.
  /// `alwaysTrue` marks the jumps of `c or 1`.
  /// With `erased`, the labels hold that leaf too.
  std::vector<std::int64_t> TestLabels(const std::vector<std::int64_t>& jumps,
                                       const std::function<std::int64_t(std::int64_t)>& outside,
                                       std::vector<bool>* alwaysTrue = nullptr, const ErasedLeaf* erased = nullptr);
  /// The false exit of the test made of the first n of `jumps`.
  std::int64_t FalseExitOf(const std::vector<std::int64_t>& jumps, std::size_t n) const;
  /// How many of `jumps` form the test of a block whose false exit
  /// `acceptExit(F, T)` allows; 0 when none do.
  /// With `erased`, only tests holding one constant whose test left no
  /// code are read, and those that fit are given there.
  std::int64_t ChooseTest(const std::vector<std::int64_t>& jumps,
                          const std::function<bool(std::int64_t, std::int64_t)>& acceptExit,
                          std::size_t below = SIZE_MAX, std::vector<ErasedLeaf>* erased = nullptr);
  /// Where in `part` a constant of erased test makes the jumps form a
  /// test: the first few readings.
  std::vector<ErasedLeaf> ErasedReadings(const std::vector<std::int64_t>& part,
                                         const std::function<std::int64_t(std::int64_t)>& outside);
  /// Whether one of `jumps` lands on a JMP that `withNil` takes as nil's test.
  bool LandsOnNilTest(const std::vector<std::int64_t>& jumps, const std::vector<std::int64_t>& withNil) const;

  // ---- while, repeat and break (loops.cc)
  bool TryLoop(BlockCtx& bc);
  bool InsideLaterLoop(std::int64_t head, std::int64_t q) const;
  /// The first instruction whose jump lands forward on `pc`, or -1.
  std::int64_t FirstJumpTo(std::int64_t pc);
  bool HasTestEndingAt(std::int64_t head, std::int64_t q);
  /// Whether a loop from `head` whose last jump is at `q` holds a break;
  /// `threadedToo` also takes a JMP threaded through a JMP after it.
  bool HoldsBreak(std::int64_t head, std::int64_t q, bool threadedToo = true);
  struct JmpsByTarget;
  const JmpsByTarget& Jmps();
  /// Whether `list` (of Jmps()) holds a JMP in [from, to) that lands on `target`.
  bool JmpIn(const std::vector<std::pair<std::int32_t, std::int32_t>>& list, std::int64_t target, std::int64_t from,
             std::int64_t to) const;
  /// The first JMP in [from, to) that lands on `to` and starts a loop whose
  /// jump back comes from `to` or later: a break a jump to its place was
  /// threaded through; -1 for none.
  std::int64_t BreakStartingLoop(std::int64_t from, std::int64_t to);
  /// Whether a JMP in [from, to) goes to `exit`: a break of a loop ending there.
  bool BreaksTo(std::int64_t from, std::int64_t to, std::int64_t exit) const;
  /// The jumps of a repeat's test from `from` on, whose loop starts at
  /// `head` and whose last jump is at `q`; `pastNext` goes on after a
  /// JMPF to the next instruction (a constant whose test left no code).
  std::vector<std::int64_t> UntilTestJumps(std::int64_t from, std::int64_t head, std::int64_t q,
                                           bool pastNext = false);
  void WhileLoop(BlockCtx& bc, std::int64_t head, std::int64_t back);
  /// Whether the JMP at `pc` took along the exit of a while or repeat loop
  /// that ends right before it, threaded on backwards (a break's, never
  /// nil's test).
  bool TakesLoopExitBefore(std::int64_t pc) const;
  /// With `erased`, the test holds that constant and must give its jumps
  /// back. `farExit`: the last jump lands on the body, and the false exit
  /// is where an earlier one leaves.
  void WhileWithTest(BlockCtx& bc, std::int64_t head, std::int64_t back, LoopInfo& loop,
                     const std::vector<std::int64_t>& jumps, std::int64_t n, const ErasedLeaf* erased = nullptr,
                     bool farExit = false);
  /// `while not a do if b then break end` becomes `while 1 do if a or b then break end`.
  void WhileOneAroundBreakTest(Stmt& s);
  void RepeatLoop(BlockCtx& bc, std::int64_t head, std::int64_t back);
  /// The repeat loop whose test starts at `from` or later; `strict`: fails
  /// when the test's text would not give its jumps back. `found` receives
  /// where the test was found to start. With `erased` set, the test holds
  /// a constant whose test left no code, in the reading of that number.
  void RepeatWithTest(BlockCtx& bc, std::int64_t head, std::int64_t back, std::int64_t from, bool strict,
                      std::int64_t& found, std::optional<std::size_t> erased = std::nullopt);
  /// The readings of the repeat test of `jumps` (from the loop at `head`,
  /// whose last jump is at `back`) with a constant whose test left no code.
  std::vector<ErasedLeaf> ErasedUntilReadings(const std::vector<std::int64_t>& jumps, std::int64_t head,
                                              std::int64_t back, const LoopInfo* loop);
  /// Where the test of the repeat loop whose last jump back is `back`
  /// ends: past it where a constant's erased test left jumps of the
  /// operands before it to the loop's exit there.
  std::int64_t UntilTail(std::int64_t head, std::int64_t back);
  /// Whether the test of the repeat loop `bc` starts at `at`.
  bool UntilStartsAt(std::int64_t at, const BlockCtx& bc);
  /// Finds the loops `repeat ... until 1` leaves no trace of but the POP,
  /// JMP and PUSHNIL of their breaks, by where they may start.
  void FindUntilOneLoops();
  /// A break that pops no locals is a bare JMP, shown as one only when it
  /// fits no block: the JMP at `j` then gives such a loop one more place
  /// to start, earlier each time it is asked. False when none is left.
  bool NoteBareBreak(std::int64_t j);
  /// Where such a loop shown by the break at `j` may end.
  std::vector<std::int64_t> UntilOneEnds(std::int64_t j) const;
  /// Drops the ends that would cut a loop starting in [from, to).
  void DropCutLoops(std::int64_t from, std::int64_t to, std::vector<std::int64_t>& ends) const;
  /// Reads such a loop that starts at pc_; false when none fits.
  bool TryUntilOne(BlockCtx& bc);
  /// `repeat ... until 1` from pc_ to `end`, where its breaks land.
  void UntilOneLoop(BlockCtx& bc, std::int64_t end);
  /// The break whose JMP is at pc_, after a POP of `pops` locals (folded
  /// into the SETTABLE before when `folded`).
  /// `labelled`: a label kept the POP before it from folding into a store.
  void Break(BlockCtx& bc, std::int64_t pops, bool folded = false, bool labelled = false);

  // ---- for loops (for_loops.cc)
  void ForLoop(BlockCtx& bc, bool generic);
  /// Names the chunk's local records give the control slots of a for loop
  /// whose body starts at `start`; they are then taken.
  std::vector<std::string> TakeControlRecords(std::int64_t start);
  /// The body of the for loop `s` from pc_ up to its FORLOOP at `end`;
  /// `prep` is its FORPREP.
  void ForBody(BlockCtx& bc, Stmt* s, std::int64_t prep, std::int64_t end);

  /// Whether a statement at pc_ stands where the erased constant of an
  /// `if 1 then` takes the open slot; the slot is then taken.
  bool TakeErasedSlot() ;
  /// Notes the slot made by the constant test of `s`, a statement at the
  /// active locals.
  void NoteConstantTest(const Stmt& s);
  /// `if 1 then` around `s`, which takes the open slot.
  Stmt* InIfOne(Stmt* s);
  /// `if 1 then end` at pc_, the end of `bc`, which takes it.
  void IfOneAtEnd(BlockCtx& bc);

  /// Stops the translation at the instruction at pc_.
  [[noreturn]] void Fail(const std::string& reason) const;
  [[noreturn]] void FailTooDeep(const std::string& reason) const;
  /// The translation ran out of stack: names the nesting that took it, the
  /// blocks open or the `groups` and/or groups inside each other.
  [[noreturn]] void FailOutOfStack(std::int64_t groups) const;
  /// Parameters, then `arg` of a vararg function, are the first locals.
  void DeclareParameters();
  /// Files the local records that parameters do not take by where they start.
  void IndexLocalRecords();
  /// Stops it at the instruction at `pc`.
  [[noreturn]] void FailAt(std::int64_t pc, const std::string& reason);

  const clsTF& f;
  ChunkContext& chunk;
  CodeAnalysis code;
  NameScheme names;
  std::vector<std::string> upvalues;
  bool hasRecords = false;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> recordsAt;  ///< local records by start, parameters aside
  const std::vector<std::int64_t>& RecordsAt(std::int64_t pc) const;
  std::unordered_map<std::int64_t, Scan> scans;
  /// A `repeat ... until 1` that may be there: where it ends, and where
  /// the break that shows it jumps.
  struct UntilOne {
    std::int64_t end = 0;
    std::int64_t breakTarget = 0;
    bool operator==(const UntilOne&) const = default;
  };
  /// Such loops by where they may start, the longest first.
  std::unordered_map<std::int64_t, std::vector<UntilOne>> untilOneAt;
  /// Per JMP read as such a bare break: the earliest start given so far.
  std::unordered_map<std::int64_t, std::int64_t> bareBreakStarts_;
  /// Statements read again for a bare break found while reading them.
  static constexpr std::int64_t kBareBreakRereads = 16;
  std::int64_t bareBreakRereads_ = kBareBreakRereads;
  /// The JMPs that fit no block while the statement was read.
  std::vector<std::int64_t> bareBreaks_;
  std::vector<std::int64_t> firstNamed_;  ///< FirstNamedAt by constant; empty until asked
  /// Where each named string constant is first named, in code order, and
  /// the code's size last; empty until NamingOrder asks.
  std::vector<std::int64_t> namedStarts_;
  std::optional<std::unordered_map<std::int32_t, std::int32_t>> firstJumpTo_;  ///< FirstJumpTo, made when first asked
  /// The JMPs as (target, place), sorted: all of them, those no jump lands
  /// right after, and those at a loop's head; made when Jmps() is first asked.
  struct JmpsByTarget {
    std::vector<std::pair<std::int32_t, std::int32_t>> all, bare, heads;
  };
  std::optional<JmpsByTarget> jmpsByTarget_;
  BlockCtx* current = nullptr;  ///< the innermost block being recovered
  /// An elseif chain past kChainDepth is read in a loop, not by recursion:
  /// the if that fills the else block `chainBlock_` leaves its own else part
  /// in `chainNext_` for that loop to read.
  struct ChainPart {
    BlockCtx* parent = nullptr;
    Stmt* s = nullptr;
    std::int64_t start = 0;
    std::int64_t after = 0;
    bool threaded = false;
  };
  BlockCtx* chainBlock_ = nullptr;
  std::optional<ChainPart> chainNext_;
  BlockCtx* top_ = nullptr;     ///< the function's body while it is recovered
  /// Where the body's last complete statement ends, and how many statements
  /// it then held: what is kept when the translation stops.
  std::int64_t resumePc_ = 0;
  std::int64_t cleanAt_ = 0;  ///< where the stack last held only the active locals
  std::size_t resumeSize_ = 0;
  /// The compiler counts the nil of `x == nil` and `x ~= nil` in the stack
  /// size although it emits no PUSHNIL for it. When the size says such a nil
  /// was the highest value, tests of a value at this level are written that
  /// way (else -1).
  std::int64_t nilLevel = -1;
  FunctionAst* fn_ = nullptr;
  FunctionAst* main_ = nullptr;
};

}  // namespace tavik
