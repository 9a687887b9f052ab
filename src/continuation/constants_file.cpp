// Reader of the constants file "fort.2" and the check of the number of free parameters.
#include "continuation/constants_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "continuation/unit_files.h"
#include "platform/process_end.h"

namespace {

long value_line = 1;  // line of fort.2 that holds the last number read
bool set_started = false;  // a number of the current set has been read
// The last set read: its number (from 1), the line of its first number, its problem type and
// the parameters it names (user list and user zeros) with their lines.
struct set_record {
  long number = 0;
  long first_line = 0;
  int ips = 0;
  struct reference {
    int index;
    long line;
    bool user_zero;
  };
  std::vector<reference> parameters;
  // The free parameters of its run, once the problem type has chosen them.
  bool free_known = false;
  std::vector<int> free;
} last_set;
long sets_started = 0;
// The numbers of a line group (line 1, 3 to 7, a pair of lines 8 to 10) are read free format
// and may go on over further lines; in_group is true after the first number of a group until
// the rest of its line is skipped. The first group of a set that went on over a line end is
// remembered: when the set later fails, that short line is the likely cause and is named.
bool in_group = false;
long ran_on_line = 0;                 // 0 while no group of this set went on over a line end
const char* ran_on_name = nullptr;    // the first number that such a group took from a later line
long group_line = 0;  // the line end that the current group went on over, 0 for none

[[noreturn]] void cannot_read() { unreadable_unit_file("fort.2"); }

// Reports a failure of the current set at line: when a group went on over a line end before
// it, the short line is named first as the likely cause.
[[noreturn]] void set_error(long line, const std::string& detail) {
  if (ran_on_line == 0) input_error("fort.2", line, "%s", detail.c_str());
  input_error("fort.2", ran_on_line,
              "%s is not on this line, so the set went on with the numbers of the lines after "
              "it until line %ld: %s",
              ran_on_name, line, detail.c_str());
}

[[noreturn]] __attribute__((format(printf, 2, 3))) void set_errorf(long line, const char* format,
                                                                    ...) {
  char detail[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(detail, sizeof detail, format, arguments);
  va_end(arguments);
  set_error(line, detail);
}

// Skips blanks and line ends; false at the end of the file. A group that goes on over a line
// end is noted; the end of the file inside a group is reported with the number called name.
bool skip_blanks(const char* name) {
  int c;
  while ((c = std::getc(fort2_file)) != EOF) {
    if (c == '\n' && in_group && group_line == 0) group_line = fort2_line;
    if (c == '\n' && in_group && ran_on_line == 0) {
      ran_on_line = fort2_line;
      ran_on_name = name;
    }
    if (c == '\n') ++fort2_line;
    if (!std::isspace(c)) {
      std::ungetc(c, fort2_file);
      value_line = fort2_line;
      return true;
    }
  }
  if (std::ferror(fort2_file)) cannot_read();
  // The end of the file inside a group: the number is missing where the group's line ended.
  if (in_group && group_line != 0) input_error("fort.2", group_line, "%s is missing", name);
  if (in_group) set_error(fort2_line, std::string(name) + " is missing");
  return false;
}

// Ends the reading of a field that holds no number: the end of the file before the first
// number of a set is the normal end of the input (false); anywhere else the set is cut
// short, and text where a number belongs is refused.
bool no_number(bool at_end, const char* name) {
  if (at_end && !set_started) return false;
  if (at_end) set_error(value_line, "the set is cut short and was not run");
  set_error(value_line, std::string(name) + " is not a number");
}

// number: a free-format integer; false at the normal end of the input.
bool read_long(long* value, const char* name) {
  if (!skip_blanks(name)) return no_number(true, name);
  errno = 0;
  if (std::fscanf(fort2_file, "%ld", value) != 1) {
    if (std::ferror(fort2_file)) cannot_read();
    return no_number(false, name);
  }
  if (errno == ERANGE) set_errorf(value_line, "%s is out of range", name);
  set_started = true;
  in_group = true;
  return true;
}

// Whether a real may be -inf or inf.
enum class infinity { refused, allowed };

// A real: finite, since NaN means nothing (a NaN bound or tolerance would switch its test off
// without a word) and an infinite step, tolerance or weight gives no run. A bound may be -inf
// or inf: no bound.
bool read_double(double* value, const char* name, infinity infinite = infinity::refused) {
  if (!skip_blanks(name)) return no_number(true, name);
  if (std::fscanf(fort2_file, "%le", value) != 1) {
    if (std::ferror(fort2_file)) cannot_read();
    return no_number(false, name);
  }
  if (std::isnan(*value) || (std::isinf(*value) && infinite == infinity::refused))
    set_errorf(value_line, "%s is not a finite number", name);
  set_started = true;
  in_group = true;
  return true;
}

// An integer that must fit an int field of the records.
bool read_int(int* value, const char* name) {
  long v;
  if (!read_long(&v, name)) return false;
  if (v < INT_MIN || v > INT_MAX)
    set_errorf(value_line, "%s=%ld is out of range", name, v);
  *value = static_cast<int>(v);
  return true;
}

// The rest of the current line, up to and including its line end or the end of the file.
void skip_rest_of_line() {
  in_group = false;
  group_line = 0;
  int c;
  while ((c = std::getc(fort2_file)) != EOF) {
    if (c == '\n') {
      ++fort2_line;
      return;
    }
  }
}

void warn_negative(double* value, const char* name) {
  if (*value < 0.0) {
    std::printf("Warning : %s less then 0.0, will use absolute value instead.\n", name);
    *value = -*value;
  }
}

// A weight enters a squared norm; a negative one makes it vanish or go negative for a step
// that is not zero, and its square root is then no length.
void refuse_negative_weight(double value, const char* what, long index) {
  if (value < 0.0)
    set_errorf(value_line, "%s weight %g at index %ld is negative; weights are 0 or more", what,
               value, index);
}

// One set as read; stored into the records only when complete.
struct constant_set {
  int_constants ic;
  real_constants rc;
  std::vector<double> u_weight;
  std::vector<int> uzr_par;
  std::vector<double> uzr_value;
};

// Lines 1 to 10 of one set; false at the normal end of the input, before its first number.
bool read_set(constant_set* s, int* par_index, double* par_weight) {
  int_constants& ic = s->ic;
  real_constants& rc = s->rc;

  // Line 1: NDIM IPS IRS ILP
  if (!read_int(&ic.NDIM, "NDIM")) return false;
  last_set = set_record{};
  last_set.number = ++sets_started;
  last_set.first_line = value_line;
  if (ic.NDIM < 1 || ic.NDIM > MAX_NDIM)
    set_errorf(value_line, "NDIM=%ld is out of range 1..%d", static_cast<long>(ic.NDIM),
                MAX_NDIM);
  if (!read_int(&ic.IPS, "IPS") || !read_int(&ic.IRS, "IRS") || !read_int(&ic.ILP, "ILP"))
    return false;
  last_set.ips = ic.IPS;
  skip_rest_of_line();
  s->u_weight.assign(static_cast<size_t>(8) * ic.NDIM, 1.0);

  // Line 2: N_USER_PAR, then the user parameter list
  if (!read_int(&ic.N_USER_PAR, "N_USER_PAR")) return false;
  if (ic.N_USER_PAR > NPARX)
    set_errorf(value_line,
                "the user parameter list holds %ld entries; at most %d are allowed",
                static_cast<long>(ic.N_USER_PAR), NPARX);
  // Problem type 15 takes negative entries as marks of its own.
  const int lowest_index = ic.IPS == 15 ? -(NPARX - 1) : 0;
  for (int k = 0; k < ic.N_USER_PAR; ++k) {
    int index;
    in_group = false;  // the list may continue on further lines
    group_line = 0;
    if (!read_int(&index, "parameter index")) return false;
    if (index < lowest_index || index >= NPARX)
      set_errorf(value_line, "parameter index %ld is out of range %d..%d",
                  static_cast<long>(index), lowest_index, NPARX - 1);
    par_index[NPARX + k] = index;
    last_set.parameters.push_back({index, value_line, false});
  }
  skip_rest_of_line();
  if (ic.N_USER_PAR <= 0) {
    ic.N_USER_PAR = 1;
    par_index[NPARX] = par_index[0];
  } else {
    for (int k = 0; k < ic.N_USER_PAR; ++k) par_index[k] = par_index[NPARX + k];
  }

  // Line 3: NTST NCOL IAD ISP ISW IPLT NBC NINT
  if (!read_int(&ic.NTST, "NTST") || !read_int(&ic.NCOL, "NCOL") || !read_int(&ic.IAD, "IAD") ||
      !read_int(&ic.ISP, "ISP") || !read_int(&ic.ISW, "ISW") || !read_int(&ic.IPLT, "IPLT") ||
      !read_int(&ic.NBC, "NBC") || !read_int(&ic.NINT, "NINT"))
    return false;
  // The counts of conditions size arrays and enter the count of free parameters: a huge one is
  // refused here; a negative one is refused by the boundary-value run, which uses them.
  if (ic.NBC > MAX_CONDITIONS)
    set_errorf(value_line, "NBC=%ld is larger than %d", static_cast<long>(ic.NBC),
                MAX_CONDITIONS);
  if (ic.NINT > MAX_CONDITIONS)
    set_errorf(value_line, "NINT=%ld is larger than %d", static_cast<long>(ic.NINT),
                MAX_CONDITIONS);
  skip_rest_of_line();

  // Line 4: NMX PAR_MIN PAR_MAX NORM_MIN NORM_MAX
  if (!read_int(&ic.NMX, "NMX")) return false;
  // The start point is point 1; an algebraic branch ends when its point count equals NMX, so
  // a smaller NMX would set no limit at all.
  if (ic.NMX < 1)
    set_errorf(value_line, "NMX=%ld must be at least 1 (the start point is point 1)",
               static_cast<long>(ic.NMX));
  if (!read_double(&rc.PAR_MIN, "PAR_MIN", infinity::allowed) ||
      !read_double(&rc.PAR_MAX, "PAR_MAX", infinity::allowed) ||
      !read_double(&rc.NORM_MIN, "NORM_MIN", infinity::allowed) ||
      !read_double(&rc.NORM_MAX, "NORM_MAX", infinity::allowed))
    return false;
  skip_rest_of_line();

  // Line 5: NPR MXBF IID ITMX ITNW NWTN JAC
  if (!read_int(&ic.NPR, "NPR") || !read_int(&ic.MXBF, "MXBF") || !read_int(&ic.IID, "IID") ||
      !read_int(&ic.ITMX, "ITMX") || !read_int(&ic.ITNW, "ITNW"))
    return false;
  if (ic.ITNW < 1)
    set_errorf(value_line, "ITNW=%ld must be at least 1: without a Newton iteration no step "
               "converges", static_cast<long>(ic.ITNW));
  if (!read_int(&ic.NWTN, "NWTN") || !read_int(&ic.JAC, "JAC")) return false;
  skip_rest_of_line();

  // Line 6: EPSL EPSU EPSS
  if (!read_double(&rc.EPSL, "EPSL") || !read_double(&rc.EPSU, "EPSU") ||
      !read_double(&rc.EPSS, "EPSS"))
    return false;
  skip_rest_of_line();
  warn_negative(&rc.EPSL, "EPSL");
  warn_negative(&rc.EPSU, "EPSU");
  warn_negative(&rc.EPSS, "EPSS");

  // Line 7: DS DSMIN DSMAX DS_ADAPT
  if (!read_double(&rc.DS, "DS") || !read_double(&rc.DSMIN, "DSMIN") ||
      !read_double(&rc.DSMAX, "DSMAX") || !read_int(&ic.DS_ADAPT, "DS_ADAPT"))
    return false;
  skip_rest_of_line();
  warn_negative(&rc.DSMIN, "DSMIN");
  warn_negative(&rc.DSMAX, "DSMAX");

  // Line 8: count, then lines of a parameter index and its weight
  long count;
  if (!read_long(&count, "the number of parameter weights")) return false;
  skip_rest_of_line();
  for (long k = 0; k < count; ++k) {
    long index;
    double value;
    if (!read_long(&index, "parameter weight index")) return false;
    if (index < 0 || index >= NPARX)
      set_errorf(value_line, "parameter weight index %ld is out of range 0..%d", index,
                  NPARX - 1);
    if (!read_double(&value, "parameter weight")) return false;
    refuse_negative_weight(value, "parameter", index);
    skip_rest_of_line();
    par_weight[index] = value;
  }

  // Line 9: count, then lines of a solution index and its weight
  if (!read_long(&count, "the number of solution weights")) return false;
  skip_rest_of_line();
  const long u_weight_size = static_cast<long>(s->u_weight.size());
  for (long k = 0; k < count; ++k) {
    long index;
    double value;
    if (!read_long(&index, "solution weight index")) return false;
    if (index < 0 || index >= u_weight_size)
      set_errorf(value_line, "solution weight index %ld is out of range 0..%ld", index,
                  u_weight_size - 1);
    if (!read_double(&value, "solution weight")) return false;
    refuse_negative_weight(value, "solution", index);
    skip_rest_of_line();
    s->u_weight[index] = value;
  }

  // Line 10: NUZR, then lines of a parameter index and the value of its user zero
  if (!read_int(&ic.NUZR, "NUZR")) return false;
  if (ic.NUZR < 0)
    set_errorf(value_line, "NUZR=%ld must be at least 0", static_cast<long>(ic.NUZR));
  skip_rest_of_line();
  for (int k = 0; k < ic.NUZR; ++k) {
    int index;
    double value;
    if (!read_int(&index, "user-zero parameter index")) return false;
    if (index <= -PAR_SIZE || index >= PAR_SIZE)
      set_errorf(value_line, "user-zero parameter index %ld is out of range %d..%d",
                  static_cast<long>(index), -(PAR_SIZE - 1), PAR_SIZE - 1);
    last_set.parameters.push_back({index, value_line, true});
    if (!read_double(&value, "user-zero value")) return false;
    skip_rest_of_line();
    s->uzr_par.push_back(index);
    s->uzr_value.push_back(value);
  }
  return true;
}

template <typename T>
T* copy_to_array(const std::vector<T>& values) {
  if (values.empty()) return nullptr;
  T* array = new T[values.size()];
  for (size_t i = 0; i < values.size(); ++i) array[i] = values[i];
  return array;
}

}  // namespace

void release_constant_arrays(double** u_weight, int** uzr_par, double** uzr_value) {
  delete[] * u_weight;
  delete[] * uzr_par;
  delete[] * uzr_value;
  *u_weight = nullptr;
  *uzr_par = nullptr;
  *uzr_value = nullptr;
}

int read_constants(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   double* par_weight, double** u_weight, int** uzr_par, double** uzr_value,
                   int* end_of_input) {
  if (fort2_file == nullptr) {
    fort2_file = open_input_unit_file("fort.2");
    // A fort.2 that is fort.9 (ln fort.2 fort.9) would lose its later sets to the diagnostics.
    keep_input_apart(&fort2_file, "fort.2", input_sharing::not_with_outputs);
  }
  set_started = false;
  in_group = false;
  ran_on_line = 0;
  ran_on_name = nullptr;
  group_line = 0;
  release_constant_arrays(u_weight, uzr_par, uzr_value);

  for (int i = 0; i < PAR_SIZE; ++i) PAR[i] = 0.0;
  for (int i = 0; i < NPARX; ++i) {
    par_index[i] = i;
    par_index[NPARX + i] = 0;
    par_weight[i] = 1.0;
  }

  constant_set s{*ic, *rc, {}, {}, {}};
  if (!read_set(&s, par_index, par_weight)) {
    *end_of_input = 1;
    return 0;
  }

  int_constants& c = s.ic;
  c.NDIM_BASE = c.NDIM;
  c.NBC_DIM = c.NBC == 0 ? 1 : c.NBC;
  c.NINT_DIM = c.NINT == 0 ? 1 : c.NINT;
  c.UZR_INDEX = 1;
  c.TY = 0;
  c.START_TY = 0;
  c.NFREE = 1;
  c.BR = 1;
  c.IT = 0;
  c.PT = 0;
  c.N_STABLE = 0;
  c.STOP = 0;
  c.N_BRANCH_PTS = 0;
  c.SWITCH_SIDE = 1;
  c.LAB = 0;
  real_constants& r = s.rc;
  r.DS_LAST = r.DS;
  r.PLOT_VALUE = 0.0;
  r.DET = r.PREV_PAR = r.FOLD_FN = r.HOPF_FN = r.BP_FN = r.SPB_FN = 0.0;
  *ic = c;
  *rc = r;
  *u_weight = copy_to_array(s.u_weight);
  *uzr_par = copy_to_array(s.uzr_par);
  *uzr_value = copy_to_array(s.uzr_value);
  *end_of_input = 0;
  return 0;
}

long constants_set_line() { return last_set.first_line; }

namespace {

// PAR entries to which the problem type gives a role of its own, so that they need no name:
// the objective value or wave speed, the period, the extra unknowns of extended systems, time
// and the rotation constant for all; the diffusion coefficients of the parabolic types; the
// equilibria, test values and other unknowns of homoclinic orbits; every entry for the
// optimisation of periodic orbits, whose list marks entries of its own.
bool has_problem_role(int index, int ips) {
  if ((index >= 9 && index <= 13) || index == 18) return true;
  if ((ips == 14 || ips == 16 || ips == 17) && index >= 14 && index <= 17) return true;
  return ips == 9 || ips == 15;
}

}  // namespace

void note_free_parameters(const int_constants* ic, const int* par_index) {
  const int nfree = std::min(std::max(ic->NFREE, 0), NPARX);
  last_set.free.assign(par_index, par_index + nfree);
  last_set.free_known = true;
}

void check_bound_parameters(int bound) {
  static long checked = 0;
  if (last_set.number == checked) return;
  checked = last_set.number;
  // Time integration continues in time (PAR(13)); its list only chooses what is shown.
  const int ips = last_set.ips;
  const bool list_shown_only = ips == -2 || ips == 14 || ips == 16;
  for (const set_record::reference& r : last_set.parameters) {
    if (list_shown_only && !r.user_zero) continue;
    const int index = r.index < 0 ? -r.index : r.index;
    // An entry of the user list that the run does not free is only shown with each point.
    if (!r.user_zero && last_set.free_known &&
        std::find(last_set.free.begin(), last_set.free.end(), index) == last_set.free.end())
      continue;
    if (index < bound || has_problem_role(index, last_set.ips)) continue;
    char names[96] = "the bridge file names no parameter";
    if (bound > 0)
      std::snprintf(names, sizeof names, "the bridge file names %d parameter%s, PAR(0) to PAR(%d)",
                    bound, bound == 1 ? "" : "s", bound - 1);
    input_error("fort.2", r.line, "%s PAR(%d) is bound to nothing: %s",
                r.user_zero ? "the user zero on" : "the parameter", index, names);
  }
}

void check_npar(int_constants* ic) {
  if (ic->NFREE <= NPARX) return;
  if (ic->NODE == 0) {
    std::printf(
        "Dimension exceeded : NPAR=%5ld  maximum=%5d (Increase NPARX in pexa.h and "
        "recompile PEXA",
        static_cast<long>(ic->NFREE), NPARX);
  }
  KUTA::exitAsTheProgram(1);
}
