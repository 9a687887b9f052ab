// The driver registries of a workspace and the calculation-object calls made through them.
#include "platform/plugin_registry.h"

#include <gtest/gtest.h>

#include "solver/calc_object_driver.h"
#include "solver/solver_drivers.h"

namespace {

const std::string pluginDir = KUTA_TEST_PLUGIN_DIR;
// The search list is semicolon-separated. It puts a missing directory first and ends with an empty
// entry, so lookup has to skip both and still find the library in pluginDir.
const std::string pluginPath = "/nonexistent;" + pluginDir + ";";

TEST(PluginRegistry, SolverDriverIsMadeOncePerLibraryAndCached) {
  KUTA::PluginRegistry registry;
  KUTA::NLASolverDriver* nla = registry.getNLASolver("valid_solver", pluginPath.c_str());
  ASSERT_NE(nla, nullptr);
  EXPECT_TRUE(nla->isValid()) << nla->getMessage();
  // The bare name is resolved to the plug-in directory with ".so" appended.
  EXPECT_EQ(nla->getFileName(), pluginDir + "/valid_solver.so");
  EXPECT_EQ(registry.getNLASolver("valid_solver", pluginPath.c_str()), nla);
  // The same library reached by a bare name, a name with ".so" or an absolute path with an empty
  // search list returns the one cached driver.
  EXPECT_EQ(registry.getNLASolver("valid_solver.so", pluginPath.c_str()), nla);
  EXPECT_EQ(registry.getNLASolver(pluginDir + "/valid_solver", ""), nla);  // absolute names allowed

  // Each family keeps its own drivers.
  KUTA::DAESolverDriver* dae = registry.getDAESolver("valid_solver", pluginPath.c_str());
  EXPECT_TRUE(dae->isValid());
  EXPECT_EQ(registry.getDAESolver("valid_solver", pluginPath.c_str()), dae);
  EXPECT_TRUE(registry.getNLPSolver("valid_solver", pluginPath.c_str())->isValid());
  EXPECT_TRUE(registry.getMINLPSolver("valid_solver", pluginPath.c_str())->isValid());
}

TEST(PluginRegistry, FailedDriversStayRegisteredWithTheirMessage) {
  KUTA::PluginRegistry registry;
  // A failed lookup still yields a driver object, which is cached, so asking again returns it
  // without searching.
  KUTA::NLASolverDriver* missing = registry.getNLASolver("no_such_solver", pluginPath.c_str());
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->isValid());
  // The not-found message names the file as it was asked for.
  EXPECT_STREQ(missing->getMessage(), "file 'no_such_solver' not found");
  EXPECT_EQ(registry.getNLASolver("no_such_solver", pluginPath.c_str()), missing);

  KUTA::MINLPSolverDriver* partial = registry.getMINLPSolver("partial_solver", pluginPath.c_str());
  EXPECT_FALSE(partial->isValid());
  // Here the file was found but lacks entries, so the message carries the resolved path and the
  // NLP wording, which the MINLP family shares.
  EXPECT_EQ(std::string(partial->getMessage()), "file '" + pluginDir + "/partial_solver.so' is not a valid NLP solver");
  EXPECT_EQ(registry.getMINLPSolver("partial_solver", pluginPath.c_str()), partial);

  KUTA::DAESolverDriver* broken = registry.getDAESolver("unloadable_solver", pluginPath.c_str());
  EXPECT_FALSE(broken->isValid());
  // A loader failure is reported with its text prefixed by "error: ".
  EXPECT_EQ(std::string(broken->getMessage()).rfind("error: ", 0), 0u);
}

TEST(PluginRegistry, CalcObjectLibrariesResolveOnThePluginPath) {
  KUTA::PluginRegistry registry;
  EXPECT_EQ(registry.findCalcObjectDriver("Scaler"), nullptr);
  // The calc-object driver is registered under the type name "Scaler" and loaded from the library
  // "test_calc_object".
  KUTA::CalcObjectDriver* first = registry.addCalcObjectDriver("Scaler", "test_calc_object", pluginPath.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(KUTA::isValidCalcObjectDriver(first)) << KUTA::calcObjectDriverMessage(first);
  EXPECT_EQ(first->getFileName(), pluginDir + "/test_calc_object.so");

  // A second registration of the same type is kept behind the first.
  KUTA::CalcObjectDriver* second = registry.addCalcObjectDriver("Scaler", "no_such_object", pluginPath.c_str());
  // Registering the same type name again makes a new driver, even when its library is missing, and
  // lookup keeps returning the earlier one.
  EXPECT_NE(second, first);
  EXPECT_FALSE(KUTA::isValidCalcObjectDriver(second));
  EXPECT_STREQ(KUTA::calcObjectDriverMessage(second), "file 'no_such_object' not found");
  EXPECT_EQ(registry.findCalcObjectDriver("Scaler"), first);
  EXPECT_EQ(registry.findCalcObjectDriver("scaler"), nullptr);  // exact names only

  // Removing the first registration exposes the second. Clearing removes all of them.
  registry.removeCalcObjectDriver(first);
  EXPECT_EQ(registry.findCalcObjectDriver("Scaler"), second);
  registry.clearCalcObjectDrivers();
  EXPECT_EQ(registry.findCalcObjectDriver("Scaler"), nullptr);
}

TEST(PluginRegistry, CalcObjectCallsThroughTheRegisteredDriver) {
  KUTA::PluginRegistry registry;
  KUTA::CalcObjectDriver* driver = registry.addCalcObjectDriver("Scaler", "test_calc_object", pluginPath.c_str());
  int handle = 0, status = -1;
  // The message starts as "stale", so the later empty-message check shows a call overwrote it.
  char message[KUTA_PLUGIN_MESSAGE_SIZE] = "stale";
  KUTA::PluginParameter gain;
  gain.name = "gain";
  gain.kind = KUTA::PluginParameter::Real;
  // The object is created with the real parameter gain = 2.
  gain.value = 2;
  KUTA::createCalcObject(driver, &handle, {gain}, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_OK);
  EXPECT_NE(handle, 0);

  KUTA::CalcMethodSignature s;
  ASSERT_TRUE(KUTA::describeCalcMethod(driver, &handle, "pair", &s, &status, message)) << message;
  double inputs[3] = {4, 6, 2}, outputs[2] = {0, 0};
  int wanted = 0;
  // The signature from describeCalcMethod supplies the method id, the counts and the lengths, so
  // this call needs only the data arrays.
  KUTA::callCalcMethod(driver, &handle, "pair", &s.methodId, &s.numInputs, s.inputLengths.data(), &s.inputSize, inputs,
                       &s.numOutputs, s.outputLengths.data(), &s.outputSize, outputs, &wanted, nullptr, &status,
                       message);
  EXPECT_EQ(status, KUTA_STATUS_OK) << message;
  EXPECT_EQ(outputs[0], 2);
  EXPECT_EQ(outputs[1], 3);

  KUTA::destroyCalcObject(driver, &handle, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_OK);

  // Without a driver, destroy only clears; the other calls report an error.
  status = 2;
  KUTA::destroyCalcObject(nullptr, &handle, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_OK);
  EXPECT_STREQ(message, "");
  KUTA::createCalcObject(nullptr, &handle, {}, &status, message);
  EXPECT_EQ(status, KUTA_STATUS_ERROR);
  EXPECT_FALSE(KUTA::isValidCalcObjectDriver(nullptr));
}

}  // namespace
