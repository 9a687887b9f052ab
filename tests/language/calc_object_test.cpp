// The calculation object of a Plugin parameter: its driver, the plug-in instance with the
// model's attributes as parameters, its methods and the end of the instance.
#include "language/calc_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/calc_object_fixture.h"

namespace {

using KUTA::CalcObject;
using KUTA::Model;

class CalcObjectTest : public CalcObjectFixture {};

TEST_F(CalcObjectTest, UnregisteredOrInvalidTypeIsAModelError) {
  struct Case {
    const char* type;
    const char* message;
  } const cases[] = {
      {"Nothing", "Plugin type 'Nothing' not registered"},
      {"scaler", "Plugin type 'scaler' not registered"},  // type names compare exactly
      {"Broken", "file 'Broken' is not a valid Plugin"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Model> model = plugin(c.type);
    try {
      model->createCalcObject();
      ADD_FAILURE() << "no error for " << c.type;
    } catch (const SmartPtr<KUTA::Exception>& e) {
      EXPECT_STREQ(e->getMessage(), c.message);
      EXPECT_EQ(e->getLine(), 7);
      EXPECT_EQ(e->getLevel(), KUTA::Exception::Error);
    }
    // The object stays with the model and, without a driver, calls nothing at its end.
    ASSERT_NE(model->getCalcObject(), nullptr);
  }
  EXPECT_STREQ(log(), "");
}

TEST_F(CalcObjectTest, CreatePassesTheOwnAttributesButTypeAndBrief) {
  std::unique_ptr<Model> model = plugin("Scaler");
  attribute(*model, "count", Model::VALUE_INTEGER, 5);
  attribute(*model, "Brief", Model::VALUE_TEXT, std::string("not passed"));
  attribute(*model, "gain", Model::VALUE_REAL, 2.5);
  attribute(*model, "label", Model::VALUE_TEXT, std::string("feed"));
  attribute(*model, "phases", Model::VALUE_TEXT_LIST, std::vector<std::string>{"vapour", "liquid", "solid"});
  CalcObject* object = created(*model);
  EXPECT_FALSE(object->isError());
  EXPECT_FALSE(object->isWarning());
  EXPECT_STREQ(object->getMessage(), "");
  EXPECT_STREQ(log(), "create;count:2:1:5:;gain:1:1:2.5:;label:4:1:0:feed;phases:4:3:0:vapour,liquid,solid;");
}

TEST_F(CalcObjectTest, StatusOfCreateAndItsParameters) {
  struct Case {
    int createStatus;
    const char* name;  // of the one parameter, an integer unless "bool"
    bool error, warning;
    const char* message;
    const char* log;
  } const cases[] = {
      // A failed create keeps its error: the parameter calls after it do not clear it.
      {2, "n", true, false, "create refused", "create;n:2:1:1:;"},
      {1, "n", false, true, "create warned", "create;n:2:1:1:;"},
      {0, "reject", true, false, "parameter reject rejected", "create;reject:2:1:1:;"},
      {0, "caution", false, true, "parameter caution noted", "create;caution:2:1:1:;"},
      {1, "reject", true, false, "parameter reject rejected", "create;reject:2:1:1:;"},
      {2, "caution", true, false, "create refused", "create;caution:2:1:1:;"},
      // A value the plug-in cannot take (a Boolean), or a parameter call that throws, ends the
      // creation.
      {0, "bool", true, false, "CalcObject::create unhandled exception catched", "create;"},
      {0, "throw", true, false, "CalcObject::create unhandled exception catched", "create;"},
  };
  for (const Case& c : cases) {
    control("reset", 0);
    control("create", c.createStatus);
    std::unique_ptr<Model> model = plugin("Scaler");
    if (std::string(c.name) == "bool")
      attribute(*model, "flag", Model::VALUE_BOOLEAN, true);
    else
      attribute(*model, c.name, Model::VALUE_INTEGER, 1);
    CalcObject* object = created(*model);
    EXPECT_EQ(object->isError(), c.error) << c.name << " after create status " << c.createStatus;
    EXPECT_EQ(object->isWarning(), c.warning) << c.name << " after create status " << c.createStatus;
    EXPECT_STREQ(object->getMessage(), c.message) << c.name << " after create status " << c.createStatus;
    EXPECT_STREQ(log(), c.log) << c.name << " after create status " << c.createStatus;
  }
}

// The entries of the plug-in's call log.
std::vector<std::string> entries(const char* log) {
  std::vector<std::string> result;
  std::string entry;
  for (const char* p = log; *p; ++p) {
    if (*p == ';') {
      result.push_back(entry);
      entry.clear();
    } else {
      entry += *p;
    }
  }
  return result;
}

TEST_F(CalcObjectTest, DestructionAndResetDestroyThePluginInstanceOnce) {
  std::unique_ptr<Model> first = plugin("Scaler");
  std::unique_ptr<Model> second = plugin("Scaler");
  created(*first);
  created(*second);
  second.reset();  // the model deletes its object, which destroys its instance
  std::vector<std::string> calls = entries(log());
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].rfind("destroy ", 0), 0u) << calls[2];

  // reset destroys the other instance and unchecks the methods.
  CalcObject* object = first->getCalcObject();
  SmartPtr<KUTA::CalcMethod> scale = object->getMethod("scale");
  scale->check(workspace.getUnits());
  ASSERT_TRUE(scale->isChecked());
  object->reset();
  EXPECT_FALSE(scale->isChecked());
  calls = entries(log());
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].rfind("destroy ", 0), 0u) << calls[3];
  EXPECT_NE(calls[3], calls[2]);
  // A destroyed instance is not destroyed again when the object goes; a new one is.
  first.reset();
  EXPECT_EQ(entries(log()).size(), 4u);
  std::unique_ptr<Model> third = plugin("Scaler");
  CalcObject* renewed = created(*third);
  renewed->reset();
  renewed->create();
  third.reset();
  calls = entries(log());
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
            (std::vector<std::string>{"create", calls[5], "create", calls[7]}));
  EXPECT_NE(calls[5], calls[7]);
}

TEST_F(CalcObjectTest, GetMethodKeepsOneMethodPerExactName) {
  std::unique_ptr<Model> model = plugin("Scaler");
  CalcObject* object = created(*model);
  EXPECT_EQ(object->findMethod("scale"), nullptr);
  SmartPtr<KUTA::CalcMethod> scale = object->getMethod("scale");
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->getName(), "scale");
  EXPECT_EQ(scale->getCalcObject(), object);
  EXPECT_FALSE(scale->isChecked());
  EXPECT_EQ(scale->getNumInputs(), 0);
  EXPECT_EQ(scale->getNumOutputs(), 0);
  EXPECT_EQ(object->getMethod("scale"), scale);
  EXPECT_EQ(object->findMethod("scale"), scale.get());
  SmartPtr<KUTA::CalcMethod> other = object->getMethod("Scale");
  EXPECT_NE(other, scale);
  EXPECT_EQ(object->findMethod("Scale"), other.get());

  // checkMethods checks each method in order: the unknown one fails last and stays unchecked.
  object->checkMethods(workspace.getUnits());
  EXPECT_TRUE(scale->isChecked());
  EXPECT_FALSE(other->isChecked());
  EXPECT_STREQ(object->getMessage(), "no method 'Scale'");
}

}  // namespace
