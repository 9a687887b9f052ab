// Constant evaluation of syntax trees and the value of integer literals.
#include "language/const_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "language/const_value.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"
#include "tools/dump.h"
#include "tree_builder.h"

namespace {

using KUTA::Model;
using KUTA::StrNode;
using namespace KUTA;  // node codes
using namespace treebuilder;

// Declarations of the scope, by position.
enum { FEED, X, V };

// Each test starts from a model M of file evaluation.ktl that holds feed, x and v in that order,
// so the positions FEED = 0, X = 1 and V = 2 are the numbers that ref() takes; feed holds one
// member, T, at position 0.
class ConstEvaluation : public ::testing::Test {
protected:
  // Adding in this order is what makes the enum positions right: ref(FEED, ref(0)) names feed.T,
  // while ref(99) and ref(FEED, ref(3)) fall outside M and feed and are reported as out of range.
  ConstEvaluation() {
    file.addDeclaration(scope);
    for (const char* name : {"feed", "x", "v"}) scope->addDeclaration(new Model(name, 0, &file, 1));
    scope->getDeclaration("feed")->addDeclaration(new Model("T", 0, &file, 2));
    // Only v gets a base, Real; x is left without one, which the case "base of a model without
    // one" relies on to get "'M' has no base model".
    scope->getDeclaration("v")->setBase(workspace.getBuiltInType("Real"));
  }

  // The value with its kind, "error <message>" for a thrown diagnostic, "throw <text>" for
  // a thrown text.
  std::string outcome(StrNode* tree, const Model* in = nullptr) {
    // The tree comes fresh from a case, and hold keeps it for the call and lets it go on each way
    // out, the return and both catch branches included.
    SmartPtr<StrNode> hold(tree);
    try {
      // Without a model given, M is the scope that resolves the references in the tree.
      const boost::any v = (in ? in : scope)->evaluate(tree);
      // The kind name comes first, then the value text, as in "Integer 6" or "Real Vector [ 1 2 3
      // ]".
      return std::string(anyTypeName(v)) + " " + kutadump::valueText(v);
    } catch (const SmartPtr<Exception>& e) {
      // A thrown diagnostic must be an error; a warning would also fail this expectation.
      EXPECT_EQ(Exception::Error, e->getLevel());
      return std::string("error ") + e->getMessage();
    } catch (const std::string& text) {
      // Failures of the algebra itself, such as an integer division by zero, arrive as a plain
      // text and are kept apart from diagnostics by the prefix "throw".
      return "throw " + text;
    }
  }

  // The members are initialised in the order they are declared: file takes the workspace's address
  // and scope takes the file's, so moving these lines around would hand out addresses of members
  // not yet built.
  WorkSpace workspace{"", ""};
  File file{&workspace, "evaluation.ktl"};
  Model* scope = new Model("M", static_cast<int>(Model::TYPE_MODEL), &file, 1);
};

// The tree is a function rather than a node, so every run builds a new tree and outcome() takes
// hold of it.
struct Case {
  const char* name;
  StrNode* (*tree)();
  const char* want;
};

// The smallest integer is reached as -2147483647 - 1 because the literal 2147483648 is itself out
// of range; 65536 * 65536 is 2^32, past the 32-bit range, so it throws integer overflow.
const Case kValues[] = {
    {"product of integers", [] { return node(NODE_TIMES, integer("2"), integer("3")); }, "Integer 6"},
    {"mixed sum", [] { return node(NODE_PLUS, integer("1"), real("2.5")); }, "Real 3.5"},
    {"inexact quotient", [] { return node(NODE_DIVIDE, integer("7"), integer("2")); }, "Real 3.5"},
    {"exact quotient", [] { return node(NODE_DIVIDE, integer("8"), integer("4")); }, "Integer 2"},
    {"integer power", [] { return node(NODE_POWER, integer("2"), integer("2")); }, "Real 4.0"},
    {"negated integer", [] { return node(NODE_NEGATE, integer("3")); }, "Integer -3"},
    {"difference", [] { return node(NODE_MINUS, real("1.5"), integer("4")); }, "Real -2.5"},
    {"real", [] { return real("1e-3"); }, "Real 0.001"},
    {"true", [] { return node(NODE_TRUE); }, "Boolean true"},
    {"false", [] { return node(NODE_FALSE); }, "Boolean false"},
    {"text", [] { return text("abc"); }, "Text \"abc\""},
    {"unit", [] { return unit("kg/m^3"); }, "Unit of Measurement unit \"kg/m^3\" factor 1 kg/m^3"},
    {"scaled unit", [] { return node(NODE_TIMES, integer("2"), unit("m")); },
     "Unit of Measurement unit \"m\" factor 2 m"},
    {"text sum", [] { return node(NODE_PLUS, text("a"), text("b")); }, "Text \"ab\""},
    {"sqrt", [] { return node(NODE_SQRT, integer("4")); }, "Real 2.0"},
    {"exp", [] { return node(NODE_EXP, integer("0")); }, "Real 1.0"},
    {"real vector", [] { return array({integer("1"), integer("2"), integer("3")}); }, "Real Vector [ 1 2 3 ]"},
    {"vector with boolean", [] { return array({integer("1"), node(NODE_TRUE)}); }, "Real Vector [ 1 1 ]"},
    {"vector of expressions", [] { return array({real("0.5"), node(NODE_NEGATE, integer("2"))}); },
     "Real Vector [ 0.5 -2 ]"},
    {"text list", [] { return array({text("a"), text("b")}); }, "Text List [ \"a\" \"b\" ]"},
    // Integer literals keep the value they were recognised with.
    {"hexadecimal", [] { return integer("0x1F"); }, "Integer 31"},
    {"upper-case hexadecimal", [] { return integer("0XfF"); }, "Integer 255"},
    {"leading zeros", [] { return integer("010"); }, "Integer 10"},
    {"largest integer", [] { return integer("2147483647"); }, "Integer 2147483647"},
    {"smallest integer", [] { return node(NODE_MINUS, node(NODE_NEGATE, integer("2147483647")), integer("1")); },
     "Integer -2147483648"},
    {"beyond the largest integer", [] { return integer("2147483648"); },
     "error integer literal '2147483648' is out of range"},
    {"hexadecimal beyond", [] { return integer("0xFFFFFFFF"); }, "error integer literal '0xFFFFFFFF' is out of range"},
    {"far beyond", [] { return integer("99999999999999999999999"); },
     "error integer literal '99999999999999999999999' is out of range"},
    // Failures of the algebra pass as texts.
    {"function of a text", [] { return node(NODE_SIN, text("a")); }, "throw invalid function argument"},
    {"text plus number", [] { return node(NODE_PLUS, text("a"), integer("1")); },
     "throw invalid arguments for '+' operator"},
    {"integer division by zero", [] { return node(NODE_DIVIDE, integer("1"), integer("0")); },
     "throw integer division by zero"},
    {"integer overflow", [] { return node(NODE_TIMES, integer("65536"), integer("65536")); },
     "throw integer overflow"},
    // Refused constructs.
    {"array of booleans", [] { return array({node(NODE_TRUE), integer("1")}); },
     "error array of 'Boolean' is not valid here"},
    {"array of units", [] { return array({unit("m")}); }, "error array of 'Unit of Measurement' is not valid here"},
    {"nested array", [] { return array({array({integer("1")})}); }, "error array of 'Real Vector' is not valid here"},
    {"text then number", [] { return array({text("a"), integer("1")}); },
     "error all elements of an array should be of the same type"},
    {"number then text", [] { return array({integer("1"), text("a")}); },
     "error all elements of an array should be of the same type"},
    {"number then unit", [] { return array({integer("1"), unit("m")}); },
     "error all elements of an array should be of the same type"},
    {"abs", [] { return node(NODE_ABS, integer("1")); }, "error 'abs(1)' is not a constant or atrribute"},
    {"comparison", [] { return node(NODE_LESS, integer("1"), integer("2")); }, "error '1<2' is not a constant or atrribute"},
    {"logic", [] { return node(NODE_AND, node(NODE_TRUE), node(NODE_NOT, node(NODE_FALSE))); },
     "error 'true and (not false)' is not a constant or atrribute"},
    {"time", [] { return node(NODE_TIME); }, "error 'time' is not a constant or atrribute"},
    {"min", [] { return node(NODE_MIN, integer("1")); }, "error 'min(1)' is not a constant or atrribute"},
    {"max", [] { return node(NODE_MAX, integer("1")); }, "error 'max(1)' is not a constant or atrribute"},
    {"round", [] { return node(NODE_ROUND, real("1.5")); }, "error 'round(1.5)' is not a constant or atrribute"},
    {"range", [] { return node(NODE_RANGE, integer("1"), integer("3")); }, "error '1:3' is not a constant or atrribute"},
    {"sum", [] { return node(NODE_SUM, integer("1")); }, "error 'sum(1)' is not a constant or atrribute"},
    {"method", [] { return literal(NODE_METHOD, "enthalpy"); }, "error 'enthalpy' is not a constant or atrribute"},
    {"invalid unit", [] { return unit("furlong"); }, "error invalid unit of measurement 'furlong'"},
    {"right operand reported first", [] { return node(NODE_PLUS, node(NODE_SIN, text("a")), node(NODE_TIME)); },
     "error 'time' is not a constant or atrribute"},
    // References: a declaration has no constant value; a chain must resolve in its model.
    {"bare declaration", [] { return ref(X); }, "error 'x' is not a constant or atrribute"},
    {"bare member", [] { return ref(FEED, ref(0)); }, "error 'feed.T' is not a constant or atrribute"},
    {"declaration in a sum", [] { return node(NODE_PLUS, real("1.0"), ref(X)); },
     "error 'x' is not a constant or atrribute"},
    {"attribute through the base", [] { return ref(V, node(NODE_BASE, new StrNode(NODE_ATTRIBUTE, 7, nullptr, 1))); },
     "error 'Lower' is not a constant or atrribute"},
    {"declaration outside the scope", [] { return ref(99); }, "error reference to declaration 99 of 'M' is out of range"},
    {"member outside its declaration", [] { return ref(FEED, ref(3)); },
     "error reference to declaration 3 of 'feed' is out of range"},
    {"base of a model without one", [] { return node(NODE_BASE, ref(X)); }, "error 'M' has no base model"},
    {"missing operand", [] { return node(NODE_PLUS, integer("1")); }, "error '1' is missing an operand"},
    {"missing argument", [] { return node(NODE_SIN); }, "error 'sin()' is missing an operand"},
};

// The order of EXPECT_EQ puts the expected text first, so a failing case prints what it should
// have produced next to the case name.
TEST_F(ConstEvaluation, ValuesAndRefusals) {
  for (const Case& c : kValues) EXPECT_EQ(c.want, outcome(c.tree())) << c.name;
}

// The values are compared exactly, so each function of the language must give the very same double
// as the library function it is paired with at 0.5; coth has no library function and is taken as 1
// / tanh.
TEST_F(ConstEvaluation, FunctionsOfTheLanguage) {
  const struct {
    int code;
    double (*f)(double);
  } functions[] = {{NODE_SQRT, std::sqrt}, {NODE_SIN, std::sin},   {NODE_COS, std::cos},   {NODE_TAN, std::tan},
                   {NODE_ASIN, std::asin}, {NODE_ACOS, std::acos}, {NODE_ATAN, std::atan}, {NODE_EXP, std::exp},
                   {NODE_LN, std::log},    {NODE_LOG, std::log10}, {NODE_TANH, std::tanh}, {NODE_COSH, std::cosh},
                   {NODE_SINH, std::sinh}, {NODE_COTH, [](double v) { return 1.0 / std::tanh(v); }}};
  for (const auto& f : functions) {
    SmartPtr<StrNode> tree(node(f.code, real("0.5")));
    // boost::any_cast<double> throws if the value is not a double, so a function that returned an
    // Integer would end the test here.
    EXPECT_EQ(f.f(0.5), boost::any_cast<double>(scope->evaluate(tree.get()))) << f.code;
  }
}

// An argument makes a reference, a literal or a member fail before its own value is looked at; for
// a member the message names only 'T', not 'feed.T'.
TEST_F(ConstEvaluation, ArgumentsAreRefusedFirst) {
  StrNode* indexed = ref(X);
  indexed->addArgument(integer("1"));
  EXPECT_EQ("error 'x' array indexes or arguments cannot be used here", outcome(indexed));
  StrNode* literal = integer("1");
  literal->addArgument(integer("2"));
  EXPECT_EQ("error '1' array indexes or arguments cannot be used here", outcome(literal));
  StrNode* member = ref(0);
  member->addArgument(integer("2"));
  EXPECT_EQ("error 'T' array indexes or arguments cannot be used here", outcome(ref(FEED, member)));
}

TEST_F(ConstEvaluation, ErrorsCarryThePositionOfTheOffendingNode) {
  StrNode* offending = new StrNode(NODE_TIME, 0, &file, 7);
  SmartPtr<StrNode> tree(node(NODE_PLUS, integer("1"), offending));
  try {
    scope->evaluate(tree.get());
    ADD_FAILURE() << "no error";
  } catch (const SmartPtr<Exception>& e) {
    EXPECT_EQ(&file, e->getFile());
    EXPECT_EQ(7, e->getLine());
  }
  StrNode* link = new StrNode(NODE_ARRAY, 0, &file, 9);
  link->setLeft(text("a"));
  SmartPtr<StrNode> list(array({integer("1")}));
  list->setRight(link);
  try {
    scope->evaluate(list.get());
    ADD_FAILURE() << "no error";
  } catch (const SmartPtr<Exception>& e) {
    EXPECT_EQ(9, e->getLine());
  }
  try {
    // A null tree is not an empty value: it throws "missing expression".
    scope->evaluate(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const SmartPtr<Exception>& e) {
    EXPECT_STREQ("missing expression", e->getMessage());
  }
}

// A long sum or product is a long chain of left children: it is evaluated without nesting
// a call per operator, and a fault deep in the chain is still the one reported.
TEST_F(ConstEvaluation, LongChainsOfOperatorsEvaluate) {
  // With 100000 terms, i runs from 1 to 99999: 50000 odd steps add 3 and 49999 even steps take
  // away 1, so the sum is 1 + 150000 - 49999 = 100002, the formula used below.
  const int kTerms = 100000;
  StrNode* sum = integer("1");
  // The product also does 50000 multiplications and 49999 divisions by 2, which leaves 1.5 * 2 =
  // 3.0; the outer multiplication by 2 gives 6.0.
  StrNode* product = real("1.5");
  for (int i = 1; i < kTerms; ++i) {
    sum = node(i % 2 ? NODE_PLUS : NODE_MINUS, sum, integer(i % 2 ? "3" : "1"));
    product = node(i % 2 ? NODE_TIMES : NODE_DIVIDE, product, real("2"));
  }
  EXPECT_EQ("Integer " + std::to_string(1 + (kTerms / 2) * 3 - (kTerms / 2 - 1)), outcome(sum));
  EXPECT_EQ("Real 6.0", outcome(node(NODE_TIMES, product, integer("2"))));
  // The time node sits at the bottom of 99999 nested additions, the deepest left child, yet it is
  // still the fault that gets reported.
  StrNode* faulty = node(NODE_PLUS, node(NODE_TIME), integer("1"));
  for (int i = 1; i < kTerms; ++i) faulty = node(NODE_PLUS, faulty, integer("1"));
  EXPECT_EQ("error 'time' is not a constant or atrribute", outcome(faulty));
}

// A sign and a 0x or 0X prefix are accepted, leading zeros are read as decimal, and a leading
// space or any trailing character makes the text malformed; 0x80000000 is out of range even though
// it would fit an unsigned value.
TEST(IntegerLiteral, Values) {
  struct Case {
    const char* text;
    IntegerLiteral result;
    int value;
  } const cases[] = {
      {"0", IntegerLiteral::Valid, 0},
      {"12", IntegerLiteral::Valid, 12},
      {"010", IntegerLiteral::Valid, 10},
      {"0009", IntegerLiteral::Valid, 9},
      {"0x1F", IntegerLiteral::Valid, 31},
      {"0x7fffffff", IntegerLiteral::Valid, 2147483647},
      {"-2147483648", IntegerLiteral::Valid, -2147483648},
      {"+5", IntegerLiteral::Valid, 5},
      {"-0x10", IntegerLiteral::Valid, -16},
      {"2147483648", IntegerLiteral::OutOfRange, 0},
      {"-2147483649", IntegerLiteral::OutOfRange, 0},
      {"0x80000000", IntegerLiteral::OutOfRange, 0},
      {"184467440737095516160", IntegerLiteral::OutOfRange, 0},
      {"", IntegerLiteral::Malformed, 0},
      {"-", IntegerLiteral::Malformed, 0},
      {"0x", IntegerLiteral::Malformed, 0},
      {"1.5", IntegerLiteral::Malformed, 0},
      {"0x1G", IntegerLiteral::Malformed, 0},
      {"12a", IntegerLiteral::Malformed, 0},
      {" 12", IntegerLiteral::Malformed, 0},
  };
  for (const Case& c : cases) {
    // -7 is a marker: value may be written only when the literal is valid, and for every other
    // result it must keep -7.
    int value = -7;
    EXPECT_EQ(c.result, integerLiteralValue(c.text, &value)) << c.text;
    EXPECT_EQ(c.result == IntegerLiteral::Valid ? c.value : -7, value) << c.text;
  }
}

}  // namespace
