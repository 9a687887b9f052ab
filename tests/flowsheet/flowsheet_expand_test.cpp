// The expansion pipeline of a FlowSheet and its lookups by name.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/exception.h"
#include "core/md_error.h"
#include "flowsheet/any_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "platform/fox_core.h"
#include "platform/temp_tree.h"
#include "units/unit.h"

namespace {

using KUTA::EqNode;
using KUTA::FlowSheet;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/flowsheet/pipeline";

// What a FlowSheet said, each "line: message".
std::vector<std::string> messagesOf(const FlowSheet& f) {
  std::vector<std::string> out;
  for (const auto& e : static_cast<const KUTA::ExceptionHolder&>(f))
    out.push_back(std::to_string(e->getLine()) + ": " + e->getMessage());
  return out;
}

// f, expanded once under the default total, is expanded again under a total of just the
// elements that made: the same equations and messages; and under one element less: refused.
void expectItsOwnTotalFitsExactly(FlowSheet& f) {
  const size_t equations = f.getEquationList().size();
  const std::vector<std::string> said = messagesOf(f);
  const long made = FlowSheet::kMaxExpandedElements - f.expansionRoom();
  f.clear();
  f.setMaxExpandedElements(made);
  f.expand();
  EXPECT_FALSE(f.expansionTooLarge());
  EXPECT_EQ(messagesOf(f), said);
  EXPECT_EQ(f.getEquationList().size(), equations);
  f.clear();
  f.setMaxExpandedElements(made - 1);
  f.expand();
  EXPECT_TRUE(f.expansionTooLarge());
}

class FlowSheetExpandTest : public ::testing::Test {
protected:
  FlowSheetExpandTest() : workspace(dataDir.c_str(), KUTA_TEST_PLUGIN_DIR) {
    workspace.addCalcObjectDriver("Scaler", "test_calc_object");
  }

  FlowSheet* load(const char* name) {
    KUTA::File* file = workspace.getFile("pipeline", false);
    EXPECT_TRUE(file && !file->hasErrors());
    KUTA::Model* model = file ? file->findModel(name) : nullptr;
    EXPECT_TRUE(model) << name;
    if (!model) return nullptr;
    sheet.reset(new FlowSheet(model));
    return sheet.get();
  }

  std::vector<std::string> messages() const { return messagesOf(*sheet); }

  KUTA::WorkSpace workspace;
  std::unique_ptr<FlowSheet> sheet;
};

// What one FlowSheet's lists hold, to compare two moments.
struct Counts {
  size_t equations, specifications, initials, variables, conditionals, calls, messages;
  bool operator==(const Counts& o) const {
    return equations == o.equations && specifications == o.specifications && initials == o.initials &&
           variables == o.variables && conditionals == o.conditionals && calls == o.calls && messages == o.messages;
  }
};

Counts counts(FlowSheet& f) {
  size_t n = 0;
  for (auto it = f.KUTA::ExceptionHolder::begin(); it != f.KUTA::ExceptionHolder::end(); ++it) ++n;
  return {f.getEquationList().size(),      f.getSpecificationList().size(), f.getInitialConditionList().size(),
          f.getVariableList().size(),      f.getConditionalNodes().size(),  f.getCalcCalls().size(),
          n};
}

TEST_F(FlowSheetExpandTest, TraceLinesAtLevelFive) {
  FlowSheet* f = load("Plant");
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = 5;
  testing::internal::CaptureStdout();
  f->expand();
  const std::string first = testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  EXPECT_EQ(first,
            "FlowSheet::expand Plant.\n"
            "Evaluating the set commands.\n"
            "Expanding the variables and parameters.\n"
            "Making the connections.\n"
            "Expanding the equations.\n"
            "Checking the parameters.\n"
            "Registering equations and variables on this flow.\n");

  // Below level 5 nothing is written.
  load("Plant");
  FX::fxTraceLevel = 4;
  testing::internal::CaptureStdout();
  sheet->expand();
  const std::string quiet = testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  EXPECT_EQ(quiet, "");
}

TEST_F(FlowSheetExpandTest, CleanExpansionRegistersOnceAndIsOk) {
  FlowSheet* f = load("Plant");
  EXPECT_FALSE(f->isOk());
  f->expand();
  EXPECT_TRUE(f->isOk()) << testing::PrintToString(messages());
  // level, y, w and x, v(3): the parameters and the input are no variables.
  EXPECT_EQ(f->getVariableList().size(), 7u);
  EXPECT_EQ(f->getEquationList().size(), 3u);
  EXPECT_EQ(f->getSpecificationList().size(), 4u);
  EXPECT_EQ(f->getCalcCalls().size(), 1u);
  EXPECT_EQ(f->str(f->getEquationList()[1]), "y.=B.*x.");
  EXPECT_EQ(f->getEquationList()[1]->getEquation()->getName(), "Equation 1");

  // A second expansion changes nothing and still writes its first trace line only.
  const Counts before = counts(*f);
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = 5;
  testing::internal::CaptureStdout();
  f->expand();
  const std::string again = testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  EXPECT_EQ(again, "FlowSheet::expand Plant.\n");
  EXPECT_TRUE(counts(*f) == before);
  EXPECT_TRUE(f->isOk());
}

TEST_F(FlowSheetExpandTest, ThrownFaultsEndTheExpansionAsErrors) {
  struct Case {
    const char* model;
    std::string message;
  };
  const Case cases[] = {
      {"Unregistered", "Plugin type 'Nowhere' not registered"},
      {"OutOfRange", "access violation, out of bounds in p"},
  };
  for (const Case& c : cases) {
    FlowSheet* f = load(c.model);
    f->expand();
    EXPECT_FALSE(f->isOk()) << c.model;
    const std::vector<std::string> seen = messages();
    ASSERT_EQ(seen.size(), 1u) << c.model << testing::PrintToString(seen);
    EXPECT_NE(seen[0].find(c.message), std::string::npos) << seen[0];
    // Nothing is registered, and a further expansion after the error changes nothing.
    EXPECT_TRUE(f->getEquationList().empty());
    EXPECT_TRUE(f->getVariableList().empty());
    const Counts before = counts(*f);
    f->expand();
    EXPECT_TRUE(counts(*f) == before) << c.model;
  }
}

// A FlowSheet whose equation step throws one thing.
class ThrowingFlowSheet : public FlowSheet {
public:
  ThrowingFlowSheet(KUTA::Model* model, int kind) : FlowSheet(model), kind_(kind) {}
  void expandEquations(std::vector<MDArray::Range>&) override {
    switch (kind_) {
      case 0:
        throw MDArray::Error("too many indexes");
      case 1:
        throw std::string("a text");
      case 2:
        boost::any_cast<int>(boost::any(std::string("x")));
        break;
      default:
        throw KUTA::EqNodeException("divide by zero", nullptr);
    }
  }

private:
  int kind_;
};

TEST_F(FlowSheetExpandTest, OtherThrownKindsBecomeErrorsAtTheModel) {
  KUTA::File* file = workspace.getFile("pipeline", false);
  ASSERT_TRUE(file);
  KUTA::Model* model = file->findModel("Plant");
  ASSERT_TRUE(model);
  const char* const texts[] = {"too many indexes", "a text", "bad_any_cast", "divide by zero"};
  for (int kind = 0; kind < 4; ++kind) {
    ThrowingFlowSheet f(model, kind);
    f.expand();
    EXPECT_FALSE(f.isOk());
    EXPECT_TRUE(f.getVariableList().empty());
    int n = 0;
    for (const auto& e : static_cast<KUTA::ExceptionHolder&>(f)) {
      ++n;
      EXPECT_EQ(e->getLevel(), KUTA::Exception::Error);
      EXPECT_EQ(e->getFile(), model->getFile());
      EXPECT_EQ(e->getLine(), model->getLine());
      EXPECT_NE(std::string(e->getMessage()).find(texts[kind]), std::string::npos) << e->getMessage();
    }
    EXPECT_EQ(n, 1) << kind;
  }
}

TEST_F(FlowSheetExpandTest, ExpandsAgainAfterClear) {
  FlowSheet* f = load("Plant");
  f->expand();
  const Counts first = counts(*f);
  f->clear();
  EXPECT_FALSE(f->isOk());
  EXPECT_TRUE(f->getEquationList().empty());
  f->expand();
  EXPECT_TRUE(f->isOk());
  EXPECT_EQ(counts(*f).equations, first.equations);
  EXPECT_EQ(counts(*f).variables, first.variables);
  EXPECT_EQ(counts(*f).specifications, first.specifications);
  EXPECT_TRUE(f->getVariable("B"));
}

TEST_F(FlowSheetExpandTest, HeldErrorStopsTheExpansion) {
  FlowSheet* f = load("Plant");
  f->addException(KUTA::makeError(nullptr, 1, "earlier"));
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = 5;
  testing::internal::CaptureStdout();
  f->expand();
  const std::string written = testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  EXPECT_EQ(written, "FlowSheet::expand Plant.\n");
  EXPECT_FALSE(f->isExpanded());
  EXPECT_TRUE(f->getVariableList().empty());
  EXPECT_TRUE(f->getValues().size() == 0);
}

// A FlowSheet expands at most 10000000 elements in all: the count that would pass the
// total is refused before anything is made for it, reported once with its place, and the
// rest of the expansion makes nothing and reports nothing more.
TEST_F(FlowSheetExpandTest, TotalOfExpandedElementsIsBounded) {
  struct Case {
    const char* model;
    const char* message;
  };
  const Case cases[] = {
      {"TooManyVariables", "60: more than 10000000 elements expanded in FlowSheet 'TooManyVariables'"},
      {"TooManyPasses", "71: more than 10000000 elements expanded in FlowSheet 'TooManyPasses'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    FlowSheet* f = load(c.model);
    ASSERT_NE(f, nullptr);
    f->expand();
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(f->expansionTooLarge());
    EXPECT_FALSE(f->isOk());
    EXPECT_LE(f->getEquationList().size(), 10u);
    f->clear();
    EXPECT_FALSE(f->expansionTooLarge());
  }
}

// A loop nest whose passes in all would pass the total is refused before its first pass,
// as soon as its ranges are known: at once when they are written with integer literals
// (the inner one with a step, beside an if block) or with the counters of the loops around
// them (for j in 1:i, each pass of the outer loop counted with its own value), after its own
// range is expanded when that holds a parameter. An inner range that only valuing tells (a
// Real, a parameter, an element of an array parameter indexed by an outer counter) is valued
// for each pass of the loops around it without expanding anything. Each pass counts with
// what its equations make, those of its if blocks included: three loops over the elements of
// an array parameter whose passes and ranges fit the total and whose equations do not are
// refused as well. Nothing of the loop is made; before, the passes ran until the total was
// passed, with the equations of every pass made and kept until then (3.3 GB for the nest of
// 333 x 100 x 100 passes), and an inner range over an outer counter was known only in its own
// pass.
TEST_F(FlowSheetExpandTest, LoopNestPastTheTotalIsRefusedBeforeItsFirstPass) {
  struct Case {
    const char* model;
    int line;  // of the outermost loop
  };
  const Case cases[] = {
      {"TooManyNestedPasses", 85},   {"TooManyNestedPassesWithParameter", 106},
      {"TriangularPasses", 121},     {"TriangularPassesWithParameter", 137},
      {"PyramidPasses", 149},        {"DividedTriangularPasses", 187},
      {"TriangularPassesOverAParameter", 203}, {"PassesOverAnArrayParameter", 242},
      {"DeepNestOfOneEquation", 278},        {"DeepNestOfAnIfBlock", 318},
  };
  for (long total : {100000L, FlowSheet::kMaxExpandedElements}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.model) + " " + std::to_string(total));
      FlowSheet* f = load(c.model);
      ASSERT_NE(f, nullptr);
      f->setMaxExpandedElements(total);
      f->expand();
      EXPECT_EQ(messages(), std::vector<std::string>{std::to_string(c.line) + ": more than " + std::to_string(total) +
                                                     " elements expanded in FlowSheet '" + c.model + "'"});
      EXPECT_TRUE(f->expansionTooLarge());
      EXPECT_LE(f->getEquationList().size(), 10u);
    }
  }
}

// The peak resident memory of the process, in kB, since it was last reset.
long peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  return -1;
}

// The triangular nest of 10^5 passes times i, and the nest of 333 x 100 x 100 passes whose
// equations pass the total, are refused within a few megabytes: they used to be expanded
// until 10^7 elements were made, some gigabytes. The peak is measured from here (writing 5 to
// clear_refs resets it to the memory in use).
TEST_F(FlowSheetExpandTest, LoopNestPastTheTotalIsRefusedWithinLittleMemory) {
  struct Case {
    const char* model;
    int line;  // of the outermost loop
  };
  const Case cases[] = {{"TriangularPasses", 121}, {"DeepNestOfOneEquation", 278}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    FlowSheet* f = load(c.model);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5")) << "cannot reset the peak memory";
    const long before = peakResidentKilobytes();
    f->expand();
    const long peak = peakResidentKilobytes();
    ASSERT_GT(before, 0);
    EXPECT_EQ(messages(), std::vector<std::string>{std::to_string(c.line) + ": more than 10000000 elements expanded "
                                                   "in FlowSheet '" + c.model + "'"});
    EXPECT_LT(peak - before, 100L * 1024) << "kB more at the peak";
  }
}

// Counting a nest over its ranges and equations before expanding it refuses nothing that
// fits: nests of 1600 passes, their inner ranges written with literals and counters, with a
// parameter or with an element of an array parameter, and nests of one equation indexed by
// arithmetic on the counters or of an if block of vector equations, under a total of just
// what their expansion makes, make every equation.
TEST_F(FlowSheetExpandTest, TriangularLoopNestThatFitsIsExpandedWhole) {
  for (const char* model : {"TriangularPassesThatFit", "TriangularPassesOverAParameterThatFit",
                            "PassesOverAnArrayParameterThatFit", "DeepNestOfOneEquationThatFits",
                            "DeepNestOfAnIfBlockThatFits"}) {
    SCOPED_TRACE(model);
    FlowSheet* f = load(model);
    ASSERT_NE(f, nullptr);
    f->expand();
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_FALSE(f->expansionTooLarge());
    EXPECT_EQ(f->getEquationList().size(), 1600u);
    expectItsOwnTotalFitsExactly(*f);
  }
}

// Nests of 1000 x 1000 passes whose equations the count ahead of the first pass does not tell
// (paths through sub-devices, reductions, diff, array literals, an if
// block on a variable) are refused once the first two passes of their inner loop have shown
// what each pass makes, as the passes of both loops make alike: one message naming the outer
// loop, a few equations made. They used to be expanded until the total was passed, the
// message naming an equation, 1.9-4.2 GB and 83-131 s for the default total.
TEST_F(FlowSheetExpandTest, LoopNestPastTheTotalIsRefusedAfterItsFirstPasses) {
  struct Case {
    const char* model;
    int line;  // of the outer loop
    size_t outside;  // the equations made outside the nest (those of the cells and one)
  };
  const Case cases[] = {{"NestOfSubDevicePaths", 369, 111},
                        {"NestOfDiffTerms", 383, 1},
                        {"NestOfArrayLiterals", 397, 1},
                        {"NestOfIfBlocksOnAVariable", 412, 1}};
  for (long total : {100000L, FlowSheet::kMaxExpandedElements}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.model) + " " + std::to_string(total));
      FlowSheet* f = load(c.model);
      ASSERT_NE(f, nullptr);
      f->setMaxExpandedElements(total);
      ASSERT_TRUE(static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5")) << "cannot reset the peak memory";
      const long before = peakResidentKilobytes();
      f->expand();
      const long peak = peakResidentKilobytes();
      EXPECT_EQ(messages(), std::vector<std::string>{std::to_string(c.line) + ": more than " + std::to_string(total) +
                                                     " elements expanded in FlowSheet '" + c.model + "'"});
      EXPECT_TRUE(f->expansionTooLarge());
      EXPECT_LE(f->getEquationList().size(), c.outside + 10);
      ASSERT_GT(before, 0);
      EXPECT_LT(peak - before, 100L * 1024) << "kB more at the peak";
    }
  }
}

// The same nests of 20 x 20 passes fit: each is expanded whole, and again under a total of
// just what it makes; one element less, and it is refused. Counting the rest of a nest from
// its first passes refuses no nest that fits.
TEST_F(FlowSheetExpandTest, LoopNestThatFitsIsExpandedWholeWhateverItsEquations) {
  for (const char* model : {"NestOfSubDevicePathsThatFits", "NestOfDiffTermsThatFits", "NestOfArrayLiteralsThatFits",
                            "NestOfIfBlocksOnAVariableThatFits"}) {
    SCOPED_TRACE(model);
    FlowSheet* f = load(model);
    ASSERT_NE(f, nullptr);
    f->expand();
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_FALSE(f->expansionTooLarge());
    EXPECT_GE(f->getEquationList().size(), 400u);
    expectItsOwnTotalFitsExactly(*f);
    EXPECT_EQ(messages().size(), 1u);
  }
}

// Generated nests of two or three loops of 1 to 12 passes whose bodies mix what the count
// ahead of the first pass tells and what it does not (paths through sub-devices, diff, array
// literals, if blocks on variables, ranges of indices and inner ranges over the counters): each
// is expanded whole under a total of just what it makes, with every equation it made without
// a total, and refused under one element less. Counting the rest of a nest from its first
// passes neither refuses what fits nor lets pass what does not.
TEST(FlowSheetLoopNests, GeneratedNestsFitTheirOwnCountExactly) {
  const char* bodies[] = {
      "w(1) = c(1).v(1) + sum(c.v) + i * j;",
      "w(1) = diff(w(2)) * 'm' / 's' + i;",
      "w(1) = sum([1..7]) * j;",
      "if w(2) > i then\n u = w(1) + j;\n else\n u = w(2) - sum(u);\n end",
      "w(1) = sum(p(1:i)) + j;",
      "for k in 1:j\n w(1) = k + sum(c(1).v);\n end",
      "u(1:2) = [i, j];",
  };
  std::mt19937 random(71);
  std::ostringstream file;
  file << "Model Cell\n  VARIABLES\n    v(3) as Real;\n  EQUATIONS\n    v = 1;\nend\n";
  const int nests = 24;
  for (int n = 0; n < nests; ++n) {
    const int depth = 2 + static_cast<int>(random() % 2);
    file << "FlowSheet Nest" << n << "\n  DEVICES\n    c(2) as Cell;\n  VARIABLES\n    w(2) as Real;\n"
         << "    u(8) as Real;\n    p(12) as Real;\n  EQUATIONS\n    diff(w(2)) = 1;\n";
    const char* counters[] = {"i", "j", "m"};
    for (int d = 0; d < depth; ++d) file << "    for " << counters[d] << " in 1:" << 1 + random() % 12 << "\n";
    const int count = 1 + static_cast<int>(random() % 3);
    for (int b = 0; b < count; ++b) file << "    " << bodies[random() % (sizeof bodies / sizeof *bodies)] << "\n";
    for (int d = 0; d < depth; ++d) file << "    end\n";
    file << "end\n";
  }
  TempTree dir;
  dir.file("nests.ktl", file.str());
  KUTA::WorkSpace workspace(dir.root().c_str(), "");
  KUTA::File* models = workspace.getFile("nests", false);
  ASSERT_TRUE(models && !models->hasErrors());
  for (int n = 0; n < nests; ++n) {
    const std::string name = "Nest" + std::to_string(n);
    SCOPED_TRACE(name);
    KUTA::Model* model = models->findModel(name.c_str());
    ASSERT_TRUE(model);
    FlowSheet f(model);
    f.expand();
    for (const auto& e : static_cast<const KUTA::ExceptionHolder&>(f))
      EXPECT_EQ(e->getLevel(), KUTA::Exception::Warning) << e->getLine() << ": " << e->getMessage();
    EXPECT_FALSE(f.expansionTooLarge());
    expectItsOwnTotalFitsExactly(f);
  }
}

// A fault that each pass of a nest repeats (a range that cannot be a loop's, in each of 1000
// passes) is said once: it used to be said for every pass, two lines each.
TEST_F(FlowSheetExpandTest, AFaultOfEachPassIsSaidOnce) {
  FlowSheet* f = load("RangeFaultInEachPass");
  ASSERT_NE(f, nullptr);
  f->expand();
  EXPECT_EQ(messages(), (std::vector<std::string>{"451: '1:sum(array)': could not evaluate, default",
                                                  "451: for loop counter must be a vetor"}));
  EXPECT_FALSE(f->isOk());
}

TEST_F(FlowSheetExpandTest, VariableLookup) {
  FlowSheet* f = load("Plant");
  f->expand();
  ASSERT_TRUE(f->isOk());
  EqNode* x = f->getVariable("x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->getType(), KUTA::NODE_VARIABLE);
  EXPECT_EQ(f->str(x), "x.");
  EqNode* b = f->getVariable("B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->getType(), KUTA::NODE_PARENTHESES);
  EXPECT_DOUBLE_EQ(*b->getValuePtr(), 1.5);
  EXPECT_EQ(f->getVariable("tank.level"), f->getVariable("tank.level"));
  EXPECT_EQ(f->str(f->getVariable("tank.A")), "tank.A.");
  EXPECT_EQ(f->str(f->getVariable("v(2)")), "v.(2)");

  // The same node twice: a value written through one is seen in the equation y = B * x.
  EXPECT_EQ(f->getVariable("B"), b);
  b->setValue(4.0);
  x->setValue(2.0);
  EqNode* y = f->getVariable("y");
  y->setValue(0.0);
  EXPECT_DOUBLE_EQ(*f->getEquationList()[1]->update(), -8.0);

  const char* none[] = {"v",  "tank.q", "S",      "N",       "nothing", "x + 1", "1", "v(1 + 1)",
                        "calc.constant", "v(5)", ""};
  for (const char* name : none) EXPECT_EQ(f->getVariable(name), nullptr) << "'" << name << "'";
  EXPECT_EQ(f->getVariable(nullptr), nullptr);
  EXPECT_EQ(f->getVariableFromNode(nullptr), nullptr);
  // A name never calls a plug-in: the one call is that of the equation.
  EXPECT_EQ(f->getCalcCalls().size(), 1u);
}

TEST_F(FlowSheetExpandTest, SpecificationLookups) {
  FlowSheet* f = load("Plant");
  f->expand();
  ASSERT_TRUE(f->isOk());
  EqNode* specification = f->findSpecification("x");
  ASSERT_TRUE(specification);
  EXPECT_EQ(f->str(specification), "x.=3");
  EXPECT_EQ(f->str(f->findSpecification("v(3)")), "v.(3)=3");
  for (const char* name : {"B", "y", "v", "tank.q", "junk"}) EXPECT_EQ(f->findSpecification(name), nullptr) << name;

  EqNode* constant = f->getSpecificationNode("x");
  ASSERT_TRUE(constant);
  EXPECT_EQ(specification->rightNode(), constant);
  EXPECT_EQ(*constant->getValuePtr(), 0.0);
  constant->setValue(7.0);
  f->getVariable("x")->setValue(10.0);
  EXPECT_EQ(f->str(specification), "x.=7");
  EXPECT_DOUBLE_EQ(*specification->update(), 3.0);
  // Later calls give the constant installed first, which stays alive.
  EXPECT_EQ(f->getSpecificationNode("x"), constant);
  EXPECT_EQ(f->getSpecificationValue("x"), constant->getValuePtr());
  EXPECT_DOUBLE_EQ(*f->getSpecificationValue("x"), 7.0);
  EXPECT_EQ(f->getSpecificationNode("B"), nullptr);
  EXPECT_EQ(f->getSpecificationValue("y"), nullptr);
}

TEST_F(FlowSheetExpandTest, UnitOfAnExpression) {
  FlowSheet* f = load("Plant");
  const Mensura::Unit kpa = f->unit("3 * 'kPa'");
  EXPECT_TRUE(kpa.isValid()) << kpa.getError();
  EXPECT_DOUBLE_EQ(kpa.getFactor(), 3000.0);
  const Mensura::Unit wrong = f->unit("'m' + 's'");
  EXPECT_FALSE(wrong.isValid());
}

}  // namespace
