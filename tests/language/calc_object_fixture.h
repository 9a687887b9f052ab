// A workspace with the test calculation-object plug-ins registered, and Plugin parameters
// whose calculation objects use them.
#ifndef TESTS_LANGUAGE_CALC_OBJECT_FIXTURE_H
#define TESTS_LANGUAGE_CALC_OBJECT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/any.hpp>

#include "language/calc_object.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/calc_object_driver.h"

class CalcObjectFixture : public ::testing::Test {
protected:
  // "Scaler" is the test plug-in, "BadScaler" the same with a bad unit text, "Broken" a
  // library without the calculation-object entries.
  CalcObjectFixture() : workspace("", KUTA_TEST_PLUGIN_DIR) {
    KUTA::CalcObjectDriver* scaler = workspace.addCalcObjectDriver("Scaler", "test_calc_object");
    workspace.addCalcObjectDriver("BadScaler", "bad_unit_calc_object");
    workspace.addCalcObjectDriver("Broken", "partial_solver");
    control = reinterpret_cast<void (*)(const char*, int)>(scaler->getSymbol("kuta_test_control"));
    log = reinterpret_cast<const char* (*)()>(scaler->getSymbol("kuta_test_log"));
    EXPECT_TRUE(control && log) << scaler->getMessage();
    control("reset", 0);
  }

  // A Plugin parameter at line 7 with the attribute Type = type.
  std::unique_ptr<KUTA::Model> plugin(const std::string& type) {
    std::unique_ptr<KUTA::Model> model(new KUTA::Model("calc", static_cast<int>(KUTA::Model::FLAG_PARAMETER), nullptr, 7));
    model->setBase(workspace.getBuiltInType("Plugin"));
    attribute(*model, "Type", KUTA::Model::VALUE_TEXT, type);
    return model;
  }

  static void attribute(KUTA::Model& model, const char* name, unsigned code, const boost::any& value) {
    KUTA::Model* a = new KUTA::Model(name, static_cast<int>(KUTA::Model::TYPE_ATTRIBUTE | code));
    a->setValue(value);
    model.addAttribute(a);
  }

  // The calculation object of a Plugin parameter of that type, with its instance created.
  KUTA::CalcObject* created(KUTA::Model& model) {
    model.createCalcObject();
    return model.getCalcObject();
  }

  KUTA::WorkSpace workspace;
  void (*control)(const char*, int) = nullptr;
  const char* (*log)() = nullptr;
};

#endif
