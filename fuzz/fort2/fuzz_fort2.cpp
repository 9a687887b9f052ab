// Fuzz target of the constants file fort.2: every set of the input read by the constants
// reader until the input ends or is refused with a message.
#include <cstdint>
#include <cstdio>

#include "continuation/constants.h"
#include "continuation/constants_file.h"
#include "continuation/unit_files.h"
#include "memory_file.h"

namespace {
volatile double sink;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* file = fuzz::memoryFile(data, size);
  if (!file) return 0;
  input_error_handler = fuzz::refuseInput;
  fort2_file = file;
  fort2_line = 1;

  int_constants ic{};
  real_constants rc{};
  double PAR[PAR_SIZE];
  int par_index[PAR_SIZE];
  double par_weight[NPARX];
  double* u_weight = nullptr;
  int* uzr_par = nullptr;
  double* uzr_value = nullptr;
  try {
    // Every set read takes at least one number, so the loop ends with the input.
    for (int end_of_input = 0; end_of_input == 0;) {
      read_constants(&ic, &rc, PAR, par_index, par_weight, &u_weight, &uzr_par, &uzr_value,
                     &end_of_input);
      if (end_of_input != 0) break;
      // The arrays handed over hold as many entries as the set says.
      double sum = 0.0;
      for (long i = 0; i < 8L * ic.NDIM; ++i) sum += u_weight[i];
      for (int i = 0; i < ic.NUZR; ++i) sum += uzr_value[i] + uzr_par[i];
      sink = sum;
    }
  } catch (const fuzz::InputRefused&) {
  }
  release_constant_arrays(&u_weight, &uzr_par, &uzr_value);
  fort2_file = nullptr;
  std::fclose(file);
  return 0;
}
