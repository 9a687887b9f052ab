// Fuzz target of file names as a command line or a model's options give them: the first line of
// the input is the name, expanded (~user, $VAR, ${VAR}, backslashes) and completed as the file
// search completes it, with and without a prefix and a default extension; the rest is a list of
// folders (';'-separated) that the search looks along.
#include <cstdint>
#include <string>

#include "platform/file_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string name = input.substr(0, line);
  const std::string folders = line == std::string::npos ? std::string() : input.substr(line + 1);
  static_cast<void>(KUTA::searchedName(name, nullptr, nullptr));
  static_cast<void>(KUTA::searchedName(name, "lib", "so"));
  std::string found = name;
  static_cast<void>(KUTA::findFile(found, folders.c_str(), nullptr, "ktl"));
  found = name;
  static_cast<void>(KUTA::findPluginFile(found, folders.c_str()));
  return 0;
}
