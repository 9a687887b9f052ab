// The equations of a problem compiled into flat instruction sequences over one value array.
//
// The compiler follows EqNode::update and EqNode::derivative node by node: where the walks
// descend a left spine in a loop and evaluate other operands by a new walk, the compiler
// does the same, so that every failure names the node the walk names. The rules of the
// operators are copied from eq_node_update.cpp and eq_node_derivative.cpp with the same
// expressions in the same order; a change there is a change here.
#include "flowsheet/eq_tape.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace KUTA {

namespace {

const char* const kUnknownUpdate = "Unknown Error in EqNode::update()";
const char* const kUnknownDerivative = "Unknown Error in evaluting derivative expression";
const char* const kDivideByZeroDerivative = "divide by zero on derivative";
const double kLn10 = 2.302585093;

// Deeper nesting of operand walks is left to the tree walk.
const int kMaxDepth = 2000;
// The reference of a missing value.
const int kNone = INT_MIN;

std::atomic<unsigned long long> evaluations{0};

enum Code {
  // Evaluation.
  E_MOVE,
  E_JUMP,
  E_JZ,
  E_JNZ,
  E_JEQ,
  E_JZ_SET0,
  E_JNZ_SET1,
  E_TRUTH,
  E_FAIL,
  E_CHECKZERO,
  E_TREE,
  E_SUB,
  E_ADD,
  E_MUL,
  E_DIV,
  E_GT,
  E_GE,
  E_LT,
  E_LE,
  E_EQ,
  E_NOT,
  E_NEG,
  E_SIGN,
  E_ROUND,
  E_ABS,
  E_SQRT,
  E_SIN,
  E_COS,
  E_TAN,
  E_ASIN,
  E_ACOS,
  E_ATAN,
  E_EXP,
  E_LN,
  E_LOG,
  E_TANH,
  E_COSH,
  E_SINH,
  E_COTH,
  E_POW,
  E_ARG,
  E_MINSTEP,
  E_MAXSTEP,
  // Derivatives.
  D_ZERO,
  D_LEAF,
  D_FAIL,
  D_ADD,
  D_SUB,
  D_MUL,
  D_DIV,
  D_NEG,
  D_ABS,
  D_SQRT,
  D_SIN,
  D_COS,
  D_TAN,
  D_ASIN,
  D_ACOS,
  D_ATAN,
  D_EXP,
  D_LN,
  D_LOG,
  D_TANH,
  D_COSH,
  D_SINH,
  D_COTH,
  D_METHOD,
  D_POW,
  D_SUM,
  D_PROD,
  D_SELARG,
  D_SELECT,
  D_IF,
  D_CASE
};

bool isLeaf(int type) {
  switch (type) {
    case NODE_REAL:
    case NODE_INTEGER:
    case NODE_ANY:
    case NODE_METHOD:
    case NODE_TIME:
    case NODE_VARIABLE:
    case NODE_VARIABLE_REF:
    case 15:
    case NODE_DERIVATIVE:
    case NODE_PARENTHESES:
      return true;
    default:
      return false;
  }
}

bool isChain(int type) {
  return type == NODE_SUM || type == NODE_SUMT || type == NODE_PROD || type == NODE_PRODT || type == NODE_MIN ||
         type == NODE_MAX;
}

bool onUpdateSpine(int type) {
  return (type >= NODE_EQUATION && type <= NODE_ROUND) || (type >= NODE_ABS && type <= NODE_COTH);
}

bool onDerivativeSpine(int type) {
  switch (type) {
    case NODE_EQUATION:
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_NEGATE:
      return true;
    default:
      return type >= NODE_ABS && type <= NODE_COTH;
  }
}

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

  void compile(const std::vector<EqNode*>& roots, const std::vector<Form>& forms) {
    const size_t m = roots.size();
    reserve(roots);
    t_.rowServed_.assign(m, 0);
    t_.rowResult_.assign(m, -1);
    t_.rowDStart_.assign(m + 1, 0);
    t_.rowDSlots_.assign(m, 0);
    t_.rowMirrors_.assign(m + 1, 0);
    t_.served_ = 0;
    for (size_t i = 0; i < m; ++i) {
      t_.rowDStart_[i] = static_cast<int>(t_.dcode_.size());
      t_.rowMirrors_[i] = static_cast<int>(t_.mirrorSlot_.size());
      const size_t code = t_.code_.size();
      const size_t dcode = t_.dcode_.size();
      const size_t lists = t_.lists_.size();
      const size_t leaves = t_.leaves_.size();
      const size_t active = t_.active_.size();
      const size_t failures = t_.failures_.size();
      rowWritten_.clear();
      rowLeaf_.clear();
      try {
        compileRow(static_cast<int>(i), roots[i], forms[i]);
        t_.rowServed_[i] = 1;
        ++t_.served_;
        for (int s : rowWritten_) {
          if (rowMark_[static_cast<size_t>(s)] != static_cast<int>(i) + 1) {
            rowMark_[static_cast<size_t>(s)] = static_cast<int>(i) + 1;
            t_.mirrorSlot_.push_back(s);
            t_.mirrorOf_.push_back(slotPtr_[static_cast<size_t>(s)]);
          }
        }
      } catch (const Refused&) {
        t_.code_.resize(code);
        t_.dcode_.resize(dcode);
        t_.lists_.resize(lists);
        t_.leaves_.resize(leaves);
        t_.active_.resize(active);
        t_.failures_.resize(failures);
        for (int s : rowWritten_) --written_[static_cast<size_t>(s)];
        for (int s : rowLeaf_) --leaf_[static_cast<size_t>(s)];
        t_.rowDSlots_[i] = 0;
        t_.rowResult_[i] = -1;
        emit(E_TREE, -1, static_cast<int>(t_.walked_.size()), 0);
        t_.walked_.emplace_back(roots[i], forms[i]);
      }
    }
    t_.rowDStart_[m] = static_cast<int>(t_.dcode_.size());
    t_.rowMirrors_[m] = static_cast<int>(t_.mirrorSlot_.size());
    // A double both written by an instruction and read as a leaf could be changed behind the
    // tape's back: such a problem is walked as before.
    for (size_t s = 0; s < slotPtr_.size(); ++s) {
      if (written_[s] > 0 && leaf_[s] > 0) {
        t_.served_ = 0;
        t_.rowServed_.assign(m, 0);
        return;
      }
    }
    for (size_t s = 0; s < slotPtr_.size(); ++s) {
      if (slotPtr_[s] && written_[s] == 0) t_.others_.push_back(Gather{slotPtr_[s], static_cast<int>(s)});
    }
    // In address order, which is mostly the order the nodes were made in.
    std::sort(t_.others_.begin(), t_.others_.end(),
              [](const Gather& a, const Gather& b) { return std::less<const double*>()(a.from, b.from); });
  }

private:
  // Room for about what the trees need, so that the arrays do not grow by doubling.
  void reserve(const std::vector<EqNode*>& roots) {
    size_t nodes = 0;
    std::vector<EqNode*> stack;
    for (EqNode* root : roots) {
      stack.push_back(root);
      while (!stack.empty() && nodes < (size_t{1} << 26)) {
        EqNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        ++nodes;
        if (n->getType() == NODE_VARIABLE || n->getType() == NODE_DERIVATIVE) continue;
        stack.push_back(n->leftNode());
        stack.push_back(n->rightNode());
      }
    }
    t_.values_.reserve(nodes);
    slotPtr_.reserve(nodes);
    written_.reserve(nodes);
    leaf_.reserve(nodes);
    rowMark_.reserve(nodes);
    t_.code_.reserve(nodes / 2 + roots.size());
    t_.dcode_.reserve(3 * nodes + roots.size());
    t_.leaves_.reserve(nodes / 2);
    size_t size = 1024;
    while (size < 2 * nodes) size *= 2;
    table_.assign(size, -1);
  }

  // ---- Slots and instructions.

  int slot(double* p) {
    if (!p) throw Refused();
    size_t at = probe(p);
    if (table_[at] >= 0) return table_[at];
    const int s = static_cast<int>(t_.values_.size());
    t_.values_.push_back(*p);
    slotPtr_.push_back(p);
    written_.push_back(0);
    leaf_.push_back(0);
    rowMark_.push_back(0);
    table_[at] = s;
    if (++used_ * 2 > table_.size()) grow();
    return s;
  }
  // Open addressing over the slots of the doubles met so far, at most half full.
  size_t probe(const double* p) const {
    const size_t mask = table_.size() - 1;
    size_t at = static_cast<size_t>((reinterpret_cast<std::uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull >> 17) & mask;
    while (table_[at] >= 0 && slotPtr_[static_cast<size_t>(table_[at])] != p) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<int> old(table_.size() * 2, -1);
    old.swap(table_);
    for (int s : old) {
      if (s >= 0) table_[probe(slotPtr_[static_cast<size_t>(s)])] = s;
    }
  }
  int reg() {
    const int s = static_cast<int>(t_.values_.size());
    t_.values_.push_back(0.0);
    slotPtr_.push_back(nullptr);
    written_.push_back(0);
    leaf_.push_back(0);
    rowMark_.push_back(0);
    return s;
  }
  // The slot of a node's own double, which the instruction being made writes.
  int mirror(EqNode* node) {
    const int s = slot(node->getValuePtr());
    ++written_[static_cast<size_t>(s)];
    rowWritten_.push_back(s);
    return s;
  }
  int leaf(EqNode* node) {
    const int s = slot(node->getValuePtr());
    ++leaf_[static_cast<size_t>(s)];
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
    // Every derivative instruction writes a slot of its own, the root's last.
    t_.rowDSlots_[static_cast<size_t>(row)] = dslots_;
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
    if (isLeaf(type)) {
      if (!node->getValuePtr()) return fail("input not connected", node);
      return leaf(node);
    }
    if (isChain(type)) {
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
    } else {
      result = slot(node->getValuePtr());
    }
    --depth_;
    return result;
  }

  // ---- Derivatives, as EqNode::derivative.

  // The instruction writes the row's next derivative slot, whose number it returns.
  int demit(int code, int a = -1, int b = -1, int x = kNone, int y = kNone, int z = kNone, int extra = -1) {
    // Only the fields the code reads are stored (see decode).
    std::vector<int>& d = t_.dcode_;
    d.push_back(code);
    switch (code) {
      case D_LEAF:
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
  int dfail(const char* message, EqNode* node) { return demit(D_FAIL, -1, -1, kNone, kNone, kNone, failure(message, node)); }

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
          case NODE_ABS: code = D_ABS; break;
          case NODE_SQRT: code = D_SQRT; break;
          case NODE_SIN: code = D_SIN; break;
          case NODE_COS: code = D_COS; break;
          case NODE_TAN: code = D_TAN; break;
          case NODE_ASIN: code = D_ASIN; break;
          case NODE_ACOS: code = D_ACOS; break;
          case NODE_ATAN: code = D_ATAN; break;
          case NODE_EXP: code = D_EXP; break;
          case NODE_LN: code = D_LN; break;
          case NODE_LOG: code = D_LOG; break;
          case NODE_TANH: code = D_TANH; break;
          case NODE_COSH: code = D_COSH; break;
          case NODE_SINH: code = D_SINH; break;
          default: break;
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
        t_.leaves_.push_back(node->getValuePtr());
        return demit(D_LEAF, -1, -1, kNone, kNone, kNone, static_cast<int>(t_.leaves_.size()) - 1);
      case NODE_METHOD: {
        std::vector<int> entries;
        for (EqNode* link = node->rightNode(); link; link = link->rightNode()) {
          if (!link->getValuePtr()) throw Refused();
          t_.leaves_.push_back(link->getValuePtr());
          entries.push_back(static_cast<int>(t_.leaves_.size()) - 1);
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
  std::vector<double*> slotPtr_;
  std::vector<int> written_;
  std::vector<int> leaf_;
  std::vector<int> rowMark_;
  std::vector<int> rowWritten_;
  std::vector<int> rowLeaf_;
  int depth_ = 0;
  int dslots_ = 0;
};

void EqTape::compile(const std::vector<EqNode*>& roots, const std::vector<Form>& forms) {
  Compiler(*this).compile(roots, forms);
  stale_ = false;
  values_.shrink_to_fit();
  others_.shrink_to_fit();
  mirrorOf_.shrink_to_fit();
  mirrorSlot_.shrink_to_fit();
  code_.shrink_to_fit();
  dcode_.shrink_to_fit();
  lists_.shrink_to_fit();
  leaves_.shrink_to_fit();
  active_.shrink_to_fit();
  failures_.shrink_to_fit();
}

double EqTape::activeValue(int ref) const {
  if (ref == kNone) return 0.0;
  const Active& a = active_[static_cast<size_t>(-ref - 1)];
  if (a.isIf) return values_[static_cast<size_t>(a.flag)] == 0.0 ? value(a.right) : value(a.left);
  for (const std::pair<int, int>& link : a.links) {
    if (values_[static_cast<size_t>(link.first)] != 0.0) return value(link.second);
  }
  return value(a.head);
}

namespace {

void gather(const std::vector<EqTape::Gather>& list, double* v) {
  const size_t n = list.size();
  const EqTape::Gather* g = list.data();
  for (size_t k = 0; k < n; ++k) v[g[k].to] = *g[k].from;
}

}  // namespace

void EqTape::refresh() {
  gather(others_, values_.data());
  gather(inputs_, values_.data());
}

void EqTape::bindInputs(const std::vector<double*>& inputs) {
  if (bound_) return;
  bound_ = true;
  inputPtr_ = inputs;
  inputSlot_.assign(inputs.size(), -1);
  // others_ is in address order: each input found there moves to inputs_.
  std::vector<char> taken(others_.size(), 0);
  auto less = [](const Gather& g, const double* p) { return std::less<const double*>()(g.from, p); };
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (!inputs[k]) continue;
    auto found = std::lower_bound(others_.begin(), others_.end(), inputs[k], less);
    if (found == others_.end() || found->from != inputs[k]) continue;
    inputSlot_[k] = found->to;
    taken[static_cast<size_t>(found - others_.begin())] = 1;
  }
  std::vector<Gather> rest;
  for (size_t k = 0; k < others_.size(); ++k) (taken[k] ? inputs_ : rest).push_back(others_[k]);
  others_.swap(rest);
  others_.shrink_to_fit();
  inputs_.shrink_to_fit();
}

void EqTape::evaluateTree(int walked) {
  EqNode* e = walked_[static_cast<size_t>(walked)].first;
  switch (walked_[static_cast<size_t>(walked)].second) {
    case Plain:
      e->update();
      break;
    case LeftMinusRight: {
      const double a = *e->leftNode()->update();
      e->setValue(a - *e->rightNode()->update());
      break;
    }
    case RightMinusLeft: {
      const double a = *e->leftNode()->update();
      e->setValue(*e->rightNode()->update() - a);
      break;
    }
    case Skipped:
      break;
  }
}

void EqTape::evaluate(bool inputsWritten) {
  stale_ = true;
  stamp_ = ++evaluations;
  gather(others_, values_.data());
  if (!inputsWritten) gather(inputs_, values_.data());
  double* v = values_.data();
  const Op* ops = code_.data();
  const int n = static_cast<int>(code_.size());
  for (int pc = 0; pc < n; ++pc) {
    const Op& o = ops[pc];
    switch (o.code) {
      case E_MOVE:
        v[o.out] = v[o.a];
        break;
      case E_JUMP:
        pc = o.b - 1;
        break;
      case E_JZ:
        if (v[o.a] == 0.0) pc = o.b - 1;
        break;
      case E_JNZ:
        if (v[o.a] != 0.0) pc = o.b - 1;
        break;
      case E_JEQ:
        if (value(o.a) == v[o.out]) pc = o.b - 1;
        break;
      case E_JZ_SET0:
        if (v[o.a] == 0.0) {
          v[o.out] = 0.0;
          pc = o.b - 1;
        }
        break;
      case E_JNZ_SET1:
        if (v[o.a] != 0.0) {
          v[o.out] = 1.0;
          pc = o.b - 1;
        }
        break;
      case E_TRUTH:
        v[o.out] = v[o.a] == 0.0 ? 0.0 : 1.0;
        break;
      case E_FAIL: {
        const Failure& f = failures_[static_cast<size_t>(o.a)];
        throw EqNodeException(f.message, f.node);
      }
      case E_CHECKZERO:
        if (v[o.a] == 0.0) raise(o.b + 1);
        break;
      case E_TREE:
        evaluateTree(o.a);
        break;
      case E_SUB:
        v[o.out] = v[o.a] - v[o.b];
        break;
      case E_ADD:
        v[o.out] = v[o.a] + v[o.b];
        break;
      case E_MUL:
        v[o.out] = v[o.a] * v[o.b];
        break;
      case E_DIV:
        v[o.out] = v[o.a] / v[o.b];
        break;
      case E_GT:
        v[o.out] = v[o.a] > v[o.b] ? 1.0 : 0.0;
        break;
      case E_GE:
        v[o.out] = v[o.a] >= v[o.b] ? 1.0 : 0.0;
        break;
      case E_LT:
        v[o.out] = v[o.a] < v[o.b] ? 1.0 : 0.0;
        break;
      case E_LE:
        v[o.out] = v[o.a] <= v[o.b] ? 1.0 : 0.0;
        break;
      case E_EQ:
        v[o.out] = v[o.a] == v[o.b] ? 1.0 : 0.0;
        break;
      case E_NOT:
        v[o.out] = v[o.a] == 0.0 ? 1.0 : 0.0;
        break;
      case E_NEG:
        v[o.out] = -v[o.a];
        break;
      case E_SIGN: {
        const double l = v[o.a];
        v[o.out] = l == 0.0 ? 0.0 : (l > 0.0 ? 1.0 : -1.0);
        break;
      }
      case E_ROUND:
        v[o.out] = std::trunc(v[o.a]);
        break;
      case E_ABS: {
        const double l = v[o.a];
        v[o.out] = l > 0.0 ? l : -l;
        break;
      }
      case E_SQRT: {
        const double l = v[o.a];
        v[o.out] = l < 0.0 ? -std::sqrt(-l) : std::sqrt(l);
        break;
      }
      case E_SIN:
        v[o.out] = std::sin(v[o.a]);
        break;
      case E_COS:
        v[o.out] = std::cos(v[o.a]);
        break;
      case E_TAN:
        v[o.out] = std::tan(v[o.a]);
        break;
      case E_ASIN:
        v[o.out] = std::asin(v[o.a]);
        break;
      case E_ACOS:
        v[o.out] = std::acos(v[o.a]);
        break;
      case E_ATAN:
        v[o.out] = std::atan(v[o.a]);
        break;
      case E_EXP:
        v[o.out] = std::exp(v[o.a]);
        break;
      case E_LN:
        if (v[o.a] < 0.0) raise(o.b + 1);
        v[o.out] = std::log(v[o.a]);
        break;
      case E_LOG:
        if (v[o.a] < 0.0) raise(o.b + 1);
        v[o.out] = std::log10(v[o.a]);
        break;
      case E_TANH:
        v[o.out] = std::tanh(v[o.a]);
        break;
      case E_COSH:
        v[o.out] = std::cosh(v[o.a]);
        break;
      case E_SINH:
        v[o.out] = std::sinh(v[o.a]);
        break;
      case E_COTH:
        v[o.out] = 1.0 / std::tanh(v[o.a]);
        break;
      case E_POW: {
        const double l = v[o.a];
        const double r = v[o.b];
        double t;
        if (r == 0.0) {
          t = 1.0;
        } else if (l == 0.0) {
          if (r < 0.0) raise(ops[pc + 1].a + 1);
          t = 0.0;
        } else {
          t = std::pow(l, r);
          if (l < 0.0 && std::isnan(t)) {
            v[o.out] = t;
            raise(ops[pc + 1].b + 1);
          }
        }
        v[o.out] = t;
        ++pc;
        break;
      }
      case E_MINSTEP:
        if (v[o.a] > v[o.b]) v[o.out] = v[o.b];
        break;
      case E_MAXSTEP:
        if (v[o.b] > v[o.a]) v[o.out] = v[o.b];
        break;
      default:
        break;
    }
  }
}

inline int EqTape::decode(int code, const int* p, DOp& o) {
  o.code = code;
  switch (code) {
    case D_LEAF:
    case D_FAIL:
    case D_METHOD:
    case D_SUM:
    case D_CASE:
      o.extra = p[1];
      return 2;
    case D_ADD:
    case D_SUB:
      o.a = p[1];
      o.b = p[2];
      return 3;
    case D_MUL:
      o.a = p[1];
      o.b = p[2];
      o.x = p[3];
      o.y = p[4];
      return 5;
    case D_DIV:
      o.a = p[1];
      o.b = p[2];
      o.x = p[3];
      o.y = p[4];
      o.extra = p[5];
      return 6;
    case D_NEG:
      o.a = p[1];
      return 2;
    case D_POW:
      o.a = p[1];
      o.b = p[2];
      o.x = p[3];
      o.y = p[4];
      o.z = p[5];
      o.extra = p[6];
      return 7;
    case D_PROD:
    case D_SELARG:
    case D_SELECT:
      o.z = p[1];
      o.extra = p[2];
      return 3;
    case D_IF:
      o.a = p[1];
      o.b = p[2];
      o.x = p[3];
      return 4;
    case D_ZERO:
      return 1;
    default:
      o.a = p[1];
      o.x = p[2];
      o.y = p[3];
      o.extra = p[4];
      return 5;
  }
}

double EqTape::derivative(int row, const double* variable) {
  int failure = 0;
  double d = 0.0;
  derivatives(row, &variable, 1, &d, &failure);
  if (failure) raise(failure);
  return d;
}

void EqTape::raise(int failure) const {
  const Failure& f = failures_[static_cast<size_t>(failure - 1)];
  throw EqNodeException(f.message, f.node);
}

void EqTape::derivatives(int row, const double* const* variables, int count, double* results, int* failures) {
  // A lane's failure is a bit of a 32-bit mask: more variables take more sweeps.
  for (; count > kLanes; count -= kLanes) {
    sweep<0>(row, variables, kLanes, results, failures);
    variables += kLanes;
    results += kLanes;
    failures += kLanes;
  }
  // The usual lane counts with loops the compiler unrolls.
  switch (count) {
    case 1:
      sweep<1>(row, variables, count, results, failures);
      break;
    case 2:
      sweep<2>(row, variables, count, results, failures);
      break;
    case 3:
      sweep<3>(row, variables, count, results, failures);
      break;
    case 4:
      sweep<4>(row, variables, count, results, failures);
      break;
    default:
      sweep<0>(row, variables, count, results, failures);
  }
}

template <int Lanes>
void EqTape::sweep(int row, const double* const* variables, int count, double* results, int* failures) {
  const size_t r = static_cast<size_t>(row);
  const int K = Lanes > 0 ? Lanes : count;
  const size_t slots = static_cast<size_t>(rowDSlots_[r]);
  if (d_.size() < slots * static_cast<size_t>(K)) {
    d_.resize(slots * static_cast<size_t>(K));
    error_.resize(slots * static_cast<size_t>(K));
  }
  if (mask_.size() < slots) mask_.resize(slots);
  double* D = d_.data();
  uint32_t* M = mask_.data();
  int* E = error_.data();
  const double* v = values_.data();
  const int* L = lists_.data();

  auto at = [K](int s, int k) { return static_cast<size_t>(s) * static_cast<size_t>(K) + static_cast<size_t>(k); };
  auto bad = [M](int s, int k) { return ((M[s] >> k) & 1u) != 0; };
  auto copyError = [&](int o, int s, int k) {
    M[o] |= 1u << k;
    E[at(o, k)] = E[at(s, k)];
  };
  auto setError = [&](int o, int k, int f) {
    M[o] |= 1u << k;
    E[at(o, k)] = f;
  };
  auto copySlot = [&](int o, int s) {
    for (int k = 0; k < K; ++k) D[at(o, k)] = D[at(s, k)];
    M[o] = M[s];
    if (M[s]) {
      for (int k = 0; k < K; ++k) E[at(o, k)] = E[at(s, k)];
    }
  };
  auto failAll = [&](int o, int f) {
    for (int k = 0; k < K; ++k) setError(o, k, f);
  };

  const int* ops = dcode_.data();
  const int last = rowDStart_[r + 1];
  DOp o{};
  int out = -1;
  for (int pc = rowDStart_[r]; pc < last;) {
    const int* p = ops + pc;
    const int code = p[0];
    ++out;
    M[out] = 0;
    // Each case reads its fields, so that only one jump depends on the code.
    switch (code) {
      case D_ZERO:
        pc += decode(code, p, o);
        for (int k = 0; k < K; ++k) D[at(out, k)] = 0.0;
        break;
      case D_LEAF: {
        pc += decode(code, p, o);
        const double* leaf = leaves_[static_cast<size_t>(o.extra)];
        for (int k = 0; k < K; ++k) D[at(out, k)] = variables[k] == leaf ? 1.0 : 0.0;
        break;
      }
      case D_FAIL:
        pc += decode(code, p, o);
        failAll(out, o.extra);
        break;
      case D_ADD:
      case D_SUB: {
        pc += decode(code, p, o);
        const bool add = o.code == D_ADD;
        if ((M[o.a] | M[o.b]) == 0) {
          double* d = D + at(out, 0);
          const double* da = D + at(o.a, 0);
          const double* db = D + at(o.b, 0);
          if (add) {
            for (int k = 0; k < K; ++k) d[k] = da[k] + db[k];
          } else {
            for (int k = 0; k < K; ++k) d[k] = da[k] - db[k];
          }
          break;
        }
        for (int k = 0; k < K; ++k) {
          if (bad(o.a, k)) {
            copyError(out, o.a, k);
          } else if (bad(o.b, k)) {
            copyError(out, o.b, k);
          } else {
            const double a = D[at(o.a, k)];
            const double b = D[at(o.b, k)];
            D[at(out, k)] = add ? a + b : a - b;
          }
        }
        break;
      }
      case D_MUL: {
        pc += decode(code, p, o);
        const double l = value(o.x);
        const double rv = value(o.y);
        if ((M[o.a] | M[o.b]) == 0) {
          double* d = D + at(out, 0);
          const double* dl = D + at(o.a, 0);
          const double* dr = D + at(o.b, 0);
          for (int k = 0; k < K; ++k) d[k] = l * dr[k] + dl[k] * rv;
          break;
        }
        for (int k = 0; k < K; ++k) {
          if (bad(o.a, k)) {
            copyError(out, o.a, k);
          } else if (bad(o.b, k)) {
            copyError(out, o.b, k);
          } else {
            const double dRight = D[at(o.b, k)];
            const double dLeft = D[at(o.a, k)];
            D[at(out, k)] = l * dRight + dLeft * rv;
          }
        }
        break;
      }
      case D_DIV: {
        pc += decode(code, p, o);
        const double rv = value(o.y);
        if (rv == 0.0) {
          failAll(out, o.extra);
          break;
        }
        const double l = value(o.x);
        for (int k = 0; k < K; ++k) {
          if (bad(o.a, k)) {
            copyError(out, o.a, k);
          } else if (bad(o.b, k)) {
            copyError(out, o.b, k);
          } else {
            const double dLeft = D[at(o.a, k)];
            const double dRight = D[at(o.b, k)];
            D[at(out, k)] = dLeft / rv - ((dRight * l) / rv) / rv;
          }
        }
        break;
      }
      case D_NEG:
        pc += decode(code, p, o);
        for (int k = 0; k < K; ++k) {
          if (bad(o.a, k)) {
            copyError(out, o.a, k);
          } else {
            D[at(out, k)] = -D[at(o.a, k)];
          }
        }
        break;
      case D_ABS:
      case D_SQRT:
      case D_SIN:
      case D_COS:
      case D_TAN:
      case D_ASIN:
      case D_ACOS:
      case D_ATAN:
      case D_EXP:
      case D_LN:
      case D_LOG:
      case D_TANH:
      case D_COSH:
      case D_SINH:
      case D_COTH: {
        pc += decode(code, p, o);
        const double l = value(o.x);
        const double t = v[o.y];
        // The factors that do not depend on the lane's variable, once (the same values).
        double factor = 0.0;
        bool plain = M[o.a] == 0;
        switch (o.code) {
          case D_ABS:
            factor = l > 0.0 ? 1.0 : (l == 0.0 ? 0.0 : -1.0);
            break;
          case D_SQRT:
            plain = plain && l != 0.0;
            if (plain) factor = 0.5 / std::sqrt(std::fabs(l));
            break;
          case D_SIN:
            factor = std::cos(l);
            break;
          case D_COS:
            factor = -std::sin(l);
            break;
          case D_TAN:
            factor = 1 + t * t;
            break;
          case D_EXP:
            factor = t;
            break;
          case D_TANH:
          case D_COTH:
            factor = 1 - t * t;
            break;
          case D_SINH:
            factor = std::cosh(l);
            break;
          case D_COSH:
            factor = std::sinh(l);
            break;
          default:
            plain = false;
        }
        if (plain) {
          double* d = D + at(out, 0);
          const double* da = D + at(o.a, 0);
          if (o.code == D_SQRT) {
            for (int k = 0; k < K; ++k) d[k] = da[k] * factor;
          } else {
            for (int k = 0; k < K; ++k) d[k] = factor * da[k];
          }
          break;
        }
        for (int k = 0; k < K; ++k) {
          if (bad(o.a, k)) {
            copyError(out, o.a, k);
            continue;
          }
          const double dLeft = D[at(o.a, k)];
          double d = 0.0;
          bool failed = false;
          // inner / divisor where a slope is infinite: zero for a zero inner derivative.
          auto guarded = [&failed](double inner) {
            if (inner == 0.0) return 0.0;
            failed = true;
            return 0.0;
          };
          switch (o.code) {
            case D_ABS:
              d = (l > 0.0 ? 1.0 : (l == 0.0 ? 0.0 : -1.0)) * dLeft;
              break;
            case D_SQRT:
              d = l == 0.0 ? guarded(dLeft) : dLeft * (0.5 / std::sqrt(std::fabs(l)));
              break;
            case D_SIN:
              d = std::cos(l) * dLeft;
              break;
            case D_COS:
              d = -std::sin(l) * dLeft;
              break;
            case D_TAN:
              d = (1 + t * t) * dLeft;
              break;
            case D_ASIN: {
              if (dLeft == 0.0) {
                d = 0.0;
                break;
              }
              const double q = 1 - l * l;
              d = q == 0.0 ? guarded(dLeft) : dLeft / std::sqrt(q);
              break;
            }
            case D_ACOS: {
              const double q = 1 - l * l;
              d = q == 0.0 ? guarded(dLeft) : -dLeft / std::sqrt(q);
              break;
            }
            case D_ATAN:
              d = dLeft / (1 + l * l);
              break;
            case D_EXP:
              d = t * dLeft;
              break;
            case D_LN:
              d = l == 0.0 ? guarded(dLeft) : dLeft / l;
              break;
            case D_LOG:
              d = l == 0.0 ? guarded(dLeft) : dLeft / (kLn10 * l);
              break;
            case D_TANH:
            case D_COTH:
              d = (1 - t * t) * dLeft;
              break;
            case D_SINH:
              d = std::cosh(l) * dLeft;
              break;
            default:
              d = std::sinh(l) * dLeft;
              break;
          }
          if (failed) {
            setError(out, k, o.extra);
          } else {
            D[at(out, k)] = d;
          }
        }
        break;
      }
      case D_METHOD: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        for (int k = 0; k < K; ++k) {
          double sum = 0.0;
          bool failed = false;
          for (int j = 0; j < count; ++j) {
            const double c = *leaves_[static_cast<size_t>(e[2 * j])];
            if (c == 0.0) continue;
            const int s = e[2 * j + 1];
            if (bad(s, k)) {
              copyError(out, s, k);
              failed = true;
              break;
            }
            sum += c * D[at(s, k)];
          }
          if (!failed) D[at(out, k)] = sum;
        }
        break;
      }
      case D_POW: {
        pc += decode(code, p, o);
        const double b = value(o.x);
        const double e = value(o.y);
        const double p = v[o.z];
        for (int k = 0; k < K; ++k) {
          if (bad(o.b, k)) {
            copyError(out, o.b, k);
            continue;
          }
          const double de = D[at(o.b, k)];
          const bool baseBad = bad(o.a, k);
          const double db = D[at(o.a, k)];
          double d = 0.0;
          if (de == 0.0) {
            if (e == 0.0) {
              d = 0.0;
            } else if (e == 1.0) {
              if (baseBad) {
                copyError(out, o.a, k);
                continue;
              }
              d = db;
            } else if (b == 0.0) {
              if (e > 1.0) {
                d = 0.0;
              } else {
                if (baseBad) {
                  copyError(out, o.a, k);
                  continue;
                }
                if (db != 0.0) {
                  setError(out, k, o.extra);
                  continue;
                }
                d = 0.0;
              }
            } else {
              if (baseBad) {
                copyError(out, o.a, k);
                continue;
              }
              d = db == 0.0 ? 0.0 : e * (p / b) * db;
            }
          } else if (b == 0.0) {
            d = 0.0;
          } else {
            if (baseBad) {
              copyError(out, o.a, k);
              continue;
            }
            d = db == 0.0 ? std::log(b) * de * p : p * (std::log(b) * de + e * db / b);
          }
          D[at(out, k)] = d;
        }
        break;
      }
      case D_SUM: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        for (int k = 0; k < K; ++k) {
          if (bad(e[0], k)) {
            copyError(out, e[0], k);
            continue;
          }
          double sum = D[at(e[0], k)];
          bool failed = false;
          for (int j = 1; j < count; ++j) {
            if (bad(e[j], k)) {
              copyError(out, e[j], k);
              failed = true;
              break;
            }
            sum += D[at(e[j], k)];
          }
          if (!failed) D[at(out, k)] = sum;
        }
        break;
      }
      case D_PROD: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        const double p = v[o.z];
        for (int k = 0; k < K; ++k) {
          bool failed = false;
          double sum = 0.0;
          if (p != 0.0) {
            for (int j = 0; j < count && !failed; ++j) {
              const int s = e[3 * j];
              if (bad(s, k)) {
                copyError(out, s, k);
                failed = true;
              } else {
                sum += D[at(s, k)] / value(e[3 * j + 1]);
              }
            }
            if (!failed) D[at(out, k)] = p * sum;
            continue;
          }
          for (int a = 0; a < count && !failed; ++a) {
            double term = 1.0;
            for (int j = 0; j < count; ++j) {
              const int s = e[3 * j];
              if (e[3 * j + 2]) {
                copyError(out, s, k);
                failed = true;
                break;
              }
              if (j == a) {
                if (bad(s, k)) {
                  copyError(out, s, k);
                  failed = true;
                  break;
                }
                term *= D[at(s, k)];
              } else {
                term *= value(e[3 * j + 1]);
              }
              if (term == 0.0) break;
            }
            sum += term;
          }
          if (!failed) D[at(out, k)] = sum;
        }
        break;
      }
      case D_SELARG: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        const double t = v[o.z];
        int chosen = -1;
        int missing = -1;
        for (int j = 0; j < count; ++j) {
          if (e[3 * j + 2]) {
            missing = e[3 * j];
            break;
          }
          if (value(e[3 * j + 1]) == t) {
            chosen = e[3 * j];
            break;
          }
        }
        if (missing >= 0) {
          copySlot(out, missing);
        } else {
          copySlot(out, chosen >= 0 ? chosen : e[0]);
        }
        break;
      }
      case D_SELECT: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        const double t = v[o.z];
        int chosen = e[1];
        for (int j = 0; j < count; ++j) {
          if (e[2 * j] != kNone && value(e[2 * j]) == t) {
            chosen = e[2 * j + 1];
            break;
          }
        }
        copySlot(out, chosen);
        break;
      }
      case D_IF:
        pc += decode(code, p, o);
        copySlot(out, v[o.x] == 0.0 ? o.b : o.a);
        break;
      case D_CASE: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        int chosen = -1;
        for (int j = 0; j < count; ++j) {
          if (v[e[2 * j]] != 0.0) {
            chosen = e[2 * j + 1];
            break;
          }
        }
        if (chosen >= 0) {
          copySlot(out, chosen);
        } else {
          for (int k = 0; k < K; ++k) D[at(out, k)] = 0.0;
        }
        break;
      }
      default:
        break;
    }
  }
  const int result = static_cast<int>(slots) - 1;
  for (int k = 0; k < K; ++k) {
    results[k] = D[at(result, k)];
    failures[k] = bad(result, k) ? E[at(result, k)] + 1 : 0;
  }
}

void EqTape::writeBack(int row) {
  const size_t r = static_cast<size_t>(row);
  for (int k = rowMirrors_[r]; k < rowMirrors_[r + 1]; ++k) {
    *mirrorOf_[static_cast<size_t>(k)] = values_[static_cast<size_t>(mirrorSlot_[static_cast<size_t>(k)])];
  }
}

void EqTape::writeBackAll() {
  for (size_t k = 0; k < mirrorOf_.size(); ++k) *mirrorOf_[k] = values_[static_cast<size_t>(mirrorSlot_[k])];
  stale_ = false;
}

}  // namespace KUTA
