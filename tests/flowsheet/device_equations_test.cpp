// Expansion of equations: the walk over a device array, for loops, if blocks and switch
// blocks, on the model files of the flowsheet-dump fixtures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"

namespace {

using KUTA::EqNode;
using KUTA::FlowSheet;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/flowsheet/files";

class DeviceEquationsTest : public ::testing::Test {
protected:
  DeviceEquationsTest() : workspace(dataDir.c_str(), KUTA_TEST_PLUGIN_DIR) {
    workspace.addCalcObjectDriver("Scaler", "test_calc_object");
  }

  FlowSheet* expand(const char* fileName) {
    KUTA::File* file = workspace.getFile(fileName, false);
    EXPECT_TRUE(file && !file->hasErrors()) << fileName;
    KUTA::Model* model = file ? file->findModel("Plant") : nullptr;
    EXPECT_TRUE(model);
    if (!model) return nullptr;
    sheet.reset(new FlowSheet(model));
    sheet->expand();
    return sheet.get();
  }

  std::vector<std::string> texts(const std::vector<EqNode*>& list) {
    std::vector<std::string> out;
    for (EqNode* node : list) out.push_back(sheet->str(node));
    return out;
  }

  KUTA::WorkSpace workspace;
  std::unique_ptr<FlowSheet> sheet;
};

TEST_F(DeviceEquationsTest, DeviceArrayElementsInIndexOrderFirstIndexFastest) {
  FlowSheet* f = expand("equations");
  const std::vector<std::string> all = texts(f->getEquationList());
  std::vector<std::string> cells;
  for (const std::string& t : all) {
    if (t.rfind("D.", 0) == 0) cells.push_back(t);
  }
  // D.v has the shape {2, 3}: (i, j) is the flat element 3 (i - 1) + j.
  const std::vector<std::string> expected = {"D.v.(1)=10", "D.v.(4)=10", "D.v.(2)=10",
                                             "D.v.(5)=10", "D.v.(3)=10", "D.v.(6)=10"};
  EXPECT_EQ(cells, expected);
  // The base device's equation comes before the device's own.
  std::vector<std::string> unit;
  for (const std::string& t : all) {
    if (t.rfind("u.", 0) == 0) unit.push_back(t);
  }
  EXPECT_EQ(unit, (std::vector<std::string>{"u.w.=1", "u.k.=u.w.+1"}));
}

TEST_F(DeviceEquationsTest, LoopBodiesAreIndependentCopies) {
  FlowSheet* f = expand("loops");
  std::vector<EqNode*> loop;
  for (EqNode* e : f->getEquationList()) {
    const std::string t = f->str(e);
    if (t.rfind("x.(", 0) == 0) loop.push_back(e);
  }
  ASSERT_EQ(loop.size(), 3u);
  for (EqNode* e : f->getVariableList()) e->setValue(0.0);
  std::vector<double> before;
  for (EqNode* e : loop) before.push_back(*e->update());
  EXPECT_EQ(before, (std::vector<double>{-1, -2, -3}));
  // The table keeps the last value's node; the earlier copies hold nodes of their own, and
  // putting a new node into the table changes no equation.
  for (SmartPtr<EqNode>& counter : f->getLoopCounters()) counter->setValue(99.0);
  EXPECT_EQ(*loop[0]->update(), -1.0);
  EXPECT_EQ(*loop[1]->update(), -2.0);
  EXPECT_EQ(*loop[2]->update(), -99.0);
  for (SmartPtr<EqNode>& counter : f->getLoopCounters()) counter = EqNode::makeInteger(7);
  EXPECT_EQ(*loop[2]->update(), -99.0);
  // Every equation has an owner; the loop body's own equation owns its copies.
  for (EqNode* e : f->getEquationList()) EXPECT_TRUE(e->getEquation()) << f->str(e);
  EXPECT_EQ(loop[0]->getEquation().get(), loop[2]->getEquation().get());
  EXPECT_EQ(loop[0]->getEquation()->getName(), "Equation 1");
}

TEST_F(DeviceEquationsTest, IfSelectorsOrderAndSelection) {
  FlowSheet* f = expand("loops");
  // Selectors: the 3-element if, the outer if then its two inner ones, the vector
  // condition (none), the count mismatch (kept), the flattened context, the INITIAL if.
  const std::vector<SmartPtr<EqNode>>& c = f->getConditionalNodes();
  std::vector<std::string> conditions;
  for (const SmartPtr<EqNode>& s : c) {
    EXPECT_EQ(s->getType(), KUTA::NODE_IF);
    EXPECT_EQ(*s->getValuePtr(), 1.0);
    conditions.push_back(f->str(s->leftNode()));
  }
  EXPECT_EQ(conditions, (std::vector<std::string>{"s.>0", "t.>0", "s.>1", "s.>2", "s.>0", "s.>5", "t.>1", "s.>0"}));
  // The if nodes of "v" read the first selector's flag: then 1 - v(i), else v(i) - (4 + i).
  std::vector<EqNode*> v;
  for (EqNode* e : f->getEquationList()) {
    if (e->getType() == KUTA::NODE_IF && e->getValuePtr() == c[0]->getValuePtr()) v.push_back(e);
  }
  ASSERT_EQ(v.size(), 3u);
  for (EqNode* e : f->getVariableList()) e->setValue(0.0);
  EXPECT_EQ(*v[1]->update(), -2.0);
  c[0]->setValue(0.0);
  EXPECT_EQ(*v[1]->update(), -5.0);
  EXPECT_EQ(v[1]->getEquation()->getName(), "");
  EXPECT_EQ(v[1]->getEquation()->getLine(), 31);
}

TEST_F(DeviceEquationsTest, SwitchFlagsAndTransitions) {
  FlowSheet* f = expand("switch");
  const std::vector<SmartPtr<EqNode>>& c = f->getConditionalNodes();
  // Two cells (each its own switch, "off" then "on" by the SET), then the FlowSheet's
  // first switch; the second (a count mismatch) adds nothing; the third keeps its
  // selectors although its vector when condition abandons it.
  ASSERT_EQ(c.size(), 4u);
  EqNode* a = c[2].get();
  EqNode* b = a->rightNode();
  EqNode* cc = b->rightNode();
  ASSERT_TRUE(a && b && cc);
  EXPECT_EQ(*a->getValuePtr(), 0.0);
  EXPECT_EQ(*b->getValuePtr(), 1.0);
  EXPECT_EQ(*cc->getValuePtr(), 0.0);
  // The transitions of "a": to "b", then to "c", sharing the targets' flags.
  EqNode* toB = a->leftNode();
  ASSERT_TRUE(toB && toB->rightNode());
  EXPECT_EQ(toB->getValuePtr(), b->getValuePtr());
  EXPECT_EQ(toB->rightNode()->getValuePtr(), cc->getValuePtr());
  EXPECT_EQ(f->str(toB->leftNode()), "p.>1");
  ASSERT_TRUE(b->leftNode());
  EXPECT_EQ(b->leftNode()->getValuePtr(), a->getValuePtr());
  EXPECT_EQ(cc->leftNode(), nullptr);

  // The case chains of p and q follow the flags as they are rewritten.
  std::vector<EqNode*> chains;
  for (EqNode* e : f->getEquationList()) {
    if (e->getType() == KUTA::NODE_CASE && e->getValuePtr() == a->getValuePtr()) chains.push_back(e);
  }
  ASSERT_EQ(chains.size(), 2u);
  f->getVariable("p")->setValue(0.0);
  EXPECT_EQ(*chains[0]->update(), -2.0);
  b->setValue(0.0);
  cc->setValue(1.0);
  EXPECT_EQ(*chains[0]->update(), -3.0);
  a->setValue(1.0);
  EXPECT_EQ(*chains[0]->update(), -1.0);

  // Each cell's switch reads its own element of the Switcher.
  EXPECT_EQ(*c[0]->getValuePtr(), 0.0);
  EXPECT_EQ(*c[0]->rightNode()->getValuePtr(), 1.0);
  EXPECT_EQ(*c[1]->getValuePtr(), 1.0);
  EXPECT_EQ(*c[1]->rightNode()->getValuePtr(), 0.0);
}

}  // namespace
