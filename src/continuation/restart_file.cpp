// Readers of the restart file "fort.3".
#include "continuation/restart_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "continuation/constants_file.h"
#include "continuation/problem_entries.h"
#include "continuation/unit_files.h"
#include "platform/process_end.h"

namespace {

long block_label = 0;  // label of the block being read, for messages

// Line of fort.3 that holds the current position, counted from 1.
long current_line() {
  const long position = std::ftell(fort3_file);
  if (position < 0) return 0;
  std::rewind(fort3_file);
  long line = 1;
  for (long i = 0; i < position; ++i) {
    const int c = std::getc(fort3_file);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  std::fseek(fort3_file, position, SEEK_SET);
  return line;
}

[[noreturn]] void block_cut_short() {
  input_error("fort.3", current_line(),
              "the block with label %ld is cut short or holds text where a number belongs",
              block_label);
}

// The next blank-separated item of a block into item (cut at 63 characters, which no number
// needs); false when only blanks are left. Line ends separate items like blanks.
bool read_item(char (&item)[64]) {
  int c;
  while ((c = std::getc(fort3_file)) != EOF && std::isspace(c)) {
  }
  if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
  if (c == EOF) return false;
  std::size_t length = 0;
  while (c != EOF && !std::isspace(c)) {
    if (length + 1 < sizeof item) item[length++] = static_cast<char>(c);
    c = std::getc(fort3_file);
  }
  if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
  if (c != EOF) std::ungetc(c, fort3_file);
  item[length] = '\0';
  return true;
}

// A number of a block, read in free format: an item that is not one whole number is text. A
// read error ends the process like an unreadable file.
double read_real() {
  char item[64];
  if (!read_item(item)) block_cut_short();
  char* end = nullptr;
  const double value = std::strtod(item, &end);
  if (end == item || *end != '\0') block_cut_short();
  if (!std::isfinite(value))
    input_error("fort.3", current_line(),
                "the block with label %ld holds a value that is not a finite number",
                block_label);
  return value;
}

long read_integer() {
  char item[64];
  if (!read_item(item)) block_cut_short();
  char* end = nullptr;
  const long value = std::strtol(item, &end, 10);
  if (end == item || *end != '\0') block_cut_short();
  return value;
}

// The readings of a header line as pexa writes it: twelve items, each right-aligned in five
// columns ("%5ld"), or as wide as its digits where it has more, so that an item that fills its
// columns runs into the one before it ("    114001": an ISW of 1 and 14001 stored points;
// "    3100012": 3 values per point and 100012 block lines). A blank is always part of the
// field of the item after it, which is then 5 minus its blanks long; an item without blanks
// before it takes 5 or more characters and starts with no zero. Each reading gives the
// items and where each ends in the line. A line with more readings than kMaxReadings is not
// read so.
constexpr size_t kMaxReadings = 64;

struct header_reading {
  long items[12];
  size_t ends[12];
};

// An item of the header in line[from, from + width): an optional minus sign and digits, no
// leading zero but in "0", within the range of an int.
bool header_item(const std::string& line, size_t from, size_t width, long* value) {
  if (width == 0 || from + width > line.size()) return false;
  size_t digits = line[from] == '-' ? from + 1 : from;
  const size_t end = from + width;
  if (digits == end || (line[digits] == '0' && end - digits > 1)) return false;
  if (line[from] == '-' && line[digits] == '0') return false;
  for (size_t k = digits; k < end; ++k)
    if (line[k] < '0' || line[k] > '9') return false;
  if (end - digits > 10) return false;
  const long v = std::strtol(line.substr(from, width).c_str(), nullptr, 10);
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = v;
  return true;
}

// The readings of one line. The items that may start at a position do not depend on the
// items before it, so the number of readings from each position and item on is counted once
// (capped past kMaxReadings), and only the steps that lead to a whole reading are followed:
// the work grows with the length of the line and the number of its readings, never with the
// ways in which its digits fail to split.
class header_readings {
 public:
  explicit header_readings(const std::string& line)
      : line_(line), counts_((line.size() + 1) * 13, -1) {}

  // False when the line has more than kMaxReadings readings.
  bool collect(std::vector<header_reading>* readings) {
    if (count(0, 0) > static_cast<long>(kMaxReadings)) return false;
    header_reading current{};
    follow(0, 0, &current, readings);
    return true;
  }

 private:
  struct step {
    size_t end;
    long value;
  };

  // The items that may start at position at: their ends and values; how many.
  int steps_at(size_t at, step (&steps)[7]) const {
    size_t blanks = 0;
    while (at + blanks < line_.size() && line_[at + blanks] == ' ') ++blanks;
    if (blanks > 4) return 0;
    long value = 0;
    if (blanks > 0) {
      if (!header_item(line_, at + blanks, 5 - blanks, &value)) return 0;
      steps[0] = {at + 5, value};
      return 1;
    }
    int n = 0;
    for (size_t width = 5; width <= 11 && at + width <= line_.size(); ++width)
      if (header_item(line_, at, width, &value)) steps[n++] = {at + width, value};
    return n;
  }

  // The readings of the line from position at on, item i next, up to kMaxReadings + 1.
  long count(size_t at, int i) {
    if (i == 12) return at == line_.size() ? 1 : 0;
    long& known = counts_[at * 13 + static_cast<size_t>(i)];
    if (known >= 0) return known;
    step steps[7];
    const int n = steps_at(at, steps);
    long total = 0;
    for (int k = 0; k < n; ++k)
      total = std::min(total + count(steps[k].end, i + 1), static_cast<long>(kMaxReadings) + 1);
    known = total;
    return total;
  }

  void follow(size_t at, int i, header_reading* current, std::vector<header_reading>* readings) {
    if (i == 12) {
      readings->push_back(*current);
      return;
    }
    step steps[7];
    const int n = steps_at(at, steps);
    for (int k = 0; k < n; ++k) {
      if (count(steps[k].end, i + 1) == 0) continue;
      current->items[i] = steps[k].value;
      current->ends[i] = steps[k].end;
      follow(steps[k].end, i + 1, current, readings);
    }
  }

  const std::string& line_;
  std::vector<long> counts_;
};

// Whether the items of a reading agree as pexa writes them: PT below 10000 in magnitude, NFREE
// at least 1, at least 2 values per point, NCOL 0 to 7 and NTST not negative, and the stored
// points those of the mesh.
bool header_agrees(const long (&h)[12]) {
  if (h[1] <= -10000 || h[1] >= 10000 || h[4] < 1 || h[7] < 2 || h[9] < 0 || h[10] < 0 ||
      h[10] > 7 || h[11] < 0)
    return false;
  return h[6] == (h[9] == 0 ? 1 : h[9] * h[10] + 1);
}

// Whether BLOCK_LINES is the count of lines that pexa writes for such a block.
bool header_counts_written_lines(const long (&h)[12]) {
  const long ndim = h[7] - 1, nfree = h[4];
  if (h[9] == 0) return h[8] == ndim / 7 + 7;
  return h[8] == (ndim / 7 + (ndim - 1) / 7 + 2) * h[6] + (nfree - 1) / 7 + (nfree - 1) / 20 + 8;
}

// The header line that starts at the current position (after blank lines), read by its columns
// as above when it holds fewer than twelve blank-separated items (so that free format cannot
// read it): of the readings of the line, the one, or else the one that agrees, or else the one
// whose BLOCK_LINES is that of the block pexa writes. On success the first count items go to
// items and fort.3 is left after the last of them; false (the position unchanged) otherwise.
bool read_header_columns(long* items, int count) {
  const long start = std::ftell(fort3_file);
  if (start < 0) return false;
  long line_start = start;
  std::string line;
  int c;
  // Blank lines, then the blanks that start the header line.
  while ((c = std::getc(fort3_file)) != EOF && std::isspace(c)) {
    if (c == '\n') {
      line_start = std::ftell(fort3_file);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  // No header that pexa writes is longer: twelve items of at most eleven characters.
  constexpr size_t kLongest = 12 * 11;
  while (c != EOF && c != '\n' && line.size() <= kLongest) {
    line += static_cast<char>(c);
    c = std::getc(fort3_file);
  }
  if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
  std::fseek(fort3_file, start, SEEK_SET);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.size() > kLongest) return false;
  long tokens = 0;
  for (size_t k = 0; k < line.size(); ++k)
    if (!std::isspace(static_cast<unsigned char>(line[k])) &&
        (k == 0 || std::isspace(static_cast<unsigned char>(line[k - 1]))))
      ++tokens;
  if (tokens >= 12) return false;
  std::vector<header_reading> readings;
  if (!header_readings(line).collect(&readings)) return false;
  const header_reading* chosen = readings.size() == 1 ? &readings[0] : nullptr;
  for (auto test : {header_agrees, header_counts_written_lines}) {
    if (chosen != nullptr || readings.empty()) break;
    std::vector<header_reading> kept;
    for (const header_reading& r : readings)
      if (test(r.items)) kept.push_back(r);
    readings = kept;
    if (readings.size() == 1) chosen = &readings[0];
  }
  if (chosen == nullptr) return false;
  std::copy(chosen->items, chosen->items + count, items);
  std::fseek(fort3_file, line_start + static_cast<long>(chosen->ends[count - 1]), SEEK_SET);
  return true;
}

// The first count header items; false when the file holds no further header (only blanks
// are left). A header is one line: a line that ends before its count items or holds text
// among them is cut short, and text where a header begins is no header; both end the process
// with the line, as do items beyond the range of an int.
bool read_header_items(long* items, int count) {
  long on_header_line = -1;  // a position on the header's line, for messages
  auto refuse = [&](bool line_ends, int i) {
    if (on_header_line >= 0) std::fseek(fort3_file, on_header_line, SEEK_SET);
    input_error("fort.3", current_line(), "the block header %s %d of its %d numbers",
                line_ends ? "is cut short: it holds" : "holds text after", i, count);
  };
  if (count <= 12 && read_header_columns(items, count)) return true;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      int c;
      while ((c = std::getc(fort3_file)) != EOF && c != '\n' && std::isspace(c)) {
      }
      if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
      if (c == EOF || c == '\n')
        refuse(true, i);
      std::ungetc(c, fort3_file);
    }
    const int got = std::fscanf(fort3_file, "%ld", &items[i]);
    if (got != 1) {
      if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
      if (got == EOF && i == 0) return false;
      if (i == 0) input_error("fort.3", current_line(), "text where a block header belongs");
      refuse(false, i);
    }
    if (i == 0) on_header_line = std::ftell(fort3_file);
    if (items[i] < INT_MIN || items[i] > INT_MAX)
      input_error("fort.3", current_line(), "header item %d holds %ld, out of range", i + 1,
                  items[i]);
  }
  return true;
}

// The rest of the current line, up to and including its line end or the end of the file.
void skip_rest_of_line() {
  int c;
  while ((c = std::getc(fort3_file)) != EOF && c != '\n') {
  }
}

void skip_block_lines(long count, int* end_of_file) {
  int lines = count > INT_MAX ? INT_MAX : static_cast<int>(count);
  skip_lines(&lines, end_of_file);
}

// Bytes of fort.3 from the current position to its end.
long bytes_left() {
  struct stat status;
  const long position = std::ftell(fort3_file);
  if (position < 0 || fstat(fileno(fort3_file), &status) != 0) return LONG_MAX;
  return static_cast<long>(status.st_size) - position;
}

// Reads count numbers of a block in free format, storing number k with store(k, value).
// Where the lines break does not matter: that a block holds the numbers its header gives is
// checked by count_block_numbers before any is read.
template <typename Store>
void read_numbers(long count, Store store) {
  for (long k = 0; k < count; ++k) store(k, read_real());
}

// The numbers that a block with this header holds after its header line: the point and the
// parameters (algebraic), or the solution rows, the free-parameter indices and directions,
// the direction rows and the parameters (boundary-value).
long block_numbers(const restart_header& h) {
  if (h.NTST == 0) return h.POINT_VALUES + h.NPARX;
  return h.STORED_POINTS * h.POINT_VALUES + 2 * h.NFREE +
         h.STORED_POINTS * (h.POINT_VALUES - 1) + h.NPARX;
}

// Counts the blank-separated items in the BLOCK_LINES lines after the header line (fewer
// where the file ends first) and refuses a block whose count differs from what its header
// gives, naming the header line: its values would otherwise be read shifted. Leaves fort.3
// where it was. The rest of the header line must be blank.
void count_block_numbers(const restart_header& h, long header_start) {
  const long after_header = std::ftell(fort3_file);
  int c;
  while ((c = std::getc(fort3_file)) != EOF && c != '\n' && std::isspace(c)) {
  }
  if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
  if (c != EOF && c != '\n') {
    std::fseek(fort3_file, header_start, SEEK_SET);
    input_error("fort.3", current_line(),
                "the block with label %ld holds more numbers on this line than its header "
                "gives",
                block_label);
  }
  long count = 0, lines = 0;
  bool in_item = false;
  while (lines < h.BLOCK_LINES && (c = std::getc(fort3_file)) != EOF) {
    const bool blank = std::isspace(c) != 0;
    if (!blank && !in_item) ++count;
    in_item = !blank;
    if (c == '\n') ++lines;
  }
  if (std::ferror(fort3_file)) unreadable_unit_file("fort.3");
  const long expected = block_numbers(h);
  if (c == EOF && count < expected) {
    // The file ends inside the block: named at its last line.
    const long end_line = current_line();
    std::fseek(fort3_file, -1, SEEK_END);
    const bool line_ended = std::getc(fort3_file) == '\n';
    input_error("fort.3", line_ended ? end_line - 1 : end_line,
                "the block with label %ld is cut short: the file ends after %ld of its %ld "
                "numbers",
                block_label, count, expected);
  }
  std::fseek(fort3_file, header_start, SEEK_SET);
  if (count != expected) {
    char given[320];
    if (h.NTST == 0)
      std::snprintf(given, sizeof given, "%ld values of its point (NAR) and %ld parameters (NPARX)",
                    h.POINT_VALUES, h.NPARX);
    else
      std::snprintf(given, sizeof given,
                    "%ld points of %ld values (NAR), %ld free-parameter indices and %ld "
                    "directions (NFREE), %ld direction rows of %ld and %ld parameters (NPARX)",
                    h.STORED_POINTS, h.POINT_VALUES, h.NFREE, h.NFREE, h.STORED_POINTS,
                    h.POINT_VALUES - 1, h.NPARX);
    input_error("fort.3", current_line(),
                "the block with label %ld holds %ld numbers in its %ld lines (BLOCK_LINES), but "
                "its header gives %ld: %s",
                block_label, count, lines, expected, given);
  }
  std::fseek(fort3_file, after_header, SEEK_SET);
}

// A block of the other kind than the start entry reads is refused with its header line: an
// algebraic reader would take the mesh of a boundary-value block for parameters, and a
// boundary-value reader has no mesh in an algebraic block.
[[noreturn]] void refuse_block_kind(const restart_header& h, long header_start) {
  std::fseek(fort3_file, header_start, SEEK_SET);
  if (h.NTST > 0)
    input_error("fort.3", current_line(),
                "the block with label %ld is a solution of a boundary-value run (NTST=%ld); "
                "this problem type restarts from a point of an algebraic run (NTST=0)",
                h.LAB, h.NTST);
  input_error("fort.3", current_line(),
              "the block with label %ld is a point of an algebraic run (NTST=0); this problem "
              "type restarts from a solution of a boundary-value run (NTST>0)",
              h.LAB);
}

// The mesh of a boundary-value block must fit the rows of the arrays that receive it.
void check_boundary_value_block(const restart_header& h, long header_start, int mesh_rows) {
  if (h.NTST == 0) refuse_block_kind(h, header_start);
  if (h.NTST + 1 > mesh_rows) {
    std::fseek(fort3_file, header_start, SEEK_SET);
    input_error("fort.3", current_line(),
                "the block with label %ld has NTST=%ld; a boundary-value restart here takes "
                "1..%ld",
                h.LAB, h.NTST, static_cast<long>(mesh_rows) - 1);
  }
}

// PAR[0..] from the NPARX values of a block: at most 36 are read, and the rest is left unread.
void read_parameter_row(long nparx, double* PAR) {
  read_numbers(nparx > NPARX ? NPARX : nparx, [&](long i, double value) { PAR[i] = value; });
}

// The parameters of a block, with the warning when it holds more than 36.
void read_parameters(long nparx, double* PAR) {
  if (nparx > NPARX)
    std::printf(
        "Warning : NPARX too small for restart data :\n restart PAR(i) skipped for i > %3ld\n",
        static_cast<long>(NPARX));
  read_parameter_row(nparx, PAR);
}

}  // namespace

void skip_lines(int* count, int* end_of_file) {
  *end_of_file = 0;
  for (int i = 0; i < *count; ++i) {
    int c;
    while ((c = std::getc(fort3_file)) != '\n') {
      if (c == EOF) {
        *end_of_file = 1;
        return;
      }
    }
  }
}

void find_restart_label(int_constants* ic, real_constants*, int label, int* nfree, int* found) {
  *found = 0;
  // Labels count from 1: a problem type that starts from a solution of fort.3 needs IRS to
  // name one.
  if (label <= 0)
    input_error("fort.2", constants_set_line(),
                "IRS=%d names no solution of fort.3, and this problem (IPS=%ld, ISW=%ld) starts "
                "from one",
                label, static_cast<long>(ic->IPS), static_cast<long>(ic->ISW));
  std::rewind(fort3_file);
  for (;;) {
    const long header_start = std::ftell(fort3_file);
    long h[9];
    if (!read_header_items(h, 9)) return;
    skip_rest_of_line();
    *nfree = static_cast<int>(h[4]);
    ic->BR = static_cast<int>(h[0]);
    ic->TY = static_cast<int>(h[2]);
    if (h[3] == label) {
      if (h[4] < 1 || h[4] > NPARX) {
        std::fseek(fort3_file, header_start, SEEK_SET);
        input_error("fort.3", current_line(),
                    "the block with label %ld has NFREE=%ld, out of range 1..%d", h[3], h[4],
                    NPARX);
      }
      *found = 1;
      const long ty = ic->TY;
      if (std::labs(ic->ISW) != 2)
        ic->START_TY = 0;
      else
        ic->START_TY =
            static_cast<int>((ty >= -9 && ty <= 9) ? std::labs(ty) : std::labs(ty) / 10);
      std::fseek(fort3_file, header_start, SEEK_SET);
      return;
    }
    int end_of_file;
    skip_block_lines(h[8], &end_of_file);
    if (end_of_file) return;
  }
}

void scan_restart_labels(int_constants* ic) {
  std::rewind(fort3_file);
  long largest_br = 0, largest_lab = 0;
  for (;;) {
    const long header_start = std::ftell(fort3_file);
    long h[9];
    if (!read_header_items(h, 9)) break;
    // A new run numbers its branch and its labels on from the largest ones.
    if (h[0] == INT_MAX || h[3] == INT_MAX) {
      std::fseek(fort3_file, header_start, SEEK_SET);
      input_error("fort.3", current_line(),
                  "the block with label %ld has %s %d, which leaves no number for a new one",
                  h[3], h[0] == INT_MAX ? "branch number" : "label", INT_MAX);
    }
    skip_rest_of_line();
    if (h[0] > largest_br) largest_br = h[0];
    if (h[3] > largest_lab) largest_lab = h[3];
    int end_of_file;
    skip_block_lines(h[8], &end_of_file);
    if (end_of_file) break;
  }
  ic->LAB = static_cast<int>(largest_lab);
  const int ty = ic->TY;
  if (ic->IRS == 0 || ic->ISW < 0) {
    ic->BR = static_cast<int>(largest_br) + 1;
  } else if ((ic->ISW == 2 && ty >= -9 && ty <= 9) || (ic->IPS == 2 && ty == 3) ||
             (ic->IPS == 5 && ty % 10 == 2)) {
    ic->BR = ic->IRS;
  }
}

namespace {

[[noreturn]] void numbers_used_up(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  no %s is left after %d\n", what, INT_MAX);
  KUTA::exitAsTheProgram(1);
}

}  // namespace

int next_label(int_constants* ic) {
  if (ic->LAB == INT_MAX) numbers_used_up("label");
  ic->LAB += 1;
  return ic->LAB;
}

int next_branch_number(int branch) {
  if (branch == INT_MAX) numbers_used_up("branch number");
  return branch + 1;
}

void read_restart_header(restart_header* header) {
  long h[12];
  const long header_start = std::ftell(fort3_file);
  block_label = 0;
  if (!read_header_items(h, 12))
    input_error("fort.3", current_line(), "the block header is cut short or garbled");
  *header =
      restart_header{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11]};
  block_label = header->LAB;
  const long after_header = std::ftell(fort3_file);
  std::fseek(fort3_file, header_start, SEEK_SET);  // messages name the header line
  if (header->NFREE < 1 || header->NFREE > NPARX)
    input_error("fort.3", current_line(),
                "the block with label %ld has NFREE=%ld, out of range 1..%d", block_label,
                header->NFREE, NPARX);
  if (header->POINT_VALUES < 2)
    input_error("fort.3", current_line(),
                "the block with label %ld has %ld values per point; at least 2 are needed",
                block_label, header->POINT_VALUES);
  if (header->NPARX < 0)
    input_error("fort.3", current_line(), "the block with label %ld has NPARX=%ld", block_label,
                header->NPARX);
  if (header->NTST < 0)
    input_error("fort.3", current_line(), "the block with label %ld has NTST=%ld", block_label,
                header->NTST);
  if (header->NTST > 0 && (header->NCOL < 1 || header->NCOL > 7))
    input_error("fort.3", current_line(),
                "the block with label %ld has NCOL=%ld, out of range 1..7", block_label,
                header->NCOL);
  const long stored = header->NTST == 0 ? 1 : header->NTST * header->NCOL + 1;
  if (header->STORED_POINTS != stored)
    input_error("fort.3", current_line(),
                "the block with label %ld stores %ld points; NTST=%ld and NCOL=%ld give %ld",
                block_label, header->STORED_POINTS, header->NTST, header->NCOL, stored);
  std::fseek(fort3_file, after_header, SEEK_SET);
  // Every number takes at least two characters (a digit and a separator).
  if (stored > bytes_left() / 2 / header->POINT_VALUES) {
    std::fseek(fort3_file, header_start, SEEK_SET);
    input_error("fort.3", current_line(),
                "the block with label %ld holds %ld points of %ld values, more than the rest "
                "of the file can hold",
                block_label, stored, header->POINT_VALUES);
  }
  count_block_numbers(*header, header_start);
}

void read_ae_restart(int_constants* ic, real_constants*, double* u, double* PAR) {
  restart_header h;
  const long header_start = std::ftell(fort3_file);
  read_restart_header(&h);
  if (h.NTST != 0) refuse_block_kind(h, header_start);
  // t, then the components; the first NDIM go to u.
  read_numbers(h.POINT_VALUES, [&](long k, double value) {
    if (k > 0 && k <= ic->NDIM) u[k - 1] = value;
  });
  read_parameters(h.NPARX, PAR);
}

bool read_restart_start_point(int label, int ndim, double* u, double* PAR) {
  int_constants ic{};
  real_constants rc{};
  int found = 0, nfree = 0;
  find_restart_label(&ic, &rc, label, &nfree, &found);
  if (found == 0) return false;
  restart_header h;
  read_restart_header(&h);
  for (int k = 0; k < ndim; ++k) u[k] = 0.0;
  // t and the components of the first stored point; the first ndim go to u.
  const auto ignore = [](long, double) {};
  read_numbers(h.POINT_VALUES, [&](long k, double value) {
    if (k > 0 && k <= ndim) u[k - 1] = value;
  });
  if (h.NTST > 0) {
    // The rest of the solution rows, the free-parameter indices and directions and the
    // direction rows, as the boundary-value reader meets them.
    for (long row = 1; row < h.STORED_POINTS; ++row)
      read_numbers(h.POINT_VALUES, ignore);
    for (long k = 0; k < h.NFREE; ++k) read_integer();
    for (long k = 0; k < h.NFREE; ++k) read_real();
    for (long row = 0; row < h.STORED_POINTS; ++row)
      read_numbers(h.POINT_VALUES - 1, ignore);
  }
  read_parameter_row(h.NPARX, PAR);
  return true;
}

void find_restart_label_or_exit(int_constants* ic, real_constants* rc, int* nfree) {
  int found = 0;
  find_restart_label(ic, rc, ic->IRS, nfree, &found);
  if (found != 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "\nRestart label %4ld not found\n", static_cast<long>(ic->IRS));
  KUTA::exitAsTheProgram(1);
}

int ae_restart_start(int_constants* ic, real_constants* rc, double* PAR, int*, double* u) {
  int nfree = 0;
  find_restart_label_or_exit(ic, rc, &nfree);
  read_ae_restart(ic, rc, u, PAR);
  return 0;
}

int bvp_restart_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                      int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                      int* mesh_rows, double* u_sol, double* u_sol_dir, double*, double* mesh,
                      double*, int* no_direction, double*, double*) {
  int nfree = 0;
  find_restart_label_or_exit(ic, rc, &nfree);
  restart_header h;
  const long header_start = std::ftell(fort3_file);
  read_restart_header(&h);
  check_boundary_value_block(h, header_start, *mesh_rows);
  *ntst_read = static_cast<int>(h.NTST);
  *ncol_read = static_cast<int>(h.NCOL);
  ic->BR = static_cast<int>(h.BR);
  ic->LAB = static_cast<int>(h.LAB);
  const int ndim = ic->NDIM;
  const long rows = *mesh_rows;
  const long ncomp = h.POINT_VALUES - 1 < ndim ? h.POINT_VALUES - 1 : ndim;
  const long ntst = h.NTST, ncol = h.NCOL;

  // Solution rows: t and the components at every stored point, then the end point.
  auto read_solution_row = [&](long row, long column0) {
    double t = 0.0;
    read_numbers(h.POINT_VALUES, [&](long k, double value) {
      if (k == 0) t = value;
      else if (k <= ncomp) u_sol[row + rows * (column0 + k - 1)] = value;
    });
    return t;
  };
  for (long j = 0; j < ntst; ++j) {
    for (long i = 0; i < ncol; ++i) {
      const double t = read_solution_row(j, i * ndim);
      if (i == 0) mesh[j] = t;
    }
  }
  mesh[ntst] = read_solution_row(ntst, 0);

  // Free-parameter indices and directions.
  long stored_index[NPARX];
  for (long k = 0; k < h.NFREE; ++k) stored_index[k] = read_integer();
  for (long k = 0; k < h.NFREE; ++k) par_sol_dir[k] = read_real();

  // Direction rows in the same order, without t.
  auto read_direction_row = [&](long row, long column0) {
    read_numbers(h.POINT_VALUES - 1, [&](long k, double value) {
      if (k < ncomp) u_sol_dir[row + rows * (column0 + k)] = value;
    });
  };
  for (long j = 0; j < ntst; ++j)
    for (long i = 0; i < ncol; ++i) read_direction_row(j, i * ndim);
  read_direction_row(ntst, 0);

  read_parameters(h.NPARX, PAR);
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];

  if (ic->IPS == 9) {
    int ndim_stored = static_cast<int>(h.POINT_VALUES - 1);
    homoclinic_restart_adjust(mesh_rows, ntst_read, &ndim_stored, &ic->NDIM, ncol_read, u_sol,
                              u_sol_dir, mesh, PAR);
  }
  if ((ic->IPS == 2 || ic->IPS == 6) && ic->ISW == -1 && h.TY == 7) {
    if (2 * h.NTST + 1 > *mesh_rows)
      input_error("fort.3", current_line(),
                  "the block with label %ld has NTST=%ld; its doubled orbit needs more than "
                  "%ld mesh rows",
                  h.LAB, h.NTST, rows);
    double_period_solution(ic, PAR, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh);
    return 0;
  }
  bool same_parameters = h.NFREE == ic->NFREE;
  for (long k = 0; same_parameters && k < h.NFREE; ++k)
    same_parameters = stored_index[k] == par_index[k];
  if (!same_parameters) *no_direction = 1;
  return 0;
}

void read_base_restart_block(int_constants* ic, real_constants* rc, int* ntst_read,
                             int* ncol_read, int* mesh_rows, double* u_sol, double* u_sol_dir,
                             double* mesh, std::vector<long>* stored_index,
                             std::vector<double>* stored_dir, double* PAR,
                             const char* skipped_line) {
  int nfree = 0;
  find_restart_label_or_exit(ic, rc, &nfree);
  restart_header h;
  const long header_start = std::ftell(fort3_file);
  read_restart_header(&h);
  check_boundary_value_block(h, header_start, *mesh_rows);
  block_label = h.LAB;
  *ntst_read = static_cast<int>(h.NTST);
  *ncol_read = static_cast<int>(h.NCOL);
  ic->BR = static_cast<int>(h.BR);
  const long ndim = ic->NDIM, rows = *mesh_rows, ntst = h.NTST, ncol = h.NCOL;
  const long ncomp = h.POINT_VALUES - 1 < ic->NDIM_BASE ? h.POINT_VALUES - 1 : ic->NDIM_BASE;
  auto read_solution_row = [&](long row, long column0) {
    double t = 0.0;
    read_numbers(h.POINT_VALUES, [&](long k, double value) {
      if (k == 0) t = value;
      else if (k <= ncomp) u_sol[row + rows * (column0 + k - 1)] = value;
    });
    return t;
  };
  for (long j = 0; j < ntst; ++j) {
    for (long i = 0; i < ncol; ++i) {
      const double t = read_solution_row(j, i * ndim);
      if (i == 0) mesh[j] = t;
    }
  }
  mesh[ntst] = read_solution_row(ntst, 0);
  stored_index->assign(h.NFREE, 0);
  stored_dir->assign(h.NFREE, 0.0);
  for (long& k : *stored_index) k = read_integer();
  for (double& r : *stored_dir) r = read_real();
  auto read_direction_row = [&](long row, long column0) {
    read_numbers(h.POINT_VALUES - 1, [&](long k, double value) {
      if (k < ncomp) u_sol_dir[row + rows * (column0 + k)] = value;
    });
  };
  for (long j = 0; j < ntst; ++j)
    for (long i = 0; i < ncol; ++i) read_direction_row(j, i * ndim);
  read_direction_row(ntst, 0);
  if (h.NPARX > NPARX) {
    std::printf("Warning : NPARX too small for restart data\n");
    std::printf(skipped_line, static_cast<long>(NPARX));
  }
  read_parameter_row(h.NPARX, PAR);
}
