// The bridge file "pexa_kuta.dat", which names the model that pexa continues, and the search
// paths and plug-ins that the bridge composes from it and from the stored settings.
#ifndef CONTINUATION_BRIDGE_FILE_H
#define CONTINUATION_BRIDGE_FILE_H

#include <string>
#include <string_view>
#include <vector>

namespace KUTA {
class Settings;
}

// The file name the bridge opens in the working folder.
extern const char* const BRIDGE_FILE_NAME;

// Most continuation parameters the bridge file may name (one per PAR entry).
constexpr int BRIDGE_MAX_PARAMETERS = 36;

// The items of a bridge file, in the order the file gives them. Every name is one token of
// the file, kept whole whatever its length.
struct BridgeFileItems {
  std::string model_file;              // resolved on the library path later
  std::string flowsheet_name;
  std::vector<std::string> par_names;  // par_names[i] is PAR[i]
  std::vector<std::string> library_dirs;
  std::vector<std::string> plugin_dirs;
};

struct BridgeFileResult {
  bool ok = false;
  // The model file, the FlowSheet and every parameter name were read; a failure with this
  // set lies in the directory lists.
  bool names_read = false;
  // On failure the message to print, without its line end; empty on success.
  std::string message;
  BridgeFileItems items;  // what was read up to the failure
};

// Reads the text of a bridge file: whitespace-separated items (space, tab, CR, LF, VT, FF),
// in this order: the model file name; the FlowSheet name; N (0 to 36) and N distinct
// parameter names; L (0 or more) and L library directories; P (0 or more) and P plug-in
// directories. A count is a whole token of decimal digits with an optional sign; one beyond
// the range of int is too large (or too small) rather than missing. A parameter name given
// twice is refused with the line that holds it; text after the last plug-in directory (a
// comment, say) is not read.
// Any bytes are accepted; the time is linear in the length of the text (quadratic only in
// the at most 36 names), and no count makes an allocation before its items are there.
BridgeFileResult read_bridge_file(std::string_view text);

// Reads the whole file at path into *text. False when it is missing, is no regular file, is
// larger than its limit or cannot be read; *message (when given) then holds what to print:
// "File pexa_kuta.dat not found!" for a missing file, else "Error:  pexa_kuta.dat " and the
// problem. *out_of_memory (when given) tells whether the file could not be read because an
// allocation failed (the file itself may be fine); the message then says so.
bool load_bridge_file(const char* path, std::string* text, std::string* message = nullptr,
                      bool* out_of_memory = nullptr);

// The search paths the bridge hands to the workspace. Each starts with the stored settings
// value ("path" or "pathDLL" of section "DIRECTORIES", exactly as stored, empty when none),
// then ".;", then every directory of the bridge file followed by ';'. The plug-in path ends
// with the program's own folders (its folder and the project's plug-in folder), so that the
// project's plug-ins are found without a path and any folder named before them wins.
struct BridgeSearchPaths {
  std::string library_path;
  std::string plugin_path;
};
BridgeSearchPaths compose_bridge_search_paths(const KUTA::Settings& settings,
                                              const BridgeFileItems& items);

// A calculation-object plug-in of the stored settings: the text of its entry before the first
// tab is the type name, the text after that tab the library file (empty without a tab).
struct BridgePlugin {
  std::string name;
  std::string library_file;
};

// The plug-ins of section "PLUGINS" (KUTA::readStoredPlugins).
std::vector<BridgePlugin> read_bridge_plugins(const KUTA::Settings& settings);

#endif
