// The reader of measurement data files.
#include "estimation/data_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "units/unit_table.h"

namespace KUTA {

namespace {

// A field as shown in a message: at most 40 characters.
std::string shown(const std::string& field) {
  // Only the first 40 characters are kept, with "..." appended, so a long or runaway field cannot
  // swamp the message.
  if (field.size() <= 40) return field;
  return field.substr(0, 40) + "...";
}

// number := [sign] (digits ["." [digits]] | "." digits) [("e" | "E") [sign] digits]
bool isDecimal(const std::string& s) {
  // The grammar is checked before strtod runs because strtod also accepts leading blanks, "inf",
  // "nan" and hexadecimal forms; here "1.", ".5" and "-3e+2" pass, while ".", "e5" and "1e" fail.
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits before and after the point count together, so a point alone fails but "5." and ".5"
  // pass.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left after the number, such as "3kg", rejects the whole field.
  return i == n;
}

// Reads the lines in order: the 'name' line, an optional 'kind' line, then the 'unit' and
// 'variance' lines, then the rows. The position, line count, column count, current fields and
// message are shared across the methods and never reset, so each reader reads once. The text, name
// and unit table are held by reference and must outlive the reader.
class DataFileReader {
public:
  DataFileReader(const std::string& text, const std::string& fileName, const Mensura::UnitTable& units,
                 bool timeFirst)
      : text_(text), fileName_(fileName), units_(units), timeFirst_(timeFirst) {}

  // On failure the handle `set` goes out of scope and releases the partly filled experiment; the
  // caller gets a null handle and the message.
  SmartPtr<Experiment> read(std::string& error) {
    SmartPtr<Experiment> set(new Experiment);
    set->name = fileName_;
    // Short-circuit order: rows are read only after the whole header has been read.
    if (!readHeader(*set) || !readRows(*set)) {
      error = error_;
      return SmartPtr<Experiment>();
    }
    return set;
  }

private:
  // The fields of the next line that holds any; false at the end of the text.
  bool nextLine() {
    fields_.clear();
    // Blank and comment-only lines are skipped but still counted, so messages give the line's true
    // number in the file.
    while (pos_ < text_.size()) {
      size_t end = text_.find('\n', pos_);
      if (end == std::string::npos) end = text_.size();
      ++line_;
      // The comment is looked for on this line only, so that reading stays linear in the text.
      const size_t stop = static_cast<size_t>(
          std::find(text_.begin() + static_cast<std::ptrdiff_t>(pos_), text_.begin() + static_cast<std::ptrdiff_t>(end), '#') -
          text_.begin());
      size_t i = pos_;
      while (i < stop) {
        while (i < stop && isBlank(text_[i])) ++i;
        const size_t start = i;
        while (i < stop && !isBlank(text_[i])) ++i;
        if (i > start) fields_.push_back(text_.substr(start, i - start));
      }
      // When the last line has no newline, this steps one past the end, and the loop test then
      // stops.
      pos_ = end + 1;
      if (!fields_.empty()) return true;
    }
    ++line_;  // the end of the text counts as the line after the last one
    return false;
  }

  // '\r' counts as a blank so that files with CRLF line endings read the same as files with LF
  // endings.
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

  bool fail(const std::string& what) {
    std::ostringstream message;
    message << "data file '" << fileName_ << "', line " << line_ << ": " << what;
    error_ = message.str();
    return false;
  }

  // The next line, which must start with keyword; false (with the message) otherwise.
  bool expectHeader(const char* keyword) {
    if (!nextLine()) return fail(std::string("unexpected end of file, expected the '") + keyword + "' line");
    if (fields_[0] != keyword) {
      return fail(std::string("expected the '") + keyword + "' line but found '" + shown(fields_[0]) + "'");
    }
    return checkCount(std::string("'") + keyword + "'");
  }

  bool checkCount(const std::string& what) {
    // nextLine returned true, so fields_ has at least the keyword and this subtraction cannot
    // wrap.
    const size_t values = fields_.size() - 1;
    if (values == columns_) return true;
    std::ostringstream message;
    message << "the " << what << " line has " << values << (values == 1 ? " value" : " values") << " for "
            << columns_ << (columns_ == 1 ? " column" : " columns");
    return fail(message.str());
  }

  bool number(const std::string& field, double& value) {
    if (!isDecimal(field)) return fail("'" + shown(field) + "' is not a number");
    // Overflow such as "1e999" comes back as infinity and is refused below; a value that
    // underflows to 0 is accepted.
    value = std::strtod(field.c_str(), nullptr);
    if (!std::isfinite(value)) return fail("'" + shown(field) + "' is out of range");
    return true;
  }

  bool readHeader(Experiment& set) {
    if (!nextLine()) return fail("unexpected end of file, expected the 'name' line");
    if (fields_[0] != "name") return fail("expected the 'name' line but found '" + shown(fields_[0]) + "'");
    // Every later header line must have this many values after its keyword, and every row exactly
    // this many fields.
    columns_ = fields_.size() - 1;
    if (columns_ == 0) return fail("the 'name' line names no column");
    std::set<std::string> names;
    for (size_t c = 1; c < fields_.size(); ++c) {
      if (!names.insert(fields_[c]).second) return fail("column '" + shown(fields_[c]) + "' is named twice");
      SmartPtr<MeasuredVariable> series(new MeasuredVariable);
      series->name = fields_[c];
      set.variables.push_back(series);
    }

    if (!nextLine()) return fail("unexpected end of file, expected the 'unit' line");
    // Without a 'kind' line no kind is set here, and the time-first check below is never made.
    if (fields_[0] == "kind") {
      if (!checkCount("'kind'")) return false;
      bool time = false;
      for (size_t c = 1; c < fields_.size(); ++c) {
        int32_t kind;
        if (fields_[c] == "time") {
          if (time) return fail("more than one column of kind 'time'");
          time = true;
          kind = MeasuredVariable::KIND_TIME;
        } else if (fields_[c] == "input") {
          kind = MeasuredVariable::KIND_INPUT;
        } else if (fields_[c] == "fitted") {
          kind = MeasuredVariable::KIND_FITTED;
        } else {
          return fail("unknown kind '" + shown(fields_[c]) + "' (time, input or fitted)");
        }
        set.variables[c - 1]->kind = kind;
      }
      // All kinds are read first, so an unknown kind in any column is reported before a misplaced
      // time column.
      if (timeFirst_ && fields_[1] != "time") {
        return fail("in a dynamic estimation the time column comes first, but the first column '" +
                    shown(set.variables[0]->name) + "' is of kind '" + shown(fields_[1]) + "'");
      }
      if (!expectHeader("unit")) return false;
    } else if (fields_[0] != "unit") {
      return fail("expected the 'kind' or 'unit' line but found '" + shown(fields_[0]) + "'");
    } else if (!checkCount("'unit'")) {
      return false;
    }
    for (size_t c = 1; c < fields_.size(); ++c) {
      // "-" leaves the column's unit as it was constructed.
      if (fields_[c] == "-") continue;
      Mensura::Unit unit = units_.parse(fields_[c]);
      if (!unit.isValid()) return fail("bad unit '" + shown(fields_[c]) + "': " + unit.getError());
      set.variables[c - 1]->unit = unit;
    }

    if (!expectHeader("variance")) return false;
    for (size_t c = 1; c < fields_.size(); ++c) {
      // A bad value stops the read with earlier columns already filled, but the whole set is then
      // dropped.
      if (!number(fields_[c], set.variables[c - 1]->variance)) return false;
    }
    return true;
  }

  // The sample times of a dynamic data set run forward from the first row: a time before the
  // first, or before the row above it, is refused.
  bool checkTime(const MeasuredVariable& times, const std::string& field) {
    const std::vector<double>& t = times.data;
    // With fewer than two samples there is nothing to compare.
    if (t.size() < 2) return true;
    const double now = t.back(), first = t.front(), before = t[t.size() - 2];
    // The first sample time is tested before the previous one to give the more specific message:
    // times 0, 5, -1 report -1 as before the first time, 0.
    if (now < first) {
      return fail("the sample time " + shown(field) + " is before the first sample time " + shownNumber(first) +
                  " (the initial state)");
    }
    if (now < before) {
      return fail("the sample time " + shown(field) + " comes after " + shownNumber(before) +
                  ": the sample times of a dynamic data set may not decrease");
    }
    return true;
  }

  static std::string shownNumber(double value) {
    std::ostringstream text;
    text.precision(12);
    text << value;
    return text.str();
  }

  bool readRows(Experiment& set) {
    size_t rows = 0;
    while (nextLine()) {
      const std::string& first = fields_[0];
      if (first == "name" || first == "kind" || first == "unit" || first == "variance") {
        return fail("the '" + first + "' line comes after the header");
      }
      // Rows carry no keyword, so they need exactly columns_ fields, one fewer than the header
      // lines.
      if (fields_.size() != columns_) {
        std::ostringstream message;
        message << "the row has " << fields_.size() << (fields_.size() == 1 ? " value" : " values") << " for "
                << columns_ << (columns_ == 1 ? " column" : " columns");
        return fail(message.str());
      }
      for (size_t c = 0; c < columns_; ++c) {
        double value;
        if (!number(fields_[c], value)) return false;
        // A bad field later in the row leaves earlier columns one value longer; the read fails and
        // the set is dropped.
        set.variables[c]->data.push_back(value);
      }
      // The time is checked after the whole row is stored, so checkTime sees the new time as the
      // last of column 0.
      if (timeFirst_ && !checkTime(*set.variables[0], fields_[0])) return false;
      ++rows;
    }
    // A header with no rows after it is refused.
    if (rows == 0) return fail("no rows of samples after the 'variance' line");
    return true;
  }

  const std::string& text_;
  const std::string& fileName_;
  const Mensura::UnitTable& units_;
  const bool timeFirst_;
  size_t pos_ = 0;
  long line_ = 0;
  size_t columns_ = 0;
  std::vector<std::string> fields_;
  std::string error_;
};

}  // namespace

SmartPtr<Experiment> readDataText(const std::string& text, const std::string& fileName,
                                  const Mensura::UnitTable& units, std::string& error, bool timeFirst) {
  DataFileReader reader(text, fileName, units, timeFirst);
  return reader.read(error);
}

SmartPtr<Experiment> readDataFile(const std::string& path, const std::string& fileName,
                                  const Mensura::UnitTable& units, std::string& error, bool timeFirst) {
  std::error_code code;
  std::ifstream in;
  // A directory is never opened, so it ends as "cannot open". The error_code overload does not
  // throw; when the check itself fails it returns false and the open is still tried.
  if (!std::filesystem::is_directory(path, code)) in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    error = "data file '" + fileName + "': cannot open the file";
    return SmartPtr<Experiment>();
  }
  // Binary mode keeps '\r' in the text, and the reader then treats it as a blank.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a read error; reaching the end of the file sets only eof and fail and is not an
  // error.
  if (in.bad()) {
    error = "data file '" + fileName + "': cannot read the file";
    return SmartPtr<Experiment>();
  }
  return readDataText(text, fileName, units, error, timeFirst);
}

}  // namespace KUTA
