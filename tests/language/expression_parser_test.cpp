// Expression parser: tree shapes and precedence, references, diagnostics and where reading
// resumes, nesting and cut-off texts, attribute entries and experiment entries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "language/expression_parser.h"
#include "language/sym_equation.h"
#include "parse_fixture.h"

namespace {

using KUTA::Model;
using KUTA::StrNode;
using KUTA::StrStream;
using parsefixture::messages;
using parsefixture::readText;

// Name of each node code, used by shape for operator nodes. The array index is the code, so the
// entries must follow the NODE_ enumeration up to NODE_RANGE. Entry "15" prints the bare number,
// and any code outside 0..NODE_RANGE gives "?".
const char* codeName(int code) {
  static const char* const names[] = {
      "REAL",    "TRUE",   "FALSE",    "INTEGER", "TEXT",    "UNIT",     "ANY",           "METHOD",
      "MDERIV",  "DECL",   "ATTR",     "BASE",    "TIME",    "VAR",      "VARREF",        "15",
      "DERIV",   "IF",     "LOOP",     "CASE",    "EQUATION", "AND",     "OR",            "GREATER",
      "GREATER_EQUAL",     "LESS",     "LESS_EQUAL", "EQUAL", "NOT",     "PLUS",          "MINUS",
      "TIMES",   "DIVIDE", "POWER",    "NEGATE",  "SIGN",    "ROUND",    "DIFF",          "PARENTHESES",
      "ABS",     "SQRT",   "SIN",      "COS",     "TAN",     "ASIN",     "ACOS",          "ATAN",
      "EXP",     "LN",     "LOG",      "TANH",    "COSH",    "SINH",     "COTH",          "SUM",
      "SUMT",    "PROD",   "PRODT",    "TRANSP",  "MIN",     "MAX",      "ARRAY",         "RANGE"};
  return code >= 0 && code <= KUTA::NODE_RANGE ? names[code] : "?";
}

// Declared ahead because shape and argumentsShape call each other.
std::string shape(const StrNode* node, const Model* scope);

// Joins the shapes of the node's arguments with commas between open and close. Each argument is
// shaped in reader, not in the member scope, because index and argument expressions name
// declarations of the model being read.
std::string argumentsShape(const StrNode* node, const Model* reader, const char* open, const char* close) {
  std::string out = open;
  for (std::size_t i = 0; i < node->getArguments().size(); ++i) {
    if (i) out += ",";
    out += shape(node->getArguments()[i].get(), reader);
  }
  return out + close;
}

// A compact shape: operators as NAME(left,right); declarations by name with [indexes] and
// .member; BASE(...) for a name found in the base; @attribute; %loop; method<arguments>.
// Index and argument expressions are read in the model being read (the reader).
const Model* gReader = nullptr;

// Leaf nodes print their text. An attribute or declaration prints the name at its index in scope.
// A BASE node reshapes its left child in the scope's base, so each base step adds one BASE(...):
// feed.Tb gives feed.BASE(BASE(Tb)). A declaration's member path is shaped in the declared model.
// Every other node prints its code name, then (left,right) when it has children.
std::string shape(const StrNode* node, const Model* scope) {
  if (!node) return "null";
  switch (node->getType()) {
    case KUTA::NODE_INTEGER:
      return node->getText();
    // A REAL node with empty text prints as "r"; the fault cases expect it where an operand could
    // not be read.
    case KUTA::NODE_REAL:
      return node->getText() + "r";
    case KUTA::NODE_UNIT:
      return "'" + node->getText() + "'";
    case KUTA::NODE_LOOP_VARIABLE:
      return "%" + node->getText();
    case KUTA::NODE_METHOD:
      return node->getText() + argumentsShape(node, gReader, "<", ">");
    case KUTA::NODE_ATTRIBUTE:
      // Assumes scope has the attribute at that index; a node shaped in the wrong scope could read
      // past its attributes.
      return "@" + scope->attributesBegin()[node->getIndex()]->getName();
    case KUTA::NODE_BASE:
      return "BASE(" + shape(node->getLeft(), scope->getBase()) + ")";
    case KUTA::NODE_DECLARATION: {
      // The index counts within scope's own declarations. Passing the wrong scope prints another
      // name or reads out of range.
      const Model* d = scope->declarationsBegin()[node->getIndex()];
      std::string out = d->getName();
      if (!node->getArguments().empty()) out += argumentsShape(node, gReader, "[", "]");
      if (node->getLeft()) out += "." + shape(node->getLeft(), d);
      return out;
    }
    default:
      break;
  }
  std::string out = codeName(node->getType());
  // A TEXT node prints its quoted text instead of its code name, then its children, as in
  // experiment entries: "file"(flag,weight).
  if (node->getType() == KUTA::NODE_TEXT) out = "\"" + node->getText() + "\"";
  if (node->getLeft() || node->getRight()) {
    out += "(" + shape(node->getLeft(), scope);
    // A node with only a right child still prints its left slot, as "null".
    if (node->getRight()) out += "," + shape(node->getRight(), scope);
    out += ")";
  }
  return out;
}

// A missing file yields an empty string. The shapes test then counts no cases and fails on
// EXPECT_GT; the prefixes test asserts the text is not empty.
std::string readFile(const std::string& name) {
  std::ifstream in(std::string(KUTA_TEST_DATA_DIR) + "/language/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Model M (base Middle, whose base Base declares w; Middle declares v) with declarations
// a b c x y z i n; p with two dimensions; q an outer parameter with two dimensions; feed of
// the type Stream (members T and F, and Tb in its base StreamBase); plug a Plugin parameter.
class ParserTest : public ::testing::Test, protected parsefixture::ModelBuilder {
protected:
  // gFixture is recreated for each test, so gReader is reset here to the new M before any shape
  // call.
  void SetUp() override {
    Model* real = type("Real");
    Model* streamBase = entity("StreamBase");
    declare(streamBase, "Tb", real);
    Model* stream = entity("StreamType", Model::TYPE_MODEL, streamBase);
    declare(stream, "T", real);
    declare(stream, "F", real);
    Model* base = entity("Base");
    declare(base, "w", real);
    Model* middle = entity("Middle", Model::TYPE_MODEL, base);
    declare(middle, "v", real);
    m = entity("M", Model::TYPE_MODEL, middle);
    for (const char* name : {"a", "b", "c", "x", "y", "z", "i", "n"}) declare(m, name, real);
    // p takes exactly two indexes; a reference with another count is reported.
    declare(m, "p", real, nullptr, 2);
    // Unlike p, q(1) with one index reads without any diagnostic in the fault cases.
    declare(m, "q", real, nullptr, 2, Model::FLAG_PARAMETER | Model::FLAG_OUTER);
    declare(m, "feed", stream);
    declare(m, "plug", type("Plugin"), nullptr, 0, Model::FLAG_PARAMETER);
    gReader = m;
  }

  // Reads text at the top level and returns its shape; the whole text must be used.
  std::string parse(const std::string& text) {
    // The expectation reads a nonzero status as the stream having used all of the text.
    int status = 0;
    SmartPtr<StrNode> node = readText(m, text, KUTA::NODE_EQUATION, &status);
    EXPECT_NE(0, status) << "text left after " << text;
    return shape(node.get(), m);
  }

  Model* m = nullptr;
};

// Each non-comment line holds an expression, a tab and "=> ", then the expected shape. Blank lines
// and lines starting with '#' are skipped.
TEST_F(ParserTest, ExpressionsGiveTheTreesOfTheShapeTable) {
  std::istringstream lines(readFile("parser/shapes.txt"));
  std::string line;
  int cases = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t arrow = line.find("\t=> ");
    ASSERT_NE(std::string::npos, arrow) << line;
    const std::string text = line.substr(0, arrow);
    // arrow + 4 skips the separator, tab included.
    EXPECT_EQ(line.substr(arrow + 4), parse(text)) << "for " << text;
    ++cases;
  }
  EXPECT_GT(cases, 0);
  // gtest evaluates the streamed front() only when the check fails, that is when messages are
  // present, so front() is never called on an empty vector.
  EXPECT_TRUE(messages(*m).empty()) << messages(*m).front();
}

TEST_F(ParserTest, NodesCarryFileLineAndTheDeclarationPosition) {
  SmartPtr<StrNode> node = readText(m, "a +\n\n b");
  ASSERT_TRUE(node);
  EXPECT_EQ(KUTA::NODE_PLUS, node->getType());
  EXPECT_EQ(1, node->getLine());
  EXPECT_EQ(&file, node->getFile());
  EXPECT_EQ(3, node->getRight()->getLine());
  EXPECT_EQ(m->getDeclaration("b")->getIndex(), node->getRight()->getIndex());
  // A name found in the base: the BASE node carries the file of the model searched.
  SmartPtr<StrNode> inBase = readText(m, "v");
  // v is declared in Middle, so the reference is wrapped in a BASE node.
  EXPECT_EQ(KUTA::NODE_BASE, inBase->getType());
  EXPECT_EQ(0, inBase->getIndex());
  EXPECT_EQ(m->getFile(), inBase->getFile());
}

struct FaultCase {
  const char* text;
  // The level, the line and the message text, joined by colons.
  std::vector<std::string> diagnostics;  // level:line:message
  const char* shape;
  const char* next;  // the token where reading stopped ("" at the end of the text)
};

// Each case clears M's diagnostics, reads one expression and checks the diagnostics, the resulting
// shape and the token where reading stopped. For example, max reads only one argument and stops at
// ','. An unresolved name leaves an empty REAL node ("r"). p(1 2) keeps p[1], reports the missing
// ')' and the index count, and stops at ')'.
TEST_F(ParserTest, FaultsAreReportedAndReadingResumesAtTheStatedToken) {
  const FaultCase cases[] = {
      {"max(a, b)", {"2:1:waiting for ')' but found ','"}, "MAX(a)", ","},
      {"sin a", {"2:1:missing argument for function"}, "SIN", "a"},
      {"bogus + a", {"2:1:'bogus' is not a member of 'M'", "2:1:'+' could not be resolved"}, "r", "a"},
      {"[] + a", {"2:1:empty array", "2:1:'+' could not be resolved"}, "r", "a"},
      {"feed.nothing + a", {"2:1:'nothing' is not a member of 'feed'"}, "PLUS(feed,a)", ""},
      // A member is reported also when its declaration was found in a base.
      {"v.nothing + a", {"2:1:'nothing' is not a member of 'v'"}, "PLUS(BASE(v),a)", ""},
      {"p(1 2) + a", {"2:1:waiting for ')' but found '2'", "2:1:p wrong number of dimensions"}, "p[1]", ")"},
      {"plug.f(1 2) + a", {"2:1:waiting for ')' but found '2'"}, "plug.f<1>", "2"},
      {"q(1)", {}, "q[1]", ""},
      {"(a + b\n;", {"2:2:waiting for ')' but found ';'"}, "PLUS(a,b)", ";"},
      {"a +\n\n  )", {"2:3:')' is not a member of 'M'", "2:3:'' could not be resolved"}, "PLUS(a,r)", ""},
      {"1x", {"2:1:'1x' is not a member of 'M'", "2:1:'' could not be resolved"}, "r", ""},
      {"i", {}, "i", ""},
  };
  for (const FaultCase& c : cases) {
    // Diagnostics from the previous case would otherwise add to this case's list.
    m->clear();
    KUTA::StrStream stream(KUTA::StrStream::inMemory, c.text);
    stream.nextToken();
    SmartPtr<StrNode> node = m->readExpression(stream, KUTA::NODE_EQUATION);
    EXPECT_EQ(c.diagnostics, messages(*m)) << "for " << c.text;
    EXPECT_EQ(c.shape, shape(node.get(), m)) << "for " << c.text;
    EXPECT_EQ(c.next, stream.getToken()) << "for " << c.text;
  }
}

TEST_F(ParserTest, AnIndexCountOtherThanTheDimensionsIsReportedAtTheReference) {
  readText(m, "a +\n p(1)");
  ASSERT_EQ(1u, messages(*m).size());
  EXPECT_EQ(2, (*m->begin())->getLine());
  EXPECT_NE(std::string::npos, messages(*m)[0].find(" wrong number of dimensions")) << messages(*m)[0];
  EXPECT_EQ(0u, messages(*m)[0].find("2:2:p"));
  m->clear();
  // Without parentheses the index count is not checked.
  EXPECT_EQ("p", parse("p"));  // no parentheses: not checked
  EXPECT_TRUE(messages(*m).empty());
}

// Each text stops in the middle of a construct. Reading must still reach the end of the stream and
// leave at least one error.
TEST_F(ParserTest, TextsCutOffByTheEndEndWithADiagnostic) {
  const char* texts[] = {"a +", "[1, 2", "[1, 2,", "(a", "sin(", "-", "not", "p(1,", "1 :", "[", "feed."};
  for (const char* text : texts) {
    m->clear();
    int status = 0;
    readText(m, text, KUTA::NODE_EQUATION, &status);
    EXPECT_NE(0, status) << text;
    EXPECT_TRUE(m->hasErrors()) << "no diagnostic for " << text;
  }
}

// 20000 levels of each nesting form: parentheses, brackets, a function call, not, a range, an
// index list and negation. Reading must still return a node, report "expression nested too deeply"
// first and end with a nonzero stream status.
TEST_F(ParserTest, DeepNestingIsRefusedWithOneDiagnostic) {
  const int depth = 20000;
  const std::string tails[][2] = {{"(", ")"}, {"[", "]"}, {"sin(", ")"}, {"not ", ""}, {"1:", ""},
                                  {"p(1,", ")"}, {"-(", ")"}};
  for (const auto& t : tails) {
    m->clear();
    std::string text;
    for (int k = 0; k < depth; ++k) text += t[0];
    text += "a";
    for (int k = 0; k < depth; ++k) text += t[1];
    text += " + b";
    KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
    stream.nextToken();
    SmartPtr<StrNode> node = m->readExpression(stream, KUTA::NODE_EQUATION);
    ASSERT_TRUE(node);
    std::vector<std::string> found = messages(*m);
    ASSERT_FALSE(found.empty()) << t[0];
    EXPECT_EQ("2:1:expression nested too deeply", found.front()) << t[0];
    EXPECT_NE(0, stream.getStatus()) << t[0];
  }
  // Nesting within the limit reads normally.
  m->clear();
  // kMaxExpressionNesting / 2 - 2 pairs of parentheses must read with no diagnostic, giving just
  // "a".
  const int allowed = KUTA::kMaxExpressionNesting / 2 - 2;
  EXPECT_EQ("a", parse(std::string(allowed, '(') + "a" + std::string(allowed, ')')));
  EXPECT_TRUE(messages(*m).empty());
}

// A recursive type: each Chain declares next of type Chain, so next.next.next... resolves
// as deep as the text goes.
TEST_F(ParserTest, DeepMemberPathsAreRefused) {
  Model* chain = entity("Chain");
  declare(chain, "next", chain);
  declare(m, "head", chain);
  std::string text = "head";
  for (int k = 0; k < 5000; ++k) text += ".next";
  int status = 0;
  readText(m, text, KUTA::NODE_EQUATION, &status);
  EXPECT_NE(0, status);
  ASSERT_FALSE(messages(*m).empty());
  EXPECT_EQ("2:1:expression nested too deeply", messages(*m).front());
}

// Every prefix of a model text is read statement by statement to its end: each read must
// use at least one token, and nothing may hang or fault.
TEST_F(ParserTest, EveryPrefixOfATextReadsToItsEnd) {
  const std::string text = readFile("parser/prefixes.txt");
  ASSERT_FALSE(text.empty());
  // Every prefix, from empty to the whole text. A ';' is skipped as one token; anything else goes
  // to readExpression.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    m->clear();
    KUTA::StrStream stream(KUTA::StrStream::inMemory, text.substr(0, length));
    stream.nextToken();
    int reads = 0;
    while (stream.getStatus() == 0) {
      const char* before = stream.tokenBegin();
      const int line = stream.getLine();
      if (stream.tokenIs(";")) {
        stream.nextToken();
      } else {
        m->readExpression(stream, KUTA::NODE_EQUATION);
      }
      // Each step must move the token start or the line, or end the stream; otherwise the loop
      // would never finish.
      ASSERT_TRUE(stream.getStatus() != 0 || stream.tokenBegin() != before || stream.getLine() != line)
          << "no progress at prefix " << length;
      // At most 10000 reads per prefix, so a loop that keeps moving but never ends is also caught.
      ASSERT_LT(++reads, 10000) << "prefix " << length;
    }
  }
}

// A for context whose loop variable is node i, with an if context inside it. With the inner
// context open, "i" must resolve to that same node object, hiding the declaration i of M.
TEST_F(ParserTest, LoopVariablesResolveToTheirForContextNode) {
  Model* loop = new Model("for", nullptr, static_cast<int>(Model::TYPE_FOR), &file, 1);
  SmartPtr<StrNode> variable(new StrNode(KUTA::NODE_LOOP_VARIABLE, "i", &file, 1));
  loop->setExpression(variable.get());
  m->addContext(loop);
  Model* inner = new Model("if", loop, static_cast<int>(Model::TYPE_IF), &file, 1);
  loop->addContext(inner);

  m->setOpenContext(inner);
  SmartPtr<StrNode> node = readText(m, "i + x");
  EXPECT_EQ(variable.get(), node->getLeft());  // shared, and hides the declaration i
  EXPECT_EQ("PLUS(%i,x)", shape(node.get(), m));

  // Once no context is open, i is again the declaration.
  m->setOpenContext(nullptr);
  EXPECT_EQ("i", parse("i"));  // outside the loop: the declaration
  EXPECT_TRUE(messages(*m).empty());
}

// readNamedReference writes what follows the first name into path. Attributes, unknown names and
// methods are not references: it returns null, or stops before the method, and leaves the stream
// at that token.
TEST_F(ParserTest, NamedReferencesWriteTheirPath) {
  struct Case {
    const char* text;
    const char* path;
    const char* shape;
    const char* next;
  } cases[] = {
      {"feed.T", ".T", "feed.BASE(T)", ""},
      {"p(1, 2) + a", "(1,2)", "p[1,2]", "+"},
      {"p(2*n, x+1)", "(2*n,x+1)", "p[TIMES(2,n),PLUS(x,1)]", ""},
      {"v", "", "BASE(v)", ""},
      {"feed.Tb", ".Tb", "feed.BASE(BASE(Tb))", ""},
      {"Brief", "", "null", "Brief"},  // attributes are not references here
      {"bogus", "", "null", "bogus"},
      {"plug.m", ".m", "plug", "m"},  // nor methods
  };
  for (const Case& c : cases) {
    KUTA::StrStream stream(KUTA::StrStream::inMemory, c.text);
    stream.nextToken();
    std::ostringstream path;
    SmartPtr<StrNode> node = m->readNamedReference(m, stream, m, path);
    EXPECT_EQ(c.path, path.str()) << c.text;
    EXPECT_EQ(c.shape, shape(node.get(), m)) << c.text;
    EXPECT_EQ(c.next, stream.getToken()) << c.text;
    // The path, after the first name, reads back as the same reference.
    const std::string next = c.next;
    // Round trip only for cases that used the whole text or stopped at "+". The first name plus
    // the path, for example "p" + "(2*n,x+1)", must parse back to the same shape.
    if (node && (next.empty() || next == "+")) {
      const std::string text = c.text;
      const std::string written = text.substr(0, text.find_first_of(".( ")) + path.str();
      EXPECT_EQ(c.shape, parse(written)) << written;
    }
  }
  EXPECT_TRUE(messages(*m).empty());
}

// ---- attribute entries

std::string textOf(const Model* attribute) { return boost::any_cast<std::string>(attribute->getValue()); }

// With list, reads a parenthesised list such as "(a = 1, b = 2)"; without it, reads one entry such
// as a named group with its own list.
void readAttributes(Model* owner, const std::string& text, bool list) {
  KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
  stream.nextToken();
  if (list) {
    owner->readAttributeList(stream);
  } else {
    owner->readAttribute(stream);
  }
}

// The final prefix sets FLAG_FINAL on Brief only. Default is stored as the double 300 even though
// it was written as an integer, and "2 * 10" is stored as its value, 20.0.
TEST_F(ParserTest, AttributeEntriesAssignTheirValues) {
  Model* d = declare(m, "d", type("Real"));
  readAttributes(d, "(final Brief = \"heat\", Default = 300, Lower = 2 * 10)", true);
  EXPECT_TRUE(messages(*d).empty()) << messages(*d).front();
  const Model* brief = d->getAttribute("Brief");
  ASSERT_TRUE(brief);
  EXPECT_EQ("heat", textOf(brief));
  EXPECT_EQ(Model::FLAG_FINAL, brief->getFlags() & Model::FLAG_FINAL);
  EXPECT_DOUBLE_EQ(300.0, boost::any_cast<double>(d->getAttribute("Default")->getValue()));
  EXPECT_DOUBLE_EQ(20.0, boost::any_cast<double>(d->getAttribute("Lower")->getValue()));
}

// Inside the NLASolver group of a flowsheet, an unknown member such as MyOption is accepted and
// stored as written, the int 1.
TEST_F(ParserTest, OptionGroupsAcceptAnyMemberName) {
  Model* sheet = entity("Sheet", Model::TYPE_FLOWSHEET);
  readAttributes(sheet, "NLASolver(File = \"kinsol\", MyOption = 1)", false);
  EXPECT_TRUE(messages(*sheet).empty());
  Model* group = sheet->getAttribute("NLASolver");
  ASSERT_TRUE(group);
  EXPECT_TRUE(messages(*group).empty()) << messages(*group).front();
  EXPECT_EQ("kinsol", textOf(group->getAttribute("File")));
  ASSERT_TRUE(group->getAttribute("MyOption"));
  EXPECT_EQ(1, boost::any_cast<int>(group->getAttribute("MyOption")->getValue()));
}

// An unknown attribute is reported once and skipped, including its nested parentheses, so a later
// Brief still gets its value. A missing ')' stops at the ';'. A list cut off by the end of the
// text gives two diagnostics.
TEST_F(ParserTest, AttributeFaultsAreReportedAndReadingGoesOn) {
  struct Case {
    const char* text;
    std::vector<std::string> diagnostics;
    const char* next;
  } cases[] = {
      {"(Nothing = 1, Brief = \"b\")", {"2:1:'Nothing' is not an attribute of 'M'"}, ""},
      {"(Nothing(a = 1, (b)), Brief = \"b\")", {"2:1:'Nothing' is not an attribute of 'M'"}, ""},
      {"(Brief 1, Info = \"i\")", {"2:1:waiting for '=' but found '1'"}, ""},
      {"(Brief = \"b\";", {"2:1:waiting for ')' but found ';'"}, ";"},
      {"(Brief = \"b\",", {"2:1:unexpected end of file", "2:1:waiting for ')' but found ''"}, ""},
  };
  for (const Case& c : cases) {
    m->clear();
    KUTA::StrStream stream(KUTA::StrStream::inMemory, c.text);
    stream.nextToken();
    m->readAttributeList(stream);
    EXPECT_EQ(c.diagnostics, messages(*m)) << c.text;
    EXPECT_EQ(c.next, stream.getToken()) << c.text;
  }
  // After all cases, no attribute named Nothing exists, and Brief keeps "b".
  EXPECT_EQ(nullptr, m->getAttribute("Nothing"));
  EXPECT_EQ("b", textOf(m->getAttribute("Brief")));
}

// ---- experiment entries

TEST_F(ParserTest, ExperimentEntries) {
  // Each entry is a file-name text, an optional weight and an optional flag. It is stored as a
  // TEXT node with the flag on the left and the weight on the right: "run4.dat" 0 gives (null,0).
  Model* estimation = entity("Fit", Model::TYPE_ESTIMATION);
  struct Case {
    const char* text;
    const char* error;  // null when none
    const char* stored;  // shape of the stored entry, null when nothing is stored
  } cases[] = {
      {"\"run1.dat\" 0.5 \"fit\"", nullptr, "\"run1.dat\"(\"fit\",0.5r)"},
      {"\"run2.dat\" 1 \"test\";", nullptr, "\"run2.dat\"(\"test\",1)"},
      {"\"run3.dat\";", nullptr, "\"run3.dat\""},
      {"\"run4.dat\" 0;", nullptr, "\"run4.dat\"(null,0)"},
      {"\"run5.dat\" 1.5", "the weigth of a experiment must be a value between 0 and 1", "\"run5.dat\""},
      {"\"run6.dat\" \"fit\"", "the weigth of a experiment must be a valid number", "\"run6.dat\""},
      {"\"run7.dat\" 0.5 \"all\"", "the flag of a experiment must be 'test' or 'fit'", "\"run7.dat\"(null,0.5r)"},
      {"run8 0.5", "the experiment declaration must be a file name", nullptr},
  };
  for (const Case& c : cases) {
    estimation->clear();
    const auto before = estimation->experiments().size();
    KUTA::StrStream stream(KUTA::StrStream::inMemory, c.text);
    stream.nextToken();
    estimation->readExperiment(stream);
    const std::vector<std::string> found = messages(*estimation);
    // Only the last diagnostic is compared, since a faulty entry may report more than one.
    if (c.error) {
      ASSERT_FALSE(found.empty()) << c.text;
      EXPECT_EQ(std::string("2:1:") + c.error, found.back()) << c.text;
    } else {
      EXPECT_TRUE(found.empty()) << c.text << ": " << found.front();
    }
    // A weight outside 0..1, or one that is not a number, leaves the entry stored without it. A
    // bad flag keeps the weight but drops the flag. A name that is not a text stores nothing.
    if (c.stored) {
      ASSERT_EQ(before + 1, estimation->experiments().size()) << c.text;
      EXPECT_EQ(c.stored, shape(estimation->experiments().back().get(), estimation)) << c.text;
    } else {
      EXPECT_EQ(before, estimation->experiments().size()) << c.text;
    }
  }
  // A signed weight is no literal.
  estimation->clear();
  // The minus sign is a separate token, so "-0.5" counts as no valid number rather than a weight
  // out of range.
  KUTA::StrStream stream(KUTA::StrStream::inMemory, "\"run9.dat\" -0.5");
  stream.nextToken();
  estimation->readExperiment(stream);
  EXPECT_EQ("2:1:the weigth of a experiment must be a valid number", messages(*estimation).back());
}

}  // namespace
