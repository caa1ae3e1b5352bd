// Table constructors. CREATETABLE announces how many items follow; the
// constructor stays one record on the stack while SETLIST and SETMAP store
// its items, and is written out once the announced items are all stored (or
// when something takes it off the stack first).
#include "translator/frame.h"

namespace tavik {
namespace {

std::string Blanks(std::int64_t levels) { return std::string(static_cast<std::size_t>(std::max<std::int64_t>(levels, 0) * 4), ' '); }

}  // namespace

void PrototypeTranslator::CreateTable() {
  const std::int64_t u = GetU();
  sLine.clear();
  if (u == 0) {
    Push(Atom("{}"));
    DeclareNewLocals(true, true);
    return;
  }
  TableRec t;
  t.depth = ++iTables;
  t.expected = u;
  tables.push_back(std::move(t));
  StackText e = Atom("{");
  e.table = static_cast<std::int64_t>(tables.size()) - 1;
  Push(std::move(e));
}

// Layout: a list at depth d opens its brace after d levels of indentation and
// keeps its items on that line; a record part puts each pair on a line of its
// own at depth d, with the brace one level less.
std::string PrototypeTranslator::RenderTable(const TableRec& t) const {
  const std::string crlf = "\r\n";
  std::string text;
  if (t.map.empty()) {
    text = crlf + Blanks(t.depth) + "{ ";
    for (const std::string& item : t.list) text += item + ", ";
    if (!t.list.empty() && t.list.back().ends_with("}")) {
      text += crlf + Blanks(t.depth) + "}";
    } else {
      text += "}";
    }
    return text;
  }
  text = crlf + Blanks(t.depth - 1) + "{ ";
  const auto pairs = [&](bool trailing) {
    for (std::size_t i = 0; i < t.map.size(); ++i) {
      text += crlf + Blanks(t.depth) + t.map[i];
      if (trailing || i + 1 < t.map.size()) text += ", ";
    }
  };
  const auto items = [&](bool trailing) {
    for (std::size_t i = 0; i < t.list.size(); ++i) {
      text += t.list[i];
      if (trailing || i + 1 < t.list.size()) text += ", ";
    }
  };
  if (t.list.empty()) {
    pairs(true);
  } else if (t.mapFirst) {
    pairs(false);
    text += "; ";
    items(true);
  } else {
    items(false);
    text += "; ";
    pairs(true);
  }
  return text + "}";
}

void PrototypeTranslator::CloseTable(StackText& entry) {
  TableRec& t = tables[static_cast<std::size_t>(entry.table)];
  if (t.open) {
    t.open = false;
    iTables = std::max<std::int64_t>(iTables - 1, 0);
  }
  entry.text = RenderTable(t);
  entry.prec = kPrecAtom;
  Spend(entry.text.size());
}

// Items are the n entries above the table; a table slot that holds no
// constructor (a malformed chunk) gets a fresh one.
static StackText& TableBelow(PrototypeTranslator& tr, std::int64_t items) {
  const std::int64_t pos = tr.iTop - items;
  if (pos < 0) tr.Fail("SETLIST or SETMAP without a table below its items");
  StackText& e = tr.sStack[static_cast<std::size_t>(pos)];
  if (e.table < 0) {
    TableRec t;
    t.depth = std::max<std::int64_t>(tr.iTables, 1);
    t.open = false;
    t.list.push_back(e.text);
    tr.tables.push_back(std::move(t));
    e.table = static_cast<std::int64_t>(tr.tables.size()) - 1;
  }
  return e;
}

void PrototypeTranslator::FoldList(std::int64_t n) {
  n = std::min(n, iTop + 1);
  StackText& entry = TableBelow(*this, n);
  const std::int64_t index = entry.table;
  std::vector<StackText> items(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  for (auto it = items.rbegin(); it != items.rend(); ++it) *it = Pop();
  TableRec& t = tables[static_cast<std::size_t>(index)];
  if (!t.started) {
    t.started = true;
    t.mapFirst = false;
  }
  for (StackText& item : items) t.list.push_back(std::move(item.text));
  t.stored += n;
}

void PrototypeTranslator::FoldMap(std::int64_t n) {
  n = std::min(n, (iTop + 1) / 2);
  StackText& entry = TableBelow(*this, 2 * n);
  const std::int64_t index = entry.table;
  std::vector<std::string> pairs(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const StackText v = Pop();
    const StackText k = Pop();
    *it = FieldKey(k) + " = " + v.text;
  }
  TableRec& t = tables[static_cast<std::size_t>(index)];
  if (!t.started) {
    t.started = true;
    t.mapFirst = true;
  }
  for (std::string& pair : pairs) t.map.push_back(std::move(pair));
  t.stored += n;
}

// The table is written out when its last announced item is stored, and
// again only when a malformed chunk stores more into it.
static void AfterStore(PrototypeTranslator& tr, std::int64_t added) {
  StackText& entry = tr.sStack[static_cast<std::size_t>(tr.iTop)];
  TableRec& t = tr.tables[static_cast<std::size_t>(entry.table)];
  if (t.open && t.stored < t.expected) return;
  if (t.open || added > 0) tr.CloseTable(entry);
  tr.DeclareNewLocals(true, true);
}

void PrototypeTranslator::SetList() {
  const std::int64_t before = iTop;
  FoldList(GetB());
  sLine.clear();
  AfterStore(*this, before - iTop);
}

void PrototypeTranslator::SetMap() {
  const std::int64_t before = iTop;
  FoldMap(GetU());
  sLine.clear();
  AfterStore(*this, before - iTop);
}

}  // namespace tavik
