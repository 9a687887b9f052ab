// A fuzz input as the model file of a scratch library, for the targets that read models.
#ifndef FUZZ_MODEL_INPUT_H
#define FUZZ_MODEL_INPUT_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "language/file.h"
#include "language/work_space.h"

namespace fuzz {

// Writes the bytes as library/input.ktl and reads that file through the workspace (null when
// it cannot be read). Names in include and using statements stay inside the library: path
// separators, home and variable references and ".." are replaced, so that a name cannot send
// the reading across the disk. The caller unloads the file after its run.
inline KUTA::File* readInputModel(KUTA::WorkSpace& space, const std::string& library,
                                  const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char& c = text[i];
    if (c == '/' || c == '\\' || c == '~' || c == '$' || (c == '.' && i > 0 && text[i - 1] == '.')) c = '_';
  }
  {
    std::ofstream out(library + "/input.ktl", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  return space.getFile("input", false);
}

}  // namespace fuzz

#endif
