// Character classes of the scanner and the text helpers of the readers.
#ifndef LANGUAGE_TEXT_UTILS_H
#define LANGUAGE_TEXT_UTILS_H

#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace KUTA {

// One of the 17 operator characters + - * / ^ = : . ) ( [ ] < > $ , ;
bool isOperatorChar(char c);
// '0' to '9'.
bool isDigitChar(char c);
// Tab, space, line feed and carriage return; no other character is blank.
bool isBlankChar(char c);
// The text begins with ">=" or "<=".
bool isTwoCharOperator(const char* text);

// strtol with base 0 (decimal, 0x hexadecimal, leading 0 octal) of the whole text; the
// empty text converts to 0. False, with the output unchanged, when characters remain.
bool parseLong(const std::string& text, long* value);
// strtod of the whole text, accepted only when the text starts (after an optional sign)
// with a digit or with '.' and a digit: names such as inf and nan are no numbers. The
// empty text converts to 0. False, with the output unchanged, otherwise.
bool parseDouble(const std::string& text, double* value);
// Removes one pair of enclosing quotes of the same kind (double or single); false when
// the text is not enclosed so. A text of one quote character becomes empty.
bool unquote(std::string& text);
// The text as a diagnostic repeats a token or an expression of the model: a text of more
// than kMaxEchoed bytes is cut there (never inside a UTF-8 character) and "..." appended,
// so that one message stays one readable line whatever the model holds.
constexpr std::string::size_type kMaxEchoed = 200;
std::string echoed(const std::string& text);

// Older helpers of the same set.

// First (last) position of *c in text.
bool findFirstChar(const std::string& text, const char* c, int* position);
bool findLastChar(const std::string& text, const char* c, int* position);
// First (last) position p of *c that lies strictly inside no pair starts[j] < p < ends[j].
bool findFirstCharOutside(const std::string& text, const char* c, const std::vector<unsigned>& starts,
                          const std::vector<unsigned>& ends, unsigned* position);
bool findLastCharOutside(const std::string& text, const char* c, const std::vector<unsigned>& starts,
                         const std::vector<unsigned>& ends, unsigned* position);
bool isNotCarriageReturn(char c);
// The text begins or ends with a double quote.
bool isQuoted(std::string& text);
// Drops leading tabs, line feeds, carriage returns and spaces and trailing spaces and tabs.
std::string trim(const std::string& text);
// The text before the first '#'.
std::string stripComment(const std::string& text);
// Copies text from text[*start] up to terminator or NUL: '#' comments run to the line
// feed and are dropped, line feeds are kept and counted, a tab becomes two spaces.
// *position is left on the terminator or the NUL.
std::string readUntil(const char* text, char terminator, const int* start, int* position, int* lineCount);
// *c is an operator character (the words "," ";" "as" "to" add nothing to that).
bool isSeparator(const char* c);
// The tokenizer and statement reader of an older statement form over a stream.
void readToken(std::istream& in, int* lineCount, std::string& token);
std::string readStatement(std::istream& in, int* lineCount);
// Opens name as given, then under each later directory, each also with the extension
// appended; on success name is the opened path.
bool openInDirectories(const std::vector<std::string>& directories, std::string& name, const char* extension,
                       std::ifstream& stream);
// Prompts ">>" on standard output and reads one line of standard input; without once it
// first writes a line break and prompts again while the line is empty.
void readConsoleLine(std::string& line, bool once);
// Splits text at a two-character keyword (such as as or to) with a blank on both sides.
bool splitAtKeyword(const std::string& text, const char* keyword, std::string& left, std::string& right);

}  // namespace KUTA

#endif
