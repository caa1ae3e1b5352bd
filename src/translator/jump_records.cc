/*
 * Stores records in a vector whose index is the handle, links live ones by older/newer indices,
 * and maps landing positions to handles. Add and Retarget only append to that map; LandingAt weeds
 * out removed or moved records when a position is queried.
 */
#include "translator/jump_records.h"

#include <algorithm>

namespace tavik {

JumpRecords::JumpRecords(std::int64_t lastLanding) : lastLanding_(lastLanding) {}

void JumpRecords::Index(std::int64_t h) {
  const std::int64_t to = At(h).lToPC;
  if (to >= 1 && to <= lastLanding_) landing_[to].push_back(h);
}

std::int64_t JumpRecords::Add(JmpRec rec) {
  const auto h = static_cast<std::int64_t>(nodes_.size());
  Node node;
  node.rec = std::move(rec);
  node.older = newest_;
  // Growth may move the nodes, so a reference from At can dangle after this; handles stay valid.
  nodes_.push_back(std::move(node));
  if (newest_ >= 0) nodes_[static_cast<std::size_t>(newest_)].newer = h;
  newest_ = h;
  ++count_;
  Index(h);
  return h;
}

void JumpRecords::Remove(std::int64_t h) {
  Node& n = nodes_[static_cast<std::size_t>(h)];
  if (!n.alive) return;
  // The node keeps its slot, so other handles don't shift.
  n.alive = false;
  if (n.older >= 0) nodes_[static_cast<std::size_t>(n.older)].newer = n.newer;
  if (n.newer >= 0) {
    nodes_[static_cast<std::size_t>(n.newer)].older = n.older;
  } else {
    newest_ = n.older;
  }
  n.rec.sExpr.clear();
  n.rec.sRight.clear();
  --count_;
}

void JumpRecords::Retarget(std::int64_t h, std::int64_t lSrcLine, std::int64_t lFromPC, std::int64_t lToPC) {
  JmpRec& r = At(h);
  r.lSrcLine = lSrcLine;
  r.lFromPC = lFromPC;
  r.lToPC = lToPC;
  // Moving h from 5 to 9 leaves it listed under 5 too, where LandingAt(5) rejects it because lToPC
  // is 9.
  Index(h);
}

std::vector<std::int64_t> JumpRecords::LandingAt(std::int64_t pc) {
  std::vector<std::int64_t> found;
  const auto it = landing_.find(pc);
  if (it == landing_.end()) return found;
  for (std::int64_t h : it->second) {
    const Node& n = nodes_[static_cast<std::size_t>(h)];
    if (n.alive && n.rec.lToPC == pc) found.push_back(h);
  }
  // Handles are positions in creation order; a retargeted record may appear twice.
  std::sort(found.begin(), found.end(), std::greater<>());
  // unique drops only adjacent repeats, hence the sort: {4,2,4} becomes {4,4,2}, then {4,2}.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // Keep only what can still land here; stale handles are dropped for good.
  it->second = found;
  return found;
}

}  // namespace tavik
