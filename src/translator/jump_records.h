// The pending jumps and open blocks of one prototype (`Jmps`): newest last,
// removable anywhere, and found by landing position without a scan.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik {

struct JmpRec {
  std::int64_t lSrcLine = 0;  ///< line position when made or last retargeted
  std::int64_t lFromPC = 0;   ///< 1-based position of that jump
  std::int64_t lToPC = 0;     ///< 1-based landing position; for a block, where its "end" goes
  std::string sExpr;          ///< pending jump: left operand; block: the statement that opened it
  int iExprPrec = 0;
  std::string sOp;            ///< pending jump: operator text
  std::string sRight;         ///< pending jump: right (or only) operand
  int iRightPrec = 0;
  bool bBlock = false;        ///< an open if or while block, not a pending test
  bool bLoop = false;         ///< a while block
  std::int64_t lLoopStart = 0;  ///< while block: where its closing jump goes back to
};

class JumpRecords {
 public:
  /// Landing positions 1 to `lastLanding` are indexed.
  explicit JumpRecords(std::int64_t lastLanding);

  std::int64_t Count() const { return count_; }  ///< iJmps
  /// Handle of the newest record, or -1.
  std::int64_t Newest() const { return newest_; }
  /// Handle of the next older record than `h`, or -1.
  std::int64_t Older(std::int64_t h) const { return nodes_[static_cast<std::size_t>(h)].older; }
  JmpRec& At(std::int64_t h) { return nodes_[static_cast<std::size_t>(h)].rec; }
  bool Alive(std::int64_t h) const { return nodes_[static_cast<std::size_t>(h)].alive; }

  std::int64_t Add(JmpRec rec);
  void Remove(std::int64_t h);
  /// Gives record `h` a new line, origin and landing position.
  void Retarget(std::int64_t h, std::int64_t lSrcLine, std::int64_t lFromPC, std::int64_t lToPC);
  /// The records that land at `pc`, newest first.
  std::vector<std::int64_t> LandingAt(std::int64_t pc);

 private:
  struct Node {
    JmpRec rec;
    std::int64_t older = -1;
    std::int64_t newer = -1;
    bool alive = true;
  };
  void Index(std::int64_t h);

  std::vector<Node> nodes_;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> landing_;  // may hold stale handles
  std::int64_t lastLanding_;
  std::int64_t newest_ = -1;
  std::int64_t count_ = 0;
};

}  // namespace tavik
