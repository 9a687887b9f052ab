// The solution query over the stored query context.
#include "continuation/collocation/solution_query.h"

#include <cmath>
#include <cstring>

#include "continuation/query_context.h"
#include "continuation/solution_measures.h"

namespace {

// NONE stands for a null or unknown code.
enum class query_code { NRM, INT, MAX, MIN, BV0, BV1, STP, FLD, HBF, BIF, SPB, NONE };

query_code parse_code(const char* code) {
  static const struct {
    const char* upper;
    const char* lower;
    query_code value;
  } kCodes[] = {{"NRM", "nrm", query_code::NRM}, {"INT", "int", query_code::INT},
                {"MAX", "max", query_code::MAX}, {"MIN", "min", query_code::MIN},
                {"BV0", "bv0", query_code::BV0}, {"BV1", "bv1", query_code::BV1},
                {"STP", "stp", query_code::STP}, {"FLD", "fld", query_code::FLD},
                {"HBF", "hbf", query_code::HBF}, {"BIF", "bif", query_code::BIF},
                {"SPB", "spb", query_code::SPB}};
  if (code == nullptr)
    return query_code::NONE;
  // A code matches only in all capitals or all small letters; "Nrm" gives NONE and so a result of
  // 0.
  for (const auto& entry : kCodes)
    if (std::strcmp(code, entry.upper) == 0 || std::strcmp(code, entry.lower) == 0)
      return entry.value;
  return query_code::NONE;
}

// In these problem types values holds the single point u of NDIM entries, not a collocation array.
bool algebraic_type(int ips) {
  return ips == -1 || ips == 0 || ips == 1 || ips == 5;
}

}  // namespace

double solution_query(const char* code, int* c, double* values) {
  int_constants* ic = query_int_constants;
  real_constants* rc = query_real_constants;
  if (ic == nullptr || rc == nullptr || c == nullptr || values == nullptr)
    return 0.0;
  // The component is checked before any indexing; every branch below uses *c - 1.
  if (*c < 1 || *c > ic->NDIM)
    return 0.0;
  const query_code q = parse_code(code);

  if (algebraic_type(ic->IPS)) {
    const double u = values[*c - 1];
    switch (q) {
      // With one point, the integral, extremes and both boundary values all reduce to the
      // component value itself.
      case query_code::NRM: return std::fabs(u);
      case query_code::INT:
      case query_code::MAX:
      case query_code::MIN:
      case query_code::BV0:
      case query_code::BV1: return u;
      case query_code::STP: return rc->DS_LAST;
      case query_code::FLD: return rc->FOLD_FN;
      case query_code::HBF: return rc->HOPF_FN;
      case query_code::BIF: return rc->BP_FN;
      // SPB gives 0 here, while HBF gives 0 for boundary-value runs.
      case query_code::SPB:
      case query_code::NONE: return 0.0;
    }
    return 0.0;
  }

  // The array has NTST+1 rows, the last holding only the end point; the count is kept in a local
  // because the measures take it by pointer.
  int mesh_rows = ic->NTST + 1;
  double* mesh_steps = query_mesh_steps;
  switch (q) {
    case query_code::NRM:
      // NRM and INT need query_mesh_steps and give 0 without it; MAX and MIN read values only.
      return mesh_steps ? bvp_component_l2_norm(ic, &mesh_rows, c, values, mesh_steps) : 0.0;
    case query_code::INT:
      return mesh_steps ? bvp_component_integral(ic, &mesh_rows, *c, values, mesh_steps) : 0.0;
    case query_code::MAX: return bvp_component_max(ic, &mesh_rows, c, values);
    case query_code::MIN: return bvp_component_min(ic, &mesh_rows, c, values);
    // BV0 is row 0 and BV1 row NTST of column *c - 1: with NTST 4 (5 rows) and c 2 they read
    // values[5] and values[9].
    case query_code::BV0: return values[static_cast<long>(mesh_rows) * (*c - 1)];
    case query_code::BV1: return values[ic->NTST + static_cast<long>(mesh_rows) * (*c - 1)];
    case query_code::STP: return rc->DS_LAST;
    case query_code::FLD: return rc->FOLD_FN;
    case query_code::BIF: return rc->BP_FN;
    case query_code::SPB: return rc->SPB_FN;
    case query_code::HBF:
    case query_code::NONE: return 0.0;
  }
  return 0.0;
}
