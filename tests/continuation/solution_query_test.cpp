// Tests of the solution query over an algebraic and a boundary-value context.
#include "continuation/collocation/solution_query.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "collocation_arrays.h"
#include "continuation/query_context.h"

namespace {

class SolutionQuery : public ::testing::Test {
protected:
  // Each run constant gets a distinct value so that every code in the table traces to one field:
  // STP reads DS_LAST, FLD reads FOLD_FN and BIF reads BP_FN in both kinds of run, while HBF and
  // SPB give their value in one kind of run and 0 in the other.
  void SetUp() override {
    rc.DS_LAST = 0.125;
    rc.FOLD_FN = -0.25;
    rc.HOPF_FN = 0.375;
    rc.BP_FN = -0.5;
    rc.SPB_FN = 0.625;
  }
  // The query reads these pointers directly, so resetting them keeps one test's stored context out
  // of the next; the second test relies on this when it expects 0 before any store.
  void TearDown() override {
    query_int_constants = nullptr;
    query_real_constants = nullptr;
    query_mesh_steps = nullptr;
  }
  // The code in capitals and in small letters gives the same value.
  double both(const char* code, int c, double* values) {
    // Only the all-capital and all-small spellings are compared here; mixed spellings such as
    // "Max" give 0, as the second test checks.
    std::string lower = code;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const double upper_value = solution_query(code, &c, values);
    EXPECT_EQ(solution_query(lower.c_str(), &c, values), upper_value) << lower;
    return upper_value;
  }

  int_constants ic{};
  real_constants rc{};
};

struct QueryCase {
  const char* code;
  double algebraic;  // component 2 of u = (1, -2, 3)
  double bvp;        // component 1 = t on NTST 4, NCOL 3
};

TEST_F(SolutionQuery, EveryCodeInBothKindsOfRun) {
  const QueryCase cases[] = {
      {"NRM", 2.0, std::sqrt(1.0 / 3.0)},
      {"INT", -2.0, 0.5},
      {"MAX", -2.0, 1.0},
      {"MIN", -2.0, 0.0},
      {"BV0", -2.0, 0.0},
      {"BV1", -2.0, 1.0},
      {"STP", 0.125, 0.125},
      {"FLD", -0.25, -0.25},
      {"HBF", 0.375, 0.0},
      {"BIF", -0.5, -0.5},
      {"SPB", 0.0, 0.625},
      {"XYZ", 0.0, 0.0},
  };
  // Algebraic: IPS 1, NDIM 3.
  ic = collocation_test::constants(3, 0, 0);
  ic.IPS = 1;
  double u[3] = {1.0, -2.0, 3.0};
  EXPECT_EQ(store_query_context(&ic, &rc), 0);
  // Component 2 is 1-based, so it reads u[1] = -2: NRM gives its magnitude 2, and INT, MAX, MIN,
  // BV0 and BV1 all give the value itself.
  for (const QueryCase& q : cases) EXPECT_EQ(both(q.code, 2, u), q.algebraic) << q.code;

  // Boundary-value: IPS 4, NDIM 2 (component 2 is 5 - t), on a non-uniform mesh.
  int_constants bic = collocation_test::constants(2, 4, 3);
  bic.IPS = 4;
  const std::vector<double> mesh = collocation_test::random_mesh(4, 17);
  std::vector<double> steps = collocation_test::steps_of(mesh);
  // On [0, 1], component 1 = t gives NRM sqrt(1/3), INT 0.5, MAX and BV1 1, and MIN and BV0 0;
  // component 2 = 5 - t integrates to 4.5 and ends at 4, as the last two checks expect.
  std::vector<double> v =
      collocation_test::sample(mesh, 3, 2, 5, [](double t, int k) { return k == 0 ? t : 5.0 - t; });
  EXPECT_EQ(store_query_context_steps(&bic, &rc, steps.data()), 0);
  for (const QueryCase& q : cases) EXPECT_NEAR(both(q.code, 1, v.data()), q.bvp, 1e-15) << q.code;
  EXPECT_NEAR(both("INT", 2, v.data()), 4.5, 1e-15);
  EXPECT_EQ(both("BV1", 2, v.data()), 4.0);
}

TEST_F(SolutionQuery, MixedCaseUnknownCodesAndBadComponentsGiveZero) {
  ic = collocation_test::constants(3, 0, 0);
  ic.IPS = 0;
  double u[3] = {1.0, -2.0, 3.0};
  int c = 1;
  EXPECT_EQ(solution_query("MAX", &c, u), 0.0);  // no context yet
  store_query_context(&ic, &rc);
  EXPECT_EQ(solution_query("MAX", &c, u), 1.0);
  for (const char* code : {"Max", "mAX", "MAXX", "MA", "", "xyz"})
    EXPECT_EQ(solution_query(code, &c, u), 0.0) << code;
  // Component 0, one past NDIM 3 and a negative component all give 0, even for STP, whose value
  // otherwise does not depend on the component.
  for (int bad : {0, 4, -1}) {
    c = bad;
    EXPECT_EQ(solution_query("MAX", &c, u), 0.0) << bad;
    EXPECT_EQ(solution_query("STP", &c, u), 0.0) << bad;
  }
}

}  // namespace
