// The solver drivers: entry lookup of the four families and the call protocol.
#include "solver/solver_drivers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/smart_ptr.h"

namespace {

const std::string pluginDir = KUTA_TEST_PLUGIN_DIR;

// One family of solver driver: its display name, the family word its invalid-library message uses,
// and a factory for a fresh driver.
struct Family {
  const char* name;
  // The family as its invalid-library text names it: the MINLP driver shares the NLP text.
  const char* text;
  std::function<KUTA::SolverDriver*()> make;
};

const Family families[] = {
    {"NLA", "NLA", [] { return new KUTA::NLASolverDriver(); }},
    {"DAE", "DAE", [] { return new KUTA::DAESolverDriver(); }},
    {"NLP", "NLP", [] { return new KUTA::NLPSolverDriver(); }},
    {"MINLP", "NLP", [] { return new KUTA::MINLPSolverDriver(); }},
};

TEST(SolverDrivers, ValidLibraryHasEveryEntry) {
  for (const Family& f : families) {
    SmartPtr<KUTA::SolverDriver> driver = f.make();
    EXPECT_FALSE(driver->isValid()) << "a driver before any load";
    // load returns false on success, so the test expects false. The driver message is printed if
    // it fails.
    EXPECT_FALSE(driver->load("valid_solver", pluginDir.c_str())) << f.name << ": " << driver->getMessage();
    EXPECT_TRUE(driver->isValid()) << f.name;
    EXPECT_STREQ(driver->getMessage(), "");
    EXPECT_FALSE(driver->isError());
    EXPECT_FALSE(driver->isWarning());
  }
}

TEST(SolverDrivers, MissingEntryMakesTheDriverInvalidWithTheFamilysText) {
  for (const Family& f : families) {
    SmartPtr<KUTA::SolverDriver> driver = f.make();
    // partial_solver lacks entries. Loading it returns true, marking a failure, and the message
    // uses the name as given.
    EXPECT_TRUE(driver->load("partial_solver", pluginDir.c_str())) << f.name;
    EXPECT_FALSE(driver->isValid());
    std::string expected = std::string("file 'partial_solver' is not a valid ") + f.text + " solver";
    EXPECT_EQ(driver->getMessage(), expected);
    // A later load returns the failure at once and keeps the message.
    EXPECT_TRUE(driver->load("valid_solver", pluginDir.c_str()));
    EXPECT_FALSE(driver->isValid());
    EXPECT_EQ(driver->getMessage(), expected);
    EXPECT_EQ(driver->getFileName(), pluginDir + "/partial_solver.so");
  }
}

TEST(SolverDrivers, LibrariesThatCannotBeFoundOrLoaded) {
  for (const Family& f : families) {
    SmartPtr<KUTA::SolverDriver> missing = f.make();
    EXPECT_TRUE(missing->load("no_such_solver", pluginDir.c_str()));
    EXPECT_FALSE(missing->isValid());
    EXPECT_STREQ(missing->getMessage(), "file 'no_such_solver' not found");

    SmartPtr<KUTA::SolverDriver> broken = f.make();
    // A library that exists but cannot be loaded gives the loader's error text, prefixed "error: "
    // and naming the undefined symbol.
    EXPECT_TRUE(broken->load("unloadable_solver", pluginDir.c_str()));
    EXPECT_FALSE(broken->isValid());
    std::string message = broken->getMessage();
    EXPECT_EQ(message.rfind("error: ", 0), 0u) << message;
    EXPECT_NE(message.find("kuta_test_symbol_nowhere_defined"), std::string::npos) << message;
  }
}

// Engine side of the callbacks: records what the plug-in passed back.
struct Engine {
  double* lastX = nullptr;
  double* lastT = nullptr;
  int calls = 0;
  bool fail = false;
};

void evaluateNLA(double* x, void* user, int* status) {
  Engine* e = static_cast<Engine*>(user);
  e->lastX = x;
  ++e->calls;
  // On success the status is left as the driver set it. Only failure writes to it.
  if (e->fail) *status = KUTA_STATUS_ERROR;
}

void evaluateDAE(double* t, double*, double*, void* user, int* status) {
  Engine* e = static_cast<Engine*>(user);
  e->lastT = t;
  ++e->calls;
  if (e->fail) *status = KUTA_STATUS_ERROR;
}

class NLADriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    driver = new KUTA::NLASolverDriver();
    ASSERT_FALSE(driver->load("valid_solver", pluginDir.c_str())) << driver->getMessage();
    int n = 2;
    // Two unknowns with bounds 0 and 5. Only the evaluation callback is supplied, and the engine
    // travels as the user pointer.
    driver->create(&handle, &n, evaluateNLA, nullptr, nullptr, nullptr, nullptr, x, lower, upper, &engine);
    ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  }
  // Sets a real parameter to 1e-6 with empty text. The parameter name picks the test library's
  // reaction, as the expectations below show.
  void setParameter(const char* name) {
    int type = KUTA_PARAMETER_REAL;
    double value = 1e-6;
    driver->set_parameter(&handle, name, &type, &value, "");
  }

  SmartPtr<KUTA::NLASolverDriver> driver;
  Engine engine;
  int handle = 0;
  double x[2] = {1, 2}, lower[2] = {0, 0}, upper[2] = {5, 5};
};

TEST_F(NLADriverTest, CreateSolveAndDestroyPassArgumentsAndCallbacks) {
  // The valid test library writes 7 into an NLA handle, 8 for DAE and 9 for NLP.
  EXPECT_EQ(handle, 7);
  driver->solve(&handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  EXPECT_EQ(engine.calls, 1);
  EXPECT_EQ(engine.lastX, x);  // the front's array itself, handed back with the user pointer

  // A callback that reports an error surfaces as a driver error with the library's message.
  engine.fail = true;
  driver->solve(&handle);
  EXPECT_TRUE(driver->isError());
  EXPECT_STREQ(driver->getMessage(), "callback failed");

  driver->destroy(&handle);
  // destroy writes 0 back into the handle.
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
}

TEST_F(NLADriverTest, EachCallStartsFromAnEmptyMessageAndStatusZero) {
  setParameter("tol");
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  EXPECT_STREQ(driver->getMessage(), "tol type 1 value 1e-06 text ''");

  setParameter("warn");
  EXPECT_TRUE(driver->isWarning());
  EXPECT_STREQ(driver->getMessage(), "parameter warn noted");

  setParameter("fail");
  EXPECT_TRUE(driver->isError());
  EXPECT_STREQ(driver->getMessage(), "parameter fail rejected");

  // After the previous error, destroy shows no error and an empty message, because status and
  // message are reset before each call.
  driver->destroy(&handle);
  EXPECT_FALSE(driver->isError());
  EXPECT_STREQ(driver->getMessage(), "");
}

TEST_F(NLADriverTest, ExceptionsAndUnterminatedMessagesStopAtTheBoundary) {
  setParameter("throw");
  EXPECT_TRUE(driver->isError());
  // An exception thrown inside the library is caught at the driver and reported under the entry's
  // name.
  EXPECT_STREQ(driver->getMessage(), "NLASolverDriver::set_parameter unhandled exception catched");

  setParameter("long");
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  // An over-long message is cut to one less than the buffer size, so it stays terminated.
  EXPECT_EQ(std::strlen(driver->getMessage()), static_cast<size_t>(KUTA_PLUGIN_MESSAGE_SIZE - 1));
}

// Counts the callbacks running at the same time.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
};

void evaluateSlowly(double*, void* user, int*) {
  Overlap* o = static_cast<Overlap*>(user);
  int now = ++o->inside;
  if (now > o->most) o->most = now;
  // The sleep widens the window in which two callbacks could overlap.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  --o->inside;
}

TEST(SolverDrivers, CallsIntoOneLibraryAreSerialisedCallbacksIncluded) {
  SmartPtr<KUTA::NLASolverDriver> driver = new KUTA::NLASolverDriver();
  ASSERT_FALSE(driver->load("valid_solver", pluginDir.c_str()));
  Overlap overlap;
  int handle = 0, n = 1;
  double x[1] = {0};
  driver->create(&handle, &n, evaluateSlowly, nullptr, nullptr, nullptr, nullptr, x, x, x, &overlap);
  auto solveMany = [&] {
    int h = handle;
    // Each thread solves 50 times through its own copy of the handle.
    for (int i = 0; i < 50; ++i) driver->solve(&h);
  };
  std::thread a(solveMany), b(solveMany);
  a.join();
  b.join();
  // A peak of 1 means no two callbacks ever ran together, so the driver holds the library across
  // the whole call, callback included.
  EXPECT_EQ(overlap.most, 1);
}

TEST(SolverDrivers, CallsOnAnInvalidDriverFailWithoutCallingIn) {
  SmartPtr<KUTA::NLASolverDriver> driver = new KUTA::NLASolverDriver();
  driver->load("partial_solver", pluginDir.c_str());
  int handle = 0;
  // An invalid driver fails the call with its load message and does not enter the library.
  driver->solve(&handle);
  EXPECT_TRUE(driver->isError());
  EXPECT_STREQ(driver->getMessage(), "file 'partial_solver' is not a valid NLA solver");

  SmartPtr<KUTA::DAESolverDriver> never = new KUTA::DAESolverDriver();
  // A driver that was never loaded also reports an error on destroy.
  never->destroy(&handle);
  EXPECT_TRUE(never->isError());
}

TEST(SolverDrivers, DAEStepReachesTheRequestedTime) {
  SmartPtr<KUTA::DAESolverDriver> driver = new KUTA::DAESolverDriver();
  ASSERT_FALSE(driver->load("valid_solver", pluginDir.c_str()));
  Engine engine;
  int handle = 0, n = 1, nmat = 1, mode = 0;
  double t = 0, y[1] = {1}, yp[1] = {0}, tout = 2.5;
  driver->create(&handle, &n, evaluateDAE, nullptr, nullptr, nullptr, nullptr, nullptr, &t, y, yp, nullptr, &nmat,
                 &engine);
  EXPECT_EQ(handle, 8);
  // The step asks for time 2.5. The test library moves t there and hands the callback the pointer
  // to the caller's own t.
  driver->step(&handle, &tout, &t, &mode);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  EXPECT_EQ(t, 2.5);
  EXPECT_EQ(engine.lastT, &t);
}

// The NLP variables callback has the NLA evaluation signature, so it forwards to evaluateNLA.
void variablesNLP(double* x, void* user, int* status) { evaluateNLA(x, user, status); }

TEST(SolverDrivers, NLPAndMINLPCreateAndSolve) {
  Engine engine;
  int n = 3, nObj = 1, nEq = 0, nIneq = 0, handle = 0;
  double x[3] = {0, 0, 0}, lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};

  SmartPtr<KUTA::NLPSolverDriver> nlp = new KUTA::NLPSolverDriver();
  ASSERT_FALSE(nlp->load("valid_solver", pluginDir.c_str()));
  nlp->create(&handle, &n, &nObj, &nEq, &nIneq, variablesNLP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              x, lower, upper, &engine);
  EXPECT_EQ(handle, 9);
  nlp->solve(&handle);
  EXPECT_EQ(nlp->getStatus(), KUTA_STATUS_OK);
  EXPECT_EQ(engine.lastX, x);

  SmartPtr<KUTA::MINLPSolverDriver> minlp = new KUTA::MINLPSolverDriver();
  ASSERT_FALSE(minlp->load("valid_solver", pluginDir.c_str()));
  // With this vector the library answers at create with a warning counting two integer unknowns.
  int contvector[3] = {0, 1, 0};
  minlp->create(&handle, &n, contvector, &nObj, &nEq, &nIneq, variablesNLP, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, x, lower, upper, &engine);
  EXPECT_TRUE(minlp->isWarning());
  EXPECT_STREQ(minlp->getMessage(), "2 integer unknowns");
  // A failing callback turns the MINLP solve into an error, as it does for NLA.
  engine.fail = true;
  minlp->solve(&handle);
  EXPECT_TRUE(minlp->isError());
}

}  // namespace
