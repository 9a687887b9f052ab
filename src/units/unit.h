// A unit of measurement as a value: a factor over the coherent base units and the
// exponents of the nine base units, with the arithmetic that combines units.
#ifndef UNITS_UNIT_H
#define UNITS_UNIT_H

#include <string>
#include <vector>

namespace Mensura {

// Number of base units; a term's base is an index below it.
constexpr int numBaseUnits = 9;

// Symbols of the base units by index: m, kg, s, K, A, mol, cd, rad, US$. The index order is
// the order of a unit's terms and of its dimension text.
extern const char* const baseUnitNames[numBaseUnits];

// One base unit raised to an exponent.
struct UnitTerm {
  int base;         // index into baseUnitNames
  double exponent;  // may be fractional
};

// Two terms are equal when base and exponent are exactly equal.
bool operator==(const UnitTerm& a, const UnitTerm& b);
bool operator!=(const UnitTerm& a, const UnitTerm& b);

// A unit of measurement. No operation throws: a failed operation writes a message into the
// error text of its result (or of the assignment target), and isValid() tells whether a
// unit carries one. A copy is never read-only and is normalised (no term with exponent
// exactly 0); assignment copies neither the tag nor the read-only flag.
class Unit {
public:
  // Dimensionless, factor 1, empty name and error.
  Unit();
  // The same, carrying an integer tag (kept by copies, not by assignment).
  explicit Unit(int tag);
  // The base unit of that index (0..8): factor 1, one term with exponent 1, named with the
  // base symbol; a read-only unit refuses assignment.
  Unit(int base, bool readOnly);
  Unit(const Unit& other);
  ~Unit();

  // Takes factor, terms, name and error of other. A read-only target keeps its value and
  // gets the error "trying to overwrite read-only unit".
  Unit& operator=(const Unit& other);
  // Makes the target dimensionless with factor x and no error; its name stays. A read-only
  // target refuses as above.
  Unit& operator=(double x);

  bool isValid() const { return error_.empty(); }
  const std::string& getError() const { return error_; }
  const char* getErrorCStr() const { return error_.c_str(); }
  const std::string& getName() const { return name_; }
  const char* getNameCStr() const { return name_.c_str(); }
  double getFactor() const { return factor_; }
  // The terms, sorted by base, at most one per base.
  const std::vector<UnitTerm>& getTerms() const { return terms_; }
  // The exponent of one base, 0 when the unit has no term of it.
  double getExponent(int base) const;
  bool isReadOnly() const { return readOnly_; }

  // True when every exponent is exactly 0 (in particular when there are no terms).
  bool isDimensionless() const;
  // True when both units have the same exponents, within 1e-12 per base.
  bool sameDimension(const Unit& other) const;
  // The exponents as text: "m^2*kg/s^2", "1/s", "dimensionless". Factor and name play no part.
  std::string getDimensionText() const;

  void setName(const std::string& name) { name_ = name; }
  void setError(const std::string& error) { error_ = error; }

  // Removes every term whose exponent is exactly 0, keeping the order of the others.
  void normalize();
  // Inserts a term before the first term of a greater base. The base must not be present.
  void addTerm(const UnitTerm& term);
  // addTerm of (base, 1).
  void addBase(int base);

private:
  friend Unit operator+(const Unit& a, const Unit& b);
  friend Unit operator-(const Unit& a, const Unit& b);
  friend Unit operator*(const Unit& a, const Unit& b);
  friend Unit operator/(const Unit& a, const Unit& b);
  friend Unit operator*(double x, const Unit& a);
  friend Unit operator*(const Unit& a, double x);
  friend Unit operator/(const Unit& a, double x);
  friend Unit pow(const Unit& a, double p);
  friend Unit pow(const Unit& a, const Unit& e);

  double factor_;
  std::vector<UnitTerm> terms_;
  int tag_;
  std::string error_;
  std::string name_;
  bool readOnly_;
};

// Binary operations on two units start from a copy of the left operand. When either operand
// is invalid the result carries its error (the left one's first), so an invalid unit never
// becomes valid by being combined.

// Sum: a's value with factor a + b; error "adding imcompatible units" when the dimensions differ.
Unit operator+(const Unit& a, const Unit& b);
// Difference: a's value with factor a - b; error "subtracting incompatible units" when the
// dimensions differ.
Unit operator-(const Unit& a, const Unit& b);
// Product: factors multiplied, exponents added; named a*b unless one side has no terms.
Unit operator*(const Unit& a, const Unit& b);
// Quotient: a * pow(b, -1), named a/b.
Unit operator/(const Unit& a, const Unit& b);
// Scaling by a number.
Unit operator*(double x, const Unit& a);
Unit operator*(const Unit& a, double x);
Unit operator/(const Unit& a, double x);
// Power by a number: factor^p, every exponent times p, named a^p.
Unit pow(const Unit& a, double p);
// Power by the factor of e; error "non-dimensionless potency" when e has a dimension.
Unit pow(const Unit& a, const Unit& e);

}  // namespace Mensura

#endif  // UNITS_UNIT_H
