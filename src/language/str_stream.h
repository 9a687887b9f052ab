// The scanner of the modelling language: a whole text in memory cut into tokens on request.
#ifndef LANGUAGE_STR_STREAM_H
#define LANGUAGE_STR_STREAM_H

#include <cstddef>
#include <string>

namespace KUTA {

// Holds one model text and delivers its tokens one at a time, counting lines as it goes.
// After construction no token is read: the first nextToken() delivers the first one.
// Once the status is not STATUS_OK it stays so and every further call delivers an empty
// token; readers treat any status other than STATUS_OK as the end of the text.
//
// The current token is the range [tokenBegin(), tokenEnd()); quoted tokens keep their quotes.
// A NUL character met between tokens ends the scan as the end of the text does; inside
// comments, quoted texts and numbers it is an ordinary character.
class StrStream {
public:
  enum Status {
    STATUS_OK = 0,            // a token was delivered; text remains
    STATUS_END = 1,           // the end of the text was reached with no token pending
    STATUS_OPEN_TEXT = 3,     // the text ended inside a quoted text (the last token)
    STATUS_OPEN_COMMENT = 4,  // the text ended inside a block comment
    STATUS_NO_FILE = 5        // the file could not be opened; the text is empty
  };
  // Kind of the delivered token; the line-comment value is a scanner state only.
  enum Kind {
    TOKEN_WORD = 0,
    MODE_LINE_COMMENT = 1,
    MODE_BLOCK_COMMENT = 2,  // only with STATUS_OPEN_COMMENT: the empty last token
    TOKEN_STRING = 3,        // "double-quoted"
    TOKEN_TEXT = 4,          // 'single-quoted'
    TOKEN_NUMBER = 5,
    TOKEN_OPERATOR = 6
  };

  // Selects the constructor over a text held in memory.
  struct InMemory {};
  static constexpr InMemory inMemory{};

  // Reads the whole file; status STATUS_NO_FILE and an empty text when it cannot be opened.
  explicit StrStream(const std::string& fileName);
  // Scans the given text; the file name is empty.
  StrStream(InMemory, const std::string& text);
  virtual ~StrStream();

  // The comment and quote characters; a subclass may change them.
  virtual bool isLineComment(char c) const;                   // '%' or '#'
  virtual bool isBlockCommentStart(char c, char next) const;  // '%' or '#', then '*'
  virtual bool isBlockCommentEnd(char c, char next) const;    // '*', then '%' or '#'
  virtual bool isStringDelimiter(char c) const;               // '"'
  virtual bool isTextDelimiter(char c) const;                 // '\''

  // Delivers the next token; see the class comment for the end of the text.
  void nextToken();

  // The current token as a string (empty when no token is pending).
  std::string getToken() const { return std::string(tokenBegin(), tokenEnd()); }
  // True when the current token's text is exactly word.
  bool tokenIs(const char* word) const;

  const char* tokenBegin() const { return text_.data() + tokenStart_; }
  const char* tokenEnd() const { return text_.data() + cursor_; }
  const std::string& getFileName() const { return fileName_; }
  // The line on which the current token ends; 1 at the start.
  int getLine() const { return line_; }
  int getStatus() const { return status_; }
  int getKind() const { return kind_; }

private:
  void init();
  // Passes one line break at the cursor (CR LF is one break) and counts it.
  void passLineBreak();
  bool atEnd() const { return cursor_ >= end_; }

  std::string fileName_;
  int line_;
  std::size_t tokenStart_;
  std::size_t cursor_;
  std::size_t end_;
  std::string text_;  // the text followed by one NUL
  int status_;
  int kind_;
  int savedKind_;
};

}  // namespace KUTA

#endif
