// The calculation object of a Plugin parameter, as the language front end uses it.
#include "language/calc_object.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/exception.h"
#include "language/model.h"
#include "language/work_space.h"
#include "platform/plugin_registry.h"

namespace KUTA {

namespace {

// The parameter that an attribute value gives a plug-in.
PluginParameter parameterOf(const Model& attribute) {
  // Only int, double, std::string and std::vector<std::string> values are recognised; any other
  // value leaves the parameter with its default kind and value. A single text still goes into
  // texts, as a list of one.
  PluginParameter parameter;
  parameter.name = attribute.getName();
  const boost::any value = attribute.getValue();
  if (const int* i = boost::any_cast<int>(&value)) {
    parameter.kind = PluginParameter::Integer;
    parameter.value = *i;
  } else if (const double* d = boost::any_cast<double>(&value)) {
    parameter.kind = PluginParameter::Real;
    parameter.value = *d;
  } else if (const std::string* text = boost::any_cast<std::string>(&value)) {
    parameter.kind = PluginParameter::Text;
    parameter.texts.push_back(*text);
  } else if (const std::vector<std::string>* texts = boost::any_cast<std::vector<std::string>>(&value)) {
    parameter.kind = PluginParameter::TextList;
    parameter.texts = *texts;
  }
  return parameter;
}

}  // namespace

CalcObject::CalcObject(Model* model)
    : model_(model), handle_(0), driver_(nullptr), hasInstance_(false), status_(0) {
  // The message starts as an empty C string, so getMessage is readable before any plug-in call.
  message_[0] = '\0';
}

// Safe when no instance was made, since destroyInstance returns early then.
CalcObject::~CalcObject() { destroyInstance(); }

void CalcObject::destroyInstance() {
  if (!hasInstance_) return;
  // The flag is cleared before the plug-in's destroy runs, so a later reset or the destructor
  // never destroys the same instance twice, even when this destroy reports an error.
  hasInstance_ = false;
  destroyCalcObject(driver_, &handle_, &status_, message_);
}

void CalcObject::loadDriver() {
  // Once a driver is attached, the Type attribute is not read again, even if it changes.
  if (driver_) return;
  std::string type;
  if (const Model* attribute = model_->getAttribute("Type")) {
    const boost::any value = attribute->getValue();
    if (const std::string* text = boost::any_cast<std::string>(&value)) type = *text;
  }
  WorkSpace* workspace = WorkSpace::getCurrent();
  // Having no current workspace is reported in the same way as a type with no registered driver.
  CalcObjectDriver* driver = workspace ? workspace->findCalcObjectDriver(type) : nullptr;
  if (!driver) throw makeError(model_->getFile(), model_->getLine(), "Plugin type '%s' not registered", type.c_str());
  if (!isValidCalcObjectDriver(driver))
    throw makeError(model_->getFile(), model_->getLine(), "file '%s' is not a valid Plugin", type.c_str());
  driver_ = driver;
}

void CalcObject::create() {
  // Status and message are cleared first, so an error from an earlier call does not outlive this
  // create.
  status_ = 0;
  message_[0] = '\0';
  try {
    std::vector<PluginParameter> parameters;
    for (const Model* const* a = model_->attributesBegin(); a != model_->attributesEnd(); ++a) {
      const std::string& name = (*a)->getName();
      if (name != "Type" && name != "Brief") parameters.push_back(parameterOf(**a));
    }
    // Whatever the status, the plug-in may hold an instance from here on.
    hasInstance_ = driver_ != nullptr;
    // The plug-in writes its instance handle into handle_; every later describe, calc and destroy
    // passes that same handle back.
    createCalcObject(driver_, &handle_, parameters, &status_, message_);
  } catch (...) {
    // Any exception from building the parameters or from the plug-in becomes status 2 here, so
    // create never throws.
    fail("CalcObject::create unhandled exception catched");
  }
}

void CalcObject::reset() {
  destroyInstance();
  // Unchecking makes each method ask the next instance for its signature again.
  for (const SmartPtr<CalcMethod>& method : methods_) method->uncheck();
}

void CalcObject::calc(CalcMethod& method, double* inputs, double* outputs, int calcDerivatives, double* derivatives) {
  status_ = 0;
  message_[0] = '\0';
  try {
    // The counts go by copies, so that a plug-in writing through them cannot change the
    // sizes of the buffers of later calls.
    int methodId = method.methodId_;
    int numInputs = method.numInputs_;
    int inputSize = method.inputSize_;
    int numOutputs = method.numOutputs_;
    int outputSize = method.outputSize_;
    // The method's length vectors are passed by their data pointers; the copied counts are thrown
    // away after the call.
    callCalcMethod(driver_, &handle_, method.name_, &methodId, &numInputs, method.inputLengths_.data(), &inputSize,
                   inputs, &numOutputs, method.outputLengths_.data(), &outputSize, outputs, &calcDerivatives,
                   derivatives, &status_, message_);
  } catch (...) {
    fail("CalcObject::calc unhandled exception catched");
  }
}

SmartPtr<CalcMethod> CalcObject::getMethod(const std::string& name) {
  if (CalcMethod* method = findMethod(name)) return method;
  // A name is looked up first, so each name has one CalcMethod; methods_ keeps a reference to it
  // for the object's lifetime.
  SmartPtr<CalcMethod> method = new CalcMethod(name, this);
  methods_.push_back(method);
  return method;
}

CalcMethod* CalcObject::findMethod(const std::string& name) const {
  for (const SmartPtr<CalcMethod>& method : methods_) {
    // This is a linear scan that returns the first exact, case-sensitive match.
    if (method->getName() == name) return method.get();
  }
  return nullptr;
}

void CalcObject::checkMethods(const Mensura::UnitTable& units) {
  // The loop does not stop at a failure, so a later method's check can overwrite the status and
  // message of an earlier one.
  for (const SmartPtr<CalcMethod>& method : methods_) method->check(units);
}

bool CalcObject::describeMethod(const std::string& name, CalcMethodSignature* signature) {
  return describeCalcMethod(driver_, &handle_, name, signature, &status_, message_);
}

void CalcObject::fail(const char* format, ...) {
  status_ = 2;
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to the buffer and always ends it with a terminator: a 1500-character
  // message keeps its first 1023 characters.
  std::vsnprintf(message_, sizeof message_, format, args);
  va_end(args);
}

}  // namespace KUTA
