// Results trees over hand-built device trees: shapes, recording, restoring, printing, the
// run description of the root, and loose value nodes.
#include "tasks/device_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "flowsheet/device_fixture.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "tasks/run_data.h"

namespace {

using KUTA::Device;
using KUTA::DeviceData;
using KUTA::FlowSheet;
using KUTA::Model;
using KUTA::RunData;

// One line per node: indentation, "base" before a base node, name, flags and buffer shape.
std::string dumpTree(const DeviceData* node, int depth = 0, bool isBase = false) {
  std::ostringstream out;
  // Flags print in hex, then the stream goes back to decimal for the shape.
  out << std::string(static_cast<size_t>(2 * depth), ' ') << (isBase ? "base " : "") << node->getName() << " "
      << std::hex << node->getFlags() << std::dec;
  // Nodes without buffer data, such as the device nodes, print no braces.
  if (node->getBuffers().getData()) {
    out << " {";
    const std::vector<long>& shape = node->getBuffers().shape();
    for (size_t i = 0; i < shape.size(); ++i) out << (i ? "," : "") << shape[i];
    out << "}";
  }
  out << "\n";
  // The base comes before the children, one level deeper and marked "base", as in the dump below.
  if (node->getBase()) out << dumpTree(node->getBase(), depth + 1, true);
  for (auto c = node->childrenBegin(); c != node->childrenEnd(); ++c) out << dumpTree(*c, depth + 1);
  return out.str();
}

// Gives a device n value nodes in the shape given (variables).
std::vector<KUTA::VarNode*> fillShape(Device* device, const std::vector<long>& shape) {
  // The flat count is the product of the extents, e.g. {2, 1, 3} gives 6 nodes, which are then
  // viewed in that shape.
  long n = 1;
  for (long e : shape) n *= e;
  std::vector<KUTA::VarNode*> nodes = DeviceModels::fill(device, n);
  device->getValues().resize(shape);
  return nodes;
}

// The constructor adds to the plant a pressure variable with a display unit, a plugin with a real
// attribute, a switcher and a real y.
class DeviceDataTest : public ::testing::Test, public DeviceModels {
protected:
  DeviceDataTest() {
    pressure = own(new Model("Pressure", static_cast<int>(Model::TYPE_TYPE | Model::VALUE_REAL)));
    Mensura::Unit kPa;
    // The unit is 1000 base units, so a recorded 2500 reads 2.5 and a restore multiplies it back.
    kPa = 1000.0;
    kPa.setName("kPa");
    pressure->setAttribute("DisplayUnit", kPa);
    declare(plant, "p", 0, pressure, 46);
    // This attribute comes out as the last run option in RootDescribesOptionsAndPlugins.
    Model* calc = declare(plant, "calc", Model::TYPE_PLUGIN, nullptr, 47);
    calc->addAttribute(new Model("alpha", static_cast<int>(Model::TYPE_ATTRIBUTE | Model::VALUE_REAL)));
    declare(plant, "sw", Model::TYPE_SWITCHER, nullptr, 48);
    declare(plant, "y", 0, real, 49);
  }

  // Devices by path.
  Device* tankBase(FlowSheet& fs) { return fs.findChild("tank")->getBase(); }

  Model* pressure;
};

TEST_F(DeviceDataTest, TreeMirrorsTheDevicesWithSqueezedShapes) {
  FlowSheet fs(plant);
  fillShape(fs.findChild("tank")->findChild("T"), {1, 3});
  fillShape(fs.findChild("tank")->findChild("level"), {1, 1});
  fillShape(fs.findChild("x"), {2, 1, 3});
  // y, bound to x, has no node in the dump below, nor have sw and calc.
  fs.findChild("y")->setOuter(fs.findChild("x"));  // takes its value from outside
  RunData run(&fs);
  EXPECT_EQ(run.getOwner(), &run);
  EXPECT_EQ(run.getFlowSheet(), &fs);
  run.setHistorySize(4);
  // Extents of 1 are dropped from the buffer shapes but one is kept: {1, 3} shows {3}, {1, 1}
  // shows {1} and {2, 1, 3} shows {2,3}; variables left unfilled show no braces.
  EXPECT_EQ(dumpTree(&run),
            "Plant a0000\n"
            "  tank 0\n"
            "    base Tank 90000\n"
            "      level 3 {1}\n"
            "      T 3 {3}\n"
            "  feed 200\n"
            "    base Feed 90200\n"
            "      f 203\n"
            "  par 10\n"
            "    base Tank 900f0\n"
            "      level f3\n"
            "      T f3\n"
            "  x 3 {2,3}\n"
            "  tagged 0\n"
            "    base Tagged 90000\n"
            "      base Tank 90000\n"
            "        level 3\n"
            "        T 3\n"
            "      extra 3\n"
            "  p 3\n");
  // children[0] is tank, and its base holds level then T, so index 1 is T.
  const DeviceData* t = run.getChildren()[0]->getBase()->getChildren()[1];
  EXPECT_EQ(t->getOwner(), &run);
  EXPECT_EQ(t->fullName(), "Plant.tank.Tank.T");
  // Each element of T has its own buffer, sized by setHistorySize like the time buffer.
  EXPECT_EQ(t->getBuffers()[2].capacity, 4u);
  EXPECT_EQ(run.getTimes().capacity, 4u);
}

TEST_F(DeviceDataTest, DisplayUnitScalesRecordAndRestore) {
  FlowSheet fs(plant);
  std::vector<KUTA::VarNode*> p = DeviceModels::fill(fs.findChild("p"), 1);
  RunData run(&fs);
  run.setHistorySize(2);
  p[0]->setValue(2500.0);
  *fs.getTime()->getValuePtr() = 0.25;
  run.record();
  // The assert below checks that this index points at p.
  const DeviceData* node = run.getChildren()[run.getChildren().size() - 2];
  ASSERT_EQ(node->getName(), "p");
  EXPECT_DOUBLE_EQ(node->getBuffers()[0].sample(0), 2.5);
  EXPECT_EQ(run.sampleCount(), 1u);
  EXPECT_EQ(run.getTimes().sample(0), 0.25);
  std::ostringstream printed;
  node->print(printed, "> ");
  EXPECT_EQ(printed.str(), "> p = 2.5 [kPa]");
  p[0]->setValue(0.0);
  // restore writes the newest sample back through the display unit, 2.5 kPa to 2500.
  EXPECT_TRUE(run.restore(&fs, nullptr));
  EXPECT_DOUBLE_EQ(*p[0]->getValuePtr(), 2500.0);
}

TEST_F(DeviceDataTest, InactiveSubtreeKeepsItsSamplesThroughRecordAndClear) {
  FlowSheet fs(plant);
  std::vector<KUTA::VarNode*> level = DeviceModels::fill(fs.findChild("tank")->findChild("level"), 1);
  std::vector<KUTA::VarNode*> x = DeviceModels::fill(fs.findChild("x"), 1);
  RunData run(&fs);
  run.setHistorySize(5);
  level[0]->setValue(1.0);
  x[0]->setValue(10.0);
  run.record();
  DeviceData* tank = run.getChildren()[0];
  // Recording skips the inactive subtree, so level keeps one sample while x gets two; clear then
  // empties only the active buffers, leaving level's sample and x's capacity.
  tank->setActive(false);
  level[0]->setValue(2.0);
  run.record();
  const Buffer& levelBuffer = tank->getBase()->getChildren()[0]->getBuffers()[0];
  // Children follow the dump order tank, feed, par, x, so index 3 is x.
  const Buffer& xBuffer = run.getChildren()[3]->getBuffers()[0];
  EXPECT_EQ(levelBuffer.count(), 1u);
  EXPECT_EQ(xBuffer.count(), 2u);
  run.clear();
  EXPECT_EQ(levelBuffer.count(), 1u);
  EXPECT_EQ(levelBuffer.sample(0), 1.0);
  EXPECT_EQ(xBuffer.count(), 0u);
  EXPECT_EQ(run.sampleCount(), 0u);
  EXPECT_EQ(xBuffer.capacity, 5u);
}

// A tree takes its slots as the samples come (twice as many whenever they are full, so a run
// stopped early holds little), and still keeps the newest history-size samples, oldest first.
TEST_F(DeviceDataTest, RecordGrowsWithTheSamplesAndKeepsTheNewest) {
  struct Case {
    unsigned history;
    unsigned records;
  };
  // The cases cover history far above, below, just above and just below the record count, and
  // history 1 against five records.
  const Case cases[] = {{1u << 20, 3}, {100, 150}, {200, 150}, {64, 65}, {65, 64}, {1000, 1000}, {1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "history " << c.history << ", " << c.records << " records");
    FlowSheet fs(plant);
    std::vector<KUTA::VarNode*> x = DeviceModels::fill(fs.findChild("x"), 1);
    RunData run(&fs);
    run.setHistorySize(c.history);
    for (unsigned j = 1; j <= c.records; ++j) {
      *fs.getTime()->getValuePtr() = j;
      x[0]->setValue(10.0 * j);
      run.record();
    }
    const Buffer& times = run.getTimes();
    const Buffer& values = run.getChildren()[3]->getBuffers()[0];
    const unsigned held = std::min(c.history, c.records);
    ASSERT_EQ(run.sampleCount(), held);
    ASSERT_EQ(values.count(), held);
    for (unsigned k = 0; k < held; ++k) {
      // The kept samples are the newest: for history 100 and 150 records they are the times 51 ..
      // 150.
      EXPECT_EQ(times.sample(k), c.records - held + 1 + k);
      EXPECT_EQ(values.sample(k), 10.0 * (c.records - held + 1 + k));
    }
    // Slots are taken as needed, so the first case with a history of 1 << 20 and three records
    // holds at most 64 slots.
    EXPECT_LE(times.values.size(), std::max(2 * c.records, 64u));
    EXPECT_LE(values.values.size(), std::max(2 * c.records, 64u));
  }
}

TEST_F(DeviceDataTest, PrintShowsElevenValuesAtMost) {
  FlowSheet fs(plant);
  std::vector<KUTA::VarNode*> x = DeviceModels::fill(fs.findChild("x"), 12);
  std::vector<KUTA::VarNode*> level = DeviceModels::fill(fs.findChild("tank")->findChild("level"), 1);
  for (size_t i = 0; i < x.size(); ++i) x[i]->setValue(static_cast<double>(i) + 0.5);
  level[0]->setValue(3.0);
  RunData run(&fs);
  run.setHistorySize(1);
  std::ostringstream empty;
  run.getChildren()[3]->print(empty, "");
  EXPECT_EQ(empty.str(), "x = [  ...  ]");  // no samples yet: nothing to show
  run.record();
  std::ostringstream out;
  run.getChildren()[3]->print(out, "  ");
  // Twelve values are held, but only the first eleven print, followed by " ... " before the
  // bracket; a single value prints bare and a device node prints only its name.
  EXPECT_EQ(out.str(), "  x = [ 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5 ...  ]");
  std::ostringstream one;
  run.getChildren()[0]->getBase()->getChildren()[0]->print(one, "");
  EXPECT_EQ(one.str(), "level = 3");
  std::ostringstream device;
  run.getChildren()[0]->print(device, "");
  EXPECT_EQ(device.str(), "tank");
}

TEST_F(DeviceDataTest, RestoreSkipsAVariableWhoseSizeChangedAndParameters) {
  FlowSheet fs(plant);
  Device* tank = fs.findChild("tank");
  std::vector<KUTA::VarNode*> t = DeviceModels::fill(tank->findChild("T"), 3);
  std::vector<KUTA::VarNode*> level = DeviceModels::fill(tank->findChild("level"), 1);
  // par's level is filled with the extra true argument; restore below leaves its value at 0.
  std::vector<KUTA::VarNode*> par = DeviceModels::fill(fs.findChild("par")->findChild("level"), 1, true);
  RunData run(&fs);
  run.setHistorySize(3);
  for (int k = 0; k < 2; ++k) {
    for (size_t i = 0; i < 3; ++i) t[i]->setValue(10.0 * k + static_cast<double>(i));
    level[0]->setValue(5.0 + k);
    par[0]->setValue(7.0 + k);
    run.record();
  }
  // T now has four variables while its buffers hold three elements, so restore leaves T at -1.
  tank->findChild("T")->clearVariables();
  std::vector<KUTA::VarNode*> t4 = DeviceModels::fill(tank->findChild("T"), 4);
  for (KUTA::VarNode* v : t4) v->setValue(-1.0);
  level[0]->setValue(0.0);
  par[0]->setValue(0.0);
  // level gets its newest recorded value, 5 + 1 = 6.
  EXPECT_TRUE(run.restore(&fs, nullptr));
  for (KUTA::VarNode* v : t4) EXPECT_EQ(*v->getValuePtr(), -1.0);
  EXPECT_EQ(*level[0]->getValuePtr(), 6.0);
  EXPECT_EQ(*par[0]->getValuePtr(), 0.0);
}

TEST_F(DeviceDataTest, RecordingIntoFewerValuePointersThrows) {
  FlowSheet fs(plant);
  DeviceModels::fill(fs.findChild("x"), 2);
  RunData run(&fs);
  run.setHistorySize(2);
  DeviceData* x = run.getChildren()[3];
  // The buffers now expect three elements while x has two value pointers, so record throws; a root
  // with no flowsheet throws a logic_error instead.
  x->getBuffers().resize({3});
  EXPECT_THROW(run.record(), MDArray::Error);
  RunData empty;
  EXPECT_THROW(empty.record(), std::logic_error);
}

TEST_F(DeviceDataTest, RootDescribesOptionsAndPlugins) {
  FlowSheet fs(plant);
  RunData run(&fs);
  std::vector<std::string> names;
  std::vector<int> types;
  for (auto o = run.optionsBegin(); o != run.optionsEnd(); ++o) {
    names.push_back(o->name);
    types.push_back(o->type);
  }
  size_t own = 0;
  for (Model* const* a = plant->attributesBegin(); a != plant->attributesEnd(); ++a) {
    // Counts plant attributes whose low four flag bits are below 8; the options hold at least
    // these plus the two entries checked below.
    if (((*a)->getFlags() & 0xf) < 8) ++own;
  }
  ASSERT_GE(names.size(), 2u);
  ASSERT_GE(names.size(), own + 2);
  // The second-to-last option is the plugin type entry, with an empty value; the last is the
  // plugin attribute alpha.
  EXPECT_EQ(names[names.size() - 2], "Model::TYPE_PLUGIN");
  EXPECT_EQ(types[types.size() - 2], 0x20000);
  EXPECT_TRUE(run.getOptions()[names.size() - 2].value.empty());
  EXPECT_EQ(names.back(), "alpha");
  EXPECT_EQ(types.back() & 0xf, 3);
  // The fixture plant yields no connections.
  EXPECT_EQ(run.connectionsBegin(), run.connectionsEnd());
}

TEST(LooseValueNodes, GroupAndValueNodesRecordOwnValues) {
  RunData root;
  EXPECT_EQ(root.getOwner(), &root);
  EXPECT_EQ(root.getFlowSheet(), nullptr);
  EXPECT_EQ(root.getTimes().capacity, 0u);
  double value = 4.0;
  DeviceData* group = new DeviceData(&root, &root, "group", Mensura::Unit(), nullptr, 0);
  DeviceData* v = new DeviceData(group, &root, "v", Mensura::Unit(), &value, 2);
  // A node without a value pointer has no flags and no elements; one with a pointer gets flags 3,
  // shape {1} and the capacity passed in.
  EXPECT_EQ(group->getFlags(), 0u);
  EXPECT_EQ(group->elementCount(), 0u);
  EXPECT_EQ(v->getFlags(), 3u);
  EXPECT_EQ(v->getBuffers().shape(), std::vector<long>{1});
  v->setHistorySize(9);  // no device: keeps its capacity
  EXPECT_EQ(v->getBuffers()[0].capacity, 2u);
  group->record();
  value = 5.0;
  group->record();
  value = 6.0;
  group->record();
  // Recording the group records its child v; the third record into two slots drops 4, keeping 5
  // and 6.
  EXPECT_EQ(v->getBuffers()[0].sample(0), 5.0);
  EXPECT_EQ(v->getBuffers()[0].sample(1), 6.0);
  // The root's part of the name is empty here, hence the leading dot.
  EXPECT_EQ(v->fullName(), ".group.v");
}

}  // namespace
