// The statement readers: what each statement stores in the lists of the model being read,
// and what it reports.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/sym_equation.h"
#include "language/work_space.h"
#include "tools/dump.h"

namespace {

using KUTA::Model;
using KUTA::StrStream;

// Declarations shared by the cases: a FlowSheet D with devices D1 and D2 of a model Unit.
const char* const kPrelude =
    "Model Unit\n"
    "  PARAMETERS k as Real (Unit = '1/s'); a as Real; s as Switcher (Valid = [\"on\", \"off\"]);\n"
    "  VARIABLES F(3) as Real; x as Real; in inlet as Real; out outlet as Real; cost as Real;\n"
    "end\n"
    "FlowSheet D\n"
    "  DEVICES D1 as Unit; D2 as Unit;\n"
    "end\n";

// Each case reads one item after the prelude and compares the dump of that item: its
// diagnostics ("! level line N: text") and its lists, with every tree on one line as
// "(code #index 'text' args[...] left right)" (language/node_type.h gives the codes).
struct Case {
  // Becomes the test's name through the instantiation below, so each must be unique and usable as
  // a name.
  const char* name;
  const char* text;      // the item read after the prelude
  const char* expected;  // its dump
};

const Case kCases[] = {
    {"EquationForms",
     "Optimization O as D EQUATIONS \"flow\" D1.x = D1.a * D1.k; D1.x >= 0; D1.x equal 0 = 1; end",
     "== O 0xb0000 line 8 base D\n"
     "equations:\n"
     "  [flow] line 8 (20 (11 (9 (11 (9 #4)))) (31 (11 (9 (11 (9 #1)))) (11 (9 (11 (9))))))\n"
     "  [Equation 2] line 8 (20 (27 (11 (9 (11 (9 #4)))) (3 '0')) (3 '1'))\n"
     "inequalities:\n"
     "  [Inequation 1] line 8 (24 (11 (9 (11 (9 #4)))) (3 '0'))\n"},
    {"EquationWithoutEqualsSign",
     "Model M as Unit EQUATIONS x 0; end",
     "== M 0x90000 line 8 base Unit\n"
     "! error line 8: waiting for '=' but found '0'\n"
     "equations:\n"
     "  [Equation 1] line 8 (20 (11 (9 #4)) (3 '0'))\n"},
    {"InitialConditionsNamedPerList",
     "Model M as Unit INITIAL x = 1; x = 2; if x > 0 then x = 3; x = 4; else x = 5; end x > 1; end",
     "== M 0x90000 line 8 base Unit\n"
     "! error line 8: invalid initial condition\n"
     "contexts:\n"
     "  context [if] 0x50800 line 8 (23 (11 (9 #4)) (3 '0'))\n"
     "    equations:\n"
     "      [Initial Eq 1] line 8 (20 (11 (9 #4)) (3 '3'))\n"
     "      [Initial Eq 2] line 8 (20 (11 (9 #4)) (3 '4'))\n"
     "  next [else] 0x60000 line 8 previous [if] ()\n"
     "    equations:\n"
     "      [Initial Eq 1] line 8 (20 (11 (9 #4)) (3 '5'))\n"
     "initial:\n"
     "  [Initial Eq 1] line 8 (20 (11 (9 #4)) (3 '1'))\n"
     "  [Initial Eq 2] line 8 (20 (11 (9 #4)) (3 '2'))\n"},
    {"Objectives",
     "Optimization O as D MINIMIZE D1.cost; MAXIMIZE \"profit\" D2.cost; end",
     "== O 0xb0000 line 8 base D\n"
     "minimize:\n"
     "  [] line 8 (11 (9 (11 (9 #7))))\n"
     "maximize:\n"
     "  [profit] line 8 (11 (9 #1 (11 (9 #7))))\n"},
    {"EstimateChains",
     "Estimation E as D ESTIMATE D1.k 1 0 10 '1/s'; D1.k -1 -5 5; D1.k D1.a; D1.k 1 0 10 'm'; end",
     "== E 0xc0000 line 8 base D\n"
     "! error line 8: the start value of a parameter estimate must be a number\n"
     "! warning line 8: D1.k [1/s] and m [m] have incompatible units\n"
     "estimate:\n"
     "  (11 'D1' (9 (11 (9))) (3 '1' _ (3 '0' _ (3 '10' _ (5 '1/s')))))\n"
     "  (11 'D1' (9 (11 (9))) (3 '-1' _ (3 '-5' _ (3 '5'))))\n"
     "  (11 'D1' (9 (11 (9))))\n"
     "  (11 'D1' (9 (11 (9))) (3 '1' _ (3 '0' _ (3 '10' _ (5 'm')))))\n"},
    {"EstimateNotNumbers",
     "Estimation E as D ESTIMATE D1.k 1 D1.a; D1.k 1 0 D1.a; D1.k 1 0 10 20; D1.k -D1.a; end",
     "== E 0xc0000 line 8 base D\n"
     "! error line 8: the lower value of a parameter estimate must be a number\n"
     "! error line 8: the upper value of a parameter estimate must be a number\n"
     "! error line 8: invalid unit of measurement\n"
     "! error line 8: the start value of a parameter estimate must be a number\n"
     "estimate:\n"
     "  (11 'D1' (9 (11 (9))) (3 '1'))\n"
     "  (11 'D1' (9 (11 (9))) (3 '1' _ (3 '0')))\n"
     "  (11 'D1' (9 (11 (9))) (3 '1' _ (3 '0' _ (3 '10'))))\n"
     "  (11 'D1' (9 (11 (9))))\n"},
    {"ReconcilePathsKeepIndexes",
     "Reconciliation R as D RECONCILE D1.F 100; D1.F(2) 100; D1.F(1) -1; D2.x; D1.F(2) D1.a; end",
     "== R 0xd0000 line 8 base D\n"
     "! error line 8: the start value of a reconciliation variable must be a number\n"
     "reconcile:\n"
     "  (11 'D1.F' (9 (11 (9 #3))) (3 '100'))\n"
     "  (11 'D1.F(2)' (9 (11 (9 #3 args[(3 '2')]))) (3 '100'))\n"
     "  (11 'D1.F(1)' (9 (11 (9 #3 args[(3 '1')]))) (3 '-1'))\n"
     "  (11 'D2.x' (9 #1 (11 (9 #4))))\n"
     "  (11 'D1.F(2)' (9 (11 (9 #3 args[(3 '2')]))))\n"},
    {"UnknownReconcileEntriesAreConsumed",
     "Reconciliation R as D RECONCILE 12 5; FREE ghost; D2.F(1 + 1); end",
     "== R 0xd0000 line 8 base D\n"
     "! error line 8: '12' is not a member of 'R'\n"
     "! error line 8: missing ';' before '5'\n"
     "! error line 8: '5' is not a member of 'R'\n"
     "! error line 8: 'ghost' is not a member of 'R'\n"
     "reconciliation free:\n"
     "  (11 'D2.F(1+1)' (9 #1 (11 (9 #3 args[(29 (3 '1') (3 '1'))]))))\n"},
    {"Connections",
     "FlowSheet G DEVICES D1 as Unit; D2 as Unit; CONNECTIONS D1.outlet to D2.inlet; D1.outlet D2.inlet; end",
     "== G 0xa0000 line 8 base (none)\n"
     "! error line 8: waiting for 'to' but found 'D2'\n"
     "declarations:\n"
     "  0 D1 0x00000 line 8 base Unit\n"
     "  1 D2 0x00000 line 8 base Unit\n"
     "connections:\n"
     "  (20 (9 #1 (11 (9 #5))) (9 (11 (9 #6))))\n"
     "  (20 (9 #1 (11 (9 #5))) (9 (11 (9 #6))))\n"},
    {"SetAndGuess",
     "FlowSheet G DEVICES D1 as Unit; SET D1.a = 2; D1.a 2 3; D1.s = \"on\"; GUESS D1.x = 0.5; D1.x = -1; end",
     "== G 0xa0000 line 8 base (none)\n"
     "! error line 8: waiting for '=' but found '2'\n"
     "declarations:\n"
     "  0 D1 0x00000 line 8 base Unit\n"
     "set:\n"
     "  (20 (9 (11 (9 #1))) (3 '2'))\n"
     "  (20 (9 (11 (9 #1))) (3 '3'))\n"
     "  (20 (9 (11 (9 #2))) (4 'on'))\n"
     "guess:\n"
     "  (20 (9 (11 (9 #4))) (0 '0.5'))\n"
     "  (20 (9 (11 (9 #4))) (34 (3 '1')))\n"},
    {"FreeOfOptimization",
     "Optimization O as D FREE D1.x; 2 (Default = Default = ); 3 (Default 4); end",
     "== O 0xb0000 line 8 base D\n"
     "! error line 8: expecting '=' but found '4'\n"
     "! error line 8: missing ';' before ')'\n"
     "! error line 8: ')' is not a member of 'O'\n"
     "free:\n"
     "  (11 (9 (11 (9 #4))))\n"
     "  (3 '2')\n"
     "  (3 '3')\n"
     "  ()\n"},
    {"SwitchCases",
     "Model M as Unit EQUATIONS switch s case \"on\": x = 1; case \"off\": x = 2; case \"up\": x = 3; end end",
     "== M 0x90000 line 8 base Unit\n"
     "! error line 8: 'up' is not a valid switch for 's'\n"
     "contexts:\n"
     "  context [on] 0x70000 line 8 base s ()\n"
     "    equations:\n"
     "      [Equation 1] line 8 (20 (11 (9 #4)) (3 '1'))\n"
     "  next [off] 0x70000 line 8 base s previous [on] ()\n"
     "    equations:\n"
     "      [Equation 1] line 8 (20 (11 (9 #4)) (3 '2'))\n"
     "  next [up] 0x70000 line 8 base s previous [off] ()\n"
     "    equations:\n"
     "      [Equation 1] line 8 (20 (11 (9 #4)) (3 '3'))\n"},
    {"CaseWithoutText",
     "Model M as Unit EQUATIONS switch s case x = 1; end end",
     "== M 0x90000 line 8 base Unit\n"
     "! error line 8: waiting for a Text but found 'x'\n"
     "! error line 8: 'on' case not handled by the switch\n"
     "! error line 8: 'off' case not handled by the switch\n"
     "contexts:\n"
     "  context [case] 0x70000 line 8 base s ()\n"
     "    equations:\n"
     "      [Equation 1] line 8 (20 (11 (9 #4)) (3 '1'))\n"},
};

// Each parameter runs with a fresh workspace, and the file is made inside the test, so nothing
// read by one case reaches the next.
class StatementReaders : public ::testing::TestWithParam<Case> {
protected:
  KUTA::WorkSpace workspace{"", ""};
};

// The item is read after the prelude into one file, so it lands as the file's last declaration.
// Only that one is dumped, and the prelude's entities appear only through references such as "base
// D".
TEST_P(StatementReaders, StoreAndReport) {
  KUTA::File file(&workspace, "fixture.ktl");
  StrStream stream(StrStream::inMemory, std::string(kPrelude) + GetParam().text);
  kutadump::readItems(file, stream);
  // Guards the end-minus-one below: with no declarations, that position would lie before the
  // start.
  ASSERT_NE(file.declarationsBegin(), file.declarationsEnd());
  std::ostringstream out;
  kutadump::dumpRead(out, *(file.declarationsEnd() - 1));
  // The comparison is of the whole text, so a change in the dump layout or in any message wording
  // shows up in every case.
  EXPECT_EQ(out.str(), GetParam().expected);
}

// The lambda returns the case name, so gtest reports a case as
// Statements/StatementReaders.StoreAndReport/SwitchCases.
INSTANTIATE_TEST_SUITE_P(Statements, StatementReaders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A model read from text: the last item of the prelude plus text.
class ReadModel : public ::testing::Test {
protected:
  // Reads the prelude followed by text and returns the last declaration read; with an empty text,
  // that is the FlowSheet D.
  Model* read(const std::string& text) {
    StrStream stream(StrStream::inMemory, std::string(kPrelude) + text);
    kutadump::readItems(file, stream);
    return *(file.declarationsEnd() - 1);
  }

  KUTA::WorkSpace workspace{"", ""};
  KUTA::File file{&workspace, "fixture.ktl"};
};

TEST_F(ReadModel, ValidIndexIsThePositionOfTheExactText) {
  read("");
  // Unit is looked up by name in the file; its s parameter carries the Valid list ["on", "off"]
  // from the prelude.
  Model* unit = file.getDeclaration("Unit");
  const Model* s = unit->getDeclaration("s");
  ASSERT_NE(s, nullptr);
  // The index is the 0-based position in the Valid list, matched case-sensitively and in full, so
  // "ON", the prefix "o" and the empty text all give -1.
  EXPECT_EQ(s->getValidIndex("on"), 0);
  EXPECT_EQ(s->getValidIndex("off"), 1);
  EXPECT_EQ(s->getValidIndex("ON"), -1);
  EXPECT_EQ(s->getValidIndex("o"), -1);
  EXPECT_EQ(s->getValidIndex(""), -1);
  // A declaration without Valid list has no valid text, and a check against it is skipped.
  const Model* x = unit->getDeclaration("x");
  EXPECT_EQ(x->getValidIndex("on"), -1);
  StrStream stream(StrStream::inMemory, "");
  // checkSwitchValue takes a non-const declaration, hence the cast. Neither the declaration
  // without a Valid list nor the null one adds a diagnostic, as hasErrors then shows.
  unit->checkSwitchValue(const_cast<Model*>(x), "on", stream);
  unit->checkSwitchValue(nullptr, "on", stream);
  EXPECT_FALSE(unit->hasErrors());
}

// An equation whose text ends before its left side has no expression, and no list keeps it.
TEST_F(ReadModel, EquationCutBeforeItsLeftSideHasNoExpression) {
  read("");
  Model* unit = file.getDeclaration("Unit");
  // The texts are an empty one, a name alone in either quote style, and an unterminated text; each
  // ends before any left side.
  for (const char* text : {"", "\"named\"", "'named'", "\"open"}) {
    SCOPED_TRACE(text);
    StrStream stream(StrStream::inMemory, text);
    stream.nextToken();
    // The handle owns the equation and frees it at the end of each pass. Adding it to the model
    // below must still leave the equation list empty.
    SmartPtr<KUTA::SymEquation> equation(unit->readEquation(stream));
    ASSERT_TRUE(equation);
    EXPECT_EQ(equation->getExpression(), nullptr);
    unit->addEquation(equation.get());
    // The specification and objective readers then run on the same ended stream and must add
    // nothing either.
    unit->readSpecification(stream);
    unit->readObjective(stream, true);
  }
  EXPECT_EQ(unit->equationsBegin(), unit->equationsEnd());
  EXPECT_EQ(unit->specificationsBegin(), unit->specificationsEnd());
  EXPECT_EQ(unit->minimizeBegin(), unit->minimizeEnd());
  // A null initial condition is taken without a diagnostic.
  unit->addInitialCondition(nullptr);
  EXPECT_FALSE(unit->hasErrors());
}

// Readers called on a stream that has ended store nothing they cannot read and never wait
// for a token.
TEST_F(ReadModel, ReadersAtTheEndOfTheTextReturn) {
  // R is read with no sections, so all its lists start empty, and any entry found afterwards would
  // have come from the readers below.
  Model* plant = read("Reconciliation R as D end");
  StrStream stream(StrStream::inMemory, "");
  stream.nextToken();
  plant->readReconcile(stream);
  plant->readReconciliationFree(stream);
  plant->readEstimate(stream);
  plant->readConnection(stream);
  // readCase is given a null argument and true here; afterwards no context may be left open.
  plant->readCase(stream, nullptr, true);
  EXPECT_EQ(plant->reconcileBegin(), plant->reconcileEnd());
  EXPECT_EQ(plant->reconciliationFreeBegin(), plant->reconciliationFreeEnd());
  EXPECT_EQ(plant->estimateBegin(), plant->estimateEnd());
  EXPECT_EQ(plant->connectionsBegin(), plant->connectionsEnd());
  EXPECT_EQ(plant->getOpenContext(), nullptr);
}

}  // namespace
