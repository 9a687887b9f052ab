// The unit grammar: lexer, parser and UnitTable::parse.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "units/mensura_lexer.h"
#include "units/mensura_parser.h"
#include "units/unit_table.h"

namespace {

using Mensura::Unit;
using Mensura::UnitTable;

// Built once on first call and shared by every test in this file; being const, no test can change
// the entries that parse looks names up in.
const UnitTable& table() {
  static const UnitTable t;
  return t;
}

// One expected outcome for a parse. For failure cases the factor and dimension are never read,
// which is why they are written as 0 and nullptr.
struct Case {
  std::string text;
  std::string error;      // empty: the text must parse
  double factor;          // of a valid result
  const char* dimension;  // of a valid result
};

// Names a case by its text, with bytes outside printable ASCII as \xNN.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  // Prints the case for GoogleTest's parameter output. A byte outside 0x20..0x7E is written as \x
  // and two uppercase hex digits, high half from ch >> 4 and low half from ch & 15, so 0x7f shows
  // as \x7F. Reading through unsigned char keeps bytes above 0x7F non-negative, so both indexes
  // stay within 0..15.
  out << '"';
  for (unsigned char ch : c.text) {
    if (ch >= 0x20 && ch < 0x7f) {
      out << ch;
    } else {
      const char* digits = "0123456789ABCDEF";
      out << "\\x" << digits[ch >> 4] << digits[ch & 15];
    }
  }
  return out << '"';
}

class ParseTest : public ::testing::TestWithParam<Case> {};

// The result is named after its input text whether or not the parse succeeds.
TEST_P(ParseTest, GivesUnitOrError) {
  const Case& c = GetParam();
  const Unit u = table().parse(c.text);
  EXPECT_EQ(u.getName(), c.text);
  if (c.error.empty()) {
    EXPECT_TRUE(u.isValid()) << u.getError();
    // The tolerance is relative to the expected factor. For "1e-999*m", where the expected factor
    // is 0, the tolerance is 0 too, so the underflowed factor must be exactly zero.
    EXPECT_NEAR(u.getFactor(), c.factor, 1e-12 * std::fabs(c.factor));
    EXPECT_EQ(u.getDimensionText(), c.dimension);
  } else {
    // A failed parse is dimensionless with factor 1 and says why.
    EXPECT_EQ(u.getError(), c.error);
    EXPECT_TRUE(u.getTerms().empty());
    EXPECT_EQ(u.getFactor(), 1.0);
  }
  // The const char* overload stops at the first NUL byte, so it is checked only when the text has
  // none. Through it, "m\0s" would read as just "m" and would parse.
  if (c.text.find('\0') == std::string::npos) {
    EXPECT_EQ(table().parse(c.text.c_str()).getError(), u.getError());
  }
}

// The dimension text of a unit without terms.
const char* const kDimensionless = "dimensionless";

// "m^2^3" giving m^6 shows that ^ groups from the left: (m^2)^3 and not m^(2^3) = m^8. The lexer
// gives '@' as the end-of-input token, so whatever follows it is never read ("kg@junk" is kg).
// "1e-999" underflows to a zero factor and stays valid, while "1e999" below is refused. A zero
// exponent, as in m^(0*1), cancels its term.
INSTANTIATE_TEST_SUITE_P(Valid, ParseTest, ::testing::Values(
    Case{"", "", 1, kDimensionless},
    Case{" \t\n\r\n ", "", 1, kDimensionless},
    Case{"m", "", 1, "m"},
    Case{"kJ/kmol/K", "", 1, "m^2*kg/s^2/K/mol"},
    Case{"kg/m/s^2", "", 1, "kg/m/s^2"},
    Case{"kg*m^2/s^2", "", 1, "m^2*kg/s^2"},
    Case{"1/s", "", 1, "1/s"},
    Case{"10*mm", "", 0.01, "m"},
    Case{"24*h", "", 86400, "s"},
    Case{"m^2^3", "", 1, "m^6"},
    Case{"m^0.5", "", 1, "m^0.5"},
    Case{"m^(1/2)", "", 1, "m^0.5"},
    Case{"m^(2*3)", "", 1, "m^6"},
    Case{"m^(m/m)", "", 1, "m"},
    Case{"cm^2", "", 1e-4, "m^2"},
    Case{"2.5D-3", "", 0.0025, kDimensionless},
    Case{"2d2", "", 200, kDimensionless},
    Case{"1E+3*m", "", 1000, "m"},
    Case{".5", "", 0.5, kDimensionless},
    Case{".5e1", "", 5, kDimensionless},
    Case{"5.", "", 5, kDimensionless},
    Case{"1e-999*m", "", 0, "m"},
    Case{"'m/s'", "", 1, "m/s"},
    Case{" ' m / s ' ", "", 1, "m/s"},
    Case{"kg@junk", "", 1, "kg"},
    Case{"kg @ (((", "", 1, "kg"},
    Case{"@", "", 1, kDimensionless},
    Case{"m\r\n*\ts", "", 1, "m*s"},
    Case{"(((m)))*(s)", "", 1, "m*s"},
    Case{"US$/3.05", "", 1 / 3.05, "US$"},
    Case{"m*m^(0*1)/m", "", 1, kDimensionless}));

// Two operands with no operator between them report the token name "a valid operator". There is no
// unary minus, so "s^-1" and "-m" fail. A CR must be followed by LF. An exponent written with e or
// d needs digits. An exponent must be dimensionless, so m^deg fails because deg carries rad.
// Unlike Unit's own m / 0.0, a parse whose factor or exponent is not finite is refused.
INSTANTIATE_TEST_SUITE_P(Failures, ParseTest, ::testing::Values(
    Case{"m s", "expecting a valid operator, found 's'", 0, nullptr},
    Case{"10mm", "expecting a valid operator, found 'mm'", 0, nullptr},
    Case{"24h", "expecting a valid operator, found 'h'", 0, nullptr},
    Case{"m)", "expecting a valid operator, found ')'", 0, nullptr},
    Case{"m=s", "expecting a valid operator, found '='", 0, nullptr},
    Case{"m+s", "expecting a valid operator, found '+'", 0, nullptr},
    Case{"'m/s'm", "expecting a valid operator, found 'm'", 0, nullptr},
    Case{"m2", "unknown identifier 'm2'", 0, nullptr},
    Case{"KG", "unknown identifier 'KG'", 0, nullptr},
    Case{"R$*_x", "unknown identifier '_x'", 0, nullptr},
    Case{"*m", "unexpected token: *", 0, nullptr},
    Case{"^m", "unexpected token: ^", 0, nullptr},
    Case{";", "unexpected token: ;", 0, nullptr},
    Case{"s^-1", "unexpected token: -", 0, nullptr},
    Case{"-m", "unexpected token: -", 0, nullptr},
    Case{"''", "unexpected token: '", 0, nullptr},
    Case{"m*", "unexpected end of file", 0, nullptr},
    Case{"m^", "unexpected end of file", 0, nullptr},
    Case{"m*@s", "unexpected end of file", 0, nullptr},
    Case{"(m", "expecting RPAREN, found ''", 0, nullptr},
    Case{"(m@", "expecting RPAREN, found '@'", 0, nullptr},
    Case{"m^(2", "expecting RPAREN, found ''", 0, nullptr},
    Case{"'m/s", "expecting PRIME, found ''", 0, nullptr},
    Case{"m^m", "non-dimensionless potency", 0, nullptr},
    Case{"m^deg", "non-dimensionless potency", 0, nullptr},
    Case{"m%", "unexpected char: '%'", 0, nullptr},
    Case{"m~s", "unexpected char: '~'", 0, nullptr},
    Case{"\xC5", "unexpected char: 0xC5", 0, nullptr},
    Case{"10*\xB5m", "unexpected char: 0xB5", 0, nullptr},
    Case{"m\x01", "unexpected char: 0x01", 0, nullptr},
    Case{"m\x7f", "unexpected char: 0x7F", 0, nullptr},
    Case{std::string("m\0s", 3), "unexpected char: 0x00", 0, nullptr},
    Case{"1e", "unexpected char: EOF", 0, nullptr},
    Case{"1d", "unexpected char: EOF", 0, nullptr},
    Case{"1e+", "unexpected char: EOF", 0, nullptr},
    Case{"1ex", "unexpected char: 'x'", 0, nullptr},
    Case{".x", "unexpected char: 'x'", 0, nullptr},
    Case{".", "unexpected char: EOF", 0, nullptr},
    Case{"m\rs", "expecting '0x0A', found ''s''", 0, nullptr},
    Case{"m\r", "expecting '0x0A', found 'EOF'", 0, nullptr},
    // Results that no quantity can be measured in are refused.
    Case{"1e999*m", "unit factor is not finite", 0, nullptr},
    Case{"m/0", "unit factor is not finite", 0, nullptr},
    Case{"0/0", "unit factor is not finite", 0, nullptr},
    Case{"m^(1/0)", "exponent of 'm' is not finite", 0, nullptr},
    Case{"s^(0/0)", "exponent of 's' is not finite", 0, nullptr}));

TEST(Parse, ParenthesesNestedTooDeeplyAreRefused) {
  // Exactly maxNesting levels parse; one level more is refused.
  const int limit = Mensura::MensuraParser::maxNesting;
  const std::string deepest = std::string(limit, '(') + "m" + std::string(limit, ')');
  EXPECT_TRUE(table().parse(deepest).isValid());
  const std::string message = "parentheses nested too deeply (more than " + std::to_string(limit) + " levels)";
  const std::string tooDeep = "(" + deepest + ")";
  EXPECT_EQ(table().parse(tooDeep).getError(), message);
  // Far beyond the limit the parse still ends with the error, not with the stack.
  const Unit huge = table().parse(std::string(1000000, '('));
  EXPECT_EQ(huge.getError(), message);
  // Parentheses inside an exponent count toward the same limit.
  EXPECT_EQ(table().parse("m^" + tooDeep).getError(), message);
}

// A long text is read in time proportional to its length, however many operators it chains.
TEST(Parse, LongChainsOfOperatorsParse) {
  // The products text is m followed by 20000 copies of "*s/s"; every s cancels, so the dimension
  // is m with factor 1. The powers text stays s because each ^1 is applied to the result so far.
  std::string products = "m";
  std::string powers = "s";
  for (int i = 0; i < 20000; ++i) {
    products += "*s/s";
    powers += "^1";
  }
  for (const std::string& text : {products, powers}) {
    const Unit u = table().parse(text);
    EXPECT_TRUE(u.isValid()) << u.getError();
    EXPECT_EQ(u.getName(), text);
    EXPECT_EQ(u.getFactor(), 1.0);
  }
  EXPECT_EQ(table().parse(products).getDimensionText(), "m");
  EXPECT_EQ(table().parse(powers).getDimensionText(), "s");
}

TEST(Parse, KeepsTheEntryNameOutOfTheResultAndIsEqualToTheEntry) {
  // Parsing a single symbol gives a writable unit with the entry's factor and terms.
  const Unit parsed = table().parse("in");
  const Unit* entry = table().find("in");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(parsed.getFactor(), entry->getFactor());
  EXPECT_EQ(parsed.getTerms(), entry->getTerms());
  EXPECT_FALSE(parsed.isReadOnly());
}

TEST(Lexer, TokensOfAText) {
  // "$x" lexes as one ID, which is how symbols such as US$ and R$ can be written. The '@' token
  // ends the stream, so "ignored" is never reached.
  std::istringstream in("kg_2 = 1.5e+3 ; ' * / ^ ( ) + - $x @ ignored");
  Mensura::MensuraLexer lexer(in);
  using T = Mensura::MensuraParserTokenTypes;
  const struct {
    int type;
    const char* text;
  } expected[] = {{T::ID, "kg_2"}, {T::EQUAL, "="}, {T::NUM, "1.5e+3"}, {T::SEMI, ";"},   {T::PRIME, "'"},
                  {T::STAR, "*"},  {T::BAR, "/"},   {T::POW, "^"},      {T::LPAREN, "("}, {T::RPAREN, ")"},
                  {T::PLUS, "+"},  {T::MINUS, "-"}, {T::ID, "$x"},      {T::EOF_, "@"}};
  for (const auto& e : expected) {
    antlr::RefToken token = lexer.nextToken();
    EXPECT_EQ(token->getType(), e.type) << e.text;
    EXPECT_EQ(token->getText(), e.text);
  }
  // Case-sensitive literals agree with "KG" being an unknown identifier.
  EXPECT_TRUE(lexer.getCaseSensitiveLiterals());
}

TEST(Parser, TokenNames) {
  std::istringstream in("");
  Mensura::MensuraLexer lexer(in);
  Mensura::MensuraParser parser(lexer);
  // Index 1's name is the text that appears in "expecting a valid operator" errors.
  const char* names[] = {"<0>",  "a valid operator", "<2>",   "NULL_TREE_LOOKAHEAD", "ID",   "EQUAL",
                         "SEMI", "PRIME",            "STAR",  "BAR",                 "POW",  "NUM",
                         "LPAREN", "RPAREN",         "PLUS",  "MINUS",               "WS"};
  ASSERT_EQ(parser.getNumTokens(), 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_STREQ(parser.getTokenName(i), names[i]);
    EXPECT_STREQ(parser.getTokenNames()[i], names[i]);
  }
  // The name array ends with nullptr at index 17, and getTokenName returns nullptr for 17 and for
  // -1.
  EXPECT_EQ(parser.getTokenNames()[17], nullptr);
  EXPECT_EQ(parser.getTokenName(17), nullptr);
  EXPECT_EQ(parser.getTokenName(-1), nullptr);
  // No rule has run, so no tree exists.
  EXPECT_FALSE(parser.getAST());
}

// Each text is run as a "name = unit ;" definition into a scratch table, leaving the shared one
// untouched. The second x replaces the first, so the size grows by 2 and not 3. "y = ;" has an
// empty unit, so y becomes dimensionless.
TEST(Parser, DefinitionAddsOrReplacesAnEntry) {
  UnitTable scratch;
  const std::size_t before = scratch.size();
  for (const char* text : {"x = 2*m;", "x = '3*s';", "y = ;"}) {
    std::istringstream in(text);
    Mensura::MensuraLexer lexer(in);
    Mensura::MensuraParser parser(lexer);
    parser.setWritableTable(&scratch);
    parser.definition();
  }
  ASSERT_EQ(scratch.size(), before + 2);
  ASSERT_NE(scratch.find("y"), nullptr);
  EXPECT_TRUE(scratch.find("y")->isDimensionless());
  const Unit* x = scratch.find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->getFactor(), 3.0);
  EXPECT_EQ(x->getDimensionText(), "s");
  // x is now 3 s, so x/s has factor 3.
  EXPECT_EQ(scratch.parse("x/s").getFactor(), 3.0);
}

}  // namespace
