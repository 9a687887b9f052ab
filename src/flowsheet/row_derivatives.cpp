// The partial derivatives of one evaluated tree with respect to many variables.
#include "flowsheet/row_derivatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "flowsheet/node_classes.h"

namespace KUTA {

namespace {

// Folds nest no deeper than this; deeper subtrees are walked whole.
const int kMaxDepth = 32;

// Questions out of the holders' order answered by a search before the fold makes its table.
const int kSearches = 4;

// A shape the plain walk handles itself (its failures included).
struct Refused {};

// The first slot to probe for a value in a table of size entries (a power of two).
size_t slotOf(const double* value, size_t size) {
  const unsigned long long key = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value) >> 3);
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (size - 1);
}

bool isAdditive(int type) {
  return type == NODE_PLUS || type == NODE_MINUS || type == NODE_EQUATION || type == NODE_NEGATE;
}


}  // namespace

double RowDerivatives::ZeroMap::apply(double x) const {
  if (x == 0.0) return (std::signbit(x) ? minusNegative : plusNegative) ? -0.0 : 0.0;
  return negate ? -x : x;
}

RowDerivatives::ZeroMap RowDerivatives::ZeroMap::then(const ZeroMap& next) const {
  ZeroMap m;
  m.negate = negate != next.negate;
  m.plusNegative = std::signbit(next.apply(plusNegative ? -0.0 : 0.0));
  m.minusNegative = std::signbit(next.apply(minusNegative ? -0.0 : 0.0));
  return m;
}

double RowDerivatives::apply(Op op, double s, double t) {
  switch (op) {
    case Add:
      return s + t;
    case Subtract:
      return s - t;
    default:
      return -s;
  }
}

bool RowDerivatives::prepare(EqNode* root) {
  terms_.clear();
  foldCount_ = 0;
  root_ = -1;
  tree_ = nullptr;
  if (!root) return false;
  try {
    root_ = build(root, 0);
  } catch (const Refused&) {
    return false;
  } catch (const EqNodeException&) {
    return false;
  }
  if (terms_[static_cast<size_t>(root_)].fold < 0) return false;
  tree_ = root;
  return true;
}

double RowDerivatives::derivative(EqNode* variable) {
  if (!tree_) return 0.0;
  return termValue(root_, variable, variable ? variable->getValuePtr() : nullptr);
}

int RowDerivatives::build(EqNode* node, int depth) {
  auto opaque = [this](EqNode* n) {
    Term t;
    if (isVariableLeaf(n->getType())) {
      // The walk's derivative of a leaf is 1 for its own value and 0 otherwise.
      t.leaf = n->getValuePtr();
      t.isLeaf = true;
      terms_.push_back(t);
      return static_cast<int>(terms_.size()) - 1;
    }
    t.node = n;
    t.null = n->derivative(nullptr);
    terms_.push_back(t);
    return static_cast<int>(terms_.size()) - 1;
  };
  if (depth > kMaxDepth) return opaque(node);
  // Down the left spine as the walk goes: selections followed, additive operators kept.
  std::vector<EqNode*> spine;
  EqNode* n = node;
  bool nothingSelected = false;
  for (;;) {
    const int type = n->getType();
    if (type == NODE_IF) {
      n = *n->getValuePtr() == 0.0 ? n->rightNode() : n->leftNode();
      if (!n) throw Refused();
    } else if (type == NODE_CASE) {
      EqNode* selected = nullptr;
      for (EqNode* link = n; link; link = link->rightNode()) {
        if (*link->getValuePtr() != 0.0) {
          selected = link;
          break;
        }
      }
      if (!selected) {
        nothingSelected = true;
        break;
      }
      if (!selected->leftNode()) throw Refused();
      n = selected->leftNode();
    } else if (isAdditive(type)) {
      if (!n->leftNode() || (type != NODE_NEGATE && !n->rightNode())) throw Refused();
      spine.push_back(n);
      n = n->leftNode();
    } else {
      break;
    }
  }
  const bool sum = !nothingSelected && (n->getType() == NODE_SUM || n->getType() == NODE_SUMT);
  if (spine.empty() && !sum) return opaque(node);

  Fold fold;
  // Step lists of earlier preparations, whose storage the new folds take over.
  if (!spareSteps_.empty()) {
    fold.steps.swap(spareSteps_.back());
    spareSteps_.pop_back();
    fold.steps.clear();
  }
  if (nothingSelected) {
    terms_.push_back(Term());
    fold.base = static_cast<int>(terms_.size()) - 1;
  } else if (sum && spine.empty()) {
    // The sum's own argument chain.
    if (!n->leftNode()) throw Refused();
    fold.base = build(n->leftNode(), depth + 1);
    for (EqNode* link = n->rightNode(); link; link = link->rightNode()) {
      if (!link->leftNode()) throw Refused();
      // The next link is fetched while this argument is read.
      if (EqNode* next = link->rightNode()) __builtin_prefetch(next);
      fold.steps.push_back(Step{Add, build(link->leftNode(), depth + 1)});
    }
    return makeFold(std::move(fold));
  } else {
    fold.base = sum ? build(n, depth + 1) : opaque(n);
  }
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    EqNode* s = *it;
    if (s->getType() == NODE_NEGATE) {
      fold.steps.push_back(Step{Negate, -1});
    } else {
      fold.steps.push_back(Step{s->getType() == NODE_PLUS ? Add : Subtract, build(s->rightNode(), depth + 1)});
    }
  }
  return makeFold(std::move(fold));
}

int RowDerivatives::makeFold(Fold fold) {
  if (foldCount_ == folds_.size()) folds_.emplace_back();
  Fold& slot = folds_[foldCount_];
  slot.base = fold.base;
  slot.steps.swap(fold.steps);
  spareSteps_.push_back(std::move(fold.steps));
  const int f = static_cast<int>(foldCount_++);
  finish(f);
  Term t;
  t.fold = f;
  t.null = slot.null;
  terms_.push_back(t);
  return static_cast<int>(terms_.size()) - 1;
}

void RowDerivatives::collectLeaves(EqNode* node, std::vector<const double*>& out) {
  std::vector<EqNode*>& pending = pending_;
  pending.assign(1, node);
  while (!pending.empty()) {
    EqNode* n = pending.back();
    pending.pop_back();
    if (!n) continue;
    if (isVariableLeaf(n->getType())) {
      if (n->getValuePtr()) out.push_back(n->getValuePtr());
      continue;
    }
    pending.push_back(n->rightNode());
    pending.push_back(n->leftNode());
  }
}

// Null value, prefix values, suffix maps and the holders of each variable.
void RowDerivatives::finish(int f) {
  Fold& fold = folds_[static_cast<size_t>(f)];
  const size_t m = fold.steps.size();
  auto nullOf = [this](int term) { return terms_[static_cast<size_t>(term)].null; };
  fold.prefix.resize(m + 1);
  double s = nullOf(fold.base);
  fold.prefix[0] = s;
  for (size_t j = 0; j < m; ++j) {
    const Step& step = fold.steps[j];
    s = apply(step.op, s, step.term >= 0 ? nullOf(step.term) : 0.0);
    fold.prefix[j + 1] = s;
  }
  fold.null = s;

  fold.suffix.assign(m + 1, ZeroMap());
  fold.valid.assign(m + 1, 1);
  for (size_t j = m; j-- > 0;) {
    const Step& step = fold.steps[j];
    ZeroMap map;
    bool valid = true;
    if (step.op == Negate) {
      map.negate = true;
      map.plusNegative = true;
      map.minusNegative = false;
    } else {
      const double t = nullOf(step.term);
      valid = t == 0.0;
      // x + 0 and x - (-0) turn -0 into +0; x + (-0) and x - 0 change nothing.
      if (valid && (step.op == Add) != std::signbit(t)) map.minusNegative = false;
    }
    fold.suffix[j] = map.then(fold.suffix[j + 1]);
    fold.valid[j] = valid && fold.valid[j + 1];
  }

  std::vector<const double*>& leaves = leaves_;
  fold.holders.clear();
  auto hold = [&fold, &leaves, this](int term, int position) {
    leaves.clear();
    const Term& t = terms_[static_cast<size_t>(term)];
    if (t.fold >= 0) {
      const std::vector<std::pair<const double*, int>>& inner = folds_[static_cast<size_t>(t.fold)].holders;
      for (size_t i = 0; i < inner.size(); ++i) {
        if (i == 0 || inner[i].first != inner[i - 1].first) leaves.push_back(inner[i].first);
      }
    } else if (t.node) {
      collectLeaves(t.node, leaves);
    } else if (t.leaf) {
      leaves.push_back(t.leaf);
    }
    for (const double* v : leaves) fold.holders.emplace_back(v, position);
  };
  hold(fold.base, 0);
  for (size_t j = 0; j < m; ++j) {
    if (fold.steps[j].term >= 0) hold(fold.steps[j].term, static_cast<int>(j) + 1);
  }
  orderHolders(fold);
  fold.table.clear();
  fold.next = 0;
  fold.last = 0;
  fold.searches = 0;
}

// The holders come in ascending positions, each term's variables in the order the term meets
// them. A stable radix sort of their indexes on the values' addresses, over the bytes in which
// the addresses differ, brings each variable's positions together (still ascending); the
// variables are then laid out in the order of their first appearance.
void RowDerivatives::orderHolders(Fold& fold) {
  std::vector<std::pair<const double*, int>>& h = fold.holders;
  const size_t count = h.size();
  if (count < 2) return;
  // Values whose addresses rise or fall along the holders are all distinct, and in order.
  bool rising = true, falling = true;
  for (size_t i = 1; i < count && (rising || falling); ++i) {
    rising = rising && std::less<const double*>()(h[i - 1].first, h[i].first);
    falling = falling && std::less<const double*>()(h[i].first, h[i - 1].first);
  }
  if (rising || falling) return;
  std::uintptr_t all = ~std::uintptr_t(0), any = 0;
  for (const std::pair<const double*, int>& e : h) {
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(e.first);
    all &= key;
    any |= key;
  }
  const std::uintptr_t differ = all ^ any;
  // (value, index in h)
  std::vector<std::pair<const double*, int>>& byValue = byValue_;
  std::vector<std::pair<const double*, int>>& scratch = sorted_;
  byValue.resize(count);
  scratch.resize(count);
  for (size_t i = 0; i < count; ++i) byValue[i] = std::make_pair(h[i].first, static_cast<int>(i));
  counts_.resize(256);
  auto byte = [](const double* value, unsigned shift) {
    return static_cast<size_t>((reinterpret_cast<std::uintptr_t>(value) >> shift) & 0xFF);
  };
  for (unsigned shift = 0; shift < 8 * sizeof(std::uintptr_t); shift += 8) {
    if (((differ >> shift) & 0xFF) == 0) continue;
    std::fill(counts_.begin(), counts_.end(), 0);
    for (const std::pair<const double*, int>& e : byValue) ++counts_[byte(e.first, shift)];
    size_t at = 0;
    for (size_t& c : counts_) {
      const size_t n = c;
      c = at;
      at += n;
    }
    for (const std::pair<const double*, int>& e : byValue) scratch[counts_[byte(e.first, shift)]++] = e;
    byValue.swap(scratch);
  }
  // groupAt[i]: where in byValue the variable whose first holder is h[i] starts, or -1.
  groupAt_.assign(count, -1);
  for (size_t i = 0; i < count; ++i) {
    if (i == 0 || byValue[i].first != byValue[i - 1].first)
      groupAt_[static_cast<size_t>(byValue[i].second)] = static_cast<int>(i);
  }
  scratch.clear();
  for (size_t i = 0; i < count; ++i) {
    if (groupAt_[i] < 0) continue;
    const double* value = h[i].first;
    for (size_t k = static_cast<size_t>(groupAt_[i]); k < count && byValue[k].first == value; ++k) {
      const int position = h[static_cast<size_t>(byValue[k].second)].second;
      // A term that holds the variable more than once.
      if (scratch.empty() || scratch.back().first != value || scratch.back().second != position)
        scratch.emplace_back(value, position);
    }
  }
  h.swap(scratch);
}

void RowDerivatives::makeTable(Fold& fold) {
  size_t size = 16;
  while (size < 2 * fold.holders.size()) size *= 2;
  fold.table.assign(size, std::pair<const double*, int>(nullptr, -1));
  for (size_t i = 0; i < fold.holders.size(); ++i) {
    if (i > 0 && fold.holders[i].first == fold.holders[i - 1].first) continue;
    size_t slot = slotOf(fold.holders[i].first, size);
    while (fold.table[slot].first) slot = (slot + 1) & (size - 1);
    fold.table[slot] = std::make_pair(fold.holders[i].first, static_cast<int>(i));
  }
}

int RowDerivatives::firstHolder(Fold& fold, const double* value) {
  // A row asks for the variables mostly in the order the holders list them, or in its reverse.
  const std::vector<std::pair<const double*, int>>& h = fold.holders;
  if (fold.next < h.size() && h[fold.next].first == value) return static_cast<int>(fold.next);
  if (fold.last > 0 && fold.last <= h.size() && h[fold.last - 1].first == value) {
    size_t at = fold.last - 1;
    while (at > 0 && h[at - 1].first == value) --at;
    return static_cast<int>(at);
  }
  // The first few others look through the holders, which costs no more than making the table.
  if (fold.table.empty() && fold.searches < kSearches) {
    ++fold.searches;
    for (size_t i = 0; i < h.size(); ++i) {
      if (h[i].first == value) return static_cast<int>(i);
    }
    return -1;
  }
  if (fold.table.empty()) makeTable(fold);
  const size_t size = fold.table.size();
  for (size_t slot = slotOf(value, size);; slot = (slot + 1) & (size - 1)) {
    const std::pair<const double*, int>& entry = fold.table[slot];
    if (entry.first == value) return entry.second;
    if (!entry.first) return -1;
  }
}

double RowDerivatives::termValue(int term, EqNode* variable, const double* value) {
  const Term& t = terms_[static_cast<size_t>(term)];
  if (t.fold >= 0) return foldValue(t.fold, variable, value);
  if (t.node) return t.node->derivative(variable);
  if (t.isLeaf) return value && t.leaf == value ? 1.0 : 0.0;
  return t.null;
}

double RowDerivatives::foldValue(int f, EqNode* variable, const double* value) {
  Fold& fold = folds_[static_cast<size_t>(f)];
  const std::vector<std::pair<const double*, int>>& h = fold.holders;
  const int at = value ? firstHolder(fold, value) : -1;
  if (at < 0) return fold.null;
  const auto first = h.begin() + at;
  auto last = first;
  while (last != h.end() && last->first == value) ++last;
  fold.last = static_cast<size_t>(at);
  fold.next = static_cast<size_t>(last - h.begin());
  const size_t count = static_cast<size_t>(last - first);
  auto position = [&first](size_t k) { return (first + static_cast<long>(k))->second; };
  const size_t m = fold.steps.size();
  // done: the number of steps whose result s holds.
  size_t done = 0;
  double s = 0.0;
  size_t k = 0;
  if (position(0) == 0) {
    s = termValue(fold.base, variable, value);
    k = 1;
  } else {
    s = fold.prefix[static_cast<size_t>(position(0)) - 1];
    done = static_cast<size_t>(position(0)) - 1;
  }
  for (; k < count; ++k) {
    const size_t p = static_cast<size_t>(position(k)) - 1;  // the step whose term holds the variable
    for (; done < p; ++done) {
      const Step& step = fold.steps[done];
      s = apply(step.op, s, step.term >= 0 ? terms_[static_cast<size_t>(step.term)].null : 0.0);
    }
    const Step& step = fold.steps[p];
    s = apply(step.op, s, termValue(step.term, variable, value));
    done = p + 1;
  }
  if (done < m) {
    if (fold.valid[done]) return fold.suffix[done].apply(s);
    for (; done < m; ++done) {
      const Step& step = fold.steps[done];
      s = apply(step.op, s, step.term >= 0 ? terms_[static_cast<size_t>(step.term)].null : 0.0);
    }
  }
  return s;
}

}  // namespace KUTA
