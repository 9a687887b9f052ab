// EqTape: evaluation of the rows, gathering and writing back.
#include "flowsheet/eq_tape.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The first n entries of a list.
void gather(const std::vector<EqTape::Gather>& list, size_t n, double* v) {
  const EqTape::Gather* g = list.data();
  for (size_t k = 0; k < n; ++k) v[g[k].to] = *g[k].from;
}

void gather(const std::vector<EqTape::InputRun>& list, double* v) {
  for (const EqTape::InputRun& r : list) {
    if (r.slot < 0) continue;
    double* to = v + r.slot;
    const std::ptrdiff_t step = r.step;
    for (int j = 0; j < r.count; ++j) to[j] = r.node[j * step];
  }
}

}  // namespace

void EqTape::refresh() {
  gather(others_, othersRead_, values_.data());
  gather(inputRuns_, values_.data());
}

void EqTape::orderGathers() {
  // Unbound, others_ stays in address order (bindInputs searches it) and is gathered whole.
  othersRead_ = others_.size();
  if (!bound_) return;
  const std::vector<char> read = derivativeReads();
  const auto middle = std::partition(others_.begin(), others_.end(),
                                     [&read](const Gather& g) { return read[static_cast<size_t>(g.to)] != 0; });
  auto less = [](const Gather& a, const Gather& b) { return std::less<const double*>()(a.from, b.from); };
  std::sort(others_.begin(), middle, less);
  std::sort(middle, others_.end(), less);
  othersRead_ = static_cast<size_t>(middle - others_.begin());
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
  size_t slotted = 0;
  for (size_t k = slotPrefix_; k < inputs.size(); ++k) {
    if (inputs[k] && slots[k] >= 0) ++slotted;
  }
  // The runs, each as long as the next input's double and slot follow on at the run's
  // distances.
  auto runs = [&inputs, &slots](auto&& take) {
    InputRun r{nullptr, 0, 0, 0, -1};
    for (size_t k = 0; k < inputs.size(); ++k) {
      if (!inputs[k]) continue;
      if (r.count > 0 && static_cast<size_t>(r.input) + static_cast<size_t>(r.count) == k &&
          (r.slot < 0) == (slots[k] < 0) && (r.slot < 0 || slots[k] == r.slot + r.count)) {
        const std::intptr_t bytes =
            reinterpret_cast<std::intptr_t>(inputs[k]) - reinterpret_cast<std::intptr_t>(inputs[k - 1]);
        const std::intptr_t step = bytes / static_cast<std::intptr_t>(sizeof(double));
        const bool even = bytes % static_cast<std::intptr_t>(sizeof(double)) == 0 && step != 0 && step <= INT_MAX &&
                          step >= -INT_MAX;
        if (even && (r.count == 1 || step == r.step)) {
          r.step = static_cast<int>(step);
          ++r.count;
          continue;
        }
      }
      if (r.count > 0) take(r);
      r = InputRun{inputs[k], static_cast<int>(k), 1, 0, slots[k]};
    }
    if (r.count > 0) take(r);
  };
  size_t count = 0;
  runs([&count](const InputRun&) { ++count; });
  // The lists made at their sizes: no growth by doubling, no copies when trimmed.
  inputRuns_.reserve(count);
  slotWrites_.reserve(slotted);
  runs([this](const InputRun& r) { inputRuns_.push_back(r); });
  for (size_t k = slotPrefix_; k < inputs.size(); ++k) {
    if (inputs[k] && slots[k] >= 0) slotWrites_.push_back(SlotWrite{slots[k], static_cast<int>(k)});
  }
  // The runs in input order keep the value of the last of inputs sharing a double; where no
  // double is shared, they are put in the order of their first doubles' addresses.
  inputs.erase(std::remove(inputs.begin(), inputs.end(), nullptr), inputs.end());
  std::sort(inputs.begin(), inputs.end(), std::less<const double*>());
  if (std::adjacent_find(inputs.begin(), inputs.end()) == inputs.end()) {
    std::sort(inputRuns_.begin(), inputRuns_.end(), [](const InputRun& a, const InputRun& b) {
      return std::less<const double*>()(a.node, b.node);
    });
  }
  std::sort(slotWrites_.begin(), slotWrites_.end(), [](const SlotWrite& a, const SlotWrite& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.input < b.input;
  });
}

void EqTape::residuals(double* out) const {
  const double* v = values_.data();
  if (!resultRuns_.empty()) {
    for (const ResultRun& run : resultRuns_) {
      double* o = out + run.row;
      const double* from = v + run.slot;
      const std::ptrdiff_t step = run.step;
      for (int k = 0; k < run.count; ++k, from += step) o[k] = *from;
    }
    return;
  }
  const int* result = rowResult_.data();
  const size_t rows = rowResult_.size();
  for (size_t r = 0; r < rows; ++r) {
    if (result[r] >= 0) out[r] = v[result[r]];
  }
}

void EqTape::findResultRuns() {
  resultRuns_.clear();
  const size_t rows = rowResult_.size();
  size_t count = 0;
  // Twice: to count the runs, then to keep them where they are few.
  for (int pass = 0; pass < 2; ++pass) {
    ResultRun run{0, 0, 0, 0};
    count = 0;
    for (size_t r = 0; r <= rows; ++r) {
      const int slot = r < rows ? rowResult_[r] : -1;
      if (slot >= 0 && run.count > 0 && static_cast<size_t>(run.row + run.count) == r &&
          (run.count == 1 || static_cast<long long>(slot) - run.slot ==
                                 static_cast<long long>(run.count) * run.step)) {
        if (run.count == 1) run.step = slot - run.slot;
        ++run.count;
        continue;
      }
      if (run.count > 0) {
        ++count;
        if (pass == 1) resultRuns_.push_back(run);
      }
      run = slot >= 0 ? ResultRun{static_cast<int>(r), 1, slot, 0} : ResultRun{0, 0, 0, 0};
    }
    // Runs of four rows or more on average, else the rows one by one.
    if (pass == 0 && count * 4 > rows) return;
    if (pass == 0) resultRuns_.reserve(count);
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

void EqTape::evaluate(bool inputsWritten, const Parts* due) {
  stale_ = true;
  stamp_ = ++evaluations;
  gather(others_, others_.size(), values_.data());
  if (!inputsWritten) gather(inputRuns_, values_.data());
  // Rows of one shape together; should any of them fail, every row again in order, which
  // throws the failure the rows in order meet and leaves the same values.
  if (!evalGroups_.empty()) {
    if (!evaluateGroups(due)) {
      run(0, static_cast<int>(code_.size()));
      return;
    }
    for (int row : evalOthers_) run(rowCStart_[static_cast<size_t>(row)], rowCStart_[static_cast<size_t>(row) + 1]);
    return;
  }
  run(0, static_cast<int>(code_.size()));
}

void EqTape::makeDue() {
  dueMade_ = true;
  dueRuns_.clear();
  dueStart_.clear();
  const size_t prefix = slotPrefix_;
  if (evalGroups_.empty() || prefix < kDueInputs) return;
  for (const SlotWrite& w : slotWrites_) {
    if (static_cast<size_t>(w.slot) < prefix) return;
  }
  // Each prefix slot is due before the first group that names it in a field (a field that is
  // not a slot at most copies one early), the rest after the groups.
  std::vector<char> copied(prefix, 0);
  std::vector<int> due;
  auto close = [&]() {
    std::sort(due.begin(), due.end());
    for (size_t k = 0; k < due.size();) {
      size_t end = k + 1;
      while (end < due.size() && due[end] == due[end - 1] + 1) ++end;
      dueRuns_.emplace_back(due[k], due[end - 1] + 1);
      k = end;
    }
    due.clear();
  };
  auto name = [&](int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < prefix && !copied[static_cast<size_t>(slot)]) {
      copied[static_cast<size_t>(slot)] = 1;
      due.push_back(slot);
    }
  };
  const Op* ops = code_.data();
  for (size_t g = 0; g < evalGroups_.size(); g += 3) {
    dueStart_.push_back(static_cast<int>(dueRuns_.size()));
    const int model = evalGroups_[g];
    const int m = evalGroups_[g + 2];
    const int first = rowCStart_[static_cast<size_t>(model)];
    const int last = rowCStart_[static_cast<size_t>(model) + 1];
    for (int k = 0; k < m; ++k) {
      for (int pc = first; pc < last; ++pc) {
        Op o = ops[pc];
        if (evalGroups_[g + 1] < 0) {
          const int* step = evalSteps_.data() + (-1 - evalGroups_[g + 1]) + 3 * (pc - first);
          o.out += k * step[0];
          o.a += k * step[1];
          o.b += k * step[2];
        } else {
          o = ops[rowCStart_[static_cast<size_t>(evalMembers_[static_cast<size_t>(evalGroups_[g + 1] + k)])] +
                  (pc - first)];
        }
        // An instruction that wrote an input's slot would have to follow its copy.
        if (o.code != E_CHECKZERO && o.out >= 0 && static_cast<size_t>(o.out) < prefix) {
          dueRuns_.clear();
          dueStart_.clear();
          return;
        }
        name(o.a);
        name(o.b);
        // The power's failures are the next instruction.
        if (o.code == E_POW) ++pc;
      }
    }
    close();
  }
  dueStart_.push_back(static_cast<int>(dueRuns_.size()));
  for (size_t slot = 0; slot < prefix; ++slot) name(static_cast<int>(slot));
  close();
  dueStart_.push_back(static_cast<int>(dueRuns_.size()));
  dueRuns_.shrink_to_fit();
  dueStart_.shrink_to_fit();
}

void EqTape::copyDue(const Parts& due, int from, int to) {
  double* v = values_.data();
  for (int k = from; k < to; ++k) {
    const std::pair<int, int>& r = dueRuns_[static_cast<size_t>(k)];
    due.copy(static_cast<size_t>(r.first), static_cast<size_t>(r.second), v + r.first);
  }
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

void EqTape::writeMirrors(int from, int to) {
  if (from >= to) return;
  // The run holding mirror from: the last one that starts at or before it.
  size_t run = static_cast<size_t>(std::upper_bound(mirrorRuns_.begin(), mirrorRuns_.end(), from,
                                                    [](int k, const std::pair<int, int>& r) { return k < r.first; }) -
                                   mirrorRuns_.begin()) -
               1;
  const double* v = values_.data();
  for (int k = from; k < to;) {
    const int end = run + 1 < mirrorRuns_.size() ? std::min(to, mirrorRuns_[run + 1].first) : to;
    const int slot = mirrorRuns_[run].second - mirrorRuns_[run].first;
    for (; k < end; ++k) *mirrorDouble(static_cast<size_t>(k)) = v[slot + k];
    ++run;
  }
}

void EqTape::writeBack(int row) {
  const size_t r = static_cast<size_t>(row);
  writeMirrors(rowMirrors_[r], rowMirrors_[r + 1]);
}

void EqTape::writeBackAll() {
  writeMirrors(0, mirrors_);
  stale_ = false;
}

}  // namespace KUTA
