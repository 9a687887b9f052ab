// The bridge file reader and the composition of the bridge's search paths and plug-ins.
#include "continuation/bridge_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/input_file.h"
#include "platform/program_folders.h"
#include "platform/settings.h"

const char* const BRIDGE_FILE_NAME = "pexa_kuta.dat";

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Hands out the whitespace-separated tokens of a text one by one, with the line of each.
class Tokens {
public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // The next token, or false at the end of the text.
  bool next(std::string_view* token) {
    while (pos_ < text_.size() && is_space(text_[pos_])) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    if (pos_ == text_.size()) return false;
    size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
    *token = text_.substr(start, pos_ - start);
    return true;
  }

  bool next(std::string* token) {
    std::string_view view;
    if (!next(&view)) return false;
    token->assign(view.data(), view.size());
    return true;
  }

  enum CountStatus { missing, not_a_count, read };

  // count := [+-]digits: the whole next token. A count beyond the range of int is read as
  // INT_MAX + 2 or INT_MIN - 2; *digits then holds its sign and digits as written (without a
  // '+'), for messages.
  CountStatus next_count(long* count, std::string* digits) {
    constexpr long kBeyond = static_cast<long>(INT_MAX) + 2;
    std::string_view token;
    if (!next(&token)) return missing;
    size_t i = 0;
    bool negative = false;
    if (token[0] == '+' || token[0] == '-') {
      negative = token[0] == '-';
      i = 1;
    }
    if (i == token.size()) return not_a_count;
    const size_t first_digit = i;
    long value = 0;
    for (; i < token.size(); ++i) {
      if (token[i] < '0' || token[i] > '9') return not_a_count;
      if (value <= kBeyond) value = value * 10 + (token[i] - '0');
    }
    if (value > kBeyond) value = kBeyond;
    *count = negative ? -value : value;
    if (*count > INT_MAX || *count < INT_MIN) {
      digits->assign(negative ? "-" : "");
      digits->append(token.substr(first_digit));
    } else {
      *digits = std::to_string(*count);
    }
    return read;
  }

  // Line of the last token, counted from 1.
  long line() const { return line_; }

private:
  std::string_view text_;
  size_t pos_ = 0;
  long line_ = 1;
};

BridgeFileResult fail(BridgeFileResult result, const std::string& message) {
  result.ok = false;
  result.message = message;
  return result;
}

// "Error:  pexa_kuta.dat line <line>: <what>".
std::string line_error(long line, const std::string& what) {
  return std::string("Error:  ") + BRIDGE_FILE_NAME + " line " + std::to_string(line) + ": " +
         what;
}

// A token as messages show it: at most 40 bytes.
std::string shown(std::string_view token) {
  if (token.size() <= 40) return std::string(token);
  return std::string(token.substr(0, 40)) + "...";
}

// Reads a count followed by that many names into names; the messages name the list.
bool read_list(Tokens& tokens, const char* count_what, const char* item_what,
               std::vector<std::string>* names, std::string* message) {
  long count = 0;
  std::string digits;
  if (tokens.next_count(&count, &digits) != Tokens::read) {
    *message = std::string("Number of ") + count_what + " not in pexa_kuta.dat!";
    return false;
  }
  if (count < 0) {
    *message = std::string("Number of ") + count_what + " = " + digits + " is less than 0!";
    return false;
  }
  for (long k = 1; k <= count; ++k) {
    std::string name;
    if (!tokens.next(&name)) {
      *message = std::string(item_what) + " " + std::to_string(k) + " not in pexa_kuta.dat!";
      return false;
    }
    names->push_back(std::move(name));
  }
  return true;
}

}  // namespace

BridgeFileResult read_bridge_file(std::string_view text) {
  BridgeFileResult result;
  Tokens tokens(text);
  BridgeFileItems& items = result.items;

  if (!tokens.next(&items.model_file)) return fail(result, "KUTA file name not in pexa_kuta.dat!");
  if (!tokens.next(&items.flowsheet_name))
    return fail(result, "FlowSheet name not in pexa_kuta.dat!");

  long npar = 0;
  std::string digits;
  if (tokens.next_count(&npar, &digits) != Tokens::read)
    return fail(result, "Number of parameters not in pexa_kuta.dat!");
  if (npar < 0) return fail(result, "Number of parameters = " + digits + " is less than 0!");
  if (npar > BRIDGE_MAX_PARAMETERS)
    return fail(result, "Number of parameters = " + digits + " exceeded the maximum (" +
                            std::to_string(BRIDGE_MAX_PARAMETERS) + ")!");
  for (long k = 1; k <= npar; ++k) {
    std::string name;
    if (!tokens.next(&name))
      return fail(result, "Name of parameter " + std::to_string(k) + " not in pexa_kuta.dat!");
    // Two parameters bound to one FlowSheet variable would overwrite each other.
    for (size_t j = 0; j < items.par_names.size(); ++j)
      if (items.par_names[j] == name)
        return fail(result, line_error(tokens.line(), "parameter name " + shown(name) +
                                                          " is given twice, for PAR(" +
                                                          std::to_string(j) + ") and PAR(" +
                                                          std::to_string(k - 1) + ")"));
    items.par_names.push_back(std::move(name));
  }
  result.names_read = true;

  std::string message;
  if (!read_list(tokens, "library pathes", "Library path name", &items.library_dirs, &message) ||
      !read_list(tokens, "plugin pathes", "Plugin path name", &items.plugin_dirs, &message))
    return fail(result, message);
  // The file is read item by item: what follows the last one (a comment, say) is not read.

  result.ok = true;
  return result;
}

bool load_bridge_file(const char* path, std::string* text, std::string* message,
                      bool* out_of_memory) {
  KUTA::InputFileStatus status;
  errno = 0;
  std::FILE* file = KUTA::openInputFile(path, "rb", KUTA::maxBridgeFileBytes, &status);
  const int reason = errno;
  const bool no_memory = !file && status == KUTA::InputFileStatus::unreadable && errno == ENOMEM;
  if (out_of_memory) *out_of_memory = no_memory;
  if (no_memory) {
    // The stream of an open file could not be allocated.
    if (message) *message = std::string("Error:  out of memory: ") + BRIDGE_FILE_NAME + " could not be read";
    return false;
  }
  if (!file) {
    if (message) {
      // A file that is there but could not be opened (no right to read it, no descriptor left)
      // says why.
      const bool absent = reason == ENOENT || reason == ENOTDIR;
      if (status == KUTA::InputFileStatus::missing && absent)
        *message = std::string("File ") + BRIDGE_FILE_NAME + " not found!";
      else if (status == KUTA::InputFileStatus::missing)
        *message = std::string("Error:  ") + BRIDGE_FILE_NAME + " " +
                   KUTA::inputFileProblem(status, KUTA::maxBridgeFileBytes) + ": " + std::strerror(reason);
      else
        *message = std::string("Error:  ") + BRIDGE_FILE_NAME + " " +
                   KUTA::inputFileProblem(status, KUTA::maxBridgeFileBytes);
    }
    return false;
  }
  text->clear();
  char buffer[8192];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  bool ok = !std::ferror(file);
  std::fclose(file);
  if (!ok && message) *message = std::string("Error:  ") + BRIDGE_FILE_NAME + " cannot be read";
  return ok;
}

BridgeSearchPaths compose_bridge_search_paths(const KUTA::Settings& settings,
                                              const BridgeFileItems& items) {
  BridgeSearchPaths paths;
  paths.library_path = settings.readString("DIRECTORIES", "path", "") + ".;";
  paths.plugin_path = settings.readString("DIRECTORIES", "pathDLL", "") + ".;";
  for (const std::string& dir : items.library_dirs) paths.library_path += dir + ";";
  for (const std::string& dir : items.plugin_dirs) paths.plugin_path += dir + ";";
  paths.plugin_path += KUTA::programPluginPath();
  return paths;
}

std::vector<BridgePlugin> read_bridge_plugins(const KUTA::Settings& settings) {
  std::vector<BridgePlugin> plugins;
  for (const KUTA::StoredPlugin& plugin : KUTA::readStoredPlugins(settings))
    plugins.push_back({plugin.name, plugin.libraryFile});
  return plugins;
}
