// Fuzz target of the homoclinic settings file fort.12: the reader with the sizes of a few
// models (dimensions 2, 3 and 13, with and without conditions of their own in fort.2).
#include <cstdint>
#include <cstdio>

#include "continuation/constants.h"
#include "continuation/homoclinic.h"
#include "continuation/unit_files.h"
#include "memory_file.h"

namespace {

struct Model {
  int n, nbc, nint;
};

constexpr Model kModels[] = {{2, 0, 0}, {3, 1, 1}, {13, 0, 2}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* file = fuzz::memoryFile(data, size);
  if (!file) return 0;
  input_error_handler = fuzz::refuseInput;
  for (const Model& m : kModels) {
    std::rewind(file);
    int_constants ic{};
    ic.IPS = 9;
    ic.ISW = 1;
    ic.NDIM = ic.NDIM_BASE = m.n;
    ic.NBC = m.nbc;
    ic.NINT = m.nint;
    int par_index[PAR_SIZE] = {};
    double PAR[PAR_SIZE] = {};
    par_index[0] = 1;
    par_index[1] = 2;
    try {
      read_fort12_file(file, &ic, par_index, PAR);
    } catch (const fuzz::InputRefused&) {
    }
  }
  std::fclose(file);
  return 0;
}
