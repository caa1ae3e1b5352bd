// The tree's own stores: the arena that holds a translation's nodes, whose
// nodes taken back from a mark are made again in the same places, empty,
// whichever block the mark and the last node are in; and the debug comment
// lines, kept packed.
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

// Debug comment lines come back as they were added, whatever lies between
// one and the next.
TEST(DebugComments, LinesComeBackAsAdded) {
  const std::vector<DebugComments::Line> lines = {
      {0, 1, -1},   {1, 1, 0},         {2, 3, 2},          {40, 2, 1},
      {41, 0, 0},   {1000000, 70000, 250}, {1000001, 2147483645, -1}, {2147483646, -2147483647 - 1, 2147483647},
  };
  DebugComments comments;
  EXPECT_TRUE(comments.empty());
  DebugComments::Writer writer(comments, lines.size());
  for (const DebugComments::Line& l : lines) writer.Add(l);
  EXPECT_FALSE(comments.empty());
  std::vector<DebugComments::Line> back;
  comments.ForEach([&](const DebugComments::Line& l) { back.push_back(l); });
  ASSERT_EQ(back.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(back[i].pc, lines[i].pc) << i;
    EXPECT_EQ(back[i].line, lines[i].line) << i;
    EXPECT_EQ(back[i].top, lines[i].top) << i;
  }
  comments.clear();
  EXPECT_TRUE(comments.empty());
}

}  // namespace
}  // namespace tavik
