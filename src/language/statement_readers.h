// Helpers shared by the statement readers and the body and declaration readers.
#ifndef LANGUAGE_STATEMENT_READERS_H
#define LANGUAGE_STATEMENT_READERS_H

#include <string>

namespace KUTA {

class Model;
class StrStream;

// Appends to model's diagnostics an error at model's file and the stream's current line.
// The format takes exactly one %s, filled with text.
void reportError(Model& model, const StrStream& stream, const char* format, const std::string& text);
// The same with the current token (empty at the end of the text) as the text.
void reportAtToken(Model& model, const StrStream& stream, const char* format);
// True when the stream has no text left (any status but STATUS_OK).
bool atEndOfText(const StrStream& stream);

}  // namespace KUTA

#endif
