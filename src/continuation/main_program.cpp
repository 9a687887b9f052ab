// The main program of the continuation program and its run loop.
#include "continuation/main_program.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "continuation/constants.h"
#include "continuation/ae_continuation.h"
#include "continuation/constants_file.h"
#include "continuation/diagram_output.h"
#include "continuation/drivers.h"
#include "continuation/parallel_layer.h"
#include "continuation/problem_types.h"
#include "continuation/restart_file.h"
#include "continuation/run_check.h"
#include "continuation/unit_files.h"
#include "platform/own_streams.h"
#include "platform/process_end.h"

void print_usage() {
  std::printf("-v:    Give verbose output.\n");
  std::printf("-m:    Use the Message Passing Interface library for parallelization.\n");
  std::printf("-t:    Use the Pthreads library for parallelization.\n");
  std::printf("       This option takes one of three arguements.\n");
  std::printf("       'conpar' parallelizes the condensation of parameters routine.\n");
  std::printf("       'setubv' parallelizes the jacobian setup routine.\n");
  std::printf("       'both'   parallelizes both routines.\n");
  std::printf("       In general the recommeneded option is 'both'.\n");
  std::printf(
      "-#:    The number of processing units to use (currently only used with the -t option)\n");
}

void not_available(const char* feature) {
  std::printf("'%s' not available in this binary\n", feature);
  std::printf("Support for '%s' needs to be included at compile time\n", feature);
  KUTA::exitAsTheProgram(1);
}

double wall_seconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

double elapsed_seconds(double start) { return wall_seconds() - start; }

namespace {

// The exit code of a process that is to end with code: 1, with a message on standard error,
// when its standard output could not be written (a full disk, /dev/full, a closed pipe).
int standard_output_checked(int code) {
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = flushed ? 0 : errno;
  if (flushed && std::ferror(stdout) == 0) return code;
  // The reason is known when the last flush failed; an earlier failed write left none.
  if (reason != 0)
    std::fprintf(stderr, "Error:  Could not write standard output: %s\n", std::strerror(reason));
  else
    std::fprintf(stderr, "Error:  Could not write standard output\n");
  return 1;
}

// Options "-v", "-#" N, "-m", "-t" ARG and "-?". getopt writes no message of its own and
// does not reorder the arguments; an unknown option or a missing argument prints the usage
// text and ends the process with exit code 1.
void read_options(int argc, char** argv) {
  int verbose = 0;
  int processing_units = 1;
  opterr = 0;
  optind = 0;
  int c;
  while ((c = getopt(argc, argv, "+mt:?#:v")) != -1) {
    switch (c) {
      case 'v':
        verbose = 1;
        break;
      case '#':
        processing_units = std::atoi(optarg);
        break;
      case 'm':
        not_available("mpi");
      case 't':
        not_available("threads");
      case '?':
        // getopt sets optopt only for an unknown option or a missing argument.
        print_usage();
        KUTA::exitAsTheProgram(standard_output_checked(optopt == 0 || optopt == '?' ? 0 : 1));
      default:
        std::printf("?? getopt returned character code 0%o ??\n", static_cast<unsigned>(c));
        print_usage();
        KUTA::exitAsTheProgram(1);
    }
  }
  // Nothing else reads the two option values.
  (void)verbose;
  (void)processing_units;
}

void write_total_time(double start) {
  std::fprintf(fort9_file, "\n Total Time %12.3E\n", elapsed_seconds(start));
  write_equals_line(fort9_file);
  std::printf("\n Total Time %12.3E\n", elapsed_seconds(start));
}

}  // namespace

int pexa_main(int argc, char** argv) {
  // A write beyond the file-size limit fails with its file named instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Standard streams the program was started without are held on /dev/null before any file is opened.
  KUTA::reserveStandardDescriptors();
  // A reader of standard output that stops reading does not keep a signal from ending the run.
  write_standard_streams_waiting();
  end_run_when_memory_runs_out();
  end_errors_without_destructors();
  fort3_file = open_input_unit_file("fort.3");
  // The diagram and the diagnostics of the last run stay as they are until this run has a
  // point to show: help, usage and a run refused before its first point leave them alone.
  open_deferred_output_file(&fort7_file, "fort.7");
  open_deferred_output_file(&fort9_file, "fort.9");
  // fort.8 too: from the first point on it holds this run's labelled solutions, none at first.
  open_deferred_output_file(&fort8_file, "fort.8", true);
  // A fort.3 that is one of them (ln fort.3 fort.8) is read as it is now, whatever is written.
  keep_input_apart(&fort3_file, "fort.3");
  read_options(argc, argv);

  int_constants ic{};
  real_constants rc{};
  double PAR[PAR_SIZE];
  int par_index[PAR_SIZE];
  double par_weight[NPARX];
  problem_functions table{};
  int end_of_input = 0;
  double* u_weight = nullptr;
  int* uzr_par = nullptr;
  double* uzr_value = nullptr;

  ic.NODE = node_id();
  ic.N_NODES = node_count();
  ic.PARALLEL = ic.N_NODES >= 2 ? 1 : 0;

  for (long sets = 0;; ++sets) {
    const double start = wall_seconds();
    read_constants(&ic, &rc, PAR, par_index, par_weight, &u_weight, &uzr_par, &uzr_value,
                   &end_of_input);
    if (end_of_input != 0 && sets == 0) {
      // An empty fort.2, or one of blanks: nothing to run, and the files of the last run stay.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "Warning:  fort.2 holds no constant set; fort.7, fort.8 and fort.9 are left as "
                   "they were\n");
      close_unit_file(&fort3_file, "fort.3");
      leave_output_files();
      return standard_output_checked(0);
    }
    if (end_of_input != 0) break;

    if (ic.IRS > 0) {
      int found = 0;
      find_restart_label(&ic, &rc, ic.IRS, &ic.NFREE, &found);
      if (found == 0) {
        release_constant_arrays(&u_weight, &uzr_par, &uzr_value);
        if (ic.NODE == 0)
          std::fprintf(stderr, "\nRestart label %4ld not found\n", static_cast<long>(ic.IRS));
        KUTA::exitAsTheProgram(1);
      }
    }
    select_problem_functions(ic, &table);
    adjust_constants(&ic, &rc, par_index, PAR);
    check_npar(&ic);
    note_free_parameters(&ic, par_index);
    if (user_run_check != nullptr) {
      const run_requirements run{ic.IPS, ic.IRS, user_dimension_of_run(ic, table),
                                 needs_time_derivatives(table) ? 1 : 0,
                                 needs_steady_states_only(ic, table) ? 1 : 0};
      require_ok(user_run_check(&run), &ic, "the start entry");
    }
    alloc_work_arrays(ic);
    if (table.kind == 0) {
      run_ae_continuation(&ic, &rc, PAR, par_index, table.ae_rhs, table.ae_start, table.ae_output,
                          par_weight, u_weight, uzr_par, uzr_value);
    } else if (table.kind == 1) {
      run_bvp_continuation(&ic, &rc, PAR, par_index, table.bvp_rhs, table.bvp_bc, table.bvp_ic,
                           table.bvp_start, table.bvp_output, par_weight, u_weight, uzr_par,
                           uzr_value);
    }
    write_total_time(start);
    // A later set that fails to write its files leaves this one's.
    complete_output_set();
  }

  release_constant_arrays(&u_weight, &uzr_par, &uzr_value);
  close_unit_file(&fort3_file, "fort.3");
  close_output_files();
  return standard_output_checked(0);
}
