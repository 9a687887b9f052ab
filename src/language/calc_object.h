// The calculation object of a Plugin parameter, as the language front end uses it.
#ifndef LANGUAGE_CALC_OBJECT_H
#define LANGUAGE_CALC_OBJECT_H

#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "language/calc_method.h"

namespace KUTA {

class CalcObjectDriver;
class Model;
struct CalcMethodSignature;

// The calculation object of one model of kind Plugin, owned by that model and deleted
// through the virtual destructor. It attaches the driver registered in the current
// workspace for the model's "Type" attribute, creates the plug-in instance with the model's
// other attributes as parameters and keeps the status (0, 1 warning, 2 error) and message of
// the last plug-in call or check. The object must be deleted while its driver is still
// registered: the files of a workspace are deleted before its drivers are released.
class CalcObject {
public:
  explicit CalcObject(Model* model);
  // Destroys the plug-in instance, when one was created and not destroyed yet, then
  // releases the methods.
  virtual ~CalcObject();
  CalcObject(const CalcObject&) = delete;
  CalcObject& operator=(const CalcObject&) = delete;

  // Attaches the driver registered for the model's "Type" when none is attached. Throws a
  // SmartPtr<Exception> made with the model's file and line: "Plugin type '%s' not
  // registered" or, for a driver whose library did not load, "file '%s' is not a valid
  // Plugin" (the type in both).
  void loadDriver();
  // Clears status and message, creates the plug-in instance and passes every own attribute
  // of the model except "Type" and "Brief" as a parameter (an int, a double, a text or a
  // list of texts; any other value ends with status 2). A failed create keeps its error
  // status. Never throws.
  void create();
  // Destroys the plug-in instance (once) and marks every method unchecked; create makes a
  // new instance.
  void reset();
  // Clears status and message and calls the plug-in's calc for a checked method of this
  // object: inputs holds its input size of values in the plug-in's units, outputs receives
  // its output size of values and, with calcDerivatives 1, derivatives its output size times
  // input size of partial derivatives (output k, input j at k * input size + j; may be null
  // with 0). The plug-in's status and message stay in the object; never throws.
  void calc(CalcMethod& method, double* inputs, double* outputs, int calcDerivatives, double* derivatives);

  // The method of exactly that name, made (unchecked) and kept on first request.
  SmartPtr<CalcMethod> getMethod(const std::string& name);
  // The method of exactly that name, or null.
  CalcMethod* findMethod(const std::string& name) const;
  // Checks every method in order with units.
  void checkMethods(const Mensura::UnitTable& units);

  Model* getModel() const { return model_; }
  bool isError() const { return status_ == 2; }
  bool isWarning() const { return status_ == 1; }
  // The message of the last plug-in call or check (at most 1023 characters).
  char* getMessage() { return message_; }

private:
  friend class CalcMethod;
  // The plug-in's signature of a method; false (status 2) when it cannot be had.
  bool describeMethod(const std::string& name, CalcMethodSignature* signature);
  // Status 2 with the formatted message, cut to the buffer.
  void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Calls the plug-in's destroy for a live instance.
  void destroyInstance();

  Model* model_;
  int handle_;
  CalcObjectDriver* driver_;  // owned by the workspace's registry
  bool hasInstance_;          // create was called and no destroy since
  std::vector<SmartPtr<CalcMethod>> methods_;
  int status_;
  char message_[1024];
};

}  // namespace KUTA

#endif
