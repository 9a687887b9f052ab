// The model snippets of README.md run as written. Every fenced block without a language whose
// text declares an entity (FlowSheet, Optimization, Estimation, Reconciliation) is a model: it is
// saved as a model file in a scratch folder, together with every data file that the README shows
// (a block after a line that ends "with `NAME`:"), and kuta runs its last entity there, as
// kuta_program_test runs the bundled examples.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

struct Block {
  std::string language;  // the word after the opening fence
  std::string before;    // the last non-blank line before the block
  std::string text;
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line, before;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) != 0) {
      if (line.find_first_not_of(" \t") != std::string::npos) before = line;
      continue;
    }
    Block b{line.substr(3), before, ""};
    while (std::getline(in, line) && line.rfind("```", 0) != 0) b.text += line + "\n";
    blocks.push_back(b);
    before.clear();
  }
  return blocks;
}

// The entities a model declares, in order: the word after a keyword at the start of a line.
std::vector<std::string> entities(const std::string& model) {
  static const std::regex declaration(
      "(^|\n)(FlowSheet|Optimization|Estimation|Reconciliation) +([A-Za-z_][A-Za-z0-9_]*)");
  std::vector<std::string> names;
  for (std::sregex_iterator it(model.begin(), model.end(), declaration), end; it != end; ++it)
    names.push_back((*it)[3]);
  return names;
}

TEST(ReadmeSnippets, EveryModelRunsAsWritten) {
  const std::vector<Block> blocks =
      fenced_blocks(kuta_test::readFile(std::string(KUTA_SOURCE_DIR) + "/README.md"));
  std::vector<std::pair<std::string, std::string>> data_files;  // (name, text)
  std::vector<std::string> models;
  static const std::regex data_file("with `([^`/]+)`:$");
  for (const Block& b : blocks) {
    if (!b.language.empty()) continue;
    std::smatch m;
    if (std::regex_search(b.before, m, data_file))
      data_files.emplace_back(m[1], b.text);
    else if (!entities(b.text).empty())
      models.push_back(b.text);
  }
  // The README's snippets: the decay estimation (with decay.dat) and the optimisation on a line.
  ASSERT_GE(models.size(), 2u);
  ASSERT_GE(data_files.size(), 1u);
  for (const std::string& model : models) {
    const std::string entity = entities(model).back();
    SCOPED_TRACE(entity);
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/snippet.ktl", model);
    for (const auto& file : data_files) tree.file("job/" + file.first, file.second);
    const kuta_test::ProgramRun r =
        kuta_test::run(dir, {KUTA_PROGRAM, "snippet.ktl", entity});
    EXPECT_EQ(r.exitCode, 0) << model << r.out << r.err;
    EXPECT_NE(r.out.find("'" + entity + "' finished successfully"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
  }
}

}  // namespace
