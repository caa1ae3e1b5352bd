// CREATETABLE, SETLIST, SETMAP: a constructor stays one value on the stack
// while its items are stored into it, in blocks of 62 list items or 31
// record pairs.
#include "translator/function_decompiler.h"

namespace tavik {

namespace {

// Nodes made for the items since those before them were stored, below
// which they are left as they are: the table around takes them back with
// its own, in fewer and larger steps.
constexpr std::size_t kStoredNodes = 256;

// An expression of one node.
bool IsLeaf(const Expr& e) {
  switch (e.kind) {
    case ExprKind::kNil:
    case ExprKind::kNumber:
    case ExprKind::kString:
    case ExprKind::kLocal:
    case ExprKind::kGlobal:
    case ExprKind::kUpvalue:
    case ExprKind::kText:
      return true;
    default:
      return false;
  }
}

}  // namespace

void FunctionDecompiler::CreateTable() {
  Expr* table = NewExpr(ExprKind::kTable);
  table->table->itemsFrom = chunk.arena.Position();
  table->table->readingsFrom = chunk.readings;
  Push(table);
  ++pc_;
}

// A large table is one expression, and all its nodes would be alive until
// its statement is written. Items stored into it are complete, and where
// one fits on a line its text is all the printer needs: its nodes, made
// since the items before it were stored, go back to the arena, and the
// table holds the text and the leaves. Only where nothing else can point
// to those nodes: no statement, function or second reading was begun
// since, and no dropped value waits on the table.
void FunctionDecompiler::StoreItems(std::size_t tableEntry) {
  Entry& entry = stack[tableEntry];
  TableParts& parts = *entry.e->table;
  if (chunk.arena.Position().exprs < parts.itemsFrom.exprs + kStoredNodes) return;
  const std::size_t items = parts.itemsAt;
  const std::size_t fields = parts.fieldsAt;
  const std::size_t listed = parts.items.size() - items;
  const std::size_t count = listed + 2 * (parts.fields.size() - fields);
  // The items, then each field's key and value.
  auto slot = [&](std::size_t i) -> Expr*& {
    if (i < listed) return parts.items[items + i];
    auto& field = parts.fields[fields + (i - listed) / 2];
    return (i - listed) % 2 == 0 ? field.first : field.second;
  };
  bool gains = false;
  for (std::size_t i = 0; i < count && !gains; ++i) gains = !IsLeaf(*slot(i));
  if (gains && entry.surplus.empty() && chunk.readings == parts.readingsFrom &&
      !chunk.arena.MadeLasting(parts.itemsFrom)) {
    std::vector<Expr>& kept = storedItems_;
    kept.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const Expr& e = *slot(i);
      if (IsLeaf(e)) {
        kept.push_back(e);
        continue;
      }
      std::string text = LineText(e, chunk.stack);
      if (text.empty()) {
        // Nor does the table fit on a line, wherever it stands.
        parts.spansLines = true;
        break;
      }
      // Held until the statement is written, as many as the table's items:
      // in no more room than the text.
      text.shrink_to_fit();
      Expr& t = kept.emplace_back();
      t.kind = ExprKind::kText;
      t.text = std::move(text);
    }
    if (kept.size() == count) {
      chunk.arena.Rewind(parts.itemsFrom);
      for (std::size_t i = 0; i < count; ++i) {
        Expr* e = chunk.arena.NewExpr(kept[i].kind);
        *e = std::move(kept[i]);
        slot(i) = e;
      }
    }
    kept.clear();
  }
  parts.itemsFrom = chunk.arena.Position();
  parts.readingsFrom = chunk.readings;
  parts.itemsAt = parts.items.size();
  parts.fieldsAt = parts.fields.size();
}

void FunctionDecompiler::SetList() {
  const std::int64_t b = code.at(pc_).b;
  if (b + 1 > static_cast<std::int64_t>(stack.size()) - nactive) Fail("SETLIST outside the stack");
  Expr* table = stack[stack.size() - static_cast<std::size_t>(b) - 1].e;
  if (table->kind != ExprKind::kTable) Fail("SETLIST without a table");
  std::vector<Expr*> items(static_cast<std::size_t>(b));
  for (std::int64_t i = b - 1; i >= 0; --i) items[static_cast<std::size_t>(i)] = PopValue();
  TableParts& parts = *table->table;
  if (parts.items.empty() && !parts.fields.empty()) parts.fieldsFirst = true;
  parts.items.insert(parts.items.end(), items.begin(), items.end());
  StoreItems(stack.size() - 1);
  ++pc_;
}

void FunctionDecompiler::SetMap() {
  const std::int64_t u = code.at(pc_).u;
  if (2 * u + 1 > static_cast<std::int64_t>(stack.size()) - nactive) Fail("SETMAP outside the stack");
  Expr* table = stack[stack.size() - static_cast<std::size_t>(2 * u) - 1].e;
  if (table->kind != ExprKind::kTable) Fail("SETMAP without a table");
  std::vector<std::pair<Expr*, Expr*>> pairs(static_cast<std::size_t>(u));
  for (std::int64_t i = u - 1; i >= 0; --i) {
    Expr* value = PopValue();
    Expr* key = PopValue();
    pairs[static_cast<std::size_t>(i)] = {key, value};
  }
  TableParts& parts = *table->table;
  parts.fields.insert(parts.fields.end(), pairs.begin(), pairs.end());
  StoreItems(stack.size() - 1);
  ++pc_;
}

}  // namespace tavik
