// Printing expanded trees: device paths, operators without parentheses, constants in the
// stream defaults of the "C" locale, and the two failures.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "flowsheet/any_node.h"
#include "node_tree.h"
#include "units/unit.h"

namespace {

using KUTA::Device;
using KUTA::EqNode;
using KUTA::FlowSheet;
using KUTA::VarNode;

class DeviceStrTest : public ::testing::Test, public DeviceModels {
protected:
  DeviceStrTest() : fs(plant) {
    level = fill(fs.findChild("tank")->findChild("level"), 1)[0];
    t = fill(fs.findChild("tank")->findChild("T"), 3);
    extra = fill(fs.findChild("tagged")->getBase()->findChild("extra"), 1)[0];
    baseLevel = fill(fs.findChild("tagged")->getBase()->getBase()->findChild("level"), 1)[0];
    p = fill(fs.findChild("x"), 1, true)[0];
  }
  std::string str(const SmartPtr<EqNode>& node) { return fs.str(node.get()); }
  SmartPtr<EqNode> op(int code, EqNode* l, EqNode* r = nullptr) { return new EqNode(code, l, r); }

  FlowSheet fs;
  VarNode* level;
  std::vector<VarNode*> t;
  VarNode* extra;
  VarNode* baseLevel;
  VarNode* p;
};

TEST_F(DeviceStrTest, VariablesByTheirPath) {
  EXPECT_EQ(fs.str(level), "tank.level.");
  EXPECT_EQ(fs.str(t[1]), "tank.T.(2)");
  EXPECT_EQ(fs.str(level->getDerivative()), "tank.level.'");
  EXPECT_EQ(fs.str(t[2]->getDerivative()), "tank.T.(3)'");
  EXPECT_EQ(fs.str(p), "x.");
  // Members of a base model print as the device's own.
  EXPECT_EQ(fs.str(extra), "tagged.extra.");
  EXPECT_EQ(fs.str(baseLevel), "tagged.level.");
  // Below another device the path starts there.
  EXPECT_EQ(fs.findChild("tank")->str(t[0]), "T.(1)");
  SmartPtr<VarNode> loose = VarNode::makeVariable();
  loose->setIndex(7);
  EXPECT_EQ(fs.str(loose.get()), "var(7)");
  loose->getDerivative()->setIndex(8);  // a derivative node has a number of its own
  EXPECT_EQ(fs.str(loose->getDerivative()), "var(8)'");
  loose->getDerivative()->setLeft(nullptr);
  SmartPtr<EqNode> time = new EqNode(KUTA::NODE_TIME, true);
  EXPECT_EQ(str(time), "time");
}

TEST_F(DeviceStrTest, OperatorsAndFunctions) {
  NodeTree trees;
  SmartPtr<EqNode> a = trees.var("a"), b = trees.var("b"), c = trees.var("c");
  trees.var("a")->setIndex(1);
  trees.var("b")->setIndex(2);
  trees.var("c")->setIndex(3);
  EXPECT_EQ(str(op(KUTA::NODE_EQUATION, level, op(KUTA::NODE_PLUS, t[0], t[1]).get())), "tank.level.=tank.T.(1)+tank.T.(2)");
  EXPECT_EQ(str(op(KUTA::NODE_TIMES, a.get(), op(KUTA::NODE_PLUS, b.get(), c.get()).get())), "var(1)*var(2)+var(3)");
  struct Case {
    const char* tree;
    const char* text;
  } cases[] = {
      {"(- a (/ b (^ c 2)))", "var(1)-var(2)/var(3)^2"},
      {"(and (> a b) (or (>= a 1) (< b 2)))", "var(1)>var(2) and var(1)>=1 or var(2)<2"},
      {"(<= a (== b c))", "var(1)<=var(2) equals var(3)"},
      {"(not (neg a))", "not -var(1)"},
      {"(sign (round (abs (sqrt a))))", "sign(round(abs(sqrt(var(1)))))"},
      {"(+ (sin a) (cos a) (tan a) (asin a) (acos a) (atan a) (exp a) (ln a) (log a) (tanh a) (cosh a) (sinh a) (coth a))",
       "sin(var(1))+cos(var(1))+tan(var(1))+asin(var(1))+acos(var(1))+atan(var(1))+exp(var(1))+ln(var(1))+log(var(1))+"
       "tanh(var(1))+cosh(var(1))+sinh(var(1))+coth(var(1))"},
      {"(sum a b)", "sum(var(1), var(2))"},
      {"(+ (sumt a) (prod a b c) (prodt a) (min a b) (max b))", "sumt(var(1))+prod(var(1), var(2), var(3))+prodt(var(1))+min(var(1), var(2))+max(var(2))"},
      {"(code 37 a)", "diff(var(1))"},
      {"(code 58 a)", "transp(var(1))"},
      {"(code 62 a b)", ":"},
      {"(code 1)", "true"},
      {"(code 2)", "false"},
      {"(+ 0.1 2 1234567 -0.5)", "0.1+2+1.23457e+06+-0.5"},
  };
  for (const Case& k : cases) EXPECT_EQ(str(trees.parse(k.tree)), k.text) << k.tree;
  EXPECT_EQ(str(op(KUTA::NODE_MAX, nullptr)), "max()");
  // A plug-in output lists its input links.
  SmartPtr<EqNode> link2 = op(KUTA::NODE_METHOD_DERIVATIVE, b.get());
  SmartPtr<EqNode> link1 = op(KUTA::NODE_METHOD_DERIVATIVE, a.get(), link2.get());
  EXPECT_EQ(str(op(KUTA::NODE_METHOD, nullptr, link1.get())), "PluginMethod(var(1), var(2))");
  // A null child inside a tree prints as nothing.
  EXPECT_EQ(str(op(KUTA::NODE_PLUS, a.get(), nullptr)), "var(1)+");
}

TEST_F(DeviceStrTest, SelectionsAndConstantsOfAnyKind) {
  SmartPtr<EqNode> x1 = op(KUTA::NODE_EQUATION, level, EqNode::makeReal(1).get());
  SmartPtr<EqNode> x2 = op(KUTA::NODE_EQUATION, level, EqNode::makeInteger(2).get());
  EXPECT_EQ(str(op(KUTA::NODE_IF, x1.get(), x2.get())), "if:tank.level.=1 else:tank.level.=2");
  SmartPtr<EqNode> second = op(KUTA::NODE_CASE, x2.get());
  EXPECT_EQ(str(op(KUTA::NODE_CASE, x1.get(), second.get())), "case:tank.level.=1 case:tank.level.=2 ");
  Mensura::Unit kPa;
  kPa = 1000.0;
  kPa.setName("kPa");
  const struct {
    boost::any value;
    const char* text;
  } anys[] = {{boost::any(3), "3"},
              {boost::any(0.25), "0.25"},
              {boost::any(kPa), "'kPa'"},
              {boost::any(std::string("water")), "water"},
              {boost::any(true), ""}};
  for (const auto& k : anys) EXPECT_EQ(str(new KUTA::AnyNode(k.value)), k.text);
}

// A global locale that writes decimal commas and groups thousands.
struct CommaPunctuation : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(DeviceStrTest, NumbersIgnoreTheGlobalLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
  std::ostringstream check;
  check << 1234.5;
  EXPECT_EQ(check.str(), "1.234,5");  // the global locale is in use
  EXPECT_EQ(str(EqNode::makeReal(1234.5)), "1234.5");
  EXPECT_EQ(str(new KUTA::AnyNode(boost::any(12345))), "12345");
  std::locale::global(previous);
}

TEST_F(DeviceStrTest, Failures) {
  try {
    fs.str(nullptr);
    FAIL();
  } catch (const std::string& e) {
    EXPECT_EQ(e, "\nUnexpected error in Device::str(StrNode *), null pointer");
  }
  for (int code : {4, 5, 8, 9, 10, 11, 15, 18, 61, 70}) {
    try {
      str(op(KUTA::NODE_PLUS, level, op(code, nullptr).get()));
      ADD_FAILURE() << code;
    } catch (const std::string& e) {
      EXPECT_EQ(e, "\nUnexpected error in Device::str(StrNode *), default switch") << code;
    }
  }
}

// The paths looked up in a NodePaths made from the tree are those searched for in it: members
// of a base model without a segment, a node held by two devices at the first place the search
// meets, a derivative node among the values and a value node among the derivatives at no place
// (as "var(k)"), null entries skipped, and nodes of no device.
TEST_F(DeviceStrTest, PathsLookedUpPrintAsSearched) {
  std::vector<VarNode*> nodes = {level, extra, baseLevel, p};
  nodes.insert(nodes.end(), t.begin(), t.end());
  for (VarNode* v : fill(fs.findChild("feed")->findChild("f"), 2)) nodes.push_back(v);
  Device* parLevel = fs.findChild("par")->findChild("level");
  std::vector<VarNode*> par = fill(parLevel, 3, true);
  // tank.level's node also held by par.level, after tank in the declarations (the two nodes it
  // replaces go with it).
  parLevel->getValues()[1u] = level;
  parLevel->getValues()[2u] = SmartPtr<EqNode>();
  nodes.push_back(par[0]);
  // A derivative node among the values and a value among the derivatives of tagged.extra.
  Device* extraDevice = fs.findChild("tagged")->getBase()->findChild("extra");
  const SmartPtr<EqNode> keepExtra(extra), keepExtraDerivative(extra->getDerivative());
  SmartPtr<VarNode> stray = VarNode::makeVariable();
  stray->setIndex(4);
  stray->getDerivative()->setIndex(5);
  extraDevice->getValues() = Device::Nodes(std::vector<long>{2});
  extraDevice->getValues()[0u] = extra;
  extraDevice->getValues()[1u] = stray->getDerivative();
  extraDevice->getDerivatives()[0u] = stray.get();
  SmartPtr<VarNode> loose = VarNode::makeVariable();
  loose->setIndex(9);
  loose->getDerivative()->setIndex(10);
  std::vector<EqNode*> all;
  for (VarNode* v : nodes) {
    all.push_back(v);
    if (v->getDerivative()) all.push_back(v->getDerivative());
  }
  for (EqNode* n : {static_cast<EqNode*>(stray.get()), static_cast<EqNode*>(stray->getDerivative()),
                    static_cast<EqNode*>(loose.get()), static_cast<EqNode*>(loose->getDerivative())})
    all.push_back(n);
  const KUTA::NodePaths paths(&fs);
  const KUTA::NodePaths tankPaths(fs.findChild("tank"));
  for (EqNode* n : all) {
    EXPECT_EQ(fs.str(n, &paths), fs.str(n)) << fs.str(n);
    EXPECT_EQ(fs.findChild("tank")->str(n, &tankPaths), fs.findChild("tank")->str(n)) << fs.str(n);
  }
  EXPECT_EQ(fs.str(level, &paths), "tank.level.");
  EXPECT_EQ(fs.str(par[0], &paths), "par.level.(1)");
  EXPECT_EQ(fs.str(extra, &paths), "tagged.extra.(1)");
  EXPECT_EQ(fs.str(stray->getDerivative(), &paths), "var(5)'");
  EXPECT_EQ(fs.str(t[2]->getDerivative(), &paths), "tank.T.(3)'");
  // Whole trees, with arguments and selections, alike.
  SmartPtr<EqNode> sum = op(KUTA::NODE_SUM, t[0], op(KUTA::NODE_METHOD_DERIVATIVE, par[0]).get());
  SmartPtr<EqNode> tree = op(KUTA::NODE_IF, op(KUTA::NODE_EQUATION, level, sum.get()).get(),
                             op(KUTA::NODE_EQUATION, t[1]->getDerivative(), loose.get()).get());
  EXPECT_EQ(fs.str(tree.get(), &paths), fs.str(tree.get()));
  EXPECT_EQ(fs.str(tree.get(), &paths), "if:tank.level.=sum(tank.T.(1), par.level.(1)) else:tank.T.(2)'=var(9)");
  EXPECT_EQ(fs.str(level, nullptr), "tank.level.");
  stray->getDerivative()->setLeft(nullptr);
  loose->getDerivative()->setLeft(nullptr);
}

TEST_F(DeviceStrTest, LongChainsPrint) {
  const int n = 100000;
  SmartPtr<EqNode> plus = level;
  for (int i = 1; i < n; ++i) plus = op(KUTA::NODE_PLUS, plus.get(), level);
  std::vector<SmartPtr<EqNode>> terms(static_cast<size_t>(n), SmartPtr<EqNode>(level));
  SmartPtr<EqNode> sum = NodeTree::chain(KUTA::NODE_SUM, terms);
  const std::string one = "tank.level.";
  EXPECT_EQ(str(plus).size(), n * one.size() + (n - 1));
  EXPECT_EQ(str(sum).size(), 5 + n * one.size() + 2 * (n - 1));
}

}  // namespace
