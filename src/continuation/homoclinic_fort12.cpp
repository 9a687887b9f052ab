// The reader of "fort.12": the settings of a homoclinic or heteroclinic run, checked value by
// value, and the sizes of the extended problem they give.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "continuation/homoclinic.h"
#include "continuation/unit_files.h"
#include "platform/process_end.h"

homoclinic_settings homoclinic;

namespace {

constexpr const char* kFile = "fort.12";
constexpr long kLastPar = NPARX - 1;  // fort.8 keeps PAR(0) to PAR(35)

// Formats into a 512-byte buffer, so longer messages are cut. It flushes stdout so that earlier
// output comes before the message, runs `input_error_handler` if one is set, and ends the process
// with status 1, so it never returns.
[[noreturn]] void fort12_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fort12_error(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s: %s\n", kFile, text);
  if (input_error_handler) input_error_handler();
  KUTA::exitAsTheProgram(1);
}

// A token of the file as messages show it: its first 20 bytes, each byte that is not
// printable ASCII (and the backslash) written as \xNN.
std::string shown(const std::string& token) {
  std::string text;
  // Shows at most 20 bytes, so a long bad token still gives a short message. A backslash is
  // escaped as well, so every `\x` in the message starts an escape.
  for (size_t i = 0; i < token.size() && i < 20; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c <= 0x7e && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // Room for the four characters of `\x` plus two hex digits, and the terminator.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      text += code;
    }
  }
  return text;
}

// Integers read line by line: every value of a line must be on that line, the rest of the
// line after the last value is skipped. CR before LF counts as part of the line end.
class Fort12Reader {
 public:
  explicit Fort12Reader(FILE* file) : file_(file) {}

  long line() const { return line_; }

  // The next integer of the current line; what cannot be read ends the process.
  long next(const char* what) {
    // Newline is left out of the skipped blanks, so a missing value is reported on its own line
    // instead of being taken from the next one.
    int c = std::getc(file_);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') c = std::getc(file_);
    if (c == EOF) input_error(kFile, line_, "cannot read %s: the file ends", what);
    if (c == '\n') input_error(kFile, line_, "cannot read %s: the line ends", what);
    std::string token;
    // The character that stops the token is pushed back, so a following `next` or `skip_line`
    // still sees the line end.
    while (c != EOF && !std::isspace(c) && token.size() < 64) {
      token += static_cast<char>(c);
      c = std::getc(file_);
    }
    if (c != EOF) std::ungetc(c, file_);
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(token.c_str(), &end, 10);
    // Rejects an empty conversion, trailing characters such as "12x", values outside long, and
    // tokens cut at 64 bytes. `strtol` itself accepts a leading + or -.
    if (end == token.c_str() || end != token.c_str() + token.size() || errno == ERANGE ||
        token.size() >= 64)
      input_error(kFile, line_, "cannot read %s: \"%s\" is not an integer", what,
                  shown(token).c_str());
    return value;
  }

  // Skips the rest of the current line (up to and including its line end, or the file end).
  void skip_line() {
    int c;
    // Only a consumed newline advances `line_`; `next` never consumes one. At the file end the
    // count stays where it is.
    while ((c = std::getc(file_)) != EOF && c != '\n') {
    }
    if (c == '\n') ++line_;
  }

 private:
  FILE* file_;
  long line_ = 1;
};

// Positions of the sorted eigenvalues that test function t reads, relative to n_stable.
struct Positions {
  int low, high;  // none when low > high
};
// For example, test 5 reads `n_stable - 2` to `n_stable`. With `n = 4` and `n_stable = 1` that
// range is -1..1, which `read_tests` rejects. Default `{1, 0}` is an empty range.
Positions test_positions(long t) {
  switch (t) {
    case 1: case 4: return {-1, 0};
    case 2: return {-2, -1};
    case 3: return {0, 1};
    case 5: return {-2, 0};
    case 6: return {-1, 1};
    case 7: return {-3, -1};
    case 8: return {0, 2};
    case 9: case 11: case 13: return {-1, -1};
    case 10: case 12: case 14: case 15: case 16: return {0, 0};
    default: return {1, 0};  // test 0 reads no eigenvalue
  }
}

// Reads a count and, when it is above 0, the next line with that many test numbers.
int read_tests(Fort12Reader& in, const char* count_name, const char* item_name, long n,
               long n_stable, long twist, std::vector<int>& tests) {
  const long line = in.line();
  const long count = in.next(count_name);
  if (count < 0 || count > kHomoclinicMaxTests)
    input_error(kFile, line, "%s is %ld; it must be between 0 and %d", count_name, count,
                kHomoclinicMaxTests);
  // The rest of the count's line is skipped, so the test numbers must all stand on the next line.
  // A count of 0 reads no such line, hence the condition at the end.
  in.skip_line();
  for (long k = 0; k < count; ++k) {
    char what[64];
    std::snprintf(what, sizeof what, "%s %ld of %ld", item_name, k + 1, count);
    const long t = in.next(what);
    if (t < 0 || t > 16)
      input_error(kFile, in.line(), "%s is %ld; test numbers run from 0 to 16", what, t);
    const Positions p = test_positions(t);
    // Only tests that read eigenvalues are checked against 0..n-1.
    if (p.low <= p.high && (n_stable + p.low < 0 || n_stable + p.high > n - 1))
      input_error(kFile, in.line(),
                  "test %ld reads the eigenvalues at positions %ld to %ld (n_stable = %ld); "
                  "the positions run from 0 to %ld",
                  t, n_stable + p.low, n_stable + p.high, n_stable, n - 1);
    if ((t == 0 || t == 13 || t == 14) && twist != 1)
      input_error(kFile, in.line(), "test %ld reads the adjoint solution; it needs twist = 1", t);
    // `tests` has 36 entries and `count` is at most 36, so `k` stays in range.
    tests[static_cast<size_t>(k)] = static_cast<int>(t);
  }
  if (count > 0) in.skip_line();
  return static_cast<int>(count);
}

void need_par(long index) {
  if (index > kLastPar)
    fort12_error("these settings need PAR(%ld); the last one is PAR(%ld)", index, kLastPar);
}

void check_slot(long position) {
  if (position < 0 || position > kLastPar)
    fort12_error("these settings put a free parameter at position %ld of the list; the "
                 "positions run from 0 to %ld",
                 position, kLastPar);
}

}  // namespace

int homoclinic_homotopy_offset() {
  const int n = homoclinic.n;
  // For example, `n = 3` gives 15, or 18 when `IEQUIB` is -1 or -2.
  return homoclinic.IEQUIB < 0 ? 2 * n + 12 : n + 12;
}

int read_fort12(int_constants* ic, int* par_index, double* PAR) {
  FILE* file = open_input_unit_file(kFile);
  const int result = read_fort12_file(file, ic, par_index, PAR);
  std::fclose(file);
  return result;
}

int read_fort12_file(FILE* file, int_constants* ic, int* par_index, double* PAR) {
  homoclinic_settings& s = homoclinic;
  const long n = ic->NDIM_BASE;
  // The reset also clears the stored vectors and their flags, so sign and basis continuity start
  // afresh with each reading.
  s = homoclinic_settings{};
  s.n = static_cast<int>(n);
  s.fixed_tests.assign(kHomoclinicMaxTests, 0);
  s.monitored_tests.assign(kHomoclinicMaxTests, 0);
  s.reversible_flags.assign(static_cast<size_t>(n > 0 ? n : 0), 0);

  Fort12Reader in(file);
  const long n_unstable = in.next("n_unstable");
  const long n_stable = in.next("n_stable");
  const long iequib = in.next("IEQUIB");
  const long twist = in.next("twist");
  const long istart = in.next("ISTART");
  if (n_unstable < 0)
    input_error(kFile, 1, "n_unstable is %ld; it must not be negative", n_unstable);
  if (n_stable < 0) input_error(kFile, 1, "n_stable is %ld; it must not be negative", n_stable);
  // Both are at least 0 here: their sum, up to twice the largest long, is taken unsigned.
  const unsigned long dimensions =
      static_cast<unsigned long>(n_unstable) + static_cast<unsigned long>(n_stable);
  // `n_unstable + n_stable` must equal `n` exactly, and a negative `n` is rejected before it is
  // used as an unsigned value.
  if (n < 0 || dimensions != static_cast<unsigned long>(n))
    input_error(kFile, 1, "n_unstable + n_stable is %lu; it must equal the dimension %ld",
                dimensions, n);
  if (iequib < -2 || iequib > 2)
    input_error(kFile, 1, "IEQUIB is %ld; it must be between -2 and 2", iequib);
  if (twist != 0 && twist != 1) input_error(kFile, 1, "twist is %ld; it must be 0 or 1", twist);
  if (istart < -2147483647L || istart > 2147483647L)
    input_error(kFile, 1, "ISTART is %ld; it does not fit an int", istart);
  in.skip_line();

  const long rev_line = in.line();
  const long n_reversible = in.next("n_reversible");
  if (n_reversible < 0 || n_reversible > n)
    input_error(kFile, rev_line, "n_reversible is %ld; it must be between 0 and %ld",
                n_reversible, n);
  in.skip_line();
  // The flag line exists only when `n_reversible > 0`, and it then holds `n` flags, not
  // `n_reversible`.
  if (n_reversible > 0) {
    for (long i = 0; i < n; ++i) {
      char what[64];
      std::snprintf(what, sizeof what, "reversibility flag %ld of %ld", i + 1, n);
      const long flag = in.next(what);
      if (flag < -2147483647L || flag > 2147483647L)
        input_error(kFile, in.line(), "%s is %ld; it does not fit an int", what, flag);
      s.reversible_flags[static_cast<size_t>(i)] = static_cast<int>(flag);
    }
    in.skip_line();
  }
  s.n_fixed_tests = read_tests(in, "n_fixed_tests", "fixed test", n, n_stable, twist,
                               s.fixed_tests);
  s.n_monitored_tests = read_tests(in, "n_monitored_tests", "monitored test", n, n_stable,
                                   twist, s.monitored_tests);

  // Fields are stored only after every line has been read and checked.
  s.n_unstable = static_cast<int>(n_unstable);
  s.n_stable = static_cast<int>(n_stable);
  s.IEQUIB = static_cast<int>(iequib);
  s.twist = static_cast<int>(twist);
  s.ISTART = static_cast<int>(istart);
  s.n_reversible = static_cast<int>(n_reversible);

  // Parameters the settings use: the equilibrium always, the second one, the homotopy.
  need_par(10 + n);
  // The second equilibrium occupies `PAR(11 + n)` to `PAR(10 + 2n)`, as filled into `par_index`
  // below.
  if (iequib == -2) need_par(10 + 2 * n);
  if (istart == 3) {
    if (n_unstable < 1)
      fort12_error("ISTART=3 starts along the unstable eigenvectors; n_unstable is 0");
    if (ic->NBC > 0)
      fort12_error("ISTART=3 cannot be combined with the %ld boundary conditions of fort.2",
                   static_cast<long>(ic->NBC));
    const long off = homoclinic_homotopy_offset();
    // The homotopy uses `2 n_unstable` parameters ending at `off + 2 n_unstable - 1`. For example,
    // `n = 3`, `IEQUIB = 0` and `n_unstable = 1` need `PAR(16)`.
    need_par(off + 2 * n_unstable - 1);
  }
  if (iequib == 2 && n_unstable < 1)
    fort12_error("IEQUIB=2 holds the eigenvalue at position n_stable on the imaginary axis; "
                 "n_unstable is 0");

  // Work arrays for NDIM = n (twist + 1).
  const size_t nd = static_cast<size_t>(n * (twist + 1));
  const size_t nn = static_cast<size_t>(n * n);
  s.u0.assign(nd, 0.0);
  s.u1.assign(nd, 0.0);
  s.rr.assign(static_cast<size_t>(n), 0.0);
  s.ri.assign(static_cast<size_t>(n), 0.0);
  s.v.assign(nn, 0.0);
  s.a.assign(nn, 0.0);
  s.equilibrium.assign(nd, 0.0);
  for (auto& stored : s.stored_vectors) stored.assign(nn, 0.0);
  for (auto& stored : s.stored_basis) stored.assign(nn, 0.0);

  // Kept before `ic->NBC` is overwritten at the end of this function.
  s.user_bc_count = ic->NBC;
  // `d` is the slot after the free parameters counted so far. For example, `NINT = 0`, `NBC = 0`,
  // one fixed test and no reversibility give 3. With `twist = 1`, `d` becomes 4 and `PAR(9)` takes
  // slot 3. `IEQUIB = 1` with `n = 2` then puts `PAR(11)` and `PAR(12)` in slots 4 and 5.
  long d = static_cast<long>(ic->NINT) + ic->NBC + s.n_fixed_tests - n_reversible + 2;
  if (twist == 1) {
    d += 1;
    check_slot(d - 1);
  }
  if (iequib != 0 && iequib != -1) {
    check_slot(d);
    check_slot(d + (iequib == -2 ? 2 * n : n) - 1);
  }
  long nint, nbc;
  if (istart == 3) {
    nint = 0;
    // For example, `n_unstable = 2`, `n = 3` and `IEQUIB = 0` give `3 + 3 = 6` conditions.
    nbc = (n_unstable == 1 ? 1 : n_unstable + 1) + n * (iequib + 1);
  } else {
    nint = twist + ic->NINT - n_reversible + 1;
    // Trace: `n = 2`, `n_unstable = n_stable = 1`, no user conditions, `twist = 0`, `IEQUIB = 0`,
    // no tests. Then `d = 2`, `nint = 1` and `nbc = 1 + 1 + 2 - 1 + 0 - 1 = 2`.
    nbc = n_unstable + n_stable + d - nint + n * (iequib + twist) - 1;
    if (iequib == 2) nbc -= n - 1;
  }
  // Adds `n` for `IEQUIB = -1` and `4n` for -2, in both branches.
  if (iequib < 0) nbc += (-3 * iequib - 2) * n;
  if (nint < 0)
    fort12_error("n_reversible = %ld leaves %ld integral conditions", n_reversible, nint);
  if (nbc < 0) fort12_error("these settings leave %ld boundary conditions", nbc);

  // Checked only after the sizes. A warning goes to fort.9 when that file is open, and then the
  // process ends.
  if (iequib == 2 && istart == 3) {
    if (fort9_file) std::fprintf(fort9_file, "WARNING: IEQUIB=2 NOT ALLOWED WITH ISTART=3\n");
    fort12_error("IEQUIB=2 is not allowed with ISTART=3");
  }

  if (twist == 1) {
    // `PAR(9)` starts at 0 whenever the adjoint equation is appended.
    PAR[9] = 0.0;
    par_index[d - 1] = 9;
  }
  if (iequib != 0 && iequib != -1) {
    for (long i = 0; i < n; ++i) par_index[d + i] = static_cast<int>(11 + i);
    if (iequib == -2)
      for (long i = 0; i < n; ++i) par_index[d + n + i] = static_cast<int>(11 + n + i);
  }
  // `NDIM` doubles with `twist` because the adjoint solution is stored after the `n` base
  // components.
  ic->NINT = static_cast<int>(nint);
  ic->NBC = static_cast<int>(nbc);
  ic->NDIM = static_cast<int>(n * (twist + 1));
  ic->NDIM_BASE = static_cast<int>(n);
  return 0;
}
