// EqTape: the derivative sweeps, several variables per sweep.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "flowsheet/eq_tape.h"
#include "flowsheet/eq_tape_codes.h"

namespace KUTA {

using namespace tape;

// Copies the operands that follow the code p[0] into o and returns how many ints the op takes,
// code included, so callers can step pc to the next op. Unary function codes fall to the default
// and take five ints: derivative slot, argument value, function value and failure index. D_LEAF is
// not decoded here; its length comes from its own count.
inline int EqTape::decode(int code, const int* p, DOp& o) {
  o.code = code;
  switch (code) {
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

// Gives the length of any op, leaf runs included. A leaf run holds its code, its count and one
// leaf index per leaf, so a run of 3 leaves takes 5 ints.
int EqTape::length(int code, const int* p) {
  DOp o{};
  return code == D_LEAF ? 2 + p[1] : decode(code, p, o);
}

// Flags each entry of values_ that the sweeps of served rows read. It walks the same derivative
// code as sweep and marks each operand that sweep passes to value() or reads from v, following
// active values through to the slots they read.
std::vector<char> EqTape::derivativeReads() const {
  std::vector<char> read(values_.size(), 0);
  std::vector<char> seen(active_.size(), 0);
  // A value reference: a slot, none, or an active value and whatever it reads.
  std::function<void(int)> mark = [&](int ref) {
    // Non-negative references are slots of values_. Negative ones name active -ref-1, so -1 is
    // active 0.
    if (ref >= 0) {
      read[static_cast<size_t>(ref)] = 1;
      return;
    }
    // seen keeps an active that is reached from several ops, or through itself, from being walked
    // again.
    if (ref == kNone || seen[static_cast<size_t>(-ref - 1)]) return;
    seen[static_cast<size_t>(-ref - 1)] = 1;
    const Active& a = active_[static_cast<size_t>(-ref - 1)];
    // If and select actives read their flag slot to choose a branch.
    if (a.isIf || a.isSelect) read[static_cast<size_t>(a.flag)] = 1;
    if (a.isIf) {
      mark(a.left);
      mark(a.right);
      return;
    }
    // For select links both sides are references. For the other actives the first side is a plain
    // slot.
    for (const std::pair<int, int>& link : a.links) {
      if (a.isSelect) {
        mark(link.first);
      } else {
        read[static_cast<size_t>(link.first)] = 1;
      }
      mark(link.second);
    }
    mark(a.head);
  };
  const int* ops = dcode_.data();
  const int* L = lists_.data();
  for (size_t r = 0; r < rowServed_.size(); ++r) {
    // Rows that are not served add no reads.
    if (!rowServed_[r]) continue;
    for (int pc = rowDStart_[r]; pc < rowDStart_[r + 1];) {
      const int* p = ops + pc;
      const int code = p[0];
      if (code == D_LEAF) {
        // Leaf runs read leaf pointers rather than values, so they are skipped by their count.
        pc += 2 + p[1];
        continue;
      }
      DOp o{};
      pc += decode(code, p, o);
      // The list of the codes that have one: its length, then its fields.
      auto list = [L, &o](int field) { return L[o.extra + 1 + field]; };
      switch (code) {
        case D_MUL:
        case D_DIV:
          mark(o.x);
          mark(o.y);
          break;
        case D_POW:
          mark(o.x);
          mark(o.y);
          mark(o.z);
          break;
        case D_PROD:
        case D_SELARG:
          mark(o.z);
          // Entries are triples of slot, value reference and flag, and only the middle field is a
          // value.
          for (int j = 0; j < L[o.extra]; ++j) mark(list(3 * j + 1));
          break;
        case D_SELECT:
          mark(o.z);
          // Entries are pairs, and the first field of each is the value to match.
          for (int j = 0; j < L[o.extra]; ++j) mark(list(2 * j));
          break;
        case D_IF:
          mark(o.x);
          break;
        case D_CASE:
          // Case conditions are plain slots that sweep reads directly from v.
          for (int j = 0; j < L[o.extra]; ++j) read[static_cast<size_t>(list(2 * j))] = 1;
          break;
        case D_ZERO:
        case D_FAIL:
        case D_ADD:
        case D_SUB:
        case D_NEG:
        case D_SUM:
        case D_METHOD:
          break;
        default:  // one argument: its value and the function's
          mark(o.x);
          mark(o.y);
          break;
      }
    }
  }
  return read;
}

// Sweeps one variable in one lane and throws any failure instead of returning it.
double EqTape::derivative(int row, const double* variable) {
  int failure = 0;
  double d = 0.0;
  derivatives(row, &variable, 1, &d, &failure);
  if (failure) raise(failure);
  return d;
}

void EqTape::raise(int failure) const {
  // failure is 1-based as reported by sweep, where 0 means no failure.
  const Failure& f = failures_[static_cast<size_t>(failure - 1)];
  throw EqNodeException(f.message, f.node);
}

// Fills results[k] with the derivative of row by the variable at variables[k], and failures[k]
// with 0 or a 1-based failure index.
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
    // Any other count, up to kLanes, takes its lane count at run time.
    default:
      sweep<0>(row, variables, count, results, failures);
  }
}

// Runs the row's derivative code once for all K lanes. Each op writes the next slot, so its
// operands are earlier slots. D holds K derivatives per slot, M holds one bit per failed lane, and
// E holds the failure index of each failed lane. These buffers are members that only grow, and
// they are reused between sweeps.
template <int Lanes>
void EqTape::sweep(int row, const double* const* variables, int count, double* results, int* failures) {
  const size_t r = static_cast<size_t>(row);
  const int K = Lanes > 0 ? Lanes : count;
  const size_t slots = static_cast<size_t>(rowDSlots_[r]);
  // The buffers grow to fit the largest row and lane count seen, and never shrink.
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

  // The layout is slot-major: with K = 3, slot 2 lane 1 is at index 7.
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
  // Error entries are copied only when some lane failed. bad() keeps the error entries of clean
  // lanes from being read.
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
    // Masks keep their values from earlier sweeps, so each slot's mask is cleared before the op
    // writes it.
    M[out] = 0;
    // Each case reads its fields, so that only one jump depends on the code.
    switch (code) {
      case D_ZERO:
        pc += decode(code, p, o);
        for (int k = 0; k < K; ++k) D[at(out, k)] = 0.0;
        break;
      case D_LEAF: {
        // A run of leaves writing consecutive slots.
        const int n = p[1];
        for (int j = 0; j < n; ++j) {
          const double* leaf = leaves_[static_cast<size_t>(p[2 + j])];
          M[out + j] = 0;
          // A variable is recognised by its address: a lane gets 1 where its pointer is this leaf,
          // else 0.
          for (int k = 0; k < K; ++k) D[at(out + j, k)] = variables[k] == leaf ? 1.0 : 0.0;
        }
        // out moves to the run's last slot, because the loop head adds one for the next op.
        out += n - 1;
        pc += 2 + n;
        break;
      }
      case D_FAIL:
        pc += decode(code, p, o);
        // Every lane fails with this op's failure index.
        failAll(out, o.extra);
        break;
      case D_ADD:
      case D_SUB: {
        pc += decode(code, p, o);
        const bool add = o.code == D_ADD;
        // The fast path applies when neither operand has a failed lane. Otherwise, lane by lane, a
        // failure in the left operand wins over one in the right.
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
          // This is the product rule. With l = 2, rv = 3, dl = 1 and dr = 0, the result is 3.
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
        // A zero divisor fails every lane, even lanes whose operands had already failed.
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
            // This is the quotient rule. With l = 6, rv = 2, dLeft = 1 and dRight = 1, the result
            // is 0.5 - 1.5 = -1.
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
        // t is the function's own value. TAN, EXP, TANH and COTH build their slopes from it rather
        // than from l.
        const double t = v[o.y];
        // The factor that does not depend on the lane's variable, once (the same values).
        double factor = 0.0;
        // This path needs no failed lane in the argument, and slopeFactor must return true and
        // fill factor. Otherwise each lane is worked out below.
        if (M[o.a] == 0 && slopeFactor(o.code, l, t, factor)) {
          double* d = D + at(out, 0);
          const double* da = D + at(o.a, 0);
          for (int k = 0; k < K; ++k) d[k] = scaled(o.code, factor, da[k]);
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
            // A nonzero inner derivative sets failed, so the lane gets this op's failure index.
            if (inner == 0.0) return 0.0;
            failed = true;
            return 0.0;
          };
          switch (o.code) {
            case D_ABS:
              // The slope is the sign of l, and it is taken as 0 at l = 0.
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
              // Only D_COSH reaches this branch.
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
        // Entries are pairs of a coefficient leaf and a slot, and the result is the sum of c * D.
        // A zero coefficient skips its slot, so a failed slot there does not fail the lane:
        // coefficients 2 and 0 over derivatives 1 and a failed one give 2.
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
        // p is taken as b to the power e, for example b = 2, e = 3, p = 8.
        const double p = v[o.z];
        // A failure in the exponent's derivative always propagates. A failure in the base
        // propagates only on branches that use db.
        for (int k = 0; k < K; ++k) {
          if (bad(o.b, k)) {
            copyError(out, o.b, k);
            continue;
          }
          const double de = D[at(o.b, k)];
          const bool baseBad = bad(o.a, k);
          const double db = D[at(o.a, k)];
          double d = 0.0;
          // The exponent is constant here. e = 0 gives 0 and e = 1 passes db through.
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
              // At base 0 the slope is 0 for e > 1. For smaller e, a nonzero db fails the lane.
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
              // e * (p / b) * db is e * b^(e-1) * db: with b = 2, e = 3, p = 8 and db = 1 the
              // result is 12.
              d = db == 0.0 ? 0.0 : e * (p / b) * db;
            }
          } else if (b == 0.0) {
            // With a zero base and a varying exponent the result is 0, and the base's failure is
            // not checked.
            d = 0.0;
          } else {
            if (baseBad) {
              copyError(out, o.a, k);
              continue;
            }
            // The general case is p * (ln b * de + e * db / b). When db is 0, only the exponent
            // term is kept.
            d = db == 0.0 ? std::log(b) * de * p : p * (std::log(b) * de + e * db / b);
          }
          D[at(out, k)] = d;
        }
        break;
      }
      case D_SUM: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        // The list must hold at least one slot, because e[0] is read before the count is checked.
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
          // For a nonzero product the result is p times the sum of each factor's derivative over
          // its value. Factors 2 and 3 with derivatives 1 and 0 give 6 * (1/2) = 3.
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
          // For a zero product the result is the sum, over each factor a, of d_a times the other
          // factors' values. Each term is cut short once it reaches zero.
          for (int a = 0; a < count && !failed; ++a) {
            double term = 1.0;
            for (int j = 0; j < count; ++j) {
              const int s = e[3 * j];
              // A factor whose third field is set fails the lane with the error stored for its
              // slot, if it is reached before the term becomes zero.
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
        // Entries are triples of slot, value reference and flag. The first flagged entry before a
        // match is copied with its failures. Failing that, the first entry whose value equals t is
        // copied, and failing that, the first entry.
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
        // Entries are pairs of value reference and slot. kNone values never match, and with no
        // match the first slot is copied.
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
        // A zero condition copies o.b, and any other value copies o.a.
        copySlot(out, v[o.x] == 0.0 ? o.b : o.a);
        break;
      case D_CASE: {
        pc += decode(code, p, o);
        const int* e = L + o.extra + 1;
        const int count = L[o.extra];
        int chosen = -1;
        for (int j = 0; j < count; ++j) {
          // The first nonzero condition picks its slot. With none, the derivative is zero in every
          // lane.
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
  // The last slot written holds the row's derivative.
  const int result = static_cast<int>(slots) - 1;
  for (int k = 0; k < K; ++k) {
    results[k] = D[at(result, k)];
    // Failure indexes are reported plus one, so 0 means the lane succeeded.
    failures[k] = bad(result, k) ? E[at(result, k)] + 1 : 0;
  }
}

}  // namespace KUTA
