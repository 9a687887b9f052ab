// Unit check: units of expressions, incompatible units, dimensionless and angle arguments,
// expressions without unit, plug-in methods, and the walk over an entity's lists and contexts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "language/calc_object.h"
#include "language/sym_equation.h"
#include "parse_fixture.h"
#include "units/unit.h"

namespace {

using KUTA::Model;
using KUTA::StrNode;
using KUTA::SymEquation;
using parsefixture::messages;

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(KUTA_TEST_DATA_DIR) + "/language/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads text in m: an expression, or "lhs = rhs" as an equation node.
SmartPtr<StrNode> readEquation(Model* m, const std::string& text) {
  KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
  // The first token is loaded before readExpression, since a fresh stream holds no token.
  stream.nextToken();
  SmartPtr<StrNode> left = m->readExpression(stream, KUTA::NODE_EQUATION);
  // Without "=" after the left side the text is a plain expression, and its tree is returned
  // alone.
  if (!stream.tokenIs("=")) return left;
  // The equation node takes the file and line of its left side, so diagnostics on it point to
  // where the text starts.
  SmartPtr<StrNode> equation(new StrNode(KUTA::NODE_EQUATION, left->getFile(), left->getLine()));
  stream.nextToken();
  equation->setLeft(left.get());
  // Parents hold their children, so the SmartPtr returned by readExpression may go at the end of
  // this statement.
  equation->setRight(m->readExpression(stream, KUTA::NODE_EQUATION).get());
  return equation;
}

// The unit's dimension text in brackets, or the diagnostic thrown as "W:" or "E:" and text.
std::string outcome(Model* m, const StrNode* node) {
  try {
    return "[" + m->unit(node, m).getDimensionText() + "]";
  } catch (const SmartPtr<KUTA::Exception>& e) {
    return std::string(e->getLevel() == KUTA::Exception::Warning ? "W:" : "E:") + e->getMessage();
  }
}

class UnitCheckTest : public ::testing::Test, protected parsefixture::ModelBuilder {
protected:
  UnitCheckTest() : ModelBuilder(KUTA_TEST_PLUGIN_DIR) {}

  void SetUp() override {
    // kPa shows up in the messages as kg/m/s^2, its base dimension.
    Model* real = type("Real");
    u = entity("U");
    declare(u, "x", real, "m");
    declare(u, "x2", real, "m");
    declare(u, "y", real, "s");
    declare(u, "s2", real, "s");
    declare(u, "T", real, "K");
    declare(u, "v", real, "m/s");
    declare(u, "P", real, "kPa");
    declare(u, "r", real, "rad");
    // Declared without a unit, these names are dimensionless, as the messages for t show below.
    for (const char* name : {"n", "t", "a", "b"}) declare(u, name, real);
    declare(u, "plug", type("Plugin"), nullptr, 0, Model::FLAG_PARAMETER);
  }

  SymEquation* equation(const std::string& text, int line) {
    SymEquation* e = new SymEquation("", &file, line);
    e->setExpression(readEquation(u, std::string(static_cast<std::size_t>(line - 1), '\n') + text).get());
    return e;
  }

  Model* u = nullptr;
};

TEST_F(UnitCheckTest, UnitsAndDiagnosticsOfExpressions) {
  // Each data line reads "expression<TAB>=> expected"; blank lines and lines starting with '#' are
  // skipped.
  std::istringstream lines(readFile("units/expressions.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t arrow = line.find("\t=> ");
    ASSERT_NE(std::string::npos, arrow) << line;
    const std::string text = line.substr(0, arrow);
    SmartPtr<StrNode> node = readEquation(u, text);
    // The parse is checked first, so a fault from a bad parse is never compared as a unit result.
    ASSERT_FALSE(u->hasErrors()) << "parse fault in " << text;
    // arrow + 4 skips the four characters of "\t=> ".
    EXPECT_EQ(line.substr(arrow + 4), outcome(u, node.get())) << "for " << text;
  }
}

TEST_F(UnitCheckTest, NumbersCarryTheirFactorAndTheExponentUsesIt) {
  SmartPtr<StrNode> node = readEquation(u, "2.5 * x^2");
  const Mensura::Unit result = u->unit(node.get(), u);
  // The literal 2.5 passes its value on as the factor of the result, and x^2 gives m^2.
  EXPECT_DOUBLE_EQ(2.5, result.getFactor());
  EXPECT_EQ("m^2", result.getDimensionText());
  // The exponent is the factor of a dimensionless unit: x^(n) with n dimensionless is x^1.
  EXPECT_EQ("m", u->unit(readEquation(u, "x^n").get(), u).getDimensionText());
  // Negation gives the factor -1.
  EXPECT_DOUBLE_EQ(-1.0, u->unit(readEquation(u, "-x").get(), u).getFactor());
}

// A long sum is a chain of left children, one per operator: its unit is computed without
// nesting a call per operator, and the first fault along the chain is still the one reported.
TEST_F(UnitCheckTest, LongChainsOfOperators) {
  const int kTerms = 40000;
  std::string mixed = "x";
  std::string faulty = "y";
  for (int i = 0; i < kTerms; ++i) {
    // The terms cycle through "+x", "-x2/n" and "*n^2". n is dimensionless, so every term stays in
    // m and the result is [m].
    mixed += i % 3 == 0 ? "+x" : i % 3 == 1 ? "-x2/n" : "*n^2";
    faulty += "+x";
  }
  EXPECT_EQ("[m]", outcome(u, readEquation(u, "x = " + mixed).get()));
  // faulty starts with y in s, so the first '+' gives the pair that is reported, although every
  // later '+' also mismatches.
  EXPECT_EQ("W:y [s] and x [m] have incompatible units", outcome(u, readEquation(u, faulty).get()));
  // Only the exponent at the far end of the chain is wrong, and its fault is still found.
  EXPECT_EQ("W:y [s] should be dimensionless", outcome(u, readEquation(u, mixed + "*x^y").get()));
  // Unit diagnostics are thrown here rather than stored, so the model records no errors.
  EXPECT_FALSE(u->hasErrors());
}

TEST_F(UnitCheckTest, DiagnosticsCarryTheLineOfTheNodeComputed) {
  // T, the argument of exp, is on the third line, and the diagnostic carries that line rather than
  // the first line of the equation.
  SmartPtr<StrNode> node = readEquation(u, "x +\n\n exp(T)");
  try {
    u->unit(node.get(), u);
    // This is reached only if unit returns without throwing.
    FAIL() << "no diagnostic";
  } catch (const SmartPtr<KUTA::Exception>& e) {
    EXPECT_EQ(3, e->getLine());
    EXPECT_EQ(&file, e->getFile());
  }
}

TEST_F(UnitCheckTest, CheckUnitsWalksEveryListContextAndAlternative) {
  // Each equation gets its own line, so the expected list below shows which list or context each
  // message came from.
  u->addEquation(equation("x = y", 10));    // warning
  u->addEquation(equation("x = 2 * x2", 11));  // fine
  u->addEquation(equation("x > T", 12));    // inequality: warning
  u->specifications().push_back(SmartPtr<SymEquation>(equation("v = x", 13)));
  u->initialConditions().push_back(SmartPtr<SymEquation>(equation("T = 300", 14)));
  u->minimize().push_back(SmartPtr<SymEquation>(equation("exp(x)", 15)));
  u->maximize().push_back(SmartPtr<SymEquation>(equation("x2", 16)));
  // Set and guess entries take bare trees, so the leading newlines set their lines to 9 and 8.
  u->setEntries().push_back(readEquation(u, "\n\n\n\n\n\n\n\nP = x"));  // line 9
  u->guessEntries().push_back(readEquation(u, "\n\n\n\n\n\n\nx = 1"));  // line 8: m against 1

  // for ... ; if ... else ... ; switch with two cases and when conditions.
  Model* loop = new Model("for", nullptr, static_cast<int>(Model::TYPE_FOR), &file, 20);
  u->addContext(loop);
  Model* branch = new Model("if", loop, static_cast<int>(Model::TYPE_IF), &file, 21);
  loop->addContext(branch);
  u->setOpenContext(branch);
  u->addEquation(equation("x = sin(t)", 22));
  Model* otherwise = new Model("else", loop, static_cast<int>(Model::TYPE_ELSE), &file, 23);
  branch->setNext(otherwise);
  u->setOpenContext(otherwise);
  u->addEquation(equation("y = s2", 24));
  u->addEquation(equation("y = x", 25));
  // Two case contexts are chained with setNext; the second carries when conditions as a chain of
  // NODE_IF nodes linked by right children.
  Model* first = new Model("one", nullptr, static_cast<int>(Model::TYPE_CASE), &file, 30);
  u->addContext(first);
  Model* second = new Model("two", nullptr, static_cast<int>(Model::TYPE_CASE), &file, 31);
  first->setNext(second);
  SmartPtr<StrNode> when(new StrNode(KUTA::NODE_IF, "x", &file, 32));
  when->setLeft(readEquation(u, std::string(31, '\n') + "x > y").get());
  SmartPtr<StrNode> when2(new StrNode(KUTA::NODE_IF, "T", &file, 33));
  when2->setLeft(readEquation(u, std::string(32, '\n') + "T > 1").get());
  when->setRight(when2.get());
  second->setExpression(when.get());
  u->setOpenContext(second);
  u->addEquation(equation("v = y", 34));
  u->setOpenContext(nullptr);
  // Only the inequality outside an Optimization was reported while storing.
  ASSERT_EQ(std::vector<std::string>{"2:12:inequalities are valid only for 'Optimization' problems"}, messages(*u));
  // The stored messages are cleared, so the list below holds only what checkUnits reports.
  u->clear();

  // checkUnits records one message per faulty expression and keeps going, instead of throwing at
  // the first fault.
  u->checkUnits(u);
  // Order: set entries, guess entries, equations, specifications, initial conditions, minimize and
  // maximize (x2 there is fine), then the inequality, then the contexts: the if, its else, and the
  // case's equations before its when conditions.
  const std::vector<std::string> expected = {
      "1:9:P [kg/m/s^2] and x [m] have incompatible units",  // SET
      "1:8:x [m] and 1 [dimensionless] have incompatible units",  // GUESS
      "1:10:x [m] and y [s] have incompatible units",
      "1:13:v [m/s] and x [m] have incompatible units",
      "1:14:T [K] and 300 [dimensionless] have incompatible units",
      "1:15:x [m] should be dimensionless",
      "1:12:x [m] and T [K] have incompatible units",
      "1:22:t [dimensionless] should have angle dimension",
      "1:25:y [s] and x [m] have incompatible units",
      "1:34:v [m/s] and y [s] have incompatible units",  // a case's equations, then its when conditions
      "1:32:x [m] and y [s] have incompatible units",
      "1:33:T [K] and 1 [dimensionless] have incompatible units",
  };
  EXPECT_EQ(expected, messages(*u));
}

TEST_F(UnitCheckTest, AModelWithoutExpressionsGetsNothing) {
  u->checkUnits(u);
  // With declarations only and no expressions, nothing is reported.
  EXPECT_TRUE(messages(*u).empty());
}

// The test plug-in's methods: scale (kPa -> bar), pair (m, s -> m/s); any other name is
// unknown to it. BadScaler declares an output unit text that does not parse.
TEST_F(UnitCheckTest, PluginMethodsAreCheckedAgainstTheirSignatures) {
  workspace.addCalcObjectDriver("Scaler", "test_calc_object");
  workspace.addCalcObjectDriver("BadScaler", "bad_unit_calc_object");
  for (const auto& plugin : {std::make_pair("calc", "Scaler"), std::make_pair("bad", "BadScaler")}) {
    Model* p = declare(u, plugin.first, type("Plugin"), nullptr, 0, Model::FLAG_PARAMETER);
    // The Type attribute's text names the registered driver the plug-in is made from.
    Model* typeName = new Model("Type", static_cast<int>(Model::TYPE_ATTRIBUTE | Model::VALUE_TEXT));
    typeName->setValue(std::string(plugin.second));
    p->addAttribute(typeName);
    p->createCalcObject();
    ASSERT_TRUE(p->getCalcObject());
    // A plug-in object in error would void every case below, so setup stops here and shows its
    // message.
    ASSERT_FALSE(p->getCalcObject()->isError()) << p->getCalcObject()->getMessage();
  }
  // Argument unit mismatches are warnings, while wrong argument counts, unknown methods and
  // unparsable declared units are errors; a method named without parentheses counts as called with
  // no inputs.
  const std::pair<const char*, const char*> cases[] = {
      {"calc.scale(P)", "[kg/m/s^2]"},
      {"2 * calc.scale(P) + P", "[kg/m/s^2]"},
      {"v = calc.pair(x, y)", "[m/s]"},
      {"calc.scale(x)", "W:method scale argument 1 [kg/m/s^2] and x [m] have incompatible units"},
      {"calc.pair(x, T)", "W:method pair argument 2 [s] and T [K] have incompatible units"},
      {"calc.scale(P, P)", "E:error in method 'scale', too many input arguments"},
      {"calc.scale()", "E:error in method 'scale', waiting for 1 inputs but received 0"},
      {"calc.scale", "E:error in method 'scale', waiting for 1 inputs but received 0"},
      {"calc.nothing(P)", "E:error in method 'nothing': no method 'nothing'"},
      {"bad.scale(P)", "E:error in method 'scale': invalid unit: m^^2"},
      {"P = calc.scale(P) * x", "W:P [kg/m/s^2] and calc.scale*x [kg/s^2] have incompatible units"},
  };
  for (const auto& c : cases) {
    SmartPtr<StrNode> node = readEquation(u, c.first);
    // Each case must parse cleanly before its unit is checked.
    ASSERT_FALSE(u->hasErrors()) << c.first;
    // In the last case the call's kg/m/s^2 times x in m gives kg/s^2, which does not match P.
    EXPECT_EQ(c.second, outcome(u, node.get())) << "for " << c.first;
  }
}

}  // namespace
