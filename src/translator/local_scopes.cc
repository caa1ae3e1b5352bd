/*
 * Tells which local-variable records are active at the instruction a forward walk has reached. The
 * constructor sorts record numbers into flat lists per instruction, and AdvanceTo applies the
 * lists it passes to a Fenwick tree and a running count. The queries answer for that position, so
 * the walk must be moved first; a lower position leaves it where it is. The records are held by
 * reference and must outlive the object unaltered.
 */
#include "translator/local_scopes.h"

#include <algorithm>

namespace tavik {

std::span<const std::int64_t> LocalScopes::Buckets::At(std::int64_t i) const {
  if (i < 0 || i + 1 >= static_cast<std::int64_t>(first.size())) return {};
  const auto b = static_cast<std::size_t>(first[static_cast<std::size_t>(i)]);
  const auto e = static_cast<std::size_t>(first[static_cast<std::size_t>(i) + 1]);
  return {items.data() + b, e - b};
}

// Counting sort by bucket, so records keep their list order inside a bucket.
LocalScopes::Buckets LocalScopes::Build(std::int64_t numcode, const std::vector<std::int64_t>& slotOf) {
  Buckets b;
  b.first.assign(static_cast<std::size_t>(numcode) + 2, 0);
  for (std::int64_t slot : slotOf) {
    // Counting one place further on lets the sums below give each bucket's start: slots {2, -1, 2,
    // 1} with numcode 2 make first {0, 0, 1, 3}, so bucket 2 holds records 0 and 2.
    if (slot >= 0) ++b.first[static_cast<std::size_t>(slot) + 1];
  }
  for (std::size_t i = 1; i < b.first.size(); ++i) b.first[i] += b.first[i - 1];
  b.items.resize(static_cast<std::size_t>(b.first.back()));
  std::vector<std::int64_t> next(b.first.begin(), b.first.end() - 1);
  for (std::size_t r = 0; r < slotOf.size(); ++r) {
    if (slotOf[r] >= 0) b.items[static_cast<std::size_t>(next[static_cast<std::size_t>(slotOf[r])]++)] =
        static_cast<std::int64_t>(r);
  }
  return b;
}

LocalScopes::LocalScopes(const std::vector<clsLocal>& locals, std::int64_t numcode) : locals_(locals) {
  const std::size_t n = locals.size();
  tree_.assign(n + 1, 0);
  while ((std::size_t{1} << (topBit_ + 1)) <= n) ++topBit_;

  std::vector<std::int64_t> starts(n, -1), activate(n, -1), retire(n, -1);
  for (std::size_t r = 0; r < n; ++r) {
    const clsLocal& l = locals[r];
    if (l.startpc >= 1 && l.startpc <= numcode) starts[r] = l.startpc;
    const std::int64_t on = std::max<std::int64_t>(l.startpc, 1);
    if (on > numcode || on > l.endpc) continue;  // never active during the walk
    activate[r] = on;
    // A record is still active at endpc, so one with endpc 7 goes at 8; one that reaches numcode
    // is never retired.
    if (l.endpc < numcode) retire[r] = l.endpc + 1;
  }
  starts_ = Build(numcode, starts);
  activate_ = Build(numcode, activate);
  retire_ = Build(numcode, retire);
}

void LocalScopes::Change(std::int64_t record, int delta) {
  for (auto i = static_cast<std::size_t>(record) + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  active_ += delta;
}

void LocalScopes::AdvanceTo(std::int64_t lPC) {
  while (lPC_ < lPC) {
    ++lPC_;
    for (std::int64_t r : retire_.At(lPC_)) Change(r, -1);
    for (std::int64_t r : activate_.At(lPC_)) Change(r, +1);
  }
}

std::span<const std::int64_t> LocalScopes::StartingHere() const { return starts_.At(lPC_); }

std::int64_t LocalScopes::Active(std::int64_t k) const {
  if (k < 0 || k >= active_) return -1;
  // Descend the tree to the first position whose prefix count exceeds k.
  std::size_t pos = 0;
  // With records 0, 2 and 3 of four active, k 1 gives rest 2: position 4 counts 3 and is refused,
  // 2 counts 1 and is taken, 3 is refused, so the answer is record 2.
  std::int64_t rest = k + 1;
  for (int bit = topBit_; bit >= 0; --bit) {
    const std::size_t next = pos + (std::size_t{1} << bit);
    if (next < tree_.size() && tree_[next] < rest) {
      pos = next;
      rest -= tree_[next];
    }
  }
  return static_cast<std::int64_t>(pos);  // 0-based record position
}

std::int64_t LocalScopes::LiveBefore() const {
  std::int64_t live = active_;
  for (std::int64_t r : StartingHere()) {
    // A record with endpc below its startpc was never activated, so taking it off active_ would
    // count too few.
    if (locals_[static_cast<std::size_t>(r)].endpc >= lPC_) --live;
  }
  return live;
}

}  // namespace tavik
