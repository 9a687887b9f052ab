// Boundary-value continuation: the driver, the start data, the predictors, the Newton step
// on the collocation system and the output of a point.
#include "continuation/bvp_continuation.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/collocation/collocation_data.h"
#include "continuation/collocation/collocation_solve.h"
#include "continuation/collocation/mesh_adaptation.h"
#include "continuation/diagram_output.h"
#include "continuation/drivers.h"
#include "continuation/problem_entries.h"
#include "continuation/query_context.h"
#include "continuation/restart_file.h"
#include "continuation/solution_file.h"
#include "continuation/solution_measures.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"
#include "platform/process_end.h"

namespace {

// Indexes a column-major array: element (row, column) of an array with `rows` rows lies at row +
// rows * column. For example, rows 11, row 2 and column 3 give 35. Every solution array here has
// mesh_rows rows and NDIM*NCOL columns. Row j holds the NCOL collocation points of interval j, and
// row NTST holds only the end point, in columns 0 to NDIM-1.
inline long at(long row, long column, long rows) { return row + rows * column; }

// The sizes of the run that the collocation system needs; a misfit ends the process before
// anything is allocated.
void check_run_sizes(const int_constants* ic) {
  // Each check prints its message and exits with code 1, so the later arithmetic can rely on these
  // ranges: NTST+1 rows, NBC+NINT+1 end corrections, and a first free parameter at index 0.
  if (ic->NTST < 1) {
    std::printf("NTST is less than the number of nodes\n");
    KUTA::exitAsTheProgram(1);
  }
  // The local array only receives gauss_points' output, and the call is made only when NCOL is
  // outside MIN_NCOL..MAX_NCOL.
  if (ic->NCOL < MIN_NCOL || ic->NCOL > MAX_NCOL) {
    double points[MAX_NCOL];
    gauss_points(ic->NCOL, points);  // writes the two NCOL lines and ends the process
  }
  // Flushing stdout first puts what was already printed ahead of the error text on stderr.
  std::fflush(stdout);
  // A negative count would make the size NBC + NINT + 1 of end_corr too small or negative.
  if (ic->NBC < 0 || ic->NINT < 0) {
    std::fprintf(stderr, "Error:  NBC=%ld and NINT=%ld must not be negative\n",
                 static_cast<long>(ic->NBC), static_cast<long>(ic->NINT));
    KUTA::exitAsTheProgram(1);
  }
  // At least one free parameter is needed: par_sol_dir[0] and PAR[par_index[0]] are read
  // unconditionally later.
  if (ic->NFREE < 1) {
    std::fprintf(stderr, "Error:  NFREE=%ld is less than 1: NBC + NINT must be at least NDIM\n",
                 static_cast<long>(ic->NFREE));
    KUTA::exitAsTheProgram(1);
  }
  // end_corr holds NBC+NINT+1 entries and is read as NDIM end-point corrections followed by NFREE
  // parameter corrections, so both counts must agree. For example, NDIM 2, NBC 2 and NINT 0 need
  // NFREE 1.
  if (ic->NBC + ic->NINT + 1 != ic->NDIM + ic->NFREE) {
    std::fprintf(stderr,
                 "Error:  NBC + NINT + 1 = %ld differs from NDIM + NFREE = %ld; this ISW does "
                 "not fit the problem type\n",
                 static_cast<long>(ic->NBC) + ic->NINT + 1,
                 static_cast<long>(ic->NDIM) + ic->NFREE);
    KUTA::exitAsTheProgram(1);
  }
}

// Reports the run's sizes through a printf-style format and never returns, so callers need no
// recovery path after it.
[[noreturn]] void out_of_memory(const int_constants* ic) {
  end_run_out_of_memory("not enough memory for the boundary-value run of NTST=%ld NCOL=%ld NDIM=%ld",
                        static_cast<long>(ic->NTST), static_cast<long>(ic->NCOL),
                        static_cast<long>(ic->NDIM));
}

// Bytes of the work arrays of a mesh adaptation from ntst_old intervals onto ntst_new intervals
// of ncol_new points in arrays of rows rows (adapt_mesh and new_mesh).
double adaptation_bytes(double rows, double ntst_old, double ntst_new, double ncol_new,
                        double ndim) {
  // Sums one full array of rows*ndim*ncol_new doubles, one mesh-sized array, two arrays of
  // ntst_new+1, one of ntst_old+1, and two int arrays of ntst_new+1. Example with rows 11, both
  // NTST 10, NCOL 4, NDIM 2 and 4-byte int: 8*(88+11+22+11) + 4*22 = 1144 bytes. Doubles keep huge
  // sizes from overflowing.
  return sizeof(double) * (rows * ndim * ncol_new + std::max(rows, ntst_new + 1) +
                           2 * (ntst_new + 1) + (ntst_old + 1)) +
         sizeof(int) * 2 * (ntst_new + 1);
}

// The address space that this process holds now (its VmSize: the program, the libraries, the
// heap and every mapping), in bytes; 0 when /proc does not tell. Allocates nothing: under a
// limit that is nearly used up no allocation may succeed.
double address_space_in_use() {
  // Plain open and read instead of stdio, so no stream buffer is allocated; O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0.0;
  // A fixed stack buffer: a status text longer than 8191 bytes is cut off, and a VmSize line
  // beyond the cut then yields 0.
  char text[8192];
  size_t length = 0;
  for (;;) {
    // One byte is always kept free for the terminator; read may return less than asked, hence the
    // loop.
    const ssize_t got = ::read(fd, text + length, sizeof text - 1 - length);
    // An interrupted read is retried; any other error or the end of the file ends the loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == sizeof text - 1) break;
  }
  ::close(fd);
  // The terminator bounds strstr and sscanf to the bytes actually read.
  text[length] = '\0';
  // The leading newline makes the match start at a line, so a field whose name merely ends in
  // VmSize cannot match; the first line of the text can never match.
  const char* at = std::strstr(text, "\nVmSize:");
  double kib = 0.0;
  // at + 8 steps over the eight characters of "\nVmSize:"; sscanf skips the blanks before the
  // number.
  if (at == nullptr || std::sscanf(at + 8, "%lf", &kib) != 1) return 0.0;
  // The kernel gives the figure in KiB: "VmSize:  123456 kB" yields 126418944 bytes.
  return kib * 1024.0;
}

// The memory that a run may still take: the machine's physical memory, or, where an
// address-space limit is set, what the limit leaves beside the address space already in use,
// when that is less.
struct memory_room {
  // Bytes the run may still take; 0 when neither physical memory nor a limit could be learned.
  double available = 0.0;  // bytes
  // True only when the address-space limit, not physical memory, decided available; the error
  // message then names the limit and the use.
  bool address_space_limit = false;
  // Filled only together with address_space_limit, for the message.
  double limit = 0.0, in_use = 0.0;  // bytes, with address_space_limit
};

memory_room memory_available() {
  memory_room room;
  // sysconf returns -1 when it cannot tell; the product is then treated as unknown (0).
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  // The product is formed in double so that a large page count cannot overflow long.
  room.available = pages > 0 && page_size > 0 ? static_cast<double>(pages) * page_size : 0.0;
  struct rlimit address_space;
  // Only a finite soft limit counts; with RLIM_INFINITY physical memory alone decides.
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    const double limit = static_cast<double>(address_space.rlim_cur);
    const double in_use = address_space_in_use();
    // Clamped at 0 when more is already mapped than the limit allows. If /proc was unreadable,
    // in_use is 0 and the whole limit counts as free.
    const double left = std::max(limit - in_use, 0.0);
    // The limit wins when physical memory is unknown or larger. Example: 16 GiB of memory, a 4 GiB
    // limit and 1 GiB in use leave 3 GiB, which is chosen.
    if (room.available == 0.0 || left < room.available) {
      room.available = left;
      room.address_space_limit = true;
      room.limit = limit;
      room.in_use = in_use;
    }
  }
  return room;
}

// A number of bytes for a message, in GiB, MiB or KiB, whichever gives it a digit before the
// point.
struct memory_figure {
  // Holds the formatted figure; snprintf cuts off anything longer than the buffer.
  char text[48];
  explicit memory_figure(double bytes) {
    constexpr double kKiB = 1024.0, kMiB = kKiB * 1024.0, kGiB = kMiB * 1024.0;
    // Examples: 512 bytes gives "0.5 KiB", 1536 bytes gives "1.5 KiB", and 3*2^30 bytes gives "3.0
    // GiB".
    if (bytes >= kGiB)
      std::snprintf(text, sizeof text, "%.1f GiB", bytes / kGiB);
    else if (bytes >= kMiB)
      std::snprintf(text, sizeof text, "%.1f MiB", bytes / kMiB);
    else
      std::snprintf(text, sizeof text, "%.1f KiB", bytes / kKiB);
  }
};

// The run state of one call of bvp_continuation.
struct bvp_run_state {
  // NTST + 1 once allocated: the row count, and thus the column stride, of every solution array;
  // it is passed by pointer to the entries.
  int mesh_rows = 0;
  // Each array holds mesh_rows by NDIM*NCOL values, laid out as at() describes.
  std::vector<double> u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old, u_sol_diff, u_sol_corr;
  // mesh holds NTST+1 points and mesh_steps the interval lengths. end_corr holds NBC+NINT+1
  // corrections (end point, then parameters); C0 and C1 are NDIM by NDIM; uzr_test_values has one
  // entry per user zero.
  std::vector<double> mesh, mesh_steps, end_corr, C0, C1, uzr_test_values;
  std::vector<std::complex<double>> multipliers;
  // Indexed by free parameter i, mirroring PAR[par_index[i]]; sized NPARX, though only the first
  // NFREE entries are used here.
  std::vector<double> par_sol, par_sol_old, par_sol_dir;
  // Signed current step; shrink_step_size and adapt_step_size rewrite it through the pointer.
  double step = 0.0;
  // Handed to the locator as the previous test value; set back to 0 after a located point, so the
  // next search starts afresh.
  double fold = 0.0, bp = 0.0, spb = 0.0;  // stored previous test values
  // Set to 1 by bvp_user_start to ask for a computed starting direction; a start entry's -1 skips
  // the right-hand side in bvp_start_data and is then turned into 0.
  int no_direction = 0;

  void reset_fold_bp_spb() { fold = bp = spb = 0.0; }
};

void allocate(bvp_run_state* s, const int_constants* ic) {
  // Checked before any allocation, so that NTST+1 here and 4*NTST+4 in bvp_start_data cannot
  // overflow int.
  if (ic->NTST >= INT_MAX / 4 - 1) out_of_memory(ic);  // the start data need 4 NTST + 4 rows
  try {
    s->mesh_rows = ic->NTST + 1;
    // Formed in size_t, so the product of three ints cannot overflow int.
    const size_t cells = static_cast<size_t>(ic->NTST + 1) * ic->NCOL * ic->NDIM;
    for (auto* a : {&s->u_sol, &s->u_sol_old, &s->u_sol_dir, &s->u_sol_rhs_old, &s->u_sol_diff,
                    &s->u_sol_corr})
      a->assign(cells, 0.0);
    s->mesh.assign(ic->NTST + 1, 0.0);
    s->mesh_steps.assign(ic->NTST + 1, 0.0);
    s->end_corr.assign(static_cast<size_t>(ic->NBC) + ic->NINT + 1, 0.0);
    s->C0.assign(static_cast<size_t>(ic->NDIM) * ic->NDIM, 0.0);
    s->C1.assign(static_cast<size_t>(ic->NDIM) * ic->NDIM, 0.0);
    s->multipliers.assign(ic->NDIM, 0.0);
    // A negative NUZR gives an empty array rather than a huge size.
    s->uzr_test_values.assign(ic->NUZR > 0 ? ic->NUZR : 0, 0.0);
    s->par_sol.assign(NPARX, 0.0);
    s->par_sol_old.assign(NPARX, 0.0);
    s->par_sol_dir.assign(NPARX, 0.0);
  } catch (const std::bad_alloc&) {
    out_of_memory(ic);
  } catch (const std::length_error&) {
    out_of_memory(ic);
  }
}

// The mesh of the block that a run restarts from (IRS above 0) into *ntst and *ncol, which
// size the start data; left as they are without restart. A label that fort.3 does not hold
// ends the process.
void start_block_mesh(int_constants* ic, real_constants* rc, int* ntst, int* ncol) {
  // Without restart, *ntst and *ncol keep the caller's values, which are the run's own NTST and
  // NCOL.
  if (ic->IRS <= 0) return;
  int nfree = 0;
  // The header is read only after the label was found; a label that cannot be found ends the
  // process first.
  find_restart_label_or_exit(ic, rc, &nfree);
  restart_header h;
  read_restart_header(&h);
  *ntst = static_cast<int>(h.NTST);
  *ncol = static_cast<int>(h.NCOL);
}

// Remainder with the sign of the dividend, as the type codes use it.
inline int last_digit(int ty) { return ty % 10; }

}  // namespace

// The start data live only inside bvp_start_data, and the collocation arrays are needed only
// afterwards. So only the larger of the two counts, beside the run state and the evaluation
// arrays.
double bvp_run_array_bytes(const int_constants* ic, long start_ntst, long start_ncol) {
  // All sizes are in double so that large NTST, NCOL or NDIM cannot overflow.
  const double n = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, rows = ntst + 1;
  const double cells = rows * ncol * n;
  // The run state (allocate), alive throughout.
  const double state =
      sizeof(double) * (6 * cells + 2 * rows + (ic->NBC + ic->NINT + 1.0) + 2 * n * n +
                        std::max(ic->NUZR, 0) + 3.0 * NPARX) +
      sizeof(std::complex<double>) * n;
  // The start data (bvp_start_data): three arrays of 4 NTST + 4 rows for the run's mesh or the
  // restart block's, whichever is larger, and the adaptation of the block onto the run's mesh.
  const double start_rows = 4 * std::max(ntst, static_cast<double>(start_ntst)) + 4;
  // The start arrays take the wider of the run's and the restart block's NCOL, as bvp_start_data
  // does.
  const double start_columns = n * std::max(ncol, static_cast<double>(start_ncol));
  const double start = sizeof(double) * (3 * start_rows * start_columns + 2 * start_rows) +
                       adaptation_bytes(start_rows, static_cast<double>(start_ntst), ntst, ncol, n);
  // Afterwards the collocation system, kept between solves, with a solve's or an adaptation's
  // work arrays.
  const double run =
      collocation_kept_bytes(ic) +
      std::max(collocation_solve_bytes(ic), adaptation_bytes(rows, ntst, ntst, ncol, n));
  // The small arrays of an evaluation at a point (the state, its derivatives, the parameters).
  const double evaluation = sizeof(double) * (n * n + n * NPARX + 8 * n + 2.0 * NPARX);
  return state + std::max(start, run) + evaluation;
}

double bvp_run_bytes(const int_constants* ic, long start_ntst, long start_ncol) {
  // The heap grows by 128 KiB beyond what a request needs (the allocator's top pad), an array
  // with a mapping of its own ends on a whole page (some 48 arrays are held at once), and each
  // output file and its temporary text have a buffer of a page.
  constexpr double kPage = 4096;
  // 131072 + 196608 + 32768 = 360448 bytes (352 KiB) on top of the arrays.
  constexpr double kAllocatorRoom = 128 * 1024 + 48 * kPage + 8 * kPage;
  return bvp_run_array_bytes(ic, start_ntst, start_ncol) + kAllocatorRoom;
}

void check_bvp_run_memory(const int_constants* ic, long start_ntst, long start_ncol) {
  const double needed = bvp_run_bytes(ic, start_ntst, start_ncol);
  const memory_room room = memory_available();
  // When the estimate fits, the run goes on without a message.
  if (needed <= room.available) return;
  // With physical memory unknown and no limit there is nothing to compare, so no check is made.
  // With a limit that leaves 0, the run is refused.
  if (room.available <= 0.0 && !room.address_space_limit) return;  // nothing known
  // The restart block is named only when its NTST or NCOL exceeds the run's, because only then it
  // enlarges the start data.
  char restart[96] = "";
  if (start_ntst > ic->NTST || start_ncol > ic->NCOL)
    std::snprintf(restart, sizeof restart, " and a restart block of NTST=%ld NCOL=%ld",
                  start_ntst, start_ncol);
  // snprintf cuts the text off at 255 characters if the figures make it longer.
  char more_than[256];
  if (room.address_space_limit)
    std::snprintf(more_than, sizeof more_than,
                  "the %s that the address-space limit of this process leaves free (ulimit -v: "
                  "%s, of which %s in use before the run)",
                  memory_figure(room.available).text, memory_figure(room.limit).text,
                  memory_figure(room.in_use).text);
  else
    std::snprintf(more_than, sizeof more_than, "the %s of memory of this machine",
                  memory_figure(room.available).text);
  std::fflush(stdout);
  std::fprintf(stderr,
               "Error:  the boundary-value run of NTST=%ld NCOL=%ld NDIM=%ld (NBC=%ld NINT=%ld)%s "
               "needs %s for its arrays, more than %s; lower NTST\n",
               static_cast<long>(ic->NTST), static_cast<long>(ic->NCOL),
               static_cast<long>(ic->NDIM), static_cast<long>(ic->NBC),
               static_cast<long>(ic->NINT), restart, memory_figure(needed).text, more_than);
  // The process ends before allocate, so nothing of the run is allocated.
  KUTA::exitAsTheProgram(1);
}

int bvp_user_dimension(const int_constants* ic) {
  const int ips = ic->IPS;
  // For IPS 12, 14, 16 and 17 the user functions get half of NDIM (NDIM 6 gives 3); otherwise they
  // get NDIM_BASE, never more than NDIM.
  if (ips == 12 || ips == 14 || ips == 16 || ips == 17) return ic->NDIM / 2;
  return std::min(ic->NDIM_BASE, ic->NDIM);
}

// ---------------------------------------------------------------------------------------------
// Entries of the function table.

int bvp_user_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   int* ntst_read, int* ncol_read, double* par_sol, double*, int* mesh_rows,
                   double* u_sol, double*, double*, double* mesh, double*, int* no_direction,
                   double*, double*) {
  // Builds the start solution from user_start_point on a uniform mesh and sets up branch, label
  // and free parameters; a nonzero user status is returned at once.
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL;
  const int c = bvp_user_dimension(ic);
  const long rows = *mesh_rows;
  // The mesh comes first, because each point's t is taken from mesh[j].
  uniform_mesh(ic, rc, mesh);
  std::vector<double> u(ndim, 0.0);
  // u is cleared at each call, so components the user does not set (user dimension c below NDIM)
  // are stored as 0. NDIM values go to row `row`, columns column0 onward.
  auto store = [&](double t, long row, long column0) {
    std::fill(u.begin(), u.end(), 0.0);
    const int status = user_start_point(c, t, u.data(), PAR);
    if (status != 0) return status;
    for (int k = 0; k < ndim; ++k) u_sol[at(row, column0 + k, rows)] = u[k];
    return 0;
  };
  for (int j = 0; j < ntst; ++j) {
    for (int i = 0; i < ncol; ++i) {
      // Equally spaced points inside interval j. Example: NTST 4, NCOL 2, j 1, i 1 gives t = 0.25
      // + 1/8 = 0.375.
      const double t = mesh[j] + static_cast<double>(i) / (static_cast<double>(ntst) * ncol);
      const int status = store(t, j, static_cast<long>(i) * ndim);
      if (status != 0) return status;
    }
  }
  // The end point t = 1 fills only columns 0 to NDIM-1 of row NTST.
  const int status = store(1.0, ntst, 0);
  if (status != 0) return status;
  *ntst_read = ntst;
  *ncol_read = ncol;
  ic->BR = 1;
  ic->LAB = 0;
  // par_sol is filled from PAR only after every point succeeded.
  for (int i = 0; i < ic->NFREE; ++i) par_sol[i] = PAR[par_index[i]];
  *no_direction = 1;
  return 0;
}

int bvp_parameter_output(int_constants* ic, real_constants* rc, int*, double* mesh_steps, int*,
                         double* u_sol, int*, double*, double*, double* PAR) {
  // The mesh steps are stored for the query context before the user output runs; the unnamed
  // arguments are ignored.
  store_query_context_steps(ic, rc, mesh_steps);
  return user_parameter_output(bvp_user_dimension(ic), u_sol, PAR);
}

// ---------------------------------------------------------------------------------------------

int normalize_bvp_vector(int_constants* ic, int* par_index, int* mesh_rows, double* direction,
                         double* par_dir, double* mesh_steps, double* par_weight,
                         double* u_weight) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL;
  const long rows = *mesh_rows;
  int nc = ndim;
  // n2 is the weighted norm squared of the solution part plus each free parameter's direction
  // squared, times its weight par_weight[par_index[i]]. For example, n2 = 4 gives scale 0.5.
  double n2 = bvp_norm_squared(ic, &nc, mesh_rows, direction, mesh_steps, u_weight);
  for (int i = 0; i < ic->NFREE; ++i) n2 += par_weight[par_index[i]] * par_dir[i] * par_dir[i];
  const double scale = 1.0 / std::sqrt(n2);
  // Scales rows 0 to NTST-1 over all columns and then only the NDIM end-point columns of row NTST;
  // the other columns of that row are not part of the vector and stay unchanged.
  for (long c = 0; c < static_cast<long>(ndim) * ncol; ++c)
    for (int j = 0; j < ntst; ++j) direction[at(j, c, rows)] *= scale;
  for (int k = 0; k < ndim; ++k) direction[at(ntst, k, rows)] *= scale;
  for (int i = 0; i < ic->NFREE; ++i) par_dir[i] *= scale;
  return 0;
}

int bvp_predictor(int_constants* ic, real_constants*, rhs_entry, double* step, double* par_sol,
                  double* par_sol_old, double* par_sol_dir, int* mesh_rows, double* u_sol,
                  double* u_sol_old, double* u_sol_dir) {
  // Euler prediction: the current point becomes the old one and moves by *step along the
  // direction. Example: parameter 1.0, direction 0.6 and step 0.1 give 1.06, with old value 1.0.
  // The rhs argument is not used.
  for (int i = 0; i < ic->NFREE; ++i) {
    par_sol_old[i] = par_sol[i];
    par_sol[i] += *step * par_sol_dir[i];
  }
  const long cells = static_cast<long>(*mesh_rows) * ic->NDIM * ic->NCOL;
  for (long k = 0; k < cells; ++k) {
    u_sol_old[k] = u_sol[k];
    u_sol[k] += *step * u_sol_dir[k];
  }
  return 0;
}

int bvp_secant_predictor(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         rhs_entry rhs, double* step, double* par_sol, double* par_sol_old,
                         double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_old,
                         double* u_sol_dir, double* u_sol_rhs_old, double* mesh_steps,
                         double* par_weight, double* u_weight) {
  // The secant through the last two points divided by DS_LAST, the step that produced them. For
  // example, a parameter going from 2.0 to 2.1 with DS_LAST 0.1 gives 1.0 before normalizing.
  const long cells = static_cast<long>(*mesh_rows) * ic->NDIM * ic->NCOL;
  const double ds = rc->DS_LAST;
  for (long k = 0; k < cells; ++k) u_sol_dir[k] = (u_sol[k] - u_sol_old[k]) / ds;
  for (int i = 0; i < ic->NFREE; ++i) par_sol_dir[i] = (par_sol[i] - par_sol_old[i]) / ds;
  normalize_bvp_vector(ic, par_index, mesh_rows, u_sol_dir, par_sol_dir, mesh_steps, par_weight,
                       u_weight);
  bvp_predictor(ic, rc, rhs, step, par_sol, par_sol_old, par_sol_dir, mesh_rows, u_sol,
                u_sol_old, u_sol_dir);
  // The right-hand side at the newly predicted points is stored in u_sol_rhs_old for the next
  // solves.
  require_ok(bvp_rhs_at_points(ic, rc, PAR, par_index, rhs, par_sol, par_sol_old, par_sol_dir,
                               mesh_rows, u_sol, u_sol_old, u_sol_rhs_old),
             ic, "the right-hand side");
  return 0;
}

int bvp_starting_direction(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                           rhs_entry rhs, bc_entry bc, ic_entry icnd, double* par_sol,
                           double* par_sol_old, double* par_sol_dir, int mesh_rows,
                           double* u_sol, double* u_sol_diff, double* u_sol_old,
                           double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_corr,
                           double* end_corr, double* mesh_steps, int keep, double* C0,
                           double* C1, double* par_weight, double* u_weight) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, nfree = ic->NFREE;
  const long rows = mesh_rows;
  const long columns = static_cast<long>(ndim) * ncol;
  // keep 0 starts from a zero direction; keep 1, used on a restart with ISW below 0, keeps the
  // direction the start data gave.
  if (keep == 0) {
    std::fill(u_sol_dir, u_sol_dir + rows * columns, 0.0);
    std::fill(par_sol_dir, par_sol_dir + nfree, 0.0);
  }
  // A solve with set_up 1, mode 1 and step 0; its corrections, not an updated point, become the
  // direction.
  int set_up = 1, mode = 1;
  double ds = 0.0;
  require_ok(collocation_solve(&set_up, ic, rc, PAR, par_index, rhs, bc, icnd, &ds, &mode,
                               par_sol, par_sol_old, par_sol_dir, &mesh_rows, u_sol, u_sol_diff,
                               u_sol_old, u_sol_dir, u_sol_rhs_old, mesh_steps, u_sol_corr,
                               end_corr, C0, C1, par_weight, u_weight),
             ic, "the collocation solver");
  // End-point and parameter parts come from end_corr and the interior rows from u_sol_corr, the
  // same split bvp_step applies to corrections.
  for (int k = 0; k < ndim; ++k) u_sol_dir[at(ntst, k, rows)] = end_corr[k];
  for (int i = 0; i < nfree; ++i) {
    par_sol_dir[i] = end_corr[ndim + i];
    PAR[par_index[i]] = par_sol[i];
  }
  for (long c = 0; c < columns; ++c)
    for (int j = 0; j < ntst; ++j) u_sol_dir[at(j, c, rows)] = u_sol_corr[at(j, c, rows)];
  normalize_bvp_vector(ic, par_index, &mesh_rows, u_sol_dir, par_sol_dir, mesh_steps, par_weight,
                       u_weight);
  // Orients the branch so the first free parameter grows. Example: par_sol_dir[0] of -0.8 after
  // normalizing flips the whole vector, giving 0.8.
  if (par_sol_dir[0] < 0.0) {
    for (int i = 0; i < nfree; ++i) par_sol_dir[i] = -par_sol_dir[i];
    for (long k = 0; k < rows * columns; ++k) u_sol_dir[k] = -u_sol_dir[k];
  }
  if (ic->IID > 1 && ic->NODE == 0) {
    std::fprintf(fort9_file, "Starting direction of the free parameter(s) :\n");
    for (int i = 0; i < nfree; ++i)
      std::fprintf(fort9_file, " PAR(%3ld) :%11.3E\n", static_cast<long>(par_index[i]),
                   par_sol_dir[i]);
  }
  return 0;
}

int bvp_step(int_constants* ic, real_constants* rc, double* PAR, int* par_index, rhs_entry rhs,
             bc_entry bc, ic_entry icnd, bvp_output_entry output, double* step, double* par_sol,
             double* par_sol_old, double* par_sol_dir, int* mesh_rows, double* u_sol,
             double* u_sol_diff, double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old,
             double* u_sol_corr, double* end_corr, double* mesh, double* mesh_steps, double* C0,
             double* C1, double* par_weight, double* u_weight) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, nfree = ic->NFREE;
  const long rows = *mesh_rows;
  const long columns = static_cast<long>(ndim) * ncol;
  const long cells = rows * columns;
  bool fixed_step = false;
  for (;;) {
    // DS_LAST records the step of this attempt; bvp_secant_predictor later divides by it.
    rc->DS_LAST = *step;
    ic->IT = 0;
    bvp_iteration_trace(ic, rc, PAR, par_index, par_sol, mesh_rows, u_sol, mesh, mesh_steps,
                        nullptr, u_weight);
    double limit = 0.0;
    bool converged = false;
    // A non-finite step cannot give a finite point: it fails like a diverging attempt.
    for (int m = 1; m <= ic->ITNW && std::isfinite(*step); ++m) {
      ic->IT = m;
      // set_up is 1 for the first NWTN iterations and 0 after them.
      int set_up = m <= ic->NWTN ? 1 : 0;
      int mode = 0;
      if (iterate_failed(collocation_solve(&set_up, ic, rc, PAR, par_index, rhs, bc, icnd, step,
                                           &mode, par_sol, par_sol_old, par_sol_dir, mesh_rows,
                                           u_sol, u_sol_diff, u_sol_old, u_sol_dir,
                                           u_sol_rhs_old, mesh_steps, u_sol_corr, end_corr, C0,
                                           C1, par_weight, u_weight),
                         ic, "the collocation solver"))
        break;  // not defined at this iterate: a failed attempt
      // The end corrections go to row NTST; the interior rows take u_sol_corr below.
      for (int k = 0; k < ndim; ++k) u_sol[at(ntst, k, rows)] += end_corr[k];
      for (int i = 0; i < nfree; ++i) {
        par_sol[i] += end_corr[ndim + i];
        PAR[par_index[i]] = par_sol[i];
      }
      double du_max = 0.0, u_max = 0.0;
      bool finite = all_finite(ndim + nfree, end_corr);
      for (long c = 0; c < columns; ++c) {
        for (int j = 0; j < ntst; ++j) {
          const long k = at(j, c, rows);
          // du_max and u_max cover interior rows only, with u_max taken before the correction is
          // added.
          du_max = std::fmax(du_max, std::fabs(u_sol_corr[k]));
          u_max = std::fmax(u_max, std::fabs(u_sol[k]));
          u_sol[k] += u_sol_corr[k];
          if (!std::isfinite(u_sol[k])) finite = false;
        }
      }
      if (!finite) break;  // a failed attempt, never a step to NaN
      bvp_iteration_trace(ic, rc, PAR, par_index, par_sol, mesh_rows, u_sol, mesh, mesh_steps,
                          nullptr, u_weight);
      double p_max = 0.0;
      bool parameters_converged = true;
      for (int i = 0; i < nfree; ++i) {
        // The relative correction of a parameter: 0.002 at a value of 1.0 gives 0.001, compared
        // with EPSL.
        const double r = std::fabs(end_corr[ndim + i]) / (1.0 + std::fabs(par_sol[i]));
        p_max = std::fmax(p_max, r);
        if (r > rc->EPSL) parameters_converged = false;
      }
      // The relative interior correction, compared with EPSU.
      const double s = du_max / (1.0 + u_max);
      if (parameters_converged && s < rc->EPSU) {
        converged = true;
        break;
      }
      // The first iteration sets the limit to 20 times its larger measure; 0.01 gives 0.2, and a
      // later 0.3 counts as diverging.
      if (m == 1) {
        limit = 20.0 * std::fmax(p_max, s);
      } else if (std::fmax(p_max, s) > limit) {
        break;  // diverging
      }
    }
    // On convergence the step is kept and the output entry runs on the corrected point.
    if (converged) {
      int n = ndim;
      require_ok(output(ic, rc, par_index, mesh_steps, mesh_rows, u_sol, &n, C0, C1, PAR), ic,
                 "the parameter output");
      if (ic->IID >= 2) std::fprintf(fort9_file, " \n");
      return 0;
    }
    // DS_ADAPT 0 means the step may not change, so a failed attempt is not retried.
    if (ic->DS_ADAPT == 0) {
      fixed_step = true;
      break;
    }
    // Every failed attempt shrinks the step, so that retries end at DSMIN.
    shrink_step_size(ic, rc, step);
    if (!std::isfinite(*step) || std::fabs(*step) < rc->DSMIN) break;
    // A retry predicts again from the old point along the same direction with the smaller step.
    for (int i = 0; i < nfree; ++i) par_sol[i] = par_sol_old[i] + *step * par_sol_dir[i];
    for (long k = 0; k < cells; ++k) u_sol[k] = u_sol_old[k] + *step * u_sol_dir[k];
    if (ic->IID >= 2 && ic->NODE == 0)
      std::fprintf(fort9_file, "%4li%6li NOTE:Retrying step\n", static_cast<long>(ic->BR),
                   next_point(ic));
  }
  if (ic->NODE == 0 && fixed_step) {
    std::fprintf(fort9_file, "%4li%6li NOTE:No convergence with fixed step size\n",
                 static_cast<long>(ic->BR), next_point(ic));
  } else if (ic->NODE == 0) {
    std::fprintf(fort9_file, "%4li%6li, NOTE:No convergence using minimum step size\n",
                 static_cast<long>(ic->BR), next_point(ic));
  }
  // The last converged point is restored, and STOP 1 makes bvp_output_point type it as an end
  // point and bvp_continuation return after that output.
  for (int i = 0; i < nfree; ++i) {
    par_sol[i] = par_sol_old[i];
    PAR[par_index[i]] = par_sol_old[i];
  }
  for (long k = 0; k < cells; ++k) u_sol[k] = u_sol_old[k];
  ic->STOP = 1;
  return 0;
}

int bvp_output_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_dir,
                     double* mesh, double* mesh_steps, double*, double* u_weight) {
  ic->PT += 1;
  const int start = ic->START_TY;
  // Every NPR-th point that has no type yet becomes a labeled point ending in 4. Example: NPR 5,
  // PT 10, TY 0 and START_TY 3 give TY 34.
  if (ic->NPR != 0 && ic->PT % ic->NPR == 0 && last_digit(ic->TY) == 0) ic->TY = 10 * start + 4;

  int n = ic->NDIM_BASE;
  const int iplt = ic->IPLT;
  double m;
  // IPLT 1..n plots a component's maximum, n+1..2n its integral, 2n+1..3n its L2 norm, and -n..-1
  // its minimum. With n 3, IPLT 5 gives the integral of component 2.
  if (iplt >= 1 && iplt <= n) {
    int c = iplt;
    m = bvp_component_max(ic, mesh_rows, &c, u_sol);
  } else if (iplt > n && iplt <= 2 * n) {
    m = bvp_component_integral(ic, mesh_rows, iplt - n, u_sol, mesh_steps);
  } else if (iplt > 2 * n && iplt <= 3 * n) {
    int c = iplt - 2 * n;
    m = bvp_component_l2_norm(ic, mesh_rows, &c, u_sol, mesh_steps);
  } else if (iplt >= -n && iplt <= -1) {
    int c = -iplt;
    m = bvp_component_min(ic, mesh_rows, &c, u_sol);
  } else {
    // IPLT 0, beyond 3 NDIM_BASE, or below -NDIM_BASE: the weighted L2 norm.
    m = std::sqrt(bvp_norm_squared(ic, &n, mesh_rows, u_sol, mesh_steps, u_weight));
  }
  rc->PLOT_VALUE = m;

  // STOP 1 comes from a failed step and gives a negative type ending in 9; STOP -1 comes from a
  // user zero and gives a positive one.
  if (ic->STOP == 1) {
    ic->TY = -(10 * start + 9);
  } else if (ic->STOP == -1) {
    ic->TY = 10 * start + 9;
  } else {
    // A first free parameter outside PAR_MIN..PAR_MAX, a plot value outside NORM_MIN..NORM_MAX, or
    // PT reaching NMX ends the run at this point.
    const double p = PAR[par_index[0]];
    if (p < rc->PAR_MIN || p > rc->PAR_MAX || m < rc->NORM_MIN || m > rc->NORM_MAX ||
        ic->PT >= ic->NMX) {
      ic->STOP = 1;
      ic->TY = 10 * start + 9;
    }
  }
  int label = 0;
  // Any nonzero last digit, negative ones included, takes the next label.
  if (last_digit(ic->TY) != 0) {
    ic->LAB += 1;
    label = ic->LAB;
  }
  // Up to seven component maxima are written; components beyond seven are left out, and fewer
  // leave zeros.
  double columns[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int c = 1; c <= std::min(n, 7); ++c) {
    int cc = c;
    columns[c - 1] = bvp_component_max(ic, mesh_rows, &cc, u_sol);
  }
  int br = ic->BR, pt = ic->PT;
  // For IPS 2 with |ISW| not 2 the branch number is written negated, and the point number too when
  // N_STABLE equals NDIM.
  if (ic->IPS == 2 && std::abs(ic->ISW) != 2) {
    br = -br;
    if (ic->N_STABLE == ic->NDIM) pt = -pt;
  }
  write_point_line(ic, rc, PAR, par_index, par_index + NPARX, &br, &pt, &label, &m, columns);
  // Only labeled points write their whole solution.
  if (last_digit(ic->TY) != 0)
    write_bvp_solution(ic, rc, PAR, par_index, par_sol_dir, mesh_rows, u_sol, u_sol_dir, mesh,
                       mesh_steps);
  return 0;
}

int bvp_start_data(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   rhs_entry rhs, bvp_start_entry start, double*, double* par_sol,
                   double* par_sol_old, double* par_sol_dir, int* mesh_rows, double* u_sol,
                   double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old, double*,
                   double* mesh, double* mesh_steps, std::complex<double>*, int* no_direction,
                   double* par_weight, double* u_weight) {
  const int ndim = ic->NDIM;
  int ntst = ic->NTST, ncol = ic->NCOL;
  int ntst_read = ntst, ncol_read = ncol;
  // Example: run NTST 10 and restart NTST 20 give 4*20+4 = 84 work rows.
  start_block_mesh(ic, rc, &ntst_read, &ncol_read);
  const long row_count = 4L * std::max(ntst, ntst_read) + 4;
  // rows must fit an int because it is passed by pointer to the start entry.
  if (row_count > INT_MAX) out_of_memory(ic);
  int rows = static_cast<int>(row_count);
  const long columns = static_cast<long>(ndim) * std::max(ncol, ncol_read);
  std::vector<double> work_u, work_dir, work_rhs, work_mesh, work_steps;
  try {
    work_u.assign(static_cast<size_t>(rows) * columns, 0.0);
    work_dir.assign(static_cast<size_t>(rows) * columns, 0.0);
    work_rhs.assign(static_cast<size_t>(rows) * columns, 0.0);
    work_mesh.assign(rows, 0.0);
    work_steps.assign(rows, 0.0);
  } catch (const std::bad_alloc&) {
    out_of_memory(ic);
  }
  int start_ntst = ntst, start_ncol = ncol;
  // The start entry reports in start_ntst and start_ncol the mesh of the data it delivered;
  // bvp_user_start reports the run's own.
  require_ok(start(ic, rc, PAR, par_index, &start_ntst, &start_ncol, par_sol, par_sol_dir, &rows,
                   work_u.data(), work_dir.data(), work_rhs.data(), work_mesh.data(),
                   work_steps.data(), no_direction, par_weight, u_weight),
             ic, "the start entry");
  scan_restart_labels(ic);
  // Interval lengths come from the delivered mesh, before any adaptation.
  for (int j = 0; j < start_ntst; ++j) work_steps[j] = work_mesh[j + 1] - work_mesh[j];
  // Data on another mesh are adapted onto the run's NTST and NCOL inside the work arrays, which
  // keep stride `rows`.
  if (start_ntst != ntst || start_ncol != ncol) {
    adapt_mesh(ic, rc, &start_ntst, &start_ncol, &ntst, &ncol, work_mesh.data(),
               work_steps.data(), &rows, work_u.data(), work_dir.data());
  }
  // Rows 0 to NTST are copied from the work stride to the run's stride mesh_rows.
  const long run_rows = *mesh_rows;
  for (long c = 0; c < static_cast<long>(ndim) * ncol; ++c) {
    for (int j = 0; j <= ntst; ++j) {
      u_sol[at(j, c, run_rows)] = work_u[at(j, c, rows)];
      u_sol_dir[at(j, c, run_rows)] = work_dir[at(j, c, rows)];
      u_sol_rhs_old[at(j, c, run_rows)] = work_rhs[at(j, c, rows)];
    }
  }
  for (int j = 0; j <= ntst; ++j) {
    mesh[j] = work_mesh[j];
    mesh_steps[j] = work_steps[j];
  }
  // At the start the old and current parameters are equal.
  for (int i = 0; i < ic->NFREE; ++i) par_sol[i] = par_sol_old[i] = PAR[par_index[i]];
  const long cells = run_rows * ndim * ncol;
  for (long k = 0; k < cells; ++k) u_sol_old[k] = u_sol[k];
  // -1 skips the right-hand side and becomes 0, so bvp_continuation, which computes a direction
  // only on 1, keeps the delivered one.
  if (*no_direction == -1) {
    *no_direction = 0;
    return 0;
  }
  require_ok(bvp_rhs_at_points(ic, rc, PAR, par_index, rhs, par_sol, par_sol_old, par_sol_dir,
                               mesh_rows, u_sol, u_sol_old, u_sol_rhs_old),
             ic, "the right-hand side");
  return 0;
}

// ---------------------------------------------------------------------------------------------

int bvp_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     rhs_entry rhs, bc_entry bc, ic_entry icnd, bvp_start_entry start,
                     bvp_output_entry output, double* par_weight, double* u_weight, int* uzr_par,
                     double* uzr_value) {
  check_run_sizes(ic);
  // The whole run is measured against the memory left before anything of it is allocated.
  int start_ntst = ic->NTST, start_ncol = ic->NCOL;
  // The restart block's mesh is read here only for the memory estimate, before anything is
  // allocated.
  start_block_mesh(ic, rc, &start_ntst, &start_ncol);
  check_bvp_run_memory(ic, start_ntst, start_ncol);
  bvp_run_state s;
  allocate(&s, ic);
  int* rows = &s.mesh_rows;
  double* u = s.u_sol.data();
  double* u_old = s.u_sol_old.data();
  double* u_dir = s.u_sol_dir.data();
  double* u_rhs_old = s.u_sol_rhs_old.data();
  double* u_diff = s.u_sol_diff.data();
  double* u_corr = s.u_sol_corr.data();
  double* p = s.par_sol.data();
  double* p_old = s.par_sol_old.data();
  double* p_dir = s.par_sol_dir.data();
  double* mesh = s.mesh.data();
  double* steps = s.mesh_steps.data();

  // The run starts with step DS, also recorded as the last step.
  rc->DS_LAST = rc->DS;
  s.step = rc->DS;
  // A negative ISP from an earlier run is made positive before the tests are chosen.
  ic->ISP = std::abs(ic->ISP);
  // The tests are chosen by this value for the whole run; the multiplier test may suspend
  // itself in ISP (-2) and resume.
  const int isp = ic->ISP;
  ic->IT = 0;
  ic->PT = 0;
  ic->STOP = 0;

  bvp_start_data(ic, rc, PAR, par_index, rhs, start, &s.step, p, p_old, p_dir, rows, u, u_old,
                 u_dir, u_rhs_old, u_diff, mesh, steps, s.multipliers.data(), &s.no_direction,
                 par_weight, u_weight);
  // A local copy of NDIM, because the output entry takes the dimension by pointer.
  int ndim = ic->NDIM;
  require_ok(output(ic, rc, par_index, steps, rows, u, &ndim, s.C0.data(), s.C1.data(), PAR), ic,
             "the parameter output");
  count_rotations(ic, ic->NTST, rows, u, PAR);

  auto direction = [&](int keep) {
    bvp_starting_direction(ic, rc, PAR, par_index, rhs, bc, icnd, p, p_old, p_dir, *rows, u,
                           u_diff, u_old, u_dir, u_rhs_old, u_corr, s.end_corr.data(), steps, keep,
                           s.C0.data(), s.C1.data(), par_weight, u_weight);
  };
  // A direction is computed when ISW is at least 1 and the start asked for one, or when a restart
  // has ISW below 0 with the present direction kept; otherwise the start data's direction stands.
  if (ic->ISW >= 1 && s.no_direction == 1) {
    direction(0);
  } else if (ic->ISW < 0 && ic->IRS != 0) {
    direction(1);
  }
  write_fort7_header(ic, rc, PAR, par_index);

  const int start_ty = ic->START_TY;
  // A fresh start labels its first point with a type ending in 9 (START_TY 1 gives 19); a restart
  // writes it untyped.
  ic->TY = ic->IRS == 0 ? 10 * start_ty + 9 : 0;
  ic->STOP = 0;
  auto output_point = [&]() {
    require_ok(output(ic, rc, par_index, steps, rows, u, &ndim, s.C0.data(), s.C1.data(), PAR),
               ic, "the parameter output");
    bvp_output_point(ic, rc, PAR, par_index, p_dir, rows, u, u_dir, mesh, steps, par_weight,
                     u_weight);
  };
  // Bounds or NMX may already stop the run at the first point.
  output_point();
  if (ic->STOP != 0) return 0;

  // The first prediction uses the start direction, since only one point exists for a secant.
  bvp_predictor(ic, rc, rhs, &s.step, p, p_old, p_dir, rows, u, u_old, u_dir);
  ic->TY = 0;

  // Runs one test through the locator; true when it located a zero (TY := -1). A test that
  // locates nothing keeps the type that an earlier test gave the point.
  auto locate = [&](bvp_test_function* test, double* last_value) {
    const int before = ic->TY;
    ic->TY = 0;
    require_ok(bvp_locate_special_point(ic, rc, PAR, par_index, test, rhs, bc, icnd, output,
                                        last_value, p, p_old, p_dir, rows, u, u_diff, u_old,
                                        u_dir, u_rhs_old, u_corr, s.end_corr.data(), mesh, steps,
                                        s.C0.data(), s.C1.data(), s.multipliers.data(),
                                        par_weight, u_weight, uzr_par, uzr_value),
               ic, "the special-point location");
    // bvp_locate_special_point signals a located zero by TY -1, which the typing below relies on.
    const bool located = ic->TY == -1;
    if (!located) ic->TY = before;
    return located;
  };

  // Each pass corrects, runs the tests (user zeros, folds when ILP is 1, branch points when isp is
  // at least 2, multipliers for isp 1 or 2 with IPS 2, 7 or 12), outputs, and then adapts and
  // predicts. STOP 1 skips the remaining tests.
  for (;;) {
    bvp_step(ic, rc, PAR, par_index, rhs, bc, icnd, output, &s.step, p, p_old, p_dir, rows, u,
             u_diff, u_old, u_dir, u_rhs_old, u_corr, s.end_corr.data(), mesh, steps, s.C0.data(),
             s.C1.data(), par_weight, u_weight);
    bool tests_done = ic->STOP == 1;
    for (int i = 0; i < ic->NUZR && !tests_done; ++i) {
      ic->UZR_INDEX = i;
      // A located user zero with negative uzr_par stops after this point's output; otherwise it
      // types the point labeled ending in 4 and clears every user-zero value.
      if (locate(bvp_user_zero_function, &s.uzr_test_values[i])) {
        if (uzr_par[i] < 0) {
          ic->STOP = -1;
        } else {
          ic->TY = -(10 * start_ty + 4);
          std::fill(s.uzr_test_values.begin(), s.uzr_test_values.end(), 0.0);
        }
      }
      tests_done = ic->STOP == 1;
    }
    if (!tests_done && ic->ILP == 1) {
      // A fold types the point ending in 5 and clears the stored fold, BP and multiplier values.
      if (locate(bvp_fold_function, &s.fold)) {
        ic->TY = 10 * start_ty + 5;
        s.reset_fold_bp_spb();
      }
      tests_done = ic->STOP == 1;
    }
    if (!tests_done && isp >= 2) {
      if (locate(bvp_bp_function, &s.bp)) {
        ic->TY = 10 * start_ty + 6;
        s.reset_fold_bp_spb();
      }
      tests_done = ic->STOP == 1;
    }
    if (!tests_done && (isp == 1 || isp == 2) &&
        (ic->IPS == 2 || ic->IPS == 7 || ic->IPS == 12)) {
      // A multiplier zero is typed only while the run is not stopping.
      if (locate(bvp_multiplier_function, &s.spb) && ic->STOP != 1) {
        secondary_bifurcation_type(ic, rc, PAR, par_index, s.multipliers.data());
        s.reset_fold_bp_spb();
      }
    }
    if (ic->TY == -1) ic->TY = 0;  // a located point that no test typed
    output_point();
    if (ic->STOP != 0) return 0;

    ic->TY = 0;
    // Every IAD-th point the mesh is redistributed, keeping NTST and NCOL.
    if (ic->IAD != 0 && ic->PT % ic->IAD == 0) {
      int ntst = ic->NTST, ncol = ic->NCOL;
      adapt_mesh(ic, rc, &ntst, &ncol, &ntst, &ncol, mesh, steps, rows, u, u_old);
    }
    // Every DS_ADAPT-th point the step size is adapted before the next prediction.
    if (ic->DS_ADAPT != 0 && ic->PT % ic->DS_ADAPT == 0) adapt_step_size(ic, rc, &s.step);
    // The secant through the last two converged points gives the next direction and prediction.
    bvp_secant_predictor(ic, rc, PAR, par_index, rhs, &s.step, p, p_old, p_dir, rows, u, u_old,
                         u_dir, u_rhs_old, steps, par_weight, u_weight);
  }
}

int run_bvp_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         rhs_entry rhs, bc_entry bc, ic_entry ic_conditions,
                         bvp_start_entry start, bvp_output_entry output, double* par_weight,
                         double* u_weight, int* uzr_par, double* uzr_value) {
  // Returns 0 whatever bvp_continuation returns.
  bvp_continuation(ic, rc, PAR, par_index, rhs, bc, ic_conditions, start, output, par_weight,
                   u_weight, uzr_par, uzr_value);
  return 0;
}
