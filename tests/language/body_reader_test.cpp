// The body and declaration readers: sections, contexts, declarations and the recovery
// from faults, checked against golden dumps of the fixtures in tests/data/language/readers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "language/file.h"
#include "language/golden.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/work_space.h"
#include "platform/fox_core.h"
#include "tools/dump.h"

namespace {

using KUTA::Model;
using KUTA::StrStream;

const char* const kFixtures[] = {"sections", "contexts", "faults"};

std::string fixtureText(const std::string& name) {
  const std::string path = std::string(KUTA_TEST_DATA_DIR) + "/language/readers/" + name + ".ktl";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class BodyReader : public ::testing::Test {
protected:
  // Reads text as the items of one file and returns the dump of every item.
  std::string readAll(const std::string& text) {
    KUTA::File file(&workspace, "fixture.ktl");
    StrStream stream(StrStream::inMemory, text);
    kutadump::readItems(file, stream);
    std::ostringstream out;
    for (auto item = file.declarationsBegin(); item != file.declarationsEnd(); ++item) {
      kutadump::dumpRead(out, *item);
    }
    return out.str();
  }

  KUTA::WorkSpace workspace{"", ""};
};

TEST_F(BodyReader, FixturesMatchGoldenDumps) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    expectMatchesGolden(readAll(fixtureText(name)), std::string("readers/") + name + ".golden");
  }
}

// No prefix of a fixture, however it cuts a statement, may hang, crash or leave the text
// unread; the sanitizers watch every read.
TEST_F(BodyReader, EveryPrefixOfEveryFixtureReadsToItsEnd) {
  for (const char* name : kFixtures) {
    const std::string text = fixtureText(name);
    for (std::size_t n = 0; n <= text.size(); ++n) {
      KUTA::File file(&workspace, "fixture.ktl");
      StrStream stream(StrStream::inMemory, text.substr(0, n));
      kutadump::readItems(file, stream);
      ASSERT_NE(stream.getStatus(), StrStream::STATUS_OK) << name << " cut after " << n << " characters";
    }
  }
}

// An item cut off anywhere in its body ends with a diagnostic.
TEST_F(BodyReader, CutOffBodiesEndWithADiagnostic) {
  struct Case {
    const char* text;
    const char* last;  // the last diagnostic of the first item
  } const cases[] = {
      {"Model M VARIABLES x as Real;", "unexpected end of file"},
      {"Model M EQUATIONS", "unexpected end of file"},
      {"Model M VARIABLES x as Real; EQUATIONS x = ", "unexpected end of file"},
      {"Model M VARIABLES x as Real; EQUATIONS \"named\"", "unexpected end of file"},
      {"Model M VARIABLES x as Real; EQUATIONS for i in 1:2 x = 1;", "unexpected end of file"},
      {"Model M VARIABLES x as", "unexpected end of file"},
      {"T as Real", "missing ';' before ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KUTA::File file(&workspace, "fixture.ktl");
    StrStream stream(StrStream::inMemory, c.text);
    kutadump::readItems(file, stream);
    ASSERT_NE(file.declarationsBegin(), file.declarationsEnd());
    const Model* item = *file.declarationsBegin();
    ASSERT_TRUE(item->hasErrors());
    std::string last;
    for (const auto& e : *item) last = e->getMessage();
    EXPECT_EQ(last, c.last);
  }
}

TEST_F(BodyReader, UnexpectedEndOfFileIsReportedOnce) {
  const std::string dump = readAll("Model M\n VARIABLES\n x as Real;\n EQUATIONS\n x = 1;\n");
  EXPECT_EQ(dump.find("unexpected end of file"), dump.rfind("unexpected end of file"));
  EXPECT_NE(dump.find("! error line 6: unexpected end of file\n"), std::string::npos) << dump;
}

TEST_F(BodyReader, StreamStandsOnTheTokenAfterTheBody) {
  struct Case {
    const char* text;
    bool isType;
  } const cases[] = {{"as Real (Unit = 'm'); next", true}, {"; next", true}, {"VARIABLES x as Real; end next", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KUTA::File file(&workspace, "fixture.ktl");
    Model* item = new Model("Item", static_cast<int>(c.isType ? Model::TYPE_TYPE : Model::TYPE_MODEL), &file, 1);
    file.addDeclaration(item);
    StrStream stream(StrStream::inMemory, c.text);
    stream.nextToken();
    item->readBody(stream, c.isType);
    EXPECT_EQ(stream.getToken(), "next");
    EXPECT_FALSE(item->hasErrors());
  }
}

TEST_F(BodyReader, TracesTheModelAndItsSections) {
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = 5;
  testing::internal::CaptureStdout();
  readAll("Model M ATTRIBUTES VARIABLES x as Real; EQUATIONS for i in 1:2 x = i; end end");
  const std::string out = testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  EXPECT_EQ(out,
            "Reading Model M.\nEntered OPTIONS section.\nEntered VARIABLES section.\nReading Model x.\n"
            "Entered EQUATIONS section.\nEnding context for.\n");
}

// The range of a for loop does not see its own variable: a name in it is the one of an
// enclosing loop or a declaration, else it is reported.
TEST_F(BodyReader, ALoopVariableIsNotInScopeOfItsOwnRange) {
  const std::string alone = readAll("Model M VARIABLES x as Real; EQUATIONS for i in 1:i x = i; end end");
  EXPECT_NE(alone.find("'i' is not"), std::string::npos) << alone;
  const std::string nested =
      readAll("Model M VARIABLES x as Real; EQUATIONS for i in 1:2 for i in 1:i x = i; end end end");
  EXPECT_EQ(nested.find("error"), std::string::npos) << nested;
}

// Texts that would nest contexts, chain alternatives or chain when entries beyond what can
// be walked by recursion are refused with a diagnostic; the statements after them are read.
// Every if below the refused one has its else, and the when entries pass their bound by
// fewer than File::kMaxErrors, so that the reading does not stop at too many errors.
TEST_F(BodyReader, ContextsBeyondTheDepthLimitAreRefused) {
  auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string head = "Model M PARAMETERS s as Switcher (Valid = [\"a\"]); VARIABLES x as Real; EQUATIONS ";
  struct Case {
    std::string body;
    const char* message;
  } const cases[] = {
      {repeat("if x > 0 then ", 1200) + repeat("else end ", 1200), "contexts nested too deeply"},
      {repeat("for i in 1:2 ", 1200) + repeat("end ", 1200), "contexts nested too deeply"},
      {"switch s " + repeat("case \"a\": x = 1; ", 1200) + "end ", "contexts nested too deeply"},
      {repeat("if x > 0 then ", 1000) + "x = 1; else x = 2; end " + repeat("else end ", 999),
       "contexts nested too deeply"},
      {"switch s case \"a\": " + repeat("when x > 1 switchto \"a\"; ", 1050) + "end ",
       "too many 'when' entries in case 'a'"},
  };
  for (const Case& c : cases) {
    const std::string dump = readAll(head + c.body + "x = 3; end Model After end");
    const std::string message = std::string(": ") + c.message + "\n";
    EXPECT_NE(dump.find(message), std::string::npos) << dump.substr(0, 2000);
    EXPECT_EQ(dump.find("unexpected end of file"), std::string::npos);
    EXPECT_NE(dump.find("(20 (9 #1) (3 '3'))"), std::string::npos) << "the equation after the refused statement";
    EXPECT_NE(dump.find("== After "), std::string::npos);
  }
}

// The base clause of a Plugin parameter makes its calculation object: a plug-in that
// refuses or warns at its creation is reported with its message; a type that no driver
// serves leaves the parameter without calculation object and without message.
TEST(PluginParameters, CalculationObjectsAreMadeFromTheBaseClause) {
  KUTA::WorkSpace workspace("", KUTA_TEST_PLUGIN_DIR);
  workspace.addCalcObjectDriver("Scaler", "test_calc_object");
  struct Case {
    const char* attributes;
    bool made;
    const char* diagnostic;
  } const cases[] = {
      {"Type = \"Scaler\"", true, ""},
      {"Type = \"Scaler\", reject = 1", true, "2:Plugin 'p': parameter reject rejected"},
      {"Type = \"Scaler\", caution = 1", true, "1:Plugin 'p': parameter caution noted"},
      {"Type = \"Unknown\"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    KUTA::File file(&workspace, "plugins.ktl");
    StrStream stream(StrStream::inMemory, std::string("Model M PARAMETERS p as Plugin (") + c.attributes + "); end");
    kutadump::readItems(file, stream);
    const Model* p = (*file.declarationsBegin())->getDeclaration("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getCalcObject() != nullptr, c.made);
    std::string diagnostics;
    for (const auto& e : *p) diagnostics += std::to_string(e->getLevel()) + ":" + e->getMessage();
    EXPECT_EQ(diagnostics, c.diagnostic);
  }
}

}  // namespace
