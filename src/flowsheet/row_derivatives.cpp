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

// Arguments of a sum whose nodes are fetched together.
const int kBatch = 16;

// How many nodes ahead of the one read a sequence's next node is fetched.
const std::uintptr_t kAhead = 16;

// The bytes of an EqNode that a walk down a sum reads: a link's children, an argument's code
// and value pointer. A guess at the node's layout, which costs time only when wrong.
struct Bytes {
  std::uintptr_t first;
  std::uintptr_t last;
};
const Bytes kChildren = {16, 47};
const Bytes kCodeAndValue = {48, 63};

// Starts loading the cache lines of those bytes of a node at address (any address: a fetch
// reads nothing).
inline void fetch(std::uintptr_t address, Bytes bytes) {
  const std::uintptr_t first = (address + bytes.first) & ~std::uintptr_t(63);
  const std::uintptr_t last = (address + bytes.last) & ~std::uintptr_t(63);
  __builtin_prefetch(reinterpret_cast<const void*>(first));
  if (last != first) __builtin_prefetch(reinterpret_cast<const void*>(last));
}

// The addresses of a sequence of nodes, made one after another more often than not: while the
// steps between them keep the same length, the node kAhead steps further on is fetched.
class Stride {
public:
  Stride(const EqNode* first, Bytes bytes) : previous_(reinterpret_cast<std::uintptr_t>(first)), bytes_(bytes) {}
  // Takes the next node; true when it was fetched kAhead nodes ago.
  bool next(const EqNode* node) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(node);
    if (at - previous_ == stride_) {
      ++run_;
    } else {
      stride_ = at - previous_;
      run_ = 0;
    }
    previous_ = at;
    if (run_ > 0) fetch(at + kAhead * stride_, bytes_);
    return run_ > kAhead;
  }

private:
  std::uintptr_t previous_;
  Bytes bytes_;
  std::uintptr_t stride_ = 0;
  std::uintptr_t run_ = 0;
};

// Runs of rising or falling addresses that a fold's holders may split into and still be found
// distinct without sorting them.
const size_t kRuns = 16;

// The top fold leaves the holders of its largest inner fold to it when that has this many and
// the other terms hold no more than kFew.
const size_t kDelegate = 64;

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

inline double RowDerivatives::ZeroMap::apply(double x) const {
  if (x == 0.0) return (std::signbit(x) ? minusNegative : plusNegative) ? -0.0 : 0.0;
  return negate ? -x : x;
}

inline RowDerivatives::ZeroMap RowDerivatives::ZeroMap::then(const ZeroMap& next) const {
  ZeroMap m;
  m.negate = negate != next.negate;
  // The sign next gives each of the two zeros this map gives.
  m.plusNegative = plusNegative ? next.minusNegative : next.plusNegative;
  m.minusNegative = minusNegative ? next.minusNegative : next.plusNegative;
  return m;
}

inline double RowDerivatives::apply(Op op, double s, double t) {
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
  const int top = terms_[static_cast<size_t>(root_)].fold;
  if (top < 0) return false;
  makeHolders(top, true);
  tree_ = root;
  return true;
}

double RowDerivatives::derivative(EqNode* variable) {
  if (!tree_) return 0.0;
  const double* value = nullptr;
  if (variable) {
    // A row asked in the holders' order (or in its reverse) names the leaf after (before) the
    // last one asked: its value is known without reading the variable, which in a long row
    // lies far from the last one.
    const Fold* asked = &folds_[static_cast<size_t>(terms_[static_cast<size_t>(root_)].fold)];
    if (asked->delegate >= 0) asked = &folds_[static_cast<size_t>(asked->delegate)];
    const Fold& fold = *asked;
    const std::vector<Holder>& h = fold.holders;
    if (fold.next < h.size() && h[fold.next].node == variable) {
      value = h[fold.next].value;
    } else if (fold.last > 0 && fold.last <= h.size() && h[fold.last - 1].node == variable) {
      value = h[fold.last - 1].value;
    } else {
      value = variable->getValuePtr();
    }
  }
  return termValue(root_, variable, value);
}

int RowDerivatives::leafTerm(EqNode* leaf) {
  // The walk's derivative of a leaf is 1 for its own value and 0 otherwise.
  Term t;
  t.node = leaf;
  t.leaf = leaf->getValuePtr();
  t.isLeaf = true;
  terms_.push_back(t);
  return static_cast<int>(terms_.size()) - 1;
}

int RowDerivatives::build(EqNode* node, int depth) {
  auto opaque = [this](EqNode* n) {
    if (isVariableLeaf(n->getType())) return leafTerm(n);
    Term t;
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
    // The links are read a batch ahead of their arguments, whose nodes are fetched meanwhile:
    // in a long sum, the nodes lie far apart, and each would otherwise wait on its own. The
    // links and the arguments are usually made one after another, each a fixed distance
    // apart: while that distance holds, the node that far ahead is fetched too (a guess,
    // which only costs time when wrong).
    EqNode* batch[kBatch];
    Stride links(n, kChildren), arguments(n->leftNode(), kCodeAndValue);
    for (EqNode* link = n->rightNode(); link;) {
      int count = 0;
      for (; link && count < kBatch; link = link->rightNode()) {
        links.next(link);
        EqNode* argument = link->leftNode();
        if (!argument) throw Refused();
        if (!arguments.next(argument)) fetch(reinterpret_cast<std::uintptr_t>(argument), kCodeAndValue);
        batch[count++] = argument;
      }
      for (int i = 0; i < count; ++i) {
        // A variable leaf is a term of its own at any depth.
        EqNode* argument = batch[i];
        const bool leaf = isVariableLeaf(argument->getType());
        fold.steps.push_back(Step{Add, leaf, leaf ? leafTerm(argument) : build(argument, depth + 1)});
      }
    }
    return makeFold(std::move(fold));
  } else {
    fold.base = sum ? build(n, depth + 1) : opaque(n);
  }
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    EqNode* s = *it;
    if (s->getType() == NODE_NEGATE) {
      fold.steps.push_back(Step{Negate, false, -1});
    } else {
      const int term = build(s->rightNode(), depth + 1);
      const Op op = s->getType() == NODE_PLUS ? Add : Subtract;
      fold.steps.push_back(Step{op, terms_[static_cast<size_t>(term)].isLeaf, term});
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

void RowDerivatives::collectLeaves(EqNode* node, std::vector<std::pair<const double*, const EqNode*>>& out) {
  std::vector<EqNode*>& pending = pending_;
  pending.assign(1, node);
  while (!pending.empty()) {
    EqNode* n = pending.back();
    pending.pop_back();
    if (!n) continue;
    if (isVariableLeaf(n->getType())) {
      if (n->getValuePtr()) out.emplace_back(n->getValuePtr(), n);
      continue;
    }
    pending.push_back(n->rightNode());
    pending.push_back(n->leftNode());
  }
}

// Null value, prefix values and suffix maps.
void RowDerivatives::finish(int f) {
  Fold& fold = folds_[static_cast<size_t>(f)];
  const size_t m = fold.steps.size();
  auto nullOf = [this](int term) { return terms_[static_cast<size_t>(term)].nullValue(); };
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
}

void RowDerivatives::makeHolders(int f, bool mayDelegate) {
  // The folds among the terms first (each is a term of this fold alone), and the one with the
  // most holders.
  int largest = -1;
  size_t largestCount = 0;
  const size_t m = folds_[static_cast<size_t>(f)].steps.size();
  for (size_t j = 0; j <= m; ++j) {
    const Fold& fold = folds_[static_cast<size_t>(f)];
    const int term = j == 0 ? fold.base : fold.steps[j - 1].term;
    if (term < 0) continue;
    const int inner = terms_[static_cast<size_t>(term)].fold;
    if (inner < 0) continue;
    makeHolders(inner, false);
    const size_t count = folds_[static_cast<size_t>(inner)].holders.size();
    if (count > largestCount) {
      largest = static_cast<int>(j);
      largestCount = count;
    }
  }
  Fold& fold = folds_[static_cast<size_t>(f)];
  fold.delegate = -1;
  fold.delegatePosition = -1;
  if (mayDelegate && largestCount >= kDelegate) {
    fold.delegatePosition = largest;
    const int term = largest == 0 ? fold.base : fold.steps[static_cast<size_t>(largest) - 1].term;
    fold.delegate = terms_[static_cast<size_t>(term)].fold;
  }
  std::vector<std::pair<const double*, const EqNode*>>& leaves = leaves_;
  auto hold = [&fold, &leaves, this](int term, int position) {
    if (position == fold.delegatePosition) return;
    const Term& t = terms_[static_cast<size_t>(term)];
    if (t.fold >= 0) {
      const std::vector<Holder>& inner = folds_[static_cast<size_t>(t.fold)].holders;
      for (size_t i = 0; i < inner.size(); ++i) {
        if (i == 0 || inner[i].value != inner[i - 1].value)
          fold.holders.push_back(Holder{inner[i].value, inner[i].node, position});
      }
    } else if (t.isLeaf) {
      if (t.leaf) fold.holders.push_back(Holder{t.leaf, t.node, position});
    } else if (t.node) {
      leaves.clear();
      collectLeaves(t.node, leaves);
      for (const std::pair<const double*, const EqNode*>& v : leaves)
        fold.holders.push_back(Holder{v.first, v.second, position});
    }
  };
  auto holdAll = [&fold, &hold, m]() {
    fold.holders.clear();
    hold(fold.base, 0);
    for (size_t j = 0; j < m; ++j) {
      if (fold.steps[j].term >= 0) hold(fold.steps[j].term, static_cast<int>(j) + 1);
    }
  };
  holdAll();
  if (fold.delegate >= 0 && fold.holders.size() > kFew) {
    // Too many others to look through at each question: the fold holds them all itself.
    fold.delegate = -1;
    fold.delegatePosition = -1;
    holdAll();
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
  std::vector<Holder>& h = fold.holders;
  const size_t count = h.size();
  if (count < 2) return;
  if (distinct(h)) return;
  std::uintptr_t all = ~std::uintptr_t(0), any = 0;
  for (const Holder& e : h) {
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(e.value);
    all &= key;
    any |= key;
  }
  const std::uintptr_t differ = all ^ any;
  // (value, index in h)
  std::vector<std::pair<const double*, int>>& byValue = byValue_;
  std::vector<std::pair<const double*, int>>& scratch = sorted_;
  byValue.resize(count);
  scratch.resize(count);
  for (size_t i = 0; i < count; ++i) byValue[i] = std::make_pair(h[i].value, static_cast<int>(i));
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
  std::vector<Holder>& grouped = grouped_;
  grouped.clear();
  for (size_t i = 0; i < count; ++i) {
    if (groupAt_[i] < 0) continue;
    const double* value = h[i].value;
    for (size_t k = static_cast<size_t>(groupAt_[i]); k < count && byValue[k].first == value; ++k) {
      const Holder& e = h[static_cast<size_t>(byValue[k].second)];
      // A term that holds the variable more than once.
      if (grouped.empty() || grouped.back().value != value || grouped.back().position != e.position)
        grouped.push_back(e);
    }
  }
  h.swap(grouped);
}

// Values whose addresses strictly rise or fall along a run of holders are distinct, and runs
// whose address ranges do not overlap share none: a sum of a vector, whose elements were made
// one after another, and the few terms around it are a handful of such runs.
bool RowDerivatives::distinct(const std::vector<Holder>& h) {
  const std::less<const double*> below;
  std::vector<std::pair<const double*, const double*>>& runs = runs_;
  runs.clear();
  for (size_t i = 0; i < h.size();) {
    size_t j = i + 1;
    int direction = 0;
    for (; j < h.size(); ++j) {
      const double* a = h[j - 1].value;
      const double* b = h[j].value;
      if (a == b) return false;
      const int d = below(a, b) ? 1 : -1;
      if (direction == 0) {
        direction = d;
      } else if (d != direction) {
        break;
      }
    }
    if (runs.size() == kRuns) return false;
    const double* first = h[i].value;
    const double* last = h[j - 1].value;
    runs.push_back(direction < 0 ? std::make_pair(last, first) : std::make_pair(first, last));
    i = j;
  }
  std::sort(runs.begin(), runs.end(), [&below](const std::pair<const double*, const double*>& a,
                                               const std::pair<const double*, const double*>& b) {
    return below(a.first, b.first);
  });
  for (size_t k = 1; k < runs.size(); ++k) {
    if (!below(runs[k - 1].second, runs[k].first)) return false;
  }
  return true;
}

void RowDerivatives::makeTable(Fold& fold) {
  size_t size = 16;
  while (size < 2 * fold.holders.size()) size *= 2;
  fold.table.assign(size, std::pair<const double*, int>(nullptr, -1));
  for (size_t i = 0; i < fold.holders.size(); ++i) {
    if (i > 0 && fold.holders[i].value == fold.holders[i - 1].value) continue;
    size_t slot = slotOf(fold.holders[i].value, size);
    while (fold.table[slot].first) slot = (slot + 1) & (size - 1);
    fold.table[slot] = std::make_pair(fold.holders[i].value, static_cast<int>(i));
  }
}

int RowDerivatives::firstHolder(Fold& fold, const double* value) {
  // A row asks for the variables mostly in the order the holders list them, or in its reverse.
  const std::vector<Holder>& h = fold.holders;
  if (fold.next < h.size() && h[fold.next].value == value) return static_cast<int>(fold.next);
  if (fold.last > 0 && fold.last <= h.size() && h[fold.last - 1].value == value) {
    size_t at = fold.last - 1;
    while (at > 0 && h[at - 1].value == value) --at;
    return static_cast<int>(at);
  }
  // The first few others look through the holders, which costs no more than making the table.
  if (fold.table.empty() && fold.searches < kSearches) {
    ++fold.searches;
    for (size_t i = 0; i < h.size(); ++i) {
      if (h[i].value == value) return static_cast<int>(i);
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
  if (t.isLeaf) return value && t.leaf == value ? 1.0 : 0.0;
  if (t.node) return t.node->derivative(variable);
  return t.null;
}

double RowDerivatives::foldValue(int f, EqNode* variable, const double* value, int at) {
  Fold& fold = folds_[static_cast<size_t>(f)];
  if (!value) return fold.null;
  if (fold.delegate >= 0) {
    // The positions of the few other holders, and the delegate's where it holds the value.
    const int inner = firstHolder(folds_[static_cast<size_t>(fold.delegate)], value);
    int positions[kFew + 1];
    size_t count = 0;
    bool placed = inner < 0;
    for (const Holder& h : fold.holders) {
      if (h.value != value) continue;
      if (!placed && fold.delegatePosition < h.position) {
        positions[count++] = fold.delegatePosition;
        placed = true;
      }
      positions[count++] = h.position;
    }
    if (!placed) positions[count++] = fold.delegatePosition;
    if (count == 0) return fold.null;
    return stretches(fold, variable, value, count, [&positions](size_t k) { return positions[k]; }, inner);
  }
  if (at == kLookUp) at = firstHolder(fold, value);
  if (at < 0) return fold.null;
  const std::vector<Holder>& h = fold.holders;
  const auto first = h.begin() + at;
  auto last = first;
  while (last != h.end() && last->value == value) ++last;
  fold.last = static_cast<size_t>(at);
  fold.next = static_cast<size_t>(last - h.begin());
  const size_t count = static_cast<size_t>(last - first);
  auto position = [&first](size_t k) { return (first + static_cast<long>(k))->position; };
  return stretches(fold, variable, value, count, position, kLookUp);
}

template <class Positions>
double RowDerivatives::stretches(Fold& fold, EqNode* variable, const double* value, size_t count,
                                 const Positions& position, int inner) {
  // The value of the term at a position that holds the variable.
  auto held = [&](int p) {
    if (p == fold.delegatePosition) return foldValue(fold.delegate, variable, value, inner);
    // A leaf among the holders holds the variable.
    if (p > 0 && fold.steps[static_cast<size_t>(p) - 1].leaf) return 1.0;
    return termValue(p == 0 ? fold.base : fold.steps[static_cast<size_t>(p) - 1].term, variable, value);
  };
  const size_t m = fold.steps.size();
  // done: the number of steps whose result s holds.
  size_t done = 0;
  double s = 0.0;
  size_t k = 0;
  if (position(0) == 0) {
    s = held(0);
    k = 1;
  } else {
    s = fold.prefix[static_cast<size_t>(position(0)) - 1];
    done = static_cast<size_t>(position(0)) - 1;
  }
  for (; k < count; ++k) {
    const size_t p = static_cast<size_t>(position(k)) - 1;  // the step whose term holds the variable
    for (; done < p; ++done) {
      const Step& step = fold.steps[done];
      s = apply(step.op, s, step.term >= 0 ? terms_[static_cast<size_t>(step.term)].nullValue() : 0.0);
    }
    const Step& step = fold.steps[p];
    s = apply(step.op, s, held(static_cast<int>(p) + 1));
    done = p + 1;
  }
  if (done < m) {
    if (fold.valid[done]) return fold.suffix[done].apply(s);
    for (; done < m; ++done) {
      const Step& step = fold.steps[done];
      s = apply(step.op, s, step.term >= 0 ? terms_[static_cast<size_t>(step.term)].nullValue() : 0.0);
    }
  }
  return s;
}

}  // namespace KUTA
