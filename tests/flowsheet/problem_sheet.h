// A FlowSheet with named scalar variables and parameters and equations registered by hand,
// as the expansion would leave it, for the consistency-check tests.
#ifndef TESTS_FLOWSHEET_PROBLEM_SHEET_H
#define TESTS_FLOWSHEET_PROBLEM_SHEET_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/model.h"

// FlowSheet <name> (with the options "Dynamic" true, "InitialFile" "" and "Integration"
// "original", as a FlowSheet model has by default) declaring one Real per
// variable and one Real parameter per parameter name, each device holding one value node.
class ProblemSheet {
public:
  using Node = SmartPtr<KUTA::EqNode>;

  ProblemSheet(const std::string& name, const std::vector<std::string>& variables,
               const std::vector<std::string>& parameters = {}) {
    using KUTA::Model;
    real_.reset(new Model("Real", static_cast<int>(Model::TYPE_TYPE | Model::VALUE_REAL)));
    model_.reset(new Model(name, static_cast<int>(Model::TYPE_FLOWSHEET), nullptr, 40));
    // The options a FlowSheet model gets by default that the check reads.
    addOption("Dynamic", Model::VALUE_BOOLEAN, true);
    addOption("InitialFile", Model::VALUE_TEXT, std::string());
    addOption("Integration", Model::VALUE_TEXT, std::string("original"));
    for (const std::string& v : variables) declare(v, 0);
    for (const std::string& p : parameters) declare(p, Model::FLAG_PARAMETER);
    fs.reset(new KUTA::FlowSheet(model_.get()));
    for (const std::string& v : variables) {
      KUTA::VarNode* node = fill(v, false);
      fs->addVariable(node);
    }
    for (const std::string& p : parameters) fill(p, true);
    fs->setExpanded(true);
  }
  ~ProblemSheet() { fs.reset(); }

  KUTA::VarNode* operator[](const std::string& name) const { return nodes_.at(name); }
  KUTA::VarNode* d(const std::string& name) const { return nodes_.at(name)->getDerivative(); }
  void option(const std::string& name, const boost::any& value) { model_->setAttribute(name, value); }
  KUTA::Model* model() const { return model_.get(); }

  // Registers left = right as an equation, a specification or an initial condition.
  KUTA::EqNode* equation(const Node& left, const Node& right) { return add(fs->getEquationList(), left, right); }
  KUTA::EqNode* specification(const Node& left, const Node& right) {
    return add(fs->getSpecificationList(), left, right);
  }
  KUTA::EqNode* initial(const Node& left, const Node& right) {
    return add(fs->getInitialConditionList(), left, right);
  }

  static Node op(int code, const Node& left, const Node& right = Node()) {
    return new KUTA::EqNode(code, left.get(), right.get());
  }
  static Node num(double value) { return KUTA::EqNode::makeReal(value); }

  std::unique_ptr<KUTA::FlowSheet> fs;

private:
  void addOption(const char* name, unsigned code, const boost::any& value) {
    KUTA::Model* option = new KUTA::Model(name, static_cast<int>(KUTA::Model::TYPE_ATTRIBUTE | code));
    option->setValue(value);
    model_->addAttribute(option);
  }
  void declare(const std::string& name, unsigned flags) {
    KUTA::Model* d = new KUTA::Model(name, static_cast<int>(flags), nullptr, 41);
    d->setBase(real_.get());
    model_->addDeclaration(d);
  }
  KUTA::VarNode* fill(const std::string& name, bool parameter) {
    KUTA::Device* device = fs->findChild(name);
    device->getValues() = KUTA::Device::Nodes(std::vector<long>{1});
    KUTA::VarNode* v = parameter ? KUTA::VarNode::makeParameter() : KUTA::VarNode::makeVariable();
    device->getValues()[0u] = v;
    if (!parameter) {
      device->getDerivatives() = KUTA::Device::Nodes(std::vector<long>{1});
      device->getDerivatives()[0u] = v->getDerivative();
    }
    nodes_[name] = v;
    return v;
  }
  KUTA::EqNode* add(std::vector<KUTA::EqNode*>& list, const Node& left, const Node& right) {
    Node e = op(KUTA::NODE_EQUATION, left, right);
    equations_.push_back(e);
    list.push_back(e.get());
    return e.get();
  }

  std::unique_ptr<KUTA::Model> real_;
  std::unique_ptr<KUTA::Model> model_;
  std::map<std::string, KUTA::VarNode*> nodes_;
  std::vector<Node> equations_;
};

#endif
