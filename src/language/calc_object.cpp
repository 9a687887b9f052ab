// The calculation object of a Plugin parameter, as the language front end uses it.
#include "language/calc_object.h"

#include <string>

#include "core/exception.h"
#include "language/model.h"

namespace KUTA {

CalcObject::CalcObject(Model* model) : model_(model), driver_(nullptr), status_(0) { message_[0] = '\0'; }

CalcObject::~CalcObject() {}

void CalcObject::loadDriver() {
  if (driver_) return;
  std::string type;
  if (const Model* attribute = model_->getAttribute("Type")) {
    boost::any value = attribute->getValue();
    if (const std::string* text = boost::any_cast<std::string>(&value)) type = *text;
  }
  // No calculation-object driver can be registered yet.
  throw makeError(model_->getFile(), model_->getLine(), "Plugin type '%s' not registered", type.c_str());
}

void CalcObject::create() {
  status_ = 0;
  message_[0] = '\0';
}

}  // namespace KUTA
