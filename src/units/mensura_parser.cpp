// The parser of unit texts.
#include "units/mensura_parser.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include <antlr/MismatchedTokenException.hpp>
#include <antlr/NoViableAltException.hpp>
#include <antlr/SemanticException.hpp>
#include <antlr/Token.hpp>

#include "units/unit_table.h"

namespace Mensura {

namespace {

// The names that messages give the token types; the end of the input reads
// "a valid operator", as in "expecting a valid operator, found 's'".
const char* const tokenNames[] = {
    "<0>",  "a valid operator", "<2>",  "NULL_TREE_LOOKAHEAD", "ID",     "EQUAL",  "SEMI",  "PRIME", "STAR",
    "BAR",  "POW",              "NUM",  "LPAREN",              "RPAREN", "PLUS",   "MINUS", "WS",    nullptr};
constexpr int numTokens = 17;

// The "C" locale of the C library, made once, so that numbers convert the same whatever
// locale the process runs in.
class CLocale {
public:
  CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
  ~CLocale() {
    if (locale_) freelocale(locale_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  locale_t get() const { return locale_; }

private:
  locale_t locale_;
};

// A NUM token's text as a number; an exponent may be introduced by d or D as by e or E.
// Too large a number gives an infinity.
double toNumber(std::string text) {
  for (char& c : text)
    if (c == 'd' || c == 'D') c = 'e';
  static const CLocale cLocale;
  return strtod_l(text.c_str(), nullptr, cLocale.get());
}

// Refuses a result that no quantity can be measured in: a factor or an exponent that is
// infinite or not a number ("1e999*m", "m/0", "m^(1/0)").
void checkFinite(const Unit& u) {
  if (!std::isfinite(u.getFactor())) throw antlr::SemanticException("unit factor is not finite");
  for (const UnitTerm& t : u.getTerms())
    if (!std::isfinite(t.exponent))
      throw antlr::SemanticException(std::string("exponent of '") + baseUnitNames[t.base] + "' is not finite");
}

// Counts one level of parentheses for as long as it lives.
class NestingLevel {
public:
  explicit NestingLevel(int& level) : level_(level) {
    if (++level_ > MensuraParser::maxNesting) {
      --level_;
      throw antlr::SemanticException("parentheses nested too deeply (more than " +
                                     std::to_string(MensuraParser::maxNesting) + " levels)");
    }
  }
  ~NestingLevel() { --level_; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

private:
  int& level_;
};

// The operations on units name their results after their operands ("m*s", "m^2"). Nobody
// reads those names of a parse's intermediate results (the parse names its result after the
// whole text, a definition after its symbol), and carried along a long chain of operators
// they would grow with every step, making a long text cost time quadratic in its length.
void forgetComposedName(Unit& value) { value.setName(std::string()); }

}  // namespace

MensuraParser::MensuraParser(antlr::TokenStream& lexer) : antlr::LLkParser(lexer, 1) {}

MensuraParser::MensuraParser(antlr::TokenStream& lexer, int k) : antlr::LLkParser(lexer, k) {}

MensuraParser::MensuraParser(antlr::TokenBuffer& tokenBuf) : antlr::LLkParser(tokenBuf, 1) {}

MensuraParser::MensuraParser(antlr::TokenBuffer& tokenBuf, int k) : antlr::LLkParser(tokenBuf, k) {}

MensuraParser::MensuraParser(const antlr::ParserSharedInputState& state) : antlr::LLkParser(state, 1) {}

MensuraParser::~MensuraParser() = default;

const char* MensuraParser::getTokenName(int type) const {
  return type >= 0 && type < numTokens ? tokenNames[type] : nullptr;
}

const char* const* MensuraParser::getTokenNames() const { return tokenNames; }

int MensuraParser::getNumTokens() const { return numTokens; }

// unit : ( term | PRIME term PRIME | /* nothing */ ) EOF ;
Unit MensuraParser::unit() {
  Unit value = unitBody(antlr::Token::EOF_TYPE);
  match(antlr::Token::EOF_TYPE);
  checkFinite(value);
  return value;
}

Unit MensuraParser::unitBody(int follow) {
  switch (LA(1)) {
    case ID:
    case NUM:
    case LPAREN:
      return term();
    case PRIME: {
      match(PRIME);
      Unit value = term();
      match(PRIME);
      return value;
    }
    default:
      if (LA(1) == follow) return Unit();
      throw antlr::NoViableAltException(LT(1), getFilename());
  }
}

// term : factor ( ( STAR | BAR ) factor )* ;
Unit MensuraParser::term() {
  Unit value = factor();
  for (;;) {
    if (LA(1) == STAR) {
      match(STAR);
      Unit right = factor();
      value = value * right;
    } else if (LA(1) == BAR) {
      match(BAR);
      Unit right = factor();
      value = value / right;
    } else {
      return value;
    }
    forgetComposedName(value);
  }
}

// factor : atom ( POW atom )* ;   the exponent must be dimensionless
Unit MensuraParser::factor() {
  Unit value = atom();
  while (LA(1) == POW) {
    match(POW);
    Unit exponent = atom();
    if (!exponent.isDimensionless()) throw antlr::SemanticException("non-dimensionless potency");
    value = pow(value, exponent.getFactor());
    forgetComposedName(value);
  }
  return value;
}

// atom : NUM | LPAREN term RPAREN | ID ;
Unit MensuraParser::atom() {
  switch (LA(1)) {
    case NUM: {
      const std::string text = LT(1)->getText();
      match(NUM);
      Unit value;
      value = toNumber(text);
      return value;
    }
    case LPAREN: {
      match(LPAREN);
      NestingLevel level(nesting_);
      Unit value = term();
      match(RPAREN);
      return value;
    }
    case ID: {
      const std::string name = LT(1)->getText();
      match(ID);
      const Unit* entry = table_ ? table_->find(name) : nullptr;
      if (!entry) throw antlr::SemanticException("unknown identifier '" + name + "'");
      return *entry;
    }
    default:
      throw antlr::NoViableAltException(LT(1), getFilename());
  }
}

// definition : ID EQUAL ( term | PRIME term PRIME | /* nothing */ ) SEMI ;
Unit MensuraParser::definition() {
  const std::string name = LT(1)->getText();
  match(ID);
  match(EQUAL);
  Unit value = unitBody(SEMI);
  match(SEMI);
  checkFinite(value);
  if (writableTable_) writableTable_->add(name, value);
  return value;
}

}  // namespace Mensura
