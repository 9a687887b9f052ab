// Fuzz target of the bridge file pexa_kuta.dat: any bytes read as its text, with the reader's
// promises checked on the result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "continuation/bridge_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const BridgeFileResult result = read_bridge_file(text);
  const BridgeFileItems& items = result.items;
  // A failure always has its message, a success none; the names are all there once the
  // directory lists are reached; no list holds more items than the text has tokens.
  std::size_t tokens = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const bool space = text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r');
    const bool starts = !space && (i == 0 || text[i - 1] == ' ' ||
                                   (text[i - 1] >= '\t' && text[i - 1] <= '\r'));
    tokens += starts;
  }
  const std::size_t read = !items.model_file.empty() + !items.flowsheet_name.empty() +
                           items.par_names.size() + items.library_dirs.size() +
                           items.plugin_dirs.size();
  if (result.ok != result.message.empty() ||
      items.par_names.size() > static_cast<std::size_t>(BRIDGE_MAX_PARAMETERS) ||
      (result.ok && !result.names_read) ||
      (!result.names_read && (!items.library_dirs.empty() || !items.plugin_dirs.empty())) ||
      read > tokens)
    __builtin_trap();
  for (const auto* list : {&items.par_names, &items.library_dirs, &items.plugin_dirs})
    for (const auto& name : *list)
      if (name.empty()) __builtin_trap();
  return 0;
}
