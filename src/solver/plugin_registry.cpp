// The driver registries of a workspace and the calls of calculation objects through their
// drivers (declared in platform/plugin_registry.h for the language front end).
#include "platform/plugin_registry.h"

#include <vector>

#include "core/smart_ptr.h"
#include "platform/file_search.h"
#include "solver/calc_object_driver.h"
#include "solver/plugin_message.h"
#include "solver/solver_drivers.h"

namespace KUTA {

// Members are destroyed in reverse order: calculation-object, MINLP, NLP, DAE, NLA drivers.
struct PluginRegistry::Drivers {
  // Each vector holds its drivers by SmartPtr. Only the calculation-object list is ever shrunk
  // here, so a solver driver pointer handed out stays usable while the registry lives.
  std::vector<SmartPtr<NLASolverDriver>> nla;
  std::vector<SmartPtr<DAESolverDriver>> dae;
  std::vector<SmartPtr<NLPSolverDriver>> nlp;
  std::vector<SmartPtr<MINLPSolverDriver>> minlp;
  std::vector<SmartPtr<CalcObjectDriver>> calcObjects;
};

namespace {

// Drivers are matched by resolved file name, so two names that resolve to the same library share
// one driver. A new driver is stored and returned whatever its load reports.
template <class Driver>
Driver* findOrLoad(std::vector<SmartPtr<Driver>>& drivers, const std::string& name, const char* pluginPath) {
  std::string resolved = name;
  findPluginFile(resolved, pluginPath);
  for (const SmartPtr<Driver>& driver : drivers)
    if (driver->getFileName() == resolved) return driver.get();
  SmartPtr<Driver> driver = new Driver();
  // The path list is empty because the name has already been through findPluginFile.
  driver->load(resolved, "");
  drivers.push_back(driver);
  return driver.get();
}

}  // namespace

PluginRegistry::PluginRegistry() : drivers_(new Drivers) {}

// Defined here, where Drivers is a complete type, so drivers_ can destroy it.
PluginRegistry::~PluginRegistry() {}

NLASolverDriver* PluginRegistry::getNLASolver(const std::string& name, const char* pluginPath) {
  return findOrLoad(drivers_->nla, name, pluginPath);
}

DAESolverDriver* PluginRegistry::getDAESolver(const std::string& name, const char* pluginPath) {
  return findOrLoad(drivers_->dae, name, pluginPath);
}

NLPSolverDriver* PluginRegistry::getNLPSolver(const std::string& name, const char* pluginPath) {
  return findOrLoad(drivers_->nlp, name, pluginPath);
}

MINLPSolverDriver* PluginRegistry::getMINLPSolver(const std::string& name, const char* pluginPath) {
  return findOrLoad(drivers_->minlp, name, pluginPath);
}

// No search is made: each call adds another driver, even for a type already registered, and a null
// libraryFile is loaded as an empty name. The driver is kept whatever load reports.
CalcObjectDriver* PluginRegistry::addCalcObjectDriver(const char* typeName, const char* libraryFile,
                                                      const char* pluginPath) {
  SmartPtr<CalcObjectDriver> driver = new CalcObjectDriver(typeName);
  driver->load(libraryFile ? libraryFile : "", pluginPath);
  drivers_->calcObjects.push_back(driver);
  return driver.get();
}

// The first driver added with that type wins, so a later duplicate from addCalcObjectDriver is
// never found. Returns nullptr when no type matches.
CalcObjectDriver* PluginRegistry::findCalcObjectDriver(const std::string& typeName) const {
  for (const SmartPtr<CalcObjectDriver>& driver : drivers_->calcObjects)
    if (driver->getType() == typeName) return driver.get();
  return nullptr;
}

// Only the first entry holding that pointer is dropped, and the loop returns at once because erase
// invalidates the iterator. An unknown pointer is ignored. Dropping the registry's reference may
// destroy the driver, so the caller's pointer may be left dangling.
void PluginRegistry::removeCalcObjectDriver(CalcObjectDriver* driver) {
  auto& list = drivers_->calcObjects;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == driver) {
      list.erase(it);
      return;
    }
  }
}

// Releases every calculation-object driver, so pointers returned earlier may no longer point at a
// live driver.
void PluginRegistry::clearCalcObjectDrivers() { drivers_->calcObjects.clear(); }

bool isValidCalcObjectDriver(const CalcObjectDriver* driver) { return driver && driver->isValid(); }

// A null driver gives an empty message rather than a null pointer.
const char* calcObjectDriverMessage(CalcObjectDriver* driver) { return driver ? driver->getMessage() : ""; }

void createCalcObject(CalcObjectDriver* driver, int* handle, const std::vector<PluginParameter>& parameters,
                      int* status, char* message) {
  // Without a driver the call fails with the error status and a fixed text in the plug-in message
  // buffer, as in describeCalcMethod and callCalcMethod.
  if (!driver) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "CalcObject::create unhandled exception catched");
    return;
  }
  driver->createInstance(handle, parameters, status, message);
}

bool describeCalcMethod(CalcObjectDriver* driver, int* handle, const std::string& method,
                        CalcMethodSignature* signature, int* status, char* message) {
  if (!driver) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "CalcObject::check_method unhandled exception catched");
    return false;
  }
  return driver->describeMethod(handle, method, signature, status, message);
}

void callCalcMethod(CalcObjectDriver* driver, int* handle, const std::string& method, int* methodId, int* numInputs,
                    int* inputLengths, int* totalInputLength, double* inputs, int* numOutputs, int* outputLengths,
                    int* totalOutputLength, double* outputs, int* calcDerivatives, double* derivatives, int* status,
                    char* message) {
  if (!driver) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "CalcObject::calc unhandled exception catched");
    return;
  }
  driver->calc(handle, method.c_str(), methodId, numInputs, inputLengths, totalInputLength, inputs, numOutputs,
               outputLengths, totalOutputLength, outputs, calcDerivatives, derivatives, status, message);
}

void destroyCalcObject(CalcObjectDriver* driver, int* handle, int* status, char* message) {
  // Unlike the other calls, destroying through a null driver succeeds, with status OK and an empty
  // message.
  if (!driver) {
    *status = KUTA_STATUS_OK;
    message[0] = '\0';
    return;
  }
  driver->destroy(handle, status, message);
}

}  // namespace KUTA
