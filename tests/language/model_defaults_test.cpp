// Default attributes of the built-in types and default options of every kind of entity.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "language/file.h"
#include "language/golden.h"
#include "language/model.h"
#include "language/work_space.h"
#include "tools/dump.h"
#include "units/unit.h"

namespace {

using KUTA::Model;

// Fixture for the option tests: entity makes top-level entities of file, and option reads their
// attributes back as dumped text, so each expectation is a plain string comparison.
class ModelDefaults : public ::testing::Test {
protected:
  Model* entity(const char* name, unsigned kind) {
    Model* m = new Model(name, static_cast<int>(kind), &file, 1);
    file.addDeclaration(m);
    return m;
  }
  // A null group means name is looked up on m itself; otherwise name is looked up inside the
  // attribute group. A missing group gives "(no group)" and a missing option gives "(absent)", so
  // a failure shows which lookup missed. A string value comes back quoted, e.g. option(f,
  // "NLASolver", "File") is "\"sundials\"".
  std::string option(const Model* m, const char* group, const char* name) {
    const Model* owner = group ? m->getAttribute(group) : m;
    if (!owner) return "(no group)";
    const Model* a = owner->getAttribute(name);
    return a ? kutadump::valueText(a->getValue()) : "(absent)";
  }

  // Declared before file so it is constructed first and destroyed last, because file is given its
  // address. The empty paths mean no model files are searched.
  KUTA::WorkSpace workspace{"", ""};
  KUTA::File file{&workspace, "defaults.ktl"};
};

// Pins the defaults of every kind at once. The other tests check single values, so a changed
// default shows up both here as a diff and in the matching specific expectation.
TEST_F(ModelDefaults, EveryKindMatchesGoldenDump) {
  std::ostringstream out;
  kutadump::dumpDefaults(out);
  expectMatchesGolden(out.str(), "model_defaults.golden");
}

TEST_F(ModelDefaults, FlowSheetOptionsAndGroups) {
  Model* f = entity("F", Model::TYPE_FLOWSHEET);
  const Model* nla = f->getAttribute("NLASolver");
  ASSERT_NE(nla, nullptr);
  EXPECT_EQ(nla->getFlags(), 0x11000u);
  EXPECT_TRUE(nla->getValue().empty());
  EXPECT_EQ(option(f, "NLASolver", "File"), "\"sundials\"");
  EXPECT_EQ(option(f, nullptr, "Dynamic"), "true");
  EXPECT_EQ(option(f, "DAESolver", "File"), "\"dasslc\"");
  EXPECT_EQ(option(f, nullptr, "Integration"), "\"original\"");
  // any_cast throws if TimeUnit holds anything other than a Mensura::Unit, so a wrong stored type
  // fails here instead of giving a wrong name.
  const auto unit = boost::any_cast<Mensura::Unit>(f->getAttribute("TimeUnit")->getValue());
  EXPECT_EQ(unit.getName(), "s");
  EXPECT_EQ(unit.getFactor(), 1.0);
  EXPECT_EQ(unit.getExponent(2), 1.0);
  EXPECT_EQ(option(f, nullptr, "NLPSolver"), "(absent)");
  // None of a Model entity's attributes.
  EXPECT_EQ(option(f, nullptr, "Hidden"), "(absent)");
  EXPECT_EQ(option(f, nullptr, "PosX"), "(absent)");
  // Members are numbered within their group.
  EXPECT_EQ(nla->getAttribute("MaxIterations")->getIndex(), 3);
  EXPECT_EQ(f->getAttribute("DAESolver")->getIndex(), 11);
}

TEST_F(ModelDefaults, ProblemKindsHaveTheirOwnOptions) {
  Model* o = entity("O", Model::TYPE_OPTIMIZATION);
  Model* e = entity("E", Model::TYPE_ESTIMATION);
  Model* r = entity("R", Model::TYPE_RECONCILIATION);
  EXPECT_EQ(option(o, nullptr, "NLPSolveNLA"), "true");
  EXPECT_EQ(option(o, nullptr, "Statistics"), "(absent)");
  EXPECT_EQ(option(o, "NLPSolver", "File"), "\"ipopt_kuta\"");
  EXPECT_EQ(option(e, "Statistics", "Fit"), "true");
  EXPECT_EQ(option(e, nullptr, "BiLateral"), "false");
  EXPECT_EQ(option(e, nullptr, "Filter"), "(absent)");
  EXPECT_EQ(option(r, nullptr, "Filter"), "\"mean\"");
  EXPECT_EQ(option(r, nullptr, "ObjectiveFunction"), "\"Normal\"");
  EXPECT_EQ(option(r, "GrossErrorTests", "Nodal"), "false");
  EXPECT_EQ(option(r, nullptr, "BiLateral"), "(absent)");
  EXPECT_EQ(option(r, nullptr, "RunTests"), "(absent)");
  // The expected text is the 17-digit form of the double nearest to 0.95, not a different default.
  EXPECT_EQ(option(r, nullptr, "Significance"), "0.94999999999999996");

  // An Optimization based on a FlowSheet finds its own options first.
  Model* f = entity("F", Model::TYPE_FLOWSHEET);
  f->setAttribute("TimeEnd", 5.0);
  o->setBase(f);
  // 100.0 is o's own default. The 5.0 set on the base is never reached, because the lookup stops
  // at the first holder of the name.
  EXPECT_EQ(option(o, nullptr, "TimeEnd"), "100.0");
}

TEST_F(ModelDefaults, ModelEntitiesAndTypes) {
  Model* m = entity("Tank", Model::TYPE_MODEL);
  EXPECT_EQ(option(m, nullptr, "Pallete"), "false");
  EXPECT_EQ(option(m, nullptr, "Icon"), "\"\"");
  EXPECT_EQ(option(m, nullptr, "Info"), "\"\"");
  // The File itself answers a Model entity's option.
  EXPECT_EQ(option(&file, nullptr, "Pallete"), "false");
  EXPECT_EQ(option(workspace.getBuiltInType("Real"), nullptr, "Pallete"), "(absent)");

  Model* x = new Model("x", 0, &file, 2);
  m->addDeclaration(x);
  x->setBase(workspace.getBuiltInType("Real"));
  // x has no attributes of its own (see the next check), so Default is found through its base
  // Real.
  EXPECT_EQ(option(x, nullptr, "Default"), "1.0");
  EXPECT_EQ(x->attributesBegin(), x->attributesEnd());
  Model* n = new Model("n", 0, &file, 3);
  m->addDeclaration(n);
  n->setBase(workspace.getBuiltInType("Integer"));
  EXPECT_EQ(option(n, nullptr, "Lower"), "-10000");

  EXPECT_EQ(option(workspace.getBuiltInType("Boolean"), nullptr, "Default"), "(absent)");
  EXPECT_EQ(option(workspace.getBuiltInType("Plugin"), nullptr, "Type"), "\"\"");
  EXPECT_EQ(option(workspace.getBuiltInType("Plugin"), nullptr, "Default"), "(absent)");
  // An empty list is printed as "[ ]".
  EXPECT_EQ(option(workspace.getBuiltInType("Switcher"), nullptr, "Valid"), "[ ]");
  EXPECT_EQ(option(workspace.getBuiltInType("Switcher"), nullptr, "Default"), "\"\"");
  EXPECT_EQ(option(workspace.getBuiltInType("Real"), nullptr, "Lower"), "-1e+30");
}

}  // namespace
