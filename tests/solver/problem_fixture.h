// Hand-built equation trees and a finite-difference check of problem Jacobians.
#ifndef TESTS_SOLVER_PROBLEM_FIXTURE_H
#define TESTS_SOLVER_PROBLEM_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "flowsheet/device_fixture.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/node_tree.h"
#include "language/file.h"
#include "language/work_space.h"
#include "solver/dense_matrix.h"
#include "solver/matrix.h"
#include "solver/sparse_matrix_direct.h"

// NodeTree with two more leaves: a name ending in "_d" is the derivative node of the
// variable without the suffix, and "t" is the time node.
class ProblemTree : public NodeTree {
public:
  ProblemTree() : time(new KUTA::EqNode(KUTA::NODE_TIME, true)) {}

  SmartPtr<KUTA::EqNode> tree(const std::string& text) {
    SmartPtr<KUTA::EqNode> root = parse(text);
    return patch(root.get());
  }
  KUTA::VarNode* d(const std::string& name) { return var(name)->getDerivative(); }

  SmartPtr<KUTA::EqNode> time;

private:
  KUTA::EqNode* replacement(KUTA::EqNode* node) {
    for (const std::string& name : names_) {
      if (node == var(name + "_d")) return d(name);
    }
    if (node == var("t")) return time.get();
    return node;
  }
  SmartPtr<KUTA::EqNode> patch(KUTA::EqNode* root) {
    SmartPtr<KUTA::EqNode> top = replacement(root);
    std::vector<KUTA::EqNode*> stack{top.get()};
    while (!stack.empty()) {
      KUTA::EqNode* n = stack.back();
      stack.pop_back();
      if (n->getType() == KUTA::NODE_VARIABLE || n->getType() == KUTA::NODE_DERIVATIVE || n == time.get()) continue;
      if (KUTA::EqNode* l = n->leftNode()) {
        KUTA::EqNode* r = replacement(l);
        if (r != l) n->setLeft(r);
        stack.push_back(r);
      }
      if (KUTA::EqNode* l = n->rightNode()) {
        KUTA::EqNode* r = replacement(l);
        if (r != l) n->setRight(r);
        stack.push_back(r);
      }
    }
    return top;
  }
public:
  // Declares the variables whose derivative may be written name_d.
  void differentiable(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      names_.push_back(n);
      var(n);
      var(n + "_d");
    }
  }

private:
  std::vector<std::string> names_;
};

// The FlowSheet of tests/data/solver/plant.ktl (a variable x and a device T holding a
// variable h), with value nodes given to x and T.h as the expansion would.
class PlantFlowSheet {
public:
  PlantFlowSheet()
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/solver").c_str(), ""),
        model(workspace.getFile("plant", false)->findModel("Plant")),
        flowSheet(model) {
    x = DeviceModels::fill(flowSheet.findChild("x"), 1)[0];
    h = DeviceModels::fill(flowSheet.findChild("T")->findChild("h"), 1)[0];
  }

  KUTA::WorkSpace workspace;
  KUTA::Model* model;
  KUTA::FlowSheet flowSheet;
  KUTA::VarNode* x;
  KUTA::VarNode* h;
};

enum MatrixKind { SparseKind, DenseKind };

inline SmartPtr<KUTA::Matrix> makeMatrix(MatrixKind kind, KUTA::SparsityPattern* p) {
  if (kind == SparseKind) return new KUTA::SparseMatrixDirect(p);
  return new KUTA::DenseMatrix(p);
}

// Central differences of res(set(x)) against the analytic Jacobian jac writes into a
// sparse and a dense matrix over p (logical rows m, columns x.size()); entries outside the
// pattern must have zero differences.
inline void expectJacobian(const std::function<void(const double*)>& set,
                           const std::function<void(double*)>& residuals,
                           const std::function<void(KUTA::Matrix*)>& jac, KUTA::SparsityPattern* p,
                           std::vector<double> x, int m, double tolerance = 1e-6) {
  const int n = static_cast<int>(x.size());
  std::vector<double> fd(static_cast<size_t>(m) * static_cast<size_t>(n));
  std::vector<double> up(static_cast<size_t>(m)), down(static_cast<size_t>(m));
  for (int j = 0; j < n; ++j) {
    const double x0 = x[static_cast<size_t>(j)];
    const double h = 1e-5 * std::max(1.0, std::fabs(x0));
    x[static_cast<size_t>(j)] = x0 + h;
    set(x.data());
    residuals(up.data());
    x[static_cast<size_t>(j)] = x0 - h;
    set(x.data());
    residuals(down.data());
    x[static_cast<size_t>(j)] = x0;
    for (int i = 0; i < m; ++i) fd[static_cast<size_t>(i * n + j)] = (up[static_cast<size_t>(i)] - down[static_cast<size_t>(i)]) / (2 * h);
  }
  for (MatrixKind kind : {SparseKind, DenseKind}) {
    SCOPED_TRACE(kind == SparseKind ? "sparse" : "dense");
    SmartPtr<KUTA::Matrix> a = makeMatrix(kind, p);
    set(x.data());
    jac(a.get());
    const KUTA::Matrix& c = *a;
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) {
        const double want = fd[static_cast<size_t>(i * n + j)];
        EXPECT_NEAR(c.element(i, j), want, tolerance * std::max(1.0, std::fabs(want))) << "row " << i << " column " << j;
      }
    }
  }
}

#endif
