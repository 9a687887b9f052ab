// The parser of unit texts: computes the unit while it parses.
#ifndef UNITS_MENSURA_PARSER_H
#define UNITS_MENSURA_PARSER_H

#include <antlr/config.hpp>
#include <antlr/AST.hpp>
#include <antlr/LLkParser.hpp>
#include <antlr/ParserSharedInputState.hpp>
#include <antlr/TokenBuffer.hpp>
#include <antlr/TokenStream.hpp>

#include "units/mensura_parser_token_types.h"
#include "units/unit.h"

namespace Mensura {

class UnitTable;

// An LL(1) parser over the tokens of MensuraLexer. Identifiers are looked up in the table set
// with setTable(), which the parser does not own and which must be set before a rule runs.
//
// The rules have no error handlers: a syntax error leaves them as
// antlr::NoViableAltException or antlr::MismatchedTokenException, an unknown identifier, an
// exponent with a dimension, parentheses nested too deeply or a result whose factor or
// exponents are not finite as antlr::SemanticException, and lexical errors as the lexer's
// antlr::TokenStreamException. UnitTable::parse turns all of them into the error text of a unit.
class MensuraParser : public antlr::LLkParser, public MensuraParserTokenTypes {
public:
  explicit MensuraParser(antlr::TokenStream& lexer);
  MensuraParser(antlr::TokenStream& lexer, int k);
  explicit MensuraParser(antlr::TokenBuffer& tokenBuf);
  MensuraParser(antlr::TokenBuffer& tokenBuf, int k);
  explicit MensuraParser(const antlr::ParserSharedInputState& state);
  ~MensuraParser() override;

  void setTable(const UnitTable* table) { table_ = table; }
  // The table that definition() adds to; null leaves the rule read-only.
  void setWritableTable(UnitTable* table) {
    table_ = table;
    writableTable_ = table;
  }

  antlr::RefAST getAST() override { return returnAST; }
  const char* getTokenName(int type) const override;
  const char* const* getTokenNames() const override;
  int getNumTokens() const override;

  // The rules; each returns the unit of the text it consumed.
  Unit unit();
  Unit term();
  Unit factor();
  Unit atom();
  Unit definition();

  // The deepest nesting of parentheses that atom() accepts.
  static constexpr int maxNesting = 100;

private:
  // The body of unit and definition: term | PRIME term PRIME | /* nothing */, where nothing
  // is taken when the next token is the one that follows the body.
  Unit unitBody(int follow);

  const UnitTable* table_ = nullptr;
  UnitTable* writableTable_ = nullptr;
  int nesting_ = 0;
  antlr::RefAST returnAST;
};

}  // namespace Mensura

#endif  // UNITS_MENSURA_PARSER_H
