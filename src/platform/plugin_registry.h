// What the language front end needs of the plug-in layer: the registries of solver and
// calculation-object drivers that a workspace owns, and the calls that a calculation object
// makes through the driver of its type. The drivers themselves are the plug-in layer's; these
// declarations let earlier folders hold and use them by pointer. Implemented in
// solver/plugin_registry.cpp.
#ifndef PLATFORM_PLUGIN_REGISTRY_H
#define PLATFORM_PLUGIN_REGISTRY_H

#include <memory>
#include <string>
#include <vector>

namespace KUTA {

class NLASolverDriver;
class DAESolverDriver;
class NLPSolverDriver;
class MINLPSolverDriver;
class CalcObjectDriver;

// The solver drivers (one per resolved library file and family) and the calculation-object
// drivers (one per registration, in registration order) of one workspace. Returned pointers
// live as long as their registry entry. Destruction releases the calculation-object, MINLP,
// NLP, DAE and NLA drivers in this order; a driver's library is unloaded with its last handle.
class PluginRegistry {
public:
  PluginRegistry();
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // The driver of the library that name resolves to on pluginPath (findPluginFile; a name that
  // does not resolve is kept as given). A registered driver of that family whose file name
  // equals the resolved name is returned; otherwise a new one is loaded from the resolved name
  // and registered, also when its load fails. Never null: callers test isValid().
  NLASolverDriver* getNLASolver(const std::string& name, const char* pluginPath);
  DAESolverDriver* getDAESolver(const std::string& name, const char* pluginPath);
  NLPSolverDriver* getNLPSolver(const std::string& name, const char* pluginPath);
  MINLPSolverDriver* getMINLPSolver(const std::string& name, const char* pluginPath);

  // Registers a new driver for typeName whose library is libraryFile resolved on pluginPath
  // (a driver whose library fails to load is registered as well), without looking for an
  // earlier registration of the same name. Never null.
  CalcObjectDriver* addCalcObjectDriver(const char* typeName, const char* libraryFile, const char* pluginPath);
  // The first driver registered under exactly typeName, or null.
  CalcObjectDriver* findCalcObjectDriver(const std::string& typeName) const;
  // Removes the first entry holding driver; the others keep their order.
  void removeCalcObjectDriver(CalcObjectDriver* driver);
  void clearCalcObjectDrivers();

private:
  struct Drivers;
  std::unique_ptr<Drivers> drivers_;
};

// True when the driver's library loaded with all six entries; the driver's message tells why
// not (at most 1023 characters).
bool isValidCalcObjectDriver(const CalcObjectDriver* driver);
const char* calcObjectDriverMessage(CalcObjectDriver* driver);

// One parameter of a calculation object, as the plug-in receives it: an integer (value holds
// it), a real (value), one text or a list of texts (texts; each cut to 255 characters).
struct PluginParameter {
  enum Kind { Unsupported, Integer, Real, Text, TextList };
  std::string name;
  Kind kind = Unsupported;
  double value = 0.0;
  std::vector<std::string> texts;
};

// The signature of one method as the plug-in reports it.
struct CalcMethodSignature {
  int methodId = 0;
  int numInputs = 0;
  int numOutputs = 0;
  std::vector<int> inputLengths, inputTypes, outputLengths, outputTypes;
  std::vector<std::string> inputUnits, outputUnits;  // unit texts as written by the plug-in
  int inputSize = 0;                                  // sum of inputLengths
  int outputSize = 0;                                 // sum of outputLengths
  int hasDerivatives = 0;
};

// The calls of a calculation object through its driver. Each writes the status (0, 1 or 2)
// and the message (a buffer of 1024 characters, always NUL-terminated) of the object; none
// throws: an exception out of the plug-in becomes status 2 with the operation's fixed
// message ("CalcObject::create unhandled exception catched" and its siblings).

// ko_create_, then ko_set_parameter_ for each parameter in order. A parameter call never
// lowers the status that create or an earlier parameter left: the worst status stays, with
// the message of the call that set it. An Unsupported parameter, or an exception out of a
// parameter call, ends the sequence with status 2 and "CalcObject::create unhandled exception
// catched".
void createCalcObject(CalcObjectDriver* driver, int* handle, const std::vector<PluginParameter>& parameters,
                      int* status, char* message);
// ko_check_method_, then ko_method_details_ with every length and kind preset to 1 and an
// empty unit text per argument. False (status 2) when either call fails or the plug-in
// reports a negative count or length.
bool describeCalcMethod(CalcObjectDriver* driver, int* handle, const std::string& method,
                        CalcMethodSignature* signature, int* status, char* message);
// ko_calc_ with the arguments in the entry's order; derivatives may be null when calcDerivatives is 0.
void callCalcMethod(CalcObjectDriver* driver, int* handle, const std::string& method, int* methodId, int* numInputs,
                    int* inputLengths, int* totalInputLength, double* inputs, int* numOutputs, int* outputLengths,
                    int* totalOutputLength, double* outputs, int* calcDerivatives, double* derivatives, int* status,
                    char* message);
// ko_destroy_; with no driver only the status and message are cleared.
void destroyCalcObject(CalcObjectDriver* driver, int* handle, int* status, char* message);

}  // namespace KUTA

#endif
