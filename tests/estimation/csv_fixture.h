// Reads the CSV fixtures of tests/data/estimation (header line, then one case a line).
#ifndef KUTA_TESTS_ESTIMATION_CSV_FIXTURE_H
#define KUTA_TESTS_ESTIMATION_CSV_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// number parses a cell with strtod; at() throws when the row has fewer cells than asked for.
struct CsvRow {
  std::vector<std::string> cells;
  double number(std::size_t i) const { return std::strtod(cells.at(i).c_str(), nullptr); }
};

// Opens the fixture under KUTA_TEST_DATA_DIR, drops the header line and blank lines, and splits
// every other line at commas with no quoting. A file that cannot be opened fails both expectations
// and returns no rows.
inline std::vector<CsvRow> readFixture(const std::string& name) {
  std::ifstream in(std::string(KUTA_TEST_DATA_DIR) + "/estimation/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<CsvRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    CsvRow row;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) row.cells.push_back(cell);
    rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

// |got - want| <= rel·|want| (exact equality when want is 0).
inline ::testing::AssertionResult relativelyClose(double got, double want, double rel) {
  // got == want is tested first, so a want of 0 passes only on exact equality and equal infinities
  // pass even though their difference is not a number.
  if (got == want || std::fabs(got - want) <= rel * std::fabs(want)) {
    return ::testing::AssertionSuccess();
  }
  // The reported ratio divides by |want|, so for want 0 it shows an infinite relative error.
  return ::testing::AssertionFailure()
         << "got " << got << ", want " << want << ", relative error "
         << std::fabs(got - want) / std::fabs(want) << " > " << rel;
}

#endif
