// Fuzz target of results files: the input read into an empty results tree; a tree that
// reads is written back, and what is written must read again and write the same text.
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "tasks/run_data.h"

namespace {

std::string written(const KUTA::RunData& run) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  run.save(out);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KUTA::RunData run;
  if (!run.loadText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.rlt")) {
    if (run.getLoadError().compare(0, 25, "results file 'fuzz.rlt', ") != 0) __builtin_trap();
    return 0;
  }
  const std::string first = written(run);
  KUTA::RunData again;
  if (!again.loadText(first, "again.rlt")) __builtin_trap();
  if (written(again) != first) __builtin_trap();
  return 0;
}
