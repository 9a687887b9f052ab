// Driver of a calculation-object plug-in: a library registered under a plug-in type name
// whose methods the equations call.
#ifndef SOLVER_CALC_OBJECT_DRIVER_H
#define SOLVER_CALC_OBJECT_DRIVER_H

#include <string>
#include <vector>

#include "platform/plugin_api.h"
#include "platform/plugin_registry.h"
#include "solver/loadable.h"

namespace KUTA {

// The six ko_ entries of one library. It has no status and no lock of its own: every call
// writes the status and message of the calculation object that makes it, and calls are not
// serialised. Each call empties that message, sets the status to 0, calls the entry and
// turns an exception out of it into status 2 with "CalcObject::<operation> unhandled
// exception catched"; the message is always NUL-terminated afterwards. A call on a driver
// without its entries is status 2 with the invalid-library message.
class CalcObjectDriver : public Loadable {
public:
  explicit CalcObjectDriver(const char* typeName);

  // True meaning failure, as for the solver drivers; a library without all six entries
  // (ko_create_, ko_destroy_, ko_set_parameter_, ko_check_method_, ko_method_details_,
  // ko_calc_) gets "file '%s' is not a valid Plugin" with the resolved library path.
  bool load(const std::string& name, const char* pathList) override;

  // True once a load found the library and all six entries.
  bool isValid() const { return isLoaded() && !loadFailed(); }
  const std::string& getType() const { return type_; }

  void create(int* handle, int* status, char* message);
  void destroy(int* handle, int* status, char* message);
  void set_parameter(int* handle, const char* name, int* type, int* count, double* value, char** texts,
                     int* status, char* message);
  void check_method(int* handle, const char* method, int* methodId, int* numInputs, int* numOutputs, int* status,
                    char* message);
  void method_details(int* handle, const char* method, int* methodId, int* numInputs, int* inputLengths,
                      int* inputTypes, char** inputUnits, int* numOutputs, int* outputLengths, int* outputTypes,
                      char** outputUnits, int* hasDerivatives, int* status, char* message);
  void calc(int* handle, const char* method, int* methodId, int* numInputs, int* inputLengths, int* totalInputLength,
            double* inputs, int* numOutputs, int* outputLengths, int* totalOutputLength, double* outputs,
            int* calcDerivatives, double* derivatives, int* status, char* message);

  // Hands one parameter to ko_set_parameter_ without resetting status and message first: an
  // integer as type 2, count 1; a real as type 1, count 1; a text as type 4, count 1; a list
  // of texts as type 4 with its count; each text in a 256-character buffer, cut to fit. Does
  // nothing on an invalid driver. Throws the text "cannot set plug-in parameters with the
  // given value" (a std::string) for an Unsupported value; an exception out of the entry
  // passes to the caller (createInstance ends the create with it).
  void passParameter(int* handle, const PluginParameter& parameter, int* status, char* message);

  // create, then every parameter; see createCalcObject.
  void createInstance(int* handle, const std::vector<PluginParameter>& parameters, int* status, char* message);
  // check_method, then method_details; see describeCalcMethod.
  bool describeMethod(int* handle, const std::string& method, CalcMethodSignature* signature, int* status,
                      char* message);

private:
  enum Entry { CREATE, DESTROY, SET_PARAMETER, CHECK_METHOD, METHOD_DETAILS, CALC, ENTRY_COUNT };

  template <class Function, class... Args>
  // False when the entry is missing or ended by an exception.
  bool call(Entry e, const char* operation, int* status, char* message, Args... args);

  std::string type_;
  void* entries_[ENTRY_COUNT];
};

}  // namespace KUTA

#endif
