// Output of the computed points on fort.7, fort.9 and standard output.
#include "continuation/diagram_output.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "continuation/solution_measures.h"
#include "continuation/unit_files.h"

namespace {

// Formats one long into a 32-character buffer, so a longer result is cut off. The title formats
// are padded to 14 characters: "   PAR(%ld)     " with 3 gives "   PAR(3)     ", and the two-digit
// form has one space less so that PAR(10) also gives 14.
std::string format_title(const char* format, long value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The two characters of a point type; the last decimal digit of TY, with its sign, decides.
void type_characters(int ty, char* first, char* second) {
  // Entries are indexed by the last digit of TY. In C++, % keeps the sign of TY, so TY -4 gives
  // digit -4, written "UZ", and TY -9 gives "MX". Any other negative digit gives blanks, and TY 19
  // gives digit 9, written "EP".
  static const char* const names[10] = {"  ", "BP", "LP", "HB", "  ", "LP", "BP", "PD", "TR", "EP"};
  const int digit = ty % 10;
  const char* name = "  ";
  if (digit >= 0)
    name = names[digit];
  else if (digit == -4)
    name = "UZ";
  else if (digit == -9)
    name = "MX";
  *first = name[0];
  *second = name[1];
}

// The column order matches write_column_headers: user parameter 0, then the measure, then
// u_columns solution values, then user parameters 1 to par_columns-1. user_list[0] is always
// written, so the list needs at least one entry.
void write_values(FILE* file, const char* format, int par_columns, int u_columns, const double* PAR,
                  const int* user_list, double measure, const double* values) {
  std::fprintf(file, format, PAR[user_list[0]]);
  std::fprintf(file, format, measure);
  for (int k = 0; k < u_columns; ++k) std::fprintf(file, format, values[k]);
  for (int k = 1; k < par_columns; ++k) std::fprintf(file, format, PAR[user_list[k]]);
}

}  // namespace

void write_equals_line(FILE* file) {
  std::fprintf(file, "========================================");
  std::fprintf(file, "========================================\n");
}

// Only node 0 writes. The PAR argument is not read, and every field has a fixed width so the
// header lines stay aligned.
void write_fort7_header(int_constants* ic, real_constants* rc, double*, int* par_index) {
  if (ic->NODE != 0) return;
  const int_constants& c = *ic;
  const real_constants& r = *rc;
  FILE* f = fort7_file;
  auto l = [](int value) { return static_cast<long>(value); };
  std::fprintf(f, "   0 %12.4E%12.4E%12.4E%12.4E\n", r.PAR_MIN, r.PAR_MAX, r.NORM_MIN, r.NORM_MAX);
  std::fprintf(f, "   0   EPSL=%11.4E  EPSU =%11.4E  EPSS =%11.4E\n", r.EPSL, r.EPSU, r.EPSS);
  std::fprintf(f, "   0   DS  =%11.4E  DSMIN=%11.4E  DSMAX=%11.4E\n", r.DS, r.DSMIN, r.DSMAX);
  std::fprintf(f, "   0   NDIM=%4li   IPS =%4li   IRS =%4li   ILP =%4li\n", l(c.NDIM), l(c.IPS),
               l(c.IRS), l(c.ILP));
  std::fprintf(f, "   0   NTST=%4li   NCOL=%4li   IAD =%4li   ISP =%4li\n", l(c.NTST), l(c.NCOL),
               l(c.IAD), l(c.ISP));
  std::fprintf(f, "   0   ISW =%4li   IPLT=%4li   NBC =%4li   NINT=%4li\n", l(c.ISW), l(c.IPLT),
               l(c.NBC), l(c.NINT));
  std::fprintf(f, "   0   NMX=%5ld   NPR =%4li   MXBF=%4li   IID =%4li\n", l(c.NMX), l(c.NPR),
               l(c.MXBF), l(c.IID));
  std::fprintf(f, "   0   ITMX=%4li   ITNW=%4li   NWTN=%4li   JAC=%4li  NUZR=%4li\n", l(c.ITMX),
               l(c.ITNW), l(c.NWTN), l(c.JAC), l(c.NUZR));
  // The user parameter list starts NPARX entries into par_index. The active parameters are
  // par_index[0..NFREE-1].
  const int* user_list = par_index + NPARX;
  if (c.N_USER_PAR == 1) {
    std::fprintf(f, "   0   User-specified parameter:       %4li", l(user_list[0]));
  } else {
    std::fprintf(f, "   0   User-specified parameters:      ");
    for (int k = 0; k < c.N_USER_PAR; ++k) std::fprintf(f, "%4li", l(user_list[k]));
  }
  std::fputc('\n', f);
  if (c.NFREE == 1) {
    std::fprintf(f, "   0   Active continuation parameter:  %4li", l(par_index[0]));
  } else {
    std::fprintf(f, "   0   Active continuation parameters:  ");
    for (int k = 0; k < c.NFREE; ++k) std::fprintf(f, "%4li", l(par_index[k]));
  }
  std::fputc('\n', f);
}

// At most 7 columns follow the measure, and parameters take precedence. For example, N_USER_PAR 3
// with NDIM_BASE 10 gives u_columns 4, which is 8 columns in all. N_USER_PAR 9 gives 7 parameters
// and no solution values.
void point_line_columns(const int_constants* ic, int* par_columns, int* u_columns) {
  *par_columns = ic->N_USER_PAR;
  *u_columns = ic->NDIM_BASE;
  if (*par_columns > 7) {
    *par_columns = 7;
    *u_columns = 0;
  } else if (*par_columns + *u_columns > 7) {
    *u_columns = 7 - *par_columns;
  }
}

void write_column_headers(int_constants* ic, real_constants*, double*, int* user_list, int unit,
                          int* par_columns, int* u_columns) {
  // point_line_columns keeps this at 8 or fewer, which is the size of titles and
  // parameter_of_column.
  const int columns = *par_columns + *u_columns + 1;
  const int ips = ic->IPS, iplt = ic->IPLT, ndm = ic->NDIM_BASE;
  std::string titles[8];
  for (int i = 0; i < columns; ++i) titles[i] = std::string(14, ' ');

  // Any unit other than 6 or 7 writes to fort.9.
  FILE* file = unit == UNIT_STDOUT ? stdout : unit == UNIT_FORT7 ? fort7_file : fort9_file;
  if (ic->NODE == 0) {
    std::fputs(unit == UNIT_STDOUT ? " \n" : unit == UNIT_FORT7 ? "   0\n" : " \n", file);
  }

  // Parameter columns: entry 0 in column 0, entries 1, 2, ... behind the solution columns.
  int parameter_of_column[8];
  for (int i = 0; i < columns; ++i) parameter_of_column[i] = -1;
  for (int k = 0; k < *par_columns; ++k) {
    // For example, with u_columns 4, user entry 2 lands in column 4 + 1 + 2 = 7.
    const int column = k == 0 ? 0 : *u_columns + 1 + k;
    const long index = user_list[k];
    parameter_of_column[column] = user_list[k];
    titles[column] = format_title(index > 9 ? "   PAR(%ld)    " : "   PAR(%ld)     ", index);
  }

  // The measure column.
  const bool plain = ips == -1 || ips == 0 || ips == 1 || ips == 5;
  // The range of IPLT chooses the measure title. With ndm 3, IPLT 5 gives "INTEGRAL U(2)", IPLT 8
  // gives "L2-NORM U(2)", and IPLT -2 gives "MIN U(2)" (or "U(2)" for the plain types). IPLT 0 and
  // values outside ±3·ndm fall to "L2-NORM".
  if (iplt > ndm && iplt <= 2 * ndm)
    titles[1] = format_title(" INTEGRAL U(%ld)", iplt - ndm);
  else if (iplt > 2 * ndm && iplt <= 3 * ndm)
    titles[1] = format_title(" L2-NORM U(%ld) ", iplt - 2 * ndm);
  else if (iplt >= 1 && iplt <= ndm)
    titles[1] = format_title(plain ? "     U(%ld)     " : "   MAX U(%ld)   ", iplt);
  else if (iplt >= -ndm && iplt <= -1)
    titles[1] = format_title(plain ? "     U(%ld)     " : "   MIN U(%ld)   ", -iplt);
  else
    titles[1] = "   L2-NORM    ";

  // Solution columns.
  const bool maxima = (ips >= 2 && ips <= 4) || (ips >= 6 && ips <= 9) || (ips >= 12 && ips <= 17);
  for (int k = 1; k <= *u_columns; ++k) {
    titles[k + 1] = format_title("     U(%ld)     ", k);
    if (maxima) titles[k + 1].replace(3, 3, "MAX");
  }

  // Parameters with a fixed role.
  for (int i = 0; i < columns; ++i) {
    // Only parameter columns have an index here, and the others hold -1. These titles override the
    // PAR titles above, so, for example, user parameter 10 with IPS 2 is titled PERIOD.
    const int p = parameter_of_column[i];
    if (p == 10 && ips > 0 && ips != 4) titles[i] = "    PERIOD    ";
    if (p == 9 && (ips == 5 || ips == 15)) titles[i] = "     FOPT     ";
    if (p == 13 && (ips == 14 || ips == 16)) titles[i] = "     TIME     ";
  }

  // The titles are built on every node, but only node 0 writes them.
  if (ic->NODE != 0) return;
  std::fputs(unit == UNIT_FORT7 ? "   0    PT  TY LAB " : "  BR    PT  TY LAB ", file);
  for (int i = 0; i < columns; ++i) std::fputs(titles[i].c_str(), file);
  std::fputc('\n', file);
  // Standard output is flushed so the header appears before any later output.
  if (unit == UNIT_STDOUT) std::fflush(stdout);
}

void write_point_line(int_constants* ic, real_constants* rc, double* PAR, int*, int* user_list,
                      int* br, int* pt, int* label, double* measure, double* values) {
  commit_output_files();
  int par_columns, u_columns;
  point_line_columns(ic, &par_columns, &u_columns);
  // pt can be negative, and |pt| 1 marks the first point of a branch. fort.9 gets a header before
  // every point, while standard output and fort.7 get one only here.
  if (std::labs(*pt) == 1) {
    write_column_headers(ic, rc, PAR, user_list, UNIT_STDOUT, &par_columns, &u_columns);
    write_column_headers(ic, rc, PAR, user_list, UNIT_FORT7, &par_columns, &u_columns);
  }
  write_column_headers(ic, rc, PAR, user_list, UNIT_FORT9, &par_columns, &u_columns);

  char first, second;
  type_characters(ic->TY, &first, &second);
  if (ic->NODE != 0) return;
  // Only the last four digits of the point number are written; for example, 12345 is written as
  // 2345.
  const long p = *pt % 10000;
  const long branch = *br;
  const long lab = *label;
  // Standard output gets only points whose last TY digit is not 0. For example, TY -4 and TY 9 are
  // shown, while TY 0 and TY -10 are not.
  if (ic->TY % 10 != 0) {
    // When solution columns are shown, branch and point are written without their signs. Without
    // them, the signs are kept.
    if (u_columns > 0)
      std::printf("%4li%6li  %c%c%4li", std::labs(branch), std::labs(p), first, second, lab);
    else
      std::printf("%4li%6li  %c%c%4li", branch, p, first, second, lab);
    write_values(stdout, "%14.6E", par_columns, u_columns, PAR, user_list, *measure, values);
    std::printf("\n");
    std::fflush(stdout);
  }
  // fort.7 carries TY as a number rather than its two characters, and its values have one digit
  // less than the other outputs.
  std::fprintf(fort7_file, "%4li%6li%4li%4li", branch, p, static_cast<long>(ic->TY), lab);
  write_values(fort7_file, "%14.5E", par_columns, u_columns, PAR, user_list, *measure, values);
  std::fputc('\n', fort7_file);
  std::fprintf(fort9_file, "%4li%6li  %c%c%4li", branch, p, first, second, lab);
  write_values(fort9_file, "%14.6E", par_columns, u_columns, PAR, user_list, *measure, values);
  std::fputc('\n', fort9_file);
  // The point is complete in the files now; a labelled one once its solution is stored.
  if (ic->TY % 10 == 0) flush_output_files();
}

void bvp_iteration_trace(int_constants* ic, real_constants* rc, double*, int*, double* par_sol,
                         int* mesh_rows, double* u_sol, double* mesh, double* mesh_steps, double*,
                         double* u_weight) {
  // m is |IPLT| when that lies within NDIM, else 0. For example, with NDIM 4, IPLT -3 takes the
  // minimum of component 3, and IPLT 7 takes the square root of bvp_norm_squared over NDIM_BASE
  // components.
  const long plot = std::labs(ic->IPLT);
  int m = plot <= ic->NDIM ? static_cast<int>(plot) : 0;
  double measure;
  if (m >= 1 && m <= ic->NDIM) {
    measure = ic->IPLT > 0 ? bvp_component_max(ic, mesh_rows, &m, u_sol)
                           : bvp_component_min(ic, mesh_rows, &m, u_sol);
  } else {
    measure =
        std::sqrt(bvp_norm_squared(ic, &ic->NDIM_BASE, mesh_rows, u_sol, mesh_steps, u_weight));
  }
  // The measure is kept in rc so that it is available after this call.
  rc->PLOT_VALUE = measure;
  write_bvp_trace(ic, par_sol, mesh_rows, u_sol, mesh, mesh_steps, measure);
}

void write_bvp_trace(int_constants* ic, double* par_sol, int* mesh_rows, double* u_sol,
                     double* mesh, double* mesh_steps, double measure) {
  // Nothing is written below IID 2 or on nodes other than node 0.
  if (ic->IID <= 1 || ic->NODE != 0) return;
  FILE* f = fort9_file;
  // The header is written before every iteration above IID 2, and otherwise only at iteration 0.
  if (ic->IID > 2 || ic->IT == 0) {
    write_equals_line(f);
    std::fprintf(f, "  BR    PT  IT\n");
  }
  std::fprintf(f, "%4li%6li%4li    %14.6E%14.6E\n", static_cast<long>(ic->BR),
               static_cast<long>((ic->PT + 1) % 10000), static_cast<long>(ic->IT), par_sol[0],
               measure);
  if (ic->IID < 5) return;

  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL;
  const long rows = *mesh_rows;
  // u_sol is column-major with leading dimension rows. row is the mesh interval and column0 is the
  // first column of the collocation point. With t taking the first slot, each output line holds at
  // most 7 numbers.
  auto write_point = [&](double t, long row, long column0) {
    std::fprintf(f, " %14.6E", t);
    for (int k = 0; k < ndim; ++k) {
      if ((k + 1) % 7 == 0) std::fprintf(f, "\n ");
      std::fprintf(f, " %14.6E", u_sol[row + rows * (column0 + k)]);
    }
    std::fputc('\n', f);
  };
  std::fprintf(f, " UPS :\n");
  for (int j = 0; j < ntst; ++j)
    for (int i = 0; i < ncol; ++i)
      write_point(mesh[j] + (static_cast<double>(i) / ncol) * mesh_steps[j], j,
                  static_cast<long>(i) * ndim);
  // The end point of the mesh is read from row ntst, column 0, so mesh_rows must exceed NTST.
  write_point(mesh[ntst], ntst, 0);
}

// Entry (i, j) of the column-major matrix lies at i + m·j, computed in long, and m must be at
// least n. The matrix is written one row per line.
void write_jacobian_trace(int_constants* ic, int* n, int* m, double* a, double* rhs) {
  if (ic->NODE != 0) return;
  FILE* f = fort9_file;
  std::fprintf(f, " Residual vector :\n");
  for (int i = 0; i < *n; ++i) std::fprintf(f, " %10.3E", rhs[i]);
  std::fputc('\n', f);
  std::fprintf(f, " Jacobian matrix :\n");
  for (int i = 0; i < *n; ++i) {
    for (int j = 0; j < *n; ++j) std::fprintf(f, " %10.3E", a[i + static_cast<long>(*m) * j]);
    std::fputc('\n', f);
  }
}
