// SET and GUESS statements: values written into the value nodes of parameters and
// variables, converted to the kind each one holds.
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/exception.h"
#include "core/md_array.h"
#include "core/md_array_ref.h"
#include "core/md_error.h"
#include "core/md_shape.h"
#include "flowsheet/any_node.h"
#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "language/const_value.h"
#include "language/model.h"
#include "language/str_node.h"
#include "units/unit.h"

namespace KUTA {

namespace {

using Ranges = std::vector<MDArray::Range>;

// Nothing is reported once the expansion has passed its total of elements.
void add(Device* device, const SmartPtr<Exception>& e) {
  FlowSheet* f = device->getFlowSheet();
  if (f && !f->expansionTooLarge()) static_cast<ExceptionHolder*>(f)->addException(e);
}

std::string shapeText(const std::vector<long>& shape) {
  std::string text = "[ ";
  for (long extent : shape) text += std::to_string(extent) + " ";
  return text + "]";
}

// Calls fn with each index combination of the extents, the first index fastest, every
// index starting at 1.
template <class Fn>
bool forEachCombination(const std::vector<long>& extents, Fn fn) {
  std::vector<long> index(extents.size(), 1);
  for (long extent : extents) {
    if (extent < 1) return true;
  }
  for (;;) {
    if (!fn(index)) return false;
    size_t k = 0;
    for (; k < index.size(); ++k) {
      if (++index[k] <= extents[k]) break;
      index[k] = 1;
    }
    if (k == index.size()) return true;
  }
}

// True when both hold the same Integer, or Reals with the same bits.
bool sameNumber(const boost::any& a, const boost::any& b) {
  if (a.type() != b.type()) return false;
  if (const int* x = boost::any_cast<int>(&a)) return *x == *boost::any_cast<int>(&b);
  if (const double* x = boost::any_cast<double>(&a)) return std::memcmp(x, boost::any_cast<double>(&b), sizeof *x) == 0;
  return false;
}

boost::any emptyOfType(unsigned type) {
  switch (type) {
    case Model::VALUE_BOOLEAN:
      return false;
    case Model::VALUE_INTEGER:
      return 0;
    case Model::VALUE_UNIT:
      return Mensura::Unit();
    case Model::VALUE_TEXT:
      return std::string();
    default:
      return boost::any();
  }
}

}  // namespace

void Device::evalSets(const Ranges& ranges) { evalStatements(ranges, false); }

void Device::evalGuesses(const Ranges& ranges) { evalStatements(ranges, true); }

bool Device::evalStatements(const Ranges& ranges, bool guess, SetWalk walk) {
  expandDimensions(this);
  if (getBasicType() != 0 || (flags_ & Model::FLAG_OUTER) || getKind() == Model::TYPE_PLUGIN) return true;
  const bool root = parent_ == nullptr;
  std::vector<long> extents = root ? std::vector<long>() : dimensions_;
  Model::NodeList& statements = guess ? model_->guessEntries() : model_->setEntries();
  auto own = [&](const Ranges& r) {
    for (const SmartPtr<StrNode>& statement : statements) {
      if (!statement) continue;
      SmartPtr<EqNodeArray> value = expand(statement->getRight(), this, r);
      if (!value) return false;
      // Messages name the whole value expression, not the piece an array literal kept.
      value->setSource(statement->getRight());
      evalSet(statement->getLeft(), this, r, value.get(), guess);
    }
    return true;
  };
  auto declared = [&](const Ranges& r) {
    for (Device* child : children_) child->evalStatements(r, guess);
  };
  return forEachCombination(extents, [&](const std::vector<long>& index) {
    Ranges r = ranges;
    for (long n : index) r.push_back(MDArray::Range(MDArray::Index(MDArray::Index::Absolute, 0, n)));
    if (guess) {
      // Inner devices and bases first: the GUESS of the device that contains them stays.
      if (base_) base_->evalStatements(r, true);
      declared(r);
      return own(r);
    }
    // A derived model's SET follows its base's, and both come before those of the devices
    // they declare, whose own SET statements stay.
    bool baseDone = true;
    if (walk != SetWalk::Declared) {
      if (base_) baseDone = base_->evalStatements(r, false, SetWalk::Own);
      if (!own(r)) return false;
    }
    if (walk != SetWalk::Own) {
      if (base_ && baseDone) base_->evalStatements(r, false, SetWalk::Declared);
      declared(r);
    }
    return true;
  });
}

void Device::evalSet(const StrNode* target, Device* context, Ranges ranges, EqNodeArray* value, bool guess) {
  if (!target || !value || !context) return;
  const std::string targetText = model_->str(target);
  auto error = [&](const StrNode* at, const std::string& message) {
    add(this, makeError(at ? at->getFile() : nullptr, at ? at->getLine() : 0, "%s", message.c_str()));
  };
  Device* device = nullptr;
  switch (target->getType()) {
    case NODE_DECLARATION: {
      const int index = target->getIndex();
      if (index < 0 || static_cast<size_t>(index) >= children_.size()) {
        error(target, "'" + targetText + "' cannot be set");
        return;
      }
      device = children_[static_cast<size_t>(index)];
      if (!target->getArguments().empty()) {
        context->evalIndex(target, ranges);
      } else {
        const size_t count = device->model_->getDimensions()->size();
        for (size_t i = 0; i < (count ? count : 1); ++i) ranges.push_back(MDArray::all());
      }
      if (target->getLeft()) {
        device->evalSet(target->getLeft(), context, ranges, value, guess);
        return;
      }
      break;
    }
    case NODE_BASE:
      if (!base_) {
        error(target, "'" + targetText + "' cannot be set");
        return;
      }
      ranges.push_back(MDArray::all());
      base_->evalSet(target->getLeft(), context, ranges, value, guess);
      return;
    case NODE_METHOD:
      return;
    default:
      error(target, "'" + targetText + "' cannot be set");
      return;
  }

  if (device->flags_ & Model::FLAG_OUTER) {
    error(target, "cannot set an outer parameter");
    return;
  }
  expandVariables(device);
  const unsigned type = device->getBasicType();
  if (type == 0) {
    error(target, targetText + " cannot be set");
    return;
  }
  const bool parameter = device->isParameter();
  if (parameter && guess) {
    error(target, "cannot GUESS a parameter");
    return;
  }
  if (!parameter && !guess) {
    error(target, "cannot SET a variable");
    return;
  }

  // The selection's trailing dimensions without a range are taken whole.
  MDArray::ArrayRef<SmartPtr<EqNode>> selection;
  try {
    while (ranges.size() > device->shape_.size()) ranges.pop_back();
    selection = MDArray::ArrayRef<SmartPtr<EqNode>>(device->values_, ranges);
  } catch (const MDArray::Error& e) {
    throw makeError(target->getFile(), target->getLine(), "%s in %s", e.what(), targetText.c_str());
  }

  const StrNode* source = value->getSource();
  const std::string valueText = source ? context->model_->str(source) : std::string();
  const std::vector<long> shape = selection.shape();
  const std::vector<long> valueShape = value->getShape();
  if (!MDArray::compatibleShapes(shape, valueShape) || value->getSize() > selection.size()) {
    error(target, "incompatible array dimensions between " + targetText + shapeText(device->values_.shape()) + " and " +
                      valueText + shapeText(valueShape));
    return;
  }
  MDArray::ArrayRef<SmartPtr<EqNode>> spread = value->getElements().expand(shape);

  const bool anyValued = parameter && type != Model::VALUE_REAL;
  // Every other destination starts each element from the same value, so an element equal to
  // the one before converts as that one did: its conversion is kept, not made again.
  boost::any lastElement;
  boost::any converted;
  int outcome = 0;
  for (long i = 0; i < selection.size(); ++i) {
    const unsigned at = static_cast<unsigned>(i);
    EqNode* node = selection[at].get();
    boost::any element;
    try {
      element = context->eval(spread[at].get());
    } catch (const std::string& thrown) {
      error(source, "eval error on '" + valueText + "': " + thrown);
      return;
    }
    boost::any own;
    boost::any& destination = anyValued ? own : converted;
    if (anyValued) {
      if (AnyNode* any = dynamic_cast<AnyNode*>(node)) destination = any->getAny();
      // A parameter declared without a Default holds nothing yet: it takes its type's kind.
      if (destination.empty()) destination = emptyOfType(type);
      outcome = anyAssign(destination, element);
    } else if (lastElement.empty() || !sameNumber(element, lastElement)) {
      if (type == Model::VALUE_INTEGER) {
        // An Integer variable takes an integer, kept as a double.
        destination = 0;
      } else {
        // A Real takes the factor of a unit. The conversion reads only the kind of the
        // destination, never the declared unit it would start from: an empty unit serves.
        destination = Mensura::Unit();
      }
      outcome = anyAssign(destination, element);
      lastElement = std::move(element);
    }
    if (outcome == 2) {
      error(source, "'" + valueText + "' is not a valid " + anyTypeName(destination));
      return;
    }
    if (outcome == 1) {
      add(this, makeWarning(source ? source->getFile() : nullptr, source ? source->getLine() : 0,
                            "possible data loss in conversion from '%s' to a %s", valueText.c_str(),
                            anyTypeName(destination)));
    }
    if (device->getKind() == Model::TYPE_SWITCHER) {
      const std::string text =
          destination.type() == typeid(std::string) ? boost::any_cast<std::string>(destination) : std::string();
      if (device->model_->getValidIndex(text) < 0) {
        error(source, "'" + text + "' is not a valid switch for '" + device->model_->getName() + "'");
        return;
      }
    }
    if (anyValued) {
      if (AnyNode* any = dynamic_cast<AnyNode*>(node)) any->setAny(destination);
      if (type == Model::VALUE_INTEGER && node->getValuePtr() && destination.type() == typeid(int)) {
        node->setValue(static_cast<double>(boost::any_cast<int>(destination)));
      }
    } else if (node->getValuePtr()) {
      if (const Mensura::Unit* unit = boost::any_cast<Mensura::Unit>(&destination)) {
        node->setValue(unit->getFactor());
      } else if (destination.type() == typeid(int)) {
        node->setValue(static_cast<double>(boost::any_cast<int>(destination)));
      }
    }
  }
}

}  // namespace KUTA
