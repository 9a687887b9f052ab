// The lexer of unit texts such as "kg*m^2/s^2".
#ifndef UNITS_MENSURA_LEXER_H
#define UNITS_MENSURA_LEXER_H

#include <istream>
#include <string>

#include <antlr/config.hpp>
#include <antlr/BitSet.hpp>
#include <antlr/CharScanner.hpp>
#include <antlr/InputBuffer.hpp>
#include <antlr/LexerSharedInputState.hpp>

#include "units/mensura_parser_token_types.h"

namespace Mensura {

// Splits a unit text into identifiers, numbers and operator tokens; blanks, tabs and line
// ends are skipped. The input is read as bytes: only ASCII letters make identifiers. An at
// sign ends the input (token type 1, its text "@"); nothing after it is read.
//
// Errors leave nextToken() as antlr::TokenStreamRecognitionException (a character with which
// no token begins, a number cut short, a carriage return without line feed), as
// antlr::TokenStreamIOException (a failure of the character input) or as
// antlr::TokenStreamException (any other failure of the character input).
class MensuraLexer : public antlr::CharScanner, public MensuraParserTokenTypes {
public:
  // Reads from the stream, which must outlive the lexer.
  explicit MensuraLexer(std::istream& in);
  explicit MensuraLexer(antlr::InputBuffer& ib);
  explicit MensuraLexer(const antlr::LexerSharedInputState& state);
  ~MensuraLexer() override;

  // The next token; type 1 at the end of the input or at an at sign.
  antlr::RefToken nextToken() override;
  bool getCaseSensitiveLiterals() const override { return true; }

private:
  // Each reads one token at the current character; mWS makes none.
  void mWS();
  void mID();
  void mNUM();
  void mExponent();
  void mSingle(int type);
  void mDigits();

  // The letters that begin the exponent of a number: D, E, d, e.
  static const antlr::BitSet exponentLetters;
};

}  // namespace Mensura

#endif  // UNITS_MENSURA_LEXER_H
