// The lexer of unit texts.
#include "units/mensura_lexer.h"

#include <cstdio>

#include <antlr/CharBuffer.hpp>
#include <antlr/CharStreamException.hpp>
#include <antlr/CharStreamIOException.hpp>
#include <antlr/MismatchedCharException.hpp>
#include <antlr/NoViableAltForCharException.hpp>
#include <antlr/RecognitionException.hpp>
#include <antlr/Token.hpp>
#include <antlr/TokenStreamException.hpp>
#include <antlr/TokenStreamIOException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

namespace Mensura {

namespace {

// A character as error messages show it: in single quotes when it is printable ASCII, "EOF"
// at the end of the input, otherwise "0x" and two upper-case hexadecimal digits. The test
// does not consult the locale, so a byte above 127 always reads as its code.
std::string charName(int c) {
  if (c == antlr::CharScanner::EOF_CHAR) return "EOF";
  if (c >= 0x20 && c <= 0x7e) return std::string("'") + static_cast<char>(c) + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(c) & 0xffu);
  return code;
}

// No token begins with this character, or a number ends early: "unexpected char: 'x'".
class UnexpectedCharException : public antlr::NoViableAltForCharException {
public:
  UnexpectedCharException(int c, antlr::CharScanner* scanner) : antlr::NoViableAltForCharException(c, scanner) {}
  std::string getMessage() const override { return "unexpected char: " + charName(foundChar); }
};

// A carriage return not followed by a line feed, worded as the runtime words a mismatched
// character: "expecting '0x0A', found ''x''".
class MissingLineFeedException : public antlr::MismatchedCharException {
public:
  MissingLineFeedException(int c, antlr::CharScanner* scanner)
      : antlr::MismatchedCharException(c, '\n', false, scanner) {}
  std::string getMessage() const override {
    return "expecting '" + charName(expecting) + "', found '" + charName(foundChar) + "'";
  }
};

antlr::BitSet makeExponentLetters() {
  antlr::BitSet letters(256);
  for (char c : {'D', 'E', 'd', 'e'}) letters.add(static_cast<unsigned char>(c));
  return letters;
}

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

const antlr::BitSet MensuraLexer::exponentLetters = makeExponentLetters();

MensuraLexer::MensuraLexer(std::istream& in) : antlr::CharScanner(new antlr::CharBuffer(in), true) {}

MensuraLexer::MensuraLexer(antlr::InputBuffer& ib) : antlr::CharScanner(ib, true) {}

MensuraLexer::MensuraLexer(const antlr::LexerSharedInputState& state) : antlr::CharScanner(state, true) {}

MensuraLexer::~MensuraLexer() = default;

antlr::RefToken MensuraLexer::nextToken() {
  for (;;) {
    resetText();
    _returnToken = antlr::nullToken;
    try {
      const int c = LA(1);
      switch (c) {
        case '\t': case '\n': case '\r': case ' ':
          mWS();
          continue;
        case '.': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          mNUM();
          break;
        case '\'': mSingle(PRIME); break;
        case '=': mSingle(EQUAL); break;
        case ';': mSingle(SEMI); break;
        case '*': mSingle(STAR); break;
        case '/': mSingle(BAR); break;
        case '^': mSingle(POW); break;
        case '(': mSingle(LPAREN); break;
        case ')': mSingle(RPAREN); break;
        case '+': mSingle(PLUS); break;
        case '-': mSingle(MINUS); break;
        case '@': mSingle(antlr::Token::EOF_TYPE); break;
        default:
          if (isLetter(c)) {
            mID();
          } else if (c == EOF_CHAR) {
            uponEOF();
            _returnToken = makeToken(antlr::Token::EOF_TYPE);
          } else {
            throw UnexpectedCharException(c, this);
          }
      }
      return _returnToken;
    } catch (antlr::RecognitionException& e) {
      throw antlr::TokenStreamRecognitionException(e);
    } catch (antlr::CharStreamIOException& e) {
      throw antlr::TokenStreamIOException(e.io);
    } catch (antlr::CharStreamException& e) {
      throw antlr::TokenStreamException(e.getMessage());
    }
  }
}

// WS : ' ' | '\t' | '\n' | '\r' '\n' ;   (skipped)
void MensuraLexer::mWS() {
  if (LA(1) == '\r') {
    match('\r');
    if (LA(1) != '\n') throw MissingLineFeedException(LA(1), this);
    match('\n');
    newline();
  } else if (LA(1) == '\n') {
    match('\n');
    newline();
  } else {
    consume();
  }
}

// ID : ('$'|'_'|'A'..'Z'|'a'..'z') ('$'|'_'|'A'..'Z'|'a'..'z'|'0'..'9')* ;
void MensuraLexer::mID() {
  consume();
  while (isLetter(LA(1)) || isDigit(LA(1))) consume();
  _returnToken = makeToken(ID);
  _returnToken->setText(text);
}

// NUM : '.' ('0'..'9')+ (EXPONENT)?
//     | ('0'..'9')+ ('.' ('0'..'9')*)? (EXPONENT)? ;
void MensuraLexer::mNUM() {
  if (LA(1) == '.') {
    match('.');
    mDigits();
  } else {
    mDigits();
    if (LA(1) == '.') {
      match('.');
      while (isDigit(LA(1))) consume();
    }
  }
  const int c = LA(1);
  if (c >= 0 && exponentLetters.member(static_cast<unsigned>(c))) mExponent();
  _returnToken = makeToken(NUM);
  _returnToken->setText(text);
}

// EXPONENT : ('D'|'E'|'d'|'e') ('+'|'-')? ('0'..'9')+ ;
void MensuraLexer::mExponent() {
  consume();
  if (LA(1) == '+' || LA(1) == '-') consume();
  mDigits();
}

// ('0'..'9')+
void MensuraLexer::mDigits() {
  if (!isDigit(LA(1))) throw UnexpectedCharException(LA(1), this);
  while (isDigit(LA(1))) consume();
}

void MensuraLexer::mSingle(int type) {
  consume();
  _returnToken = makeToken(type);
  _returnToken->setText(text);
}

}  // namespace Mensura
