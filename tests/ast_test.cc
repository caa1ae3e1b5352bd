// The arena that holds a translation's nodes: nodes taken back from a mark
// are made again in the same places, empty, whichever block the mark and
// the last node are in.
#include <gtest/gtest.h>

#include <vector>

#include "translator/ast.h"

namespace tavik {
namespace {

TEST(AstArena, RewindGivesBackTheNodesMadeSinceAMark) {
  // Marks inside the first block, on a block's edge, inside a later block,
  // and at the very start; the blocks grow from 32 nodes on.
  for (const std::size_t at : {std::size_t{5}, std::size_t{32}, std::size_t{100}, std::size_t{0}}) {
    AstArena arena;
    std::vector<Expr*> made;
    for (std::size_t i = 0; i < at; ++i) made.push_back(arena.NewExpr(ExprKind::kNumber));
    const ArenaMark mark = arena.Position();
    EXPECT_EQ(mark.exprs, at);
    std::vector<Expr*> later;
    for (int i = 0; i < 500; ++i) {
      Expr* e = arena.NewExpr(ExprKind::kTable);
      e->text = "a text too long to be kept in the string itself";
      e->table->items.push_back(e);
      later.push_back(e);
    }
    EXPECT_FALSE(arena.MadeLasting(mark));
    arena.Rewind(arena.Position());  // nothing made since: nothing changes
    EXPECT_EQ(arena.Position().exprs, at + 500);
    arena.Rewind(mark);
    EXPECT_EQ(arena.Position().exprs, at);
    EXPECT_EQ(arena.Position().tables, 0u);
    for (std::size_t i = 0; i < later.size(); ++i) {
      Expr* e = arena.NewExpr(ExprKind::kString);
      ASSERT_EQ(e, later[i]) << at << " " << i;
      EXPECT_TRUE(e->text.empty());
      EXPECT_TRUE(e->operands.empty());
    }
    arena.NewStmt(StmtKind::kBreak);
    EXPECT_TRUE(arena.MadeLasting(mark));
  }
}

}  // namespace
}  // namespace tavik
