// Fuzz target of the restart file fort.3: the scan for labels and branches of a new run, the
// search for a label, and the algebraic and boundary-value block reads of the block found.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "continuation/constants.h"
#include "continuation/restart_file.h"
#include "continuation/unit_files.h"
#include "memory_file.h"

namespace {

constexpr int kNdim = 3;
constexpr int kMeshRows = 12;

int_constants base_constants() {
  int_constants ic{};
  ic.NDIM = kNdim;
  ic.NDIM_BASE = kNdim;
  ic.IPS = 1;
  ic.ISW = 1;
  ic.NFREE = 1;
  return ic;
}

// The algebraic restart of the label: the search (with abs(ISW) = 2, so that the start type
// is taken) and the block read.
void read_algebraic(int label) {
  int_constants ic = base_constants();
  real_constants rc{};
  ic.IRS = label;
  ic.ISW = -2;
  int nfree = 0, found = 0;
  find_restart_label(&ic, &rc, label, &nfree, &found);
  if (!found) return;
  double u[kNdim] = {};
  double PAR[PAR_SIZE] = {};
  read_ae_restart(&ic, &rc, u, PAR);
}

// The boundary-value restart of the label into collocation arrays of kMeshRows rows and
// 7 * NDIM columns.
void read_boundary_value(int label) {
  int_constants ic = base_constants();
  real_constants rc{};
  ic.IRS = label;
  ic.IPS = 4;
  int nfree = 0, found = 0;
  find_restart_label(&ic, &rc, label, &nfree, &found);
  if (!found) return;
  ic.NFREE = 1;
  double PAR[PAR_SIZE] = {};
  int par_index[PAR_SIZE];
  for (int i = 0; i < PAR_SIZE; ++i) par_index[i] = i < NPARX ? i : 0;
  int ntst_read = 0, ncol_read = 0, mesh_rows = kMeshRows, no_direction = 0;
  std::vector<double> par_sol(NPARX), par_sol_dir(NPARX), par_weight(NPARX, 1.0);
  std::vector<double> u_sol(kMeshRows * 7 * kNdim), u_sol_dir(u_sol.size()),
      u_sol_rhs_old(u_sol.size()), u_weight(8 * kNdim, 1.0);
  std::vector<double> mesh(kMeshRows), mesh_steps(kMeshRows);
  bvp_restart_start(&ic, &rc, PAR, par_index, &ntst_read, &ncol_read, par_sol.data(),
                    par_sol_dir.data(), &mesh_rows, u_sol.data(), u_sol_dir.data(),
                    u_sol_rhs_old.data(), mesh.data(), mesh_steps.data(), &no_direction,
                    par_weight.data(), u_weight.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* file = fuzz::memoryFile(data, size);
  if (!file) return 0;
  input_error_handler = fuzz::refuseInput;
  fort3_file = file;

  int largest_label = 0;
  try {
    int_constants ic = base_constants();
    ic.IRS = 1;
    ic.ISW = -1;
    scan_restart_labels(&ic);
    largest_label = ic.LAB;
  } catch (const fuzz::InputRefused&) {
  }
  const int labels[] = {1, largest_label};
  for (int k = 0; k < (largest_label > 1 ? 2 : 1); ++k) {
    const int label = labels[k];
    try {
      read_algebraic(label);
    } catch (const fuzz::InputRefused&) {
    }
    try {
      read_boundary_value(label);
    } catch (const fuzz::InputRefused&) {
    }
  }
  fort3_file = nullptr;
  std::fclose(file);
  return 0;
}
