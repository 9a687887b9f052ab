// Calls of calculation-object methods from the equations: unit conversion of inputs, outputs
// and partial derivatives, forward differences, and failures of the plug-in.
#include "flowsheet/calc_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flowsheet/var_node.h"
#include "language/calc_object_fixture.h"

namespace {

using KUTA::CalcCall;
using KUTA::EqNode;
using KUTA::EqNodeArray;
using KUTA::EqNodeException;
using KUTA::VarNode;

// Prints a double with 17 significant digits, which is enough to tell any two doubles apart. The
// expected log texts below are built with it, so they match only if the plug-in's log prints the
// stepped inputs to the same precision.
std::string g17(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// Each test gets a calculation object of the Scaler plug-in and a way to read back which inputs
// every calc of that object received.
class CalcCallTest : public CalcObjectFixture {
protected:
  // model is declared before object, so it is initialised first and created(*model) receives a
  // built model.
  CalcCallTest() : model(plugin("Scaler")), object(created(*model)) {
    KUTA::CalcObjectDriver* driver = workspace.findCalcObjectDriver("Scaler");
    // The symbol is looked up in the driver that loaded the Scaler plug-in and cast to a function
    // returning the log text.
    calcLog = reinterpret_cast<const char* (*)()>(driver->getSymbol("kuta_test_calc_log"));
    EXPECT_TRUE(calcLog);
  }

  // A call of the method over the input expressions, with its output nodes and derivative
  // links shaped as the expansion builds them.
  SmartPtr<CalcCall> call(const std::string& name, const std::vector<SmartPtr<EqNode>>& inputs) {
    SmartPtr<KUTA::CalcMethod> method = object->getMethod(name);
    method->check(workspace.getUnits());
    EXPECT_TRUE(method->isChecked()) << object->getMessage();
    const long n = method->getInputSize();
    const long m = method->getOutputSize();
    EXPECT_EQ(static_cast<size_t>(n), inputs.size());
    SmartPtr<EqNodeArray> in = new EqNodeArray(std::vector<long>{n}, nullptr, nullptr, nullptr);
    SmartPtr<EqNodeArray> out = new EqNodeArray(std::vector<long>{m}, nullptr, nullptr, nullptr);
    // links is an m by n array: element k * n + j is the derivative node of output k with respect
    // to input j. With n = 3, output 1 and input 2 sit at element 5.
    SmartPtr<EqNodeArray> links = new EqNodeArray(std::vector<long>{m, n}, nullptr, nullptr, nullptr);
    for (long j = 0; j < n; ++j) in->setElement(static_cast<int>(j), inputs[static_cast<size_t>(j)].get());
    for (long k = 0; k < m; ++k) {
      SmartPtr<EqNode> next;
      // j runs from n - 1 down to 0 and each node is put in front of the last one, so every chain
      // starts at input 0 and its right links run in input order, ending in null.
      for (long j = n; j-- > 0;) {
        next = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, inputs[static_cast<size_t>(j)].get(), next.get());
        links->setElement(static_cast<int>(k * n + j), next.get());
      }
      // The output node holds the head of its chain on its right, which is how a derivative of the
      // output reaches the partials.
      out->setElement(static_cast<int>(k), new EqNode(KUTA::NODE_METHOD, nullptr, next.get()));
    }
    return new CalcCall(method.get(), in.get(), out.get(), links.get(), nullptr);
  }

  static double output(const CalcCall& c, int k) { return *c.getOutputs()->getElement(k)->getValuePtr(); }
  static double partial(const CalcCall& c, int k, int j) {
    // Uses the same k * n + j layout as the links built in call().
    const long n = c.getInputs()->getSize();
    return *c.getDerivatives()->getElement(static_cast<int>(k * n + j))->getValuePtr();
  }
  SmartPtr<VarNode> variable(double value) {
    SmartPtr<VarNode> v = VarNode::makeVariable();
    v->setValue(value);
    return v;
  }

  std::unique_ptr<KUTA::Model> model;
  KUTA::CalcObject* object;
  // The inputs of every calc since the last reset.
  const char* (*calcLog)() = nullptr;
};

TEST_F(CalcCallTest, PluginDerivativesWithUnitFactors) {
  SmartPtr<VarNode> x = variable(2000.0);
  SmartPtr<CalcCall> c = call("scale", {x});
  EXPECT_EQ(c->getCalcObject(), object);
  // Clears the log so that it holds only the calcs of the next evaluation.
  control("reset", 0);
  // The log holds a single calc: the plug-in supplies its own partials, so no difference calls are
  // made, unlike with pair.
  c->evaluate(true);
  EXPECT_EQ(std::string(calcLog()), "calc 1:2;");  // 2000 Pa is 2 kPa
  EXPECT_EQ(output(*c, 0), 400000.0);           // 4 bar
  // The partial is in the model's units: 400000 / 2000 = 200, and the output stays proportional
  // (3000 gives 600000).
  EXPECT_EQ(partial(*c, 0, 0), 200.0);
  // The output node differentiates through its link.
  EXPECT_EQ(c->getOutputs()->getElement(0)->derivative(x.get()), 200.0);
  // Without derivatives the links keep their values.
  x->setValue(3000.0);
  // The outputs are recomputed (3000 × 200 = 600000), while the partials keep the values of the
  // previous call.
  c->evaluate(false);
  EXPECT_EQ(output(*c, 0), 600000.0);
  EXPECT_EQ(partial(*c, 0, 0), 200.0);
}

TEST_F(CalcCallTest, MatrixProductAgreesWithCentralDifferences) {
  std::vector<SmartPtr<VarNode>> u = {variable(1000.0), variable(2000.0), variable(3.0)};
  // The third input is the expression 2 · u[2], so the partials with respect to input 2 are taken
  // with respect to 6, not 3.
  SmartPtr<EqNode> twice = new EqNode(KUTA::NODE_TIMES, EqNode::makeReal(2.0).get(), u[2].get());
  SmartPtr<CalcCall> c = call("matrix", {u[0], u[1], twice});
  c->evaluate(true);
  EXPECT_EQ(output(*c, 0), (1 + 4 + 18) * 1e5);
  EXPECT_EQ(output(*c, 1), 4 + 10 + 36.0);
  const double analytic[2][3] = {{100.0, 200.0, 3e5}, {0.004, 0.005, 6.0}};
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(partial(*c, k, j), analytic[k][j]) << k << " " << j;
  }
  // d output / d u through the links, against central differences of whole calls.
  for (int k = 0; k < 2; ++k) {
    EqNode* y = c->getOutputs()->getElement(k);
    for (int j = 0; j < 3; ++j) {
      // Each round starts with a fresh evaluation at the unshifted point, because the two
      // difference evaluations of the previous round left the outputs at x0 - h.
      c->evaluate(true);
      const double d = y->derivative(u[static_cast<size_t>(j)].get());
      const double x0 = *u[static_cast<size_t>(j)]->getValuePtr();
      // Relative step: 1 for u[0] = 1000 and 0.003 for u[2] = 3. No input here is zero.
      const double h = 1e-3 * std::fabs(x0);
      u[static_cast<size_t>(j)]->setValue(x0 + h);
      c->evaluate(false);
      const double up = *y->getValuePtr();
      u[static_cast<size_t>(j)]->setValue(x0 - h);
      c->evaluate(false);
      const double down = *y->getValuePtr();
      u[static_cast<size_t>(j)]->setValue(x0);
      // The check is relative to the derivative. For j = 2 the links' value passes through the
      // TIMES node, so the doubling must show up in the central difference too.
      EXPECT_NEAR(d, (up - down) / (2 * h), 1e-6 * std::fabs(d)) << k << " " << j;
    }
  }
}

TEST_F(CalcCallTest, ForwardDifferencesWithoutPluginDerivatives) {
  SmartPtr<VarNode> x1 = variable(0.0);
  SmartPtr<VarNode> x2 = variable(100.0);
  SmartPtr<VarNode> x3 = variable(4.0);
  SmartPtr<CalcCall> c = call("pair", {x1, x2, x3});
  control("reset", 0);
  // pair returns no partials, so each derivative costs one more calc with a single input stepped:
  // four calcs in all.
  c->evaluate(true);
  // The step is 0.01 |x| + 1e-12, so an input of 0 still moves by 1e-12, and 100 moves by
  // 1.000000000001.
  const double h1 = 1e-12;
  const double h2 = 0.01 * 100.0 + 1e-12;
  const double h3 = 0.01 * 4.0 + 1e-12;
  // Pins the double sum on which the log text and the quotients below depend.
  EXPECT_EQ(h2, 1.000000000001);
  EXPECT_EQ(std::string(calcLog()), "calc 2:0,100,4;calc 2:" + g17(0 + h1) + ",100,4;calc 2:0," + g17(100 + h2) +
                                    ",4;calc 2:0,100," + g17(4 + h3) + ";");
  EXPECT_EQ(output(*c, 0), 0.0);
  EXPECT_EQ(output(*c, 1), 25.0);
  // Compared exactly, so each expected quotient is computed in the same order, (f(x + h) - f(x)) /
  // h. The outputs here are x1 / x3 and x2 / x3, that is 0 and 25.
  EXPECT_EQ(partial(*c, 0, 0), ((0 + h1) / 4.0 - 0 / 4.0) / h1);
  EXPECT_EQ(partial(*c, 1, 0), 0.0);
  EXPECT_EQ(partial(*c, 1, 1), ((100 + h2) / 4.0 - 100 / 4.0) / h2);
  EXPECT_EQ(partial(*c, 1, 2), (100 / (4.0 + h3) - 100 / 4.0) / h3);
  EXPECT_EQ(partial(*c, 0, 2), 0.0);
  // A negative input steps downwards.
  x2->setValue(-100.0);
  control("reset", 0);
  c->evaluate(true);
  // The step takes the sign of the input: 0.01 · -100 - 1e-12 = -1.000000000001, so the stepped
  // input is -101.000000000001.
  const double h = 0.01 * -100.0 - 1e-12;
  // Searched for rather than compared, because the log also holds the base call and the two other
  // stepped calls.
  EXPECT_NE(std::string(calcLog()).find("calc 2:0," + g17(-100 + h) + ",4;"), std::string::npos) << calcLog();
  EXPECT_EQ(partial(*c, 1, 1), ((-100 + h) / 4.0 - -100 / 4.0) / h);
}

TEST_F(CalcCallTest, PluginFailures) {
  SmartPtr<VarNode> x = variable(2.0);
  SmartPtr<CalcCall> c = call("fail", {x});
  try {
    // Without derivatives the failure arrives as an EqNodeException that points at output node 0.
    c->evaluate(false);
    FAIL();
  } catch (const EqNodeException& e) {
    EXPECT_STREQ(e.what(), "error in external method 'fail': too large");
    EXPECT_EQ(e.getNode(), c->getOutputs()->getElement(0));
  }
  EXPECT_EQ(output(*c, 0), 4.0);  // written before the failure was reported
  EXPECT_TRUE(object->isError());

  // The difference call fails: a text, and the input is restored.
  x->setValue(1.0);
  control("reset", 0);
  try {
    // With derivatives, the base call at 1 succeeds and the stepped call fails, as the log below
    // shows. That failure arrives as a plain std::string.
    c->evaluate(true);
    FAIL();
  } catch (const std::string& text) {
    EXPECT_EQ(text, "error in external method 'fail': too large");
  }
  EXPECT_EQ(std::string(calcLog()), "calc 6:1;calc 6:" + g17(1.0 + (0.01 + 1e-12)) + ";");
  // The output keeps the base call's value of 1 for the input 1.
  EXPECT_EQ(output(*c, 0), 1.0);
  // The next call starts with a clean status.
  x->setValue(0.5);
  // At 0.5 both the base call and the stepped call succeed, and the error status set by the
  // previous failure is gone.
  c->evaluate(true);
  EXPECT_FALSE(object->isError());
  EXPECT_STREQ(object->getMessage(), "");
  EXPECT_EQ(output(*c, 0), 0.25);

  // The scale method refuses a negative input.
  SmartPtr<VarNode> p = variable(-1000.0);
  SmartPtr<CalcCall> s = call("scale", {p});
  EXPECT_THROW(
      {
        try {
          // The message is checked here and the exception is then rethrown, so that EXPECT_THROW
          // still sees its type.
          s->evaluate(true);
        } catch (const EqNodeException& e) {
          EXPECT_STREQ(e.what(), "error in external method 'scale': negative input");
          throw;
        }
      },
      EqNodeException);

  // An input expression that fails stops the call before the plug-in is asked.
  SmartPtr<EqNode> bad = new EqNode(KUTA::NODE_DIVIDE, x.get(), EqNode::makeReal(0.0).get());
  SmartPtr<CalcCall> b = call("fail", {bad});
  control("reset", 0);
  try {
    b->evaluate(false);
    FAIL();
  } catch (const EqNodeException& e) {
    EXPECT_STREQ(e.what(), "divide by zero");
    EXPECT_EQ(e.getNode(), bad.get());
  }
  // The log stays empty after the reset: the plug-in was never called.
  EXPECT_EQ(std::string(calcLog()), "");
}

}  // namespace
