// The equations of a problem compiled into flat instruction sequences over one value array.
#ifndef FLOWSHEET_EQ_TAPE_H
#define FLOWSHEET_EQ_TAPE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flowsheet/eq_node.h"

namespace KUTA {

// Compiled once from the equation roots of a DAE or NLA, the tape evaluates them and their
// partial derivatives with the results of EqNode::update and EqNode::derivative, bit for
// bit, thrown failures (text and node) included.
//
// Every double a tree reads or writes has one slot in the value array. The doubles of
// interior nodes are mirrored: the instructions write their slots in the order the tree walk
// writes the doubles, and the nodes are written only when asked (writeBack). The other
// doubles (variables, derivatives, parameters, constants, selection flags, plug-in outputs
// and whatever only a derivative reads) are gathered from the nodes before each evaluation
// and each Jacobian. Evaluation is one loop over the instructions of all rows; selections,
// short-circuit logic and failures are jumps and failing instructions where the walk has
// them, so that a branch that is not taken is not evaluated.
//
// Each row also has derivative instructions that follow the derivative walk: one sweep
// gives the derivatives with respect to up to kLanes variables at once, each lane with the
// operation order of the walk for its variable. A failure that the walk would throw when it
// reaches a node becomes a mark on that lane, carried up wherever the walk would have read
// the failing part; the caller throws the first marked entry in its order.
//
// A row is not served (the caller walks the tree) where the tree has a shape the tape
// refuses: a null double where the walk reads one, a selection node whose argument is not a
// minimum or maximum, nesting deeper than a fixed limit. When a double is both written by an
// instruction and read as a leaf, no row is served.
class EqTape {
public:
  // How a row's residual is made from its root: as update gives it; left - right or
  // right - left of the root's operands, stored in the root's double (comparisons in an
  // NLA); or not evaluated at all (NLA diff rows, which take their values elsewhere).
  enum Form { Plain, LeftMinusRight, RightMinusLeft, Skipped };
  // The most variables of one derivative sweep.
  static constexpr int kLanes = 32;

  EqTape() = default;
  EqTape(const EqTape&) = delete;
  EqTape& operator=(const EqTape&) = delete;

  // Compiles the roots with their forms (same sizes; no forms: every row Plain). Rows that
  // cannot be compiled are left to the tree walk. Inputs, if given, are bound (bindInputs)
  // with consecutive slots.
  void compile(const std::vector<EqNode*>& roots, const std::vector<Form>& forms, std::vector<double*> inputs = {});
  // Whether any row is served.
  bool usable() const { return served_ > 0; }
  bool serves(int row) const { return rowServed_[static_cast<size_t>(row)] != 0; }
  bool servesAll() const { return static_cast<size_t>(served_) == rowServed_.size(); }

  // The doubles the caller writes before evaluations (variables, derivatives, time), in its
  // order; null for one it cannot write. Bound once.
  void bindInputs(std::vector<double*> inputs);
  bool inputsBound() const { return bound_; }
  // Gathers and evaluates every row in order: served rows from the instructions, the others
  // by the tree walk. Throws the first failure, as the walks of the rows in order would.
  void evaluate() { evaluate(false, nullptr); }
  // The fewest inputs whose slots are written group by group: fewer stay in cache anyway.
  static constexpr size_t kDueInputs = 16384;
  // Writes x[k] into input k's double and its slot, for every bound input, with the result
  // of writing them one by one in input order; runs between(), which must leave the tape
  // alone; then evaluates, gathering only what the inputs are not. The doubles are written in
  // runs whose doubles lie at equal distances, in the order of the runs' addresses. The slots
  // are written in slot order, or group by group as the rows of one shape come to read them,
  // so that a large problem's slots are still in cache when they are read (kDueInputs or more).
  template <class Between>
  void setInputsAndEvaluate(const double* x, Between&& between) {
    setAndEvaluate(Parts{{x, nullptr, nullptr}, {inputCount_, 0, 0}}, between);
  }
  // The same with the inputs in up to three consecutive parts (first size inputs from first,
  // and so on), which need not be copied into one array first.
  template <class Between>
  void setInputsAndEvaluate(const double* first, size_t firstSize, const double* second, size_t secondSize,
                            const double* third, size_t thirdSize, Between&& between) {
    setAndEvaluate(
        Parts{{first, second, third}, {firstSize, firstSize + secondSize, firstSize + secondSize + thirdSize}},
        between);
  }
  // The residuals of the served rows at the last evaluation into out (a row each); the
  // others are left.
  void residuals(double* out) const;
  // The residual of a served row at the last evaluation.
  double residual(int row) const { return values_[static_cast<size_t>(rowResult_[static_cast<size_t>(row)])]; }
  // Gathers the doubles the tape does not write that the derivative instructions read
  // (before a Jacobian); the others are gathered by the next evaluation.
  void refresh();
  // The derivatives of a served row with respect to the doubles of count variables (a null
  // pointer is a variable that no leaf holds) into values, one sweep per kLanes of them;
  // failures[k] is 0, or the failure that the walk for variable k throws (see raise).
  void derivatives(int row, const double* const* variables, int count, double* values, int* failures);
  // The most lanes of one row in derivativesOfRows.
  static constexpr int kBatchLanes = 8;
  // What derivativesOfRows needs of a fixed list of rows and their lanes, made by planRows:
  // the entries it always leaves, the entries grouped by shape (first member, count, lanes
  // and whether every member's leaves hold the same lanes, for each group), and the lanes
  // that each leaf holds in the order they are read (once per group where they are the same).
  struct RowPlan {
    std::vector<int> deferred;
    std::vector<int> members;
    std::vector<int> groups;
    std::vector<unsigned char> leafLanes;
  };
  // Entry i of the list is row rows[i] with the variables variables[laneStart[i]] ..
  // variables[laneStart[i + 1] - 1].
  void planRows(const int* rows, int count, const int* laneStart, const double* const* variables, RowPlan& plan);
  // Where derivativesOfRows writes: with values, lane k of entry i into
  // values[rowStarts[rows[i]] + k] (one lane per matrix entry, in entry order); with
  // elements, likewise into *elements[rowStarts[rows[i]] + k]; otherwise into
  // results[laneStart[i] + k].
  struct RowOutput {
    double* values = nullptr;
    double* const* elements = nullptr;
    const int* rowStarts = nullptr;
    double* results = nullptr;
  };
  // The derivatives of the served rows of a plan made with the same rows and lanes, with the
  // values derivatives() gives, into out. Rows of one shape (the
  // same derivative instructions over their own values) are taken together. The entries it
  // leaves, in ascending order, are in deferred, their results unwritten: rows of shapes it
  // has no rule for, with more than kBatchLanes lanes, or at values where a rule could fail.
  // Nothing is thrown.
  void derivativesOfRows(const RowPlan& plan, const int* rows, const int* laneStart, const RowOutput& out,
                         std::vector<int>& deferred);
  // Throws the failure numbered by derivatives.
  [[noreturn]] void raise(int failure) const;
  // One derivative; throws as the walk does.
  double derivative(int row, const double* variable);

  // Writes the mirrored doubles of a row, or of all rows, into the nodes, so that the tree
  // holds what the walk would have left.
  void writeBack(int row);
  void writeBackAll();
  // Whether an evaluation has not yet been written into the nodes.
  bool stale() const { return stale_; }
  // Increases with every evaluation of any tape: the order in which stale tapes are written
  // back, so that a double shared by several problems ends with the latest value.
  unsigned long long stamp() const { return stamp_; }

  struct Op {
    int code;
    int out;
    int a;
    int b;
  };
  // A derivative instruction, as decoded from the stream: each writes the row's next
  // derivative slot.
  struct DOp {
    int code;
    int a;  // derivative slots
    int b;
    int x;  // value references
    int y;
    int z;
    int extra;  // failure, leaf, list offset
  };
  struct Gather {
    double* from;
    int to;
  };
  // Inputs input .. input + count - 1, whose doubles are node, node + step, ... and whose
  // slots are slot, slot + 1, ... (-1: none of them has one).
  struct InputRun {
    double* node;
    int input;
    int count;
    int step;
    int slot;
  };
  struct SlotWrite {
    int slot;
    int input;
  };
  // A value the derivative walk reads through EqNode::getActiveValue: an if node or case
  // chain followed by the current flags, a select node by the argument its minimum or
  // maximum holds.
  struct Active {
    bool isIf;
    bool isSelect = false;
    int flag;  // if: the flag slot; select: the slot of the minimum or maximum
    int left;  // if: the references of both branches
    int right;
    int head;  // case: the reference when no link is taken; select: when no argument matches
    // case: (flag slot, reference); select: (argument's reference, its link's reference)
    std::vector<std::pair<int, int>> links;
  };
  struct Failure {
    const char* message;
    EqNode* node;
  };

private:
  class Compiler;
  friend class Compiler;

  // Inputs in consecutive parts: input k in the first part whose end passes k.
  struct Parts {
    const double* data[3];
    size_t end[3];
    double operator[](size_t k) const {
      if (k < end[0]) return data[0][k];
      if (k < end[1]) return data[1][k - end[0]];
      return data[2][k - end[1]];
    }
    // Input k, and in stop the end of its part if that comes before stop.
    const double* at(size_t k, size_t& stop) const {
      int p = 0;
      while (p < 2 && k >= end[p]) ++p;
      if (end[p] < stop) stop = end[p];
      return data[p] + (k - (p ? end[p - 1] : 0));
    }
    // Inputs from .. to - 1 into out.
    void copy(size_t from, size_t to, double* out) const {
      for (int p = 0; p < 3 && from < to; ++p) {
        const size_t start = p ? end[p - 1] : 0;
        const size_t stop = std::min(to, end[p]);
        if (from >= stop) continue;
        std::copy(data[p] + (from - start), data[p] + (stop - start), out);
        out += stop - from;
        from = stop;
      }
    }
  };
  void writeNodes(const Parts& x) {
    for (const InputRun& r : inputRuns_) {
      const size_t end = static_cast<size_t>(r.input) + static_cast<size_t>(r.count);
      const std::ptrdiff_t step = r.step;
      double* to = r.node;
      for (size_t k = static_cast<size_t>(r.input); k < end;) {
        size_t stop = end;
        const double* from = x.at(k, stop);
        const size_t n = stop - k;
        if (step == 1) {
          std::copy(from, from + n, to);
          to += n;
        } else {
          for (size_t j = 0; j < n; ++j, to += step) *to = from[j];
        }
        k = stop;
      }
    }
  }
  template <class Between>
  void setAndEvaluate(const Parts& x, Between& between) {
    writeNodes(x);
    if (!dueMade_) makeDue();
    double* v = values_.data();
    if (dueStart_.empty()) x.copy(0, slotPrefix_, v);
    for (const SlotWrite& w : slotWrites_) v[w.slot] = x[static_cast<size_t>(w.input)];
    between();
    evaluate(true, dueStart_.empty() ? nullptr : &x);
  }
  // evaluate; inputsWritten: the inputs' doubles and slots are written, but for the slots of
  // inputs 0 .. slotPrefix_ - 1 where due is given, which are copied from it.
  void evaluate(bool inputsWritten, const Parts* due);
  // Makes dueRuns_ and dueStart_, or leaves them empty where the slots are copied at once.
  void makeDue();
  // Copies the due runs from .. to - 1.
  void copyDue(const Parts& due, int from, int to);
  double value(int ref) const { return ref >= 0 ? values_[static_cast<size_t>(ref)] : activeValue(ref); }
  double activeValue(int ref) const;
  // derivatives for a lane count fixed at compile time (0: count).
  template <int Lanes>
  void sweep(int row, const double* const* variables, int count, double* results, int* failures);
  // Reads one derivative instruction of the given code into o; returns its length.
  [[gnu::always_inline]] static inline int decode(int code, const int* p, DOp& o);
  void evaluateTree(int walked);
  // Sets rowShape_ and the groups of evaluation after compiling.
  void classifyShapes();
  void groupEvaluations();
  // Runs the instructions from .. to - 1.
  void run(int from, int to);
  // Whether the instructions of rows 1 .. count - 1 are those of rows[0] with out, a and b
  // moved by k times steps (per instruction, three) from it.
  bool evenSteps(const int* rows, size_t count, std::vector<int>& steps) const;
  // Evaluates the rows of evalGroups_, first copying each group's due slots (due: see
  // evaluate); false if a rule of any of them would fail. Every due slot is copied on return.
  bool evaluateGroups(const Parts* due);
  // Binds the inputs, slots[k] being input k's gathered slot or -1.
  void bindSlots(std::vector<double*> inputs, const std::vector<int>& slots);
  // Sets othersRead_; once bound, puts the gathered doubles that derivatives read first in
  // others_ (each part in address order) and counts them.
  void orderGathers();
  // Per slot: whether a derivative instruction of a served row reads it.
  std::vector<char> derivativeReads() const;
  // How a group finds the lanes of its leaves: per member, once for all members, or already
  // written in the work space by the group before.
  enum Leaves { PerMember, Uniform, Written };
  // derivativesOfRows for a group of rows of one shape (members: entries of rows), Lanes as
  // for sweep; returns the lanes of the leaves not read.
  template <int Lanes>
  const unsigned char* batch(const int* rows, const int* members, int m, int count, const int* laneStart,
                             const unsigned char* leafLanes, Leaves leaves, const RowOutput& out,
                             std::vector<int>& deferred);
  // The length of the derivative instruction at p.
  static int length(int code, const int* p);

  // Values: mirrored slots, gathered slots and registers.
  std::vector<double> values_;
  // Gathered before each evaluation (others_) and, unless the caller wrote them, the inputs
  // (from inputRuns_); others_ in address order, once bound those that derivatives read first.
  std::vector<Gather> others_;
  size_t inputCount_ = 0;
  // The inputs' doubles as runs of consecutive inputs whose doubles lie at equal distances:
  // in the order of their first doubles' addresses, or in input order where inputs share a
  // double, so that the last one's value stays.
  std::vector<InputRun> inputRuns_;
  // Inputs 0 to slotPrefix_ - 1 are written into the slots of the same numbers (the inputs
  // take the first slots in their order), the others' slots as slotWrites_ lists them.
  size_t slotPrefix_ = 0;
  std::vector<SlotWrite> slotWrites_;
  bool bound_ = false;
  // The first entries of others_, which refresh gathers (all of them until bound).
  size_t othersRead_ = 0;
  // Mirrored slots and their doubles, grouped by row. The doubles as their distances in
  // doubles from the lowest one, mirrorBase_, where all are within 2^32 doubles of it (node
  // values lie in blocks near each other), else as pointers in mirrorOf_; the slots as runs
  // of consecutive slots, each run (its first mirror, its first slot), in mirror order.
  int mirrors_ = 0;
  std::uintptr_t mirrorBase_ = 0;
  std::vector<uint32_t> mirrorOffsets_;
  std::vector<double*> mirrorOf_;
  std::vector<std::pair<int, int>> mirrorRuns_;
  std::vector<int> rowMirrors_;
  double* mirrorDouble(size_t k) const {
    if (!mirrorOf_.empty()) return mirrorOf_[k];
    return reinterpret_cast<double*>(mirrorBase_ + std::uintptr_t{mirrorOffsets_[k]} * sizeof(double));
  }
  // Writes the mirrors from .. to - 1 into their doubles.
  void writeMirrors(int from, int to);

  std::vector<Op> code_;
  // Derivative instructions: a code and the fields it reads.
  std::vector<int> dcode_;
  std::vector<int> lists_;
  std::vector<const double*> leaves_;
  std::vector<Active> active_;
  std::vector<Failure> failures_;

  // The rows the tree walk evaluates.
  std::vector<std::pair<EqNode*, Form>> walked_;
  std::vector<char> rowServed_;
  std::vector<int> rowResult_;
  // The served rows' results as runs of consecutive rows whose result slots step evenly,
  // where the runs are few; else empty.
  struct ResultRun {
    int row;
    int count;
    int slot;
    int step;
  };
  std::vector<ResultRun> resultRuns_;
  void findResultRuns();
  std::vector<int> rowDStart_;  // derivative instructions of each row
  std::vector<int> rowDSlots_;  // derivative slots of each row, the last the row's
  int served_ = 0;
  bool stale_ = false;
  unsigned long long stamp_ = 0;

  // The first evaluation instruction of each row (and the end).
  std::vector<int> rowCStart_;
  // Rows whose evaluation is straight-line code, by shape (the same instructions over their
  // own slots): groups of at most kGroup rows as (row, first member, count), their members,
  // and the other rows in order. No groups: the instructions run in order. A group whose
  // members' fields step evenly from the first row's has -1 - (its steps in evalSteps_) for
  // its first member and no members.
  std::vector<int> evalGroups_;
  std::vector<int> evalMembers_;
  std::vector<int> evalSteps_;
  std::vector<int> evalOthers_;
  // The slots of inputs 0 .. slotPrefix_ - 1 as runs [first, end) of slots, in the order
  // they are copied when the evaluation writes them (setInputsAndEvaluate): group g's
  // before it runs (dueStart_[g] .. dueStart_[g + 1] - 1), then those no group reads. Empty
  // where they are copied at once: no groups, fewer than kDueInputs, or an input sharing a
  // prefix slot.
  std::vector<std::pair<int, int>> dueRuns_;
  std::vector<int> dueStart_;
  bool dueMade_ = false;
  // The shape of each row (-1: none the batch takes), and the number of shapes.
  std::vector<int> rowShape_;
  int shapes_ = 0;
  // The group of each shape met while planning rows, -1 otherwise.
  std::vector<int> shapeMark_;
  // Work space of derivativesOfRows.
  std::vector<double> batchD_;

  // Work space of the derivative sweeps.
  std::vector<double> d_;
  std::vector<uint32_t> mask_;
  std::vector<int> error_;
};

}  // namespace KUTA

#endif
