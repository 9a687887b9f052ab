// The compiler of EqTape: instructions from expression trees.
//
// The compiler follows EqNode::update and EqNode::derivative node by node: where the walks
// descend a left spine in a loop and evaluate other operands by a new walk, the compiler
// does the same, so that every failure names the node the walk names. The rules of the
// operators are copied from eq_node_update.cpp and eq_node_derivative.cpp with the same
// expressions in the same order; a change there is a change here and in the interpreters
// (eq_tape.cpp, eq_tape_derivative.cpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "flowsheet/eq_tape.h"
#include "flowsheet/eq_tape_codes.h"
#include "flowsheet/node_classes.h"

namespace KUTA {

using namespace tape;

namespace {

int unaryCode(int type) {
  switch (type) {
    case NODE_NOT:
      return E_NOT;
    case NODE_NEGATE:
      return E_NEG;
    case NODE_SIGN:
      return E_SIGN;
    case NODE_ROUND:
      return E_ROUND;
    case NODE_ABS:
      return E_ABS;
    case NODE_SQRT:
      return E_SQRT;
    case NODE_SIN:
      return E_SIN;
    case NODE_COS:
      return E_COS;
    case NODE_TAN:
      return E_TAN;
    case NODE_ASIN:
      return E_ASIN;
    case NODE_ACOS:
      return E_ACOS;
    case NODE_ATAN:
      return E_ATAN;
    case NODE_EXP:
      return E_EXP;
    case NODE_LN:
      return E_LN;
    case NODE_LOG:
      return E_LOG;
    case NODE_TANH:
      return E_TANH;
    case NODE_COSH:
      return E_COSH;
    case NODE_SINH:
      return E_SINH;
    default:
      return E_COTH;
  }
}

// Gives back the room of v that was reserved and not used when it is more than a quarter.
// Room never written is address space that the system backs with memory only when it is
// written; a trimmed copy would take memory of its own for the part in use, so it is made
// only where much room is left.
template <class T>
void trim(std::vector<T>& v) {
  if (v.capacity() - v.size() > v.capacity() / 4) v.shrink_to_fit();
}

int binaryCode(int type) {
  switch (type) {
    case NODE_EQUATION:
    case NODE_MINUS:
      return E_SUB;
    case NODE_GREATER:
      return E_GT;
    case NODE_GREATER_EQUAL:
      return E_GE;
    case NODE_LESS:
      return E_LT;
    case NODE_LESS_EQUAL:
      return E_LE;
    case NODE_EQUAL:
      return E_EQ;
    case NODE_PLUS:
      return E_ADD;
    case NODE_TIMES:
      return E_MUL;
    default:
      return E_POW;
  }
}

}  // namespace

// Builds the instructions of one row at a time; a refused row leaves nothing behind but
// unused slots.
class EqTape::Compiler {
public:
  struct Refused {};

  explicit Compiler(EqTape& tape) : t_(tape) {}

  // Compiles the rows; when the problem is served, the inputs are bound (and their doubles
  // left out of the tape's gathered ones).
  void compile(const std::vector<EqNode*>& roots, const std::vector<Form>& forms, std::vector<double*>& inputs) {
    const size_t m = roots.size();
    const Counts counts = count(roots);
    size_t connected = 0;
    for (double* p : inputs) {
      if (p) ++connected;
    }
    // About as many doubles as the interior nodes and the inputs or the leaves, whichever are
    // more (leaves mostly read inputs): the slots reserved for them, so that the values made
    // from the slots are seldom trimmed, and the table two thirds full with them.
    const size_t slots = counts.nodes - counts.leaves + std::max(counts.leaves, connected);
    table_.assign(std::max<size_t>(1024, slots + slots / 2), -1);
    slots_.reserve(slots);
    flags_.reserve(slots);
    // The inputs first, in their order, so that writing and gathering them runs through
    // consecutive slots: the slots below firstOther are theirs.
    for (double* p : inputs) {
      if (p) slot(p);
    }
    const size_t firstOther = slots_.size();
    // Where no double is given twice, the inputs' doubles are the first slots in input order:
    // only which inputs have none is kept while the rows are compiled, and the inputs' room
    // goes to the rows' arrays.
    const bool inOrder = connected == firstOther;
    const size_t inputCount = inputs.size();
    std::vector<bool> absent;
    if (inOrder) {
      absent.resize(inputCount);
      for (size_t k = 0; k < inputCount; ++k) absent[k] = !inputs[k];
      std::vector<double*>().swap(inputs);
    }
    // Then the rows' results in row order, so that the residuals are read as one run.
    for (size_t i = 0; i < m; ++i) {
      const Form form = forms.empty() ? Plain : forms[i];
      if (form != Skipped && roots[i] && roots[i]->getValuePtr()) slot(roots[i]->getValuePtr());
    }
    reserve(roots.size(), counts);
    t_.rowServed_.assign(m, 0);
    t_.rowResult_.assign(m, -1);
    t_.rowDStart_.assign(m + 1, 0);
    t_.rowCStart_.assign(m + 1, 0);
    t_.rowMirrors_.assign(m + 1, 0);
    t_.served_ = 0;
    int mirrors = 0;
    for (size_t i = 0; i < m; ++i) {
      t_.rowDStart_[i] = static_cast<int>(t_.dcode_.size());
      t_.rowCStart_[i] = static_cast<int>(t_.code_.size());
      t_.rowMirrors_[i] = mirrors;
      const size_t code = t_.code_.size();
      const size_t dcode = t_.dcode_.size();
      const size_t lists = t_.lists_.size();
      const size_t leaves = leafRefs_.size();
      const size_t active = t_.active_.size();
      const size_t failures = t_.failures_.size();
      const Form form = forms.empty() ? Plain : forms[i];
      rowWritten_.clear();
      rowLeaf_.clear();
      try {
        compileRow(static_cast<int>(i), roots[i], form);
        t_.rowServed_[i] = 1;
        ++t_.served_;
        // The row's slots count once it is served; each double it writes is mirrored once.
        for (int s : rowWritten_) {
          unsigned char& f = flags_[static_cast<size_t>(s)];
          if (!(f & kInRow)) {
            f |= kInRow | kWritten;
            std::vector<std::pair<int, int>>& runs = t_.mirrorRuns_;
            if (runs.empty() || runs.back().second + (mirrors - runs.back().first) != s) runs.emplace_back(mirrors, s);
            ++mirrors;
          }
        }
        for (int s : rowWritten_) flags_[static_cast<size_t>(s)] &= static_cast<unsigned char>(~kInRow);
        for (int s : rowLeaf_) flags_[static_cast<size_t>(s)] |= kLeaf;
      } catch (const Refused&) {
        t_.code_.resize(code);
        t_.dcode_.resize(dcode);
        t_.lists_.resize(lists);
        leafRefs_.resize(leaves);
        t_.active_.resize(active);
        t_.failures_.resize(failures);
        t_.rowResult_[i] = -1;
        emit(E_TREE, -1, static_cast<int>(t_.walked_.size()), 0);
        t_.walked_.emplace_back(roots[i], form);
      }
    }
    t_.rowDStart_[m] = static_cast<int>(t_.dcode_.size());
    t_.rowCStart_[m] = static_cast<int>(t_.code_.size());
    t_.rowMirrors_[m] = mirrors;
    // A double both written by an instruction and read as a leaf could be changed behind the
    // tape's back: such a problem is walked as before.
    bool served = true;
    size_t gathered = 0;
    for (size_t s = 0; s < slots_.size() && served; ++s) {
      served = !((flags_[s] & kWritten) && (flags_[s] & kLeaf));
      if (slotPtr(s) && !(flags_[s] & kWritten) && s >= firstOther) ++gathered;
    }
    const bool bind = served && t_.served_ > 0 && inputCount > 0;
    // The slots of the inputs: in order, else found in the table.
    std::vector<int> inputSlots;
    if (bind && !inOrder) {
      inputSlots.assign(inputCount, -1);
      for (size_t k = 0; k < inputCount; ++k) {
        if (inputs[k]) inputSlots[k] = table_[probe(inputs[k])];
      }
    }
    // The hash table is no longer needed: freed before the arrays made from the slots, which
    // may take its place.
    std::vector<int>().swap(table_);
    // The inputs bound first, into the table's place.
    if (bind) {
      if (inOrder) {
        inputs.assign(inputCount, nullptr);
        inputSlots.assign(inputCount, -1);
        for (size_t k = 0, next = 0; k < inputCount; ++k) {
          if (absent[k]) continue;
          inputs[k] = slotPtr(next);
          inputSlots[k] = static_cast<int>(next++);
        }
      }
      for (int& s : inputSlots) {
        if (s >= 0 && (flags_[static_cast<size_t>(s)] & kWritten)) s = -1;
      }
      t_.bindSlots(std::move(inputs), inputSlots);
    }
    std::vector<int>().swap(inputSlots);
    std::vector<bool>().swap(absent);
    countDerivativeSlots(m);
    // The leaves' doubles, into the table's place.
    t_.leaves_.resize(leafRefs_.size());
    for (size_t k = 0; k < leafRefs_.size(); ++k) {
      const int ref = leafRefs_[k];
      t_.leaves_[k] = ref >= 0 ? slotPtr(ref) : otherLeaves_[static_cast<size_t>(-1 - ref)];
    }
    std::vector<int>().swap(leafRefs_);
    std::vector<const double*>().swap(otherLeaves_);
    makeMirrors(mirrors);
    if (served) {
      t_.others_.reserve(gathered);
      for (size_t s = 0; s < slots_.size(); ++s) {
        if (slotPtr(s) && !(flags_[s] & kWritten) && s >= firstOther) {
          t_.others_.push_back(Gather{slotPtr(s), static_cast<int>(s)});
        }
      }
    }
    // The slots become the values, in place: the doubles' at compile time, 0 for registers.
    for (size_t s = 0; s < slots_.size(); ++s) {
      const double* p = slotPtr(s);
      slots_[s] = p ? *p : 0.0;
    }
    t_.values_.swap(slots_);
    if (!served) {
      t_.served_ = 0;
      t_.rowServed_.assign(m, 0);
      return;
    }
    // In address order, which is mostly the order the nodes were made in.
    std::sort(t_.others_.begin(), t_.others_.end(),
              [](const Gather& a, const Gather& b) { return std::less<const double*>()(a.from, b.from); });
  }

private:
  // The derivative slots of each row: one for each instruction, one for each leaf of a run
  // of leaves. Made after the rows, when the hash table's room is free.
  void countDerivativeSlots(size_t m) {
    t_.rowDSlots_.assign(m, 0);
    const int* d = t_.dcode_.data();
    for (size_t r = 0; r < m; ++r) {
      int count = 0;
      for (int pc = t_.rowDStart_[r]; pc < t_.rowDStart_[r + 1];) {
        const int* p = d + pc;
        count += p[0] == D_LEAF ? p[1] : 1;
        pc += EqTape::length(p[0], p);
      }
      t_.rowDSlots_[r] = count;
    }
  }

  // The doubles of the mirrors (see EqTape::mirrorDouble).
  void makeMirrors(int mirrors) {
    t_.mirrors_ = mirrors;
    const std::vector<std::pair<int, int>>& runs = t_.mirrorRuns_;
    auto each = [&](auto&& f) {
      for (size_t r = 0; r < runs.size(); ++r) {
        const int end = r + 1 < runs.size() ? runs[r + 1].first : mirrors;
        for (int k = runs[r].first; k < end; ++k)
          f(static_cast<size_t>(k), reinterpret_cast<std::uintptr_t>(slotPtr(runs[r].second + (k - runs[r].first))));
      }
    };
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    bool aligned = true;
    each([&](size_t, std::uintptr_t p) {
      low = std::min(low, p);
      high = std::max(high, p);
      aligned = aligned && p % sizeof(double) == 0;
    });
    if (mirrors == 0) return;
    if (aligned && (high - low) / sizeof(double) <= UINT32_MAX) {
      t_.mirrorBase_ = low;
      t_.mirrorOffsets_.resize(static_cast<size_t>(mirrors));
      each([&](size_t k, std::uintptr_t p) {
        t_.mirrorOffsets_[k] = static_cast<uint32_t>((p - low) / sizeof(double));
      });
    } else {
      t_.mirrorOf_.resize(static_cast<size_t>(mirrors));
      each([&](size_t k, std::uintptr_t p) { t_.mirrorOf_[k] = reinterpret_cast<double*>(p); });
    }
  }

  // What the trees hold: nodes, the leaves among them, and about the failures their
  // instructions can name.
  struct Counts {
    size_t nodes = 0;
    size_t leaves = 0;
    size_t failures = 0;
  };
  static Counts count(const std::vector<EqNode*>& roots) {
    Counts c;
    std::vector<EqNode*> stack;
    for (EqNode* root : roots) {
      stack.push_back(root);
      while (!stack.empty() && c.nodes < (size_t{1} << 26)) {
        EqNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        ++c.nodes;
        const int type = n->getType();
        if (isVariableLeaf(type)) ++c.leaves;
        // A quotient's zero divisor in evaluation and in its derivative, a power's two
        // failures and its derivative's, a function's derivative's and a logarithm's.
        if (type == NODE_DIVIDE) c.failures += 2;
        if (type == NODE_POWER) c.failures += 3;
        if (type >= NODE_ABS && type <= NODE_COTH) c.failures += type == NODE_LN || type == NODE_LOG ? 2 : 1;
        if (type == NODE_VARIABLE || type == NODE_DERIVATIVE) continue;
        stack.push_back(n->leftNode());
        stack.push_back(n->rightNode());
      }
    }
    return c;
  }

  // Room for about what the trees need, so that the arrays neither grow by doubling nor, as
  // a rule, need a copy of their own size when they are trimmed (see EqTape::compile): the
  // instructions, the derivative instructions, the leaves and the failures from the counts of
  // the trees' nodes and leaves.
  void reserve(size_t rows, const Counts& c) {
    const size_t interior = c.nodes - c.leaves;
    t_.code_.reserve(interior + rows / 4);
    t_.dcode_.reserve(4 * interior + 2 * c.leaves + rows);
    leafRefs_.reserve(c.leaves);
    t_.failures_.reserve(c.failures);
    // Mostly a run of interior slots and the result's slot per row.
    t_.mirrorRuns_.reserve(2 * rows);
  }

  // ---- Slots and instructions.

  int slot(double* p) {
    if (!p) throw Refused();
    size_t at = probe(p);
    if (table_[at] >= 0) return table_[at];
    const int s = static_cast<int>(slots_.size());
    slots_.push_back(bitsOf(p));
    flags_.push_back(0);
    table_[at] = s;
    if (++used_ * 4 > table_.size() * 3) grow();
    return s;
  }
  // Open addressing over the slots of the doubles met so far, at most three quarters full:
  // the hash's top 32 bits scaled to the table's size, which need not be a power of two.
  size_t probe(const double* p) const {
    const uint64_t size = table_.size();
    const uint64_t hash = (static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(p)) >> 3) * 0x9E3779B97F4A7C15ull;
    size_t at = static_cast<size_t>(((hash >> 32) * size) >> 32);
    while (table_[at] >= 0 && slotPtr(table_[at]) != p) {
      if (++at == size) at = 0;
    }
    return at;
  }
  void grow() {
    std::vector<int> old(table_.size() * 2, -1);
    old.swap(table_);
    for (int s : old) {
      if (s >= 0) table_[probe(slotPtr(s))] = s;
    }
  }
  // A derivative leaf's double while the rows are compiled: its slot, or -1 - k for the k-th
  // of the doubles that have none.
  int leafRef(const double* p) {
    const int s = table_[probe(p)];
    if (s >= 0) return s;
    otherLeaves_.push_back(p);
    return -static_cast<int>(otherLeaves_.size());
  }
  int reg() {
    const int s = static_cast<int>(slots_.size());
    slots_.push_back(bitsOf(nullptr));
    flags_.push_back(0);
    return s;
  }
  // The slot of a node's own double, which the instruction being made writes.
  int mirror(EqNode* node) {
    const int s = slot(node->getValuePtr());
    rowWritten_.push_back(s);
    return s;
  }
  int leaf(EqNode* node) {
    const int s = slot(node->getValuePtr());
    rowLeaf_.push_back(s);
    return s;
  }
  int emit(int code, int out, int a, int b) {
    t_.code_.push_back(Op{code, out, a, b});
    return static_cast<int>(t_.code_.size()) - 1;
  }
  int here() const { return static_cast<int>(t_.code_.size()); }
  void target(int jump) { t_.code_[static_cast<size_t>(jump)].b = here(); }
  int failure(const char* message, EqNode* node) {
    t_.failures_.push_back(Failure{message, node});
    return static_cast<int>(t_.failures_.size()) - 1;
  }
  // Evaluation fails here; the register it leaves is never read.
  int fail(const char* message, EqNode* node) {
    emit(E_FAIL, -1, failure(message, node), 0);
    return reg();
  }

  // ---- Evaluation, as EqNode::update.

  void compileRow(int row, EqNode* root, Form form) {
    depth_ = 0;
    dslots_ = 0;
    leafRun_ = -1;
    switch (form) {
      case Plain:
        t_.rowResult_[static_cast<size_t>(row)] = update(root);
        break;
      case LeftMinusRight:
      case RightMinusLeft: {
        if (!root->leftNode() || !root->rightNode()) throw Refused();
        const int a = update(root->leftNode());
        const int b = update(root->rightNode());
        const int out = mirror(root);
        if (form == LeftMinusRight) {
          emit(E_SUB, out, a, b);
        } else {
          emit(E_SUB, out, b, a);
        }
        t_.rowResult_[static_cast<size_t>(row)] = out;
        break;
      }
      case Skipped:
        break;
    }
    depth_ = 0;
    switch (form) {
      case Plain:
        derivative(root);
        break;
      case LeftMinusRight: {
        const int l = derivative(root->leftNode());
        const int r = derivative(root->rightNode());
        demit(D_SUB, l, r);
        break;
      }
      case RightMinusLeft: {
        const int r = derivative(root->rightNode());
        const int l = derivative(root->leftNode());
        demit(D_SUB, r, l);
        break;
      }
      case Skipped:
        demit(D_ZERO);
        break;
    }
    // Every derivative instruction writes a slot of its own, the root's last (the slots are
    // counted from the instructions after the rows, see countDerivativeSlots).
  }

  // A new walk starting at node (a root, or an operand the walk evaluates by a new call).
  int update(EqNode* node) {
    if (++depth_ > kMaxDepth) throw Refused();
    const int result = walk(node, node);
    --depth_;
    return result;
  }

  struct Frame {
    EqNode* node;
    int divisor;
  };

  // From node on within the walk that began at root.
  int walk(EqNode* node, EqNode* root) {
    std::vector<Frame> frames;
    int result = -1;
    for (;;) {
      const int type = node->getType();
      if (type == NODE_IF) {
        if (++depth_ > kMaxDepth) throw Refused();
        const int flag = leaf(node);
        const int out = reg();
        const int jz = emit(E_JZ, -1, flag, -1);
        branch(node->leftNode(), root, out, root);
        const int jump = emit(E_JUMP, -1, 0, -1);
        target(jz);
        branch(node->rightNode(), root, out, root);
        target(jump);
        --depth_;
        result = out;
        break;
      }
      if (type == NODE_CASE) {
        if (++depth_ > kMaxDepth) throw Refused();
        std::vector<EqNode*> links;
        std::vector<int> jumps;
        for (EqNode* link = node; link; link = link->rightNode()) {
          links.push_back(link);
          jumps.push_back(emit(E_JNZ, -1, leaf(link), -1));
        }
        const int out = reg();
        emit(E_MOVE, out, leaf(node), 0);
        std::vector<int> ends{emit(E_JUMP, -1, 0, -1)};
        for (size_t k = 0; k < links.size(); ++k) {
          target(jumps[k]);
          EqNode* link = links[k];
          branch(link->leftNode(), link, out, root);
          ends.push_back(emit(E_JUMP, -1, 0, -1));
        }
        for (int e : ends) target(e);
        --depth_;
        result = out;
        break;
      }
      if (onUpdateSpine(type)) {
        int divisor = -1;
        if (type == NODE_DIVIDE) {
          if (!node->rightNode()) {
            result = fail(kUnknownUpdate, node);
            break;
          }
          divisor = update(node->rightNode());
          emit(E_CHECKZERO, -1, divisor, failure("divide by zero", node));
        }
        if (!node->leftNode()) {
          result = fail(kUnknownUpdate, node);
          break;
        }
        frames.push_back(Frame{node, divisor});
        node = node->leftNode();
        continue;
      }
      result = end(node);
      break;
    }
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) result = finish(it->node, result, it->divisor);
    return result;
  }

  // The branch of a selection, moved into out; a missing one fails naming culprit.
  void branch(EqNode* node, EqNode* culprit, int out, EqNode* root) {
    if (!node) {
      fail(kUnknownUpdate, culprit);
      return;
    }
    emit(E_MOVE, out, walk(node, root), 0);
  }

  int operand(EqNode* node, EqNode* parent) {
    if (!node) return fail(kUnknownUpdate, parent);
    return update(node);
  }

  int finish(EqNode* node, int left, int divisor) {
    const int type = node->getType();
    if (type == NODE_AND || type == NODE_OR) {
      const int out = mirror(node);
      const int skip = emit(type == NODE_AND ? E_JZ_SET0 : E_JNZ_SET1, out, left, -1);
      const int r = operand(node->rightNode(), node);
      emit(E_TRUTH, out, r, 0);
      target(skip);
      return out;
    }
    switch (type) {
      case NODE_EQUATION:
      case NODE_GREATER:
      case NODE_GREATER_EQUAL:
      case NODE_LESS:
      case NODE_LESS_EQUAL:
      case NODE_EQUAL:
      case NODE_PLUS:
      case NODE_MINUS:
      case NODE_TIMES:
      case NODE_POWER: {
        const int r = operand(node->rightNode(), node);
        const int out = mirror(node);
        emit(binaryCode(type), out, left, r);
        // The power's failures follow it.
        if (type == NODE_POWER) {
          emit(E_ARG, -1, failure("divide by zero", node), failure("noninteger power of negative value", node));
        }
        return out;
      }
      case NODE_DIVIDE: {
        const int out = mirror(node);
        emit(E_DIV, out, left, divisor);
        return out;
      }
      default: {
        const int out = mirror(node);
        const int code = unaryCode(type);
        int f = 0;
        if (code == E_LN) f = failure("ln of negative", node);
        if (code == E_LOG) f = failure("log of negative", node);
        emit(code, out, left, f);
        return out;
      }
    }
  }

  int end(EqNode* node) {
    const int type = node->getType();
    if (isValueLeaf(type)) {
      if (!node->getValuePtr()) return fail("input not connected", node);
      return leaf(node);
    }
    if (isArgumentChain(type)) {
      const int acc = reg();
      emit(E_MOVE, acc, operand(node->leftNode(), node), 0);
      for (EqNode* link = node->rightNode(); link; link = link->rightNode()) {
        const int x = operand(link->leftNode(), node);
        int code = E_ADD;
        if (type == NODE_PROD || type == NODE_PRODT) code = E_MUL;
        if (type == NODE_MIN) code = E_MINSTEP;
        if (type == NODE_MAX) code = E_MAXSTEP;
        emit(code, acc, acc, x);
      }
      const int out = mirror(node);
      emit(E_MOVE, out, acc, 0);
      return out;
    }
    if (type == NODE_SELECT) {
      EqNode* f = node->leftNode();
      if (!f) return fail(kUnknownUpdate, node);
      if (f->getType() != NODE_MIN && f->getType() != NODE_MAX) throw Refused();
      update(f);
      const int t = slot(f->getValuePtr());
      std::vector<EqNode*> links;
      std::vector<int> jumps;
      EqNode* argumentLink = f;
      for (EqNode* link = node->rightNode(); link && argumentLink; link = link->rightNode()) {
        EqNode* argument = argumentLink->leftNode();
        if (argument) {
          jumps.push_back(emit(E_JEQ, t, activeRef(argument), -1));
          links.push_back(link);
        }
        argumentLink = argumentLink->rightNode();
      }
      const int out = reg();
      std::vector<int> ends;
      // None matched: the first link.
      if (!node->rightNode()) {
        fail(kUnknownUpdate, node);
      } else {
        emit(E_MOVE, out, operand(node->rightNode()->leftNode(), node), 0);
        ends.push_back(emit(E_JUMP, -1, 0, -1));
      }
      for (size_t k = 0; k < links.size(); ++k) {
        target(jumps[k]);
        emit(E_MOVE, out, operand(links[k]->leftNode(), node), 0);
        ends.push_back(emit(E_JUMP, -1, 0, -1));
      }
      for (int e : ends) target(e);
      return out;
    }
    return fail(kUnknownUpdate, node);
  }

  // The reference of *node->getActiveValue(); none for a missing node, whose derivative
  // fails before its value is needed.
  int activeRef(EqNode* node) {
    if (!node) return kNone;
    if (++depth_ > kMaxDepth) throw Refused();
    int result;
    if (node->getType() == NODE_IF && node->getValuePtr()) {
      Active a;
      a.isIf = true;
      a.flag = slot(node->getValuePtr());
      a.left = node->leftNode() ? activeRef(node->leftNode()) : a.flag;
      a.right = node->rightNode() ? activeRef(node->rightNode()) : a.flag;
      a.head = -1;
      t_.active_.push_back(a);
      result = -static_cast<int>(t_.active_.size());
    } else if (node->getType() == NODE_CASE) {
      Active a;
      a.isIf = false;
      a.flag = a.left = a.right = -1;
      a.head = slot(node->getValuePtr());
      for (EqNode* link = node; link && link->getType() == NODE_CASE; link = link->rightNode()) {
        if (!link->getValuePtr()) continue;
        const int flag = slot(link->getValuePtr());
        a.links.emplace_back(flag, link->leftNode() ? activeRef(link->leftNode()) : a.head);
      }
      t_.active_.push_back(a);
      result = -static_cast<int>(t_.active_.size());
    } else if (node->getType() == NODE_SELECT && node->leftNode()) {
      // The argument that the minimum or maximum f holds selects its link; none: the first
      // link; a link without a branch gives the select node's own value.
      EqNode* f = node->leftNode();
      Active a;
      a.isIf = false;
      a.isSelect = true;
      a.left = a.right = -1;
      a.flag = slot(f->getValuePtr());
      const int own = slot(node->getValuePtr());
      EqNode* first = node->rightNode();
      a.head = first ? (first->leftNode() ? activeRef(first->leftNode()) : own) : own;
      EqNode* argumentLink = f;
      for (EqNode* link = first; link && argumentLink; link = link->rightNode()) {
        if (EqNode* argument = argumentLink->leftNode())
          a.links.emplace_back(activeRef(argument), link->leftNode() ? activeRef(link->leftNode()) : own);
        argumentLink = argumentLink->rightNode();
      }
      t_.active_.push_back(a);
      result = -static_cast<int>(t_.active_.size());
    } else {
      result = slot(node->getValuePtr());
    }
    --depth_;
    return result;
  }

  // ---- Derivatives, as EqNode::derivative.

  // The instruction writes the row's next derivative slot, whose number it returns.
  int demit(int code, int a = -1, int b = -1, int x = kNone, int y = kNone, int z = kNone, int extra = -1) {
    std::vector<int>& d = t_.dcode_;
    // Leaves in a row are one instruction: D_LEAF, their count, their leaves.
    if (code == D_LEAF) {
      if (leafRun_ >= 0) {
        ++d[static_cast<size_t>(leafRun_)];
      } else {
        d.push_back(D_LEAF);
        leafRun_ = static_cast<int>(d.size());
        d.push_back(1);
      }
      d.push_back(extra);
      return dslots_++;
    }
    leafRun_ = -1;
    // Only the fields the code reads are stored (see decode).
    d.push_back(code);
    switch (code) {
      case D_FAIL:
      case D_METHOD:
      case D_SUM:
      case D_CASE:
        d.push_back(extra);
        break;
      case D_ADD:
      case D_SUB:
        d.insert(d.end(), {a, b});
        break;
      case D_MUL:
        d.insert(d.end(), {a, b, x, y});
        break;
      case D_DIV:
        d.insert(d.end(), {a, b, x, y, extra});
        break;
      case D_NEG:
        d.push_back(a);
        break;
      case D_POW:
        d.insert(d.end(), {a, b, x, y, z, extra});
        break;
      case D_PROD:
      case D_SELARG:
      case D_SELECT:
        d.insert(d.end(), {z, extra});
        break;
      case D_IF:
        d.insert(d.end(), {a, b, x});
        break;
      case D_ZERO:
        break;
      default:  // the functions
        d.insert(d.end(), {a, x, y, extra});
    }
    return dslots_++;
  }
  int dfail(const char* message, EqNode* node) {
    return demit(D_FAIL, -1, -1, kNone, kNone, kNone, failure(message, node));
  }

  int derivative(EqNode* node) {
    if (++depth_ > kMaxDepth) throw Refused();
    const int result = dwalk(node, node);
    --depth_;
    return result;
  }
  int child(EqNode* node, EqNode* parent) {
    if (!node) return dfail(kUnknownDerivative, parent);
    return derivative(node);
  }

  struct DFrame {
    EqNode* node;
    int own;  // the failure the descent found, or -1
  };

  int dwalk(EqNode* node, EqNode* root) {
    std::vector<DFrame> frames;
    int result = -1;
    for (;;) {
      const int type = node->getType();
      if (type == NODE_IF) {
        if (++depth_ > kMaxDepth) throw Refused();
        const int flag = slot(node->getValuePtr());
        const int l = node->leftNode() ? dwalk(node->leftNode(), root) : dfail(kUnknownDerivative, root);
        const int r = node->rightNode() ? dwalk(node->rightNode(), root) : dfail(kUnknownDerivative, root);
        --depth_;
        result = demit(D_IF, l, r, flag);
        break;
      }
      if (type == NODE_CASE) {
        if (++depth_ > kMaxDepth) throw Refused();
        std::vector<int> entries;
        for (EqNode* link = node; link; link = link->rightNode()) {
          const int flag = slot(link->getValuePtr());
          const int d = link->leftNode() ? dwalk(link->leftNode(), root) : dfail(kUnknownDerivative, link);
          entries.push_back(flag);
          entries.push_back(d);
        }
        --depth_;
        result = dlist(D_CASE, entries, 2);
        break;
      }
      if (onDerivativeSpine(type)) {
        if (!node->leftNode()) {
          result = dfail(kUnknownDerivative, node);
          break;
        }
        int own = -1;
        if (type == NODE_DIVIDE && !node->rightNode()) own = failure(kUnknownDerivative, node);
        frames.push_back(DFrame{node, own});
        node = node->leftNode();
        continue;
      }
      result = dend(node);
      break;
    }
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) result = dfinish(it->node, result, it->own);
    return result;
  }

  int dlist(int code, const std::vector<int>& entries, int width, int z = kNone) {
    // The list: its length in entries, then the entries.
    const int offset = static_cast<int>(t_.lists_.size());
    t_.lists_.push_back(static_cast<int>(entries.size()) / width);
    t_.lists_.insert(t_.lists_.end(), entries.begin(), entries.end());
    return demit(code, -1, -1, kNone, kNone, z, offset);
  }

  int dfinish(EqNode* node, int left, int own) {
    const int type = node->getType();
    switch (type) {
      case NODE_EQUATION:
      case NODE_MINUS:
        return demit(D_SUB, left, child(node->rightNode(), node));
      case NODE_PLUS:
        return demit(D_ADD, left, child(node->rightNode(), node));
      case NODE_TIMES: {
        const int r = child(node->rightNode(), node);
        return demit(D_MUL, left, r, activeRef(node->leftNode()), activeRef(node->rightNode()));
      }
      case NODE_DIVIDE: {
        // The descent's failure comes before anything below.
        if (own >= 0) return demit(D_FAIL, -1, -1, kNone, kNone, kNone, own);
        const int r = child(node->rightNode(), node);
        return demit(D_DIV, left, r, activeRef(node->leftNode()), activeRef(node->rightNode()), kNone,
                     failure(kDivideByZeroDerivative, node));
      }
      case NODE_NEGATE:
        return demit(D_NEG, left);
      default: {
        int code = D_COTH;
        switch (type) {
          case NODE_ABS:
            code = D_ABS;
            break;
          case NODE_SQRT:
            code = D_SQRT;
            break;
          case NODE_SIN:
            code = D_SIN;
            break;
          case NODE_COS:
            code = D_COS;
            break;
          case NODE_TAN:
            code = D_TAN;
            break;
          case NODE_ASIN:
            code = D_ASIN;
            break;
          case NODE_ACOS:
            code = D_ACOS;
            break;
          case NODE_ATAN:
            code = D_ATAN;
            break;
          case NODE_EXP:
            code = D_EXP;
            break;
          case NODE_LN:
            code = D_LN;
            break;
          case NODE_LOG:
            code = D_LOG;
            break;
          case NODE_TANH:
            code = D_TANH;
            break;
          case NODE_COSH:
            code = D_COSH;
            break;
          case NODE_SINH:
            code = D_SINH;
            break;
          default:
            break;
        }
        return demit(code, left, -1, activeRef(node->leftNode()), slot(node->getValuePtr()), kNone,
                     failure(kDivideByZeroDerivative, node));
      }
    }
  }

  int dend(EqNode* node) {
    const int type = node->getType();
    switch (type) {
      case NODE_REAL:
      case NODE_INTEGER:
      case NODE_ANY:
      case NODE_SIGN:
      case NODE_ROUND:
        return demit(D_ZERO);
      case NODE_TIME:
      case NODE_VARIABLE:
      case NODE_VARIABLE_REF:
      case 15:
      case NODE_DERIVATIVE:
      case NODE_PARENTHESES:
        if (!node->getValuePtr()) return demit(D_ZERO);
        leafRefs_.push_back(leafRef(node->getValuePtr()));
        return demit(D_LEAF, -1, -1, kNone, kNone, kNone, static_cast<int>(leafRefs_.size()) - 1);
      case NODE_METHOD: {
        std::vector<int> entries;
        for (EqNode* link = node->rightNode(); link; link = link->rightNode()) {
          if (!link->getValuePtr()) throw Refused();
          leafRefs_.push_back(leafRef(link->getValuePtr()));
          entries.push_back(static_cast<int>(leafRefs_.size()) - 1);
          entries.push_back(child(link->leftNode(), link));
        }
        return dlist(D_METHOD, entries, 2);
      }
      case NODE_POWER: {
        if (!node->leftNode() || !node->rightNode()) return dfail(kUnknownDerivative, node);
        const int de = child(node->rightNode(), node);
        const int db = child(node->leftNode(), node);
        return demit(D_POW, db, de, activeRef(node->leftNode()), activeRef(node->rightNode()),
                     slot(node->getValuePtr()), failure(kDivideByZeroDerivative, node));
      }
      case NODE_SUM:
      case NODE_SUMT: {
        std::vector<int> entries{child(node->leftNode(), node)};
        for (EqNode* link = node->rightNode(); link; link = link->rightNode())
          entries.push_back(child(link->leftNode(), node));
        return dlist(D_SUM, entries, 1);
      }
      case NODE_PROD:
      case NODE_PRODT:
      case NODE_MIN:
      case NODE_MAX: {
        // (derivative, value reference, 1 for a missing argument)
        std::vector<int> entries;
        for (EqNode* link = node; link; link = link->rightNode()) {
          EqNode* argument = link->leftNode();
          entries.push_back(child(argument, node));
          entries.push_back(argument ? activeRef(argument) : kNone);
          entries.push_back(argument ? 0 : 1);
        }
        const bool product = type == NODE_PROD || type == NODE_PRODT;
        return dlist(product ? D_PROD : D_SELARG, entries, 3, slot(node->getValuePtr()));
      }
      case NODE_SELECT: {
        EqNode* f = node->leftNode();
        if (!f || !node->rightNode()) return dfail(kUnknownDerivative, node);
        const int t = slot(f->getValuePtr());
        // (value reference of the argument or kNone, derivative of the link's operand)
        std::vector<int> entries;
        EqNode* argumentLink = f;
        for (EqNode* link = node->rightNode(); link && argumentLink; link = link->rightNode()) {
          EqNode* argument = argumentLink->leftNode();
          entries.push_back(argument ? activeRef(argument) : kNone);
          entries.push_back(child(link->leftNode(), link));
          argumentLink = argumentLink->rightNode();
        }
        return dlist(D_SELECT, entries, 2, t);
      }
      default:
        return dfail(kUnknownDerivative, node);
    }
  }

  EqTape& t_;
  std::vector<int> table_ = std::vector<int>(1024, -1);
  size_t used_ = 0;
  // The double of each slot (null for a register), its bits kept in a double: after the
  // rows the array becomes the tape's values in place, so that no second array of the
  // same size is made.
  std::vector<double> slots_;
  static_assert(sizeof(double) == sizeof(double*), "a slot's pointer is kept in a double");
  static double bitsOf(double* p) {
    double bits;
    std::memcpy(&bits, &p, sizeof bits);
    return bits;
  }
  template <class Index>
  double* slotPtr(Index s) const {
    double* p;
    std::memcpy(&p, &slots_[static_cast<size_t>(s)], sizeof p);
    return p;
  }
  // Per slot: written by an instruction of a served row, read as a leaf by one, written by
  // the row being accepted (kWritten, kLeaf, kInRow).
  static constexpr unsigned char kWritten = 1;
  static constexpr unsigned char kLeaf = 2;
  static constexpr unsigned char kInRow = 4;
  std::vector<unsigned char> flags_;
  std::vector<int> rowWritten_;
  std::vector<int> rowLeaf_;
  // The derivative leaves (see leafRef), made the tape's leaves once the table is freed.
  std::vector<int> leafRefs_;
  std::vector<const double*> otherLeaves_;
  int depth_ = 0;
  int dslots_ = 0;
  // The count of the row's last instruction when it is a run of leaves, else -1.
  int leafRun_ = -1;
};

void EqTape::compile(const std::vector<EqNode*>& roots, const std::vector<Form>& forms,
                     std::vector<double*> inputs) {
  Compiler(*this).compile(roots, forms, inputs);
  classifyShapes();
  groupEvaluations();
  orderGathers();
  findResultRuns();
  stale_ = false;
  trim(values_);
  trim(others_);
  trim(mirrorOf_);
  trim(mirrorOffsets_);
  trim(mirrorRuns_);
  trim(code_);
  trim(dcode_);
  trim(lists_);
  trim(leaves_);
  trim(active_);
  trim(failures_);
}

}  // namespace KUTA
