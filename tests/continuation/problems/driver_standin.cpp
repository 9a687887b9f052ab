// A stand-in for the algebraic continuation driver, linked in front of pexa_core so that the
// run loop of the main program, the restart reader and the writers can be exercised end to
// end on the linear test problem before (and independently of) the real driver. It walks the
// exact branch u_i = PAR[par_index[0]] in NMX steps of DS: the first and the last point are
// end points (EP), every NPR-th point a regular labelled point.
#include <cmath>
#include <vector>

#include "continuation/diagram_output.h"
#include "continuation/drivers.h"
#include "continuation/restart_file.h"
#include "continuation/solution_file.h"
#include "continuation/user_functions.h"

int run_ae_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        rhs_entry, ae_start_entry start, ae_output_entry, double*, double*, int*,
                        double*) {
  std::vector<double> u(ic->NDIM, 0.0);
  if (ic->IRS > 0) start(ic, rc, PAR, par_index, u.data());
  else user_start_point(ic->NDIM, 0.0, u.data(), PAR);
  scan_restart_labels(ic);
  write_fort7_header(ic, rc, PAR, par_index);
  const double par_start = PAR[par_index[0]];
  for (int k = 0; k < ic->NMX; ++k) {
    double par_cur = par_start + k * rc->DS;
    for (double& value : u) value = par_cur;
    PAR[par_index[0]] = par_cur;
    ic->PT = k + 1;
    if (k == 0 || k == ic->NMX - 1) ic->TY = 9;
    else ic->TY = (ic->NPR > 0 && ic->PT % ic->NPR == 0) ? 4 : 0;
    int label = ic->TY != 0 ? next_label(ic) : 0;
    double measure = 0.0;
    for (double value : u) measure += value * value;
    measure = std::sqrt(measure);
    write_point_line(ic, rc, PAR, par_index, par_index + NPARX, &ic->BR, &ic->PT, &label,
                     &measure, u.data());
    if (label != 0) write_ae_solution(ic, rc, PAR, par_index, &label, &par_cur, u.data());
  }
  return 0;
}
