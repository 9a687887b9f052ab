// Expansion of a FlowSheet read from a model file: dimensions, value nodes, outer
// parameters, index ranges, reference paths, operators, literals and plug-in calls.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/md_array_ref.h"
#include "core/md_range.h"
#include "flowsheet/any_node.h"
#include "flowsheet/calc_call.h"
#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/const_value.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/work_space.h"
#include "units/unit.h"

namespace {

using KUTA::Device;
using KUTA::EqNode;
using KUTA::EqNodeArray;
using KUTA::FlowSheet;
using KUTA::StrNode;
using KUTA::VarNode;
using Ranges = std::vector<MDArray::Range>;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/flowsheet/expand";

class ExpandTest : public ::testing::Test {
protected:
  // Every FlowSheet built here reads its models from the expand data directory and can find the
  // Scaler calculation-object driver.
  ExpandTest() : workspace(dataDir.c_str(), KUTA_TEST_PLUGIN_DIR) {
    workspace.addCalcObjectDriver("Scaler", "test_calc_object");
  }

  FlowSheet* load(const char* name, const char* fileName = "expand") {
    KUTA::File* file = workspace.getFile(fileName, false);
    EXPECT_TRUE(file);
    if (!file) return nullptr;
    // Only the default file must parse without errors. Other files, such as "unregistered", may
    // carry errors of their own.
    if (std::string(fileName) == "expand") {
      EXPECT_FALSE(file->hasErrors());
    }
    KUTA::Model* model = file->findModel(name);
    EXPECT_TRUE(model);
    // Replacing sheet destroys the previous FlowSheet. Resetting seen makes messages() start again
    // from the new sheet's first diagnostic.
    sheet.reset(new FlowSheet(model));
    seen = 0;
    return sheet.get();
  }

  // The value nodes of the whole tree; the diagnostics of the fixture's faulty outer
  // parameters are dropped.
  void expandAll(FlowSheet* f) {
    // Calling messages() moves seen past the diagnostics this expansion produced, so the next call
    // of messages() returns only later ones.
    Device::expandVariables(f);
    messages();
  }

  // The expression read in the device's model (kept alive with the test).
  const StrNode* parse(Device* device, const std::string& text) {
    KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
    // Reads the first token, which readExpression expects to be loaded already.
    stream.nextToken();
    SmartPtr<StrNode> node = device->getModel()->readExpression(stream, KUTA::NODE_EQUATION);
    EXPECT_FALSE(device->getModel()->hasErrors()) << text;
    parsed.push_back(node);
    return node.get();
  }

  SmartPtr<EqNodeArray> expand(const std::string& text, Device* device = nullptr, const Ranges& positions = {}) {
    if (!device) device = sheet.get();
    // The device is passed both as the one that expands and as the context. Empty positions are
    // used for the flowsheet itself.
    return device->expand(parse(device, text), device, positions);
  }

  // The diagnostics added since the last call.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    size_t i = 0;
    // The FlowSheet collects diagnostics as an ExceptionHolder in the order they were added.
    // Skipping the first seen of them returns each one only once, so two calls in a row give the
    // second one an empty list.
    for (const auto& e : *static_cast<KUTA::ExceptionHolder*>(sheet.get())) {
      if (i++ >= seen) out.push_back(e->getMessage());
    }
    seen = i;
    return out;
  }

  Device* child(Device* device, const char* name) {
    Device* found = device->findChild(name);
    EXPECT_TRUE(found) << name;
    return found;
  }

  static double value(EqNode* node) { return *node->update(); }

  // Sets the value of every element of a device.
  static void setValues(Device* device, const std::vector<double>& values) {
    // An ASSERT in a void helper returns only from the helper, not from the calling test.
    ASSERT_EQ(device->getValues().size(), static_cast<long>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) device->getValues()[static_cast<unsigned>(i)]->setValue(values[i]);
  }

  static std::vector<double> values(const SmartPtr<EqNodeArray>& array) {
    std::vector<double> out;
    // A null array gives an empty list, which lets a failed expansion be compared as no values.
    for (long i = 0; array && i < array->getSize(); ++i) out.push_back(value(array->getElement(static_cast<int>(i))));
    return out;
  }

  static std::vector<EqNode*> elements(const SmartPtr<EqNodeArray>& array) {
    std::vector<EqNode*> out;
    for (long i = 0; array && i < array->getSize(); ++i) out.push_back(array->getElement(static_cast<int>(i)));
    return out;
  }

  static std::vector<EqNode*> nodes(Device* device) {
    std::vector<EqNode*> out;
    for (long i = 0; i < device->getValues().size(); ++i) out.push_back(device->getValues()[static_cast<unsigned>(i)].get());
    return out;
  }

  KUTA::WorkSpace workspace;
  std::vector<SmartPtr<StrNode>> parsed;
  std::unique_ptr<FlowSheet> sheet;
  // How many of the sheet's diagnostics messages() has already returned.
  size_t seen = 0;
};

using Shape = std::vector<long>;

TEST_F(ExpandTest, DimensionsAndShapes) {
  FlowSheet* f = load("F");
  // The fixture's two faulty outer parameters are expected among the diagnostics here, so
  // expandAll is not used.
  Device::expandVariables(f);
  // The fixture's two faulty outer parameters.
  EXPECT_EQ(messages(), (std::vector<std::string>{"matched outer 'p' not declared as a parameter here", "outer parameter 'q' not found"}));
  Device* x = child(f, "x");
  EXPECT_EQ(x->getDimensions(), Shape{1});
  EXPECT_EQ(x->getShape(), Shape{1});
  // D(2) holds its model's declarations in its base device, whose extent is 1.
  Device* d = child(f, "D");
  Device* dx = child(d->getBase(), "x");
  EXPECT_EQ(d->getShape(), Shape{2});
  EXPECT_EQ(dx->getDimensions(), Shape{3});
  // D.x is shaped by D's extent 2, then the base device's extent 1, then x's own dimension 3.
  EXPECT_EQ(dx->getShape(), (Shape{2, 1, 3}));
  // An expanded reference drops the unit extent of the base device: {2, 1, 3} becomes {2, 3}.
  EXPECT_EQ(expand("D.x")->getShape(), (Shape{2, 3}));
  EXPECT_EQ(child(f, "xn")->getDimensions(), Shape{4});
  EXPECT_EQ(child(f, "xn")->getValues().size(), 4);
  // A second call changes nothing.
  Device::expandDimensions(dx);
  EXPECT_EQ(dx->getShape(), (Shape{2, 1, 3}));
}

TEST_F(ExpandTest, DimensionFailuresAreReportedOnce) {
  FlowSheet* f = load("BadDims");
  Device::expandVariables(f);
  const std::vector<std::string> expected = {
      "a dimension must be an integer, but received a Real",
      "a dimension must be a positive integer",
      "a dimension must be a scalar value",
      "eval error, integer division by zero",
      "array of more than 10000000 elements in: huge(100000, 100000)",
  };
  // Each faulty dimension gives exactly one diagnostic, in declaration order.
  EXPECT_EQ(messages(), expected);
  for (const char* name : {"xr", "xz", "xv", "xe", "huge"}) {
    // A device whose dimension fails falls back to a single element.
    EXPECT_EQ(child(f, name)->getShape(), Shape{1}) << name;
    EXPECT_EQ(child(f, name)->getDimensions(), Shape{1}) << name;
  }
  for (const char* name : {"xr", "huge"}) Device::expandDimensions(child(f, name));
  expand("xr + huge");
  // Expanding the failed devices again, or referring to them, adds no further diagnostic.
  EXPECT_EQ(messages(), std::vector<std::string>());
}

TEST_F(ExpandTest, ValueNodesOfVariablesAndParameters) {
  FlowSheet* f = load("F");
  expandAll(f);
  for (EqNode* node : nodes(child(f, "km"))) {
    VarNode* v = dynamic_cast<VarNode*>(node);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getType(), KUTA::NODE_VARIABLE);
    // Each element of km starts at its default, 5000, with bounds from 0 to 10000.
    EXPECT_EQ(*v->getValuePtr(), 5000.0);
    EXPECT_EQ(v->getDefault(), 5000.0);
    EXPECT_EQ(v->getLower(), 0.0);
    EXPECT_EQ(v->getUpper(), 10000.0);
    EXPECT_FALSE(v->isInteger());
  }
  VarNode* in = dynamic_cast<VarNode*>(nodes(child(f, "inflow"))[0]);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->getType(), KUTA::NODE_VARIABLE_REF);
  // A variable reference holds a default and bounds but no value of its own yet.
  EXPECT_EQ(in->getValuePtr(), nullptr);
  EXPECT_EQ(in->getDefault(), 2.0);
  EXPECT_EQ(in->getLower(), 1.0);
  EXPECT_EQ(in->getUpper(), 3.0);
  VarNode* count = dynamic_cast<VarNode*>(nodes(child(f, "count"))[0]);
  ASSERT_TRUE(count);
  EXPECT_TRUE(count->isInteger());
  EXPECT_EQ(*count->getValuePtr(), 3.0);
  EXPECT_EQ(count->getUpper(), 9.0);
  // Every variable element has its derivative node.
  Device* v = child(f, "v");
  ASSERT_EQ(v->getDerivatives().size(), 4);
  EXPECT_EQ(v->getDerivatives()[2]->getType(), KUTA::NODE_DERIVATIVE);
  // Each derivative node has the value node of the same element on its left.
  EXPECT_EQ(v->getDerivatives()[2]->leftNode(), v->getValues()[2].get());
  // Parameters: a Real owns its value; other kinds are constants holding their Default.
  EqNode* p = nodes(child(f, "p"))[0];
  // A Real parameter becomes a parentheses node holding 3, with no derivative nodes.
  EXPECT_EQ(p->getType(), KUTA::NODE_PARENTHESES);
  EXPECT_EQ(*p->getValuePtr(), 3.0);
  EXPECT_EQ(child(f, "p")->getDerivatives().size(), 0);
  KUTA::AnyNode* n = dynamic_cast<KUTA::AnyNode*>(nodes(child(f, "N"))[0]);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->getType(), KUTA::NODE_ANY);
  // Parameters of other kinds become AnyNodes holding their Default: the int 4, or the string
  // "abc".
  EXPECT_EQ(boost::any_cast<int>(n->getAny()), 4);
  KUTA::AnyNode* s = dynamic_cast<KUTA::AnyNode*>(nodes(child(f, "S"))[0]);
  ASSERT_TRUE(s);
  EXPECT_EQ(boost::any_cast<std::string>(s->getAny()), "abc");
  // A second call keeps the nodes.
  EqNode* before = nodes(child(f, "km"))[0];
  Device::expandVariables(child(f, "km"));
  // A second expansion of the same device reuses its existing node.
  EXPECT_EQ(nodes(child(f, "km"))[0], before);
}

TEST_F(ExpandTest, OuterParameters) {
  FlowSheet* f = load("F");
  // p declared in A serves b inside A.
  Device* aBase = child(f, "a")->getBase();
  Device* inA = child(child(aBase, "b")->getBase(), "p");
  Device::expandVariables(inA);
  // inA is the p of b inside A. Its outer target is the p declared in A.
  EXPECT_EQ(inA->getOuter(), child(aBase, "p"));
  // Past a device that does not declare it: the FlowSheet's.
  Device* inFar = child(child(child(f, "far")->getBase(), "b")->getBase(), "p");
  Device::expandVariables(inFar);
  // far's model does not declare p, so the search passes it and ends at the FlowSheet's p.
  EXPECT_EQ(inFar->getOuter(), child(f, "p"));
  EXPECT_EQ(messages(), std::vector<std::string>());
  // A variable of that name is matched and reported.
  Device* inWrong = child(child(child(f, "wrong")->getBase(), "b")->getBase(), "p");
  Device::expandVariables(inWrong);
  // A variable named p in the enclosing model is still matched, and a diagnostic is added.
  EXPECT_EQ(inWrong->getOuter(), child(child(f, "wrong")->getBase(), "p"));
  EXPECT_EQ(messages(), std::vector<std::string>{"matched outer 'p' not declared as a parameter here"});
  // No declaration anywhere: reported once, however often it is used.
  Device* holder = child(f, "holder");
  Device* q = child(holder->getBase(), "q");
  Device::expandVariables(q);
  // The second expansion adds no new diagnostic, which the single message below confirms.
  Device::expandVariables(q);
  EXPECT_FALSE(q->getOuter());
  // Without a target, the expansion of q gives no array and reports nothing new.
  EXPECT_FALSE(expand("q", holder->getBase(), {MDArray::all(), MDArray::all()}));
  EXPECT_EQ(messages(), std::vector<std::string>{"outer parameter 'q' not found"});
  EXPECT_EQ(messages(), std::vector<std::string>());

  // References read the target's nodes, here from the elements 1 and 3 of a device array.
  Device* arrBase = child(f, "arr")->getBase();
  for (long element : {1L, 3L}) {
    // The first range selects one element of the device array. Either element resolves to the same
    // node of the FlowSheet's p, with value 3.
    SmartPtr<EqNodeArray> p = expand("p", arrBase, {MDArray::Range(MDArray::Index(2, 0, element)), MDArray::all()});
    ASSERT_TRUE(p) << element;
    ASSERT_EQ(p->getSize(), 1);
    EXPECT_EQ(p->getElement(0), nodes(child(f, "p"))[0]);
    EXPECT_EQ(value(p->getElement(0)), 3.0);
  }
  // Inside A through its base device.
  SmartPtr<EqNodeArray> pa = expand("p", child(aBase, "b")->getBase(), {MDArray::all(), MDArray::all(), MDArray::all(), MDArray::all()});
  ASSERT_TRUE(pa);
  // b inside A reads A's p, whose value is 7.
  EXPECT_EQ(value(pa->getElement(0)), 7.0);
  // An outer parameter refuses an index.
  EXPECT_FALSE(expand("p(1)", child(aBase, "b")->getBase()));
  EXPECT_EQ(messages(), std::vector<std::string>{"cannot specify an array index for the outer parameter p"});
}

TEST_F(ExpandTest, IndexArguments) {
  FlowSheet* f = load("F");
  expandAll(f);
  // Clears any diagnostics left over before the cases below are checked.
  messages();
  struct Case {
    const char* text;
    size_t ranges;
    const char* message;
  };
  const Case cases[] = {
      {"v(0)", 0, "'0' is not a positive value"},
      {"v(-1)", 0, "'-1' is not a positive value"},
      {"v(2.5)", 0, "'2.5' is not a valid array index"},
      {"v(2.0)", 0, "'2' is not a valid array index"},
      {"v(R)", 0, "'R.' is not a valid array index"},
      {"v([2, 0])", 0, "'array' is not a positive value"},
      {"v([2, 2.5])", 0, "'array' is not a valid array index"},
      {"M(1, 1 / Z)", 1, "eval error in '1/Z': integer division by zero"},
      {"v(:)", 1, nullptr},
      {"v(3)", 1, nullptr},
      {"v", 0, nullptr},
  };
  for (const Case& c : cases) {
    Ranges ranges;
    // evalIndex appends one range per index it accepts. A failing index adds none and one
    // diagnostic, so in M(1, 1 / Z) the first index is already appended when the second fails.
    f->evalIndex(parse(f, c.text), ranges);
    EXPECT_EQ(ranges.size(), c.ranges) << c.text;
    const std::vector<std::string> got = messages();
    if (c.message) {
      EXPECT_EQ(got, std::vector<std::string>{c.message}) << c.text;
    } else {
      EXPECT_EQ(got, std::vector<std::string>()) << c.text;
    }
  }
  // Positions in the order written; the whole range; one position.
  const std::vector<EqNode*> v = nodes(child(f, "v"));
  // Listed positions keep their written order and are 1-based: [4, 1, 3] gives the elements 3, 0
  // and 2.
  EXPECT_EQ(elements(expand("v([4, 1, 3])")), (std::vector<EqNode*>{v[3], v[0], v[2]}));
  EXPECT_EQ(elements(expand("v(2:3)")), (std::vector<EqNode*>{v[1], v[2]}));
  EXPECT_EQ(elements(expand("v(:)")), v);
  EXPECT_EQ(elements(expand("v(N)")), std::vector<EqNode*>{v[3]});
  // M has the shape {2, 3} and its last index runs fastest, so row 2 is the flat elements 3, 4 and
  // 5.
  EXPECT_EQ(elements(expand("M(2, :)")), (std::vector<EqNode*>{nodes(child(f, "M"))[3], nodes(child(f, "M"))[4], nodes(child(f, "M"))[5]}));
  EXPECT_EQ(messages(), std::vector<std::string>());
  // A position past the extent is the array library's error.
  EXPECT_FALSE(expand("v(5)"));
  ASSERT_EQ(messages().size(), 1u);
}

TEST_F(ExpandTest, ReferencePaths) {
  FlowSheet* f = load("F");
  Device* s = child(f, "s");
  Device* k = child(s->getBase(), "k");
  Device* w = child(s->getBase()->getBase(), "w");
  // resolveReference returns the device that the path reaches and appends the ranges that select
  // its elements.
  auto resolve = [&](const char* text, Ranges* ranges) { return f->resolveReference(parse(f, text), f, *ranges); };
  auto listed = [](const Ranges& ranges) {
    std::ostringstream out;
    for (const MDArray::Range& r : ranges) out << r << ' ';
    return out.str();
  };
  Ranges ranges;
  EXPECT_EQ(resolve("s.k", &ranges), k);
  const std::string whole = listed({MDArray::all()});
  // s.k gives one whole range each for s's extent, s's base device and k's own dimension.
  EXPECT_EQ(listed(ranges), whole + whole + whole);
  ranges.clear();
  EXPECT_EQ(resolve("s(2).k", &ranges), k);
  EXPECT_EQ(listed(ranges), listed({MDArray::Range(MDArray::Index(2, 0, 2))}) + whole + whole);
  // A member of the base model's base: one more whole range per base hop.
  ranges.clear();
  EXPECT_EQ(resolve("s.w", &ranges), w);
  // Each hop to a further base device adds one dimension of extent 1: w has the shape {3, 1, 1,
  // 1}.
  EXPECT_EQ(ranges.size(), 4u);
  EXPECT_EQ(w->getShape(), (Shape{3, 1, 1, 1}));
  // Through an outer declaration: on in its target, with the target's full shape.
  ranges.clear();
  Device* aBase = child(f, "a")->getBase();
  Device* target = resolve("far.b.p", &ranges);
  EXPECT_EQ(target, child(f, "p"));
  // An outer parameter resolves to its target, with ranges covering the target's whole shape, here
  // a single one.
  EXPECT_EQ(ranges.size(), 1u);
  ranges.clear();
  EXPECT_EQ(resolve("a.b.p", &ranges), child(aBase, "p"));
  EXPECT_EQ(ranges.size(), child(aBase, "p")->getShape().size());
  // Not a path; an outer parameter without target.
  ranges.clear();
  // time names no device, so no path is resolved. holder.q has no target and reports that once.
  EXPECT_EQ(resolve("time", &ranges), nullptr);
  EXPECT_EQ(resolve("holder.q", &ranges), nullptr);
  EXPECT_EQ(messages(), std::vector<std::string>{"outer parameter 'q' not found"});
  // The elements a resolved path selects.
  expandAll(f);
  ranges.clear();
  Device* reached = resolve("s(2).k", &ranges);
  MDArray::ArrayRef<SmartPtr<EqNode>> view(reached->getValues(), ranges);
  EXPECT_EQ(view.size(), 1);
  // k holds one node per element of s, so s(2) selects the second node.
  EXPECT_EQ(view[0].get(), nodes(k)[1]);
}

TEST_F(ExpandTest, ReferencesShareTheValueNodes) {
  FlowSheet* f = load("F");
  SmartPtr<EqNodeArray> x1 = expand("x");
  SmartPtr<EqNodeArray> x2 = expand("x");
  ASSERT_TRUE(x1 && x2);
  EXPECT_EQ(x1->getShape(), Shape{1});
  EXPECT_EQ(x1->getElement(0), nodes(child(f, "x"))[0]);
  x1->getElement(0)->setValue(2.5);
  // Every reference to x yields the device's own node, so a value set through one expansion is
  // seen by the other.
  EXPECT_EQ(value(x2->getElement(0)), 2.5);
  // Elements of a device array: all, or those of one element.
  SmartPtr<EqNodeArray> all = expand("D.x");
  const std::vector<EqNode*> dx = nodes(child(child(f, "D")->getBase(), "x"));
  ASSERT_EQ(dx.size(), 6u);
  EXPECT_EQ(elements(all), dx);
  // Element 2 of D with x(1) is flat element 3, since D's index runs slowest: (2 - 1) × 3 + 0.
  EXPECT_EQ(elements(expand("D(2).x(1)")), std::vector<EqNode*>{dx[3]});
  EXPECT_EQ(elements(expand("x", child(f, "D")->getBase(), {MDArray::Range(MDArray::Index(2, 0, 1)), MDArray::all()})),
            (std::vector<EqNode*>{dx[0], dx[1], dx[2]}));
  // Time, a device without member, a text parameter.
  EXPECT_EQ(elements(expand("time")), std::vector<EqNode*>{f->getTime()});
  EXPECT_FALSE(expand("s"));
  // (Expanding holder's variables searches its outer parameter.)
  EXPECT_FALSE(expand("holder"));
  // Expanding holder first expands its variables, which reports the missing q between the two
  // empty-array diagnostics.
  EXPECT_EQ(messages(), (std::vector<std::string>{"cannot expand empty array in s", "outer parameter 'q' not found",
                                                  "cannot expand empty array in holder"}));
  SmartPtr<EqNodeArray> text = expand("S");
  EXPECT_EQ(elements(text), nodes(child(f, "S")));
}

TEST_F(ExpandTest, ElementWiseOperatorsAndReductionsAgainstNumPy) {
  FlowSheet* f = load("F");
  expandAll(f);
  setValues(child(f, "M"), {1.5, -2.0, 3.0, 4.0, 0.5, -6.0});
  setValues(child(f, "V"), {10.0, 20.0, 30.0});
  const std::map<std::string, std::pair<std::string, Shape>> expressions = {
      {"M+V", {"M + V", {2, 3}}},     {"V*M", {"V * M", {2, 3}}},   {"M-2", {"M - 2", {2, 3}}},
      {"sum", {"sum(M)", {3}}},       {"sumt", {"sumt(M)", {2}}},   {"prod", {"prod(M)", {3}}},
      {"prodt", {"prodt(M)", {2}}},   {"min", {"min(M)", {3}}},     {"max", {"max(M)", {3}}},
      {"transp", {"transp(M)", {3, 2}}},
  };
  std::ifstream oracle(dataDir + "/array_oracle.txt");
  ASSERT_TRUE(oracle);
  size_t checked = 0;
  // Each line of the oracle is a label followed by the expected values in flat order. Every label
  // must name one of the expressions, and the count check below requires all of them to be
  // covered.
  for (std::string line; std::getline(oracle, line);) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    std::vector<double> expected;
    for (double x; fields >> x;) expected.push_back(x);
    const auto found = expressions.find(label);
    ASSERT_NE(found, expressions.end()) << label;
    SmartPtr<EqNodeArray> result = expand(found->second.first);
    ASSERT_TRUE(result) << label;
    EXPECT_EQ(result->getShape(), found->second.second) << label;
    // Compared exactly with the oracle values.
    EXPECT_EQ(values(result), expected) << label;
    ++checked;
  }
  EXPECT_EQ(checked, expressions.size());
  EXPECT_EQ(messages(), std::vector<std::string>());

  // A scalar operand is one shared constant node.
  for (const char* text : {"V + 1", "1 + V"}) {
    SmartPtr<EqNodeArray> r = expand(text);
    ASSERT_EQ(r->getSize(), 3) << text;
    const bool constantRight = text[0] == 'V';
    // The constant operand is the right node for V + 1 and the left node for 1 + V.
    EqNode* shared = constantRight ? r->getElement(0)->rightNode() : r->getElement(0)->leftNode();
    for (EqNode* e : elements(r)) {
      EXPECT_EQ(e->getType(), KUTA::NODE_PLUS);
      EXPECT_EQ(constantRight ? e->rightNode() : e->leftNode(), shared);
    }
  }
  EXPECT_FALSE(expand("V + W"));
  EXPECT_FALSE(expand("M + W"));
  // V and W differ in length, and W does not match M's last dimension of 3 either.
  EXPECT_EQ(messages(), (std::vector<std::string>{"incompatible array dimensions between V[ 3 ] and W[ 2 ]",
                                                  "incompatible array dimensions between M[ 2 3 ] and W[ 2 ]"}));

  // sum(v): one node whose chain holds v(4) to v(1); a scalar's sum is its own array.
  const std::vector<EqNode*> v = nodes(child(f, "v"));
  SmartPtr<EqNodeArray> sv = expand("sum(v)");
  ASSERT_EQ(sv->getSize(), 1);
  std::vector<EqNode*> chain;
  for (EqNode* link = sv->getElement(0); link; link = link->rightNode()) {
    EXPECT_EQ(link->getType(), KUTA::NODE_SUM);
    chain.push_back(link->leftNode());
  }
  // The chain is built by putting each element in front of the last, so it holds v(4) first and
  // v(1) last.
  EXPECT_EQ(chain, (std::vector<EqNode*>{v[3], v[2], v[1], v[0]}));
  EXPECT_EQ(elements(expand("sum(x)")), nodes(child(f, "x")));
  // Unary operators and the equation (its right side expanded first).
  EXPECT_EQ(values(expand("-V")), (std::vector<double>{-10, -20, -30}));
  EXPECT_EQ(values(expand("sqrt(V * 10)")), (std::vector<double>{10, std::sqrt(200.0), std::sqrt(300.0)}));
  SmartPtr<StrNode> written(new StrNode(KUTA::NODE_EQUATION, nullptr, 1));
  written->setLeft(const_cast<StrNode*>(parse(f, "V")));
  written->setRight(const_cast<StrNode*>(parse(f, "2 * V")));
  SmartPtr<EqNodeArray> equation = f->expand(written.get(), f, Ranges());
  // The equation's value is its left side minus its right side: 10 - 2 × 10 = -10.
  EXPECT_EQ(values(equation), (std::vector<double>{-10, -20, -30}));
  // The time derivative of each element.
  SmartPtr<EqNodeArray> dv = expand("diff(v)");
  ASSERT_EQ(dv->getSize(), 4);
  // diff(v) yields the nodes that expansion made for v's derivatives, not new ones.
  EXPECT_EQ(dv->getElement(1), child(f, "v")->getDerivatives()[1].get());
  // A constant's derivative is a zero node, not a hole in the array.
  EXPECT_EQ(values(expand("diff(V)")), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(messages(), std::vector<std::string>());
}

TEST_F(ExpandTest, Literals) {
  FlowSheet* f = load("F");
  struct Case {
    const char* text;
    std::vector<double> values;
    int type;
  };
  const Case cases[] = {
      {"1:4", {1, 2, 3, 4}, KUTA::NODE_INTEGER},
      {"0:0.5:2", {0, 0.5, 1, 1.5, 2}, KUTA::NODE_REAL},
      {"1:2.5", {1, 2, 3}, KUTA::NODE_REAL},
      {"1:2:6", {1, 3, 5}, KUTA::NODE_INTEGER},
      {"5:(-2):1", {5, 3, 1}, KUTA::NODE_INTEGER},
      {"N:(-1):1", {4, 3, 2, 1}, KUTA::NODE_INTEGER},
      {"[1, 2, 3]", {1, 2, 3}, KUTA::NODE_INTEGER},
      {"0x1F", {31}, KUTA::NODE_INTEGER},
      {"2.5e-3", {2.5e-3}, KUTA::NODE_REAL},
      {"'km'", {1000.0}, KUTA::NODE_ANY},
      {"true", {1.0}, KUTA::NODE_ANY},
  };
  for (const Case& c : cases) {
    SmartPtr<EqNodeArray> r = expand(c.text);
    const std::vector<std::string> got = messages();
    ASSERT_TRUE(r) << c.text << ": " << (got.empty() ? "" : got.back());
    // Each literal expands to a vector; the type of its first element tells integer, real and unit
    // or Boolean literals apart.
    EXPECT_EQ(r->getShape(), Shape{static_cast<long>(c.values.size())}) << c.text;
    EXPECT_EQ(values(r), c.values) << c.text;
    EXPECT_EQ(r->getElement(0)->getType(), c.type) << c.text;
  }
  EXPECT_EQ(messages(), std::vector<std::string>());
  // [W, V]: vectors of 2 and 3 elements make one of 5.
  expandAll(f);
  SmartPtr<EqNodeArray> joined = expand("[W, V]");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->getShape(), Shape{5});
  // The concatenation holds V's own nodes: W's two elements come first, so V's first node is
  // element 2.
  EXPECT_EQ(joined->getElement(2), nodes(child(f, "V"))[0]);
  // The whole-range marker evaluates to the whole range.
  SmartPtr<EqNodeArray> marker = f->expand(parse(f, "v(:)")->getArguments()[0].get(), f, Ranges());
  ASSERT_TRUE(marker);
  // The argument of v(:), expanded on its own, evaluates to the whole-range marker.
  EXPECT_EQ(f->eval(marker->getElement(0)).type(), typeid(KUTA::RangeAll));

  const std::pair<const char*, const char*> failures[] = {
      {"3:1", "invalid array in: 3:1"},
      {"3:2", "invalid array in: 3:2"},
      {"1:0", "invalid array in: 1:0"},
      {"1:0:5", "invalid array in: 1:0:5"},
      {"1:0.0:5", "invalid array in: 1:0.0:5"},
      {"1:\"a\"", "all elements of an array should be of the same type"},
      {"\"a\":\"b\"", "invalid array in: 'a':'b'"},
      {"1:V", "invalid array in: 1:V"},
      {"1:100000000", "array of more than 10000000 elements in: 1:100000000"},
      {"'xyz'", "'xyz' is not a valid Unit of measurement"},
      {"[M, V]", "cannot concatenates incompatible arrays in array"},
  };
  for (const auto& c : failures) {
    // Each failing literal gives no array and exactly one diagnostic.
    EXPECT_FALSE(expand(c.first)) << c.first;
    EXPECT_EQ(messages(), std::vector<std::string>{c.second}) << c.first;
  }
  // A range of no element, where one is allowed.
  SmartPtr<EqNodeArray> none = f->expandRange(parse(f, "1:0"), f, Ranges(), true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getSize(), 0);
  EXPECT_EQ(messages(), std::vector<std::string>());
}

TEST_F(ExpandTest, PluginCalls) {
  FlowSheet* f = load("F");
  expandAll(f);
  setValues(child(f, "x"), {2.0});
  setValues(child(f, "u"), {-1.0, 0.5, 3.0});
  SmartPtr<EqNodeArray> y = expand("calc.lin13(x, u)");
  ASSERT_TRUE(y) << (messages().empty() ? "" : messages()[0]);
  // The expansion registers its CalcCall with the FlowSheet, and the call's outputs are the very
  // array returned.
  ASSERT_EQ(f->getCalcCalls().size(), 1u);
  KUTA::CalcCall* call = f->getCalcCalls()[0].get();
  EXPECT_EQ(call->getOutputs(), y.get());
  EXPECT_EQ(y->getMethod(), nullptr);
  const std::vector<EqNode*> inputs = {nodes(child(f, "x"))[0], nodes(child(f, "u"))[0], nodes(child(f, "u"))[1],
                                       nodes(child(f, "u"))[2]};
  // The arguments are flattened into the inputs in order: x, then u's three elements.
  EXPECT_EQ(elements(call->getInputs()), inputs);
  ASSERT_EQ(y->getSize(), 2);
  ASSERT_EQ(call->getDerivatives()->getSize(), 8);
  for (int j = 0; j < 2; ++j) {
    EqNode* link = y->getElement(j);
    EXPECT_EQ(link->getType(), KUTA::NODE_METHOD);
    for (int k = 0; k < 4; ++k) {
      link = link->rightNode();
      ASSERT_TRUE(link);
      EXPECT_EQ(link->getType(), KUTA::NODE_METHOD_DERIVATIVE);
      // Derivative links are laid out as output j, input k at j × 4 + k, the same chain shape as
      // call() builds in the CalcCall tests.
      EXPECT_EQ(link, call->getDerivatives()->getElement(j * 4 + k));
      EXPECT_EQ(link->leftNode(), inputs[static_cast<size_t>(k)]);
    }
    EXPECT_EQ(link->rightNode(), nullptr);
  }
  // y = B u with B = (1 2 3 4; 5 6 7 8), differentiated through the chains.
  call->evaluate(true);
  // The flattened inputs: x = 2 followed by u. Output 0 is 1·2 + 2·(-1) + 3·0.5 + 4·3 = 13.5.
  const double u[4] = {2.0, -1.0, 0.5, 3.0};
  for (int j = 0; j < 2; ++j) {
    double expected = 0;
    for (int k = 0; k < 4; ++k) expected += (4 * j + k + 1) * u[k];
    EXPECT_EQ(value(y->getElement(j)), expected);
    for (int k = 0; k < 4; ++k) {
      // The derivative through each chain equals the matrix entry 4j + k + 1.
      EXPECT_EQ(y->getElement(j)->derivative(inputs[static_cast<size_t>(k)]), 4 * j + k + 1) << j << ' ' << k;
    }
  }
  EXPECT_EQ(messages(), std::vector<std::string>());

  // Argument faults register nothing.
  const std::pair<const char*, const char*> failures[] = {
      {"calc.lin13(x, W)", "error in external routine 'lin13' input argument 2 expects for length 3"},
      {"calc.lin13(x, u, x)", "error in external routine 'lin13', too many input arguments"},
      {"calc.lin13(x)", "error in external routine 'lin13', waiting for 2 inputs but received 1"},
      {"calc.nosuch(x)", "error in external routine 'nosuch': no method 'nosuch'"},
      {"sum(calc.matrix(W, x))", "invalid use of plug-in method with multiple outputs"},
      {"x + calc.matrix(W, x)", "invalid use of plug-in method with multiple outputs"},
  };
  for (const auto& c : failures) {
    EXPECT_FALSE(expand(c.first)) << c.first;
    EXPECT_EQ(messages(), std::vector<std::string>{c.second}) << c.first;
  }
  // Two calls of matrix were built (the operator refused them afterwards).
  EXPECT_EQ(f->getCalcCalls().size(), 3u);
  SmartPtr<EqNodeArray> pair = expand("calc.matrix(W, x)");
  ASSERT_TRUE(pair);
  EXPECT_NE(pair->getMethod(), nullptr);

  // A call without arguments is evaluated at once; its failure is reported verbatim.
  SmartPtr<EqNodeArray> constant = expand("calc.constant");
  ASSERT_TRUE(constant);
  // Expansion of a call without arguments stores its value at once: 42, with no derivative links.
  EXPECT_EQ(*constant->getElement(0)->getValuePtr(), 42.0);
  EXPECT_EQ(f->getCalcCalls().back()->getDerivatives()->getSize(), 0);
  EXPECT_EQ(constant->getElement(0)->rightNode(), nullptr);
  EXPECT_TRUE(expand("calc.percent"));
  // The expansion still succeeds, and the plug-in's message is reported with its percent signs as
  // they stand.
  EXPECT_EQ(messages(), std::vector<std::string>{"error in external method 'percent': 100% sure: %s %d"});
  // Every device with a Plugin declaration owns one calculation object, apart from the model's.
  KUTA::CalcObject* object = child(f, "calc")->getCalcObject();
  ASSERT_TRUE(object);
  // The device's calculation object is its own, not the one its model holds.
  EXPECT_NE(object, child(f, "calc")->getModel()->getCalcObject());
  EXPECT_EQ(f->getCalcCalls().front()->getCalcObject(), object);
}

TEST_F(ExpandTest, UnregisteredPluginTypeIsThrownOnce) {
  FlowSheet* f = load("G", "unregistered");
  const StrNode* call = parse(f, "calc.m(x)");
  try {
    f->expand(call, f, Ranges());
    // The first expansion must throw; reaching this line means it did not.
    ADD_FAILURE() << "no exception";
  } catch (const SmartPtr<KUTA::Exception>& e) {
    EXPECT_EQ(std::string(e->getMessage()), "Plugin type 'Nobody' not registered");
  }
  // The device keeps the object without driver: later calls are reported, not thrown.
  EXPECT_TRUE(child(f, "calc")->getCalcObject());
  // The second expansion of the same call returns no array, adds a diagnostic and registers no
  // CalcCall.
  EXPECT_FALSE(f->expand(call, f, Ranges()));
  const std::vector<std::string> got = messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("error in external routine 'm': ", 0), 0u) << got[0];
  EXPECT_TRUE(f->getCalcCalls().empty());
}

TEST_F(ExpandTest, LongSumExpandsEvaluatesAndDifferentiates) {
  FlowSheet* f = load("F");
  expandAll(f);
  Device* big = child(f, "big");
  const long n = big->getValues().size();
  ASSERT_EQ(n, 100000);
  // The values are 1 to n, so the sum is n(n + 1) / 2 = 5000050000, which is exact in a double.
  for (long i = 0; i < n; ++i) big->getValues()[static_cast<unsigned>(i)]->setValue(static_cast<double>(i + 1));
  SmartPtr<EqNodeArray> s = expand("sum(big)");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->getSize(), 1);
  EXPECT_EQ(value(s->getElement(0)), 5000050000.0);
  // Each element appears once in the sum's chain, so the derivative with respect to any of them is
  // 1.
  EXPECT_EQ(s->getElement(0)->derivative(big->getValues()[6].get()), 1.0);
  SmartPtr<EqNodeArray> p = expand("prod(big / big)");
  // Each quotient big / big is 1, so the product of the 100000 elements is 1.
  EXPECT_EQ(value(p->getElement(0)), 1.0);
}

}  // namespace
