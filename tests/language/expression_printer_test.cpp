// Printing of syntax trees as model text and as LaTeX formulas.
#include "language/expression_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"
#include "tree_builder.h"

namespace {

using KUTA::Model;
using KUTA::StrNode;
using namespace KUTA;  // node codes
using namespace treebuilder;

// Declarations of the scope, by position.
enum { A, B, C, X, Y, Z, FEED };
// Each helper returns a new reference node to the scope declaration at the enum's position. The
// constructor adds the declarations in the same order, so the enum and that name list must stay
// aligned.
StrNode* a() { return ref(A); }
StrNode* b() { return ref(B); }
StrNode* c() { return ref(C); }
StrNode* x() { return ref(X); }
StrNode* y() { return ref(Y); }
StrNode* z() { return ref(Z); }

// The fixture builds model M with seven declarations and model D, whose base is M. The declaration
// feed gets a member T and a text attribute Symbol valued F, which is why the cases expect its
// member to print in LaTeX as "T F".
class ExpressionPrinter : public ::testing::Test {
protected:
  ExpressionPrinter() {
    for (const char* name : {"a", "b", "c", "x", "y", "z", "feed"}) {
      // The declarations take the enum's positions, so a is 0 and feed is 6. Reordering this list
      // would make every helper in the cases refer to a different name.
      scope->addDeclaration(new Model(name, 0, &file, 1));
    }
    // feed has a member T and the symbol F.
    Model* feed = scope->getDeclaration("feed");
    // T is feed's declaration 0, the one that ref(FEED, ref(0)) reaches in the member cases.
    feed->addDeclaration(new Model("T", 0, &file, 2));
    // Symbol has no file or line and is typed as an attribute holding text. The attribute test
    // expects index 0 on feed to reach it.
    Model* symbol = new Model("Symbol", static_cast<int>(Model::TYPE_ATTRIBUTE | Model::VALUE_TEXT));
    symbol->setValue(std::string("F"));
    feed->addAttribute(symbol);
    // Only D gets a base. A NODE_BASE reference printed from D can then resolve in M, while the
    // same node printed from M, which has no base, is reported as an error.
    derived->setBase(scope);
  }

  // Holds both printed forms plus whatever the printers wrote to standard output, which is where
  // they report nodes they cannot print.
  struct Printed {
    std::string text;
    std::string latex;
    std::string output;  // what the printers wrote to the standard output
  };
  // Both printers run on the same tree inside one capture, so output holds any report from str
  // followed by any report from str2Latex. The error test relies on that order.
  Printed print(const Model* m, StrNode* tree) {
    SmartPtr<StrNode> hold(tree);
    Printed p;
    ::testing::internal::CaptureStdout();
    p.text = m->str(tree);
    p.latex = m->str2Latex(tree);
    // GetCapturedStdout also ends the capture, so expectations that fail afterwards still print
    // normally.
    p.output = ::testing::internal::GetCapturedStdout();
    return p;
  }

  WorkSpace workspace{"", ""};
  File file{&workspace, "printer.ktl"};
  Model* scope = new Model("M", static_cast<int>(Model::TYPE_MODEL), &file, 1);
  // D is created like M. It is given no declarations of its own, so anything it prints through
  // NODE_BASE must be found in M.
  Model* derived = new Model("D", static_cast<int>(Model::TYPE_MODEL), &file, 1);
  // Own is declared after scope and derived, and members initialise in declaration order, so both
  // models exist when it adds them to file as declarations. The fixture never deletes them itself.
  struct Own {
    Own(File& f, Model* m, Model* d) {
      f.addDeclaration(m);
      f.addDeclaration(d);
    }
  } own{file, scope, derived};
};

// The tree is a function pointer, not a node, so each run builds a fresh tree. This matters
// because print takes each tree it is given into its SmartPtr.
struct Case {
  const char* name;
  StrNode* (*tree)();
  const char* text;
  const char* latex;
};

// Each entry gives the expected model text, then the LaTeX. The text brackets by operator kind, as
// in x=(a*b)+c, while the LaTeX brackets only where the formula would otherwise read differently,
// as in a\cdot b+c.
const Case kCases[] = {
    // Forms that already read back as the same tree.
    {"equation", [] { return node(NODE_EQUATION, x(), node(NODE_PLUS, y(), integer("1"))); }, "x=y+1", "x=y+1"},
    {"sum of product", [] { return node(NODE_EQUATION, x(), node(NODE_PLUS, node(NODE_TIMES, a(), b()), c())); },
     "x=(a*b)+c", "x=a\\cdot b+c"},
    {"product without right side", [] { return node(NODE_TIMES, a()); }, "", "a\\cdot "},
    {"equation without right side", [] { return node(NODE_EQUATION, x()); }, "x=0", "x="},
    {"sum without left side", [] { return node(NODE_PLUS, nullptr, b()); }, "b", "+b"},
    {"negative factor", [] { return node(NODE_TIMES, a(), node(NODE_NEGATE, integer("2"))); }, "a*(-2)",
     "a\\cdot -2"},
    {"power of sum", [] { return node(NODE_POWER, node(NODE_PLUS, a(), b()), integer("2")); }, "(a+b)^2",
     "\\left(a+b\\right)^{2}"},
    {"power of function", [] { return node(NODE_POWER, node(NODE_SIN, a()), integer("2")); }, "sin(a)^2",
     "\\sin\\left(a\\right)^{2}"},
    {"power of quotient", [] { return node(NODE_POWER, node(NODE_DIVIDE, a(), b()), integer("2")); }, "(a/b)^2",
     "\\left(\\dfrac{a}{b}\\right)^{2}"},
    {"power of power", [] { return node(NODE_POWER, node(NODE_POWER, a(), b()), c()); }, "a^b^c",
     "\\left(a^{b}\\right)^{c}"},
    {"quotient", [] { return node(NODE_DIVIDE, a(), node(NODE_PLUS, b(), c())); }, "a/(b+c)", "\\dfrac{a}{b+c}"},
    {"product of sums", [] { return node(NODE_TIMES, node(NODE_MINUS, a(), b()), node(NODE_PLUS, b(), c())); },
     "(a-b)*(b+c)", "\\left(a-b\\right)\\cdot \\left(b+c\\right)"},
    {"sum of difference", [] { return node(NODE_PLUS, a(), node(NODE_MINUS, b(), c())); }, "a+(b-c)", "a+b-c"},
    {"comparison of sum", [] { return node(NODE_GREATER_EQUAL, node(NODE_PLUS, a(), b()), c()); }, "a+b>=c",
     "a+b\\geq c"},
    {"comparisons", [] { return node(NODE_LESS, node(NODE_GREATER, a(), b()), node(NODE_LESS_EQUAL, b(), c())); },
     "(a>b)<b<=c", "\\left(a>b\\right)<\\left(b\\leq c\\right)"},
    {"negated function", [] { return node(NODE_NEGATE, node(NODE_EXP, a())); }, "-exp(a)", "-\\exp\\left(a\\right)"},
    {"texts", [] { return node(NODE_PLUS, literal(NODE_TEXT, "abc"), literal(NODE_UNIT, "kg/s")); }, "'abc'+(kg/s)",
     "'abc'+kg/s"},
    {"constants", [] { return node(NODE_PLUS, node(NODE_TRUE), node(NODE_TIMES, node(NODE_FALSE), node(NODE_TIME))); },
     "true+(false*time)", "true+false\\cdot time"},
    {"method and loop variable", [] { return node(NODE_PLUS, literal(NODE_METHOD, "enthalpy"), literal(NODE_LOOP_VARIABLE, "i")); },
     "enthalpy+i", "enthalpy+i"},
    {"array", [] { return node(NODE_ARRAY, integer("1"), node(NODE_ARRAY, integer("2"))); }, "array", "array"},
    {"parentheses", [] { return node(NODE_PARENTHESES, node(NODE_PLUS, a(), b())); }, "(a+b)",
     "\\left(a+b\\right)"},
    {"member", [] { return ref(FEED, ref(0)); }, "feed.T", "T F"},
    {"member in a sum", [] { return node(NODE_PLUS, ref(FEED, ref(0)), a()); }, "feed.T+a", "T F+a"},
    // Structure that the plain forms would print as another formula.
    {"negated sum", [] { return node(NODE_NEGATE, node(NODE_PLUS, a(), b())); }, "-(a+b)", "-\\left(a+b\\right)"},
    {"difference of sum", [] { return node(NODE_MINUS, a(), node(NODE_PLUS, b(), c())); }, "a-(b+c)",
     "a-\\left(b+c\\right)"},
    {"difference of difference", [] { return node(NODE_MINUS, a(), node(NODE_MINUS, b(), c())); }, "a-(b-c)",
     "a-\\left(b-c\\right)"},
    {"negated negation", [] { return node(NODE_NEGATE, node(NODE_NEGATE, a())); }, "-(-a)",
     "-\\left(-a\\right)"},
    {"negated power", [] { return node(NODE_NEGATE, node(NODE_POWER, a(), integer("2"))); }, "-(a^2)", "-a^{2}"},
    {"power of negation", [] { return node(NODE_POWER, node(NODE_NEGATE, a()), integer("2")); }, "(-a)^2",
     "\\left(-a\\right)^{2}"},
    {"power of power on the right", [] { return node(NODE_POWER, a(), node(NODE_POWER, b(), c())); }, "a^(b^c)",
     "a^{b^{c}}"},
    {"comparison on the right", [] { return node(NODE_GREATER_EQUAL, a(), node(NODE_GREATER, b(), c())); },
     "a>=(b>c)", "a\\geq \\left(b>c\\right)"},
    {"comparison in a sum", [] { return node(NODE_PLUS, node(NODE_GREATER, a(), b()), c()); }, "(a>b)+c",
     "\\left(a>b\\right)+c"},
    // Logic, equality and ranges.
    {"and of or", [] {
       return node(NODE_AND, node(NODE_GREATER, x(), integer("0")),
                   node(NODE_OR, node(NODE_LESS, y(), integer("1")), z()));
     },
     "x>0 and y<1 or z", "x>0 \\wedge \\left(y<1 \\vee z\\right)"},
    {"or of and", [] { return node(NODE_OR, node(NODE_AND, a(), b()), c()); }, "(a and b) or c",
     "\\left(a \\wedge b\\right) \\vee c"},
    {"and of and", [] { return node(NODE_AND, a(), node(NODE_AND, b(), c())); }, "a and (b and c)",
     "a \\wedge b \\wedge c"},
    {"not of and", [] { return node(NODE_NOT, node(NODE_AND, a(), b())); }, "not a and b",
     "\\neg \\left(a \\wedge b\\right)"},
    {"and of not", [] { return node(NODE_AND, node(NODE_NOT, a()), b()); }, "(not a) and b", "\\neg a \\wedge b"},
    {"equal", [] { return node(NODE_EQUAL, a(), node(NODE_PLUS, b(), integer("1"))); }, "a equal b+1", "a=b+1"},
    {"whole range", [] { return node(NODE_RANGE); }, ":", ":"},
    {"range", [] { return node(NODE_RANGE, integer("1"), node(NODE_PLUS, a(), integer("3"))); }, "1:a+3", "1:a+3"},
    {"range of ranges", [] { return node(NODE_RANGE, integer("1"), node(NODE_RANGE, integer("2"), integer("10"))); },
     "1:2:10", "1:2:10"},
    {"range on the left", [] { return node(NODE_RANGE, node(NODE_RANGE, integer("1"), integer("2")), integer("3")); },
     "(1:2):3", "\\left(1:2\\right):3"},
};

// The case name is streamed into each failure message because one test walks all cases. An empty
// output means neither printer reported a node it could not print.
TEST_F(ExpressionPrinter, FormsOfTrees) {
  for (const Case& k : kCases) {
    const Printed p = print(scope, k.tree());
    EXPECT_EQ(k.text, p.text) << k.name;
    EXPECT_EQ(k.latex, p.latex) << k.name;
    EXPECT_EQ("", p.output) << k.name;
  }
}

// Each code is applied to a alone, so every text form is name(a). The LaTeX differs per function:
// abs prints as bars, sqrt as a root, diff as a partial derivative in t, and the transposing forms
// with a trailing ^T.
TEST_F(ExpressionPrinter, FunctionForms) {
  struct Form {
    int code;
    const char* text;
    const char* latex;
  } const forms[] = {
      {NODE_SIGN, "sign(a)", "sign\\left(a\\right)"},
      {NODE_ROUND, "round(a)", "round\\left(a\\right)"},
      {NODE_DIFF, "diff(a)", "\\frac{\\partial}{\\partial t}\\left(a\\right)"},
      {NODE_ABS, "abs(a)", "|a|"},
      {NODE_SQRT, "sqrt(a)", "\\sqrt{a}"},
      {NODE_SIN, "sin(a)", "\\sin\\left(a\\right)"},
      {NODE_COS, "cos(a)", "\\cos\\left(a\\right)"},
      {NODE_TAN, "tan(a)", "\\tan\\left(a\\right)"},
      {NODE_ASIN, "asin(a)", "\\arcsin\\left(a\\right)"},
      {NODE_ACOS, "acos(a)", "\\arccos\\left(a\\right)"},
      {NODE_ATAN, "atan(a)", "\\arctan\\left(a\\right)"},
      {NODE_EXP, "exp(a)", "\\exp\\left(a\\right)"},
      {NODE_LN, "ln(a)", "\\ln\\left(a\\right)"},
      {NODE_LOG, "log(a)", "\\log\\left(a\\right)"},
      {NODE_TANH, "tanh(a)", "\\tanh\\left(a\\right)"},
      {NODE_COSH, "cosh(a)", "\\cosh\\left(a\\right)"},
      {NODE_SINH, "sinh(a)", "\\sinh\\left(a\\right)"},
      {NODE_COTH, "coth(a)", "\\coth\\left(a\\right)"},
      {NODE_SUM, "sum(a)", "\\sum\\left(a\\right)"},
      {NODE_SUMT, "sumt(a)", "\\sum\\left(a\\right)^T"},
      {NODE_PROD, "prod(a)", "\\prod\\left(a\\right)"},
      {NODE_PRODT, "prodt(a)", "\\prod\\left(a\\right)^T"},
      {NODE_TRANSP, "transp(a)", "\\left(a\\right)^T"},
      {NODE_MIN, "min(a)", "\\min\\left(a\\right)"},
      {NODE_MAX, "max(a)", "\\max\\left(a\\right)"},
  };
  for (const Form& f : forms) {
    // A new a() is built for every form because print takes the tree it is given.
    const Printed p = print(scope, node(f.code, a()));
    // The numeric code is streamed to identify which form failed.
    EXPECT_EQ(f.text, p.text) << f.code;
    EXPECT_EQ(f.latex, p.latex) << f.code;
  }
}

// From the table, 2.5, 9.99 and 0.5 keep five decimals, while 10, 123 and 0.1 switch to a
// three-decimal mantissa times a power of ten. For example, 123 gives 1.230 with exponent 2. The
// literals 0.0 and 1e400, which is beyond the range of a double, come back exactly as written.
TEST_F(ExpressionPrinter, NumberForms) {
  struct Number {
    const char* text;
    const char* latex;
  } const numbers[] = {
      {"2.5", "2.50000"},
      {"123", "1.230 \\cdot 10 ^ { 2 }"},
      {"0.05", "0.500 \\cdot 10 ^ { -1 }"},
      {"0.0", "0.0"},
      {"-2.5e3", "-2.500 \\cdot 10 ^ { 3 }"},
      {"9.99", "9.99000"},
      {"10", "1.000 \\cdot 10 ^ { 1 }"},
      {"0.1", "1.000 \\cdot 10 ^ { -1 }"},
      {"0.5", "0.50000"},
      {"1e-320", "1.000 \\cdot 10 ^ { -320 }"},
      {"1e400", "1e400"},
  };
  for (const Number& n : numbers) {
    // latexNumber is checked on the raw string and again through a real node, so both paths must
    // produce the same form. The text form keeps the literal unchanged.
    EXPECT_EQ(n.latex, latexNumber(n.text)) << n.text;
    const Printed p = print(scope, real(n.text));
    EXPECT_EQ(n.text, p.text);
    EXPECT_EQ(n.latex, p.latex);
  }
  // Integers print as written in both forms.
  EXPECT_EQ("123", print(scope, integer("123")).latex);
}

TEST_F(ExpressionPrinter, DeclarationsPrintInTheirOwnModel) {
  // Without a Symbol the name is used in LaTeX as well.
  EXPECT_EQ("a", print(scope, a()).latex);
  // A reference found in the base is printed in the base.
  const Printed p = print(derived, node(NODE_BASE, ref(FEED, ref(0))));
  // D declares no feed of its own, so the base node sends the lookup to M. The text carries no
  // marker of the base step.
  EXPECT_EQ("feed.T", p.text);
  EXPECT_EQ("T F", p.latex);
  EXPECT_EQ("", p.output);
  // An attribute reference names the attribute of the model it leads to.
  const Printed symbol = print(scope, ref(FEED, new StrNode(NODE_ATTRIBUTE, 0, nullptr, 1)));
  EXPECT_EQ("feed.Symbol", symbol.text);
  EXPECT_EQ("Symbol F", symbol.latex);
}

TEST_F(ExpressionPrinter, NodesWithoutFormReportAndPrintEmpty) {
  // Each failing node produces one line from each printer, text first, because print calls str
  // before str2Latex.
  const std::string textError = "internal error in Model::str(StrNode *), default\n";
  const std::string latexError = "internal error in Model::str2Latex(StrNode *), default\n";
  // The list mixes named codes with the raw values 15 and 63. Each of them, with a as its only
  // child, has no printed form in either printer.
  for (int code : std::vector<int>{NODE_ANY, NODE_METHOD_DERIVATIVE, NODE_VARIABLE, NODE_VARIABLE_REF, 15,
                                   NODE_DERIVATIVE, NODE_IF, NODE_CASE, 63}) {
    // Both forms come back empty, and both reports appear once, for the code given.
    const Printed p = print(scope, node(code, a()));
    EXPECT_EQ("", p.text) << code;
    EXPECT_EQ("", p.latex) << code;
    EXPECT_EQ(textError + latexError, p.output) << code;
  }
  // The rest of the tree is still printed; the empty operand reads as zero.
  Printed p = print(scope, node(NODE_PLUS, a(), node(NODE_DERIVATIVE, b())));
  EXPECT_EQ("a", p.text);
  EXPECT_EQ(textError + latexError, p.output);
  p = print(scope, node(NODE_TIMES, a(), node(NODE_DERIVATIVE, b())));
  EXPECT_EQ("", p.text);
  // A reference that the scope cannot resolve is reported instead of read.
  p = print(scope, ref(99));
  EXPECT_EQ("", p.text);
  EXPECT_EQ(textError + latexError, p.output);
  p = print(scope, ref(-1));
  EXPECT_EQ(textError + latexError, p.output);
  p = print(scope, new StrNode(NODE_ATTRIBUTE, 50, nullptr, 1));  // beyond the attributes
  EXPECT_EQ(textError + latexError, p.output);
  p = print(scope, node(NODE_BASE, a()));  // scope has no base
  EXPECT_EQ("", p.text);
  EXPECT_EQ(textError + latexError, p.output);
  // A null tree prints as the empty text without a report.
  EXPECT_EQ("", scope->str(nullptr));
  EXPECT_EQ("", scope->str2Latex(nullptr));
}

// A long sum or product reads as a chain of left children, one per operator: printing it
// must not nest one call per operator. The sums mix + and -, the products * and /;
// logic groups to the left as well.
TEST_F(ExpressionPrinter, LongChainsOfOperatorsPrint) {
  // 10000 terms give 9999 operators. Each new operator node becomes the root, with the previous
  // tree as its left child, so the tree is as deep as the chain is long.
  const int kTerms = 10000;
  struct Chain {
    int first;
    int second;  // every hundredth operator
    const char* ops;
    // These are the LaTeX suffixes per operator. A null second entry means that operator wraps
    // everything printed so far instead, as division does with \dfrac.
    const char* latexOps[2];
  } const chains[] = {
      {NODE_PLUS, NODE_MINUS, "+-", {"+b", "-b"}},
      {NODE_TIMES, NODE_DIVIDE, "*/", {"\\cdot b", nullptr}},
      {NODE_AND, NODE_AND, "&&", {" \\wedge b", " \\wedge b"}},
  };
  for (const Chain& c : chains) {
    StrNode* tree = a();
    std::size_t opens = 0;  // the join rule wraps every operand holding an operator
    std::string text = "a";
    std::string latex = "a";
    for (int i = 1; i < kTerms; ++i) {
      // first is false at i = 100, 200 and so on, so 99 of the 9999 operators use the second code.
      const bool first = i % 100 != 0;
      tree = node(first ? c.first : c.second, tree, b());
      // The and chain is expected to print with no brackets at all, adding one term per operator
      // in both forms.
      if (c.first == NODE_AND) {
        text += " and b";
        latex += " \\wedge b";
        continue;
      }
      // Every operator after the first has a left operand holding an operator, so it closes one
      // bracket and opens counts the matching opening brackets prepended at the end. After two
      // operators the text is (a+b)+b.
      if (i > 1) {
        ++opens;
        text += ')';
      }
      text += c.ops[first ? 0 : 1];
      text += 'b';
      if (first || c.latexOps[1]) {
        latex += c.latexOps[first ? 0 : 1];
      } else {
        // At each hundredth step of the product chain, the LaTeX built so far becomes the
        // numerator over b.
        latex = "\\dfrac{" + latex + "}{b}";
      }
    }
    // The whole chain is printed once, and no report is expected for it.
    const Printed p = print(scope, tree);
    EXPECT_TRUE(std::string(opens, '(') + text == p.text) << c.ops;  // long texts: no dump
    EXPECT_TRUE(latex == p.latex) << c.ops;
    EXPECT_EQ("", p.output) << c.ops;
  }
}

// joinOperands joins two already printed operands. From the table: = turns an empty side into 0; *
// with an empty side yields the empty string; + and - drop the empty side; a left operand holding
// an operator gets brackets, as in (a-b)+c and (-2)*a.
TEST(JoinOperands, Rule) {
  struct Case {
    const char* left;
    const char* op;
    const char* right;
    const char* want;
  } const cases[] = {
      {"x", "=", "a+b", "x=a+b"}, {"", "=", "", "0=0"},        {"a", "*", "", ""},         {"", "*", "b", ""},
      {"a", "+", "", "a"},        {"", "-", "b", "b"},         {"a-b", "+", "c", "(a-b)+c"}, {"a", "^", "b^c", "a^b^c"},
      {"-2", "*", "a", "(-2)*a"}, {"a", ">=", "b", "a>b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, KUTA::joinOperands(c.left, c.op, c.right));
}

}  // namespace
