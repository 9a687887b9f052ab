// Writers of the solutions file "fort.8".
#include "continuation/solution_file.h"

#include <cstdio>

#include "continuation/unit_files.h"

namespace {

// Lines of reals: 4 blanks, then at most 7 numbers "%19.10E" per line.
class real_lines {
public:
  // Each real_lines object writes exactly one logical line. The constructor writes the indent and
  // the destructor ends the line, so a brace scope marks a line, even when it holds no numbers.
  explicit real_lines(FILE* file) : file_(file) { std::fputs("    ", file_); }
  void put(double value) {
    // Wraps before the eighth number. For example, 9 values go out as a line of 7 and a
    // continuation line of 2, each with its own indent.
    if (count_ == 7) {
      std::fputs("\n    ", file_);
      count_ = 0;
    }
    std::fprintf(file_, "%19.10E", value);
    ++count_;
  }
  ~real_lines() { std::fputc('\n', file_); }

private:
  FILE* file_;
  int count_ = 0;
};

void write_header(const int_constants& c, long label, long stored_points, long block_lines,
                  long ntst, long ncol) {
  // These are the first eleven of the twelve header integers, in fort.3 order, with NPARX written
  // last. NDIM + 1 counts t with each point's values.
  const long items[11] = {c.BR,          c.PT % 10000,    c.TY,        label,
                          c.NFREE,       c.ISW,           stored_points, c.NDIM + 1L,
                          block_lines,   ntst,            ncol};
  for (long item : items) std::fprintf(fort8_file, "%5ld", item);
  std::fprintf(fort8_file, "%5d\n", NPARX);
}

void write_parameters(const double* PAR) {
  real_lines line(fort8_file);
  for (int i = 0; i < NPARX; ++i) line.put(PAR[i]);
}

void open_fort8() {
  // Output files are committed on every call. fort.8 is opened only when it is not open yet.
  commit_output_files();
  if (fort8_file == nullptr) open_output_file(&fort8_file, "fort.8");
}

}  // namespace

void write_ae_solution(int_constants* ic, real_constants*, double* PAR, int* par_index,
                       int* label, double* par_cur, double* u) {
  // PAR is updated before the NODE test, so every node keeps the current parameter, not just the
  // one that writes.
  PAR[par_index[0]] = *par_cur;
  open_fort8();
  if (ic->NODE != 0) return;
  const int ndim = ic->NDIM;
  write_header(*ic, *label, 1, ndim / 7 + 7, 0, 0);
  {
    real_lines line(fort8_file);
    line.put(0.0);
    for (int k = 0; k < ndim; ++k) line.put(u[k]);
  }
  write_parameters(PAR);
  flush_output_files();  // the point is complete
}

void write_bvp_solution(int_constants* ic, real_constants*, double* PAR, int* par_index,
                        double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_dir,
                        double* mesh, double* mesh_steps) {
  open_fort8();
  if (ic->NODE != 0) return;
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, nfree = ic->NFREE;
  const long rows = *mesh_rows;
  // Stored points are ncol per mesh interval plus the end point. For example, ntst 10 and ncol 4
  // give 41.
  const long stored = static_cast<long>(ncol) * ntst + 1;
  // Per point this counts the lines of ndim+1 numbers (with t) and of ndim numbers (direction).
  // For ndim 10 that is 1+1+2 = 4. The remaining terms cover the index and direction lines and the
  // constant the rest.
  const long block_lines =
      (ndim / 7 + (ndim - 1) / 7 + 2) * stored + (nfree - 1) / 7 + (nfree - 1) / 20 + 8;
  write_header(*ic, ic->LAB, stored, block_lines, ntst, ncol);

  // Solution rows: t and the values at every stored point, then the end point.
  for (int j = 0; j < ntst; ++j) {
    for (int i = 0; i < ncol; ++i) {
      real_lines line(fort8_file);
      // This is the collocation time inside interval j. For example, with ncol 4 and i 2 it is the
      // interval's midpoint.
      line.put(mesh[j] + (static_cast<double>(i) / ncol) * mesh_steps[j]);
      // Component k of collocation point i in interval j sits at row j, column i*ndim+k, with
      // columns rows apart.
      for (int k = 0; k < ndim; ++k) line.put(u_sol[j + rows * (i * ndim + k)]);
    }
  }
  {
    real_lines line(fort8_file);
    line.put(mesh[ntst]);
    // The end point is stored in row ntst of the first ndim columns.
    for (int k = 0; k < ndim; ++k) line.put(u_sol[ntst + rows * k]);
  }

  // Free-parameter indices, 20 per line, and their directions.
  for (int k = 0; k < nfree; ++k) {
    // Ends a line before the 21st, 41st and later indices, so there are 20 per line.
    if (k > 0 && k % 20 == 0) std::fputc('\n', fort8_file);
    std::fprintf(fort8_file, "%5ld", static_cast<long>(par_index[k]));
  }
  std::fputc('\n', fort8_file);
  {
    real_lines line(fort8_file);
    for (int k = 0; k < nfree; ++k) line.put(par_sol_dir[k]);
  }

  // Direction rows in the same order, without t.
  for (int j = 0; j < ntst; ++j) {
    for (int i = 0; i < ncol; ++i) {
      real_lines line(fort8_file);
      for (int k = 0; k < ndim; ++k) line.put(u_sol_dir[j + rows * (i * ndim + k)]);
    }
  }
  {
    real_lines line(fort8_file);
    for (int k = 0; k < ndim; ++k) line.put(u_sol_dir[ntst + rows * k]);
  }
  write_parameters(PAR);
  flush_output_files();  // the point is complete
}
