// The reader of measurement data files: a good file in LF and CRLF, and a table of bad files.
#include "estimation/data_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "units/unit_table.h"

namespace {

// One unit table serves every test, built on first use.
const Mensura::UnitTable& units() {
  static const Mensura::UnitTable table;
  return table;
}

// Every text is read under the name plant.dat, which each error message quotes.
SmartPtr<KUTA::Experiment> read(const std::string& text, std::string& error) {
  return KUTA::readDataText(text, "plant.dat", units(), error);
}

// Covers a leading comment, a blank line, a line of only blank and tab, a tab as separator,
// trailing comments, a leading plus sign, a leading dot and upper-case exponents. Header lines
// come in the order name, kind, unit, variance, and then the rows of samples.
const char* const kGood =
    "# plant data, second run\n"
    "name      time  feed.F   out.T(2)   p(1,2)\n"
    "\n"
    "kind      time  input    fitted\tfitted   # p is fitted too\n"
    "unit      s     kmol/h   K          -\n"
    "variance  0     0.01     0.25       -4\n"
    "0         100   350.2    1.5e-3\n"
    "   \t\n"
    "60        +101  .5       -2E2       # a comment after a row\n";

// Puts a carriage return before each newline, turning the same text into CRLF line endings.
std::string withCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Both line endings must give identical results. kmol/h scales by 1000/3600 to base units, +101
// reads as 101, .5 as 0.5 and -2E2 as -200, while p's variance of -4 is kept as written with
// spread 2.
TEST(DataFile, ReadsHeaderAndRowsInLfAndCrlf) {
  for (const std::string& text : {std::string(kGood), withCrlf(kGood)}) {
    std::string error;
    SmartPtr<KUTA::Experiment> set = read(text, error);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->name, "plant.dat");
    // Read from text, a set gets weight 1 and test 0.
    EXPECT_EQ(set->weight, 1.0);
    EXPECT_EQ(set->test, 0);
    ASSERT_EQ(set->variables.size(), 4u);
    EXPECT_EQ(set->sampleCount(), 2u);
    const KUTA::MeasuredVariable& time = *set->variables[0];
    const KUTA::MeasuredVariable& feed = *set->variables[1];
    const KUTA::MeasuredVariable& out = *set->variables[2];
    const KUTA::MeasuredVariable& p = *set->variables[3];
    EXPECT_EQ(time.name, "time");
    EXPECT_EQ(feed.name, "feed.F");
    EXPECT_EQ(out.name, "out.T(2)");
    EXPECT_EQ(p.name, "p(1,2)");
    EXPECT_EQ(time.kind, KUTA::MeasuredVariable::KIND_TIME);
    EXPECT_EQ(feed.kind, KUTA::MeasuredVariable::KIND_INPUT);
    EXPECT_EQ(out.kind, KUTA::MeasuredVariable::KIND_FITTED);
    EXPECT_EQ(p.kind, KUTA::MeasuredVariable::KIND_FITTED);
    EXPECT_DOUBLE_EQ(feed.unit.getFactor(), 1000.0 / 3600.0);
    EXPECT_EQ(feed.unit.getExponent(5), 1.0);  // mol
    EXPECT_EQ(p.unit.getFactor(), 1.0);
    EXPECT_TRUE(p.unit.isDimensionless());
    EXPECT_EQ(feed.variance, 0.01);
    EXPECT_EQ(p.variance, -4.0);
    EXPECT_DOUBLE_EQ(p.spread(), 2.0);
    EXPECT_EQ(time.data, (std::vector<double>{0.0, 60.0}));
    EXPECT_EQ(feed.data, (std::vector<double>{100.0, 101.0}));
    EXPECT_EQ(out.data, (std::vector<double>{350.2, 0.5}));
    EXPECT_EQ(p.data, (std::vector<double>{1.5e-3, -200.0}));
  }
}

// With no kind line, every column reads as fitted.
TEST(DataFile, KindLineIsOptional) {
  std::string error;
  SmartPtr<KUTA::Experiment> set = read("name a b\nunit - -\nvariance 1 2\n3 4\n", error);
  ASSERT_TRUE(set) << error;
  for (const SmartPtr<KUTA::MeasuredVariable>& series : set->variables)
    EXPECT_EQ(series->kind, KUTA::MeasuredVariable::KIND_FITTED);
}

TEST(DataFile, BadFilesGiveOneMessageWithFileAndLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "line 1: unexpected end of file, expected the 'name' line"},
      {"# only a comment\n\n", "line 3: unexpected end of file, expected the 'name' line"},
      {"unit s\nname x\nvariance 1\n1\n", "line 1: expected the 'name' line but found 'unit'"},
      {"name\nunit\nvariance\n", "line 1: the 'name' line names no column"},
      {"name x y x\n", "line 1: column 'x' is named twice"},
      {"name x\n", "line 2: unexpected end of file, expected the 'unit' line"},
      {"name x\nvariance 1\nunit s\n1\n", "line 2: expected the 'kind' or 'unit' line but found 'variance'"},
      {"name x\nunit s\nkind fitted\nvariance 1\n1\n", "line 3: expected the 'variance' line but found 'kind'"},
      {"name x\nkind fitted\nkind fitted\nunit s\n", "line 3: expected the 'unit' line but found 'kind'"},
      {"name x y\nkind fitted\nunit s s\nvariance 1 1\n1 2\n", "line 2: the 'kind' line has 1 value for 2 columns"},
      {"name x\nkind measured\nunit s\nvariance 1\n1\n", "line 2: unknown kind 'measured' (time, input or fitted)"},
      {"name t u\nkind time time\nunit s s\nvariance 0 0\n1 2\n", "line 2: more than one column of kind 'time'"},
      {"name x\nunit s s\nvariance 1\n1\n", "line 2: the 'unit' line has 2 values for 1 column"},
      {"name x\nunit parsec\nvariance 1\n1\n", "line 2: bad unit 'parsec': "},
      {"name x\nunit K/\nvariance 1\n1\n", "line 2: bad unit 'K/': "},
      {"name x\nunit K\n\nvariance\n1\n", "line 4: the 'variance' line has 0 values for 1 column"},
      {"name x\nunit K\nvariance one\n1\n", "line 3: 'one' is not a number"},
      {"name x\nunit K\nvariance 1\n", "line 4: no rows of samples after the 'variance' line"},
      {"name x\r\nunit K\r\nvariance 1\r\n# none\r\n", "line 5: no rows of samples after the 'variance' line"},
      {"name x y\nunit K K\nvariance 1 1\n1 2\n3\n", "line 5: the row has 1 value for 2 columns"},
      {"name x y\nunit K K\nvariance 1 1\n1 2 3\n", "line 4: the row has 3 values for 2 columns"},
      {"name x\nunit K\nvariance 1\nnan\n", "line 4: 'nan' is not a number"},
      {"name x\nunit K\nvariance 1\ninf\n", "line 4: 'inf' is not a number"},
      {"name x\nunit K\nvariance 1\n0x10\n", "line 4: '0x10' is not a number"},
      {"name x\nunit K\nvariance 1\n1e\n", "line 4: '1e' is not a number"},
      {"name x\nunit K\nvariance 1\n.\n", "line 4: '.' is not a number"},
      {"name x\nunit K\nvariance 1\n1,5\n", "line 4: '1,5' is not a number"},
      {"name x\nunit K\nvariance 1\n1e999\n", "line 4: '1e999' is out of range"},
      {"name x\nunit K\nvariance 1\n1\nvariance 2\n", "line 5: the 'variance' line comes after the header"},
  };
  for (const auto& c : cases) {
    std::string error;
    SmartPtr<KUTA::Experiment> set = read(c.text, error);
    EXPECT_FALSE(set) << c.text;
    const std::string want = std::string("data file 'plant.dat', ") + c.message;
    // Only the prefix is compared, because a bad unit message goes on after the colon with the
    // unit parser's own text.
    EXPECT_EQ(error.substr(0, want.size()), want) << c.text;
  }
}

// The data set of a dynamic estimation holds the sample times in its first column: a 'kind' line
// that gives the first column another kind is refused at that line; without a 'kind' line the
// file reads as before.
TEST(DataFile, TimeColumnFirstWhenAskedFor) {
  // An empty error means the file must be read; otherwise the message must match in full.
  const struct {
    const char* text;
    const char* error;  // "" when the file is read
  } cases[] = {
      {"name t C\nkind time fitted\nunit s -\nvariance 0 1\n0 1\n", ""},
      {"name t C\nunit s -\nvariance 0 1\n0 1\n", ""},
      {"# batch\nname C t\nkind fitted time\nunit - s\nvariance 1 0\n1 0\n",
       "data file 'plant.dat', line 3: in a dynamic estimation the time column comes first, but the first column 'C' "
       "is of kind 'fitted'"},
      {"name F C\nkind input fitted\nunit - -\nvariance 0 1\n0 1\n",
       "data file 'plant.dat', line 2: in a dynamic estimation the time column comes first, but the first column 'F' "
       "is of kind 'input'"},
      // The sample times run forward from the first row; a row may repeat the time above it.
      {"name t C\nunit s -\nvariance 0 1\n0 1\n2 0.4\n2 0.4\n3 0.2\n", ""},
      {"name t C\nunit s -\nvariance 0 1\n0 1\n2 0.4\n\n1 0.6\n3 0.2\n",
       "data file 'plant.dat', line 7: the sample time 1 comes after 2: the sample times of a dynamic data set may "
       "not decrease"},
      {"name t C\nunit s -\nvariance 0 1\n5 1\n6 0.6\n4.5 0.8\n",
       "data file 'plant.dat', line 6: the sample time 4.5 is before the first sample time 5 (the initial state)"},
      {"name t C\nkind time fitted\nunit min -\nvariance 0 1\n1e1 1\n-2 1\n",
       "data file 'plant.dat', line 6: the sample time -2 is before the first sample time 10 (the initial state)"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The trailing true asks for the dynamic checks: time column first and sample times that never
    // decrease nor fall below the first row's time. Line numbers in these messages count the blank
    // line too, as in the row after "2 0.4".
    SmartPtr<KUTA::Experiment> set = KUTA::readDataText(c.text, "plant.dat", units(), error, true);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(static_cast<bool>(set), std::string(c.error).empty()) << c.text;
    // Not asked for, the time column may stand anywhere.
    EXPECT_TRUE(read(c.text, error)) << error;
  }
}

// A variance is kept as written, sign and all; the spread of the measurement is the square
// root of its absolute value, in base units: -4 gives 2, -0.25 gives 0.5, and -4 cm² 0.02 m.
TEST(DataFile, NegativeVarianceGivesTheSpreadOfItsAbsoluteValue) {
  std::string error;
  SmartPtr<KUTA::Experiment> set = read("name x y z\nunit K K cm\nvariance -4 -0.25 -4\n1 2 3\n", error);
  ASSERT_TRUE(set) << error;
  ASSERT_EQ(set->variables.size(), 3u);
  EXPECT_EQ(set->variables[0]->variance, -4.0);
  EXPECT_EQ(set->variables[0]->spread(), 2.0);
  EXPECT_EQ(set->variables[1]->spread(), 0.5);
  // The centimetre column goes through a unit factor, so it is compared within a few ulps rather
  // than exactly.
  EXPECT_DOUBLE_EQ(set->variables[2]->spread(), 0.02);
}

// A comment is looked for on its own line: a '#' far behind does not cut the lines before it.
TEST(DataFile, CommentOnALaterLineLeavesTheRowsBeforeIt) {
  std::string text = "name t C\nkind time fitted\nunit s -\nvariance 0 1\n";
  // Rows hold i and 0.5·i, so row 1999 holds 999.5. The single '#' sits on the 2001st row, whose
  // value 1000 before the comment must still be read.
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + " " + std::to_string(0.5 * i) + "\n";
  text += "2000 1000 # the last sample\n";
  std::string error;
  SmartPtr<KUTA::Experiment> set = read(text, error);
  ASSERT_TRUE(set) << error;
  ASSERT_EQ(set->sampleCount(), 2001u);
  EXPECT_EQ(set->variables[1]->data[1999], 999.5);
  EXPECT_EQ(set->variables[1]->data[2000], 1000.0);
}

TEST(DataFile, LongFieldsAreCutInMessages) {
  std::string error;
  EXPECT_FALSE(read("name x\nunit K\nvariance 1\n" + std::string(100, 'a') + "\n", error));
  // A 100-character field is cut to its first 40 characters followed by "...".
  EXPECT_EQ(error, "data file 'plant.dat', line 4: '" + std::string(40, 'a') + "...' is not a number");
}

TEST(DataFile, FilesThatCannotBeRead) {
  std::string error;
  // A missing path and a directory both give "cannot open", and the message shows the display name
  // passed in, not the path.
  EXPECT_FALSE(KUTA::readDataFile("no-such-file.dat", "no-such-file.dat", units(), error));
  EXPECT_EQ(error, "data file 'no-such-file.dat': cannot open the file");
  EXPECT_FALSE(KUTA::readDataFile(".", "here", units(), error));
  EXPECT_EQ(error, "data file 'here': cannot open the file");
  {
    // Binary mode writes the newlines unchanged, so the file holds the same bytes as kGood.
    std::ofstream out("good.dat", std::ios::binary);
    out << kGood;
  }
  SmartPtr<KUTA::Experiment> set = KUTA::readDataFile("good.dat", "good", units(), error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->name, "good");
  EXPECT_EQ(set->sampleCount(), 2u);
}

}  // namespace
