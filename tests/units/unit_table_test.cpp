// The unit table: its entries, their order and their values.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "units/unit_table.h"

namespace {

using Mensura::Unit;
using Mensura::UnitTable;

// Shared by every test in this file and built once. The tests that add entries use their own
// table.
const UnitTable& table() {
  static const UnitTable t;
  return t;
}

// Written with more digits than a double holds, so the conversion gives the nearest double to pi.
const double pi = 3.14159265358979323846;

// Every entry in table order with its size in coherent SI units, typed from published
// conversion factors (NIST SP 811 appendix B, CODATA 2018, IAU 2012) rather than from the
// table's definitions. Some published values have moved since the table was made (the
// atomic mass unit, the electronvolt, the faraday, the light year); all stay within 1e-4.
struct Reference {
  const char* symbol;
  double factor;
  const char* dimension;
};

// Position i here must be position i in the table. The survey-based lengths are written as
// multiples of the survey foot, 1200/3937 m: a fathom is 6 of them and a chain is 66.
const Reference references[] = {
    {"m", 1, "m"},
    {"kg", 1, "kg"},
    {"s", 1, "s"},
    {"K", 1, "K"},
    {"A", 1, "A"},
    {"mol", 1, "mol"},
    {"cd", 1, "cd"},
    {"rad", 1, "rad"},
    {"US$", 1, "US$"},
    {"cm", 0.01, "m"},
    {"mm", 0.001, "m"},
    {"fermi", 1e-15, "m"},
    {"\xC5", 1e-10, "m"},                         // angstrom
    {"\xB5", 1e-6, "m"},                          // micrometre
    {"mil", 2.54e-5, "m"},
    {"ftUS", 1200.0 / 3937.0, "m"},               // US survey foot
    {"fath", 6 * 1200.0 / 3937.0, "m"},           // 6 survey feet
    {"rd", 16.5 * 1200.0 / 3937.0, "m"},          // 16.5 survey feet
    {"chain", 66 * 1200.0 / 3937.0, "m"},         // 66 survey feet
    {"miUS", 5280 * 1200.0 / 3937.0, "m"},        // survey mile
    {"nmi", 1852, "m"},
    {"mi", 1609.344, "m"},
    {"km", 1000, "m"},
    {"au", 1.495978707e11, "m"},
    {"lyr", 9.4607304725808e15, "m"},
    {"pc", 3.0856775814913673e16, "m"},
    {"Mpc", 3.0856775814913673e22, "m"},
    {"in", 0.0254, "m"},
    {"ft", 0.3048, "m"},
    {"yd", 0.9144, "m"},
    {"acre", 4046.872610, "m^2"},                 // US survey acre
    {"a", 100, "m^2"},
    {"ha", 1e4, "m^2"},
    {"b", 1e-28, "m^2"},
    {"st", 1, "m^3"},
    {"fbm", 2.359737216e-3, "m^3"},               // board foot
    {"pk", 8.809767541720e-3, "m^3"},             // US peck
    {"bu", 3.523907016688e-2, "m^3"},             // US bushel
    {"bbl", 0.158987294928, "m^3"},               // 42 US gallons
    {"trp", 4.928921593750e-6, "m^3"},            // teaspoon
    {"tbsp", 1.478676478125e-5, "m^3"},
    {"ozUK", 2.84130625e-5, "m^3"},               // imperial fluid ounce
    {"ozfl", 2.95735295625e-5, "m^3"},            // US fluid ounce
    {"cu", 2.365882365e-4, "m^3"},                // US cup
    {"l", 1e-3, "m^3"},
    {"ml", 1e-6, "m^3"},
    {"pt", 4.73176473e-4, "m^3"},                 // US liquid pint
    {"qt", 9.46352946e-4, "m^3"},
    {"gal", 3.785411784e-3, "m^3"},
    {"galC", 4.54609e-3, "m^3"},                  // Canadian gallon
    {"galUK", 4.54609e-3, "m^3"},
    {"Hz", 1, "1/s"},
    {"min", 60, "s"},
    {"rpm", 1.0 / 60, "1/s"},
    {"h", 3600, "s"},
    {"d", 86400, "s"},
    {"yr", 365.24219 * 86400, "s"},               // tropical year
    {"ga", 9.80665, "m/s^2"},
    {"c", 299792458, "m/s"},
    {"knot", 1852.0 / 3600, "m/s"},
    {"mph", 0.44704, "m/s"},
    {"kph", 1 / 3.6, "m/s"},
    {"u", 1.66053906660e-27, "kg"},
    {"grain", 6.479891e-5, "kg"},
    {"ct", 2e-4, "kg"},
    {"ozt", 3.11034768e-2, "kg"},
    {"t", 1000, "kg"},
    {"tonUK", 1016.0469088, "kg"},
    {"ton", 907.18474, "kg"},
    {"lbt", 0.3732417216, "kg"},
    {"slug", 14.593902937206, "kg"},
    {"oz", 2.8349523125e-2, "kg"},
    {"lb", 0.45359237, "kg"},
    {"g", 1e-3, "kg"},
    {"kmol", 1000, "mol"},
    {"lbmol", 453.59237, "mol"},
    {"N", 1, "m*kg/s^2"},
    {"pdl", 0.138254954376, "m*kg/s^2"},
    {"lbf", 4.4482216152605, "m*kg/s^2"},
    {"kip", 4448.2216152605, "m*kg/s^2"},
    {"gf", 9.80665e-3, "m*kg/s^2"},
    {"kgf", 9.80665, "m*kg/s^2"},
    {"dyn", 1e-5, "m*kg/s^2"},
    {"J", 1, "m^2*kg/s^2"},
    {"kJ", 1e3, "m^2*kg/s^2"},
    {"MJ", 1e6, "m^2*kg/s^2"},
    {"GJ", 1e9, "m^2*kg/s^2"},
    {"eV", 1.602176634e-19, "m^2*kg/s^2"},
    {"MeV", 1.602176634e-13, "m^2*kg/s^2"},
    {"therm", 1.05506e8, "m^2*kg/s^2"},           // EC therm
    {"Btu", 1055.05585262, "m^2*kg/s^2"},         // International Table
    {"cal", 4.1868, "m^2*kg/s^2"},
    {"kcal", 4186.8, "m^2*kg/s^2"},
    {"erg", 1e-7, "m^2*kg/s^2"},
    {"W", 1, "m^2*kg/s^3"},
    {"kW", 1e3, "m^2*kg/s^3"},
    {"MW", 1e6, "m^2*kg/s^3"},
    {"hp", 745.69987158227, "m^2*kg/s^3"},        // 550 ft lbf/s
    {"Pa", 1, "kg/m/s^2"},
    {"kPa", 1e3, "kg/m/s^2"},
    {"MPa", 1e6, "kg/m/s^2"},
    {"inH2O", 248.84, "kg/m/s^2"},                // at 60 degrees F
    {"inHg", 3386.389, "kg/m/s^2"},               // at 32 degrees F
    {"mmHg", 133.322387415, "kg/m/s^2"},
    {"torr", 101325.0 / 760, "kg/m/s^2"},
    {"psi", 6894.757293168, "kg/m/s^2"},
    {"bar", 1e5, "kg/m/s^2"},
    {"atm", 101325, "kg/m/s^2"},
    {"degR", 5.0 / 9, "K"},
    {"Wb", 1, "m^2*kg/s^2/A"},
    {"T", 1, "kg/s^2/A"},
    {"S", 1, "s^3*A^2/m^2/kg"},
    {"mho", 1, "s^3*A^2/m^2/kg"},
    {"Fdy", 96485.33212, "s*A"},                  // the Faraday constant times 1 mol
    {"F", 1, "s^4*A^2/m^2/kg"},
    {"ohm", 1, "m^2*kg/s^3/A^2"},
    {"C", 1, "s*A"},
    {"V", 1, "m^2*kg/s^3/A"},
    {"arcs", pi / 648000, "rad"},
    {"arcmin", pi / 10800, "rad"},
    {"grad", pi / 200, "rad"},
    {"deg", pi / 180, "rad"},
    {"R", 2.58e-4, "s*A/kg"},                     // roentgen
    {"Ci", 3.7e10, "1/s"},
    {"Bq", 1, "1/s"},
    {"Sv", 1, "m^2/s^2"},
    {"rem", 0.01, "m^2/s^2"},
    {"Gy", 1, "m^2/s^2"},
    {"St", 1e-4, "m^2/s"},
    {"P", 0.1, "kg/m/s"},
    {"cP", 1e-3, "kg/m/s"},
    {"R$", 1 / 3.05, "US$"},                      // the table's own exchange rate
};

TEST(UnitTable, EntriesInOrderAgreeWithPublishedFactors) {
  // Both counts are asserted before the loop so that references[i] can never be read out of
  // bounds.
  ASSERT_EQ(table().size(), 132u);
  ASSERT_EQ(sizeof references / sizeof references[0], 132u);
  for (std::size_t i = 0; i < table().size(); ++i) {
    const Reference& r = references[i];
    const Unit& entry = table()[i];
    SCOPED_TRACE(std::string("position ") + std::to_string(i) + " " + r.symbol);
    EXPECT_EQ(entry.getName(), r.symbol);
    // Compared as a ratio, so each entry has the same relative slack of 1e-4. For example, the
    // table's Fdy 96487 against 96485.33212 differs by about 1.7e-5, and its lyr differs by about
    // 2.1e-5, both within the slack.
    EXPECT_NEAR(entry.getFactor() / r.factor, 1.0, 1e-4);
    EXPECT_EQ(entry.getDimensionText(), r.dimension);
    EXPECT_TRUE(entry.isValid()) << entry.getError();
    // Table entries are writable, unlike Unit(b, true).
    EXPECT_FALSE(entry.isReadOnly());
  }
}

TEST(UnitTable, BaseUnitsComeFirstAndSymbolsAreUnique) {
  // The first numBaseUnits entries are the base units in baseUnitNames order, each a single term
  // of exponent 1 with factor 1.
  for (int b = 0; b < Mensura::numBaseUnits; ++b) {
    const Unit& entry = table()[b];
    EXPECT_EQ(entry.getName(), Mensura::baseUnitNames[b]);
    ASSERT_EQ(entry.getTerms().size(), 1u);
    EXPECT_EQ(entry.getTerms()[0], (Mensura::UnitTerm{b, 1.0}));
    EXPECT_EQ(entry.getFactor(), 1.0);
  }
  std::set<std::string> symbols;
  // insert returns false in .second for a name already seen, which flags a duplicate symbol.
  for (const Unit& u : table()) EXPECT_TRUE(symbols.insert(u.getName()).second) << u.getName();
}

// Values that differ from today's published constants stay as the table has always had them,
// since stored results depend on them.
TEST(UnitTable, KeepsItsOwnValues) {
  const struct {
    const char* symbol;
    double factor;
  } kept[] = {{"lyr", 9.46052840488e15}, {"u", 1.6605402e-27},  {"eV", 1.60217733e-19}, {"Fdy", 96487},
              {"yr", 31556925.9744},     {"galUK", 0.004546092}, {"mmHg", 133.322368421}, {"in", 0.0254},
              {"psi", 6894.75729317},    {"ozUK", 2.8413075e-5}};
  // Compared exactly, not within a tolerance, so any change to these stored doubles fails the
  // test.
  for (const auto& k : kept) {
    const Unit* entry = table().find(k.symbol);
    ASSERT_NE(entry, nullptr) << k.symbol;
    EXPECT_EQ(entry->getFactor(), k.factor) << k.symbol;
  }
}

TEST(UnitTable, SpotValuesThroughParse) {
  const struct {
    const char* text;
    double factor;
    const char* dimension;
  } cases[] = {
      {"d", 86400, "s"},          {"ml", 1e-6, "m^3"},   {"kgf", 9.80665, "m*kg/s^2"}, {"MPa", 1e6, "kg/m/s^2"},
      {"degR", 1 / 1.8, "K"},     {"R$", 1 / 3.05, "US$"}, {"deg", 1.74532925199e-2, "rad"}, {"in", 0.0254, "m"},
      {"kJ/kmol/K", 1, "m^2*kg/s^2/K/mol"},
  };
  for (const auto& c : cases) {
    const Unit u = table().parse(c.text);
    EXPECT_TRUE(u.isValid()) << c.text << ": " << u.getError();
    // EXPECT_DOUBLE_EQ allows only a few ulps, so the parsed factor must match these literals
    // almost exactly. degR, for instance, must equal 1/1.8, which is also 5/9.
    EXPECT_DOUBLE_EQ(u.getFactor(), c.factor) << c.text;
    EXPECT_EQ(u.getDimensionText(), c.dimension) << c.text;
  }
  // Symbols that share a definition have equal values.
  for (auto pair : {std::make_pair("mmHg", "torr"), std::make_pair("S", "mho"), std::make_pair("Sv", "Gy"),
                    std::make_pair("Hz", "Bq")}) {
    const Unit* a = table().find(pair.first);
    const Unit* b = table().find(pair.second);
    ASSERT_TRUE(a && b);
    // Factors and terms are compared exactly because each pair shares one definition.
    EXPECT_EQ(a->getFactor(), b->getFactor());
    EXPECT_EQ(a->getTerms(), b->getTerms());
  }
}

TEST(UnitTable, FindComparesBytes) {
  // find matches the whole name byte for byte. Different case, a prefix, a trailing space or an
  // empty name all return nullptr.
  EXPECT_EQ(table().find("kg"), &table()[1]);
  EXPECT_EQ(table().find("KG"), nullptr);
  EXPECT_EQ(table().find("k"), nullptr);
  EXPECT_EQ(table().find("kg "), nullptr);
  EXPECT_EQ(table().find(""), nullptr);
  // The two non-ASCII symbols sit at positions 12 and 13.
  EXPECT_EQ(table().find("\xC5"), &table()[12]);
  EXPECT_EQ(table().find("\xB5"), &table()[13]);
  // The Latin-1 symbols cannot be written in a unit text.
  EXPECT_EQ(table().parse("\xC5").getError(), "unexpected char: 0xC5");
  for (const Unit& u : table()) {
    const unsigned char first = static_cast<unsigned char>(u.getName()[0]);
    // Names whose first byte is above 127 are skipped, since the lexer refuses that byte. Every
    // other symbol, including those containing '$', must parse back to its own factor and terms
    // exactly.
    if (first > 127) continue;
    const Unit parsed = table().parse(u.getName());
    EXPECT_TRUE(parsed.isValid()) << u.getName() << ": " << parsed.getError();
    EXPECT_EQ(parsed.getFactor(), u.getFactor()) << u.getName();
    EXPECT_EQ(parsed.getTerms(), u.getTerms()) << u.getName();
  }
}

TEST(UnitTable, AddReplacesOrAppendsAndLoadChangesNothing) {
  // A fresh writable table, so the shared one keeps its values.
  UnitTable t;
  // Adding an existing name replaces the entry in place: "in" stays at position 27 and the size
  // stays 132.
  t.add("in", t.parse("2*m"));
  ASSERT_EQ(t.size(), 132u);
  EXPECT_EQ(t.find("in"), &t[27]);
  EXPECT_EQ(t[27].getFactor(), 2.0);
  EXPECT_EQ(t[27].getName(), "in");
  // A new name is appended at the end, position 132.
  t.add(std::string("furlong"), t.parse("660*ft"));
  ASSERT_EQ(t.size(), 133u);
  EXPECT_EQ(t[132].getName(), "furlong");
  // 660 ft is 201.168 m, and 201.168 / 1609.344 = 0.125.
  EXPECT_DOUBLE_EQ(t.parse("furlong/mi").getFactor(), 0.125);

  // Loading a missing file, or this C++ source, adds no entries.
  t.load(KUTA_TEST_DATA_DIR "/units/does-not-exist");
  t.load(__FILE__);
  EXPECT_EQ(t.size(), 133u);
}

}  // namespace
