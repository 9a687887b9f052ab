// Jacobian rows from the tape's derivativesOfRows, a block of rows at a time.
#ifndef SOLVER_TAPE_ROW_FILL_H
#define SOLVER_TAPE_ROW_FILL_H

#include <algorithm>
#include <vector>

#include "core/smart_ptr.h"
#include "flowsheet/eq_tape.h"
#include "solver/matrix.h"
#include "solver/sparsity_pattern.h"

namespace KUTA {

// The plan of one pattern kind of a problem: the rows the tape takes in batches (short served
// rows), their lanes and the tape's plan of each block of rows, made again for another
// pattern, tape or number of entries. The lanes of each block count from the block's first
// row, so that the variables and the results are those of one block at a time.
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
    const int stored = pattern->storedRows();
    const size_t blocks = static_cast<size_t>(stored / kBlock + 1);
    rows_.clear();
    rows_.reserve(static_cast<size_t>(stored));
    laneStart_.assign(1, 0);
    laneStart_.reserve(static_cast<size_t>(stored) + blocks + 1);
    blocks_.assign(1, 0);
    blocks_.reserve(blocks + 1);
    plans_.clear();
    plans_.reserve(blocks);
    others_.clear();
    otherBlocks_.assign(1, 0);
    // The variables of the lanes of the current block.
    std::vector<const double*> list;
    size_t most = 0;
    for (int r = 0; r < stored; ++r) {
      const size_t before = list.size();
      if (lanes(r, list)) {
        rows_.push_back(r);
        laneStart_.push_back(static_cast<int>(list.size()));
      } else {
        list.resize(before);
        others_.push_back(r);
      }
      if ((r + 1) % kBlock == 0 || r + 1 == stored) {
        const int first = blocks_.back();
        plans_.emplace_back();
        tape->planRows(rows_.data() + first, static_cast<int>(rows_.size()) - first,
                       starts(plans_.size() - 1), list.data(), plans_.back());
        blocks_.push_back(static_cast<int>(rows_.size()));
        otherBlocks_.push_back(static_cast<int>(others_.size()));
        most = std::max(most, list.size());
        list.clear();
        // The next block's lanes start again at 0.
        laneStart_.push_back(0);
      }
    }
    results_.assign(most, 0.0);
  }
  // Every stored row in order: a row the batch took is written, the others are given to
  // other(r), so that the first failure thrown is the one the rows in order meet. With a
  // matrix (one lane per entry), the batch writes each entry of the matrix; without, it
  // writes the lanes of row r (in entry order) and write(r, lanes) makes the entries.
  template <class Write, class Other>
  void fill(EqTape* tape, Matrix* matrix, Write write, Other other) {
    const int stored = pattern_->storedRows();
    // Into the entries of each row (a sparse matrix's values are in entry order), or into
    // the block's results.
    EqTape::RowOutput out;
    if (matrix && matrix->isSparse()) {
      out.values = matrix->getValues();
    } else if (matrix) {
      out.elements = matrix->getElements().data();
    }
    out.rowStarts = pattern_->getRowStarts().data();
    out.results = results_.data();
    for (size_t b = 0; b + 1 < blocks_.size(); ++b) {
      const int r0 = static_cast<int>(b) * kBlock;
      const int r1 = std::min(stored, r0 + kBlock);
      const int first = blocks_[b];
      const int count = blocks_[b + 1] - first;
      const int* laneStart = starts(b);
      tape->derivativesOfRows(plans_[b], rows_.data() + first, laneStart, out, deferred_);
      if (matrix) {
        // The batch wrote its rows: the others and the deferred ones in row order.
        int o = otherBlocks_[b];
        const int oEnd = otherBlocks_[b + 1];
        size_t d = 0;
        while (o < oEnd || d < deferred_.size()) {
          const int deferredRow = d < deferred_.size() ? rows_[static_cast<size_t>(first + deferred_[d])] : stored;
          if (o < oEnd && others_[static_cast<size_t>(o)] < deferredRow) {
            other(others_[static_cast<size_t>(o++)]);
          } else {
            other(deferredRow);
            ++d;
          }
        }
        continue;
      }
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
        } else {
          write(r, results_.data() + laneStart[next]);
        }
        ++next;
      }
    }
  }

private:
  // Rows per call of derivativesOfRows.
  static constexpr int kBlock = 1024;
  // The lane starts of block b: one more entry than its rows, the first 0.
  int* starts(size_t b) { return laneStart_.data() + blocks_[b] + b; }
  SmartPtr<SparsityPattern> pattern_;
  unsigned long compiles_ = 0;
  int entries_ = -1;
  std::vector<int> rows_;
  // The lane starts of each block (see starts).
  std::vector<int> laneStart_;
  std::vector<int> blocks_;
  std::vector<EqTape::RowPlan> plans_;
  // The rows not taken in batches, and the first of them in each block.
  std::vector<int> others_;
  std::vector<int> otherBlocks_;
  std::vector<double> results_;
  std::vector<int> deferred_;
};

}  // namespace KUTA

#endif
