// EqTape: evaluation of the rows, gathering and writing back.
#include "flowsheet/eq_tape.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>

#include "flowsheet/eq_tape_codes.h"
#include "flowsheet/eq_tape_rules.h"

namespace KUTA {

using namespace tape;

namespace {

std::atomic<unsigned long long> evaluations{0};

}  // namespace

double EqTape::activeValue(int ref) const {
  if (ref == kNone) return 0.0;
  const Active& a = active_[static_cast<size_t>(-ref - 1)];
  if (a.isIf) return values_[static_cast<size_t>(a.flag)] == 0.0 ? value(a.right) : value(a.left);
  if (a.isSelect) {
    const double t = values_[static_cast<size_t>(a.flag)];
    for (const std::pair<int, int>& link : a.links) {
      if (value(link.first) == t) return value(link.second);
    }
    return value(a.head);
  }
  for (const std::pair<int, int>& link : a.links) {
    if (values_[static_cast<size_t>(link.first)] != 0.0) return value(link.second);
  }
  return value(a.head);
}

namespace {

// Input writes in address order, ties in input order.
bool inputOrder(const EqTape::InputWrite& a, const EqTape::InputWrite& b) {
  if (a.node != b.node) return std::less<const double*>()(a.node, b.node);
  return a.input < b.input;
}

// The first n entries of a list.
void gather(const std::vector<EqTape::Gather>& list, size_t n, double* v) {
  const EqTape::Gather* g = list.data();
  for (size_t k = 0; k < n; ++k) v[g[k].to] = *g[k].from;
}

void gather(const std::vector<EqTape::InputWrite>& list, size_t n, double* v) {
  const EqTape::InputWrite* w = list.data();
  for (size_t k = 0; k < n; ++k) {
    if (w[k].slot >= 0) v[w[k].slot] = *w[k].node;
  }
}

}  // namespace

void EqTape::refresh() {
  if (!bound_) {
    gather(others_, others_.size(), values_.data());
    return;
  }
  gather(others_, othersRead_, values_.data());
  gather(inputWrites_, inputsRead_, values_.data());
}

void EqTape::orderGathers() {
  if (!bound_) return;
  const std::vector<char> read = derivativeReads();
  auto readFirst = [](auto& list, auto isRead, auto less) {
    const auto middle = std::partition(list.begin(), list.end(), isRead);
    std::sort(list.begin(), middle, less);
    std::sort(middle, list.end(), less);
    return static_cast<size_t>(middle - list.begin());
  };
  othersRead_ = readFirst(
      others_, [&read](const Gather& g) { return read[static_cast<size_t>(g.to)] != 0; },
      [](const Gather& a, const Gather& b) { return std::less<const double*>()(a.from, b.from); });
  // Inputs sharing a double share its slot, so they stay together, in input order.
  inputsRead_ = readFirst(
      inputWrites_, [&read](const InputWrite& w) { return w.slot >= 0 && read[static_cast<size_t>(w.slot)] != 0; },
      inputOrder);
}

void EqTape::bindInputs(std::vector<double*> inputs) {
  if (bound_) return;
  // others_ is in address order: each input found there is gathered with the inputs instead.
  std::vector<int> slots(inputs.size(), -1);
  std::vector<char> taken(others_.size(), 0);
  size_t kept = others_.size();
  auto less = [](const Gather& g, const double* p) { return std::less<const double*>()(g.from, p); };
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (!inputs[k]) continue;
    auto found = std::lower_bound(others_.begin(), others_.end(), inputs[k], less);
    if (found != others_.end() && found->from == inputs[k]) {
      slots[k] = found->to;
      if (!taken[static_cast<size_t>(found - others_.begin())]) --kept;
      taken[static_cast<size_t>(found - others_.begin())] = 1;
    }
  }
  std::vector<Gather> rest;
  rest.reserve(kept);
  for (size_t k = 0; k < others_.size(); ++k) {
    if (!taken[k]) rest.push_back(others_[k]);
  }
  others_.swap(rest);
  bindSlots(std::move(inputs), slots);
  orderGathers();
}

void EqTape::bindSlots(std::vector<double*> inputs, const std::vector<int>& slots) {
  bound_ = true;
  inputCount_ = inputs.size();
  // The leading inputs whose slots have their numbers are written as one block; any later
  // input with one of those slots is written after them, as in input order.
  slotPrefix_ = 0;
  while (slotPrefix_ < inputs.size() && inputs[slotPrefix_] && slots[slotPrefix_] == static_cast<int>(slotPrefix_))
    ++slotPrefix_;
  size_t connected = 0;
  size_t slotted = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k]) ++connected;
    if (inputs[k] && slots[k] >= 0 && k >= slotPrefix_) ++slotted;
  }
  // The lists made at their sizes: no growth by doubling, no copies when trimmed.
  inputWrites_.reserve(connected);
  slotWrites_.reserve(slotted);
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (!inputs[k]) continue;
    if (slots[k] >= 0 && k >= slotPrefix_) slotWrites_.push_back(SlotWrite{slots[k], static_cast<int>(k)});
    inputWrites_.push_back(InputWrite{inputs[k], static_cast<int>(k), slots[k]});
  }
  // Of inputs sharing a double, the last one's value stays, as in input order: ties are put
  // in input order (sorted in place, without the work space of a stable sort).
  std::sort(inputWrites_.begin(), inputWrites_.end(), inputOrder);
  std::sort(slotWrites_.begin(), slotWrites_.end(), [](const SlotWrite& a, const SlotWrite& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.input < b.input;
  });
}

void EqTape::residuals(double* out) const {
  const int* result = rowResult_.data();
  const double* v = values_.data();
  const size_t rows = rowResult_.size();
  for (size_t r = 0; r < rows; ++r) {
    if (result[r] >= 0) out[r] = v[result[r]];
  }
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
  gather(others_, others_.size(), values_.data());
  if (!inputsWritten) gather(inputWrites_, inputWrites_.size(), values_.data());
  // Rows of one shape together; should any of them fail, every row again in order, which
  // throws the failure the rows in order meet and leaves the same values.
  if (!evalGroups_.empty()) {
    if (!evaluateGroups()) {
      run(0, static_cast<int>(code_.size()));
      return;
    }
    for (int row : evalOthers_) run(rowCStart_[static_cast<size_t>(row)], rowCStart_[static_cast<size_t>(row) + 1]);
    return;
  }
  run(0, static_cast<int>(code_.size()));
}

void EqTape::run(int from, int to) {
  double* v = values_.data();
  const Op* ops = code_.data();
  for (int pc = from; pc < to; ++pc) {
    const Op& o = ops[pc];
    Outcome outcome = Done;
    if (withRule(o.code, [&](auto code) { outcome = rule<decltype(code)::value>(o, v); })) {
      switch (outcome) {
        case Done:
          break;
        case RaiseB:
          raise(o.b + 1);
        case RaiseNextA:
          raise(ops[pc + 1].a + 1);
        case RaiseNextB:
          raise(ops[pc + 1].b + 1);
      }
      // The power's failures are the next instruction.
      if (o.code == E_POW) ++pc;
      continue;
    }
    switch (o.code) {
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
      case E_FAIL: {
        const Failure& f = failures_[static_cast<size_t>(o.a)];
        throw EqNodeException(f.message, f.node);
      }
      case E_TREE:
        evaluateTree(o.a);
        break;
      default:
        break;
    }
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
