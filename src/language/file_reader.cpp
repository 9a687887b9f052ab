// Reading a model file: its refresh from disk and the top level of its text.
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/text_utils.h"
#include "language/trace.h"
#include "language/work_space.h"

namespace KUTA {

namespace {

// The directory part of a resolved path: what lies before its last '/', or "/" for a name
// directly below the root; empty for a name without directory.
std::string directoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The kind of a top-level item that begins with this keyword; TYPE_TYPE (a type
// declaration, whose first token is its name) for any other token.
unsigned entityKind(const StrStream& stream) {
  static const struct {
    const char* keyword;
    unsigned kind;
  } kKeywords[] = {
      {"Model", Model::TYPE_MODEL},
      {"FlowSheet", Model::TYPE_FLOWSHEET},
      {"Optimization", Model::TYPE_OPTIMIZATION},
      {"Optimisation", Model::TYPE_OPTIMIZATION},
      {"Estimation", Model::TYPE_ESTIMATION},
      {"Reconciliation", Model::TYPE_RECONCILIATION},
  };
  for (const auto& k : kKeywords) {
    if (stream.tokenIs(k.keyword)) return k.kind;
  }
  return Model::TYPE_TYPE;
}

// Files whose reading has begun and not ended: each include reads the included file
// inside the reading of the file that includes it, one nested call chain per level.
int readDepth = 0;

// The reading stops at an include that would nest deeper than this, well before a chain
// of nested readings could exhaust the stack.
constexpr int kMaxIncludeDepth = 200;

struct ReadDepthGuard {
  ReadDepthGuard() { ++readDepth; }
  ~ReadDepthGuard() { --readDepth; }
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
};

}  // namespace

void File::refresh(bool force) {
  if (beingRead_ || !(dirty_ || force)) return;
  trace(4, "File::refresh %s force %d.\n", getName().c_str(), force ? 1 : 0);
  // The users' models may have their bases among the items about to be deleted: every
  // user is dirty from now on and is read again below, before anything looks at it.
  std::set<File*> users;
  collectUsers(users);
  for (File* file : users) {
    file->dirty_ = true;
    // A user being read further up has items that may point into this file already.
    if (file->beingRead_) file->readAgain_ = true;
  }
  // A read that found a file it already uses read again meanwhile stopped at once (its
  // first items may point into that file's deleted items): read it afresh. Each such pass
  // has made at least one dirty file clean, so the passes end.
  for (bool again = true; again;) {
    clear();
    readAgain_ = false;
    readFromDisk();
    again = readAgain_;
  }
  dirty_ = false;
  // A user already read again meanwhile (because another user includes it) is clean and
  // skipped; one that is being read further up reads itself again when it sees its mark.
  for (File* file : users) file->refresh(false);
}

void File::readFromDisk() {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(getName(), error).type();
  if (type == std::filesystem::file_type::not_found) {
    addException(makeError(this, 0, "file '%s' not found", getName().c_str()));
    return;
  }
  // A directory, a device or a pipe is no model text (reading a pipe could wait forever).
  if (type != std::filesystem::file_type::regular) {
    addException(makeError(this, 0, "file '%s' cannot be read", getName().c_str()));
    return;
  }
  StrStream stream(getName());
  if (stream.getStatus() == StrStream::STATUS_NO_FILE) {
    addException(makeError(this, 0, "file '%s' cannot be read", getName().c_str()));
    return;
  }
  trace(5, "File::refresh %s.\n", getName().c_str());
  readFile(stream);
}

// file := { "context" | "end" | include | entity }
// entity := ("Model" | "FlowSheet" | "Optimization" | "Optimisation" | "Estimation" |
//            "Reconciliation") name body | name type-body
void File::readFile(StrStream& stream) {
  const ReadDepthGuard depth;
  stream.nextToken();
  beingRead_ = true;
  readAgain_ = false;
  trace(5, "File::readFile for %s.\n", getName().c_str());
  while (stream.getStatus() == StrStream::STATUS_OK) {
    if (tooManyErrors()) {
      addException(makeError(this, stream.getLine(), "too many errors"));
      break;
    }
    if (stream.tokenIs("context")) {
      addException(makeError(this, stream.getLine(), "'context' cannot be used here"));
      stream.nextToken();
      continue;
    }
    if (stream.tokenIs("end")) {
      addException(makeError(this, stream.getLine(), "unexpected 'end'"));
      stream.nextToken();
      continue;
    }
    if (stream.tokenIs("include") || stream.tokenIs("using")) {
      // A file used here and read again meanwhile has left this file dirty: its refresh
      // reads it again from the start.
      if (!readInclude(stream) || readAgain_) {
        beingRead_ = false;
        return;
      }
      continue;
    }
    const unsigned kind = entityKind(stream);
    if (kind != TYPE_TYPE) stream.nextToken();
    Model* entity = new Model(stream.getToken(), static_cast<int>(kind), this, stream.getLine());
    addDeclaration(entity);
    stream.nextToken();
    entity->readBody(stream, kind == TYPE_TYPE);
    entity->checkUnits(entity);
  }
  trace(5, "File::readFile for %s returned\n", getName().c_str());
  beingRead_ = false;
}

// include := ("include" | "using") "\"name\"" ";"
bool File::readInclude(StrStream& stream) {
  stream.nextToken();
  std::string name = stream.getToken();
  trace(5, "using %s found.\n", name.c_str());
  if (stream.getKind() != StrStream::TOKEN_STRING) {
    addException(makeError(this, stream.getLine(), "waiting for a string but found '%s'", echoed(name).c_str()));
    stream.nextToken();
    return true;
  }
  unquote(name);
  if (readDepth >= kMaxIncludeDepth) {
    addException(makeError(this, stream.getLine(), "file '%s' not read: includes nested more than %d files deep",
                           echoed(name).c_str(), kMaxIncludeDepth));
    return false;
  }
  WorkSpace* workspace = WorkSpace::getCurrent();
  const std::string pathList = directoryOf(getName()) + ";" + (workspace ? workspace->getLibraryPath() : "");
  try {
    const std::vector<File*> used = workspace ? workspace->resolveUsing(name.c_str(), pathList.c_str())
                                              : std::vector<File*>();
    if (used.empty()) {
      addException(makeError(this, stream.getLine(), "file '%s' not found", echoed(name).c_str()));
      return false;
    }
    for (File* file : used) addUsing(file, stream.getLine());
  } catch (const std::string& text) {
    addException(makeError(this, stream.getLine(), "%s", text.c_str()));
  }
  stream.nextToken();
  if (stream.tokenIs(";")) {
    stream.nextToken();
  } else {
    addException(makeError(this, stream.getLine(), "missing ';' before '%s'", echoed(stream.getToken()).c_str()));
  }
  return true;
}

}  // namespace KUTA
