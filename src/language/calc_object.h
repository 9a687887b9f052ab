// The calculation object of a Plugin parameter, as the language front end uses it.
#ifndef LANGUAGE_CALC_OBJECT_H
#define LANGUAGE_CALC_OBJECT_H

namespace KUTA {

class CalcObjectDriver;
class Model;

// The calculation object of one model of kind Plugin, owned by that model and deleted
// through the virtual destructor. The front end makes it, attaches the driver registered
// for the model's "Type" attribute and creates the plug-in instance. The driver registry
// and the plug-in entries belong to the plug-in layer; until a driver can be registered,
// every type is reported as not registered.
class CalcObject {
public:
  explicit CalcObject(Model* model);
  virtual ~CalcObject();
  CalcObject(const CalcObject&) = delete;
  CalcObject& operator=(const CalcObject&) = delete;

  // Attaches the driver registered for the model's "Type" when none is attached. Throws a
  // SmartPtr<Exception> made with the model's file and line: "Plugin type '%s' not
  // registered" or "file '%s' is not a valid Plugin".
  void loadDriver();
  // Clears status and message and creates the plug-in instance; never throws.
  void create();

  Model* getModel() const { return model_; }
  bool isError() const { return status_ == 2; }
  bool isWarning() const { return status_ == 1; }
  // The message of the last plug-in call or check (at most 1023 characters).
  char* getMessage() { return message_; }

private:
  Model* model_;
  CalcObjectDriver* driver_;  // owned by the workspace's registry
  int status_;
  char message_[1024];
};

}  // namespace KUTA

#endif
