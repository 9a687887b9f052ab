// Syntax-tree nodes: node codes, constructors, linking and release of shared subtrees.
#include "language/str_node.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using KUTA::StrNode;

// Counts destructions so the tests see which nodes a release frees.
int destroyed = 0;
// The destructor is marked override, so StrNode's destructor is virtual, and a release through a
// StrNode pointer still runs this count.
struct Counted : StrNode {
  explicit Counted(int type) : StrNode(type, nullptr, 0) {}
  ~Counted() override { ++destroyed; }
};

// A non-null pointer that the tests only store and compare; nothing is ever read through it.
KUTA::File* fakeFile() { return reinterpret_cast<KUTA::File*>(0x2000); }

// Pins the numeric codes, which the statement reader tests write into their expected dumps as
// plain numbers, so changing a code breaks those strings too.
TEST(NodeType, CodesOfTheLanguage) {
  struct Case {
    int code;
    int expected;
  } cases[] = {
      {KUTA::NODE_REAL, 0},           {KUTA::NODE_TRUE, 1},         {KUTA::NODE_FALSE, 2},
      {KUTA::NODE_INTEGER, 3},        {KUTA::NODE_TEXT, 4},         {KUTA::NODE_UNIT, 5},
      {KUTA::NODE_ANY, 6},            {KUTA::NODE_METHOD, 7},       {KUTA::NODE_METHOD_DERIVATIVE, 8},
      {KUTA::NODE_DECLARATION, 9},    {KUTA::NODE_ATTRIBUTE, 10},   {KUTA::NODE_BASE, 11},
      {KUTA::NODE_TIME, 12},          {KUTA::NODE_VARIABLE, 13},    {KUTA::NODE_VARIABLE_REF, 14},
      {KUTA::NODE_DERIVATIVE, 16},    {KUTA::NODE_IF, 17},          {KUTA::NODE_LOOP_VARIABLE, 18},
      {KUTA::NODE_CASE, 19},          {KUTA::NODE_EQUATION, 20},    {KUTA::NODE_AND, 21},
      {KUTA::NODE_OR, 22},            {KUTA::NODE_GREATER, 23},     {KUTA::NODE_GREATER_EQUAL, 24},
      {KUTA::NODE_LESS, 25},          {KUTA::NODE_LESS_EQUAL, 26},  {KUTA::NODE_EQUAL, 27},
      {KUTA::NODE_NOT, 28},           {KUTA::NODE_PLUS, 29},        {KUTA::NODE_MINUS, 30},
      {KUTA::NODE_TIMES, 31},         {KUTA::NODE_DIVIDE, 32},      {KUTA::NODE_POWER, 33},
      {KUTA::NODE_NEGATE, 34},        {KUTA::NODE_SIGN, 35},        {KUTA::NODE_ROUND, 36},
      {KUTA::NODE_DIFF, 37},          {KUTA::NODE_PARENTHESES, 38}, {KUTA::NODE_ABS, 39},
      {KUTA::NODE_SQRT, 40},          {KUTA::NODE_SIN, 41},         {KUTA::NODE_COS, 42},
      {KUTA::NODE_TAN, 43},           {KUTA::NODE_ASIN, 44},        {KUTA::NODE_ACOS, 45},
      {KUTA::NODE_ATAN, 46},          {KUTA::NODE_EXP, 47},         {KUTA::NODE_LN, 48},
      {KUTA::NODE_LOG, 49},           {KUTA::NODE_TANH, 50},        {KUTA::NODE_COSH, 51},
      {KUTA::NODE_SINH, 52},          {KUTA::NODE_COTH, 53},        {KUTA::NODE_SUM, 54},
      {KUTA::NODE_SUMT, 55},          {KUTA::NODE_PROD, 56},        {KUTA::NODE_PRODT, 57},
      {KUTA::NODE_TRANSP, 58},        {KUTA::NODE_MIN, 59},         {KUTA::NODE_MAX, 60},
      {KUTA::NODE_ARRAY, 61},         {KUTA::NODE_RANGE, 62},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected);
  // The binary operators bind by code: ^ tightest, and loosest.
  EXPECT_LT(KUTA::NODE_AND, KUTA::NODE_OR);
  EXPECT_LT(KUTA::NODE_PLUS, KUTA::NODE_TIMES);
  EXPECT_LT(KUTA::NODE_TIMES, KUTA::NODE_POWER);
}

TEST(StrNode, ConstructorsSetTheirFields) {
  // The constructor with an index sets type, index, file and line; the text starts empty, both
  // children start null and the argument list starts empty.
  SmartPtr<StrNode> ref(new StrNode(KUTA::NODE_DECLARATION, 4, fakeFile(), 12));
  EXPECT_EQ(ref->getType(), 9);
  EXPECT_EQ(ref->getIndex(), 4);
  EXPECT_EQ(ref->getFile(), fakeFile());
  EXPECT_EQ(ref->getLine(), 12);
  EXPECT_TRUE(ref->getText().empty());
  EXPECT_EQ(ref->getLeft(), nullptr);
  EXPECT_EQ(ref->getRight(), nullptr);
  EXPECT_TRUE(ref->getArguments().empty());

  // The constructors without an index start it at 0.
  SmartPtr<StrNode> op(new StrNode(KUTA::NODE_PLUS, fakeFile(), 3));
  EXPECT_EQ(op->getIndex(), 0);
  SmartPtr<StrNode> lit(new StrNode(KUTA::NODE_REAL, "1.5e3", nullptr, 7));
  EXPECT_EQ(lit->getText(), "1.5e3");
  EXPECT_EQ(lit->getIndex(), 0);
  EXPECT_EQ(lit->getLine(), 7);
  lit->setText("2");
  lit->setIndex(5);
  EXPECT_EQ(lit->getText(), "2");
  EXPECT_EQ(lit->getIndex(), 5);
}

// A new node has a count of 0 until a handle takes it. The handle raises it to 1 and, on leaving
// scope, lowers it to 0 and destroys the node.
TEST(StrNode, CountStartsAtZeroAndLastHandleDestroys) {
  destroyed = 0;
  StrNode* n = new Counted(KUTA::NODE_TIME);
  EXPECT_EQ(n->getRefCount(), 0);
  {
    SmartPtr<StrNode> h(n);
    EXPECT_EQ(n->getRefCount(), 1);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(StrNode, SettingTheHeldChildAgainKeepsIt) {
  destroyed = 0;
  SmartPtr<StrNode> root(new Counted(KUTA::NODE_NEGATE));
  StrNode* child = new Counted(KUTA::NODE_REAL);
  root->setLeft(child);
  // Setting the child a slot already holds leaves its count unchanged. The count of 2 below comes
  // from holding it once on the left and once on the right.
  root->setLeft(root->getLeft());
  root->setRight(child);
  root->setRight(child);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(child->getRefCount(), 2);
  EXPECT_EQ(root->getLeft(), child);
  // Clearing the right slot drops one hold, from 2 to 1, and frees nothing.
  root->setRight(nullptr);
  EXPECT_EQ(child->getRefCount(), 1);
  // Replacing the left child frees the old one.
  root->setLeft(new Counted(KUTA::NODE_REAL));
  EXPECT_EQ(destroyed, 1);
}

TEST(StrNode, ReleasingATreeKeepsSharedSubtrees) {
  destroyed = 0;
  SmartPtr<StrNode> shared(new Counted(KUTA::NODE_TIMES));
  shared->setLeft(new Counted(KUTA::NODE_REAL));
  shared->setRight(new Counted(KUTA::NODE_REAL));
  {
    SmartPtr<StrNode> eq(new Counted(KUTA::NODE_EQUATION));
    eq->setLeft(shared.get());
    StrNode* call = new Counted(KUTA::NODE_METHOD);
    call->addArgument(new Counted(KUTA::NODE_INTEGER));
    call->addArgument(shared.get());
    eq->setRight(call);
    // The product is held three times: by shared, as the equation's left side, and as the call's
    // second argument.
    EXPECT_EQ(shared->getRefCount(), 3);
  }
  // The equation, the call and the integer argument went; the shared product stays whole.
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(shared->getRefCount(), 1);
  ASSERT_NE(shared->getLeft(), nullptr);
  EXPECT_EQ(shared->getLeft()->getType(), KUTA::NODE_REAL);
  // Dropping the last handle frees the product and its two numbers, so 3 + 3 = 6.
  shared = nullptr;
  EXPECT_EQ(destroyed, 6);
}

// Chains as long as a big array literal or a long sum make: releasing one must not nest a
// destructor call per node, and frees every node of the chain except those held elsewhere.
TEST(StrNode, ReleasingLongChainsFreesEveryNodeWithoutDeepNesting) {
  // The chain has 200000 nodes, and the count checks that each one is freed.
  const int kLength = 200000;
  enum Link { kRight, kLeft, kArgument };
  for (Link link : {kRight, kLeft, kArgument}) {
    destroyed = 0;
    // kept is held outside the chain and hung off its middle node, at i = 100000, so the release
    // must stop at it.
    SmartPtr<StrNode> kept(new Counted(KUTA::NODE_REAL));
    {
      SmartPtr<StrNode> head(new Counted(KUTA::NODE_ARRAY));
      StrNode* last = head.get();
      for (int i = 1; i < kLength; ++i) {
        StrNode* next = new Counted(KUTA::NODE_ARRAY);
        if (i == kLength / 2) {
          // kept goes in the slot the chain does not use: on the right when the chain runs by left
          // links, and on the left otherwise.
          if (link == kLeft) next->setRight(kept.get());
          else next->setLeft(kept.get());
        }
        if (link == kRight) last->setRight(next);
        if (link == kLeft) last->setLeft(next);
        if (link == kArgument) last->addArgument(next);
        last = next;
      }
    }
    // The head plus the 199999 nodes added make 200000 destroyed. kept is not among them and is
    // back to the single hold of its own handle.
    EXPECT_EQ(destroyed, kLength) << link;
    EXPECT_EQ(kept->getRefCount(), 1) << link;
  }
}

}  // namespace
