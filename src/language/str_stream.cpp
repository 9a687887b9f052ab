// The scanner of the modelling language.
#include "language/str_stream.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "language/text_utils.h"

namespace KUTA {

// The file is read in binary mode, so CR LF pairs reach the scanner unchanged and passLineBreak
// counts each pair as one line.
StrStream::StrStream(const std::string& fileName) : fileName_(fileName) {
  init();
  std::ifstream in(fileName, std::ios::in | std::ios::binary);
  if (!in) {
    status_ = STATUS_NO_FILE;
  } else {
    text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // end_ is taken before the NUL is appended, so the NUL sits at text_[end_]. Reading
  // text_[cursor_] at the end, or text_[cursor_ + 1] one place before it, never leaves the string.
  end_ = text_.size();
  text_.push_back('\0');
}

StrStream::StrStream(InMemory, const std::string& text) : text_(text) {
  init();
  end_ = text_.size();
  text_.push_back('\0');
}

StrStream::~StrStream() {}

void StrStream::init() {
  line_ = 1;
  tokenStart_ = 0;
  cursor_ = 0;
  end_ = 0;
  status_ = STATUS_OK;
  kind_ = TOKEN_WORD;
  savedKind_ = TOKEN_WORD;
}

bool StrStream::isLineComment(char c) const { return c == '%' || c == '#'; }

bool StrStream::isBlockCommentStart(char c, char next) const {
  return (c == '%' || c == '#') && next == '*';
}

bool StrStream::isBlockCommentEnd(char c, char next) const {
  return c == '*' && (next == '%' || next == '#');
}

bool StrStream::isStringDelimiter(char c) const { return c == '"'; }

bool StrStream::isTextDelimiter(char c) const { return c == '\''; }

// The lengths are compared first, so a token "<=" does not match the word "<", and memcmp never
// reads past the token.
bool StrStream::tokenIs(const char* word) const {
  std::size_t n = std::strlen(word);
  return cursor_ - tokenStart_ == n && std::memcmp(tokenBegin(), word, n) == 0;
}

// A lone CR or a lone LF also counts as one line.
void StrStream::passLineBreak() {
  if (text_[cursor_] == '\r' && cursor_ + 1 < end_ && text_[cursor_ + 1] == '\n') ++cursor_;
  ++cursor_;
  ++line_;
}

// kind_ is both the kind of the token being built and the scanner state. When a comment, quote,
// operator or blank is met while word characters are pending, the token ends there without
// consuming it, and the next call starts on that character.
void StrStream::nextToken() {
  kind_ = TOKEN_WORD;
  tokenStart_ = cursor_;
  for (;;) {
    if (status_ != STATUS_OK) return;
    const char c = text_[cursor_];
    const char next = atEnd() ? '\0' : text_[cursor_ + 1];
    const bool pending = tokenStart_ != cursor_;
    switch (kind_) {
      case TOKEN_WORD:
        if (atEnd() || c == '\0') {
          if (!pending) status_ = STATUS_END;
          return;
        }
        if (isDigitChar(c)) {
          if (!pending) kind_ = TOKEN_NUMBER;
          ++cursor_;
        } else if (c == '.' && isDigitChar(next) && !pending) {
          kind_ = TOKEN_NUMBER;
          ++cursor_;
        } else if (isBlockCommentStart(c, next)) {
          if (pending) return;
          kind_ = MODE_BLOCK_COMMENT;
          cursor_ += 2;
        } else if (isLineComment(c)) {
          if (pending) return;
          kind_ = MODE_LINE_COMMENT;
          ++cursor_;
        } else if (isStringDelimiter(c)) {
          if (pending) return;
          kind_ = TOKEN_STRING;
          ++cursor_;
        } else if (isTextDelimiter(c)) {
          if (pending) return;
          kind_ = TOKEN_TEXT;
          ++cursor_;
        } else if (isOperatorChar(c) || c == '@') {
          if (pending) return;
          // '@' is an operator here although isOperatorChar excludes it; ">=" and "<=" make one
          // two-character token.
          cursor_ += isTwoCharOperator(text_.c_str() + cursor_) ? 2 : 1;
          kind_ = TOKEN_OPERATOR;
          return;
        } else if (isBlankChar(c)) {
          if (pending) return;
          if (c == '\n' || c == '\r') {
            passLineBreak();
          } else {
            ++cursor_;
          }
          // Each blank moves tokenStart_, so blanks are never part of a token.
          tokenStart_ = cursor_;
        } else {
          ++cursor_;
        }
        break;

      case MODE_LINE_COMMENT:
        if (atEnd()) {
          // A comment on the last line without a line break is dropped.
          kind_ = savedKind_;
          tokenStart_ = cursor_;
          status_ = STATUS_END;
          return;
        }
        if (c == '\n' || c == '\r') {
          passLineBreak();
          kind_ = savedKind_;
          tokenStart_ = cursor_;
        } else {
          ++cursor_;
        }
        break;

      case MODE_BLOCK_COMMENT:
        // The kind stays MODE_BLOCK_COMMENT and the token is empty.
        if (atEnd()) {
          tokenStart_ = cursor_;
          status_ = STATUS_OPEN_COMMENT;
          return;
        }
        if (isBlockCommentEnd(c, next)) {
          cursor_ += 2;
          kind_ = savedKind_;
          tokenStart_ = cursor_;
        } else if (c == '\n' || c == '\r') {
          passLineBreak();
        } else {
          ++cursor_;
        }
        break;

      case TOKEN_STRING:
      case TOKEN_TEXT:
        if (atEnd()) {
          status_ = STATUS_OPEN_TEXT;
          return;
        }
        // Line breaks inside quotes stay in the token and are counted.
        if (c == '\n' || c == '\r') {
          passLineBreak();
        } else {
          ++cursor_;
          // The closing quote is included, and it ends the token.
          if (kind_ == TOKEN_STRING ? isStringDelimiter(c) : isTextDelimiter(c)) return;
        }
        break;

      case TOKEN_NUMBER:
        if (atEnd() || isBlankChar(c)) return;
        // A sign continues a number only after e or E: "1e-5" is one token, while "1-5" gives "1",
        // "-" and "5".
        if (c == '+' || c == '-') {
          const char before = text_[cursor_ - 1];
          if (before != 'e' && before != 'E') return;
          ++cursor_;
        } else if (c == '.') {
          ++cursor_;
          if (!isDigitChar(next)) return;
        } else if (isOperatorChar(c)) {
          return;
        } else {
          // Letters continue a number, so "2x" is one number token.
          ++cursor_;
        }
        break;

      default:
        return;
    }
  }
}

}  // namespace KUTA
