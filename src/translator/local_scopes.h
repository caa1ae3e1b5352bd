// The local-variable records of one prototype, indexed for the single walk
// over its instructions, so that every look-up costs O(log n) at most.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "chunk/prototype.h"

namespace tavik {

class LocalScopes {
 public:
  LocalScopes(const std::vector<clsLocal>& locals, std::int64_t numcode);

  /// Moves the walk to the 1-based instruction `lPC`; calls come in rising order.
  void AdvanceTo(std::int64_t lPC);

  /// Records whose startpc equals the current `lPC` (0-based startpc: the
  /// current instruction completes their value), in list order.
  std::span<const std::int64_t> StartingHere() const;

  /// The record that is k-th (from 0) in list order among those with
  /// startpc <= lPC <= endpc, or -1 when fewer are active.
  std::int64_t Active(std::int64_t k) const;

  /// Number of records with startpc <= lPC <= endpc.
  std::int64_t ActiveCount() const { return active_; }

  /// Number of locals the Lua stack holds before the current instruction runs
  /// (startpc <= lPC - 1 < endpc, with the chunk's 0-based positions).
  std::int64_t LiveBefore() const;

 private:
  void Change(std::int64_t record, int delta);

  // Record lists per instruction, stored flat: bucket i is [first[i], first[i + 1]).
  struct Buckets {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> items;
    std::span<const std::int64_t> At(std::int64_t i) const;
  };
  static Buckets Build(std::int64_t numcode, const std::vector<std::int64_t>& slotOf);

  const std::vector<clsLocal>& locals_;
  std::int64_t lPC_ = 0;
  std::int64_t active_ = 0;
  std::vector<std::int64_t> tree_;  // Fenwick tree over list positions, 1 per active record
  int topBit_ = 0;
  Buckets starts_;    // startpc == lPC
  Buckets activate_;  // the walk reaches max(startpc, 1) and the record is ever active
  Buckets retire_;    // the walk passes endpc
};

}  // namespace tavik
