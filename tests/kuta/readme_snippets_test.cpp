// The snippets of README.md run as written. Every fenced block without a language whose text
// declares an entity (FlowSheet, Optimization, Estimation, Reconciliation) is a model: it is
// saved as a model file in a scratch folder, together with every data file that the README shows
// (a block after a line that ends "with `NAME`:"), and kuta runs its last entity there, as
// kuta_program_test runs the bundled examples. The shell block of kuta's examples runs by bash
// from a stand-in of the repository's root whose build/release/src/kuta/kuta is the kuta under
// test, and must leave that root as it found it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kuta/program_run.h"
#include "platform/folder_tree.h"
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

// The first ```sh block after the text.
std::string shellBlockAfter(const std::string& markdown, const std::string& text) {
  const size_t at = markdown.find(text);
  EXPECT_NE(at, std::string::npos) << "README.md has no " << text;
  if (at == std::string::npos) return std::string();
  for (const Block& b : fenced_blocks(markdown.substr(at)))
    if (b.language == "sh") return b.text;
  ADD_FAILURE() << "no sh block after " << text;
  return std::string();
}

TEST(ReadmeSnippets, KutaExamplesRunAsWrittenAndLeaveTheRootAsItWas) {
  const std::string source = KUTA_SOURCE_DIR;
  const std::string block =
      shellBlockAfter(kuta_test::readFile(source + "/README.md"), "The examples, from the repository's root");
  ASSERT_NE(block.find("kuta examples/"), std::string::npos) << block;
  TempTree tree;
  const std::string root = tree.dir("repository");
  ASSERT_EQ(std::system(("cp -r '" + source + "/examples' '" + root + "/'").c_str()), 0);
  ASSERT_EQ(symlink(KUTA_PROGRAM, (tree.dir("repository/build/release/src/kuta") + "/kuta").c_str()), 0);
  const std::string scratch = tree.dir("tmp");
  const std::string before = folderTree(root, false);
  tree.file("shell/snippet.sh", "set -e\ncd '" + root + "'\n" + block);
  const kuta_test::ProgramRun r =
      kuta_test::run(tree.dir("shell"), {"/bin/bash", "snippet.sh"}, 300, [&] { setenv("TMPDIR", scratch.c_str(), 1); });
  EXPECT_EQ(r.exitCode, 0) << block << r.out << r.err;
  EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
  // Every kuta line's entity finished.
  static const std::regex command("(^|\n)kuta +[^ ]+ +([A-Za-z_][A-Za-z0-9_]*)");
  int commands = 0;
  for (std::sregex_iterator it(block.begin(), block.end(), command), end; it != end; ++it, ++commands)
    EXPECT_NE(r.out.find("'" + (*it)[2].str() + "' finished successfully"), std::string::npos)
        << (*it)[2] << "\n" << r.out;
  EXPECT_EQ(commands, 5) << block;
  // The results file of the fed tank lies in a scratch folder of TMPDIR, the root as it was.
  std::smatch m;
  const std::regex results("results of the fed tank: ([^\n]+)\n");
  ASSERT_TRUE(std::regex_search(r.out, m, results)) << r.out;
  EXPECT_EQ(m[1].str().rfind(scratch + "/", 0), 0u) << m[1];
  EXPECT_NE(kuta_test::readFile(m[1]).find("\nh\n"), std::string::npos) << m[1];
  EXPECT_EQ(folderTree(root, false), before);
}

}  // namespace
