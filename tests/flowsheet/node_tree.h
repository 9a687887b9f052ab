// Expression trees for the tests, written as prefix text: "(+ x (sin y) 2.5)".
#ifndef TESTS_FLOWSHEET_NODE_TREE_H
#define TESTS_FLOWSHEET_NODE_TREE_H

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"

// Builds trees over named variables: a name is a NODE_VARIABLE shared by every tree of the
// builder; a number is a real constant; "(op a b ...)" applies an operator:
//   + - * / ^ with two operands (+ - * also left-fold more operands into a left-deep chain),
//   neg not sign round abs sqrt sin cos tan asin acos atan exp ln log tanh cosh sinh coth
//   with one, and or > >= < <= == eq with two, sum prod min max with one or more (argument
//   chains), "(code N a b)" a node of code N with up to two children.
class NodeTree {
public:
  ~NodeTree() { clear(); }

  KUTA::VarNode* var(const std::string& name) {
    SmartPtr<KUTA::VarNode>& v = vars_[name];
    if (!v) v = KUTA::VarNode::makeVariable();
    return v.get();
  }
  void set(const std::string& name, double value) { var(name)->setValue(value); }

  SmartPtr<KUTA::EqNode> parse(const std::string& text) {
    std::istringstream in(text);
    SmartPtr<KUTA::EqNode> node = read(in);
    std::string rest;
    if (in >> rest) throw std::runtime_error("trailing text in " + text);
    return node;
  }

  // Cuts the variable-derivative pairs so that the variables are freed.
  void clear() {
    for (auto& entry : vars_) {
      if (KUTA::EqNode* d = entry.second->rightNode()) d->setLeft(nullptr);
    }
    vars_.clear();
  }

private:
  static std::string token(std::istream& in) {
    std::string t;
    char c;
    while (in.get(c)) {
      if (c == '(' || c == ')') {
        if (t.empty()) return std::string(1, c);
        in.unget();
        return t;
      }
      if (c == ' ' || c == '\n' || c == '\t') {
        if (!t.empty()) return t;
        continue;
      }
      t += c;
    }
    return t;
  }

  SmartPtr<KUTA::EqNode> read(std::istream& in) {
    std::string t = token(in);
    if (t.empty()) throw std::runtime_error("unexpected end");
    if (t == "(") return readApply(in);
    char* end = nullptr;
    double x = std::strtod(t.c_str(), &end);
    if (*end == '\0') return KUTA::EqNode::makeReal(x);
    return var(t);
  }

  SmartPtr<KUTA::EqNode> readApply(std::istream& in) {
    std::string op = token(in);
    int code = -1;
    if (op == "code") code = std::atoi(token(in).c_str());
    std::vector<SmartPtr<KUTA::EqNode>> args;
    for (;;) {
      std::streampos at = in.tellg();
      std::string t = token(in);
      if (t == ")") break;
      if (t.empty()) throw std::runtime_error("missing )");
      in.seekg(at);
      args.push_back(read(in));
    }
    using namespace KUTA;
    static const std::map<std::string, int> unary = {
        {"neg", NODE_NEGATE}, {"not", NODE_NOT},   {"sign", NODE_SIGN}, {"round", NODE_ROUND}, {"abs", NODE_ABS},
        {"sqrt", NODE_SQRT},  {"sin", NODE_SIN},   {"cos", NODE_COS},   {"tan", NODE_TAN},     {"asin", NODE_ASIN},
        {"acos", NODE_ACOS},  {"atan", NODE_ATAN}, {"exp", NODE_EXP},   {"ln", NODE_LN},       {"log", NODE_LOG},
        {"tanh", NODE_TANH},  {"cosh", NODE_COSH}, {"sinh", NODE_SINH}, {"coth", NODE_COTH}};
    static const std::map<std::string, int> binary = {
        {"+", NODE_PLUS},      {"-", NODE_MINUS},    {"*", NODE_TIMES},   {"/", NODE_DIVIDE},
        {"^", NODE_POWER},     {"and", NODE_AND},    {"or", NODE_OR},     {">", NODE_GREATER},
        {">=", NODE_GREATER_EQUAL}, {"<", NODE_LESS}, {"<=", NODE_LESS_EQUAL}, {"==", NODE_EQUAL},
        {"eq", NODE_EQUATION}};
    static const std::map<std::string, int> chains = {
        {"sum", NODE_SUM}, {"sumt", NODE_SUMT}, {"prod", NODE_PROD}, {"prodt", NODE_PRODT},
        {"min", NODE_MIN}, {"max", NODE_MAX}};
    if (code >= 0) {
      return new EqNode(code, args.size() > 0 ? args[0].get() : nullptr, args.size() > 1 ? args[1].get() : nullptr);
    }
    if (unary.count(op)) {
      if (args.size() != 1) throw std::runtime_error(op + " takes one operand");
      return new EqNode(unary.at(op), args[0].get(), nullptr);
    }
    if (binary.count(op)) {
      if (args.size() < 2) throw std::runtime_error(op + " takes two operands");
      SmartPtr<EqNode> node = new EqNode(binary.at(op), args[0].get(), args[1].get());
      for (size_t i = 2; i < args.size(); ++i) node = new EqNode(binary.at(op), node.get(), args[i].get());
      return node;
    }
    if (chains.count(op)) return chain(chains.at(op), args);
    throw std::runtime_error("unknown operator " + op);
  }

public:
  // A node of code over the arguments: the first as left child, the others along the chain.
  static SmartPtr<KUTA::EqNode> chain(int code, const std::vector<SmartPtr<KUTA::EqNode>>& args) {
    SmartPtr<KUTA::EqNode> next;
    for (size_t i = args.size(); i-- > 1;) next = new KUTA::EqNode(code, args[i].get(), next.get());
    return new KUTA::EqNode(code, args.empty() ? nullptr : args[0].get(), next.get());
  }

private:
  std::map<std::string, SmartPtr<KUTA::VarNode>> vars_;
};

#endif
