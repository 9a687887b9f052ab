// Devices: the instance tree with inherited flags and base devices, lookups, constant
// evaluation, registration, teardown.
#include "flowsheet/device.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "device_fixture.h"
#include "flowsheet/any_node.h"
#include "language/calc_object_fixture.h"
#include "language/const_value.h"

namespace {

using KUTA::Device;
using KUTA::EqNode;
using KUTA::FlowSheet;
using KUTA::Model;

class DeviceTest : public ::testing::Test, public DeviceModels {};

// Builds the whole instance tree from the plant model and checks its shape, its flags and the
// parent links in one pass.
TEST_F(DeviceTest, TreeWithInheritedFlagsAndBaseDevices) {
  FlowSheet fs(plant);
  // Each declaration becomes a child. A declaration of a model gets a nested base device, and that
  // base device holds the model's members. In tagged the chain has two steps: Tagged's base device
  // in turn holds a Tank base device. The par branch passes different flag digits down to its
  // members than the tank branch does.
  EXPECT_EQ(dump(&fs),
            "Plant a0000\n"
            "  tank 0\n"
            "    base Tank 90000\n"
            "      level 3\n"
            "      T 3\n"
            "  feed 200\n"
            "    base Feed 90200\n"
            "      f 203\n"
            "  par 10\n"
            "    base Tank 900f0\n"
            "      level f3\n"
            "      T f3\n"
            "  x 3\n"
            "  tagged 0\n"
            "    base Tagged 90000\n"
            "      base Tank 90000\n"
            "        level 3\n"
            "        T 3\n"
            "      extra 3\n");
  EXPECT_FALSE(fs.hasErrors());
  EXPECT_EQ(fs.getFlowSheet(), &fs);
  EXPECT_EQ(fs.getParent(), nullptr);
  Device* tankDevice = fs.findChild("tank");
  ASSERT_NE(tankDevice, nullptr);
  EXPECT_EQ(tankDevice->getParent(), &fs);
  EXPECT_EQ(tankDevice->getFlowSheet(), &fs);
  EXPECT_EQ(tankDevice->getLine(), 41);
  ASSERT_NE(tankDevice->getBase(), nullptr);
  // The base device hangs under the declaring device, not under the flowsheet, so a base device's
  // parent chain runs through the declaration that owns it.
  EXPECT_EQ(tankDevice->getBase()->getParent(), tankDevice);
  EXPECT_EQ(tankDevice->getBase()->getModel(), tank);
  // The model's members live on the base device, so the declaring device itself has no children.
  EXPECT_TRUE(tankDevice->getChildren().empty());
  Device* par = fs.findChild("par");
  EXPECT_TRUE(par->isParameter());
  // The parameter flag set on par reaches the members of its base device, not only par itself.
  EXPECT_EQ(par->getBase()->findChild("level")->getFlags() & Model::FLAG_PARAMETER, Model::FLAG_PARAMETER);
  EXPECT_EQ(par->getBase()->getParent(), par);
  EXPECT_TRUE(fs.findChild("feed")->findChild("f")->isInput());
  EXPECT_FALSE(fs.findChild("x")->isInput());
  EXPECT_EQ(fs.findChild("x")->getBase(), nullptr);  // a type gives no base device
}

// Loop declares itself directly, and Other reaches itself through Back. Each cycle must leave an
// error at the declaration that closes it instead of recursing without end.
TEST_F(DeviceTest, RecursiveDeclarationIsAnErrorNotACrash) {
  Model* loop = entity("Loop", Model::TYPE_MODEL, 50);
  declare(loop, "inner", 0, loop, 51);
  Model* other = entity("Other", Model::TYPE_MODEL, 60);
  Model* back = entity("Back", Model::TYPE_MODEL, 70);
  declare(other, "b", 0, back, 61);
  declare(back, "o", 0, other, 71);
  Model* top = entity("Top", Model::TYPE_FLOWSHEET, 80);
  declare(top, "l", 0, loop, 81);
  declare(top, "o", 0, other, 82);
  FlowSheet fs(top);
  ASSERT_TRUE(fs.hasErrors());
  std::string messages;
  // Iterating a FlowSheet yields its errors in order. The loop joins them as "line: message" so
  // all of them are compared at once.
  for (const auto& e : fs) messages += std::to_string(e->getLine()) + ": " + e->getMessage() + "\n";
  // One message per cycle: 51 is Loop's self-declaration, and 71 is Back's member o that leads
  // back to Other. Top's own declarations at 81 and 82 are not reported.
  EXPECT_EQ(messages,
            "51: recursive declaration of model 'Loop'\n"
            "71: recursive declaration of model 'Other'\n");
  // The recursive member is kept as a device but gets no base device, which is what stops the tree
  // from growing.
  EXPECT_EQ(fs.findChild("l")->getBase()->findChild("inner")->getBase(), nullptr);
}

// Special takes Tank as its base model and re-declares level. Its base device therefore has a
// level of its own and a T that is found only through Tank.
TEST_F(DeviceTest, FindChildPrefersOwnMembersAndSearchesBases) {
  Model* special = entity("Special", Model::TYPE_MODEL, 90);
  special->setBase(tank);
  Model* ownLevel = declare(special, "level", 0, real, 91);
  Model* top = entity("Top", Model::TYPE_FLOWSHEET, 95);
  declare(top, "s", 0, special, 96);
  FlowSheet fs(top);
  Device* s = fs.findChild("s")->getBase();
  ASSERT_NE(s, nullptr);
  // An own member hides the base model's member of the same name.
  EXPECT_EQ(s->findChild("level")->getModel(), ownLevel);
  Device* t = s->findChild("T");
  ASSERT_NE(t, nullptr);
  // A member found through the base keeps its parent: the Tank base device, not s.
  EXPECT_EQ(t->getParent(), s->getBase());
  EXPECT_EQ(s->findChildByModel(t->getModel()), t);
  EXPECT_EQ(s->findChild("missing"), nullptr);
}

// Checks which devices claim a variable node that was filled into a member two levels down.
TEST_F(DeviceTest, ContainsNodeSeparatesValuesAndDerivatives) {
  FlowSheet fs(plant);
  Device* tagged = fs.findChild("tagged");
  Device* level = tagged->getBase()->findChild("level");  // a member of the base model
  std::vector<KUTA::VarNode*> v = fill(level, 1);
  // tagged holds level only through its base device, so the search must descend into bases. The
  // flowsheet finds the node as well.
  EXPECT_TRUE(tagged->containsNode(v[0]));
  EXPECT_TRUE(fs.containsNode(v[0]));
  EXPECT_TRUE(fs.containsNode(v[0]->getDerivative()));
  // A sibling with the same base model does not claim another device's node.
  EXPECT_FALSE(fs.findChild("tank")->containsNode(v[0]));
  // A derivative node is looked for among derivative nodes only.
  level->getDerivatives()[0] = nullptr;
  // Once the derivative is moved from its derivative slot into the value slot, it is no longer
  // found.
  level->getValues()[0] = v[0]->getDerivative();
  EXPECT_FALSE(fs.containsNode(v[0]->getDerivative()));
  // Puts both nodes back in their own slots before the tree is torn down.
  level->getValues()[0] = v[0];
  level->getDerivatives()[0] = v[0]->getDerivative();
  EXPECT_FALSE(fs.containsNode(nullptr));
}

TEST_F(DeviceTest, EvalOfConstantTrees) {
  FlowSheet fs(plant);
  SmartPtr<EqNode> real = EqNode::makeReal(2.5);
  EXPECT_EQ(boost::any_cast<double>(fs.eval(real.get())), 2.5);
  EXPECT_TRUE(boost::any_cast<bool>(fs.eval(SmartPtr<EqNode>(new EqNode(KUTA::NODE_TRUE, true)).get())));
  EXPECT_FALSE(boost::any_cast<bool>(fs.eval(SmartPtr<EqNode>(new EqNode(KUTA::NODE_FALSE, true)).get())));
  SmartPtr<EqNode> i = new EqNode(KUTA::NODE_INTEGER, true);
  i->setValue(2.9);
  // Integer conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(boost::any_cast<int>(fs.eval(i.get())), 2);
  i->setValue(-2.9);
  EXPECT_EQ(boost::any_cast<int>(fs.eval(i.get())), -2);
  i->setValue(1e10);
  // A value beyond the int range yields INT_MIN, not a clamped INT_MAX.
  EXPECT_EQ(boost::any_cast<int>(fs.eval(i.get())), INT_MIN);
  SmartPtr<EqNode> power = new EqNode(KUTA::NODE_POWER, EqNode::makeInteger(2).get(), EqNode::makeInteger(3).get());
  // Two integer operands still give a double: 2^3 evaluates to 8.0.
  EXPECT_EQ(boost::any_cast<double>(fs.eval(power.get())), 8.0);
  SmartPtr<EqNode> text = new KUTA::AnyNode(boost::any(std::string("abc")));
  SmartPtr<EqNode> joined = new EqNode(KUTA::NODE_PLUS, text.get(), text.get());
  // Plus on two Text values joins them, so "abc" with itself gives "abcabc".
  EXPECT_EQ(boost::any_cast<std::string>(fs.eval(joined.get())), "abcabc");
  SmartPtr<EqNode> sine = new EqNode(KUTA::NODE_SIN, EqNode::makeReal(0.0).get(), nullptr);
  EXPECT_EQ(boost::any_cast<double>(fs.eval(sine.get())), 0.0);
  SmartPtr<EqNode> range = new EqNode(KUTA::NODE_RANGE, true);
  EXPECT_NO_THROW(boost::any_cast<KUTA::RangeAll>(fs.eval(range.get())));
  SmartPtr<KUTA::VarNode> v = KUTA::VarNode::makeVariable();
  // A variable node, which is not constant, and a null node both raise the same std::string
  // message.
  for (EqNode* bad : {static_cast<EqNode*>(v.get()), static_cast<EqNode*>(nullptr)}) {
    try {
      fs.eval(bad);
      ADD_FAILURE();
    } catch (const std::string& e) {
      EXPECT_EQ(e, "could not evaluate, default");
    }
  }
  // The algebra's errors pass through; the right operand is evaluated first.
  SmartPtr<EqNode> badBoth = new EqNode(KUTA::NODE_MINUS, v.get(), new EqNode(KUTA::NODE_NEGATE, text.get(), nullptr));
  try {
    fs.eval(badBoth.get());
    ADD_FAILURE();
  } catch (const std::string& e) {
    EXPECT_EQ(e, "cannot apply '-' to a Text");
  }
}

// Fills variable nodes into members spread over the tree and equation arrays into two devices,
// then checks the order in which registerEquations lists them.
TEST_F(DeviceTest, RegistrationIsDepthFirstBaseFirstOwnLast) {
  FlowSheet fs(plant);
  Device* tagged = fs.findChild("tagged");
  std::vector<KUTA::VarNode*> x = fill(fs.findChild("x"), 1);
  std::vector<KUTA::VarNode*> level = fill(tagged->getBase()->getBase()->findChild("level"), 1);
  std::vector<KUTA::VarNode*> extra = fill(tagged->getBase()->findChild("extra"), 2);
  std::vector<KUTA::VarNode*> f = fill(fs.findChild("feed")->findChild("f"), 1);
  // Retyping the input's node as a reference keeps it out of the variable list.
  f[0]->setType(KUTA::NODE_VARIABLE_REF);  // an input is not a variable of the FlowSheet
  // The three nodes filled into par's T do not appear in the variable list below.
  fill(fs.findChild("par")->getBase()->findChild("T"), 3, true);
  // Builds an n-element array of the real constants 0 to n-1, bound to a named equation unless
  // name is null.
  auto equations = [](const char* name, int n) {
    SmartPtr<KUTA::EqNodeArray> a = new KUTA::EqNodeArray(std::vector<long>{n}, nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) a->setElement(i, EqNode::makeReal(i).get());
    if (name) a->setEquation(new KUTA::SymEquation(name, nullptr, 1));
    return a;
  };
  SmartPtr<KUTA::EqNodeArray> own = equations("own", 1);
  SmartPtr<KUTA::EqNodeArray> base = equations("base", 2);
  SmartPtr<KUTA::EqNodeArray> anonymous = equations(nullptr, 1);
  SmartPtr<KUTA::EqNodeArray> fixed = equations("fixed", 1);
  fs.getEquations().push_back(own);
  fs.getEquations().push_back(SmartPtr<KUTA::EqNodeArray>());  // skipped, the walk goes on
  fs.getEquations().push_back(anonymous);
  tagged->getBase()->getEquations().push_back(base);
  tagged->getBase()->getSpecifications().push_back(fixed);
  fs.registerEquations(&fs);
  // x, a direct child, comes first. tagged's variables follow, with the inner Tank base's level
  // before Tagged's own extra, and both of extra's nodes in order.
  EXPECT_EQ(fs.getVariableList(), (std::vector<EqNode*>{x[0], level[0], extra[0], extra[1]}));
  std::vector<EqNode*> expected = {base->getElement(0), base->getElement(1), own->getElement(0),
                                   anonymous->getElement(0)};
  // Equations of tagged's base device come before the flowsheet's own. The flowsheet's keep their
  // push order, with the null entry left out.
  EXPECT_EQ(fs.getEquationList(), expected);
  EXPECT_EQ(fs.getSpecificationList(), (std::vector<EqNode*>{fixed->getElement(0)}));
  // Each element carries its array's equation. An array without one leaves its elements with a
  // null equation.
  EXPECT_EQ(base->getElement(1)->getEquation()->getName(), "base");
  EXPECT_EQ(own->getElement(0)->getEquation()->getName(), "own");
  EXPECT_TRUE(anonymous->getElement(0)->getEquation().isNull());
}

// Builds a path of StrNode links, each holding the next as its left operand, and resolves it
// starting from the flowsheet.
TEST_F(DeviceTest, SubDeviceWalksDeclarationsAndBases) {
  FlowSheet fs(plant);
  SmartPtr<KUTA::StrNode> toLevel = new KUTA::StrNode(KUTA::NODE_DECLARATION, 0, nullptr, 1);
  SmartPtr<KUTA::StrNode> viaBase = new KUTA::StrNode(KUTA::NODE_BASE, nullptr, 1);
  // The index counts children in declaration order: tank 0, feed 1, par 2, x 3, tagged 4.
  SmartPtr<KUTA::StrNode> tagged = new KUTA::StrNode(KUTA::NODE_DECLARATION, 4, nullptr, 1);
  SmartPtr<KUTA::StrNode> throughBase = new KUTA::StrNode(KUTA::NODE_BASE, nullptr, 1);
  tagged->setLeft(viaBase.get());
  viaBase->setLeft(throughBase.get());
  throughBase->setLeft(toLevel.get());
  // The path is child 4 (tagged), then its base (Tagged), then that base's base (Tank), then
  // Tank's child 0 (level).
  EXPECT_EQ(fs.getSubDevice(tagged.get()), fs.findChild("tagged")->getBase()->getBase()->findChild("level"));
  EXPECT_EQ(fs.getSubDevice(toLevel.get()), fs.findChild("tank"));
  SmartPtr<KUTA::StrNode> other = new KUTA::StrNode(KUTA::NODE_REAL, nullptr, 1);
  // A node that is neither a declaration nor a base ends the walk at the starting device.
  EXPECT_EQ(fs.getSubDevice(other.get()), &fs);
  SmartPtr<KUTA::StrNode> outside = new KUTA::StrNode(KUTA::NODE_DECLARATION, 9, nullptr, 1);
  // An index past the last child gives null.
  EXPECT_EQ(fs.getSubDevice(outside.get()), nullptr);
}

// Two loop variables on the model give two loop counters on its base device, each an integer node
// owning its value.
TEST_F(DeviceTest, AttributesLoopCountersAndTeardown) {
  Model* looped = entity("Looped", Model::TYPE_MODEL, 100);
  looped->loopVariables().push_back(new KUTA::StrNode(KUTA::NODE_LOOP_VARIABLE, nullptr, 101));
  looped->loopVariables().push_back(new KUTA::StrNode(KUTA::NODE_LOOP_VARIABLE, nullptr, 102));
  looped->setAttribute("Brief", boost::any(std::string("a looped model")));
  Model* top = entity("Top", Model::TYPE_FLOWSHEET, 110);
  declare(top, "lp", 0, looped, 111);
  FlowSheet fs(top);
  Device* lp = fs.findChild("lp")->getBase();
  ASSERT_EQ(lp->getLoopCounters().size(), 2u);
  EXPECT_EQ(lp->getLoopCounters()[0]->getType(), KUTA::NODE_INTEGER);
  EXPECT_TRUE(lp->getLoopCounters()[0]->ownsValue());
  EXPECT_EQ(boost::any_cast<std::string>(lp->getAttributeValue("Brief")), "a looped model");
  // An unknown attribute yields an empty boost::any.
  EXPECT_TRUE(lp->getAttributeValue("NoSuchAttribute").empty());

  // Variables with derivative nodes, an outer target and dimensions are all released.
  fill(lp, 3);
  lp->setDimensions({3});
  lp->setShape({3});
  lp->setOuter(&fs);
  lp->setExpanded(true);
  lp->getEquations().push_back(new KUTA::EqNodeArray(std::vector<long>{2}, nullptr, nullptr, nullptr));
  // clearEquations reaches the equations of a base device, not only the flowsheet's.
  fs.clearEquations();
  EXPECT_TRUE(lp->getEquations().empty());
  // clearVariables resets every per-variable field set above, down to the outer link and the
  // expanded flag.
  fs.clearVariables();
  EXPECT_EQ(lp->getValues().size(), 0);
  EXPECT_EQ(lp->getDerivatives().size(), 0);
  EXPECT_TRUE(lp->getDimensions().empty());
  EXPECT_TRUE(lp->getShape().empty());
  EXPECT_EQ(lp->getOuter(), nullptr);
  EXPECT_FALSE(lp->isExpanded());
  // Filled again and left to the destructor.
  fill(lp, 2);
}

class PluginDeviceTest : public CalcObjectFixture, public DeviceModels {};

// A calculation object attached to a device is destroyed when the variables are cleared.
TEST_F(PluginDeviceTest, ClearingVariablesEndsTheCalculationObject) {
  std::unique_ptr<Model> scaler = plugin("Scaler");
  FlowSheet fs(plant);
  Device* x = fs.findChild("x");
  KUTA::CalcObject* object = new KUTA::CalcObject(scaler.get());
  object->loadDriver();
  object->create();
  x->setCalcObject(object);
  control("reset", 0);
  fs.clearVariables();
  EXPECT_EQ(x->getCalcObject(), nullptr);
  EXPECT_EQ(std::string(log()), "destroy 1;");
  // A new one is ended by the destruction of the tree.
  object = new KUTA::CalcObject(scaler.get());
  object->loadDriver();
  object->create();
  x->setCalcObject(object);
}

}  // namespace
