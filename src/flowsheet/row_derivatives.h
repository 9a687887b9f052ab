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
// walk refuses, the object is not prepared and the caller walks the tree itself. An object
// kept from one Jacobian to the next reuses its storage.
//
// A long row's time goes mostly to memory: its nodes lie apart, each a separate object. The
// preparation reads each node of a sum once, fetching the links and arguments ahead; what it
// keeps per term is small and laid out in the order of the terms, which is the order (or the
// reverse) in which a row asks; a question for the variable the row expects next reads
// neither the variable's node nor the term's; and the top fold of y = sum(x) leaves the
// sum's variables to the sum instead of keeping a second list of them.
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
    // The zeros plus and minus go to, by their signs (they are always zeros).
    bool plusNegative = false;
    bool minusNegative = true;
    double apply(double x) const;
    ZeroMap then(const ZeroMap& next) const;
  };
  enum Op : unsigned char { Add, Subtract, Negate };
  struct Term {
    // An opaque subtree, walked per variable, or the variable leaf; null for a fold or a constant.
    EqNode* node = nullptr;
    union {
      double null = 0.0;   // not a leaf: the derivative for a variable the term does not hold
      const double* leaf;  // a variable leaf's value (its derivative for any other variable is 0)
    };
    int fold = -1;  // the fold this term is, or -1
    bool isLeaf = false;
    double nullValue() const { return isLeaf ? 0.0 : null; }
  };
  struct Step {
    Op op;
    // The term is a variable leaf: where it holds the variable asked for, its derivative is 1.
    bool leaf;
    int term;  // -1 for a negation
  };
  // A variable's value held by the term at position (0 the base, j + 1 step j's term), and a
  // leaf of the tree that holds it: asked for that leaf, the fold need not read the leaf.
  struct Holder {
    const double* value;
    const EqNode* node;
    int position;
  };
  struct Fold {
    int base = -1;  // term of the value the steps start from
    std::vector<Step> steps;
    // prefix[j]: the value after the first j steps with every term at its null value.
    std::vector<double> prefix;
    // suffix[j]: the map of steps j .. end (valid[j] false where a step adds a non-zero).
    std::vector<ZeroMap> suffix;
    std::vector<char> valid;
    // The holders without repeats: a variable's positions are adjacent and ascending, and the
    // variables follow each other in the order of their first positions, the order in which a
    // Jacobian's row usually asks for them.
    std::vector<Holder> holders;
    // Open addressing over the distinct variables: (value, index of its first holder); made
    // at the first question that does not ask for the variable after the last one asked.
    std::vector<std::pair<const double*, int>> table;
    // The indexes in holders of the last variable asked for and of the entry after it.
    size_t last = 0;
    size_t next = 0;
    // Questions out of order answered without the table.
    int searches = 0;
    double null = 0.0;
    // The top fold of a long row does not copy the holders of its largest inner fold: that
    // fold (its index here) answers for them at delegatePosition, and holders lists only the
    // other terms' few variables.
    int delegate = -1;
    int delegatePosition = -1;
  };
  // The other holders a fold may have beside its delegate.
  static const size_t kFew = 8;
  // No holder index known yet.
  static const int kLookUp = -2;

  // The term for the subtree at node; throws Refused for a shape that needs the plain walk.
  int build(EqNode* node, int depth);
  // The term of a variable leaf.
  int leafTerm(EqNode* leaf);
  int makeFold(Fold fold);
  void collectLeaves(EqNode* node, std::vector<std::pair<const double*, const EqNode*>>& out);
  void finish(int fold);
  // The holders of the fold, and of the folds among its terms first; the top fold may delegate.
  void makeHolders(int fold, bool mayDelegate);
  // Groups the fold's holders as described there, in time linear in their number.
  void orderHolders(Fold& fold);
  // True when no value repeats in the holders, found without sorting them; false when it
  // does, or when that cannot be told so.
  bool distinct(const std::vector<Holder>& h);
  static void makeTable(Fold& fold);
  double termValue(int term, EqNode* variable, const double* value);
  // at: the index of the value's first holder when known.
  double foldValue(int fold, EqNode* variable, const double* value, int at = kLookUp);
  // The fold's value where the terms at count positions hold the variable (inner: the index
  // of the value's first holder in the delegate, when one of them is its position).
  template <class Positions>
  double stretches(Fold& fold, EqNode* variable, const double* value, size_t count, const Positions& position,
                   int inner);
  // The index of the value's first entry in the fold's holders, or -1.
  static int firstHolder(Fold& fold, const double* value);
  static double apply(Op op, double s, double t);

  std::vector<Term> terms_;
  // The first foldCount_ folds are in use; the others keep their storage for the next
  // preparation, so that a Jacobian filled again allocates nothing new.
  std::vector<Fold> folds_;
  size_t foldCount_ = 0;
  int root_ = -1;
  EqNode* tree_ = nullptr;
  // Work space of the preparation, kept between preparations.
  std::vector<EqNode*> pending_;
  std::vector<std::pair<const double*, const EqNode*>> leaves_;
  std::vector<std::pair<const double*, int>> byValue_;
  std::vector<std::pair<const double*, int>> sorted_;
  std::vector<Holder> grouped_;
  std::vector<std::pair<const double*, const double*>> runs_;
  std::vector<size_t> counts_;
  std::vector<int> groupAt_;
  std::vector<std::vector<Step>> spareSteps_;
};

}  // namespace KUTA

#endif
