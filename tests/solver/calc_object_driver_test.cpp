// The calculation-object driver: entry lookup, the create and parameter sequence, method
// signatures with their unit texts, calls and the status and message protocol.
#include "solver/calc_object_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/smart_ptr.h"
#include "units/unit_table.h"

namespace {

const std::string pluginDir = KUTA_TEST_PLUGIN_DIR;

using KUTA::PluginParameter;

// Builds a parameter of any kind; only Text and TextList use texts, the numeric kinds use value.
PluginParameter parameter(const char* name, PluginParameter::Kind kind, double value = 0.0,
                          std::vector<std::string> texts = {}) {
  PluginParameter p;
  p.name = name;
  p.kind = kind;
  p.value = value;
  p.texts = std::move(texts);
  return p;
}

// A driver of the test calculation object with the object's status and message.
class CalcObjectDriverTest : public ::testing::Test {
protected:
  // Every fixture test starts from a freshly loaded test_calc_object under the type name Scaler.
  void SetUp() override { load("test_calc_object"); }
  void load(const char* library) {
    driver = new KUTA::CalcObjectDriver("Scaler");
    // load returns false on success and true on failure, with the reason in getMessage.
    ASSERT_FALSE(driver->load(library, pluginDir.c_str())) << driver->getMessage();
    // kuta_test_control and kuta_test_log are test hooks exported by the library: control switches
    // its behaviour per entry, and log returns what the entries recorded. Both are reset before
    // each test.
    control = reinterpret_cast<void (*)(const char*, int)>(driver->getSymbol("kuta_test_control"));
    log = reinterpret_cast<const char* (*)()>(driver->getSymbol("kuta_test_log"));
    ASSERT_TRUE(control && log);
    control("reset", 0);
  }

  SmartPtr<KUTA::CalcObjectDriver> driver;
  void (*control)(const char*, int) = nullptr;
  const char* (*log)() = nullptr;
  // Non-zero starting status and a "stale" message show whether a call wrote them.
  int handle = 0;
  int status = -1;
  char message[KUTA_PLUGIN_MESSAGE_SIZE] = "stale";
};

TEST_F(CalcObjectDriverTest, LoadsOnThePluginPathUnderItsTypeName) {
  EXPECT_TRUE(driver->isValid());
  EXPECT_EQ(driver->getType(), "Scaler");
  // The file name resolves as directory, "/", library name and ".so".
  EXPECT_EQ(driver->getFileName(), pluginDir + "/test_calc_object.so");
}

TEST(CalcObjectDriver, MissingEntryNamesTheResolvedLibrary) {
  SmartPtr<KUTA::CalcObjectDriver> driver = new KUTA::CalcObjectDriver("Partial");
  // A library that loads but lacks entries fails validation, and the message names the resolved
  // path; a library that is not found keeps its bare name in the message.
  EXPECT_TRUE(driver->load("partial_solver", pluginDir.c_str()));
  EXPECT_FALSE(driver->isValid());
  EXPECT_EQ(std::string(driver->getMessage()), "file '" + pluginDir + "/partial_solver.so' is not a valid Plugin");

  SmartPtr<KUTA::CalcObjectDriver> missing = new KUTA::CalcObjectDriver("Missing");
  EXPECT_TRUE(missing->load("no_such_object", pluginDir.c_str()));
  EXPECT_STREQ(missing->getMessage(), "file 'no_such_object' not found");

  // Calls on an invalid driver report instead of calling in; parameters are skipped.
  int handle = 0, status = 0;
  char message[KUTA_PLUGIN_MESSAGE_SIZE];
  // On an invalid driver, create reports the load message as an error and never calls into the
  // library.
  driver->createInstance(&handle, {parameter("n", PluginParameter::Integer, 1)}, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_EQ(std::string(message), "file '" + pluginDir + "/partial_solver.so' is not a valid Plugin");
}

TEST_F(CalcObjectDriverTest, CreatePassesEveryParameterKind) {
  std::string longText(300, 'a');
  driver->createInstance(&handle,
                         {parameter("count", PluginParameter::Integer, 5), parameter("gain", PluginParameter::Real, 2.5),
                          parameter("label", PluginParameter::Text, 0, {"feed"}),
                          parameter("phases", PluginParameter::TextList, 0, {"vapour", "liquid", "solid"}),
                          parameter("long", PluginParameter::Text, 0, {longText})},
                         &status, message);
  EXPECT_EQ(status, KUTA_STATUS_OK);
  EXPECT_STREQ(message, "");
  EXPECT_EQ(handle, 1);
  // Each log entry reads name:kind:count:value:texts, with kind 2 for Integer, 1 for Real and 4
  // for both text kinds. The list's three texts are joined by commas, and the 300-character text
  // arrives as 255 characters.
  EXPECT_EQ(std::string(log()), "create;count:2:1:5:;gain:1:1:2.5:;label:4:1:0:feed;phases:4:3:0:vapour,liquid,solid;"
                                "long:4:1:0:" + std::string(255, 'a') + ";");
}

TEST_F(CalcObjectDriverTest, FailedCreateKeepsItsErrorThroughTheParameterCalls) {
  // Makes create itself report an error.
  control("create", KUTA_STATUS_ERROR);
  driver->createInstance(&handle, {parameter("count", PluginParameter::Integer, 5), parameter("gain", PluginParameter::Real, 1)},
                         &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_STREQ(message, "create refused");
  EXPECT_EQ(std::string(log()), "create;count:2:1:5:;gain:1:1:1:;");  // the parameters are still passed
}

// The status only rises, in the order OK, warning, error, and the message stays the one from the
// call that set the highest status. In the first case "b" returns OK after the warning from
// "caution", yet the warning and its message remain.
TEST_F(CalcObjectDriverTest, ParameterCallsRaiseButNeverLowerTheStatus) {
  struct Case {
    int createStatus;
    std::vector<const char*> names;
    int status;
    const char* message;
  } cases[] = {
      {KUTA_STATUS_OK, {"a", "caution", "b"}, KUTA_STATUS_WARNING, "parameter caution noted"},
      {KUTA_STATUS_WARNING, {"a"}, KUTA_STATUS_WARNING, "create warned"},
      {KUTA_STATUS_WARNING, {"reject", "caution", "b"}, KUTA_STATUS_ERROR, "parameter reject rejected"},
      {KUTA_STATUS_ERROR, {"reject"}, KUTA_STATUS_ERROR, "create refused"},
  };
  for (const Case& c : cases) {
    control("create", c.createStatus);
    std::vector<PluginParameter> parameters;
    for (const char* name : c.names) parameters.push_back(parameter(name, PluginParameter::Real, 1));
    driver->createInstance(&handle, parameters, &status, message);
    EXPECT_EQ(status, c.status) << c.message;
    EXPECT_STREQ(message, c.message);
  }
}

TEST_F(CalcObjectDriverTest, ThrowingCreatePassesNoParameters) {
  // With this value create throws; the driver catches it and passes none of the parameters.
  control("create", 3);
  driver->createInstance(&handle, {parameter("a", PluginParameter::Real, 1)}, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_STREQ(message, "CalcObject::create unhandled exception catched");
  EXPECT_EQ(std::string(log()), "create;");
}

TEST_F(CalcObjectDriverTest, ThrowingParameterCallEndsCreate) {
  driver->createInstance(&handle,
                         {parameter("a", PluginParameter::Real, 1), parameter("throw", PluginParameter::Real, 1),
                          parameter("b", PluginParameter::Real, 1)},
                         &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_STREQ(message, "CalcObject::create unhandled exception catched");
  EXPECT_EQ(std::string(log()), "create;a:1:1:1:;");  // nothing is passed after the throw
}

TEST_F(CalcObjectDriverTest, UnsupportedParameterEndsCreate) {
  // An Unsupported kind stops create after the earlier parameters, and passParameter called on its
  // own throws a std::string.
  driver->createInstance(&handle,
                         {parameter("a", PluginParameter::Integer, 1), parameter("flag", PluginParameter::Unsupported),
                          parameter("b", PluginParameter::Integer, 2)},
                         &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_STREQ(message, "CalcObject::create unhandled exception catched");
  EXPECT_EQ(std::string(log()), "create;a:2:1:1:;");
  EXPECT_THROW(driver->passParameter(&handle, parameter("flag", PluginParameter::Unsupported), &status, message),
               std::string);
}

TEST_F(CalcObjectDriverTest, MethodSignaturesCarryLengthsKindsAndUnitTexts) {
  KUTA::CalcMethodSignature s;
  // For "pair", inputSize and outputSize are the sums of the lengths: 2 + 1 = 3 and 2.
  ASSERT_TRUE(driver->describeMethod(&handle, "pair", &s, &status, message)) << message;
  EXPECT_EQ(status, KUTA_STATUS_OK);
  EXPECT_EQ(s.methodId, 2);
  EXPECT_EQ(s.numInputs, 2);
  EXPECT_EQ(s.numOutputs, 1);  // what check_method reported, not what method_details wrote back
  EXPECT_EQ(s.inputLengths, (std::vector<int>{2, 1}));
  EXPECT_EQ(s.inputTypes, (std::vector<int>{1, 1}));
  EXPECT_EQ(s.outputLengths, (std::vector<int>{2}));
  EXPECT_EQ(s.outputTypes, (std::vector<int>{3}));
  EXPECT_EQ(s.inputUnits, (std::vector<std::string>{"m", "s"}));
  EXPECT_EQ(s.outputUnits, (std::vector<std::string>{"m/s"}));
  EXPECT_EQ(s.inputSize, 3);
  EXPECT_EQ(s.outputSize, 2);
  EXPECT_EQ(s.hasDerivatives, 0);

  // "scale" reports derivatives, and its unit texts parse as valid units.
  ASSERT_TRUE(driver->describeMethod(&handle, "scale", &s, &status, message));
  EXPECT_EQ(s.hasDerivatives, 1);
  Mensura::UnitTable units;
  for (const std::string& text : {s.inputUnits[0], s.outputUnits[0]}) EXPECT_TRUE(units.parse(text).isValid()) << text;
}

TEST(CalcObjectDriver, BadUnitTextArrivesAsWritten) {
  SmartPtr<KUTA::CalcObjectDriver> driver = new KUTA::CalcObjectDriver("BadUnit");
  ASSERT_FALSE(driver->load("bad_unit_calc_object", pluginDir.c_str())) << driver->getMessage();
  int handle = 0, status = 0;
  char message[KUTA_PLUGIN_MESSAGE_SIZE];
  KUTA::CalcMethodSignature s;
  // The driver passes unit texts through without checking them; only parsing shows that "m^^2" is
  // invalid.
  ASSERT_TRUE(driver->describeMethod(&handle, "scale", &s, &status, message));
  ASSERT_EQ(s.outputUnits.size(), 1u);
  EXPECT_EQ(s.outputUnits[0], "m^^2");
  Mensura::UnitTable units;
  EXPECT_FALSE(units.parse(s.outputUnits[0]).isValid());
}

TEST_F(CalcObjectDriverTest, MethodsThatCannotBeDescribed) {
  struct Case {
    const char* method;
    const char* message;
  } cases[] = {
      {"nosuch", "no method 'nosuch'"},
      {"throw", "CalcObject::check_method unhandled exception catched"},
      {"negative", "method 'negative' reports -1 inputs and 1 outputs"},
      {"badlength", "method 'badlength' reports an invalid argument length"},
  };
  for (const Case& c : cases) {
    KUTA::CalcMethodSignature s;
    s.methodId = 99;
    // Each failure reports an error and returns false, and the signature is left untouched; the
    // preset methodId 99 shows this.
    EXPECT_FALSE(driver->describeMethod(&handle, c.method, &s, &status, message)) << c.method;
    EXPECT_EQ(status, KUTA_STATUS_ERROR);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(s.methodId, 99) << "a failed description leaves the signature alone";
  }
}

TEST_F(CalcObjectDriverTest, CalcWithAndWithoutDerivatives) {
  KUTA::CalcMethodSignature s;
  ASSERT_TRUE(driver->describeMethod(&handle, "scale", &s, &status, message));
  double input = 3, output = 0, derivative = 0;
  int wanted = 1;
  // With wanted 1, "scale" returns twice its input: 3 gives output 6 and derivative 2.
  driver->calc(&handle, "scale", &s.methodId, &s.numInputs, s.inputLengths.data(), &s.inputSize, &input,
               &s.numOutputs, s.outputLengths.data(), &s.outputSize, &output, &wanted, &derivative, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_OK);
  EXPECT_EQ(output, 6);
  EXPECT_EQ(derivative, 2);

  input = -1;
  wanted = 0;
  // With wanted 0 the derivative pointer may be null; the negative input is rejected by the
  // library.
  driver->calc(&handle, "scale", &s.methodId, &s.numInputs, s.inputLengths.data(), &s.inputSize, &input,
               &s.numOutputs, s.outputLengths.data(), &s.outputSize, &output, &wanted, nullptr, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_STREQ(message, "negative input");

  driver->destroy(&handle, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_OK);
  EXPECT_STREQ(message, "");
  // The handle is still 0 here because this test never created an instance, and the log records
  // the handle that destroy received.
  EXPECT_EQ(std::string(log()), "destroy 0;");
}

}  // namespace
