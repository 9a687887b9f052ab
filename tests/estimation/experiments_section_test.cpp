// The data sets of an EXPERIMENTS section: found next to the model file, weighted, flagged,
// and a diagnostic at the entry for a missing or bad file.
#include "estimation/experiments_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"

namespace {

// The balance file's Measured model lists four data files. The two that read come back as
// Experiment objects in the order they are listed. The missing one and the unparsable one each
// leave a diagnostic in the holder instead of a data set.
TEST(ExperimentsSection, ReadsEveryEntryAndReportsTheBadOnes) {
  KUTA::WorkSpace workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation/recon").c_str(), "");
  KUTA::File* file = workspace.getFile("balance", false);
  ASSERT_TRUE(file);
  KUTA::Model* model = file->findModel("Measured");
  ASSERT_TRUE(model);
  KUTA::ExceptionHolder diagnostics;
  const std::vector<SmartPtr<KUTA::Experiment>> sets = KUTA::readExperiments(*model, workspace.getUnits(), diagnostics);

  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]->name, "run1.dat");
  EXPECT_EQ(sets[0]->weight, 1.0);
  EXPECT_EQ(sets[0]->test, 0);
  EXPECT_EQ(sets[0]->sampleCount(), 2u);
  // The third variable of run1.dat is declared in a unit whose factor to SI is 1e-3.
  EXPECT_DOUBLE_EQ(sets[0]->variables[2]->unit.getFactor(), 1e-3);
  EXPECT_EQ(sets[1]->name, "run2.dat");
  EXPECT_EQ(sets[1]->weight, 0.25);
  EXPECT_EQ(sets[1]->test, 1);
  EXPECT_EQ(sets[1]->variables[1]->data, std::vector<double>{2.5});

  std::vector<std::string> messages;
  std::vector<int> lines;
  // Each diagnostic points at the model file that holds the entry, not at the data file.
  for (const SmartPtr<KUTA::Exception>& e : diagnostics) {
    messages.push_back(e->getMessage());
    lines.push_back(e->getLine());
    EXPECT_EQ(e->getFile(), file);
  }
  EXPECT_TRUE(diagnostics.hasErrors());
  EXPECT_EQ(messages, (std::vector<std::string>{"data file 'missing.dat' not found",
                                                "data file 'bad.dat', line 3: 'nan' is not a number"}));
  // These are the lines of the two entries in the balance file. The data file's own line, 3 for
  // bad.dat, appears only inside the message text.
  EXPECT_EQ(lines, (std::vector<int>{18, 19}));
}

}  // namespace
