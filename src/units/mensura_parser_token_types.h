// Token types shared by the unit lexer and the unit parser.
#ifndef UNITS_MENSURA_PARSER_TOKEN_TYPES_H
#define UNITS_MENSURA_PARSER_TOKEN_TYPES_H

namespace Mensura {

// The numbering is that of the parser's token-name table; type 1 is the end of the input,
// which the at sign also produces.
struct MensuraParserTokenTypes {
  enum {
    EOF_ = 1,
    NULL_TREE_LOOKAHEAD = 3,
    ID = 4,
    EQUAL = 5,
    SEMI = 6,
    PRIME = 7,
    STAR = 8,
    BAR = 9,
    POW = 10,
    NUM = 11,
    LPAREN = 12,
    RPAREN = 13,
    PLUS = 14,
    MINUS = 15,
    WS = 16
  };
};

}  // namespace Mensura

#endif  // UNITS_MENSURA_PARSER_TOKEN_TYPES_H
