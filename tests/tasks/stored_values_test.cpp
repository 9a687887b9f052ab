// Starting values from a results file: a run saved, found by name in the model's directory
// and restored into a second FlowSheet; the texts of a missing and of a malformed file.
#include "tasks/stored_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/comm.h"
#include "flowsheet/device_fixture.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/work_space.h"
#include "tasks/run_data.h"

namespace {

using KUTA::Comm;
using KUTA::FlowSheet;
using KUTA::RunData;
using KUTA::StoredValues;

class StoredValuesTest : public ::testing::Test, public DeviceModels {
protected:
  // mkdtemp fills in the XXXXXX, so pattern holds the new folder's name; the ASSERT stops the test
  // if it cannot be made.
  void SetUp() override {
    char pattern[] = "/tmp/stored_values_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string dir;
};

TEST_F(StoredValuesTest, SavedRunStartsTheNextOne) {
  std::string first;
  {
    FlowSheet fs(plant);
    std::vector<KUTA::VarNode*> x = fill(fs.findChild("x"), 2);
    std::vector<KUTA::VarNode*> level = fill(fs.findChild("tank")->findChild("level"), 1);
    RunData run(&fs);
    run.setHistorySize(3);
    // The second record holds x = 3 and -4 and level = 20, which the restore below gives back, so
    // the last sample is the one restored.
    for (int k = 1; k <= 2; ++k) {
      x[0]->setValue(1.5 * k);
      x[1]->setValue(-2.0 * k);
      level[0]->setValue(10.0 * k);
      run.record();
    }
    first = dir + "/first.rlt";
    ASSERT_TRUE(run.save(first));
  }
  FlowSheet fs(plant);
  std::vector<KUTA::VarNode*> x = fill(fs.findChild("x"), 2);
  std::vector<KUTA::VarNode*> level = fill(fs.findChild("tank")->findChild("level"), 1);
  std::ostringstream text;
  Comm out(text.rdbuf(), 1);
  // The name without extension is found as first.rlt in dir, and output level 1 prints the loading
  // line.
  EXPECT_EQ(KUTA::restoreFromResultsFile(&fs, "first", dir, "initial guess", out), StoredValues::Restored);
  EXPECT_EQ(text.str(), "Loading initial guess from file: " + first + "\n");
  EXPECT_EQ(*x[0]->getValuePtr(), 3.0);
  EXPECT_EQ(*x[1]->getValuePtr(), -4.0);
  EXPECT_EQ(*level[0]->getValuePtr(), 20.0);

  std::ostringstream quiet;
  Comm silent(quiet.rdbuf(), 0);
  // A name that already has the extension is found too, and output level 0 prints nothing.
  EXPECT_EQ(KUTA::restoreFromResultsFile(&fs, "first.rlt", dir, "initial condition", silent), StoredValues::Restored);
  EXPECT_EQ(quiet.str(), "");
}

TEST_F(StoredValuesTest, MissingAndMalformedFiles) {
  FlowSheet fs(plant);
  std::ostringstream text;
  Comm out(text.rdbuf(), 1);
  EXPECT_EQ(KUTA::restoreFromResultsFile(&fs, "nosuch", dir, "initial guess", out), StoredValues::NotFound);
  EXPECT_EQ(text.str(), "Could not find nosuch\n");

  std::ofstream(dir + "/bad.rlt") << "run\n2 0 \n";
  text.str("");
  EXPECT_EQ(KUTA::restoreFromResultsFile(&fs, "bad", dir, "initial condition", out), StoredValues::NotLoaded);
  const std::string path = dir + "/bad.rlt";
  EXPECT_EQ(text.str(), "Loading initial condition from file: " + path + "\nCould not load initial condition from " +
                            path + "\nresults file '" + path +
                            "', line 3: unexpected end of file, expected a time sample\n");
}

TEST_F(StoredValuesTest, ModelDirectory) {
  KUTA::WorkSpace workspace("", "");
  KUTA::File file(&workspace, dir + "/models/plant.ktl");
  KUTA::Model* sheet = new KUTA::Model("Sheet", static_cast<int>(KUTA::Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(sheet);
  FlowSheet fs(sheet);
  // modelDirectory is the folder of the file that declares the FlowSheet's model; that file need
  // not exist on disk.
  EXPECT_EQ(KUTA::modelDirectory(&fs), dir + "/models");
  FlowSheet loose(plant);
  EXPECT_EQ(KUTA::modelDirectory(&loose), "");
}

}  // namespace
