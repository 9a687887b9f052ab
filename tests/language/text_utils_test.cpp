// Character classes, number conversions, quote removal and the older text helpers.
#include "language/text_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// All 256 byte values are checked against the classes written out here, including chars above 127,
// which are negative where char is signed.
TEST(TextUtils, CharacterClasses) {
  const std::string operators = "+-*/^=:.)([]<>$,;";
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    bool isOperator = c != '\0' && operators.find(c) != std::string::npos;
    // Streaming i makes a failure name the byte value.
    EXPECT_EQ(KUTA::isOperatorChar(c), isOperator) << i;
    EXPECT_EQ(KUTA::isDigitChar(c), c >= '0' && c <= '9') << i;
    EXPECT_EQ(KUTA::isBlankChar(c), c == '\t' || c == ' ' || c == '\n' || c == '\r') << i;
  }
  EXPECT_FALSE(KUTA::isOperatorChar('@'));
  // Only >= and <= count, and text after the two characters is allowed; "==", "<>", "!=" and a
  // lone ">" do not.
  EXPECT_TRUE(KUTA::isTwoCharOperator(">=x"));
  EXPECT_TRUE(KUTA::isTwoCharOperator("<="));
  EXPECT_FALSE(KUTA::isTwoCharOperator("=="));
  EXPECT_FALSE(KUTA::isTwoCharOperator("<>"));
  EXPECT_FALSE(KUTA::isTwoCharOperator("!="));
  EXPECT_FALSE(KUTA::isTwoCharOperator(">"));
}

// A conversion of text either succeeds with value or fails and leaves the output alone.
template <class T>
struct Conversion {
  const char* text;
  // ok is the expected return value; value is compared only when ok is true.
  bool ok;
  T value;
};

template <class T>
void expectConversions(bool (*parse)(const std::string&, T*), const std::vector<Conversion<T>>& cases) {
  for (const Conversion<T>& c : cases) {
    // -99 marks the output as untouched: after a failed parse v must still hold it, so a parser
    // that writes a partial result on failure fails the check.
    T v = -99;
    EXPECT_EQ(parse(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
  }
}

TEST(TextUtils, ParseLong) {
  // A leading 0 reads as octal and 0x as hex, so "017" gives 15 and "08" fails. Empty text
  // succeeds with 0, and any trailing character, even a blank, fails.
  expectConversions<long>(KUTA::parseLong, {
      {"42", true, 42},   {"-7", true, -7},  {"017", true, 15}, {"0x1F", true, 31}, {"", true, 0},
      {"1.5", false, 0},  {"12a", false, 0}, {"inf", false, 0}, {"08", false, 0},   {"1 ", false, 0},
  });
}

TEST(TextUtils, ParseDoubleReadsOnlyNumbersWrittenInDigits) {
  // Only numbers written in digits pass: inf and nan fail in every spelling and sign, an exponent
  // needs digits ("1e" fails), and "1-5" fails instead of reading 1. Empty text succeeds with 0,
  // as in parseLong.
  expectConversions<double>(KUTA::parseDouble, {
      {"1.5", true, 1.5},     {".5", true, 0.5},       {"5.", true, 5.0},     {"1e-5", true, 1e-5},
      {"1E+5", true, 1e5},    {"-2.5e3", true, -2500}, {"+3", true, 3},       {"", true, 0},
      {"1.5x", false, 0},     {"inf", false, 0},       {"nan", false, 0},     {"-inf", false, 0},
      {"INFINITY", false, 0}, {"NaN", false, 0},       {"e5", false, 0},      {".", false, 0},
      {"1e", false, 0},       {"-", false, 0},         {"10%c", false, 0},    {"1-5", false, 0},
  });
}

TEST(TextUtils, Unquote) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;
  } cases[] = {
      {"\"abc\"", true, "abc"}, {"'kg/s'", true, "kg/s"}, {"\"\"", true, ""},       {"\"", true, ""},
      {"'", true, ""},          {"\"abc'", false, "\"abc'"}, {"abc", false, "abc"}, {"", false, ""},
      {"'a\"", false, "'a\""},
  };
  // A matching pair of either quote kind is stripped, and a lone quote counts as both ends, giving
  // "". Mismatched or missing quotes return false and leave the text as it was.
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(KUTA::unquote(s), c.ok) << c.text;
    EXPECT_EQ(s, c.result) << c.text;
  }
}

// A text repeated in a message is cut after kMaxEchoed bytes, or before a UTF-8 character
// that would straddle that point, and marked with "...".
TEST(TextUtils, EchoedTextIsCut) {
  const size_t n = KUTA::kMaxEchoed;
  const std::string a(n, 'a'), e = "\xc3\xa9";  // U+00E9, two bytes
  struct Case {
    std::string text, result;
  } const cases[] = {
      {"", ""},
      {a, a},
      {a + "b", a + "..."},
      {std::string(n - 1, 'a') + e, std::string(n - 1, 'a') + "..."},
      {std::string(n - 2, 'a') + e + "b", std::string(n - 2, 'a') + e + "..."},
      {std::string(1000000, 'x'), std::string(n, 'x') + "..."},
  };
  // With n-1 a's the two-byte character fills bytes n and n+1, straddling the limit, so the cut
  // falls before it. With n-2 a's it ends exactly at n, so it is kept and the "b" after it is cut.
  for (const Case& c : cases) EXPECT_EQ(KUTA::echoed(c.text), c.result) << c.text.size();
}

TEST(TextUtils, FindCharacters) {
  int p = -1;
  // Positions are zero-based: in "a.b.c" the first '.' is at 1 and the last at 3.
  EXPECT_TRUE(KUTA::findFirstChar("a.b.c", ".", &p));
  EXPECT_EQ(p, 1);
  EXPECT_TRUE(KUTA::findLastChar("a.b.c", ".", &p));
  EXPECT_EQ(p, 3);
  EXPECT_TRUE(KUTA::findLastChar("xabc", "x", &p));
  EXPECT_EQ(p, 0);
  EXPECT_FALSE(KUTA::findFirstChar("abc", "x", &p));
  EXPECT_FALSE(KUTA::findLastChar("", "x", &p));

  // Commas inside the pair (2, 6) are skipped.
  const std::string text = "a,(b,c),d";
  unsigned q = 99;
  // A skipped range runs from its start position up to, but not including, its end. {2} to {7}
  // covers indices 2 to 6 of "a,(b,c),d", so the comma at 4 is hidden and those at 1 and 7 stay
  // visible.
  EXPECT_TRUE(KUTA::findFirstCharOutside(text, ",", {2}, {7}, &q));
  EXPECT_EQ(q, 1u);
  EXPECT_TRUE(KUTA::findLastCharOutside(text, ",", {2}, {7}, &q));
  EXPECT_EQ(q, 7u);
  EXPECT_TRUE(KUTA::findFirstCharOutside("(b,c),d", ",", {0}, {4}, &q));
  EXPECT_EQ(q, 5u);
  // With no ranges this is a plain search, and the last comma is at 7.
  EXPECT_TRUE(KUTA::findLastCharOutside(text, ",", {}, {}, &q));
  EXPECT_EQ(q, 7u);
  // The range 0 to 2 hides the only comma in "(,)".
  EXPECT_FALSE(KUTA::findFirstCharOutside("(,)", ",", {0}, {2}, &q));
}

TEST(TextUtils, SmallTextHelpers) {
  EXPECT_TRUE(KUTA::isNotCarriageReturn('\n'));
  EXPECT_FALSE(KUTA::isNotCarriageReturn('\r'));
  std::string q1 = "\"a", q2 = "a\"", q3 = "a", q4;
  // A double quote at either end is enough, and empty text is not quoted.
  EXPECT_TRUE(KUTA::isQuoted(q1));
  EXPECT_TRUE(KUTA::isQuoted(q2));
  EXPECT_FALSE(KUTA::isQuoted(q3));
  EXPECT_FALSE(KUTA::isQuoted(q4));

  // Leading \t\n\r and spaces are removed, yet "a\n" comes back unchanged, so a newline right
  // after the text is kept.
  EXPECT_EQ(KUTA::trim("\t\n\r  a b \t "), "a b");
  EXPECT_EQ(KUTA::trim("a\n"), "a\n");
  EXPECT_EQ(KUTA::trim(" \t\r\n "), "");
  EXPECT_EQ(KUTA::trim(""), "");
  // The text is cut at the first '#', and the blank before it is kept.
  EXPECT_EQ(KUTA::stripComment("a = 1 # note # more"), "a = 1 ");
  EXPECT_EQ(KUTA::stripComment("plain"), "plain");

  // isSeparator takes a pointer and tests the character it points at: every operator character
  // counts, while letters and '@' do not.
  for (char c : std::string("+-*/^=:.)([]<>$,;")) EXPECT_TRUE(KUTA::isSeparator(&c));
  const char* words[] = {"a", "s", "t", "@"};
  for (const char* w : words) EXPECT_FALSE(KUTA::isSeparator(w));

  std::string left, right;
  // Both sides are trimmed around the keyword, which may be bounded by spaces or tabs.
  EXPECT_TRUE(KUTA::splitAtKeyword(" x as Real ", "as", left, right));
  EXPECT_EQ(left, "x");
  EXPECT_EQ(right, "Real");
  EXPECT_TRUE(KUTA::splitAtKeyword("1\tto\t5", "to", left, right));
  EXPECT_EQ(left, "1");
  EXPECT_EQ(right, "5");
  // The "as" inside "alias" is not a keyword: the trimmed text goes to left, right is empty, and
  // the call still returns true.
  EXPECT_TRUE(KUTA::splitAtKeyword(" alias ", "as", left, right));
  EXPECT_EQ(left, "alias");
  EXPECT_EQ(right, "");
  EXPECT_FALSE(KUTA::splitAtKeyword("x as  ", "as", left, right) && !right.empty());
  EXPECT_FALSE(KUTA::splitAtKeyword("", "as", left, right));
}

TEST(TextUtils, ReadUntil) {
  const char* text = "a\tb # c; d\ne;f";
  int start = 0, position = -1, lines = 0;
  // The ';' at index 7 lies in the "# c; d" comment, which is dropped up to its newline; the tab
  // comes back as two blanks, and reading stops at the ';' at index 12, after one line break.
  EXPECT_EQ(KUTA::readUntil(text, ';', &start, &position, &lines), "a  b \ne");
  EXPECT_EQ(position, 12);
  EXPECT_EQ(lines, 1);
  start = 13;
  // Reading resumes after the ';' and "f" runs to the end; position 14 is the length of the text.
  EXPECT_EQ(KUTA::readUntil(text, ';', &start, &position, &lines), "f");
  EXPECT_EQ(position, 14);
}

TEST(TextUtils, OlderStreamReaders) {
  std::istringstream in("x1=-2.5e-3 # note\n\"a b\"+.5 -y\tz");
  int lines = 0;
  std::vector<std::string> tokens;
  std::string token;
  // The loop stops on an empty token. A sign joins the number that follows it ("-2.5e-3", "+.5")
  // but not a name ("-", "y"), quoted text stays whole with its quotes, and "# note" is dropped.
  for (KUTA::readToken(in, &lines, token); !token.empty(); KUTA::readToken(in, &lines, token)) {
    tokens.push_back(token);
  }
  const std::vector<std::string> expected = {"x1", "=", "-2.5e-3", "\"a b\"", "+.5", "-", "y", "z"};
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(lines, 1);

  std::istringstream st("Model Tank # c\n  a = b * c;\"q x\" end");
  lines = 0;
  std::vector<std::string> units;
  // "Model" and "Tank" come back apart while "a = b * c" comes back joined as "a=b*c", ";" is a
  // unit of its own, and quoted text stays whole.
  for (std::string u = KUTA::readStatement(st, &lines); !u.empty(); u = KUTA::readStatement(st, &lines)) {
    units.push_back(u);
  }
  const std::vector<std::string> expectedUnits = {"Model", "Tank", "a=b*c", ";", "\"q x\"", "end"};
  EXPECT_EQ(units, expectedUnits);
  EXPECT_EQ(lines, 1);
}

TEST(TextUtils, OpenInDirectories) {
  {
    std::ofstream f("found_here.ktl");
    f << "x";
  }
  std::ifstream stream;
  std::string name = "found_here";
  // Directories are tried in order: "ignored" does not hold the file, "." does, and name gets the
  // extension appended.
  EXPECT_TRUE(KUTA::openInDirectories({"ignored", "."}, name, ".ktl", stream));
  EXPECT_EQ(name, "found_here.ktl");
  stream.close();
  name = "absent";
  EXPECT_FALSE(KUTA::openInDirectories({"", "."}, name, ".ktl", stream));
  // On failure name keeps its value.
  EXPECT_EQ(name, "absent");
  std::remove("found_here.ktl");
}

}  // namespace
