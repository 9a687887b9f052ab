// Nonlinear programs over hand-built equation trees, for the problem and solver-front tests.
#ifndef TESTS_SOLVER_NLP_FIXTURE_H
#define TESTS_SOLVER_NLP_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "solver/nla.h"
#include "solver/nlp.h"
#include "solver/problem_fixture.h"

// A variable: its name, start value and bounds.
struct Unknown {
  std::string name;
  double start;
  double lower = -1e20;
  double upper = 1e20;
};

// Objectives, equalities and inequalities written as trees (ProblemTree syntax) over one list
// of unknowns, in the given order; withSets false gives an NLP without any set. Problem is
// KUTA::NLP or a class derived from it that takes the owner.
template <class Problem>
struct BasicTreeNLP {
  BasicTreeNLP(const std::vector<std::string>& objectives, const std::vector<std::string>& equalities,
          const std::vector<std::string>& inequalities, const std::vector<Unknown>& unknowns,
          KUTA::FlowSheet* owner = nullptr, bool withSets = true)
      : nlp(owner) {
    for (const Unknown& u : unknowns) {
      t.set(u.name, u.start);
      t.var(u.name)->setLower(u.lower);
      t.var(u.name)->setUpper(u.upper);
      nodes.push_back(t.var(u.name));
    }
    if (!withSets) return;
    nlp.setEquationSets(set(objectives, owner), set(equalities, owner), set(inequalities, owner));
  }
  double value(const std::string& name) { return *t.var(name)->getActiveValue(); }
  std::vector<double> values() {
    std::vector<double> v;
    for (KUTA::EqNode* n : nodes) v.push_back(*n->getActiveValue());
    return v;
  }

  ProblemTree t;
  std::vector<KUTA::EqNode*> nodes;
  std::vector<SmartPtr<KUTA::EqNode>> trees;
  Problem nlp;

private:
  KUTA::NLA* set(const std::vector<std::string>& equations, KUTA::FlowSheet* owner) {
    KUTA::NLA* nla = new KUTA::NLA(owner, false);
    for (const std::string& e : equations) {
      trees.push_back(t.tree(e));
      nla->addEquation(trees.back().get());
    }
    nla->addVariables(nodes.data(), nodes.data() + nodes.size());
    return nla;
  }
};

using TreeNLP = BasicTreeNLP<KUTA::NLP>;

// Hock-Schittkowski 71 from (1, 5, 5, 1); productSign ">=" or "<=" writes the product
// constraint as x1 x2 x3 x4 >= 25 or as 25 <= x1 x2 x3 x4.
inline TreeNLP hs071(const std::string& productSign) {
  const std::string product = "(* x1 x2 x3 x4)";
  const std::string constraint = productSign == ">=" ? "(>= " + product + " 25)" : "(<= 25 " + product + ")";
  return TreeNLP({"(+ (* x1 x4 (+ x1 x2 x3)) x3)"},
                 {"(eq (+ (^ x1 2) (^ x2 2) (^ x3 2) (^ x4 2)) 40)"}, {constraint},
                 {{"x1", 1, 1, 5}, {"x2", 5, 1, 5}, {"x3", 5, 1, 5}, {"x4", 1, 1, 5}});
}

#endif
