#include "random_program.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace tavik::test {
namespace {

using Node = ProgramNode;
using Kind = ProgramNode::Kind;
using Role = ProgramNode::Role;

Node Text(std::string text, Role role = Role::None) {
  Node n;
  n.kind = Kind::Text;
  n.role = role;
  n.text = std::move(text);
  return n;
}

Node Seq(std::vector<Node> kids, Role role = Role::None) {
  Node n;
  n.kind = Kind::Seq;
  n.role = role;
  n.kids = std::move(kids);
  return n;
}

Node List(std::string separator, std::vector<Node> kids) {
  Node n;
  n.kind = Kind::List;
  n.text = std::move(separator);
  n.kids = std::move(kids);
  return n;
}

Node MakeBlock(std::vector<Node> statements) {
  Node n;
  n.kind = Kind::Block;
  n.kids = std::move(statements);
  return n;
}

Node Expr(std::vector<Node> kids) { return Seq(std::move(kids), Role::Expression); }
Node Stat(std::vector<Node> kids) { return Seq(std::move(kids), Role::Statement); }

// Names locals are given; some are also used as globals, so `local t = t`
// and globals shadowed by locals come up.
constexpr std::array<std::string_view, 16> kLocalNames = {"a", "b", "c", "x", "y", "z", "i", "j",
                                                          "k", "v", "n", "s", "t", "u", "w", "p"};
// Global names; those not in kLocalNames can never be hidden by a local.
constexpr std::array<std::string_view, 12> kGlobalNames = {"f",   "g",   "h",     "G",    "print", "obj",
                                                           "tbl", "t",   "x",     "y",    "count", "data"};
constexpr std::array<std::string_view, 4> kPureGlobals = {"f", "g", "print", "tbl"};
constexpr std::array<std::string_view, 9> kFieldNames = {"x", "y", "n", "name", "f", "m", "next", "value", "self"};
// Keys that must stay bracketed strings: keywords, non-names, an empty key.
constexpr std::array<std::string_view, 8> kOddKeys = {"\"end\"", "\"and\"",  "\"nil\"", "\"1x\"",
                                                      "\"a b\"", "\"\"",      "\"x\"",   "\"while\""};
constexpr std::array<std::string_view, 15> kIntegers = {"0",  "1",        "2",        "3",        "7",
                                                        "10", "100",      "255",      "33554431", "33554432",
                                                        "40000000", "2147483647", "4294967296", "65536", "12"};
constexpr std::array<std::string_view, 10> kFloats = {"1.5",   "0.1",  "3.25",      "1e100",        "2.5e-5",
                                                      "0.333333333333333", "12345.678", "1e308", "1e-300", "0.5"};
constexpr std::array<std::string_view, 15> kStrings = {
    "\"a\"",       "\"hello world\"", "\"\"",           "\"x\\ny\"",     "'single'",
    "\"q\\\"uote\"", "\"back\\\\slash\"", "\"\\t\\r\"", "\"\\001\\255\"", "[[long\nstring]]",
    "\"end\"",     "\"%d items\"",    "'it\\'s'",     "\"a\\000b\"",   "\"]]\""};

/// One function being generated: its active locals and what its body may use.
struct Function {
  Function* parent = nullptr;
  std::vector<std::string> locals;  ///< active locals, innermost last
  std::vector<std::string> upvalues;
  int upvalue_uses = 0;  ///< `%name`s written in the body
  bool main = false;
  bool vararg = false;
  int loops = 0;  ///< loops around the current point within this function
  int level = 0;  ///< 0 for the main chunk
};

class Generator {
 public:
  Generator(std::uint64_t seed, const GeneratorOptions& options) : state_(seed * 2 + 1), options_(options) {
    for (int i = 0; i < 4; ++i) Next();
  }

  Node Program() {
    Function main;
    main.main = true;
    fn_ = &main;
    budget_ = options_.statements;
    std::vector<Node> statements;
    while (budget_ > 0) statements.push_back(Statement(options_.depth));
    if (Chance(0.2)) statements.push_back(Return(2));
    return MakeBlock(std::move(statements));
  }

 private:
  // splitmix64: the same sequence on every platform and standard library.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  bool Chance(double p) { return static_cast<double>(Next() % 1000000) < p * 1000000.0; }
  template <typename C>
  std::string Pick(const C& c) {
    return std::string(c[static_cast<std::size_t>(Int(0, static_cast<int>(c.size()) - 1))]);
  }
  // An index chosen by weight; a weight of 0 is never chosen.
  int Weighted(std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights) total += w;
    int r = Int(0, total - 1);
    int i = 0;
    for (int w : weights) {
      if (r < w) return i;
      r -= w;
      ++i;
    }
    return 0;
  }

  static bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // A plain name outside the current function's locals is a global only if
  // no enclosing function has it as an active local either.
  bool UsableAsGlobal(const std::string& name) const {
    if (Contains(fn_->locals, name)) return true;  // it reads the local, which is fine too
    for (const Function* f = fn_->parent; f; f = f->parent)
      if (Contains(f->locals, name)) return false;
    return true;
  }

  // `%name` is refused for a local of this function and for a local of any
  // function further out than the enclosing one.
  bool UsableAsUpvalue(const std::string& name) const {
    if (Contains(fn_->locals, name)) return false;
    if (Contains(fn_->parent->locals, name)) return true;
    for (const Function* f = fn_->parent->parent; f; f = f->parent)
      if (Contains(f->locals, name)) return false;
    return true;
  }

  std::string GlobalName() {
    for (int tries = 0; tries < 4; ++tries) {
      std::string name = Pick(kGlobalNames);
      if (UsableAsGlobal(name) && !Contains(fn_->locals, name)) return name;
    }
    return Pick(kPureGlobals);
  }
  std::string LocalName() { return Pick(kLocalNames); }
  bool HasLocals() const { return !fn_->locals.empty(); }
  std::string SomeLocal() {
    return fn_->locals[static_cast<std::size_t>(Int(0, static_cast<int>(fn_->locals.size()) - 1))];
  }

  // `%name`: a local of the enclosing function or a global, never a local of
  // this function. The compiler may give one global name several upvalues
  // (a string constant is found again through a hint that the uses of the
  // name in a nested function move), so only 32 are written per function,
  // the limit on its upvalues.
  bool CanUseUpvalue() const { return !fn_->main && fn_->upvalue_uses < 32; }
  std::string Upvalue() {
    ++fn_->upvalue_uses;
    if (fn_->upvalues.size() >= 24) return fn_->upvalues[static_cast<std::size_t>(Int(0, 23))];
    std::string name;
    const std::vector<std::string>& outer = fn_->parent->locals;
    for (int tries = 0; tries < 4 && name.empty(); ++tries) {
      std::string candidate = !outer.empty() && Chance(0.7)
                                  ? outer[static_cast<std::size_t>(Int(0, static_cast<int>(outer.size()) - 1))]
                                  : Pick(kGlobalNames);
      if (UsableAsUpvalue(candidate)) name = candidate;
    }
    if (name.empty()) name = Pick(kPureGlobals);
    if (!Contains(fn_->upvalues, name)) fn_->upvalues.push_back(name);
    return "%" + name;
  }

  // A name to read: a local, a global or an upvalue.
  std::string ReadName() {
    switch (Weighted({HasLocals() ? 6 : 0, 4, CanUseUpvalue() ? 3 : 0})) {
      case 0: return SomeLocal();
      case 1: return GlobalName();
      default: return Upvalue();
    }
  }
  // A name that may be assigned or start a function name: no upvalue.
  std::string WriteName() { return HasLocals() && Chance(0.55) ? SomeLocal() : GlobalName(); }

  // ---- expressions ----

  // A name, a constant (an empty table among them: never nil, never
  // folded) or `arg`. Without constant operands, no constant stands left of
  // an operator and no nil is an operand at all.
  Node Atom() {
    const bool constants = options_.constant_operands || left_ == 0;
    const bool nil = options_.constant_operands || operand_ == 0;
    switch (Weighted({nil ? 3 : 0, constants ? 6 : 0, constants ? 3 : 0, constants ? 5 : 0, HasLocals() ? 10 : 0, 6,
                      CanUseUpvalue() ? 4 : 0, fn_->vararg ? 3 : 0, options_.constant_operands ? 1 : 0})) {
      case 0: return Text("nil", Role::Expression);
      case 1: return Text(Pick(kIntegers), Role::Expression);
      case 2: return Text(Pick(kFloats), Role::Expression);
      case 3: return Text(Pick(kStrings), Role::Expression);
      case 4: return Text(SomeLocal(), Role::Expression);
      case 5: return Text(GlobalName(), Role::Expression);
      case 6: return Text(Upvalue(), Role::Expression);
      case 7: return Text(Chance(0.5) ? "arg" : "arg.n", Role::Expression);
      default: return Text("{}", Role::Expression);
    }
  }

  // `[` and the key: `[ [[s]] ]`, as `[[[` would start a long string.
  static Node Open(Node key) {
    const bool space = PrintProgram(key).starts_with("[");
    return Seq({Text(space ? "[ " : "["), std::move(key)});
  }

  Node Paren(Node e) { return Expr({Text("("), std::move(e), Text(")")}); }
  Node MaybeParen(Node e, double p) { return Chance(p) ? Paren(std::move(e)) : std::move(e); }

  // An operand, made with left_/operand_ telling Atom where it stands. The
  // operands are made one after the other (never as two arguments of one
  // call, whose order the compiler picks), so a seed gives one program.
  template <typename F>
  Node Operand(bool left, F make) {
    ++operand_;
    if (left) ++left_;
    Node n = make();
    if (left) --left_;
    --operand_;
    return n;
  }
  // A value that stands alone (an argument, a key, a table item): no operator
  // around it constrains it.
  template <typename F>
  Node Alone(F make) {
    const int left = left_, operand = operand_, plain = plain_;
    left_ = operand_ = plain_ = 0;
    Node n = make();
    left_ = left;
    operand_ = operand;
    plain_ = plain;
    return n;
  }
  // An operand of a comparison or of `not`: in everyday programs no
  // comparison, `not` or and/or of its own (`(a < b) == c`, `not not x`,
  // `not (x ~= nil)` as a value).
  template <typename F>
  auto Plain(F make) {
    return [this, make] {
      ++plain_;
      Node n = make();
      --plain_;
      return n;
    };
  }
  bool Logic() const { return options_.constant_operands || plain_ == 0; }

  template <typename L, typename R>
  Node Binary(L make_left, std::string op, R make_right) {
    Node l = Operand(true, make_left);
    Node r = Operand(false, make_right);
    return Expr({std::move(l), Text(" " + op + " "), std::move(r)});
  }

  std::string ArithOp() {
    static constexpr std::array<std::string_view, 5> ops = {"+", "-", "*", "/", "^"};
    return Pick(ops);
  }
  std::string CompareOp() {
    static constexpr std::array<std::string_view, 6> ops = {"==", "~=", "<", "<=", ">", ">="};
    return Pick(ops);
  }

  Node Minus(Node e) {
    // `- -1`, never `--1`, which starts a comment; an operand a reduction
    // may replace keeps its space too.
    const bool space = e.kind != Kind::Text || e.text.starts_with("-");
    return Expr({Text("-"), Text(space ? " " : ""), std::move(e)});
  }

  // Any one-value expression.
  Node Expression(int depth) {
    if (depth <= 0) {
      if (!Chance(0.15) || (!options_.constant_operands && left_ > 0)) return Atom();
      return Minus(Text(Chance(0.6) ? Pick(kIntegers) : Pick(kFloats), Role::Expression));
    }
    const auto sub = [this, depth](double paren) { return [this, depth, paren] { return MaybeParen(Expression(depth - 1), paren); }; };
    const auto test = [this, depth](double paren) { return [this, depth, paren] { return MaybeParen(Condition(depth - 1), paren); }; };
    const bool logic = Logic();
    const bool and_or = logic && options_.logic_depth > 0;
    switch (Weighted({40, 8, 4, logic ? 5 : 0, and_or ? 7 : 0, logic ? 3 : 0, 3, 3, 6, 3, 5, 3, fn_->level < 3 ? 2 : 0})) {
      case 0: return Atom();
      case 1: {
        const std::string op = ArithOp();
        return Binary(sub(0.25), op, sub(0.3));
      }
      case 2: {  // a concatenation chain, sometimes grouped
        const int n = Int(2, 4);
        Node e = Operand(true, sub(0.2));
        for (int i = 1; i < n; ++i) {
          Node r = Operand(false, sub(0.3));
          e = Expr({std::move(e), Text(" .. "), std::move(r)});
        }
        return e;
      }
      case 3: {
        const std::string op = CompareOp();
        return Binary(Plain(sub(0)), op, Plain(sub(0)));
      }
      case 4: {
        const std::string op = Chance(0.5) ? "and" : "or";
        return Binary(test(0.4), op, test(0.4));
      }
      case 5: {
        Node e = Operand(true, Plain(sub(0.5)));
        return Expr({Text("not "), std::move(e)});
      }
      case 6: return Minus(Operand(true, sub(0.5)));
      case 7: return Paren(Expression(depth - 1));
      case 8: return Call(depth - 1, false);
      case 9: return Call(depth - 1, true);
      case 10: return Indexed(depth - 1);
      case 11: return Table(depth - 1);
      default: return Alone([&] { return FunctionExpression(depth - 1); });
    }
  }

  // A value used as a test: and/or/not/comparisons nested, with constants
  // the compiler folds (`1 and`, `nil or`, `x == nil`).
  Node Condition(int depth) {
    depth = std::min(depth, options_.logic_depth);
    // Everyday programs test no constant (`if nil`, `until 1`); `while 1` is
    // made by While itself.
    const bool constants = options_.constant_operands;
    const bool logic = Logic();
    if (depth <= 0) {
      switch (Weighted({8, logic ? 6 : 0, logic ? 2 : 0, logic ? 2 : 0, constants ? 1 : 0, constants ? 1 : 0, 3})) {
        case 0: return constants ? Atom() : Operand(true, [this] { return Atom(); });
        case 1: {
          const std::string op = CompareOp();
          return Binary([this] { return Atom(); }, op, [this] { return Atom(); });
        }
        case 2:
        case 3: {
          Node name = Text(ReadName(), Role::Expression);
          return Expr({std::move(name), Text(Chance(0.5) ? " == " : " ~= "), Text("nil", Role::Expression)});
        }
        case 4: return Text("nil", Role::Expression);
        case 5: return Text("1", Role::Expression);
        default: {
          const bool method = Chance(0.3);
          return Call(0, method);
        }
      }
    }
    const auto sub = [this, depth](double paren) { return [this, depth, paren] { return MaybeParen(Expression(depth - 1), paren); }; };
    const auto test = [this, depth](double paren) { return [this, depth, paren] { return MaybeParen(Condition(depth - 1), paren); }; };
    switch (Weighted({logic ? 10 : 0, logic ? 10 : 0, logic ? 4 : 0, logic ? 5 : 0, 3, 3})) {
      case 0:
      case 1: {
        const std::string op = Weighted({1, 1}) == 0 ? "and" : "or";
        return Binary(test(0.45), op, test(0.45));
      }
      case 2: {
        Node e = Operand(true, Plain(test(0.7)));
        return Expr({Text("not "), std::move(e)});
      }
      case 3: {
        const std::string op = CompareOp();
        return Binary(Plain(sub(0.2)), op, Plain(sub(0.2)));
      }
      case 4: return Paren(Condition(depth - 1));
      default: return Condition(0);
    }
  }

  // Arguments of a call; the last one may be an open call.
  Node Arguments(int depth) {
    std::vector<Node> args;
    const int n = Weighted({3, 4, 3, 2, 1});
    for (int i = 0; i < n; ++i) {
      if (i + 1 == n && Chance(0.25)) {
        const bool method = Chance(0.3);
        args.push_back(Alone([&] { return Call(depth, method); }));
      } else {
        args.push_back(Alone([&] { return Expression(depth); }));
      }
    }
    return List(", ", std::move(args));
  }

  // Name or upvalue with up to two suffixes: something that may be called or indexed.
  Node Prefix(int depth) {
    return Alone([&] { return PrefixParts(depth); });
  }
  Node PrefixParts(int depth) {
    std::vector<Node> parts;
    parts.push_back(Text(ReadName()));
    const int suffixes = Weighted({5, 3, 1});
    for (int i = 0; i < suffixes; ++i) {
      switch (Weighted({5, 3, 2, 1})) {
        case 0: parts.push_back(Text("." + Pick(kFieldNames))); break;
        case 1: parts.push_back(Seq({Open(Expression(depth)), Text("]")})); break;
        case 2: parts.push_back(Seq({Text("("), Arguments(depth), Text(")")})); break;
        default: parts.push_back(Seq({Text(":" + Pick(kFieldNames) + "("), Arguments(depth), Text(")")})); break;
      }
    }
    return Seq(std::move(parts));
  }

  Node Call(int depth, bool method) {
    Node prefix = Prefix(depth);
    if (method) prefix = Seq({std::move(prefix), Text(":" + Pick(kFieldNames))});
    switch (Weighted({12, 1, 1})) {
      case 0: return Expr({std::move(prefix), Text("("), Arguments(depth), Text(")")});
      case 1: return Expr({std::move(prefix), Text(Chance(0.5) ? " " : ""), Text(Pick(kStrings))});
      default: return Expr({std::move(prefix), Table(depth)});
    }
  }

  Node Indexed(int depth) {
    Node prefix = Prefix(depth);
    switch (Weighted({5, 3, 1})) {
      case 0: return Expr({std::move(prefix), Text("." + Pick(kFieldNames))});
      case 1: {
        Node key = Alone([&] { return Expression(depth); });
        return Expr({std::move(prefix), Open(std::move(key)), Text("]")});
      }
      default: return Expr({std::move(prefix), Text("[" + Pick(kOddKeys) + "]")});
    }
  }

  Node Table(int depth) {
    return Alone([&] { return TableParts(depth); });
  }
  Node TableParts(int depth) {
    // List and record parts in either order; more than 62 list items or 31
    // pairs now and then, to cross a SETLIST/SETMAP flush.
    int nlist = Weighted({3, 4, 3, 2, 1});
    int nrec = Weighted({4, 3, 3, 1});
    if (depth >= 1 && Chance(0.015)) nlist = Int(60, 130);
    if (depth >= 1 && Chance(0.01)) nrec = Int(30, 40);
    std::vector<Node> list;
    for (int i = 0; i < nlist; ++i)
      list.push_back(nlist > 20 ? Atom() : i + 1 == nlist && Chance(0.2) ? Call(depth, false) : Expression(depth));
    std::vector<Node> record;
    for (int i = 0; i < nrec; ++i) {
      Node value = nrec > 20 ? Atom() : Expression(depth);
      switch (Weighted({5, 3, 1})) {
        case 0: record.push_back(Seq({Text(Pick(kFieldNames) + " = "), std::move(value)})); break;
        case 1: record.push_back(Seq({Open(Expression(depth)), Text("] = "), std::move(value)})); break;
        default: record.push_back(Seq({Text("[" + Pick(kOddKeys) + "] = "), std::move(value)})); break;
      }
    }
    std::vector<Node> parts;
    parts.push_back(Text("{"));
    const bool records_first = Chance(0.35);
    Node first = records_first ? List(", ", std::move(record)) : List(", ", std::move(list));
    Node second = records_first ? List(", ", std::move(list)) : List(", ", std::move(record));
    const bool has_first = !first.kids.empty(), has_second = !second.kids.empty();
    if (has_first) {
      parts.push_back(std::move(first));
      if (Chance(0.15)) parts.push_back(Text(","));
    }
    if (has_second || Chance(0.08)) {
      if (has_first || Chance(0.5)) parts.push_back(Text("; "));
      if (has_second) {
        parts.push_back(std::move(second));
        if (Chance(0.15)) parts.push_back(Text(","));
      }
    }
    parts.push_back(Text("}"));
    return Expr(std::move(parts));
  }

  // Parameters, the body in a function of its own, `end`.
  Node FunctionBody(int depth, bool method) {
    Function f;
    f.parent = fn_;
    f.level = fn_->level + 1;
    if (method) f.locals.push_back("self");
    std::vector<Node> params;
    const int n = Weighted({4, 4, 3, 2});
    for (int i = 0; i < n; ++i) {
      std::string name = LocalName();
      if (Contains(f.locals, name)) continue;
      f.locals.push_back(name);
      params.push_back(Text(name));
    }
    if (Chance(0.25)) {
      f.vararg = true;
      params.push_back(Text("..."));
      f.locals.push_back("arg");
    }
    Function* outer = fn_;
    fn_ = &f;
    const int saved_budget = budget_;
    budget_ = std::max(2, std::min(budget_, Int(1, 8)));
    Node body = Block(std::max(depth, 1), true);
    budget_ = saved_budget - 1;
    fn_ = outer;
    return Seq({Text("("), List(", ", std::move(params)), Text(")"), std::move(body), Text("end")});
  }

  Node FunctionExpression(int depth) { return Expr({Text("function"), FunctionBody(depth, false)}); }

  // Values of an assignment, `local` or `return`: any count, the last one
  // sometimes an open call, closures and tables among them.
  Node Values(int depth, int count) {
    std::vector<Node> values;
    for (int i = 0; i < count; ++i) {
      if (i + 1 == count && Chance(0.3)) {
        values.push_back(Call(depth, Chance(0.25)));
      } else {
        switch (Weighted({10, 2, 2, fn_->level < 3 ? 2 : 0})) {
          case 0: values.push_back(Expression(depth)); break;
          case 1: values.push_back(Condition(Int(1, 3))); break;
          case 2: values.push_back(Table(depth)); break;
          default: values.push_back(FunctionExpression(depth)); break;
        }
      }
    }
    return List(", ", std::move(values));
  }

  // ---- statements ----

  // Statements until the budget or the block's share of it is used; the
  // last one may be a return or, in a loop, a break.
  Node Block(int depth, bool function_body = false) {
    const std::size_t mark = fn_->locals.size();
    std::vector<Node> statements;
    const int n = function_body ? Int(0, 6) : Weighted({2, 5, 5, 4, 3, 2, 1});
    for (int i = 0; i < n && budget_ > 0; ++i) statements.push_back(Statement(depth - 1));
    const int tail = (Weighted({10, function_body ? 5 : 2, fn_->loops > 0 ? 4 : 0}));
    if (tail == 1) statements.push_back(Return(depth));
    if (tail == 2) statements.push_back(Stat({Text("break")}));
    fn_->locals.resize(mark);
    return MakeBlock(std::move(statements));
  }

  Node Return(int depth) {
    std::vector<Node> parts;
    parts.push_back(Text("return"));
    const int n = Weighted({3, 4, 2, 1});
    if (n > 0) {
      parts.push_back(Text(" "));
      parts.push_back(Values(std::max(depth, 1), n));
    }
    return Stat(std::move(parts));
  }

  Node Statement(int depth) {
    --budget_;
    const bool nest = depth > 0;
    const bool flow = nest && options_.control_flow;
    switch (Weighted({12, 14, fn_->locals.size() < 80 ? 12 : 0, flow ? 10 : 0, flow ? 4 : 0, flow ? 3 : 0,
                      flow ? 4 : 0, flow ? 3 : 0, nest ? 3 : 0, fn_->level < 3 ? 5 : 0, 1, fn_->loops > 0 ? 2 : 0})) {
      case 0: {
        const int call_depth = Int(1, 2);
        return Stat({Call(call_depth, Chance(0.25))});
      }
      case 1: return Assignment();
      case 2: return Local();
      case 3: return If(depth);
      case 4: return While(depth);
      case 5: return Repeat(depth);
      case 6: return NumericFor(depth);
      case 7: return GenericFor(depth);
      case 8: return Stat({Text("do"), Block(depth), Text("end")});
      case 9: return FunctionStatement(depth);
      case 10: return Stat({Text("do"), MakeBlock({Return(1)}), Text("end")});
      default: return Stat({Text("do"), MakeBlock({Stat({Text("break")})}), Text("end")});
    }
  }

  Node Target() {
    switch (Weighted({4, 4, 3})) {
      case 0:
        if (HasLocals()) return Text(SomeLocal());
        [[fallthrough]];
      case 1: return Text(GlobalName());
      default: {
        Node prefix = Prefix(1);
        if (Chance(0.6)) return Seq({std::move(prefix), Text("." + Pick(kFieldNames))});
        return Seq({std::move(prefix), Open(Expression(1)), Text("]")});
      }
    }
  }

  Node Assignment() {
    std::vector<Node> targets;
    const int n = (Weighted({6, 3, 2})) + 1;
    for (int i = 0; i < n; ++i) targets.push_back(Target());
    const int spread = Int(-1, 1);
    const int values = std::max(1, n + spread + (Chance(0.1) ? 2 : 0));
    return Stat({List(", ", std::move(targets)), Text(" = "), Values(Int(1, 3), values)});
  }

  Node Local() {
    std::vector<std::string> names;
    const int n = (Weighted({6, 3, 2, 1})) + 1;
    for (int i = 0; i < n; ++i) names.push_back(LocalName());
    int values = 0;
    if (!Chance(0.2)) {
      const int spread = Int(-1, 1);
      values = std::max(0, n + spread + (Chance(0.1) ? 2 : 0));
    }
    std::vector<Node> parts;
    std::vector<Node> name_nodes;
    for (const std::string& name : names) name_nodes.push_back(Text(name));
    parts.push_back(Text("local "));
    parts.push_back(List(", ", std::move(name_nodes)));
    // The values are read before the new names are active.
    if (values > 0) {
      parts.push_back(Text(" = "));
      parts.push_back(Values(Int(1, 3), values));
    }
    for (std::string& name : names) fn_->locals.push_back(std::move(name));
    return Stat(std::move(parts));
  }

  Node If(int depth) {
    std::vector<Node> parts;
    parts.push_back(Text("if "));
    // A constant test leaves no code (`if 1`) or a lone JMP (`if nil`).
    const bool constant = options_.constant_operands && Chance(0.1);
    parts.push_back(constant ? Text(Chance(0.5) ? "1" : "nil", Role::Expression) : Condition(Int(0, 4)));
    parts.push_back(Text(" then"));
    parts.push_back(Block(depth));
    // The elseif and else parts form a list, so a reduction may drop one.
    std::vector<Node> more_parts;
    const int elseifs = Weighted({6, 3, 1});
    for (int i = 0; i < elseifs; ++i) {
      Node cond = Condition(Int(0, 3));
      more_parts.push_back(Seq({Text("elseif "), std::move(cond), Text(" then"), Block(depth)}));
    }
    if (Chance(0.45)) {
      if (depth > 1 && Chance(0.25)) {
        // `else` starting with an `if` that more statements follow.
        const std::size_t mark = fn_->locals.size();
        std::vector<Node> statements;
        --budget_;
        statements.push_back(If(depth - 1));
        const int more = Int(1, 2);
        for (int i = 0; i < more; ++i) statements.push_back(Statement(depth - 2));
        if (fn_->loops > 0 && Chance(0.3)) statements.push_back(Stat({Text("break")}));
        fn_->locals.resize(mark);
        more_parts.push_back(Seq({Text("else"), MakeBlock(std::move(statements))}));
      } else {
        more_parts.push_back(Seq({Text("else"), Block(depth)}));
      }
    }
    parts.push_back(List("", std::move(more_parts)));
    parts.push_back(Text("end"));
    return Stat(std::move(parts));
  }

  Node LoopBody(int depth) {
    ++fn_->loops;
    Node body = Block(depth);
    --fn_->loops;
    return body;
  }

  Node While(int depth) {
    Node cond = Chance(0.12) ? Text(Chance(0.7) || !options_.constant_operands ? "1" : "nil", Role::Expression)
                             : Condition(Int(0, 4));
    return Stat({Text("while "), std::move(cond), Text(" do"), LoopBody(depth), Text("end")});
  }

  Node Repeat(int depth) {
    Node body = LoopBody(depth);  // its locals are gone before `until`
    const bool constant = Chance(0.1) && options_.constant_operands;
    Node cond = constant ? Text(Chance(0.5) ? "1" : "nil", Role::Expression) : Condition(Int(0, 4));
    return Stat({Text("repeat"), std::move(body), Text("until "), std::move(cond)});
  }

  Node NumericFor(int depth) {
    std::vector<Node> parts;
    std::vector<Node> range;
    range.push_back(Expression(Int(0, 2)));
    range.push_back(Expression(Int(0, 2)));
    if (Chance(0.4)) range.push_back(Expression(Int(0, 1)));
    const std::string name = LocalName();
    parts.push_back(Text("for " + name + " = "));
    parts.push_back(List(", ", std::move(range)));
    parts.push_back(Text(" do"));
    fn_->locals.push_back(name);
    parts.push_back(LoopBody(depth));
    fn_->locals.pop_back();
    parts.push_back(Text("end"));
    return Stat(std::move(parts));
  }

  Node GenericFor(int depth) {
    Node table = Expression(Int(0, 2));
    const std::string k = LocalName(), v = LocalName();
    fn_->locals.push_back(k);
    fn_->locals.push_back(v);
    Node body = LoopBody(depth);
    fn_->locals.resize(fn_->locals.size() - 2);
    return Stat({Text("for " + k + ", " + v + " in "), std::move(table), Text(" do"), std::move(body), Text("end")});
  }

  Node FunctionStatement(int depth) {
    std::string name = WriteName();
    bool method = false;
    switch (Weighted({4, 3, 3})) {
      case 0: break;
      case 1: name += "." + Pick(kFieldNames); break;
      default:
        name += ":" + Pick(kFieldNames);
        method = true;
        break;
    }
    return Stat({Text("function " + name), FunctionBody(depth, method)});
  }

  std::uint64_t state_;
  GeneratorOptions options_;
  Function* fn_ = nullptr;
  int budget_ = 0;
  int left_ = 0;     ///< operands being made that stand left of an operator
  int operand_ = 0;  ///< operands of an operator being made
  int plain_ = 0;    ///< operands of a comparison or `not` being made
};

void Print(const Node& n, int indent, std::string& out) {
  switch (n.kind) {
    case Kind::Text: out += n.text; break;
    case Kind::Seq:
      for (const Node& k : n.kids) Print(k, indent, out);
      break;
    case Kind::List:
      for (std::size_t i = 0; i < n.kids.size(); ++i) {
        if (i) out += n.text;
        Print(n.kids[i], indent, out);
      }
      break;
    case Kind::Block:
      for (const Node& k : n.kids) {
        out += "\n" + std::string(static_cast<std::size_t>(indent + 1) * 2, ' ');
        Print(k, indent + 1, out);
      }
      out += "\n" + std::string(static_cast<std::size_t>(indent) * 2, ' ');
      break;
  }
}

int Count(const Node& n) {
  int count = n.role == Role::Statement ? 1 : 0;
  for (const Node& k : n.kids) count += Count(k);
  return count;
}

// ---- reduction ----

// What an expression is replaced by last: a global no local hides (nil
// would steer the reduction into the compiler's constant folding).
constexpr const char* kPlain = "g";

struct Site {
  Node* node;
  Node* parent;
  std::size_t index;  ///< position among the parent's kids
};

void Collect(Node& n, Node* parent, std::size_t index, std::vector<Site>& out) {
  out.push_back({&n, parent, index});
  for (std::size_t i = 0; i < n.kids.size(); ++i) Collect(n.kids[i], &n, i, out);
}

std::vector<Site> Sites(Node& root) {
  std::vector<Site> out;
  Collect(root, nullptr, 0, out);
  return out;
}

// The nearest nodes of `role` (or blocks) below `n`, not below each other.
void Nearest(Node& n, bool blocks, std::vector<Node*>& out) {
  for (Node& k : n.kids) {
    if (blocks ? k.kind == Kind::Block : k.role == Role::Expression)
      out.push_back(&k);
    else
      Nearest(k, blocks, out);
  }
}

// How many different edits Edit() knows for the node at a site.
std::size_t EditCount(Site s) {
  std::size_t count = 0;
  const bool in_list = s.parent && (s.parent->kind == Kind::List || s.parent->kind == Kind::Block);
  if (in_list) ++count;  // drop it
  if (s.node->role == Role::Statement && s.parent && s.parent->kind == Kind::Block) {
    std::vector<Node*> blocks;
    Nearest(*s.node, true, blocks);
    count += blocks.size();  // splice a block in its place
    if (blocks.size() > 1) ++count;  // splice all of them, one after the other
  }
  if (s.node->role == Role::Expression) {
    std::vector<Node*> parts;
    Nearest(*s.node, false, parts);
    count += parts.size();  // an operand in its place
    if (!(s.node->kind == Kind::Text && s.node->text == kPlain)) ++count;
  }
  return count;
}

// Applies edit `which` (< EditCount) at the site.
void Edit(Site s, std::size_t which) {
  const bool in_list = s.parent && (s.parent->kind == Kind::List || s.parent->kind == Kind::Block);
  if (in_list) {
    if (which == 0) {
      s.parent->kids.erase(s.parent->kids.begin() + static_cast<std::ptrdiff_t>(s.index));
      return;
    }
    --which;
  }
  if (s.node->role == Role::Statement && s.parent && s.parent->kind == Kind::Block) {
    std::vector<Node*> blocks;
    Nearest(*s.node, true, blocks);
    if (which <= blocks.size() && (which < blocks.size() || blocks.size() > 1)) {
      // One block's statements, or (which == blocks.size()) all of them in order.
      std::vector<Node> statements;
      for (std::size_t b = 0; b < blocks.size(); ++b)
        if (b == which || which == blocks.size())
          for (Node& k : blocks[b]->kids) statements.push_back(std::move(k));
      auto& kids = s.parent->kids;
      kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(s.index));
      kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(s.index), std::make_move_iterator(statements.begin()),
                  std::make_move_iterator(statements.end()));
      return;
    }
    which -= blocks.size() + (blocks.size() > 1 ? 1 : 0);
  }
  std::vector<Node*> parts;
  Nearest(*s.node, false, parts);
  if (which < parts.size()) {
    Node part = std::move(*parts[which]);
    *s.node = std::move(part);
    return;
  }
  *s.node = Text(kPlain, Role::Expression);
}

}  // namespace

ProgramNode GenerateProgram(std::uint64_t seed, const GeneratorOptions& options) {
  return Generator(seed, options).Program();
}

std::string PrintProgram(const ProgramNode& program) {
  std::string out;
  if (program.kind == Kind::Block) {
    for (const Node& k : program.kids) {
      Print(k, 0, out);
      out += "\n";
    }
  } else {
    Print(program, 0, out);
  }
  return out;
}

int CountStatements(const ProgramNode& program) { return Count(program); }

ProgramNode ReduceProgram(ProgramNode program, const std::function<bool(const std::string&)>& still_fails,
                          int max_tries) {
  int tries = 0;
  bool changed = true;
  while (changed && tries < max_tries) {
    changed = false;
    // Sites in listing order: whole statements are tried before their parts.
    for (std::size_t at = 0; tries < max_tries && at < Sites(program).size(); ++at) {
      std::size_t which = 0;
      while (tries < max_tries && at < Sites(program).size() && which < EditCount(Sites(program)[at])) {
        ProgramNode candidate = program;
        Edit(Sites(candidate)[at], which);
        ++tries;
        if (still_fails(PrintProgram(candidate))) {
          // The site now holds something else: try its edits from the first.
          program = std::move(candidate);
          changed = true;
          which = 0;
        } else {
          ++which;
        }
      }
    }
  }
  return program;
}

}  // namespace tavik::test
