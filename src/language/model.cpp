// Model entities: ownership, lookups, redeclaration check, bases and equation storage.
#include "language/model.h"

#include "core/delete_all_and_clear.h"
#include "language/sym_equation.h"
#include "language/calc_object.h"
#include "language/file.h"
#include "language/str_stream.h"
#include "language/text_utils.h"

namespace KUTA {

// Each pointer starts null and index and section start at 0, so a context has no base,
// alternatives, open context or calculation object until its reader sets them; no defaults are
// added here.
Model::Model(const std::string& name, Model* parent, int flags, File* file, int line)
    : Named(name, file, line),
      flags_(static_cast<unsigned>(flags)),
      index_(0),
      base_(nullptr),
      next_(nullptr),
      previous_(nullptr),
      parent_(parent),
      openContext_(nullptr),
      section_(0),
      calcObject_(nullptr) {}

// The file is passed as the parent too, so a top-level entity or declaration reports its file as
// its parent.
Model::Model(const std::string& name, int flags, File* file, int line) : Model(name, file, flags, file, line) {
  addEntityDefaults();
}

Model::Model(const std::string& name, int flags) : Model(name, nullptr, flags, nullptr, 0) {
  // getKind reads the flags set by the delegated constructor, so this branch has to come after it.
  if (getKind() == TYPE_ATTRIBUTE) {
    setStartingValue();
  } else {
    addTypeDefaults();
  }
}

// Deleting next_ runs its destructor, which deletes its own next_ in turn, so the whole chain of
// alternatives after this one goes with it.
Model::~Model() {
  declarationIndex_.clear();
  deleteAllAndClear(declarations_);
  deleteAllAndClear(attributes_);
  deleteAllAndClear(contexts_);
  delete calcObject_;
  calcObject_ = nullptr;
  delete next_;
  next_ = nullptr;
}

void Model::deleteDeclarationsAndAttributes() {
  // The index is emptied together with the list, so getDeclaration never returns a deleted model.
  // Contexts, equations and the calculation object are kept.
  declarationIndex_.clear();
  deleteAllAndClear(declarations_);
  deleteAllAndClear(attributes_);
}

void Model::setNext(Model* alternative) {
  // Without this check, passing the current next would delete it and then store the freed pointer.
  // A null alternative only deletes the current next.
  if (alternative == next_) return;
  delete next_;
  next_ = alternative;
  if (next_) next_->previous_ = this;
}

// Own attributes are searched before each base's, so an attribute redefined in a model hides the
// base's attribute of the same name.
Model* Model::getAttribute(const std::string& name) const {
  // The chain of bases has no cycle: setBase refuses one.
  for (const Model* m = this; m; m = m->base_) {
    for (Model* a : m->attributes_) {
      if (a->getName() == name) return a;
    }
  }
  return nullptr;
}

Model* Model::getDeclaration(const std::string& name) const {
  // The index keeps the first declaration of a name: a duplicate appended later is in
  // declarations_ but is never found here.
  const auto found = declarationIndex_.find(name);
  return found == declarationIndex_.end() ? nullptr : found->second;
}

void Model::setAttribute(const std::string& name, const boost::any& value) {
  // Only this model's own attributes are searched, not the base chain that getAttribute walks.
  for (Model* a : attributes_) {
    if (a->getName() == name) {
      a->value_ = value;
      return;
    }
  }
  addException(makeError(getFile(), 1, "'%s' invalid attribute type", name.c_str()));
}

void Model::addAttribute(Model* attribute) {
  // The index is the attribute's position, so the third attribute added gets 2.
  attribute->index_ = static_cast<int>(attributes_.size());
  attributes_.push_back(attribute);
}

void Model::addDeclaration(Model* declaration) {
  const std::string& name = declaration->getName();
  // Through the file this also finds built-in types and the items of used files; built-in types
  // have no file, so they get no "previously declared" note.
  Model* found = getFile() ? getFile()->findModel(name) : nullptr;
  if (!found) found = getDeclaration(name);
  if (found) {
    addException(makeError(declaration->getFile(), declaration->getLine(), "'%s' already declared", echoed(name).c_str()));
    if (found->getFile()) {
      addException(makeError(found->getFile(), found->getLine(), "'%s' previously declared here",
                             echoed(found->getName()).c_str()));
    }
  }
  // Appended even after a clash so positions stay dense; declaration references store this index
  // and resolveReference looks it up.
  declaration->index_ = static_cast<int>(declarations_.size());
  declarations_.push_back(declaration);
  declarationIndex_.emplace(name, declaration);
}

void Model::setBase(Model* base) {
  if (!base) return;
  if (base_) {
    addException(makeError(getFile(), getLine(), "cannot add '%s' as a base because a base was already defined",
                           base->getName().c_str()));
    return;
  }
  // A model on its own chain of bases would send every lookup round for ever.
  for (const Model* m = base; m; m = m->base_) {
    if (m == this) {
      addException(makeError(getFile(), getLine(), "'%s' cannot be a base of '%s': the chain of bases would be circular",
                             base->getName().c_str(), getName().c_str()));
      return;
    }
  }
  base_ = base;
  // The base's value code is ORed into the flags, not substituted for them.
  flags_ |= base->flags_ & VALUE_MASK;
  const unsigned kind = base->getKind();
  if (kind == TYPE_PLUGIN || kind == TYPE_SWITCHER) {
    // FLAG_PARAMETER covers four bits, so any of them passes; the kind still changes after the
    // error.
    if (!(flags_ & FLAG_PARAMETER)) {
      addException(makeError(getFile(), getLine(), "'%s' is a valid base only for parameters", base->getName().c_str()));
    }
    if (kind == TYPE_PLUGIN) flags_ |= FLAG_GROUP;
    flags_ = (flags_ & ~KIND_MASK) | kind;
  }
}

// A pointer to member lets one depth-first walk serve both hasErrors and hasWarnings; contexts are
// not walked.
bool Model::holdsDiagnostic(bool (ExceptionHolder::*test)() const) const {
  if ((this->*test)()) return true;
  for (const Model* d : declarations_) {
    if (d->holdsDiagnostic(test)) return true;
  }
  // Members of option groups keep the diagnostics of their assignments in their own
  // holders; an error there must not pass unseen behind the default value.
  for (const Model* a : attributes_) {
    if (a->holdsDiagnostic(test)) return true;
  }
  return false;
}

void Model::addException(const SmartPtr<Exception>& e) {
  // The count goes to the file the error names, which may differ from this model's file.
  if (e && e->getLevel() == Exception::Error && e->getFile()) e->getFile()->countError();
  ExceptionHolder::addException(e);
}

bool Model::hasErrors() const { return holdsDiagnostic(&ExceptionHolder::hasErrors); }

bool Model::hasWarnings() const { return holdsDiagnostic(&ExceptionHolder::hasWarnings); }

void Model::addEquation(SymEquation* equation) {
  if (!equation || !equation->getExpression()) return;
  Model* target = openContext_ ? openContext_ : this;
  const StrNode* root = equation->getExpression();
  const int code = root->getType();
  if (code == NODE_EQUATION) {
    if (equation->getName().empty()) {
      // Numbers come from the target list's size, so an unnamed equation after two stored ones
      // becomes "Equation 3".
      equation->setName("Equation " + std::to_string(target->equations_.size() + 1));
    }
    target->equations_.push_back(equation);
  } else if (code >= NODE_GREATER && code <= NODE_LESS_EQUAL) {
    // The kind checked is this model's, not the open context's.
    if (getKind() != TYPE_OPTIMIZATION) {
      addException(
          makeError(root->getFile(), root->getLine(), "inequalities are valid only for 'Optimization' problems"));
    }
    if (equation->getName().empty()) {
      equation->setName("Inequation " + std::to_string(target->inequalities_.size() + 1));
    }
    target->inequalities_.push_back(equation);
  }
}

bool Model::isDerivedFrom(const Model* other) const {
  // The walk starts at the base, so a model is not derived from itself.
  for (const Model* m = base_;; m = m->base_) {
    if (m == other) return true;
    if (!m) return false;
    if (m->base_ == m) return true;
  }
}

// Declaration index 2 with a left child at index 0 moves to declarations_[2], then returns its
// declarations_[0] with *rest null.
Model* Model::resolveReference(StrNode* node, StrNode** rest) {
  Model* m = this;
  StrNode* n = node;
  for (;;) {
    *rest = n;
    if (!m || !n) return m;
    if (n->getType() == NODE_DECLARATION) {
      const int i = n->getIndex();
      if (i < 0 || static_cast<std::size_t>(i) >= m->declarations_.size()) return nullptr;
      Model* d = m->declarations_[static_cast<std::size_t>(i)];
      if (!n->getLeft()) {
        *rest = nullptr;
        return d;
      }
      m = d;
      n = n->getLeft();
    } else if (n->getType() == NODE_BASE) {
      n = n->getLeft();
      // A missing base makes the next pass return null with *rest on the node after the base hop.
      m = m->base_;
    } else {
      return m;
    }
  }
}

void Model::createCalcObject() {
  if (getKind() != TYPE_PLUGIN || calcObject_) return;
  calcObject_ = new CalcObject(this);
  // If loading the driver throws, calcObject_ is already set, so a later call does not retry.
  calcObject_->loadDriver();
  calcObject_->create();
}

void Model::discardContext(Model** context, StrStream& stream) {
  if (!*context) return;
  addException(makeError(getFile(), stream.getLine(), "section changed inside of a context"));
  // Deleting the context also deletes its chain of alternatives.
  delete *context;
  *context = nullptr;
}

}  // namespace KUTA
