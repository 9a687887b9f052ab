// The partial derivatives of one evaluated tree with respect to many variables.
#include "flowsheet/row_derivatives.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace KUTA {

namespace {

// Folds nest no deeper than this; deeper subtrees are walked whole.
const int kMaxDepth = 32;

// A shape the plain walk handles itself (its failures included).
struct Refused {};

bool isAdditive(int type) {
  return type == NODE_PLUS || type == NODE_MINUS || type == NODE_EQUATION || type == NODE_NEGATE;
}

// The leaves whose value pointer the derivative walk compares with the variable's.
bool isVariableLeaf(int type) {
  switch (type) {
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

}  // namespace

double RowDerivatives::ZeroMap::apply(double x) const {
  if (x == 0.0) return std::signbit(x) ? minus : plus;
  return negate ? -x : x;
}

RowDerivatives::ZeroMap RowDerivatives::ZeroMap::then(const ZeroMap& next) const {
  ZeroMap m;
  m.negate = negate != next.negate;
  m.plus = next.apply(plus);
  m.minus = next.apply(minus);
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
  folds_.clear();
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
  if (nothingSelected) {
    terms_.push_back(Term());
    fold.base = static_cast<int>(terms_.size()) - 1;
  } else if (sum && spine.empty()) {
    // The sum's own argument chain.
    if (!n->leftNode()) throw Refused();
    fold.base = build(n->leftNode(), depth + 1);
    for (EqNode* link = n->rightNode(); link; link = link->rightNode()) {
      if (!link->leftNode()) throw Refused();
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
  folds_.push_back(std::move(fold));
  const int f = static_cast<int>(folds_.size()) - 1;
  finish(f);
  Term t;
  t.fold = f;
  t.null = folds_[static_cast<size_t>(f)].null;
  terms_.push_back(t);
  return static_cast<int>(terms_.size()) - 1;
}

void RowDerivatives::collectLeaves(EqNode* node, std::vector<const double*>& out) const {
  std::vector<EqNode*> pending{node};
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
      map.plus = -0.0;
      map.minus = 0.0;
    } else {
      const double t = nullOf(step.term);
      valid = t == 0.0;
      // x + 0 and x - (-0) turn -0 into +0; x + (-0) and x - 0 change nothing.
      if (valid && (step.op == Add) != std::signbit(t)) map.minus = 0.0;
    }
    fold.suffix[j] = map.then(fold.suffix[j + 1]);
    fold.valid[j] = valid && fold.valid[j + 1];
  }

  std::vector<const double*> leaves;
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
    }
    for (const double* v : leaves) fold.holders.emplace_back(v, position);
  };
  hold(fold.base, 0);
  for (size_t j = 0; j < m; ++j) {
    if (fold.steps[j].term >= 0) hold(fold.steps[j].term, static_cast<int>(j) + 1);
  }
  std::sort(fold.holders.begin(), fold.holders.end());
  fold.holders.erase(std::unique(fold.holders.begin(), fold.holders.end()), fold.holders.end());
}

double RowDerivatives::termValue(int term, EqNode* variable, const double* value) {
  const Term& t = terms_[static_cast<size_t>(term)];
  if (t.fold >= 0) return foldValue(t.fold, variable, value);
  if (t.node) return t.node->derivative(variable);
  return t.null;
}

double RowDerivatives::foldValue(int f, EqNode* variable, const double* value) {
  const Fold& fold = folds_[static_cast<size_t>(f)];
  const std::vector<std::pair<const double*, int>>& h = fold.holders;
  const auto first = std::lower_bound(h.begin(), h.end(), std::make_pair(value, -1));
  if (!value || first == h.end() || first->first != value) return fold.null;
  auto last = first;
  while (last != h.end() && last->first == value) ++last;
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
