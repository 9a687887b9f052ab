// The scanner: token table of the lexical edge cases against a golden file.
#include "language/str_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "language/golden.h"
#include "tools/dump.h"

namespace {

using KUTA::StrStream;

// One named input for the golden table: the name labels its block in the dump, and the text is
// scanned from memory.
struct Case {
  const char* name;
  // This is a std::string rather than a const char* so that the NUL cases, built with an explicit
  // length of 7, keep every byte after the NUL.
  std::string text;
};

// Every case is scanned to its end; the golden file holds, per call, the line, the kind,
// the status and the token.
const Case kCases[] = {
    {"words and numbers", "x1 1x x.y .5 5. 1e-5 1E+5 1-5 2*x"},
    {"number ends", "3>=x 3.e2 1.5.3 7\"q\" 8@9 4'u' 6,2 1e5x 0x1F"},
    {"names that strtod reads", "inf nan -inf infinity NaN e5 _x"},
    {"operators", "a>=b 1<=x a==b c<>d e!=f g@h $[](),;:^/+-*=."},
    {"line comments", "x%comment\n10%comment\ny#c\r\nz"},
    {"block comments", "a %* one\n two *# b #* x *% c"},
    {"block opener inside a line comment", "a % text %* not a block\nb"},
    {"block comment ends the text", "a #* c *#"},
    {"quoted text over two lines", "s = \"one\ntwo\" t"},
    {"quotes of both kinds", "'kg/s' \"it's\" 'say \"hi\"' \"%no comment#\""},
    {"comment on the last line", "x\n% last line"},
    {"open double-quoted text", "a \"unterminated\nrest"},
    {"open single-quoted text", "b 'open"},
    {"only blanks and comments", " \t\n % c\n#*x*#  "},
    {"open block comment", "  %* never\nclosed\n"},
    {"NUL between tokens", std::string("a b\0c d", 7)},
    {"NUL inside a text", std::string("\"a\0b\" c", 7)},
    {"line breaks", "a\r\nb\rc\n\rd\n\ne"},
    {"control characters are word characters", "a\fb\vc d"},
    {"empty text", ""},
};

TEST(StrStream, TokenTableMatchesGolden) {
  std::ostringstream out;
  for (const Case& c : kCases) {
    // The header repeats the input through kutadump::escape, so each block in the golden file
    // shows which text produced the tokens below it.
    out << "== " << c.name << " [" << kutadump::escape(c.text) << "]\n";
    // Each case gets a fresh stream, so a status left by an open quote or block comment in one
    // case cannot carry into the next.
    StrStream stream(StrStream::inMemory, c.text);
    kutadump::dumpTokens(out, stream);
  }
  // The whole table is compared at once, so a change in any case's tokens shows up as a difference
  // in scanner_tokens.golden.
  expectMatchesGolden(out.str(), "scanner_tokens.golden");
}

TEST(StrStream, FreshStreamHasNoToken) {
  StrStream stream(StrStream::inMemory, "abc");
  EXPECT_EQ(stream.getLine(), 1);
  EXPECT_EQ(stream.getStatus(), StrStream::STATUS_OK);
  EXPECT_EQ(stream.getToken(), "");
  EXPECT_TRUE(stream.getFileName().empty());
  stream.nextToken();
  // tokenIs compares the whole token: neither the prefix "ab" nor the longer "abcd" matches "abc".
  EXPECT_TRUE(stream.tokenIs("abc"));
  EXPECT_FALSE(stream.tokenIs("ab"));
  EXPECT_FALSE(stream.tokenIs("abcd"));
}

TEST(StrStream, ReadsFileAndReportsMissingFile) {
  const std::string path = "scanner_input.ktl";
  {
    std::ofstream f(path, std::ios::binary);
    f << "Model Tank\r\n  V as Real;\r\nend\r\n";
  }
  StrStream stream(path);
  EXPECT_EQ(stream.getFileName(), path);
  EXPECT_EQ(stream.getStatus(), StrStream::STATUS_OK);
  std::string words;
  // The loop runs until the status leaves OK, and the end of the text is not OK, so no empty token
  // is appended after "end".
  for (stream.nextToken(); stream.getStatus() == StrStream::STATUS_OK; stream.nextToken()) {
    words += stream.getToken() + "@" + std::to_string(stream.getLine()) + " ";
  }
  // ";" is a token of its own even with no blank between it and "Real".
  EXPECT_EQ(words, "Model@1 Tank@1 V@2 as@2 Real@2 ;@2 end@3 ");
  std::remove(path.c_str());

  // A path that cannot be opened gives STATUS_NO_FILE at construction; nextToken keeps that status
  // and yields an empty token.
  StrStream missing("no_such_dir/no_such_file.ktl");
  EXPECT_EQ(missing.getStatus(), StrStream::STATUS_NO_FILE);
  missing.nextToken();
  EXPECT_EQ(missing.getStatus(), StrStream::STATUS_NO_FILE);
  EXPECT_EQ(missing.getToken(), "");
}

TEST(StrStream, StatusStaysOnceTheTextEnded) {
  StrStream stream(StrStream::inMemory, "a \"open");
  stream.nextToken();
  stream.nextToken();
  EXPECT_EQ(stream.getStatus(), StrStream::STATUS_OPEN_TEXT);
  // The first call gave "a". This unterminated text keeps its opening quote and runs to the end of
  // the input.
  EXPECT_EQ(stream.getToken(), "\"open");
  // Every later call keeps STATUS_OPEN_TEXT instead of switching to another end status, and gives
  // an empty token of kind TOKEN_WORD.
  for (int i = 0; i < 3; ++i) {
    stream.nextToken();
    EXPECT_EQ(stream.getStatus(), StrStream::STATUS_OPEN_TEXT);
    EXPECT_EQ(stream.getToken(), "");
    EXPECT_EQ(stream.getKind(), StrStream::TOKEN_WORD);
  }
}

}  // namespace
