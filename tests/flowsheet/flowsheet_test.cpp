// The FlowSheet object: its fresh state, variable registration, the plug-in test, the
// state-value copy and clearing.
#include "flowsheet/flowsheet.h"

#include <gtest/gtest.h>

#include <vector>

#include "device_fixture.h"
#include "node_tree.h"

namespace {

using KUTA::EqNode;
using KUTA::FlowSheet;
using KUTA::VarNode;

class FlowSheetTest : public ::testing::Test, public DeviceModels {};

TEST_F(FlowSheetTest, FreshFlowSheet) {
  FlowSheet fs(plant);
  ASSERT_NE(fs.getTime(), nullptr);
  EXPECT_EQ(fs.getTime()->getType(), KUTA::NODE_TIME);
  EXPECT_TRUE(fs.getTime()->ownsValue());
  EXPECT_TRUE(fs.getEquationList().empty());
  EXPECT_TRUE(fs.getVariableList().empty());
  EXPECT_TRUE(fs.getCalcCalls().empty());
  EXPECT_FALSE(fs.isExpanded());
  EXPECT_FALSE(fs.isOk());
  fs.setExpanded(true);
  EXPECT_TRUE(fs.isOk());
  fs.addException(KUTA::makeError(nullptr, 1, "bad"));
  EXPECT_FALSE(fs.isOk());
  EXPECT_EQ(fs.getChildren().size(), 5u);
}

TEST_F(FlowSheetTest, AddVariableTakesOnlyVariables) {
  FlowSheet fs(plant);
  SmartPtr<VarNode> v = VarNode::makeVariable();
  SmartPtr<VarNode> in = VarNode::makeInput();
  SmartPtr<VarNode> p = VarNode::makeParameter();
  fs.addVariable(in.get());
  fs.addVariable(p.get());
  fs.addVariable(nullptr);
  EXPECT_TRUE(fs.getVariableList().empty());
  fs.addVariable(v.get());
  EXPECT_EQ(fs.getVariableList(), std::vector<EqNode*>{v.get()});
}

TEST_F(FlowSheetTest, HasPluginCall) {
  NodeTree trees;
  EXPECT_FALSE(FlowSheet::hasPluginCall(nullptr));
  EXPECT_FALSE(FlowSheet::hasPluginCall(trees.parse("(eq (* x 2) (+ y (sin 3)))").get()));
  SmartPtr<EqNode> method = new EqNode(KUTA::NODE_METHOD, true);
  SmartPtr<EqNode> eq = new EqNode(KUTA::NODE_EQUATION, trees.parse("(+ x 1)").get(),
                                   new EqNode(KUTA::NODE_TIMES, EqNode::makeReal(2).get(), method.get()));
  EXPECT_TRUE(FlowSheet::hasPluginCall(eq.get()));
  EXPECT_TRUE(FlowSheet::hasPluginCall(NodeTree::chain(KUTA::NODE_SUM, {trees.var("x"), method}).get()));
  // Variables and their derivative nodes are not looked into.
  SmartPtr<VarNode> v = VarNode::makeVariable();
  v->setLeft(method.get());
  EXPECT_FALSE(FlowSheet::hasPluginCall(v.get()));
  // A long chain is walked without nesting.
  SmartPtr<EqNode> chain = trees.var("x");
  for (int i = 0; i < 100000; ++i) chain = new EqNode(KUTA::NODE_PLUS, chain.get(), trees.var("y"));
  EXPECT_FALSE(FlowSheet::hasPluginCall(chain.get()));
  chain = new EqNode(KUTA::NODE_PLUS, chain.get(), method.get());
  EXPECT_TRUE(FlowSheet::hasPluginCall(chain.get()));
}

TEST_F(FlowSheetTest, CopyStateValuesAndClear) {
  FlowSheet fs(plant);
  std::vector<VarNode*> level = fill(fs.findChild("tank")->findChild("level"), 1);
  level[0]->setValue(4.5);
  SmartPtr<EqNode> c = EqNode::makeReal(0.0);
  fs.getStateEquations().push_back(new EqNode(KUTA::NODE_EQUATION, level[0], c.get()));
  // A state behind an if node stands for its selected branch.
  SmartPtr<EqNode> flag = new EqNode(KUTA::NODE_IF, true);
  flag->setValue(0.0);
  SmartPtr<EqNode> selected = new EqNode(KUTA::NODE_IF, EqNode::makeReal(1).get(), EqNode::makeReal(-2).get());
  selected->setValuePtr(flag->getValuePtr(), false);
  SmartPtr<EqNode> c2 = EqNode::makeReal(0.0);
  fs.getStateEquations().push_back(new EqNode(KUTA::NODE_EQUATION, selected.get(), c2.get()));
  fs.copyStateValues();
  EXPECT_EQ(*c->getValuePtr(), 4.5);
  EXPECT_EQ(*c2->getValuePtr(), -2.0);

  // Derivative variables hold their derivative pairs; clear cuts them.
  SmartPtr<VarNode> dv = VarNode::makeVariable();
  dv->getDerivative();
  fs.getDerivativeVariables().push_back(dv);
  fs.getConditionalNodes().push_back(flag);
  fs.registerEquations(&fs);
  EXPECT_EQ(fs.getVariableList().size(), 1u);
  fs.setExpanded(true);
  fs.clear();
  EXPECT_FALSE(fs.isExpanded());
  EXPECT_TRUE(fs.getVariableList().empty());
  EXPECT_TRUE(fs.getStateEquations().empty());
  EXPECT_TRUE(fs.getDerivativeVariables().empty());
  EXPECT_TRUE(fs.getConditionalNodes().empty());
  EXPECT_EQ(fs.findChild("tank")->findChild("level")->getValues().size(), 0);
}

// A SPECIFY value built of numbers, parameters and their arithmetic and functions is a
// constant; one that reads a variable, the time, a plug-in output or a selection is not, nor
// one whose evaluation fails or is not finite.
TEST_F(FlowSheetTest, ConstantValuesOfTrees) {
  NodeTree trees;
  SmartPtr<VarNode> p = VarNode::makeParameter();
  p->setValue(4.0);
  double value = -1.0;
  SmartPtr<EqNode> sum = new EqNode(KUTA::NODE_PLUS, trees.parse("(* 2 (sqrt 9))").get(), p.get());
  ASSERT_TRUE(FlowSheet::constantValue(sum.get(), &value));
  EXPECT_EQ(value, 10.0);
  SmartPtr<EqNode> largest = NodeTree::chain(KUTA::NODE_MAX, {EqNode::makeReal(1), SmartPtr<EqNode>(p.get())});
  ASSERT_TRUE(FlowSheet::constantValue(largest.get(), &value));
  EXPECT_EQ(value, 4.0);
  value = -1.0;
  SmartPtr<EqNode> method = new EqNode(KUTA::NODE_METHOD, true);
  FlowSheet fs(plant);
  for (const SmartPtr<EqNode>& tree :
       {trees.parse("(+ x 1)"), SmartPtr<EqNode>(new EqNode(KUTA::NODE_TIMES, fs.getTime(), EqNode::makeReal(2).get())),
        SmartPtr<EqNode>(new EqNode(KUTA::NODE_PLUS, method.get(), EqNode::makeReal(2).get())),
        SmartPtr<EqNode>(new EqNode(KUTA::NODE_IF, EqNode::makeReal(1).get(), EqNode::makeReal(2).get())),
        trees.parse("(/ 1 0)"), trees.parse("(ln (neg 1))"), SmartPtr<EqNode>()}) {
    EXPECT_FALSE(FlowSheet::constantValue(tree.get(), &value));
    EXPECT_EQ(value, -1.0);
  }
}

// Each variable of a constant SPECIFY value takes it; one specified by an expression of a
// variable keeps its value.
TEST_F(FlowSheetTest, SpecifiedVariablesStartAtTheirValues) {
  FlowSheet fs(plant);
  NodeTree trees;
  SmartPtr<VarNode> p = VarNode::makeParameter();
  p->setValue(5e5);
  trees.set("P", 1.0);
  trees.set("Q", 1.0);
  trees.set("y", 2.0);
  SmartPtr<EqNode> specified = new EqNode(KUTA::NODE_EQUATION, trees.var("P"), p.get());
  SmartPtr<EqNode> dependent = new EqNode(KUTA::NODE_EQUATION, trees.var("Q"), trees.parse("(* 3 y)").get());
  fs.getSpecificationList() = {specified.get(), dependent.get()};
  fs.startAtSpecifiedValues();
  EXPECT_EQ(*trees.var("P")->getValuePtr(), 5e5);
  EXPECT_EQ(*trees.var("Q")->getValuePtr(), 1.0);
  fs.getSpecificationList().clear();
}

}  // namespace
