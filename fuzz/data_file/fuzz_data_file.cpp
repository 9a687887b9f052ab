// Fuzz target of measurement data files: a file either reads into a data set whose series all
// hold the same number (at least one) of finite samples, or gives one message that names the
// file and a line.
#include <cmath>
#include <cstdint>
#include <string>

#include "estimation/data_file.h"
#include "units/unit_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Mensura::UnitTable units;
  std::string error;
  SmartPtr<KUTA::Experiment> set =
      KUTA::readDataText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.dat", units, error);
  if (!set) {
    static const std::string prefix = "data file 'fuzz.dat', line ";
    if (error.compare(0, prefix.size(), prefix) != 0) __builtin_trap();
    return 0;
  }
  const size_t samples = set->sampleCount();
  if (samples == 0 || set->variables.empty()) __builtin_trap();
  for (const SmartPtr<KUTA::MeasuredVariable>& series : set->variables) {
    if (series->data.size() != samples || !std::isfinite(series->variance)) __builtin_trap();
    for (double v : series->data) {
      if (!std::isfinite(v)) __builtin_trap();
    }
  }
  return 0;
}
