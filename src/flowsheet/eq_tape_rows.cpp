// EqTape: the evaluations and derivatives of many rows of one shape at once.
//
// Rows expanded from one equation of a loop have the same derivative instructions; only the
// value, leaf and list references differ. For such rows the batch decodes each instruction
// once for a group of rows and runs it for every row of the group, with the arithmetic of
// the sweep in eq_tape_derivative.cpp written the same way, so that each entry has the
// sweep's value bit for bit. A row where any rule would fail (a divisor, a base or an
// argument at which a lane could fail) is left to the sweep, which marks failures per lane.
// Evaluation groups rows of straight-line code in the same way, with the rules of run();
// where one would raise a failure, the whole evaluation runs again in order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "flowsheet/eq_tape.h"
#include "flowsheet/eq_tape_codes.h"
#include "flowsheet/eq_tape_rules.h"

namespace KUTA {

using namespace tape;

namespace {

// Rows of a group: the work space stays within the first cache levels.
const int kGroup = 64;

// A leaf's derivatives with respect to up to four lanes' variables, by the lanes whose
// variable it holds.
struct LeafLanes {
  double d[16][4];
  LeafLanes() {
    for (int mask = 0; mask < 16; ++mask) {
      for (int k = 0; k < 4; ++k) d[mask][k] = ((mask >> k) & 1) != 0 ? 1.0 : 0.0;
    }
  }
};
const LeafLanes kLeafLanes;

struct KeyHash {
  size_t operator()(const std::vector<int>& key) const {
    size_t h = key.size();
    for (int x : key) h = (h ^ static_cast<size_t>(static_cast<unsigned>(x))) * 0x100000001B3ull;
    return h;
  }
};

bool unaryCode(int code) {
  switch (code) {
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
    case D_COTH:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The key of a row: its slot count and its instructions with the derivative-slot references
// (which count from the row's first slot, so rows of one shape share them). Value references
// must be slots: the active values of selections are left to the sweep.
void EqTape::classifyShapes() {
  rowShape_.assign(rowServed_.size(), -1);
  shapes_ = 0;
  std::unordered_map<std::vector<int>, int, KeyHash> known;
  std::vector<int> key;
  const int* ops = dcode_.data();
  for (size_t r = 0; r < rowServed_.size(); ++r) {
    if (!rowServed_[r]) continue;
    key.clear();
    key.push_back(rowDSlots_[r]);
    bool ok = true;
    for (int pc = rowDStart_[r]; ok && pc < rowDStart_[r + 1];) {
      const int* p = ops + pc;
      key.push_back(p[0]);
      switch (p[0]) {
        case D_ZERO:
          pc += 1;
          break;
        case D_LEAF:
          key.push_back(p[1]);
          pc += 2 + p[1];
          break;
        case D_ADD:
        case D_SUB:
          key.push_back(p[1]);
          key.push_back(p[2]);
          pc += 3;
          break;
        case D_MUL:
          key.push_back(p[1]);
          key.push_back(p[2]);
          ok = p[3] >= 0 && p[4] >= 0;
          pc += 5;
          break;
        case D_DIV:
          key.push_back(p[1]);
          key.push_back(p[2]);
          ok = p[3] >= 0 && p[4] >= 0;
          pc += 6;
          break;
        case D_NEG:
          key.push_back(p[1]);
          pc += 2;
          break;
        case D_POW:
          key.push_back(p[1]);
          key.push_back(p[2]);
          ok = p[3] >= 0 && p[4] >= 0;
          pc += 7;
          break;
        case D_SUM: {
          const int* e = lists_.data() + p[1];
          key.insert(key.end(), e, e + 1 + e[0]);
          pc += 2;
          break;
        }
        default:
          ok = unaryCode(p[0]) && p[2] >= 0;
          key.push_back(p[1]);
          pc += 5;
          break;
      }
    }
    if (!ok) continue;
    const auto found = known.emplace(key, shapes_);
    if (found.second) ++shapes_;
    rowShape_[r] = found.first->second;
  }
  shapeMark_.assign(static_cast<size_t>(shapes_), -1);
}

void EqTape::planRows(const int* rows, int count, const int* laneStart, const double* const* variables,
                      RowPlan& plan) {
  plan = RowPlan();
  // The entries of each shape in the order given: a list per shape met, through shapeMark_.
  std::vector<int> heads;
  std::vector<int> tails;
  std::vector<int> next(static_cast<size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    const int shape = rowShape_[static_cast<size_t>(rows[i])];
    const int lanes = laneStart[i + 1] - laneStart[i];
    if (shape < 0 || lanes > kBatchLanes) {
      plan.deferred.push_back(i);
      continue;
    }
    if (lanes == 0) continue;
    int& mark = shapeMark_[static_cast<size_t>(shape)];
    if (mark < 0) {
      mark = static_cast<int>(heads.size());
      heads.push_back(i);
      tails.push_back(i);
    } else {
      next[static_cast<size_t>(tails[static_cast<size_t>(mark)])] = i;
      tails[static_cast<size_t>(mark)] = i;
    }
  }
  for (int i : heads) shapeMark_[static_cast<size_t>(rowShape_[static_cast<size_t>(rows[i])])] = -1;
  const int* ops = dcode_.data();
  // The runs of leaves of a group: where their lanes start and how many leaves.
  std::vector<std::pair<size_t, int>> runs;
  for (int head : heads) {
    for (int i = head; i >= 0;) {
      const int first = static_cast<int>(plan.members.size());
      int lanes = 0;
      for (; i >= 0 && static_cast<int>(plan.members.size()) - first < kGroup; i = next[static_cast<size_t>(i)]) {
        plan.members.push_back(i);
        lanes = std::max(lanes, laneStart[i + 1] - laneStart[i]);
      }
      const int m = static_cast<int>(plan.members.size()) - first;
      plan.groups.push_back(first);
      plan.groups.push_back(m);
      plan.groups.push_back(lanes);
      // The lanes each leaf holds, in the order the batch reads them: per run of leaves, per
      // member, per leaf; where every member's are those of the first, once per run.
      const int model = rows[plan.members[static_cast<size_t>(first)]];
      const size_t from = plan.leafLanes.size();
      bool same = true;
      for (int pc = rowDStart_[static_cast<size_t>(model)]; pc < rowDStart_[static_cast<size_t>(model) + 1];) {
        const int code = ops[pc];
        if (code != D_LEAF) {
          pc += length(code, ops + pc);
          continue;
        }
        const int off = pc - rowDStart_[static_cast<size_t>(model)];
        const int n = ops[pc + 1];
        const size_t run = plan.leafLanes.size();
        for (int j = first; j < first + m; ++j) {
          const int e = plan.members[static_cast<size_t>(j)];
          const int* p = ops + rowDStart_[static_cast<size_t>(rows[e])] + off;
          for (int q = 0; q < n; ++q) {
            const double* leaf = leaves_[static_cast<size_t>(p[2 + q])];
            unsigned mask = 0;
            for (int k = 0; k < laneStart[e + 1] - laneStart[e]; ++k) {
              if (variables[laneStart[e] + k] == leaf) mask |= 1u << k;
            }
            plan.leafLanes.push_back(static_cast<unsigned char>(mask));
            same = same && mask == plan.leafLanes[run + static_cast<size_t>(q)];
          }
        }
        runs.emplace_back(run, n);
        pc += 2 + n;
      }
      plan.groups.push_back(same ? 1 : 0);
      if (same) {
        // Each run's first member's lanes, in place.
        size_t kept = from;
        for (const std::pair<size_t, int>& run : runs) {
          for (int q = 0; q < run.second; ++q) plan.leafLanes[kept++] = plan.leafLanes[run.first + static_cast<size_t>(q)];
        }
        plan.leafLanes.resize(kept);
      }
      runs.clear();
    }
  }
}

void EqTape::derivativesOfRows(const RowPlan& plan, const int* rows, const int* laneStart, const RowOutput& out,
                               std::vector<int>& deferred) {
  deferred = plan.deferred;
  const size_t before = deferred.size();
  const unsigned char* leafLanes = plan.leafLanes.data();
  // The previous group, whose leaves' derivatives are still in the work space.
  int lastShape = -1;
  int lastCount = 0;
  int lastLanes = 0;
  const unsigned char* lastLeaves = nullptr;
  const unsigned char* lastEnd = nullptr;
  for (size_t g = 0; g < plan.groups.size(); g += 4) {
    const int* members = plan.members.data() + plan.groups[g];
    const int m = plan.groups[g + 1];
    const int lanes = plan.groups[g + 2];
    const bool same = plan.groups[g + 3] != 0;
    const int shape = rowShape_[static_cast<size_t>(rows[members[0]])];
    // A group like the one before (same shape, size and lanes, and the same lanes of every
    // leaf for all members) finds its leaves written.
    Leaves leaves = same ? Uniform : PerMember;
    if (same && lastLeaves && shape == lastShape && m == lastCount && lanes == lastLanes &&
        std::equal(lastLeaves, lastEnd, leafLanes)) {
      leaves = Written;
    }
    const unsigned char* start = leafLanes;
    switch (lanes) {
      case 1:
        leafLanes = batch<1>(rows, members, m, lanes, laneStart, leafLanes, leaves, out, deferred);
        break;
      case 2:
        leafLanes = batch<2>(rows, members, m, lanes, laneStart, leafLanes, leaves, out, deferred);
        break;
      case 3:
        leafLanes = batch<3>(rows, members, m, lanes, laneStart, leafLanes, leaves, out, deferred);
        break;
      case 4:
        leafLanes = batch<4>(rows, members, m, lanes, laneStart, leafLanes, leaves, out, deferred);
        break;
      default:
        leafLanes = batch<0>(rows, members, m, lanes, laneStart, leafLanes, leaves, out, deferred);
    }
    lastShape = shape;
    lastCount = m;
    lastLanes = lanes;
    lastLeaves = same ? start : nullptr;
    lastEnd = leafLanes;
  }
  if (deferred.size() > before) std::sort(deferred.begin(), deferred.end());
}

template <int Lanes>
const unsigned char* EqTape::batch(const int* rows, const int* members, int m, int count, const int* laneStart,
                                   const unsigned char* leafLanes, Leaves leaves, const RowOutput& output,
                                   std::vector<int>& deferred) {
  const int K = Lanes > 0 ? Lanes : count;
  const int model = rows[members[0]];
  const int slots = rowDSlots_[static_cast<size_t>(model)];
  const size_t size = static_cast<size_t>(slots) * static_cast<size_t>(K) * static_cast<size_t>(m);
  if (batchD_.size() < size) batchD_.resize(size);
  int start[kGroup];
  char failed[kGroup];
  double* D = batchD_.data();
  const double* v = values_.data();
  const int* ops = dcode_.data();
  for (int j = 0; j < m; ++j) {
    start[j] = rowDStart_[static_cast<size_t>(rows[members[j]])];
    failed[j] = 0;
  }
  // Slot s of all members side by side, so that the loops over members run over consecutive
  // doubles.
  const size_t block = static_cast<size_t>(m) * static_cast<size_t>(K);
  auto slot = [D, block, K](int j, int s) {
    return D + static_cast<size_t>(s) * block + static_cast<size_t>(j) * static_cast<size_t>(K);
  };
  // A leaf's derivatives for one member, by the lanes (mask) whose variable it holds.
  auto leafInto = [K](double* d, unsigned mask) {
    if (Lanes > 0 && Lanes <= 4) {
      const double* pattern = kLeafLanes.d[mask];
      for (int k = 0; k < Lanes; ++k) d[k] = pattern[k];
    } else {
      for (int k = 0; k < K; ++k) d[k] = kLeafLanes.d[(mask >> k) & 1u][0];
    }
  };

  const int first = rowDStart_[static_cast<size_t>(model)];
  const int last = rowDStart_[static_cast<size_t>(model) + 1];
  int out = -1;
  for (int pc = first; pc < last;) {
    const int* p0 = ops + pc;
    const int code = p0[0];
    const int off = pc - first;
    ++out;
    switch (code) {
      case D_ZERO: {
        double* d = slot(0, out);
        if (leaves != Written) {
          for (size_t i = 0; i < block; ++i) d[i] = 0.0;
        }
        pc += 1;
        break;
      }
      case D_LEAF: {
        const int n = p0[1];
        if (leaves == Written) {
          leafLanes += n;
        } else if (leaves == Uniform) {
          // Each leaf's lanes for all members: one pattern repeated over the slot.
          for (int q = 0; q < n; ++q) {
            const unsigned mask = *leafLanes++;
            for (int j = 0; j < m; ++j) leafInto(slot(j, out + q), mask);
          }
        } else {
          for (int j = 0; j < m; ++j) {
            for (int q = 0; q < n; ++q) leafInto(slot(j, out + q), *leafLanes++);
          }
        }
        out += n - 1;
        pc += 2 + n;
        break;
      }
      case D_ADD:
      case D_SUB: {
        double* d = slot(0, out);
        const double* da = slot(0, p0[1]);
        const double* db = slot(0, p0[2]);
        if (code == D_ADD) {
          for (size_t i = 0; i < block; ++i) d[i] = da[i] + db[i];
        } else {
          for (size_t i = 0; i < block; ++i) d[i] = da[i] - db[i];
        }
        pc += 3;
        break;
      }
      case D_MUL: {
        const int a = p0[1];
        const int b = p0[2];
        for (int j = 0; j < m; ++j) {
          const int* p = ops + start[j] + off;
          const double l = v[p[3]];
          const double rv = v[p[4]];
          double* d = slot(j, out);
          const double* dl = slot(j, a);
          const double* dr = slot(j, b);
          for (int k = 0; k < K; ++k) d[k] = l * dr[k] + dl[k] * rv;
        }
        pc += 5;
        break;
      }
      case D_DIV: {
        const int a = p0[1];
        const int b = p0[2];
        for (int j = 0; j < m; ++j) {
          const int* p = ops + start[j] + off;
          const double rv = v[p[4]];
          if (rv == 0.0) {
            failed[j] = 1;
            continue;
          }
          const double l = v[p[3]];
          double* d = slot(j, out);
          const double* dl = slot(j, a);
          const double* dr = slot(j, b);
          for (int k = 0; k < K; ++k) d[k] = dl[k] / rv - ((dr[k] * l) / rv) / rv;
        }
        pc += 6;
        break;
      }
      case D_NEG: {
        double* d = slot(0, out);
        const double* da = slot(0, p0[1]);
        for (size_t i = 0; i < block; ++i) d[i] = -da[i];
        pc += 2;
        break;
      }
      case D_POW: {
        const int a = p0[1];
        const int b = p0[2];
        for (int j = 0; j < m; ++j) {
          const int* p = ops + start[j] + off;
          const double base = v[p[3]];
          const double e = v[p[4]];
          const double pw = v[p[5]];
          double* d = slot(j, out);
          const double* dbase = slot(j, a);
          const double* dexp = slot(j, b);
          for (int k = 0; k < K; ++k) {
            const double de = dexp[k];
            const double db = dbase[k];
            double r = 0.0;
            if (de == 0.0) {
              if (e == 0.0) {
                r = 0.0;
              } else if (e == 1.0) {
                r = db;
              } else if (base == 0.0) {
                if (!(e > 1.0) && db != 0.0) failed[j] = 1;
                r = 0.0;
              } else {
                r = db == 0.0 ? 0.0 : e * (pw / base) * db;
              }
            } else if (base == 0.0) {
              r = 0.0;
            } else {
              r = db == 0.0 ? std::log(base) * de * pw : pw * (std::log(base) * de + e * db / base);
            }
            d[k] = r;
          }
        }
        pc += 7;
        break;
      }
      case D_SUM: {
        const int* e = lists_.data() + p0[1];
        const int n = e[0];
        for (int j = 0; j < m; ++j) {
          double* d = slot(j, out);
          const double* d0 = slot(j, e[1]);
          for (int k = 0; k < K; ++k) d[k] = d0[k];
          for (int q = 1; q < n; ++q) {
            const double* dq = slot(j, e[1 + q]);
            for (int k = 0; k < K; ++k) d[k] += dq[k];
          }
        }
        pc += 2;
        break;
      }
      default: {
        // One argument: the factor the sweep takes once per instruction, then per lane.
        const int a = p0[1];
        for (int j = 0; j < m; ++j) {
          const int* p = ops + start[j] + off;
          const double l = v[p[2]];
          const double t = v[p[3]];
          double* d = slot(j, out);
          const double* da = slot(j, a);
          double factor = 0.0;
          if (slopeFactor(code, l, t, factor)) {
            for (int k = 0; k < K; ++k) d[k] = scaled(code, factor, da[k]);
            continue;
          }
          switch (code) {
            case D_SQRT:
              // At 0: whether it fails depends on the lane.
              failed[j] = 1;
              break;
            case D_ASIN:
            case D_ACOS: {
              const double q = 1 - l * l;
              if (q == 0.0) {
                failed[j] = 1;
                break;
              }
              for (int k = 0; k < K; ++k) {
                const double dLeft = da[k];
                if (code == D_ASIN) {
                  d[k] = dLeft == 0.0 ? 0.0 : dLeft / std::sqrt(q);
                } else {
                  d[k] = -dLeft / std::sqrt(q);
                }
              }
              break;
            }
            case D_ATAN:
              for (int k = 0; k < K; ++k) d[k] = da[k] / (1 + l * l);
              break;
            default:  // D_LN, D_LOG
              if (l == 0.0) {
                failed[j] = 1;
              } else if (code == D_LN) {
                for (int k = 0; k < K; ++k) d[k] = da[k] / l;
              } else {
                for (int k = 0; k < K; ++k) d[k] = da[k] / (kLn10 * l);
              }
              break;
          }
        }
        pc += 5;
        break;
      }
    }
  }
  for (int j = 0; j < m; ++j) {
    const int i = members[j];
    if (failed[j]) {
      deferred.push_back(i);
      continue;
    }
    const double* d = slot(j, slots - 1);
    const int n = laneStart[i + 1] - laneStart[i];
    if (output.values) {
      double* o = output.values + output.rowStarts[rows[i]];
      if (n == K) {
        for (int k = 0; k < K; ++k) o[k] = d[k];
      } else {
        for (int k = 0; k < n; ++k) o[k] = d[k];
      }
    } else if (output.elements) {
      double* const* o = output.elements + output.rowStarts[rows[i]];
      if (n == K) {
        for (int k = 0; k < K; ++k) *o[k] = d[k];
      } else {
        for (int k = 0; k < n; ++k) *o[k] = d[k];
      }
    } else {
      double* o = output.results + laneStart[i];
      for (int k = 0; k < n; ++k) o[k] = d[k];
    }
  }
  return leafLanes;
}

namespace {

// Evaluation codes without jumps, failures raised unconditionally or tree walks.
bool straightCode(int code) {
  return withRule(code, [](auto) {});
}

// Fewer rows of one shape are evaluated in order with the rest.
const int kFewestRows = 4;

}  // namespace

void EqTape::groupEvaluations() {
  evalGroups_.clear();
  evalMembers_.clear();
  evalSteps_.clear();
  evalOthers_.clear();
  const size_t m = rowServed_.size();
  // The shape of each row and the rows of each shape, in the order the shapes are met.
  std::vector<int> shapeOf(m, -1);
  std::vector<int> rowsOf;
  {
    std::unordered_map<std::vector<int>, int, KeyHash> known;
    std::vector<int> key;
    for (size_t r = 0; r < m; ++r) {
      if (!rowServed_[r]) continue;
      key.clear();
      bool ok = true;
      for (int pc = rowCStart_[r]; ok && pc < rowCStart_[r + 1]; ++pc) {
        key.push_back(code_[static_cast<size_t>(pc)].code);
        ok = straightCode(key.back());
      }
      if (!ok || key.empty()) continue;
      const auto found = known.emplace(key, static_cast<int>(rowsOf.size()));
      if (found.second) rowsOf.push_back(0);
      shapeOf[r] = found.first->second;
      ++rowsOf[static_cast<size_t>(shapeOf[r])];
    }
  }
  auto grouped = [&](int shape) { return shape >= 0 && rowsOf[static_cast<size_t>(shape)] >= kFewestRows; };
  // The members of each shape's groups in row order, the shapes one after another; the
  // lists made at their sizes.
  size_t members = 0;
  size_t groups = 0;
  std::vector<int> next(rowsOf.size(), 0);
  for (size_t shape = 0; shape < rowsOf.size(); ++shape) {
    if (!grouped(static_cast<int>(shape))) continue;
    next[shape] = static_cast<int>(members);
    members += static_cast<size_t>(rowsOf[shape]);
    groups += (static_cast<size_t>(rowsOf[shape]) + kGroup - 1) / kGroup;
  }
  if (groups == 0) {
    evalGroups_.shrink_to_fit();
    evalMembers_.shrink_to_fit();
    evalOthers_.shrink_to_fit();
    return;
  }
  evalMembers_.resize(members);
  evalOthers_.reserve(m - members);
  for (size_t r = 0; r < m; ++r) {
    if (grouped(shapeOf[r])) {
      evalMembers_[static_cast<size_t>(next[static_cast<size_t>(shapeOf[r])]++)] = static_cast<int>(r);
    } else {
      evalOthers_.push_back(static_cast<int>(r));
    }
  }
  evalGroups_.reserve(3 * groups);
  // The members of groups whose fields step evenly are not kept: the others move down.
  std::vector<int> steps;
  size_t kept = 0;
  for (size_t shape = 0, start = 0; shape < rowsOf.size(); ++shape) {
    if (!grouped(static_cast<int>(shape))) continue;
    const size_t rows = static_cast<size_t>(rowsOf[shape]);
    for (size_t first = 0; first < rows; first += kGroup) {
      const size_t count = std::min(rows - first, static_cast<size_t>(kGroup));
      const size_t at = start + first;
      evalGroups_.push_back(evalMembers_[at]);
      if (evenSteps(evalMembers_.data() + at, count, steps)) {
        // The members follow from the first row and the steps.
        evalGroups_.push_back(-1 - static_cast<int>(evalSteps_.size()));
        evalSteps_.insert(evalSteps_.end(), steps.begin(), steps.end());
      } else {
        evalGroups_.push_back(static_cast<int>(kept));
        for (size_t j = 0; j < count; ++j) evalMembers_[kept++] = evalMembers_[at + j];
      }
      evalGroups_.push_back(static_cast<int>(count));
    }
    start += rows;
  }
  evalMembers_.resize(kept);
  evalGroups_.shrink_to_fit();
  evalMembers_.shrink_to_fit();
  evalSteps_.shrink_to_fit();
  evalOthers_.shrink_to_fit();
}

bool EqTape::evenSteps(const int* rows, size_t count, std::vector<int>& steps) const {
  steps.clear();
  if (count < 2) return false;
  const Op* model = code_.data() + rowCStart_[static_cast<size_t>(rows[0])];
  const Op* second = code_.data() + rowCStart_[static_cast<size_t>(rows[1])];
  const int length = rowCStart_[static_cast<size_t>(rows[0]) + 1] - rowCStart_[static_cast<size_t>(rows[0])];
  for (int i = 0; i < length; ++i) {
    steps.push_back(second[i].out - model[i].out);
    steps.push_back(second[i].a - model[i].a);
    steps.push_back(second[i].b - model[i].b);
  }
  for (size_t k = 2; k < count; ++k) {
    const Op* member = code_.data() + rowCStart_[static_cast<size_t>(rows[k])];
    const long long n = static_cast<long long>(k);
    for (int i = 0; i < length; ++i) {
      const int* step = steps.data() + 3 * i;
      if (member[i].out != model[i].out + n * step[0] || member[i].a != model[i].a + n * step[1] ||
          member[i].b != model[i].b + n * step[2]) {
        return false;
      }
    }
  }
  return true;
}

// The instructions of one row for every row of the group, each as run() does it; a rule
// that would raise a failure marks the evaluation failed instead.
bool EqTape::evaluateGroups(const Parts* due) {
  double* v = values_.data();
  const Op* ops = code_.data();
  bool failed = false;
  int start[kGroup];
  const int groups = static_cast<int>(evalGroups_.size() / 3);
  // Group g's due slots before it; the rest at the end, or at once on failure.
  auto copyFrom = [&](int g) {
    if (due) copyDue(*due, dueStart_[static_cast<size_t>(g)], dueStart_.back());
  };
  for (size_t g = 0; g < evalGroups_.size(); g += 3) {
    const int group = static_cast<int>(g / 3);
    if (due) copyDue(*due, dueStart_[static_cast<size_t>(group)], dueStart_[static_cast<size_t>(group) + 1]);
    const int model = evalGroups_[g];
    const int m = evalGroups_[g + 2];
    const int first = rowCStart_[static_cast<size_t>(model)];
    const int last = rowCStart_[static_cast<size_t>(model) + 1];
    if (evalGroups_[g + 1] < 0) {
      // Member k's fields are the first row's plus k steps.
      const int* steps = evalSteps_.data() + (-1 - evalGroups_[g + 1]);
      for (int pc = first; pc < last; ++pc) {
        const int* step = steps + 3 * (pc - first);
        const int code = ops[pc].code;
        withRule(code, [&](auto c) {
          Op o = ops[pc];
          for (int k = 0; k < m; ++k) {
            if (rule<decltype(c)::value>(o, v) != Done) failed = true;
            o.out += step[0];
            o.a += step[1];
            o.b += step[2];
          }
        });
        if (code == E_POW) ++pc;
      }
      if (failed) {
        copyFrom(group + 1);
        return false;
      }
      continue;
    }
    const int* members = evalMembers_.data() + evalGroups_[g + 1];
    for (int j = 0; j < m; ++j) start[j] = rowCStart_[static_cast<size_t>(members[j])];
    for (int pc = first; pc < last; ++pc) {
      const int off = pc - first;
      const int code = ops[pc].code;
      // The instruction's rule for every row of the group.
      withRule(code, [&](auto c) {
        for (int k = 0; k < m; ++k) {
          if (rule<decltype(c)::value>(ops[start[k] + off], v) != Done) failed = true;
        }
      });
      // The power's failures are the next instruction.
      if (code == E_POW) ++pc;
    }
    if (failed) {
      copyFrom(group + 1);
      return false;
    }
  }
  copyFrom(groups);
  return true;
}

}  // namespace KUTA
