// The methods of a calculation object: their signatures and units as the plug-in reports
// them, and checks that fail.
#include "language/calc_method.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/calc_object_fixture.h"

namespace {

using KUTA::CalcMethod;
using KUTA::CalcObject;
using KUTA::Model;

class CalcMethodTest : public CalcObjectFixture {
protected:
  // A checked method of a created object of the type; the model stays with the fixture.
  SmartPtr<CalcMethod> checked(const std::string& type, const std::string& name) {
    models.push_back(plugin(type));
    object = created(*models.back());
    SmartPtr<CalcMethod> method = object->getMethod(name);
    method->check(workspace.getUnits());
    return method;
  }
  // The dimension text and factor of a unit, or its error.
  static std::string describe(const Mensura::Unit& unit) {
    if (!unit.isValid()) return "error: " + unit.getError();
    return unit.getDimensionText() + " * " + std::to_string(unit.getFactor());
  }
  std::string parsed(const char* text) { return describe(workspace.getUnits().parse(text)); }

  std::vector<std::unique_ptr<Model>> models;
  CalcObject* object = nullptr;
};

TEST_F(CalcMethodTest, CheckReadsTheSignatureAndUnits) {
  SmartPtr<CalcMethod> scale = checked("Scaler", "scale");
  ASSERT_TRUE(scale->isChecked()) << object->getMessage();
  EXPECT_FALSE(object->isError());
  EXPECT_EQ(scale->getMethodId(), 1);
  EXPECT_EQ(scale->getNumInputs(), 1);
  EXPECT_EQ(scale->getNumOutputs(), 1);
  EXPECT_EQ(scale->getInputSize(), 1);
  EXPECT_EQ(scale->getOutputSize(), 1);
  EXPECT_EQ(scale->hasDerivatives(), 1);
  EXPECT_EQ(describe(scale->getInputUnit(0)), parsed("kPa"));
  EXPECT_EQ(describe(scale->getOutputUnit(0)), parsed("bar"));
  EXPECT_DOUBLE_EQ(scale->getInputUnit(0).getFactor(), 1000.0);

  SmartPtr<CalcMethod> pair = object->getMethod("pair");
  pair->check(workspace.getUnits());
  ASSERT_TRUE(pair->isChecked()) << object->getMessage();
  EXPECT_EQ(pair->getMethodId(), 2);
  EXPECT_EQ(pair->getNumInputs(), 2);
  EXPECT_EQ(pair->getNumOutputs(), 1);  // a count the plug-in writes back in its details is not taken
  EXPECT_EQ(pair->getInputLength(0), 2);
  EXPECT_EQ(pair->getInputLength(1), 1);
  EXPECT_EQ(pair->getInputSize(), 3);
  EXPECT_EQ(pair->getOutputLength(0), 2);
  EXPECT_EQ(pair->getOutputSize(), 2);
  EXPECT_EQ(pair->hasDerivatives(), 0);
  EXPECT_EQ(describe(pair->getInputUnit(0)), parsed("m"));
  EXPECT_EQ(describe(pair->getInputUnit(1)), parsed("s"));
  EXPECT_EQ(describe(pair->getOutputUnit(0)), parsed("m/s"));
}

TEST_F(CalcMethodTest, FailedCheckLeavesTheMethodUnchecked) {
  struct Case {
    const char* type;
    const char* method;
    const char* message;
  } const cases[] = {
      {"BadScaler", "scale", "invalid unit: m^^2"},
      {"Scaler", "nothing", "no method 'nothing'"},
      {"Scaler", "throw", "CalcObject::check_method unhandled exception catched"},
      {"Scaler", "negative", "method 'negative' reports -1 inputs and 1 outputs"},
      {"Scaler", "badlength", "method 'badlength' reports an invalid argument length"},
  };
  for (const Case& c : cases) {
    SmartPtr<CalcMethod> method = checked(c.type, c.method);
    EXPECT_FALSE(method->isChecked()) << c.method;
    EXPECT_TRUE(object->isError()) << c.method;
    EXPECT_STREQ(object->getMessage(), c.message);
    // The next check asks again, with the same outcome.
    method->check(workspace.getUnits());
    EXPECT_FALSE(method->isChecked()) << c.method;
    EXPECT_STREQ(object->getMessage(), c.message);
  }
}

TEST_F(CalcMethodTest, BadUnitKeepsTheOtherUnitsOfTheSignature) {
  SmartPtr<CalcMethod> scale = checked("BadScaler", "scale");
  ASSERT_FALSE(scale->isChecked());
  EXPECT_EQ(scale->getNumInputs(), 1);
  EXPECT_EQ(describe(scale->getInputUnit(0)), parsed("kPa"));
  EXPECT_FALSE(scale->getOutputUnit(0).isValid());
  // Another method of the same plug-in checks well.
  SmartPtr<CalcMethod> pair = object->getMethod("pair");
  pair->check(workspace.getUnits());
  EXPECT_TRUE(pair->isChecked());
  EXPECT_FALSE(object->isError());
}

TEST_F(CalcMethodTest, CheckedMethodIsNotAskedAgain) {
  SmartPtr<CalcMethod> scale = checked("Scaler", "scale");
  ASSERT_TRUE(scale->isChecked());
  object->getMethod("nothing")->check(workspace.getUnits());
  ASSERT_TRUE(object->isError());
  // No plug-in call: the status of the failed check stays.
  scale->check(workspace.getUnits());
  EXPECT_TRUE(scale->isChecked());
  EXPECT_STREQ(object->getMessage(), "no method 'nothing'");
  // Unchecked, it asks again.
  scale->uncheck();
  scale->check(workspace.getUnits());
  EXPECT_TRUE(scale->isChecked());
  EXPECT_FALSE(object->isError());
}

}  // namespace
