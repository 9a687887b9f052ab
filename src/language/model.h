// The one record type of everything the modelling language declares.
#ifndef LANGUAGE_MODEL_H
#define LANGUAGE_MODEL_H

#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/any.hpp>

#include "core/exception.h"
#include "core/named.h"
#include "core/smart_ptr.h"
#include "language/str_node.h"

namespace Mensura {
class Unit;
}

namespace KUTA {

class CalcObject;
class File;
class StrStream;
class SymEquation;

// A built-in type, an attribute or option, a declaration, a context, a top-level entity
// or (as the base of File) a model file. A model owns its declarations, attributes,
// contexts, next alternative and calculation object; base, parent, previous and open
// context are plain references. Models are made with new and deleted by their owner.
// Diagnostics of reading go to the model's ExceptionHolder part.
class Model : public ExceptionHolder, public Named {
public:
  // The flags word: value code, flag bits and kind.
  static constexpr unsigned VALUE_MASK = 0xf;
  static constexpr unsigned VALUE_NONE = 0;
  static constexpr unsigned VALUE_BOOLEAN = 1;      // bool
  static constexpr unsigned VALUE_INTEGER = 2;      // int
  static constexpr unsigned VALUE_REAL = 3;         // double
  static constexpr unsigned VALUE_UNIT = 4;         // Mensura::Unit
  static constexpr unsigned VALUE_TEXT = 5;         // std::string
  static constexpr unsigned VALUE_TEXT_LIST = 6;    // std::vector<std::string>
  static constexpr unsigned VALUE_REAL_VECTOR = 7;  // std::vector<double>
  static constexpr unsigned FLAG_PARAMETER = 0xf0;
  static constexpr unsigned FLAG_OUTER = 0x100;
  static constexpr unsigned FLAG_IN = 0x200;
  static constexpr unsigned FLAG_OUT = 0x400;
  static constexpr unsigned FLAG_INITIAL = 0x800;
  static constexpr unsigned FLAG_FINAL = 0xf00;
  static constexpr unsigned FLAG_GROUP = 0x1000;
  static constexpr unsigned KIND_MASK = 0xf0000;
  static constexpr unsigned TYPE_ATTRIBUTE = 0x10000;
  static constexpr unsigned TYPE_PLUGIN = 0x20000;
  static constexpr unsigned TYPE_SWITCHER = 0x30000;
  static constexpr unsigned TYPE_FOR = 0x40000;
  static constexpr unsigned TYPE_IF = 0x50000;
  static constexpr unsigned TYPE_ELSE = 0x60000;
  static constexpr unsigned TYPE_CASE = 0x70000;
  static constexpr unsigned TYPE_TYPE = 0x80000;
  static constexpr unsigned TYPE_MODEL = 0x90000;
  static constexpr unsigned TYPE_FLOWSHEET = 0xa0000;
  static constexpr unsigned TYPE_OPTIMIZATION = 0xb0000;
  static constexpr unsigned TYPE_ESTIMATION = 0xc0000;
  static constexpr unsigned TYPE_RECONCILIATION = 0xd0000;

  // Section codes: the section of a body being read.
  static constexpr unsigned SECTION_NONE = 0;
  static constexpr unsigned SECTION_OPTIONS = 2;
  static constexpr unsigned SECTION_ATTRIBUTES = 3;
  static constexpr unsigned SECTION_SUBMODELS = 4;
  static constexpr unsigned SECTION_DEVICES = 5;
  static constexpr unsigned SECTION_SET = 6;
  static constexpr unsigned SECTION_GUESS = 7;
  static constexpr unsigned SECTION_SPECIFY = 8;
  static constexpr unsigned SECTION_CONNECTIONS = 9;
  static constexpr unsigned SECTION_PARAMETERS = 10;
  static constexpr unsigned SECTION_VARIABLES = 11;
  static constexpr unsigned SECTION_EQUATIONS = 12;
  static constexpr unsigned SECTION_MINIMIZE = 13;
  static constexpr unsigned SECTION_MAXIMIZE = 14;
  static constexpr unsigned SECTION_FREE = 15;
  static constexpr unsigned SECTION_INITIAL = 16;
  static constexpr unsigned SECTION_ESTIMATE = 17;
  static constexpr unsigned SECTION_EXPERIMENTS = 18;
  static constexpr unsigned SECTION_RECONCILE = 19;

  // A context: the given parent (the enclosing context or null); no default attributes.
  Model(const std::string& name, Model* parent, int flags, File* file, int line);
  // An entity or a declaration: the parent is file; then the default attributes of a
  // Model entity or the default options of a FlowSheet, Optimization, Estimation or
  // Reconciliation. Other kinds get nothing.
  Model(const std::string& name, int flags, File* file, int line);
  // A built-in type or an attribute: no file, line 0, no parent. An attribute gets the
  // starting value of its value code, any other kind the default attributes of a type.
  Model(const std::string& name, int flags);
  // Deletes the declarations, attributes and contexts, then the calculation object and
  // the next alternative (with the rest of its chain).
  virtual ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  unsigned getKind() const { return flags_ & KIND_MASK; }
  unsigned getFlags() const { return flags_; }
  int getIndex() const { return index_; }
  void setIndex(int index) { index_ = index; }
  Model* getParent() const { return parent_; }
  Model* getNext() const { return next_; }
  Model* getPrevious() const { return previous_; }
  Model* getBase() const { return base_; }
  // An independent copy of the value; empty when there is none.
  boost::any getValue() const { return value_; }
  // Replaces the value, without conversion or check (attribute assignment decides).
  void setValue(const boost::any& value) { value_ = value; }
  StrNode* getExpression() const { return expression_.get(); }
  void setExpression(StrNode* expression) { expression_ = expression; }
  const std::vector<SmartPtr<StrNode>>* getDimensions() const { return &dimensions_; }
  // Replaces the dimension list by a copy of dimensions.
  void setDimensions(const std::vector<SmartPtr<StrNode>>& dimensions) { dimensions_ = dimensions; }
  CalcObject* getCalcObject() const { return calcObject_; }

  // The context being read, into which equations and nested contexts go; null when none.
  Model* getOpenContext() const { return openContext_; }
  void setOpenContext(Model* context) { openContext_ = context; }
  int getSection() const { return section_; }
  void setSection(int section) { section_ = section; }
  const std::string& getInitialStateFile() const { return initialStateFile_; }
  void setInitialStateFile(const std::string& name) { initialStateFile_ = name; }

  // Appends a context opened directly in this model or context; the model takes it.
  void addContext(Model* context) { contexts_.push_back(context); }
  // Makes alternative the next of this context (else of an if, next case) and this its
  // previous; the model takes it. A next held before is deleted.
  void setNext(Model* alternative);

  Model* const* declarationsBegin() const { return declarations_.data(); }
  Model* const* declarationsEnd() const { return declarations_.data() + declarations_.size(); }
  Model* const* attributesBegin() const { return attributes_.data(); }
  Model* const* attributesEnd() const { return attributes_.data() + attributes_.size(); }
  Model* const* contextsBegin() const { return contexts_.data(); }
  Model* const* contextsEnd() const { return contexts_.data() + contexts_.size(); }
  using EquationList = std::vector<SmartPtr<SymEquation>>;
  using NodeList = std::vector<SmartPtr<StrNode>>;
  const SmartPtr<SymEquation>* equationsBegin() const { return listBegin(equations_); }
  const SmartPtr<SymEquation>* equationsEnd() const { return listEnd(equations_); }
  const SmartPtr<SymEquation>* specificationsBegin() const { return listBegin(specifications_); }
  const SmartPtr<SymEquation>* specificationsEnd() const { return listEnd(specifications_); }
  const SmartPtr<SymEquation>* initialConditionsBegin() const { return listBegin(initialConditions_); }
  const SmartPtr<SymEquation>* initialConditionsEnd() const { return listEnd(initialConditions_); }
  const SmartPtr<StrNode>* connectionsBegin() const { return listBegin(connections_); }
  const SmartPtr<StrNode>* connectionsEnd() const { return listEnd(connections_); }
  const SmartPtr<SymEquation>* minimizeBegin() const { return listBegin(minimize_); }
  const SmartPtr<SymEquation>* minimizeEnd() const { return listEnd(minimize_); }
  const SmartPtr<SymEquation>* maximizeBegin() const { return listBegin(maximize_); }
  const SmartPtr<SymEquation>* maximizeEnd() const { return listEnd(maximize_); }
  const SmartPtr<SymEquation>* inequalitiesBegin() const { return listBegin(inequalities_); }
  const SmartPtr<SymEquation>* inequalitiesEnd() const { return listEnd(inequalities_); }
  const SmartPtr<StrNode>* freeBegin() const { return listBegin(freeVariables_); }
  const SmartPtr<StrNode>* freeEnd() const { return listEnd(freeVariables_); }
  const SmartPtr<StrNode>* estimateBegin() const { return listBegin(estimates_); }
  const SmartPtr<StrNode>* estimateEnd() const { return listEnd(estimates_); }
  const SmartPtr<StrNode>* experimentsBegin() const { return listBegin(experiments_); }
  const SmartPtr<StrNode>* experimentsEnd() const { return listEnd(experiments_); }
  const SmartPtr<StrNode>* reconcileBegin() const { return listBegin(reconciled_); }
  const SmartPtr<StrNode>* reconcileEnd() const { return listEnd(reconciled_); }
  const SmartPtr<StrNode>* reconciliationFreeBegin() const { return listBegin(reconciliationFree_); }
  const SmartPtr<StrNode>* reconciliationFreeEnd() const { return listEnd(reconciliationFree_); }

  // The section lists that the statement readers fill.
  NodeList& loopVariables() { return loopVariables_; }
  NodeList& connections() { return connections_; }
  NodeList& setEntries() { return setEntries_; }
  NodeList& guessEntries() { return guessEntries_; }
  NodeList& freeVariables() { return freeVariables_; }
  NodeList& estimates() { return estimates_; }
  NodeList& experiments() { return experiments_; }
  NodeList& reconciled() { return reconciled_; }
  NodeList& reconciliationFree() { return reconciliationFree_; }
  EquationList& specifications() { return specifications_; }
  EquationList& initialConditions() { return initialConditions_; }
  EquationList& minimize() { return minimize_; }
  EquationList& maximize() { return maximize_; }

  // The first own attribute of that exact name, else the same search up the base chain;
  // null when none is found. The option lookup of the whole engine.
  Model* getAttribute(const std::string& name) const;
  // The first own declaration of that exact name; the base is not searched.
  Model* getDeclaration(const std::string& name) const;
  // Gives the first own attribute of that name a copy of value. Without one, reports
  // "'%s' invalid attribute type" at line 1 of this model's file and changes nothing.
  void setAttribute(const std::string& name, const boost::any& value);
  // Appends an attribute with its index; the model takes it.
  void addAttribute(Model* attribute);
  // Reports a name that clashes with a type or item reachable from this model's file,
  // or with an earlier declaration, then appends the declaration all the same.
  void addDeclaration(Model* declaration);
  // Sets the base named after `as` and takes its value code; a Plugin or Switcher base
  // also gives its kind (and a Plugin base the group flag). A second base, or a base that
  // would make the chain of bases circular, is refused with an error.
  void setBase(Model* base);
  // Appends a diagnostic to this model's holder; an error also counts on the errors of
  // the file it names (File::tooManyErrors), so that a reader can stop at their bound.
  void addException(const SmartPtr<Exception>& e);
  // True when this model, one of its declarations (depth first) or one of its attributes
  // (option groups and their members) holds an error (a warning).
  bool hasErrors() const;
  bool hasWarnings() const;
  // Prints an expression node read in this model as model text, and as a LaTeX formula
  // (language/expression_printer.h).
  virtual std::string str(const StrNode* node) const;
  std::string str2Latex(const StrNode* node) const;
  // The constant value of an expression read in this model (language/const_evaluation.h).
  // Throws SmartPtr<Exception> for a construct that is no constant, and the algebra's
  // std::string for a failed operation.
  boost::any evaluate(const StrNode* node) const;
  // Evaluates expression and stores it, converted, into the attribute name of this model;
  // flags is 0 or FLAG_FINAL. Every fault becomes a diagnostic of this model
  // (language/attribute_assignment.cpp).
  void assignAttribute(const std::string& name, StrNode* expression, unsigned flags);
  // With the stream on a section keyword of that code: closes an open context, makes the
  // section current when this kind of model accepts it, reports it otherwise, and
  // consumes the keyword (language/section_rules.cpp).
  void checkSection(StrStream& stream, unsigned code);
  // Stores a read equation in the open context, or in this model when none is open: an
  // '=' equation in the equations, a comparison (>, >=, <, <=) in the inequalities,
  // naming it "Equation N" or "Inequation N" when it has no name. An inequality outside
  // an Optimization is reported and stored. An equation without expression, or with
  // another root, is not stored.
  virtual void addEquation(SymEquation* equation);
  // True when other lies on this model's chain of bases (this model not included); a
  // null other is met at the end of the chain.
  bool isDerivedFrom(const Model* other) const;
  // Walks a member path (declaration references with members, base references) from this
  // model; returns the model where the path ends and sets *rest to the node left over
  // (null when the path ended at a declaration). Null when an index or base is missing.
  Model* resolveReference(StrNode* node, StrNode** rest);
  // For a model of kind Plugin without one: makes its calculation object, attaches the
  // plug-in driver and creates the plug-in instance. The diagnostic thrown when no driver
  // is found reaches the caller; the object stays with the model.
  void createCalcObject();
  // With an open *context: reports "section changed inside of a context", deletes the
  // context and sets *context to null.
  void discardContext(Model** context, StrStream& stream);

  // The expression parser (language/expression_parser.cpp). Each reader starts on the
  // stream's current token, leaves the stream on the first token it did not use and never
  // consumes a closing ';'. Names resolve while they are read; every fault becomes an
  // error in this model's diagnostics and reading goes on. Level 20 reads a full
  // expression (ranges included); a level reads only the operators of higher codes.
  SmartPtr<StrNode> readExpression(StrStream& stream, int level);
  // A parenthesised group, a function call or a "not" expression; empty, with no token
  // used, for anything else.
  SmartPtr<StrNode> readFunction(StrStream& stream);
  // A literal, an array literal, "time", a loop variable or a reference.
  SmartPtr<StrNode> readPrimary(StrStream& stream);
  // A reference resolved in scope: a declaration (with indexes and members), a plug-in
  // method, a name found in scope's base, or an attribute. Reader receives the
  // diagnostics, gives the file of the nodes and reads the index expressions. An unknown
  // name is reported and used when report is true, left alone otherwise.
  SmartPtr<StrNode> readReference(Model* scope, StrStream& stream, Model* reader, bool report);
  // A declaration reference (members and base hops only) that also writes the path after
  // its first name to path: "(" for an index list, "." and the name for a member. An
  // unknown name gives empty and is not used.
  SmartPtr<StrNode> readNamedReference(Model* scope, StrStream& stream, Model* reader, std::ostream& path);
  // One entry of OPTIONS or ATTRIBUTES, or of a nested list, owned by this model:
  // ["final"] name "=" expression, or name "(" nested list ")".
  void readAttribute(StrStream& stream);
  // "(" entry {"," entry} ")" when the token is "("; nothing otherwise.
  void readAttributeList(StrStream& stream);
  // One EXPERIMENTS entry: "file" [weight ["test" | "fit"]], stored in the experiments.
  void readExperiment(StrStream& stream);

  // The statement readers (language/statement_readers.cpp, language/case_reader.cpp).
  // Each starts on the first token of one statement of a body and stops before its
  // closing ';', which the body reader demands. Every fault becomes a diagnostic of this
  // model and reading goes on.
  //
  // ["name"] left "=" right, or a comparison (>, >=, <, <=) alone: a new equation with
  // count 0 that the caller takes, at this model's file and the line of its first token.
  // Without expression when the text ended before its left side.
  virtual SymEquation* readEquation(StrStream& stream);
  // A SPECIFY entry: an equation appended to the specifications.
  void readSpecification(StrStream& stream);
  // ["name"] expression, appended to the MINIMIZE (minimize true) or MAXIMIZE objectives.
  void readObjective(StrStream& stream, bool minimize);
  // A FREE entry of an Optimization: operand ["(" {"Default" "="} ")"].
  void readOptimizationFree(StrStream& stream);
  // A FREE entry of a Reconciliation: a declaration reference named by its written path.
  void readReconciliationFree(StrStream& stream);
  // reference [start [lower [upper ['unit']]]], the numbers chained as right children.
  void readEstimate(StrStream& stream);
  // reference [start], named by its written path.
  void readReconcile(StrStream& stream);
  // source "to" target, stored as an '=' node (left the target, right the source).
  void readConnection(StrStream& stream);
  // target "=" value, stored as an '=' node in the SET or GUESS entries.
  void readSet(StrStream& stream);
  void readGuess(StrStream& stream);
  // Stores an INITIAL equation in the open context, or in this model when none is open,
  // naming it "Initial Eq N" when it has no name; anything but an '=' equation is
  // reported and dropped. The model takes its own reference when it keeps it.
  void addInitialCondition(SymEquation* equation);
  // "case" "text" ":" — opens a case context on switcher (null allowed): the first case of
  // a switch in the open context, a further one as the next alternative of the open case.
  void readCase(StrStream& stream, Model* switcher, bool first);
  // Reports text when switcher has a Valid list that does not hold it.
  void checkSwitchValue(Model* switcher, const std::string& text, StrStream& stream);
  // The 0-based position of text in this Switcher's Valid list (found up the base chain),
  // or -1 when absent or when there is no Valid list.
  int getValidIndex(const std::string& text) const;

  // The body reader (language/body_reader.cpp): reads the rest of this item from the
  // token after its name — the base clause "as" Base [attribute list], then for an entity
  // its sections up to "end", for a type or declaration (isType) its ';'. The stream is
  // left on the first token after the body.
  void readBody(StrStream& stream, bool isType);
  // One declaration of SUBMODELS, DEVICES, VARIABLES (isParameter false) or PARAMETERS:
  // modifiers, name, dimensions and base clause, added to this model
  // (language/declaration_reader.cpp).
  virtual void readDeclaration(bool isParameter, StrStream& stream);

  // The unit of measurement of an expression read in this model (language/unit_check.cpp).
  // Context is the entity whose expression is checked and is passed on unchanged. The
  // first incompatibility or unit-less node throws a SmartPtr<Exception> (a warning or
  // an error) and ends the computation.
  virtual Mensura::Unit unit(const StrNode* node, Model* context);
  // Computes owner's unit of every SET, GUESS, equation, SPECIFY, INITIAL, objective and
  // inequality tree of this model or context, of its when conditions, of its nested
  // contexts and of its alternatives; every diagnostic goes to owner's holder.
  void checkUnits(Model* owner);

protected:
  // Deletes the declarations and the attributes (a File does so when it is cleared).
  void deleteDeclarationsAndAttributes();

private:
  template <class T>
  static const T* listBegin(const std::vector<T>& v) {
    return v.data();
  }
  template <class T>
  static const T* listEnd(const std::vector<T>& v) {
    return v.data() + v.size();
  }
  bool holdsDiagnostic(bool (ExceptionHolder::*test)() const) const;
  // Default attributes and options; see model_defaults.cpp.
  void addTypeDefaults();
  void addEntityDefaults();
  void setStartingValue();

  unsigned flags_;
  int index_;
  boost::any value_;
  Model* base_;
  std::vector<Model*> declarations_;
  // The first declaration of each name, so that reading a model with many declarations
  // stays linear.
  std::unordered_map<std::string, Model*> declarationIndex_;
  std::vector<Model*> attributes_;
  NodeList dimensions_;
  EquationList equations_;
  EquationList specifications_;
  EquationList initialConditions_;
  NodeList loopVariables_;
  NodeList connections_;
  NodeList setEntries_;
  NodeList guessEntries_;
  std::vector<Model*> contexts_;
  Model* next_;
  Model* previous_;
  SmartPtr<StrNode> expression_;
  Model* parent_;
  Model* openContext_;
  int section_;
  std::string initialStateFile_;
  EquationList minimize_;
  EquationList maximize_;
  EquationList inequalities_;
  NodeList freeVariables_;
  NodeList estimates_;
  NodeList experiments_;
  NodeList reconciled_;
  NodeList reconciliationFree_;
  CalcObject* calcObject_;
};

}  // namespace KUTA

#endif
