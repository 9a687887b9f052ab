// Unit values and the unit algebra.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "units/unit.h"

namespace {

using Mensura::Unit;
using Mensura::UnitTerm;

// Base indices in the order of the symbols m, kg, s, K, A, mol, cd, rad, US$ checked in
// ConstructionAndBaseUnits.
enum Base { M = 0, KG = 1, S = 2, K = 3, A = 4, MOL = 5, CD = 6, RAD = 7, USD = 8 };

// A writable base unit; the second argument true would make it read-only.
Unit base(int b) { return Unit(b, false); }

// A unit built term by term, named as given.
Unit make(double factor, std::vector<UnitTerm> terms, const std::string& name = "") {
  Unit u;
  // Assigning a number leaves no terms and that factor, so the terms are added afterwards and the
  // name is set last.
  u = factor;
  for (const UnitTerm& t : terms) u.addTerm(t);
  u.setName(name);
  return u;
}

Unit invalid(const std::string& error) {
  // Starts from metre, so an invalid operand still carries the m dimension.
  Unit u = base(M);
  u.setError(error);
  return u;
}

TEST(Unit, ConstructionAndBaseUnits) {
  Unit d;
  EXPECT_EQ(d.getFactor(), 1.0);
  EXPECT_TRUE(d.getTerms().empty());
  EXPECT_TRUE(d.isValid());
  EXPECT_TRUE(d.isDimensionless());
  EXPECT_EQ(d.getName(), "");
  EXPECT_FALSE(d.isReadOnly());
  // Unit(7) with one argument is dimensionless, unlike Unit(7, flag), which is the rad base unit.
  EXPECT_TRUE(Unit(7).isDimensionless());

  const char* symbols[] = {"m", "kg", "s", "K", "A", "mol", "cd", "rad", "US$"};
  for (int b = 0; b < Mensura::numBaseUnits; ++b) {
    EXPECT_STREQ(Mensura::baseUnitNames[b], symbols[b]);
    Unit u(b, true);
    EXPECT_EQ(u.getName(), symbols[b]);
    EXPECT_STREQ(u.getNameCStr(), symbols[b]);
    EXPECT_EQ(u.getFactor(), 1.0);
    ASSERT_EQ(u.getTerms().size(), 1u);
    EXPECT_EQ(u.getTerms()[0], (UnitTerm{b, 1.0}));
    EXPECT_TRUE(u.isReadOnly());
    EXPECT_EQ(u.getDimensionText(), symbols[b]);
  }
}

TEST(Unit, ReadOnlyBaseUnitRefusesAssignmentButItsCopyAccepts) {
  // A read-only unit keeps its value under assignment of a unit or of a number, and records an
  // error instead.
  Unit m(M, true);
  m = base(S);
  EXPECT_EQ(m.getName(), "m");
  EXPECT_EQ(m.getExponent(M), 1.0);
  EXPECT_EQ(m.getExponent(S), 0.0);
  EXPECT_EQ(m.getError(), "trying to overwrite read-only unit");
  EXPECT_STREQ(m.getErrorCStr(), "trying to overwrite read-only unit");

  Unit n(M, true);
  n = 5.0;
  EXPECT_EQ(n.getFactor(), 1.0);
  EXPECT_EQ(n.getError(), "trying to overwrite read-only unit");

  const Unit readOnly(M, true);
  // The copy constructor drops the read-only flag, so the copy accepts assignment.
  Unit copy(readOnly);
  EXPECT_FALSE(copy.isReadOnly());
  copy = base(S);
  EXPECT_TRUE(copy.isValid());
  EXPECT_EQ(copy.getName(), "s");
}

TEST(Unit, AssignmentOfNumberKeepsNameAndClearsError) {
  Unit u = invalid("bad");
  u.setName("x");
  // Number assignment clears the error and the terms but keeps the name.
  u = 2.5;
  EXPECT_TRUE(u.isValid());
  EXPECT_TRUE(u.getTerms().empty());
  EXPECT_EQ(u.getFactor(), 2.5);
  EXPECT_EQ(u.getName(), "x");
}

TEST(Unit, CopyNormalisesAssignmentDoesNot) {
  // The exponent-0 term still counts as dimensionless. The copy constructor and normalize both
  // remove such a term.
  Unit zeroPower = pow(base(M), 0.0);  // pow keeps a term with exponent 0
  ASSERT_EQ(zeroPower.getTerms().size(), 1u);
  EXPECT_TRUE(zeroPower.isDimensionless());
  Unit copy(zeroPower);
  EXPECT_TRUE(copy.getTerms().empty());
  zeroPower.normalize();
  EXPECT_TRUE(zeroPower.getTerms().empty());
}

TEST(Unit, AddTermKeepsBaseOrder) {
  Unit u;
  u.addBase(S);
  u.addTerm({M, 2.0});
  u.addTerm({USD, -1.0});
  u.addBase(KG);
  // Terms end up ordered by base index whatever the order of the calls, so S, added first, ends up
  // third.
  std::vector<UnitTerm> expected = {{M, 2.0}, {KG, 1.0}, {S, 1.0}, {USD, -1.0}};
  EXPECT_EQ(u.getTerms(), expected);
  EXPECT_EQ(u.getDimensionText(), "m^2*kg*s/US$");
}

TEST(Unit, DimensionText) {
  struct Case {
    Unit unit;
    const char* text;
  };
  // Positive exponents are joined with *, and negative ones follow as /name^n, with a leading 1
  // when no positive term exists. Exponents print with six significant digits, so 1/3 shows as
  // 0.333333. The factor never appears in the text.
  const Case cases[] = {
      {Unit(), "dimensionless"},
      {make(1000, {{M, 2}, {KG, 1}, {S, -2}}), "m^2*kg/s^2"},
      {make(1, {{S, -1}}), "1/s"},
      {make(1, {{M, -2}, {S, -1}}), "1/m^2/s"},
      {make(1, {{M, 1}, {S, -2}}), "m/s^2"},
      {pow(base(M), 0.5), "m^0.5"},
      {make(1, {{M, 0}, {S, 0}}), "dimensionless"},
      {make(1, {{M, -0.5}, {K, 1}}), "K/m^0.5"},
      {make(1, {{M, 1.0 / 3.0}}), "m^0.333333"},
      {make(1, {{M, 1e-7}}), "m^1e-07"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.unit.getDimensionText(), c.text);
}

TEST(Unit, SameDimension) {
  const Unit joule = make(1, {{M, 2}, {KG, 1}, {S, -2}}, "J");
  const Unit kilojoule = make(1000, {{M, 2}, {KG, 1}, {S, -2}}, "kJ");
  struct Case {
    Unit a, b;
    bool same;
  };
  // Exponents are compared with a tolerance that lies between 1e-13 and 1e-11. Factors are ignored
  // and a zero exponent counts as absent.
  const Case cases[] = {
      {joule, kilojoule, true},
      {base(M), make(1, {{M, 1 + 1e-13}}), true},
      {base(M), make(1, {{M, 1 + 1e-11}}), false},
      {Unit(), base(M), false},
      {base(M), Unit(), false},
      {base(M), base(S), false},
      {Unit(), make(5, {}), true},
      {pow(base(M), 0.0), Unit(), true},  // a term with exponent 0 counts as absent
      {make(1, {{M, 1}, {S, 0}}), base(M), true},
      {make(1, {{M, 1}, {S, -1}}), base(M), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.a.sameDimension(c.b), c.same) << c.a.getDimensionText() << " vs " << c.b.getDimensionText();
}

TEST(Unit, SumAndDifference) {
  const Unit m = base(M);
  const Unit cm = make(0.01, {{M, 1}}, "cm");
  // Factors add (1 + 0.01 = 1.01) and the left operand's name is kept.
  Unit sum = m + cm;
  EXPECT_TRUE(sum.isValid());
  EXPECT_DOUBLE_EQ(sum.getFactor(), 1.01);
  EXPECT_EQ(sum.getName(), "m");

  Unit difference = m - cm;
  EXPECT_TRUE(difference.isValid());
  EXPECT_DOUBLE_EQ(difference.getFactor(), 0.99);

  // On a dimension mismatch the result keeps the left operand's factor, name and terms and records
  // an error.
  Unit badSum = m + base(S);
  EXPECT_EQ(badSum.getError(), "adding imcompatible units");
  EXPECT_EQ(badSum.getFactor(), 1.0);
  EXPECT_EQ(badSum.getName(), "m");
  EXPECT_EQ(badSum.getDimensionText(), "m");

  Unit badDifference = m - base(S);
  EXPECT_EQ(badDifference.getError(), "subtracting incompatible units");
  EXPECT_EQ(badDifference.getFactor(), 1.0);
}

TEST(Unit, Product) {
  const Unit m = base(M);
  // The name joins both names with *, even where the dimensions cancel.
  Unit cancelled = m * pow(m, -1.0);
  EXPECT_TRUE(cancelled.getTerms().empty());
  EXPECT_EQ(cancelled.getFactor(), 1.0);
  EXPECT_EQ(cancelled.getName(), "m*m^-1");
  EXPECT_EQ(cancelled.getDimensionText(), "dimensionless");

  const Unit km = make(1000, {{M, 1}}, "km");
  const Unit thousand = make(1000, {});
  // A dimensionless, nameless operand adds no name on either side, and the factors multiply: 1000
  // * 1000 = 1e6.
  Unit scaled = km * thousand;
  EXPECT_EQ(scaled.getName(), "km");
  EXPECT_EQ(scaled.getFactor(), 1e6);
  Unit scaledLeft = thousand * km;
  EXPECT_EQ(scaledLeft.getName(), "km");
  EXPECT_EQ(scaledLeft.getFactor(), 1e6);

  const Unit newton = make(1, {{M, 1}, {KG, 1}, {S, -2}}, "N");
  Unit work = newton * make(100, {{M, 1}, {A, 1}}, "x");
  EXPECT_EQ(work.getName(), "N*x");
  EXPECT_EQ(work.getFactor(), 100.0);
  EXPECT_EQ(work.getDimensionText(), "m^2*kg*A/s^2");

  // Sums within 1e-12 of zero cancel.
  Unit nearlyCancelled = make(1, {{M, 1 + 1e-13}}) * make(1, {{M, -1}});
  EXPECT_TRUE(nearlyCancelled.getTerms().empty());
}

TEST(Unit, QuotientAndScaling) {
  const Unit m = base(M);
  const Unit s = base(S);
  Unit speed = m / s;
  EXPECT_EQ(speed.getName(), "m/s");
  EXPECT_EQ(speed.getDimensionText(), "m/s");
  // With an empty left name the quotient's name is "/q", and its factor is 2 * 1 / 4 = 0.5.
  Unit perMetre = 2.0 * Unit() / make(4, {{M, 1}}, "q");
  EXPECT_EQ(perMetre.getName(), "/q");
  EXPECT_EQ(perMetre.getFactor(), 0.5);
  EXPECT_EQ(perMetre.getDimensionText(), "1/m");

  EXPECT_EQ((3.0 * m).getFactor(), 3.0);
  EXPECT_EQ((m * 3.0).getFactor(), 3.0);
  EXPECT_EQ((m / 4.0).getFactor(), 0.25);
  // Scaling by a number keeps the name.
  EXPECT_EQ((m / 4.0).getName(), "m");
  // Division by zero gives an infinite factor and no error.
  Unit infinite = m / 0.0;
  EXPECT_TRUE(std::isinf(infinite.getFactor()));
  EXPECT_TRUE(infinite.isValid());
  EXPECT_TRUE(std::isinf((m / make(0, {})).getFactor()));
}

TEST(Unit, Power) {
  Unit root = pow(base(M), 0.5);
  EXPECT_EQ(root.getName(), "m^0.5");
  EXPECT_EQ(root.getExponent(M), 0.5);

  const Unit cm = make(0.01, {{M, 1}}, "cm");
  // The factor is raised to the power, 0.01^2 = 1e-4, and "^2" is appended to the name.
  Unit area = pow(cm, 2.0);
  EXPECT_DOUBLE_EQ(area.getFactor(), 1e-4);
  EXPECT_EQ(area.getName(), "cm^2");
  EXPECT_EQ(area.getExponent(M), 2.0);

  // A dimensioned exponent is refused, yet its factor (1 for s) is still applied, which is why the
  // name is m^1.
  Unit byDimensioned = pow(base(M), base(S));
  EXPECT_EQ(byDimensioned.getError(), "non-dimensionless potency");
  EXPECT_EQ(byDimensioned.getExponent(M), 1.0);  // still the power by the factor of s (1)
  EXPECT_EQ(byDimensioned.getName(), "m^1");

  // A dimensionless exponent contributes only its factor, here 3.
  Unit byNumber = pow(cm, make(3, {}));
  EXPECT_TRUE(byNumber.isValid());
  EXPECT_EQ(byNumber.getExponent(M), 3.0);
}

// An invalid operand makes the result of any binary operation invalid, with the left
// operand's error first, even where the operation itself would succeed.
TEST(Unit, BinaryOperationsCarryTheErrorOfAnInvalidOperand) {
  // Each result must carry exactly one error string. When both operands are invalid it is the left
  // one's, and an error already present wins over a new one such as an incompatible-sum error.
  const Unit bad1 = invalid("first");
  const Unit bad2 = invalid("second");
  const Unit m = base(M);
  const Unit number = make(2, {});
  struct Case {
    const char* what;
    Unit result;
    const char* error;
  };
  const Case cases[] = {
      {"valid + invalid", m + bad2, "second"},
      {"invalid + valid", bad1 + m, "first"},
      {"invalid + invalid", bad1 + bad2, "first"},
      {"valid - invalid", m - bad2, "second"},
      {"valid * invalid", m * bad2, "second"},
      {"number * invalid", number * bad2, "second"},
      {"invalid * number", bad1 * number, "first"},
      {"invalid * invalid", bad1 * bad2, "first"},
      {"valid / invalid", m / bad2, "second"},
      {"invalid / valid", bad1 / m, "first"},
      {"number / invalid", number / bad2, "second"},
      {"pow(valid, invalid)", pow(m, invalid("exponent")), "exponent"},
      {"pow(invalid, dimensioned)", pow(bad1, m), "first"},
      {"invalid incompatible sum", bad1 + base(S), "first"},
      {"scaled invalid", 2.0 * bad1, "first"},
      {"power of invalid", pow(bad1, 2.0), "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.getError(), c.error) << c.what;
}

}  // namespace
