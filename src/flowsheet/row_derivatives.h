// The partial derivatives of one evaluated tree with respect to many variables, for the
// rows of Jacobians.
#ifndef FLOWSHEET_ROW_DERIVATIVES_H
#define FLOWSHEET_ROW_DERIVATIVES_H

#include <utility>
#include <vector>

#include "flowsheet/eq_node.h"

namespace KUTA {

// EqNode::derivative walks the whole tree for each variable, so the row of a long sum costs
// the square of its length. Prepared once per tree (at the values its last update stored),
// this object gives every derivative equal bit for bit to EqNode::derivative, thrown
// failures included, while walking only the parts of the tree that hold the variable.
//
// The tree is read as folds: a chain of +, -, equation and negation operators (as the
// derivative walk meets them down its left spine, selections followed) or a sum's argument
// chain, each over terms that are opaque subtrees or further folds. A term without the
// variable contributes the derivative it has for every variable it does not hold; those
// contributions are computed once. Between the terms that hold the variable they only add
// or subtract zeros and negate, which maps each value to itself, its negation or a signed
// zero: such a stretch is applied as one precomputed map. Where a contribution is anything
// but a zero (a NaN from infinite values), the stretch is applied step by step.
//
// When some term's walk fails for a variable it does not hold, or the tree has a shape the
// walk refuses, the object is not prepared and the caller walks the tree itself.
class RowDerivatives {
public:
  // False when the tree is to be walked per variable instead.
  bool prepare(EqNode* root);
  // root->derivative(variable) for the prepared root.
  double derivative(EqNode* variable);

private:
  // Maps a value as a stretch of zero additions and negations does: nonzero values (and
  // NaN) keep or flip their sign; the two zeros go to plus and minus.
  struct ZeroMap {
    bool negate = false;
    double plus = 0.0;
    double minus = -0.0;
    double apply(double x) const;
    ZeroMap then(const ZeroMap& next) const;
  };
  enum Op { Add, Subtract, Negate };
  struct Term {
    EqNode* node = nullptr;  // an opaque subtree, walked per variable; null for a fold or a constant
    int fold = -1;           // the fold this term is, or -1
    double null = 0.0;       // the derivative for a variable the term does not hold
  };
  struct Step {
    Op op;
    int term;  // -1 for a negation
  };
  struct Fold {
    int base = -1;  // term of the value the steps start from
    std::vector<Step> steps;
    // prefix[j]: the value after the first j steps with every term at its null value.
    std::vector<double> prefix;
    // suffix[j]: the map of steps j .. end (valid[j] false where a step adds a non-zero).
    std::vector<ZeroMap> suffix;
    std::vector<char> valid;
    // (variable value, position of a term holding it: 0 the base, j + 1 step j's term),
    // sorted, without repeats: a variable's positions are adjacent and ascending.
    std::vector<std::pair<const double*, int>> holders;
    double null = 0.0;
  };

  // The term for the subtree at node; throws Refused for a shape that needs the plain walk.
  int build(EqNode* node, int depth);
  int makeFold(Fold fold);
  void collectLeaves(EqNode* node, std::vector<const double*>& out) const;
  void finish(int fold);
  double termValue(int term, EqNode* variable, const double* value);
  double foldValue(int fold, EqNode* variable, const double* value);
  static double apply(Op op, double s, double t);

  std::vector<Term> terms_;
  std::vector<Fold> folds_;
  int root_ = -1;
  EqNode* tree_ = nullptr;
};

}  // namespace KUTA

#endif
