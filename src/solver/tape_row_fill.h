// Jacobian rows from the tape's derivativesOfRows, a block of rows at a time.
#ifndef SOLVER_TAPE_ROW_FILL_H
#define SOLVER_TAPE_ROW_FILL_H

#include <algorithm>
#include <vector>

#include "core/smart_ptr.h"
#include "flowsheet/eq_tape.h"
#include "solver/sparsity_pattern.h"

namespace KUTA {

// The plan of one pattern kind of a problem: the rows the tape takes in batches (short served
// rows), their lanes and the tape's plan of each block of rows, made again for another
// pattern, tape or number of entries.
class TapeRowFill {
public:
  // Whether the plan was made for this pattern and tape (compiles: the problem's count of
  // compiled tapes).
  bool planned(SparsityPattern* pattern, unsigned long compiles) const {
    return pattern_.get() == pattern && compiles_ == compiles && entries_ == pattern->nonZeros();
  }
  // Makes the plan over the stored rows of pattern: lanes(r, list) appends the lanes of row r
  // to list and returns false for a row that is not taken in batches.
  template <class Lanes>
  void plan(EqTape* tape, SparsityPattern* pattern, unsigned long compiles, Lanes lanes) {
    pattern_ = pattern;
    compiles_ = compiles;
    entries_ = pattern->nonZeros();
    rows_.clear();
    laneStart_.assign(1, 0);
    blocks_.assign(1, 0);
    plans_.clear();
    std::vector<const double*> list;
    const int stored = pattern->storedRows();
    for (int r = 0; r < stored; ++r) {
      const size_t before = list.size();
      if (lanes(r, list)) {
        rows_.push_back(r);
        laneStart_.push_back(static_cast<int>(list.size()));
      } else {
        list.resize(before);
      }
      if ((r + 1) % kBlock == 0 || r + 1 == stored) {
        const int first = blocks_.back();
        plans_.emplace_back();
        tape->planRows(rows_.data() + first, static_cast<int>(rows_.size()) - first, laneStart_.data() + first,
                       list.data(), plans_.back());
        blocks_.push_back(static_cast<int>(rows_.size()));
      }
    }
    lanes_ = list.size();
    bound_ = nullptr;
    results_.clear();
    out_.clear();
  }
  // Every stored row in order: a row the batch took is written, the others are given to
  // other(r), so that the first failure thrown is the one the rows in order meet. With
  // elements (one lane per entry), the batch writes each entry's element; without, it writes
  // the lanes of row r (in entry order) and write(r, lanes) makes the entries.
  template <class Write, class Other>
  void fill(EqTape* tape, const std::vector<double*>* elements, Write write, Other other) {
    bind(elements);
    const int stored = pattern_->storedRows();
    for (size_t b = 0; b + 1 < blocks_.size(); ++b) {
      const int r0 = static_cast<int>(b) * kBlock;
      const int r1 = std::min(stored, r0 + kBlock);
      const int first = blocks_[b];
      const int count = blocks_[b + 1] - first;
      tape->derivativesOfRows(plans_[b], rows_.data() + first, laneStart_.data() + first, out_.data(), deferred_);
      int next = 0;
      size_t deferred = 0;
      for (int r = r0; r < r1; ++r) {
        if (next == count || rows_[static_cast<size_t>(first + next)] != r) {
          other(r);
          continue;
        }
        if (deferred < deferred_.size() && deferred_[deferred] == next) {
          ++deferred;
          other(r);
        } else if (!elements) {
          write(r, results_.data() + laneStart_[static_cast<size_t>(first + next)]);
        }
        ++next;
      }
    }
  }

private:
  // Where the batch writes each lane: the elements of the planned rows' entries, or results_.
  void bind(const std::vector<double*>* elements) {
    const void* key = elements ? static_cast<const void*>(elements->data()) : static_cast<const void*>(&results_);
    if (key == bound_ && out_.size() == lanes_) return;
    bound_ = key;
    out_.resize(lanes_);
    if (!elements) {
      results_.assign(lanes_, 0.0);
      for (size_t l = 0; l < lanes_; ++l) out_[l] = &results_[l];
      return;
    }
    const std::vector<int>& starts = pattern_->getRowStarts();
    for (size_t i = 0; i < rows_.size(); ++i) {
      const int k0 = starts[static_cast<size_t>(rows_[i])];
      for (int l = laneStart_[i]; l < laneStart_[i + 1]; ++l) out_[static_cast<size_t>(l)] = (*elements)[static_cast<size_t>(k0 + l - laneStart_[i])];
    }
  }

  // Rows per call of derivativesOfRows.
  static constexpr int kBlock = 1024;
  SmartPtr<SparsityPattern> pattern_;
  unsigned long compiles_ = 0;
  int entries_ = -1;
  std::vector<int> rows_;
  std::vector<int> laneStart_;
  std::vector<int> blocks_;
  std::vector<EqTape::RowPlan> plans_;
  size_t lanes_ = 0;
  const void* bound_ = nullptr;
  std::vector<double*> out_;
  std::vector<double> results_;
  std::vector<int> deferred_;
};

}  // namespace KUTA

#endif
