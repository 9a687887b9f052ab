// Which sections each kind of entity accepts, and the closing of a context left open.
#include <gtest/gtest.h>

#include <string>

#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/work_space.h"

namespace {

using KUTA::Model;
using KUTA::StrStream;

// Pairs the name shown in a failure trace with the kind code. The order of kKinds is the order of
// the five refusal columns in Row, so the two must change together.
struct Kind {
  const char* name;
  unsigned kind;
};
const Kind kKinds[] = {{"Model", Model::TYPE_MODEL},
                       {"FlowSheet", Model::TYPE_FLOWSHEET},
                       {"Optimization", Model::TYPE_OPTIMIZATION},
                       {"Estimation", Model::TYPE_ESTIMATION},
                       {"Reconciliation", Model::TYPE_RECONCILIATION}};

// The refusals come in several wordings, and the test compares the full text, so each constant
// must match the model's message exactly.
const char kCannotUse[] = "cannot use this section here";
const char kThisSection[] = "this section cannot be used here";
const char kOptions[] = "OPTIONS section cannot be used here";
const char kDevices[] = "DEVICES section cannot be used here";
const char kSpecify[] = "SPECIFY section cannot be used here";
const char kData[] = "DATA section cannot be used here";
const char kEstimate[] = "ESTIMATE section cannot be used here";
const char kReconcile[] = "RECONCILE section cannot be used here";

// For each section keyword, the message that refuses it in a Model, FlowSheet,
// Optimization, Estimation and Reconciliation; null where the section is accepted.
struct Row {
  const char* keyword;
  unsigned code;
  const char* refusal[5];
};
// Reading across a row: DEVICES is taken only by a FlowSheet, and MINIMIZE and MAXIMIZE only by an
// Optimization. FREE is taken by an Optimization or a Reconciliation, and EXPERIMENTS by an
// Estimation or a Reconciliation.
const Row kRows[] = {
    {"OPTIONS", Model::SECTION_OPTIONS, {kOptions, nullptr, nullptr, nullptr, nullptr}},
    {"ATTRIBUTES", Model::SECTION_ATTRIBUTES, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"SUBMODELS", Model::SECTION_SUBMODELS, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"DEVICES", Model::SECTION_DEVICES, {kDevices, nullptr, kDevices, kDevices, kDevices}},
    {"SET", Model::SECTION_SET, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"GUESS", Model::SECTION_GUESS, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"SPECIFY", Model::SECTION_SPECIFY, {kSpecify, nullptr, kSpecify, kSpecify, kSpecify}},
    {"CONNECTIONS", Model::SECTION_CONNECTIONS, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"PARAMETERS", Model::SECTION_PARAMETERS, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"VARIABLES", Model::SECTION_VARIABLES, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"EQUATIONS", Model::SECTION_EQUATIONS, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"MINIMIZE", Model::SECTION_MINIMIZE, {kCannotUse, kCannotUse, nullptr, kCannotUse, kCannotUse}},
    {"MAXIMIZE", Model::SECTION_MAXIMIZE, {kCannotUse, kCannotUse, nullptr, kCannotUse, kCannotUse}},
    {"FREE", Model::SECTION_FREE, {kCannotUse, kCannotUse, nullptr, kCannotUse, nullptr}},
    {"INITIAL", Model::SECTION_INITIAL, {nullptr, nullptr, nullptr, kThisSection, kThisSection}},
    {"ESTIMATE", Model::SECTION_ESTIMATE, {kEstimate, kEstimate, kEstimate, nullptr, kEstimate}},
    {"EXPERIMENTS", Model::SECTION_EXPERIMENTS, {kData, kData, kData, nullptr, nullptr}},
    {"RECONCILE", Model::SECTION_RECONCILE, {kReconcile, kReconcile, kReconcile, kReconcile, nullptr}},
};

// The messages of the model's diagnostics, "; "-separated, each with its line.
std::string diagnostics(const Model& m) {
  // An empty result means the model has no diagnostics, which is how the accepted cases are
  // checked.
  std::string out;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (!out.empty()) out += "; ";
    out += std::to_string((*it)->getLine()) + ": " + (*it)->getMessage();
  }
  return out;
}

// Entities get the names E0, E1 and so on from count, so the many entities one test adds to the
// same file never share a name.
class SectionRules : public ::testing::Test {
protected:
  Model* entity(unsigned kind) {
    Model* m = new Model("E" + std::to_string(count++), static_cast<int>(kind), &file, 1);
    file.addDeclaration(m);
    return m;
  }

  // The workspace is declared before the file, so it is built first and destroyed last. The file
  // is given its address.
  KUTA::WorkSpace workspace{"", ""};
  KUTA::File file{&workspace, "sections.ktl"};
  int count = 0;
};

// Runs every row in every kind, 18 times 5 checks, each on a fresh entity so no earlier section or
// diagnostic carries over.
TEST_F(SectionRules, EachKindAcceptsOnlyItsOwnSections) {
  for (const Row& row : kRows) {
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(std::string(row.keyword) + " in a " + kKinds[k].name);
      Model* m = entity(kKinds[k].kind);
      // The start section differs from the tested one, so an accepted keyword visibly changes
      // getSection and a refused one visibly leaves it. For the PARAMETERS row, SET is used
      // instead.
      m->setSection(Model::SECTION_PARAMETERS == row.code ? Model::SECTION_SET : Model::SECTION_PARAMETERS);
      const int before = m->getSection();
      StrStream stream(StrStream::inMemory, std::string("\n\n") + row.keyword + " next");
      stream.nextToken();
      m->checkSection(stream, row.code);
      // The keyword is consumed in every case.
      EXPECT_EQ("next", stream.getToken());
      if (row.refusal[k]) {
        EXPECT_EQ(std::string("3: ") + row.refusal[k], diagnostics(*m));
        EXPECT_EQ(before, m->getSection());
        // The diagnostic carries the entity's file.
        EXPECT_EQ(&file, (*m->begin())->getFile());
      } else {
        EXPECT_EQ("", diagnostics(*m));
        EXPECT_EQ(static_cast<int>(row.code), m->getSection());
      }
    }
  }
}

TEST_F(SectionRules, AKeywordInsideAnOpenContextClosesIt) {
  Model* fs = entity(Model::TYPE_FLOWSHEET);
  Model* loop = new Model("for", nullptr, static_cast<int>(Model::TYPE_FOR), &file, 2);
  fs->addContext(loop);
  fs->setOpenContext(loop);
  StrStream stream(StrStream::inMemory, "\nEQUATIONS x");
  stream.nextToken();
  fs->checkSection(stream, Model::SECTION_EQUATIONS);
  EXPECT_EQ("2: missing 'end' before 'EQUATIONS'", diagnostics(*fs));
  // Closing the context only clears the open one: no separate refusal follows, and the section
  // still becomes EQUATIONS.
  EXPECT_EQ(nullptr, fs->getOpenContext());
  EXPECT_EQ(static_cast<int>(Model::SECTION_EQUATIONS), fs->getSection());
  // The context stays in the model's tree.
  ASSERT_EQ(1, fs->contextsEnd() - fs->contextsBegin());
  EXPECT_EQ(loop, *fs->contextsBegin());

  // Then the section check proper: an Estimation keeps its section.
  Model* estimation = entity(Model::TYPE_ESTIMATION);
  Model* branch = new Model("if", nullptr, static_cast<int>(Model::TYPE_IF), &file, 2);
  estimation->addContext(branch);
  estimation->setOpenContext(branch);
  StrStream again(StrStream::inMemory, "VARIABLES x");
  again.nextToken();
  estimation->checkSection(again, Model::SECTION_VARIABLES);
  EXPECT_EQ("1: missing 'end' before 'VARIABLES'; 1: this section cannot be used here", diagnostics(*estimation));
  // The new Estimation keeps SECTION_NONE. The open context is closed and reported first, then
  // VARIABLES is refused as in the table, and the refusal leaves the section as it was.
  EXPECT_EQ(static_cast<int>(Model::SECTION_NONE), estimation->getSection());
  EXPECT_EQ("x", again.getToken());
}

}  // namespace
