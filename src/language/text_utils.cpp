// Character classes of the scanner and the text helpers of the readers.
#include "language/text_utils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace KUTA {

// The c != '\0' test is needed because strchr also finds the terminating NUL of its set, which
// would make NUL an operator.
bool isOperatorChar(char c) {
  return c != '\0' && std::strchr("+-*/^=:.)([]<>$,;", c) != nullptr;
}

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

bool isBlankChar(char c) { return c == '\t' || c == ' ' || c == '\n' || c == '\r'; }

bool isTwoCharOperator(const char* text) {
  return (text[0] == '>' || text[0] == '<') && text[1] == '=';
}

// The whole text must be consumed: "0x1F" gives 31, "010" gives 8, and "12a" is false.
bool parseLong(const std::string& text, long* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  long v = std::strtol(begin, &end, 0);
  if (end != begin + text.size()) return false;
  *value = v;
  return true;
}

bool parseDouble(const std::string& text, double* value) {
  // strtod also reads "inf", "nan" and "infinity": only a text that begins like a number
  // written in digits is handed to it.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // After the blanks and one sign, the next character must be a digit, or a '.' followed by a
  // digit: "-.5" passes, "-inf" and ".e3" are refused here.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size()) {
    bool digits = isDigitChar(text[i]) || (text[i] == '.' && i + 1 < text.size() && isDigitChar(text[i + 1]));
    if (!digits) return false;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  // Trailing blanks also make the result false, because end must reach the end of the text.
  if (end != begin + text.size()) return false;
  *value = v;
  return true;
}

bool unquote(std::string& text) {
  if (text.empty()) return false;
  char first = text.front();
  if ((first != '"' && first != '\'') || text.back() != first) return false;
  // A text of a single quote character has the same first and last character and becomes empty.
  text = text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
  return true;
}

std::string echoed(const std::string& text) {
  if (text.size() <= kMaxEchoed) return text;
  std::string::size_type end = kMaxEchoed;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

bool findFirstChar(const std::string& text, const char* c, int* position) {
  // Only the first character of c is used.
  std::size_t p = text.find(*c);
  if (p == std::string::npos) return false;
  *position = static_cast<int>(p);
  return true;
}

bool findLastChar(const std::string& text, const char* c, int* position) {
  // The test p-- > 0 visits size-1 down to 0 and stops before the unsigned value wraps.
  for (std::size_t p = text.size(); p-- > 0;) {
    if (text[p] == *c) {
      *position = static_cast<int>(p);
      return true;
    }
  }
  return false;
}

namespace {

// Pairs are matched by index, and starts or ends beyond the shorter list are ignored. Both bounds
// are exclusive, so a character at starts[j] or at ends[j] lies outside.
bool insideAPair(unsigned p, const std::vector<unsigned>& starts, const std::vector<unsigned>& ends) {
  std::size_t n = starts.size() < ends.size() ? starts.size() : ends.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (starts[j] < p && p < ends[j]) return true;
  }
  return false;
}

// The line feed is left in the stream, so the caller reads and counts it.
void skipToLineEnd(std::istream& in) {
  int ch;
  while ((ch = in.peek()) != EOF && ch != '\n') in.get();
}

// Appends a double-quoted text whose opening quote is already in out, up to and with the
// closing quote or the end of the stream.
void readQuoted(std::istream& in, int* lineCount, std::string& out) {
  int ch;
  while ((ch = in.get()) != EOF) {
    out += static_cast<char>(ch);
    // Line feeds inside the quoted text are counted.
    if (ch == '\n') ++*lineCount;
    if (ch == '"') return;
  }
}

}  // namespace

bool findFirstCharOutside(const std::string& text, const char* c, const std::vector<unsigned>& starts,
                          const std::vector<unsigned>& ends, unsigned* position) {
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (text[p] == *c && !insideAPair(static_cast<unsigned>(p), starts, ends)) {
      *position = static_cast<unsigned>(p);
      return true;
    }
  }
  return false;
}

bool findLastCharOutside(const std::string& text, const char* c, const std::vector<unsigned>& starts,
                         const std::vector<unsigned>& ends, unsigned* position) {
  for (std::size_t p = text.size(); p-- > 0;) {
    if (text[p] == *c && !insideAPair(static_cast<unsigned>(p), starts, ends)) {
      *position = static_cast<unsigned>(p);
      return true;
    }
  }
  return false;
}

bool isNotCarriageReturn(char c) { return c != '\r'; }

bool isQuoted(std::string& text) { return !text.empty() && (text.front() == '"' || text.back() == '"'); }

std::string trim(const std::string& text) {
  std::size_t first = text.find_first_not_of("\t\n\r ");
  if (first == std::string::npos) return std::string();
  // The character at first is never a space or tab, so last is at least first and last + 1 - first
  // cannot wrap.
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last + 1 - first);
}

// With no '#', find gives npos and substr returns the whole text.
std::string stripComment(const std::string& text) { return text.substr(0, text.find('#')); }

std::string readUntil(const char* text, char terminator, const int* start, int* position, int* lineCount) {
  std::string out;
  int i = *start;
  bool comment = false;
  for (; text[i] != '\0'; ++i) {
    char c = text[i];
    // A line feed ends any comment. When it is the terminator, the copy stops there and the line
    // is not counted.
    if (c == '\n') {
      comment = false;
      if (c == terminator) break;
      out += c;
      ++*lineCount;
    } else if (comment) {
      continue;
    } else if (c == terminator) {
      break;
    } else if (c == '#') {
      comment = true;
    } else if (c == '\t') {
      out += "  ";
    } else {
      out += c;
    }
  }
  *position = i;
  return out;
}

bool isSeparator(const char* c) {
  // "," and ";" are operator characters, and no one-character text equals "as" or "to".
  return isOperatorChar(*c);
}

// A blank or line feed ends a token and is consumed, while '#' and '"' end it and are put back. A
// lone operator is one token, and a sign followed by a digit or '.' starts a number: "-5" is one
// token, "-x" gives "-".
void readToken(std::istream& in, int* lineCount, std::string& token) {
  token.clear();
  bool number = false;
  int ch;
  while ((ch = in.get()) != EOF && ch != '\0') {
    char c = static_cast<char>(ch);
    if (c == '\n') {
      ++*lineCount;
      if (!token.empty()) return;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (!token.empty()) return;
    } else if (c == '#') {
      if (!token.empty()) {
        in.putback(c);
        return;
      }
      // The line feed is left in the stream, so the next pass counts it.
      skipToLineEnd(in);
    } else if (c == '"') {
      if (!token.empty()) {
        in.putback(c);
        return;
      }
      token += c;
      readQuoted(in, lineCount, token);
      return;
    } else if (token.empty()) {
      int peek = in.peek();
      bool digitNext = peek != EOF && (isDigitChar(static_cast<char>(peek)) || peek == '.');
      if (isDigitChar(c) || (c == '.' && digitNext) || ((c == '+' || c == '-') && digitNext)) {
        number = true;
        token += c;
      } else {
        token += c;
        if (isOperatorChar(c)) return;
      }
    } else if (number && (c == '.' || ((c == '+' || c == '-') && (token.back() == 'e' || token.back() == 'E')))) {
      token += c;
    } else if (isOperatorChar(c)) {
      in.putback(c);
      return;
    } else {
      token += c;
    }
  }
}

std::string readStatement(std::istream& in, int* lineCount) {
  std::string unit;
  bool blankSeen = false;
  int ch;
  while ((ch = in.peek()) != EOF) {
    char c = static_cast<char>(ch);
    // Carriage returns are dropped wherever they appear.
    if (c == '\r') {
      in.get();
      continue;
    }
    if (unit.empty()) {
      if (c == ' ' || c == '\t') {
        in.get();
      } else if (c == '\n') {
        in.get();
        ++*lineCount;
      } else if (c == '#') {
        skipToLineEnd(in);
      } else if (c == ';') {
        in.get();
        return ";";
      } else if (c == '"') {
        unit += static_cast<char>(in.get());
        readQuoted(in, lineCount, unit);
        return unit;
      } else {
        unit += static_cast<char>(in.get());
      }
      continue;
    }
    // A line feed, '#' or ';' ends the unit and stays in the stream.
    if (c == '\n' || c == '#' || c == ';') return unit;
    if (c == ' ' || c == '\t') {
      in.get();
      blankSeen = true;
      continue;
    }
    // Blanks between two words end the unit and leave the second word in the stream. Blanks beside
    // an operator are dropped and the unit goes on: "a = b" gives "a=b", and "a b" gives "a".
    if (blankSeen && !isOperatorChar(c) && !isOperatorChar(unit.back())) return unit;
    blankSeen = false;
    unit += static_cast<char>(in.get());
  }
  return unit;
}

bool openInDirectories(const std::vector<std::string>& directories, std::string& name, const char* extension,
                       std::ifstream& stream) {
  const std::string original = name;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    // The first directory is never used as a prefix; the name as given is tried in its place. For
    // "m" with {".", "lib"} and ".mod" the tries are "m", "m.mod", "lib/m" and "lib/m.mod". An
    // empty list tries nothing.
    std::string candidate = i == 0 ? original : directories[i] + "/" + original;
    for (int withExtension = 0; withExtension < 2; ++withExtension) {
      if (withExtension) candidate += extension ? extension : "";
      // Clears the failure flags of the previous failed open before the next attempt.
      stream.clear();
      stream.open(candidate);
      if (stream.is_open()) {
        name = candidate;
        return true;
      }
    }
  }
  name = original;
  return false;
}

void readConsoleLine(std::string& line, bool once) {
  line.clear();
  if (!once) std::cout << '\n';
  for (;;) {
    std::cout << ">>" << std::flush;
    int ch;
    while ((ch = std::cin.get()) != EOF && ch != '\n') line += static_cast<char>(ch);
    // End of input returns even an empty line, so the prompt loop cannot spin on a closed input.
    if (once || !line.empty() || ch == EOF) return;
  }
}

bool splitAtKeyword(const std::string& text, const char* keyword, std::string& left, std::string& right) {
  if (text.empty()) return false;
  const std::size_t n = std::strlen(keyword);
  // p starts at 1 so that a blank can come before the keyword, and a character must follow it. For
  // "x to y" with "to": p is 2, left is "x", and right is "y". When no keyword is found, left is
  // the whole trimmed text and the result is true.
  for (std::size_t p = 1; n > 0 && p + n < text.size(); ++p) {
    bool blankBefore = text[p - 1] == ' ' || text[p - 1] == '\t';
    bool blankAfter = text[p + n] == ' ' || text[p + n] == '\t';
    if (blankBefore && blankAfter && text.compare(p, n, keyword) == 0) {
      left = trim(text.substr(0, p));
      right = trim(text.substr(p + n + 1));
      return !left.empty() && !right.empty();
    }
  }
  left = trim(text);
  right.clear();
  return true;
}

}  // namespace KUTA
