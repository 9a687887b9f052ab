// Assignment of an evaluated expression to an attribute or option of a model.
#include <string>

#include "core/exception.h"
#include "language/const_value.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/text_utils.h"
#include "units/unit.h"

namespace KUTA {

namespace {

// Searches only this model's own attributes, not those of its base, and returns the first of that
// name or null.
Model* ownAttribute(const Model& model, const std::string& name) {
  for (Model* const* a = model.attributesBegin(); a != model.attributesEnd(); ++a) {
    if ((*a)->getName() == name) return *a;
  }
  return nullptr;
}

}  // namespace

// A null expression does nothing. The value is converted into the type the attribute already
// holds. When the model has no own attribute of that name, one is made first and takes an
// inherited one's flags.
void Model::assignAttribute(const std::string& name, StrNode* expression, unsigned flags) {
  if (!expression) return;
  File* file = expression->getFile();
  const int line = expression->getLine();
  Model* attribute = ownAttribute(*this, name);

  // The expression's names were resolved in this model, so it is evaluated here.
  boost::any value;
  try {
    value = evaluate(expression);
  } catch (const SmartPtr<Exception>& e) {
    addException(e);
    return;
  } catch (const std::string& text) {
    addException(makeError(file, line, "%s", text.c_str()));
  }

  if (!attribute) {
    unsigned newFlags = 0;
    // An inherited attribute marked FLAG_FINAL cannot be shadowed by an own one.
    const Model* inherited = getBase() ? getBase()->getAttribute(name) : nullptr;
    if (inherited) {
      if (inherited->getFlags() & FLAG_FINAL) {
        addException(makeError(file, line, "'%s' is a 'final' attribute and cannot be overwritten", echoed(name).c_str()));
        return;
      }
      newFlags = inherited->getFlags() | flags;
    } else {
      // With nothing inherited, the type code comes from the evaluated value, and a value with no
      // code (VALUE_NONE) is refused.
      const unsigned code = anyValueCode(value);
      if (code == VALUE_NONE) {
        addException(makeError(file, line, "'%s' invalid attribute type", echoed(str(expression)).c_str()));
        return;
      }
      newFlags = TYPE_ATTRIBUTE | flags | code;
    }
    attribute = new Model(name, static_cast<int>(newFlags));
    addAttribute(attribute);
  }

  // Assigning into a copy of the current value makes anyAssign convert to that value's type.
  // Result 2 stores nothing; result 1 stores the value with a warning of possible loss.
  boost::any stored = attribute->getValue();
  const int result = anyAssign(stored, value);
  if (result == 2) {
    addException(makeError(file, line, "'%s' is not a valid %s", echoed(str(expression)).c_str(), anyTypeName(stored)));
    return;
  }
  if (result == 1) {
    addException(makeWarning(file, line, "possible data loss in conversion from '%s' to a %s", echoed(str(expression)).c_str(),
                             anyTypeName(stored)));
  }
  attribute->setValue(stored);

  // A Unit assignment recurses once for DisplayUnit with the same expression, and that call checks
  // the dimensions against the new Unit.
  if (name == "Unit") {
    // Setting the unit sets the display unit as well.
    assignAttribute("DisplayUnit", expression, 0);
  } else if (name == "DisplayUnit") {
    const Model* unitAttribute = getAttribute("Unit");
    if (!unitAttribute) return;
    const boost::any unitValue = unitAttribute->getValue();
    const Mensura::Unit* unit = boost::any_cast<Mensura::Unit>(&unitValue);
    const Mensura::Unit* display = boost::any_cast<Mensura::Unit>(&stored);
    // Dimensions are compared only when both values are units, so a non-unit value passes
    // unchecked.
    if (unit && display && !unit->sameDimension(*display)) {
      addException(makeError(file, line, "Unit [%s] and DisplayUnit [%s] are incompatible",
                             unit->getDimensionText().c_str(), display->getDimensionText().c_str()));
    }
  }
}

}  // namespace KUTA
