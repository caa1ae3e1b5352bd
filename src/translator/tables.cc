// CREATETABLE, SETLIST, SETMAP: a constructor stays one value on the stack
// while its items are stored into it, in blocks of 62 list items or 31
// record pairs.
#include "translator/function_decompiler.h"

namespace tavik {

void FunctionDecompiler::CreateTable() {
  Push(NewExpr(ExprKind::kTable));
  ++pc_;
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
  table->table->fields.insert(table->table->fields.end(), pairs.begin(), pairs.end());
  ++pc_;
}

}  // namespace tavik
