// Assignment of evaluated expressions to the attributes and options of models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/str_stream.h"
#include "language/work_space.h"
#include "tools/dump.h"
#include "tree_builder.h"
#include "units/unit.h"

namespace {

using KUTA::Model;
using KUTA::StrNode;
using namespace KUTA;  // node codes
using namespace treebuilder;

class AttributeAssignment : public ::testing::Test {
protected:
  // A declaration of the entity, based on the built-in type or model given.
  Model* declare(const char* name, const Model* base, unsigned flags = 0) {
    Model* d = new Model(name, static_cast<int>(flags), &file, 3);
    entity->addDeclaration(d);
    d->setBase(const_cast<Model*>(base));
    return d;
  }
  const Model* builtIn(const char* name) { return workspace.getBuiltInType(name); }

  // Assigns the tree and returns the diagnostics it added, "E message" or "W message",
  // separated by "; ".
  std::string assign(Model* m, const char* name, StrNode* tree, unsigned flags = 0) {
    SmartPtr<StrNode> hold(tree);
    std::size_t before = 0;
    for (auto it = m->begin(); it != m->end(); ++it) ++before;
    m->assignAttribute(name, tree, flags);
    std::string out;
    std::size_t i = 0;
    for (auto it = m->begin(); it != m->end(); ++it, ++i) {
      if (i < before) continue;
      if (!out.empty()) out += "; ";
      out += (*it)->getLevel() == Exception::Warning ? "W " : "E ";
      out += (*it)->getMessage();
    }
    return out;
  }
  // Reads the text as attribute entries of m, as an OPTIONS or ATTRIBUTES section or an
  // attribute list would, and returns the diagnostics that m and its groups gained.
  std::string read(Model* m, const std::string& text) {
    KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
    stream.nextToken();
    if (stream.tokenIs("(")) {
      m->readAttributeList(stream);
    } else {
      while (stream.getStatus() == KUTA::StrStream::STATUS_OK) {
        m->readAttribute(stream);
        if (stream.tokenIs(";")) stream.nextToken();
      }
    }
    std::string out;
    collect(*m, out);
    return out;
  }
  void collect(const Model& m, std::string& out) {
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (!out.empty()) out += "; ";
      out += std::to_string((*it)->getLine()) + ((*it)->getLevel() == Exception::Warning ? " W " : " E ");
      out += (*it)->getMessage();
    }
    for (auto a = m.attributesBegin(); a != m.attributesEnd(); ++a) collect(**a, out);
  }
  // The value that a lookup of the name finds on m, "(absent)" when none.
  std::string value(const Model* m, const char* name) {
    const Model* a = m->getAttribute(name);
    return a ? kutadump::valueText(a->getValue()) : "(absent)";
  }
  // The own attribute of that name, or null.
  const Model* own(const Model* m, const char* name) {
    for (auto a = m->attributesBegin(); a != m->attributesEnd(); ++a) {
      if ((*a)->getName() == name) return *a;
    }
    return nullptr;
  }

  WorkSpace workspace{"", ""};
  File file{&workspace, "attributes.ktl"};
  Model* entity = [this] {
    Model* m = new Model("E", static_cast<int>(Model::TYPE_MODEL), &file, 1);
    file.addDeclaration(m);
    return m;
  }();
};

TEST_F(AttributeAssignment, UnitThenDisplayUnit) {
  Model* v = declare("v", builtIn("Real"));
  EXPECT_EQ("", assign(v, "Unit", unit("m")));
  EXPECT_EQ("", assign(v, "DisplayUnit", unit("cm")));
  ASSERT_NE(nullptr, own(v, "Unit"));
  ASSERT_NE(nullptr, own(v, "DisplayUnit"));
  EXPECT_EQ("unit \"m\" factor 1 m", value(v, "Unit"));
  EXPECT_EQ("unit \"cm\" factor 0.01 m", value(v, "DisplayUnit"));
  // The built-in type is not changed.
  EXPECT_EQ("unit \"\" factor 1 dimensionless", value(builtIn("Real"), "Unit"));
}

TEST_F(AttributeAssignment, DisplayUnitBeforeUnit) {
  Model* v = declare("v", builtIn("Real"));
  EXPECT_EQ("E Unit [dimensionless] and DisplayUnit [m] are incompatible", assign(v, "DisplayUnit", unit("cm")));
  EXPECT_EQ("unit \"cm\" factor 0.01 m", value(v, "DisplayUnit"));
  // Setting the unit sets the display unit again.
  EXPECT_EQ("", assign(v, "Unit", unit("m")));
  EXPECT_EQ("unit \"m\" factor 1 m", value(v, "DisplayUnit"));
  EXPECT_EQ("E Unit [m] and DisplayUnit [1/s] are incompatible", assign(v, "DisplayUnit", unit("Hz")));
}

TEST_F(AttributeAssignment, FinalAttributeOfABase) {
  Model* type = declare("Temperature", builtIn("Real"), Model::TYPE_TYPE);
  EXPECT_EQ("", assign(type, "Unit", unit("K"), Model::FLAG_FINAL));
  EXPECT_EQ(Model::FLAG_FINAL, own(type, "Unit")->getFlags() & Model::FLAG_FINAL);
  // The display unit set with it is not final.
  EXPECT_EQ(0u, own(type, "DisplayUnit")->getFlags() & Model::FLAG_FINAL);

  Model* t = declare("t", type);
  EXPECT_EQ("E 'Unit' is a 'final' attribute and cannot be overwritten", assign(t, "Unit", unit("degR")));
  EXPECT_EQ(nullptr, own(t, "Unit"));
  EXPECT_EQ("unit \"K\" factor 1 K", value(t, "Unit"));
  EXPECT_EQ("", assign(t, "DisplayUnit", unit("degR")));
  EXPECT_EQ("degR", boost::any_cast<Mensura::Unit>(t->getAttribute("DisplayUnit")->getValue()).getName());
  // Final reaches every model whose chain of bases passes the type.
  Model* derived = declare("Derived", type, Model::TYPE_TYPE);
  Model* u = declare("u", derived);
  EXPECT_EQ("E 'Unit' is a 'final' attribute and cannot be overwritten", assign(u, "Unit", unit("K")));
  // In the model that owns it, a final attribute may be assigned again.
  EXPECT_EQ("", assign(type, "Unit", unit("K")));
}

TEST_F(AttributeAssignment, FinalOnAnOwnAttributeMarksNothing) {
  Model* fs = new Model("FS", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(fs);
  const unsigned flags = own(fs, "Dynamic")->getFlags();
  EXPECT_EQ("", assign(fs, "Dynamic", node(NODE_FALSE), Model::FLAG_FINAL));
  EXPECT_EQ(flags, own(fs, "Dynamic")->getFlags());
  EXPECT_EQ("false", value(fs, "Dynamic"));
  // A member created with final can be assigned again in its own group.
  Model* group = fs->getAttribute("NLASolver");
  EXPECT_EQ("", assign(group, "Preconditioner", text("ilu"), Model::FLAG_FINAL));
  EXPECT_EQ("", assign(group, "Preconditioner", text("none")));
  EXPECT_EQ("\"none\"", value(group, "Preconditioner"));
}

TEST_F(AttributeAssignment, OptionsConvertToTheirKind) {
  Model* fs = new Model("FS", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(fs);
  Model* group = fs->getAttribute("NLASolver");
  struct Case {
    Model* owner;
    const char* name;
    StrNode* (*tree)();
    const char* diagnostics;
    const char* value;
  } const cases[] = {
      {group, "MaxIterations", [] { return real("200.7"); },
       "W possible data loss in conversion from '200.7' to a Integer", "200"},
      {group, "MaxIterations", [] { return text("many"); }, "E ''many'' is not a valid Integer", "200"},
      {group, "File", [] { return text("kinsol"); }, "", "\"kinsol\""},
      {group, "RelativeAccuracy", [] { return node(NODE_POWER, integer("10"), node(NODE_NEGATE, integer("6"))); }, "",
       "9.9999999999999995e-07"},
      {fs, "TimeEnd", [] { return integer("50"); }, "", "50.0"},
      {fs, "Dynamic", [] { return integer("1"); }, "W possible data loss in conversion from '1' to a Boolean", "true"},
      {fs, "Integration", [] { return unit("m"); }, "", "\"m\""},
      {fs, "TimeUnit", [] { return unit("h"); }, "", "unit \"h\" factor 3600 s"},
      {fs, "TimeUnit", [] { return text("h"); }, "E ''h'' is not a valid Unit of Measurement",
       "unit \"h\" factor 3600 s"},
      {fs, "TimeUnit", [] { return integer("60"); }, "", "unit \"\" factor 60 dimensionless"},
      {fs, "InitialFile", [] { return array({text("a"), text("b")}); }, "E 'array' is not a valid Text", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.diagnostics, assign(c.owner, c.name, c.tree())) << c.name;
    EXPECT_EQ(c.value, value(c.owner, c.name)) << c.name;
  }
  // A diagnostic of a member stays with its group.
  EXPECT_TRUE(group->ExceptionHolder::hasErrors());
}

TEST_F(AttributeAssignment, NewAttributesTakeTheKindOfTheirValue) {
  Model* fs = new Model("FS", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(fs);
  Model* group = fs->getAttribute("DAESolver");
  const long before = group->attributesEnd() - group->attributesBegin();
  struct Case {
    const char* name;
    StrNode* (*tree)();
    unsigned flags;
    const char* value;
  } const cases[] = {
      {"Name", [] { return text("x"); }, 0x10005, "\"x\""},
      {"Weights", [] { return array({integer("1"), integer("2")}); }, 0x10007, "[ 1 2 ]"},
      {"Verbose", [] { return node(NODE_TRUE); }, 0x10001, "true"},
      {"Order", [] { return integer("5"); }, 0x10002, "5"},
      {"Step", [] { return real("0.5"); }, 0x10003, "0.5"},
      {"Scale", [] { return unit("m"); }, 0x10004, "unit \"m\" factor 1 m"},
      {"Names", [] { return array({text("a")}); }, 0x10006, "[ \"a\" ]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("", assign(group, c.name, c.tree())) << c.name;
    const Model* a = own(group, c.name);
    ASSERT_NE(nullptr, a) << c.name;
    EXPECT_EQ(c.flags, a->getFlags()) << c.name;
    EXPECT_EQ(c.value, value(group, c.name)) << c.name;
  }
  // Appended in order of creation, after the defaults.
  EXPECT_EQ(before + 7, group->attributesEnd() - group->attributesBegin());
  EXPECT_EQ(before, own(group, "Name")->getIndex());
  // A display unit in a group without a Unit is not compared.
  EXPECT_EQ("", assign(group, "DisplayUnit", unit("cm")));
}

TEST_F(AttributeAssignment, DeclarationAttributes) {
  Model* v = declare("v", builtIn("Real"));
  EXPECT_EQ("", assign(v, "Default", integer("300")));
  EXPECT_EQ("300.0", value(v, "Default"));
  EXPECT_EQ("1.0", value(builtIn("Real"), "Default"));
  Model* n = declare("n", builtIn("Integer"));
  EXPECT_EQ("", assign(n, "Upper", node(NODE_TIMES, integer("2"), integer("50"))));
  EXPECT_EQ("100", value(n, "Upper"));
  EXPECT_EQ("", assign(entity, "Brief", text("a unit operation")));
  EXPECT_EQ("\"a unit operation\"", value(entity, "Brief"));
  // A unit given as a number is a dimensionless unit, and so is its display unit.
  Model* w = declare("w", builtIn("Real"));
  EXPECT_EQ("", assign(w, "Unit", integer("3")));
  EXPECT_EQ("unit \"\" factor 3 dimensionless", value(w, "DisplayUnit"));
}

TEST_F(AttributeAssignment, FailedEvaluations) {
  Model* v = declare("v", builtIn("Real"));
  // A thrown diagnostic is kept and nothing is assigned. A declaration has no constant
  // value, and the tree is evaluated where its names were resolved.
  const std::string brief = value(entity, "Brief");
  EXPECT_EQ("E 'v' is not a constant or atrribute", assign(entity, "Brief", ref(0)));
  EXPECT_EQ(brief, value(entity, "Brief"));
  EXPECT_EQ("E reference to declaration 0 of 'v' is out of range", assign(v, "Default", ref(0)));
  EXPECT_EQ(nullptr, own(v, "Default"));
  EXPECT_EQ("E invalid unit of measurement 'furlong'", assign(v, "Unit", unit("furlong")));
  EXPECT_EQ(nullptr, own(v, "Unit"));
  // A thrown text is reported at the expression, and the empty value then fails to store:
  // the copied attribute keeps its starting value.
  EXPECT_EQ("E invalid function argument; E 'sin('a')' is not a valid Real",
            assign(v, "Default", node(NODE_SIN, text("a"))));
  ASSERT_NE(nullptr, own(v, "Default"));
  EXPECT_EQ("1.0", value(v, "Default"));
  // A new attribute needs a value of a known kind.
  Model* fs = new Model("FS", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(fs);
  Model* group = fs->getAttribute("NLASolver");
  EXPECT_EQ("E integer division by zero; E '1/0' invalid attribute type",
            assign(group, "Ratio", node(NODE_DIVIDE, integer("1"), integer("0"))));
  EXPECT_EQ(nullptr, own(group, "Ratio"));
}

TEST_F(AttributeAssignment, DiagnosticsCarryThePositionOfTheExpression) {
  Model* v = declare("v", builtIn("Real"));
  StrNode* expression = new StrNode(NODE_TEXT, "x", &file, 12);
  EXPECT_EQ("E ''x'' is not a valid Real", assign(v, "Default", expression));
  const SmartPtr<Exception>& e = *v->begin();
  EXPECT_EQ(&file, e->getFile());
  EXPECT_EQ(12, e->getLine());
}

// The same rules reached through the reader of attribute entries.
TEST_F(AttributeAssignment, ReadFromModelText) {
  Model* fs = new Model("FS", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(fs);
  EXPECT_EQ("2 W possible data loss in conversion from '200.7' to a Integer",
            read(fs, "TimeEnd = 2 * 25;\nNLASolver(MaxIterations = 200.7, File = \"kinsol\", Preconditioner = \"ilu\");\n"
                     "final Dynamic = false;"));
  EXPECT_EQ("50.0", value(fs, "TimeEnd"));
  const Model* group = fs->getAttribute("NLASolver");
  EXPECT_EQ("200", value(group, "MaxIterations"));
  EXPECT_EQ("\"kinsol\"", value(group, "File"));
  EXPECT_EQ("\"ilu\"", value(group, "Preconditioner"));
  EXPECT_EQ("false", value(fs, "Dynamic"));

  // Integer literals keep the value they were written with.
  Model* other = new Model("FS2", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(other);
  EXPECT_EQ("", read(other, "NLASolver(MaxIterations = 010)"));
  EXPECT_EQ("10", value(other->getAttribute("NLASolver"), "MaxIterations"));
  EXPECT_EQ("", read(other, "NLASolver(MaxIterations = 0x1F)"));
  EXPECT_EQ("31", value(other->getAttribute("NLASolver"), "MaxIterations"));
  EXPECT_EQ("", read(other, "NLASolver(MaxIterations = 09)"));
  EXPECT_EQ("9", value(other->getAttribute("NLASolver"), "MaxIterations"));
  EXPECT_EQ("1 E integer literal '2147483648' is out of range", read(other, "NLASolver(MaxIterations = 2147483648)"));
  EXPECT_EQ("9", value(other->getAttribute("NLASolver"), "MaxIterations"));

  // An attribute list of a declaration: the unit sets the display unit first.
  Model* v = declare("v", builtIn("Real"));
  EXPECT_EQ("", read(v, "(Unit = 'm', DisplayUnit = 'cm', Default = 300, Lower = -1e3)"));
  EXPECT_EQ("unit \"m\" factor 1 m", value(v, "Unit"));
  EXPECT_EQ("unit \"cm\" factor 0.01 m", value(v, "DisplayUnit"));
  EXPECT_EQ("300.0", value(v, "Default"));
  EXPECT_EQ("-1000.0", value(v, "Lower"));

  // A name of a declaration has no constant value.
  EXPECT_EQ("1 E 'v' is not a constant or atrribute", read(entity, "Brief = v"));
  EXPECT_EQ("\"\"", value(entity, "Brief"));
}

}  // namespace
