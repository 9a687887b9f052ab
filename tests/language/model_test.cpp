// Model entities: lookups up the base chain, redeclarations, bases, equations, errors.
#include "language/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "language/sym_equation.h"
#include "language/calc_object.h"
#include "language/file.h"
#include "language/str_stream.h"
#include "language/work_space.h"

namespace {

using KUTA::Model;
using KUTA::StrNode;
using KUTA::SymEquation;

std::vector<std::string> messages(const KUTA::ExceptionHolder& holder) {
  std::vector<std::string> out;
  for (const auto& e : holder) {
    out.push_back(std::to_string(e->getLevel()) + ":" + std::to_string(e->getLine()) + ":" + e->getMessage());
  }
  return out;
}

// A free attribute with no file or line whose value is stored as a double; realOf reads it back
// with any_cast<double>, which throws if another type is stored.
Model* attribute(const char* name, double value) {
  Model* a = new Model(name, static_cast<int>(Model::TYPE_ATTRIBUTE | Model::VALUE_REAL));
  a->setValue(value);
  return a;
}

double realOf(const Model* m) { return boost::any_cast<double>(m->getValue()); }

// An equation whose root has the given node code, read at line.
SymEquation* equation(const std::string& name, int code, int line) {
  // The equation's name and its root node carry the same line. An empty name leaves the model to
  // choose a default name when the equation is added.
  SymEquation* e = new SymEquation(name, nullptr, line);
  e->setExpression(new StrNode(code, nullptr, line));
  return e;
}

// The workspace is only a source of built-in types, such as Real, Plugin and Switcher.
class ModelTest : public ::testing::Test {
protected:
  KUTA::WorkSpace workspace{"", ""};
};

TEST_F(ModelTest, AttributesAreFoundUpTheBaseChain) {
  // top <- middle <- lower <- leaf; "Deep" lives only three bases up.
  Model top("Top", static_cast<int>(Model::TYPE_TYPE));
  Model middle("Middle", static_cast<int>(Model::TYPE_TYPE));
  Model lower("Lower", static_cast<int>(Model::TYPE_TYPE));
  Model leaf("Leaf", static_cast<int>(Model::TYPE_TYPE));
  top.addAttribute(attribute("Deep", 3));
  top.addAttribute(attribute("Shared", 30));
  lower.addAttribute(attribute("Shared", 10));
  middle.setBase(&top);
  lower.setBase(&middle);
  leaf.setBase(&lower);
  EXPECT_EQ(realOf(leaf.getAttribute("Deep")), 3);
  // Shared exists both in lower (10) and in top (30). The nearest holder up the chain wins, so
  // leaf sees 10.
  EXPECT_EQ(realOf(leaf.getAttribute("Shared")), 10);
  EXPECT_EQ(leaf.getAttribute("Nowhere"), nullptr);
  EXPECT_EQ(leaf.getAttribute("deep"), nullptr);
  EXPECT_TRUE(leaf.isDerivedFrom(&top));
  // Derivation is strict: a null base counts as derived, the model itself does not. Name lookup is
  // case-sensitive, as "deep" shows.
  EXPECT_TRUE(leaf.isDerivedFrom(nullptr));
  EXPECT_FALSE(leaf.isDerivedFrom(&leaf));
  EXPECT_FALSE(top.isDerivedFrom(&leaf));
}

TEST_F(ModelTest, DeclarationsOfTheBaseAreNotFound) {
  KUTA::File file(&workspace, "m.ktl");
  Model* base = new Model("Base", static_cast<int>(Model::TYPE_MODEL), &file, 1);
  Model* derived = new Model("Derived", static_cast<int>(Model::TYPE_MODEL), &file, 5);
  file.addDeclaration(base);
  file.addDeclaration(derived);
  base->addDeclaration(new Model("x", 0, &file, 2));
  derived->setBase(base);
  EXPECT_NE(base->getDeclaration("x"), nullptr);
  // Unlike attributes, declarations are not inherited: derived finds no x even though its base
  // declares one.
  EXPECT_EQ(derived->getDeclaration("x"), nullptr);
  EXPECT_EQ(derived->getParent(), &file);
}

TEST_F(ModelTest, RedeclarationsAreReportedAndKept) {
  KUTA::File file(&workspace, "tank.ktl");
  Model* tank = new Model("Tank", static_cast<int>(Model::TYPE_MODEL), &file, 1);
  file.addDeclaration(tank);
  tank->addDeclaration(new Model("Real", 0, &file, 3));
  tank->addDeclaration(new Model("p", static_cast<int>(Model::FLAG_PARAMETER), &file, 4));
  tank->addDeclaration(new Model("p", static_cast<int>(Model::FLAG_PARAMETER), &file, 6));
  EXPECT_EQ(messages(*tank), (std::vector<std::string>{"2:3:'Real' already declared", "2:6:'p' already declared",
                                                       "2:4:'p' previously declared here"}));
  ASSERT_EQ(tank->declarationsEnd() - tank->declarationsBegin(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tank->declarationsBegin()[i]->getIndex(), i);
  EXPECT_TRUE(tank->hasErrors());
  EXPECT_TRUE(file.hasErrors());
  // The errors sit on tank. file.hasErrors sees them through its declarations, while the file's
  // own holder stays empty until the top-level clash below.
  EXPECT_FALSE(file.ExceptionHolder::hasErrors());

  // Top-level items of a file clash only with each other.
  file.addDeclaration(new Model("Tank", static_cast<int>(Model::TYPE_MODEL), &file, 20));
  EXPECT_EQ(messages(file), (std::vector<std::string>{"2:20:'Tank' already declared",
                                                      "2:1:'Tank' previously declared here"}));
}

// Many declarations, names repeated among them: the first of a name is found, the order is
// kept, and a file cleared of its items finds none of them.
TEST_F(ModelTest, ManyDeclarationsKeepTheirOrderAndTheFirstMatch) {
  KUTA::File file(&workspace, "many.ktl");
  const int count = 40000;
  for (int i = 0; i < count; ++i) {
    // i % 20000 gives each name twice, at i and i + 20000. The first declaration is found (line i
    // + 1), and each of the 20000 second ones adds one "already declared" message. m20000 is never
    // made.
    file.addDeclaration(new Model("m" + std::to_string(i % (count / 2)), static_cast<int>(Model::TYPE_MODEL),
                                  &file, i + 1));
  }
  ASSERT_EQ(file.declarationsEnd() - file.declarationsBegin(), count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(file.declarationsBegin()[i]->getIndex(), i);
  for (int i : {0, 1, count / 2 - 1}) {
    const Model* found = file.getDeclaration("m" + std::to_string(i));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getLine(), i + 1);
    EXPECT_EQ(found, file.findModel("m" + std::to_string(i)));
  }
  EXPECT_EQ(file.getDeclaration("m" + std::to_string(count / 2)), nullptr);
  const auto redeclared = [](const auto& e) {
    return std::string(e->getMessage()).find("already declared") != std::string::npos;
  };
  EXPECT_EQ(std::count_if(file.begin(), file.end(), redeclared), count / 2);
  // clear drops both the declarations and their diagnostics: m0 can be declared again without a
  // clash, and hasErrors is false afterwards.
  file.clear();
  EXPECT_EQ(file.getDeclaration("m0"), nullptr);
  file.addDeclaration(new Model("m0", static_cast<int>(Model::TYPE_MODEL), &file, 7));
  ASSERT_NE(file.getDeclaration("m0"), nullptr);
  EXPECT_EQ(file.getDeclaration("m0")->getLine(), 7);
  EXPECT_FALSE(file.hasErrors());
}

TEST_F(ModelTest, BasesSetOnceAndGiveTheirKind) {
  Model* plugin = workspace.getBuiltInType("Plugin");
  Model* switcher = workspace.getBuiltInType("Switcher");
  Model* real = workspace.getBuiltInType("Real");

  Model v("v", 0, nullptr, 3);
  // The first setBase is kept even though it is reported, since a Switcher base is meant for
  // parameters. The second base is refused with its own message, and the Switcher base sets v's
  // kind and text value type.
  v.setBase(switcher);
  v.setBase(real);
  EXPECT_EQ(v.getBase(), switcher);
  EXPECT_EQ(v.getKind(), Model::TYPE_SWITCHER);
  EXPECT_EQ(v.getFlags() & Model::VALUE_MASK, Model::VALUE_TEXT);
  EXPECT_EQ(messages(v), (std::vector<std::string>{
                             "2:3:'Switcher' is a valid base only for parameters",
                             "2:3:cannot add 'Real' as a base because a base was already defined"}));

  // As a parameter, calc takes the Plugin base without a message and becomes a group.
  Model p("calc", static_cast<int>(Model::FLAG_PARAMETER), nullptr, 4);
  p.setBase(plugin);
  EXPECT_EQ(p.getKind(), Model::TYPE_PLUGIN);
  EXPECT_TRUE(p.getFlags() & Model::FLAG_GROUP);
  EXPECT_FALSE(p.hasErrors());

  Model x("x", 0, nullptr, 5);
  x.setBase(real);
  // A Real base leaves the kind at 0 and the flags at exactly VALUE_REAL. Default comes from Real,
  // as in the defaults test.
  EXPECT_EQ(x.getKind(), 0u);
  EXPECT_EQ(x.getFlags(), Model::VALUE_REAL);
  EXPECT_DOUBLE_EQ(realOf(x.getAttribute("Default")), 1.0);
}

TEST_F(ModelTest, CircularBasesAreRefused) {
  Model a("A", static_cast<int>(Model::TYPE_TYPE));
  Model b("B", static_cast<int>(Model::TYPE_TYPE));
  Model c("C", static_cast<int>(Model::TYPE_TYPE));
  // Both the direct self-base and the three-step cycle A <- B <- C <- A are refused, leaving A
  // without a base. The message lines are 0 because these models were made without a line.
  a.setBase(&a);
  EXPECT_EQ(a.getBase(), nullptr);
  b.setBase(&a);
  c.setBase(&b);
  a.setBase(&c);
  EXPECT_EQ(a.getBase(), nullptr);
  EXPECT_EQ(messages(a), (std::vector<std::string>{
                             "2:0:'A' cannot be a base of 'A': the chain of bases would be circular",
                             "2:0:'C' cannot be a base of 'A': the chain of bases would be circular"}));
  // Lookups end.
  EXPECT_EQ(c.getAttribute("Nowhere"), nullptr);
  // c's chain is c <- b <- a and ends there, so the failed lookup and the derivation check both
  // terminate.
  EXPECT_FALSE(c.isDerivedFrom(&c));
}

TEST_F(ModelTest, EquationsGetDefaultNamesPerTarget) {
  Model flowsheet("F", static_cast<int>(Model::TYPE_FLOWSHEET), nullptr, 1);
  SmartPtr<SymEquation> named(equation("balance", KUTA::NODE_EQUATION, 4));
  flowsheet.addEquation(equation("", KUTA::NODE_EQUATION, 2));
  flowsheet.addEquation(named.get());
  flowsheet.addEquation(equation("", KUTA::NODE_EQUATION, 5));

  Model* loop = new Model("", &flowsheet, static_cast<int>(Model::TYPE_FOR), nullptr, 6);
  flowsheet.addContext(loop);
  flowsheet.setOpenContext(loop);
  flowsheet.addEquation(equation("", KUTA::NODE_EQUATION, 7));
  flowsheet.setOpenContext(nullptr);

  std::vector<std::string> names;
  for (auto e = flowsheet.equationsBegin(); e != flowsheet.equationsEnd(); ++e) names.push_back((*e)->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"Equation 1", "balance", "Equation 3"}));
  ASSERT_EQ(loop->equationsEnd() - loop->equationsBegin(), 1);
  // While loop is the open context, the equation goes to the loop's own list and is numbered from
  // 1 there, not in the flowsheet's.
  EXPECT_EQ(loop->equationsBegin()[0]->getName(), "Equation 1");
  // One count for the test's SmartPtr and one for the flowsheet. The equations made with bare new
  // are held only by their target.
  EXPECT_EQ(named->getRefCount(), 2);

  // An inequality outside an Optimization is reported at its root and stored.
  flowsheet.addEquation(equation("", KUTA::NODE_LESS_EQUAL, 9));
  ASSERT_EQ(flowsheet.inequalitiesEnd() - flowsheet.inequalitiesBegin(), 1);
  // Inequalities have their own list and their own "Inequation" numbering.
  EXPECT_EQ(flowsheet.inequalitiesBegin()[0]->getName(), "Inequation 1");
  EXPECT_EQ(messages(flowsheet),
            (std::vector<std::string>{"2:9:inequalities are valid only for 'Optimization' problems"}));

  Model optimization("O", static_cast<int>(Model::TYPE_OPTIMIZATION), nullptr, 1);
  const int comparisons[] = {KUTA::NODE_GREATER, KUTA::NODE_GREATER_EQUAL, KUTA::NODE_LESS, KUTA::NODE_LESS_EQUAL};
  for (int code : comparisons) optimization.addEquation(equation("", code, 3));
  EXPECT_EQ(optimization.inequalitiesEnd() - optimization.inequalitiesBegin(), 4);
  EXPECT_EQ(optimization.inequalitiesBegin()[3]->getName(), "Inequation 4");
  EXPECT_FALSE(optimization.hasErrors());

  // Other roots, a missing tree and a missing equation store nothing.
  SmartPtr<SymEquation> plus(equation("", KUTA::NODE_PLUS, 3));
  SmartPtr<SymEquation> empty(new SymEquation("", nullptr, 3));
  optimization.addEquation(plus.get());
  optimization.addEquation(empty.get());
  optimization.addEquation(nullptr);
  EXPECT_EQ(optimization.equationsEnd() - optimization.equationsBegin(), 0);
  // A rejected equation keeps its empty name, because no default name is given to anything that is
  // not stored.
  EXPECT_EQ(plus->getName(), "");
}

TEST_F(ModelTest, HasErrorsLooksIntoDeclarationsAndOptionGroups) {
  Model flowsheet("F", static_cast<int>(Model::TYPE_FLOWSHEET), nullptr, 1);
  EXPECT_FALSE(flowsheet.hasErrors());
  Model* group = flowsheet.getAttribute("NLASolver");
  ASSERT_NE(group, nullptr);
  group->getAttribute("MaxIterations")->addException(KUTA::makeError(nullptr, 3, "expected a number"));
  // The error sits two levels down, on a member of an option group, and hasErrors still finds it.
  // An error does not count as a warning.
  EXPECT_TRUE(flowsheet.hasErrors());
  EXPECT_FALSE(flowsheet.hasWarnings());

  Model tank("Tank", static_cast<int>(Model::TYPE_MODEL), nullptr, 1);
  Model* device = new Model("d", 0, nullptr, 2);
  tank.addDeclaration(device);
  Model* inner = new Model("x", 0, nullptr, 3);
  device->addDeclaration(inner);
  EXPECT_FALSE(tank.hasWarnings());
  inner->addException(KUTA::makeWarning(nullptr, 3, "w"));
  EXPECT_TRUE(tank.hasWarnings());
  EXPECT_FALSE(tank.hasErrors());
  inner->addException(KUTA::makeError(nullptr, 3, "e"));
  // Warnings and errors of a declaration's declaration are seen from the top model, each by its
  // own query.
  EXPECT_TRUE(tank.hasErrors());

  // Contexts are not visited.
  Model other("M", static_cast<int>(Model::TYPE_MODEL), nullptr, 1);
  Model* context = new Model("", &other, static_cast<int>(Model::TYPE_IF), nullptr, 2);
  other.addContext(context);
  context->addException(KUTA::makeError(nullptr, 2, "e"));
  // The context's error is invisible to other.hasErrors, unlike errors in declarations and
  // attributes.
  EXPECT_FALSE(other.hasErrors());
}

TEST_F(ModelTest, SetAttributeChangesOnlyOwnAttributes) {
  KUTA::File file(&workspace, "f.ktl");
  Model* flowsheet = new Model("F", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 10);
  file.addDeclaration(flowsheet);
  // FlowSheet has its own Dynamic, so its value is replaced without a diagnostic.
  flowsheet->setAttribute("Dynamic", false);
  EXPECT_FALSE(boost::any_cast<bool>(flowsheet->getAttribute("Dynamic")->getValue()));
  EXPECT_FALSE(flowsheet->hasErrors());

  Model* tank = new Model("Tank", static_cast<int>(Model::TYPE_MODEL), &file, 12);
  file.addDeclaration(tank);
  tank->setAttribute("Dynamic", false);
  ASSERT_EQ(messages(*tank), (std::vector<std::string>{"2:1:'Dynamic' invalid attribute type"}));
  EXPECT_EQ((*tank->ExceptionHolder::begin())->getFile(), &file);
  // Tank has no Dynamic option. The call reports the attribute as invalid, sets the report's file
  // to the model's file, and adds no attribute.
  EXPECT_EQ(tank->getAttribute("Dynamic"), nullptr);
}

TEST_F(ModelTest, ResolveReferenceWalksMembersAndBases) {
  Model base("Base", static_cast<int>(Model::TYPE_MODEL), nullptr, 1);
  Model* inBase = new Model("level", 0, nullptr, 2);
  base.addDeclaration(inBase);
  Model top("Top", static_cast<int>(Model::TYPE_MODEL), nullptr, 1);
  Model* sub = new Model("sub", 0, nullptr, 3);
  top.addDeclaration(new Model("other", 0, nullptr, 2));
  top.addDeclaration(sub);
  sub->setBase(&base);

  // sub.<base>.level
  SmartPtr<StrNode> path(new StrNode(KUTA::NODE_DECLARATION, 1, nullptr, 5));
  StrNode* viaBase = new StrNode(KUTA::NODE_BASE, 0, nullptr, 5);
  path->setLeft(viaBase);
  viaBase->setLeft(new StrNode(KUTA::NODE_DECLARATION, 0, nullptr, 5));
  StrNode* rest = path.get();
  // The path reads from the top: declaration 1 of top is sub, NODE_BASE moves to sub's base, and
  // declaration 0 there is level. A null rest means the whole path was used.
  EXPECT_EQ(top.resolveReference(path.get(), &rest), inBase);
  EXPECT_EQ(rest, nullptr);

  // An attribute reference ends the walk at the model that holds it.
  SmartPtr<StrNode> attr(new StrNode(KUTA::NODE_DECLARATION, 1, nullptr, 6));
  attr->setLeft(new StrNode(KUTA::NODE_ATTRIBUTE, 3, nullptr, 6));
  EXPECT_EQ(top.resolveReference(attr.get(), &rest), sub);
  // The walk stops at sub and leaves rest on the attribute node, so the caller can read attribute
  // 3 of sub.
  EXPECT_EQ(rest, attr->getLeft());

  // An index past the declarations finds nothing.
  SmartPtr<StrNode> bad(new StrNode(KUTA::NODE_DECLARATION, 7, nullptr, 6));
  // top has two declarations, so index 7 finds nothing.
  EXPECT_EQ(top.resolveReference(bad.get(), &rest), nullptr);
}

TEST_F(ModelTest, ContextsAndChainsAreDeletedWithTheirOwner) {
  // Under ASan a leak or a double delete fails this test.
  auto* owner = new Model("Tank", static_cast<int>(Model::TYPE_MODEL), nullptr, 1);
  Model* first = new Model("", nullptr, static_cast<int>(Model::TYPE_CASE), nullptr, 2);
  owner->addContext(first);
  Model* second = new Model("", nullptr, static_cast<int>(Model::TYPE_CASE), nullptr, 4);
  first->setNext(second);
  second->setNext(new Model("", nullptr, static_cast<int>(Model::TYPE_CASE), nullptr, 6));
  EXPECT_EQ(second->getPrevious(), first);
  first->setExpression(new StrNode(KUTA::NODE_IF, "x", nullptr, 2));
  Model* nested = new Model("", first, static_cast<int>(Model::TYPE_IF), nullptr, 3);
  first->addContext(nested);
  nested->setNext(new Model("", first, static_cast<int>(Model::TYPE_ELSE), nullptr, 3));
  owner->addDeclaration(new Model("d", 0, nullptr, 7));
  owner->loopVariables().push_back(new StrNode(KUTA::NODE_LOOP_VARIABLE, "i", nullptr, 8));
  owner->setDimensions({new StrNode(KUTA::NODE_INTEGER, "3", nullptr, 7)});
  // The only check is the deletion itself: owner must free its context chain, the nested if/else
  // pair, its declaration, its loop variables and its dimensions, each exactly once.
  delete owner;
}

TEST_F(ModelTest, DiscardContextReportsAtTheStreamLine) {
  Model tank("Tank", static_cast<int>(Model::TYPE_MODEL), nullptr, 1);
  KUTA::StrStream stream(KUTA::StrStream::inMemory, "\n\nEQUATIONS");
  stream.nextToken();
  Model* context = new Model("", nullptr, static_cast<int>(Model::TYPE_FOR), nullptr, 2);
  tank.discardContext(&context, stream);
  EXPECT_EQ(context, nullptr);
  tank.discardContext(&context, stream);
  EXPECT_EQ(messages(tank), (std::vector<std::string>{"2:3:section changed inside of a context"}));
}

TEST_F(ModelTest, CalcObjectOfUnregisteredPluginTypeIsReported) {
  Model calc("calc", static_cast<int>(Model::FLAG_PARAMETER), nullptr, 4);
  // Before calc has a Plugin base, createCalcObject does nothing and throws nothing.
  calc.createCalcObject();  // not yet of kind Plugin: nothing happens
  EXPECT_EQ(calc.getCalcObject(), nullptr);
  calc.setBase(workspace.getBuiltInType("Plugin"));
  try {
    calc.createCalcObject();
    FAIL() << "expected a diagnostic";
  } catch (const SmartPtr<KUTA::Exception>& e) {
    EXPECT_STREQ(e->getMessage(), "Plugin type '' not registered");
    EXPECT_EQ(e->getLine(), 4);
  }
  ASSERT_NE(calc.getCalcObject(), nullptr);
  EXPECT_EQ(calc.getCalcObject()->getModel(), &calc);
  // The throw does not undo the creation: the object exists, points back to calc, and does not
  // mark itself as an error.
  EXPECT_FALSE(calc.getCalcObject()->isError());
}

}  // namespace
