// The mean and median filters of a reconciliation's measurement series.
#include "estimation/measurement_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using KUTA::Experiment;
using KUTA::MeasuredVariable;
using KUTA::ReconciledVariable;

// Builds one measurement series whose `value` pointer binds it to a variable; the filter matches
// series to reconciled variables by this pointer, and `factor` goes into `unit`, which scales both
// the samples and the variance.
SmartPtr<MeasuredVariable> series(double* value, std::vector<double> data, double variance,
                                  double factor = 1.0) {
  SmartPtr<MeasuredVariable> s(new MeasuredVariable);
  s->name = "x";
  s->value = value;
  s->data = std::move(data);
  s->variance = variance;
  s->unit = factor;
  return s;
}

SmartPtr<Experiment> dataSet(double weight, std::vector<SmartPtr<MeasuredVariable>> variables) {
  SmartPtr<Experiment> set(new Experiment);
  set->weight = weight;
  set->variables = std::move(variables);
  return set;
}

// `x` is bound to the single reconciled variable; `z` stays unbound until a test adds a second
// reconciled variable for it.
struct Fixture {
  double x = 0.0, z = 0.0;
  std::vector<SmartPtr<ReconciledVariable>> reconciled;
  Fixture() {
    SmartPtr<ReconciledVariable> r(new ReconciledVariable);
    r->value = &x;
    reconciled.push_back(r);
  }
};

// Weighted mean (1·10 + 3·20)/(1 + 3) = 17.5; the variance 1.0 is the last set's 4.0 over the
// weight sum 4. The `time` series is bound to no reconciled variable and is ignored, while each
// set's single sample still counts as one row, giving 2.
TEST(MeasurementFilter, WeightedMeanDividesTheVarianceByTheWeightSum) {
  Fixture f;
  double time = 0.0;
  const std::vector<SmartPtr<Experiment>> sets = {
      dataSet(1.0, {series(&time, {0}, 0.0), series(&f.x, {10}, 9.0)}),
      dataSet(3.0, {series(&time, {0}, 0.0), series(&f.x, {20}, 4.0)})};
  NEWMAT::RowVector y;
  ASSERT_TRUE(KUTA::filterMeasurements("mean", sets, f.reconciled, y));
  ASSERT_EQ(y.Ncols(), 1);
  EXPECT_DOUBLE_EQ(y(1), 17.5);
  EXPECT_DOUBLE_EQ(f.reconciled[0]->measurement, 17.5);
  EXPECT_DOUBLE_EQ(f.reconciled[0]->variance, 1.0);
  EXPECT_EQ(KUTA::sampleRowCount(sets), 2);
}

// The median of the pooled samples 1, 5, 3, 4 (sorted 1, 3, 4, 5) is (3 + 4)/2 = 3.5. The variance
// is the last set's 2.0, left undivided.
TEST(MeasurementFilter, MedianKeepsTheVariance) {
  Fixture f;
  const std::vector<SmartPtr<Experiment>> sets = {dataSet(1.0, {series(&f.x, {1, 5, 3}, 0.5)}),
                                                   dataSet(1.0, {series(&f.x, {4}, 2.0)})};
  NEWMAT::RowVector y;
  ASSERT_TRUE(KUTA::filterMeasurements("median", sets, f.reconciled, y));
  EXPECT_DOUBLE_EQ(f.reconciled[0]->measurement, 3.5);
  EXPECT_DOUBLE_EQ(f.reconciled[0]->variance, 2.0);
}

TEST(MeasurementFilter, UnitFactorScalesSamplesAndVariance) {
  Fixture f;
  // With factor 1000 the samples become 2000 and 4000, and the variance becomes 0.5·1000².
  const std::vector<SmartPtr<Experiment>> sets = {dataSet(1.0, {series(&f.x, {2.0, 4.0}, 0.5, 1000.0)})};
  NEWMAT::RowVector y;
  ASSERT_TRUE(KUTA::filterMeasurements("mean", sets, f.reconciled, y));
  EXPECT_DOUBLE_EQ(f.reconciled[0]->measurement, 3000.0);
  // The variance in base units, 0.5e6, divided by the two samples of weight 1.
  EXPECT_DOUBLE_EQ(f.reconciled[0]->variance, 0.25e6);
  ASSERT_TRUE(KUTA::filterMeasurements("median", sets, f.reconciled, y));
  EXPECT_DOUBLE_EQ(f.reconciled[0]->measurement, 3000.0);
  EXPECT_DOUBLE_EQ(f.reconciled[0]->variance, 0.5e6);
}

TEST(MeasurementFilter, SeriesBelongToTheVariableTheyAreBoundTo) {
  Fixture f;
  SmartPtr<ReconciledVariable> r(new ReconciledVariable);
  r->value = &f.z;
  f.reconciled.push_back(r);
  // The series of z comes first in the data set and has the name of x: only the binding
  // counts.
  const std::vector<SmartPtr<Experiment>> sets = {dataSet(1.0, {series(&f.z, {7}, 1.0), series(&f.x, {5}, 3.0)})};
  // The columns of `y` follow the order of `reconciled`, not of the data set, so x's 5 lands in
  // column 1 and z's 7 in column 2.
  NEWMAT::RowVector y;
  ASSERT_TRUE(KUTA::filterMeasurements("mean", sets, f.reconciled, y));
  EXPECT_DOUBLE_EQ(y(1), 5.0);
  EXPECT_DOUBLE_EQ(y(2), 7.0);
  EXPECT_DOUBLE_EQ(f.reconciled[0]->variance, 3.0);
  EXPECT_DOUBLE_EQ(f.reconciled[1]->variance, 1.0);
}

TEST(MeasurementFilter, UnknownFilterChangesNothing) {
  Fixture f;
  f.reconciled[0]->measurement = 42.0;
  const std::vector<SmartPtr<Experiment>> sets = {dataSet(1.0, {series(&f.x, {1}, 1.0)})};
  NEWMAT::RowVector y;
  // Names are matched exactly, so case, a trailing space and an empty name all fail; a false
  // return leaves the earlier measurement of 42 untouched.
  for (const char* filter : {"Mean", "median ", "", "mode"}) {
    EXPECT_FALSE(KUTA::filterMeasurements(filter, sets, f.reconciled, y)) << filter;
    EXPECT_EQ(f.reconciled[0]->measurement, 42.0);
  }
}

}  // namespace
