// Unit values and the unit algebra.
#include "units/unit.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace Mensura {

// Unit(base, readOnly), getDimensionText and the parser's checkFinite all look up a term's base in
// this array, so the position of each symbol is that base's index; the count must stay
// numBaseUnits.
const char* const baseUnitNames[numBaseUnits] = {"m", "kg", "s", "K", "A", "mol", "cd", "rad", "US$"};

namespace {

// Both assignment operators write this text into a read-only target instead of changing its value.
const char* const kReadOnly = "trying to overwrite read-only unit";

// Exponents that differ by at most this much count as equal; sums below it become 0.
constexpr double kExponentTolerance = 1e-12;

// A number as a standard stream writes it by default (six significant digits, no trailing
// zeros), independent of the global locale.
std::string formatNumber(double x) {
  // The classic locale keeps the global locale from adding digit grouping or a decimal comma; 0.5
  // is written "0.5", 2 as "2" and 1e-7 as "1e-07".
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << x;
  return out.str();
}

// The error a binary operation's result carries: that of an invalid operand, the left
// one first, otherwise the result's own.
void carryError(Unit& result, const Unit& a, const Unit& b) {
  if (!a.isValid())
    result.setError(a.getError());
  else if (!b.isValid())
    result.setError(b.getError());
}

}  // namespace

bool operator==(const UnitTerm& a, const UnitTerm& b) {
  // The exponents are compared exactly, unlike sameDimension, which allows a difference of up to
  // kExponentTolerance.
  return a.base == b.base && a.exponent == b.exponent;
}

bool operator!=(const UnitTerm& a, const UnitTerm& b) { return !(a == b); }

Unit::Unit() : factor_(1.0), tag_(0), readOnly_(false) {}

Unit::Unit(int tag) : factor_(1.0), tag_(tag), readOnly_(false) {}

Unit::Unit(int base, bool readOnly)
    : factor_(1.0), terms_{UnitTerm{base, 1.0}}, tag_(0), name_(baseUnitNames[base]), readOnly_(readOnly) {}

Unit::Unit(const Unit& other)
    : factor_(other.factor_),
      terms_(other.terms_),
      tag_(other.tag_),
      error_(other.error_),
      name_(other.name_),
      readOnly_(false) {
  // Every copy drops terms whose exponent is exactly 0, which is how operator* gets rid of the
  // bases that cancelled.
  normalize();
}

Unit::~Unit() = default;

Unit& Unit::operator=(const Unit& other) {
  // The target keeps its factor, terms and name; only its error text changes, so the caller sees
  // the refusal through isValid().
  if (readOnly_) {
    error_ = kReadOnly;
    return *this;
  }
  factor_ = other.factor_;
  terms_ = other.terms_;
  name_ = other.name_;
  error_ = other.error_;
  return *this;
}

Unit& Unit::operator=(double x) {
  if (readOnly_) {
    error_ = kReadOnly;
    return *this;
  }
  terms_.clear();
  factor_ = x;
  error_.clear();
  return *this;
}

double Unit::getExponent(int base) const {
  for (const UnitTerm& t : terms_)
    if (t.base == base) return t.exponent;
  return 0.0;
}

bool Unit::isDimensionless() const {
  for (const UnitTerm& t : terms_)
    if (t.exponent != 0.0) return false;
  return true;
}

// This walks both sorted term lists together, as in a merge, so it relies on the order that
// addTerm keeps. A base present on one side only must have exponent exactly 0; a base present on
// both sides may differ by up to kExponentTolerance, so m^2 and m^2.0000000000001 match.
bool Unit::sameDimension(const Unit& other) const {
  if (isDimensionless() && !other.isDimensionless()) return false;
  auto i = terms_.begin();
  auto j = other.terms_.begin();
  while (i != terms_.end() || j != other.terms_.end()) {
    if (j == other.terms_.end() || (i != terms_.end() && i->base < j->base)) {
      if (i->exponent != 0.0) return false;
      ++i;
    } else if (i == terms_.end() || j->base < i->base) {
      if (j->exponent != 0.0) return false;
      ++j;
    } else {
      if (std::fabs(i->exponent - j->exponent) > kExponentTolerance) return false;
      ++i;
      ++j;
    }
  }
  return true;
}

// The positive exponents come first, joined by '*', then each negative one after a '/'. For
// example, m^2, kg and s^-2 give "m^2*kg/s^2", and s^-1 alone gives "1/s", because the '1' is
// written only when there is no positive term.
std::string Unit::getDimensionText() const {
  if (isDimensionless()) return "dimensionless";
  std::string text;
  bool anyPositive = false;
  for (const UnitTerm& t : terms_) {
    if (!(t.exponent > 0.0)) continue;
    if (anyPositive) text += '*';
    text += baseUnitNames[t.base];
    if (t.exponent != 1.0) text += '^' + formatNumber(t.exponent);
    anyPositive = true;
  }
  bool anyNegative = false;
  for (const UnitTerm& t : terms_) {
    if (!(t.exponent < 0.0)) continue;
    if (!anyPositive && !anyNegative) text += '1';
    text += '/';
    text += baseUnitNames[t.base];
    if (t.exponent != -1.0) text += '^' + formatNumber(-t.exponent);
    anyNegative = true;
  }
  return text;
}

void Unit::normalize() {
  std::vector<UnitTerm> kept;
  kept.reserve(terms_.size());
  for (const UnitTerm& t : terms_)
    if (t.exponent != 0.0) kept.push_back(t);
  terms_.swap(kept);
}

// The new term goes after every term of an equal or smaller base, so the list stays sorted by
// base.
void Unit::addTerm(const UnitTerm& term) {
  auto at = terms_.begin();
  while (at != terms_.end() && at->base <= term.base) ++at;
  terms_.insert(at, term);
}

void Unit::addBase(int base) { addTerm(UnitTerm{base, 1.0}); }

Unit operator+(const Unit& a, const Unit& b) {
  Unit result(a);
  if (a.sameDimension(b))
    result.factor_ = a.factor_ + b.factor_;
  else
    result.error_ = "adding imcompatible units";
  carryError(result, a, b);
  return result;
}

Unit operator-(const Unit& a, const Unit& b) {
  Unit result(a);
  if (a.sameDimension(b))
    result.factor_ = a.factor_ - b.factor_;
  else
    result.error_ = "subtracting incompatible units";
  carryError(result, a, b);
  return result;
}

// When one side has no terms, the other side is copied and only the factors are multiplied, so
// that side's name is kept. Otherwise exponents of shared bases are added, new bases are inserted
// in order, and sums below the tolerance are set to exactly 0: m/s times s gives s^0, which the
// copy on the result removes, leaving m.
Unit operator*(const Unit& a, const Unit& b) {
  if (b.terms_.empty()) {
    Unit result(a);
    result.factor_ = a.factor_ * b.factor_;
    carryError(result, a, b);
    return result;
  }
  if (a.terms_.empty()) {
    Unit result(b);
    result.factor_ = b.factor_ * a.factor_;
    carryError(result, a, b);
    return result;
  }
  Unit sum(a);
  sum.name_ = a.name_ + "*" + b.name_;
  sum.factor_ = a.factor_ * b.factor_;
  for (const UnitTerm& t : b.terms_) {
    bool found = false;
    for (UnitTerm& s : sum.terms_) {
      if (s.base != t.base) continue;
      s.exponent += t.exponent;
      found = true;
      break;
    }
    if (!found) sum.addTerm(t);
  }
  for (UnitTerm& s : sum.terms_)
    if (std::fabs(s.exponent) < kExponentTolerance) s.exponent = 0.0;
  Unit result(sum);  // the copy drops the terms that cancelled
  carryError(result, a, b);
  return result;
}

Unit operator/(const Unit& a, const Unit& b) {
  // pow(b, -1) inverts b, and its name is then replaced by a/b. For m/s, the product would be
  // named "m*s^-1", and it is renamed "m/s".
  Unit result = a * pow(b, -1.0);
  result.name_ = a.name_ + "/" + b.name_;
  return result;
}

// Only the factor changes. The operand's name, terms and error text carry over unchanged.
Unit operator*(double x, const Unit& a) {
  Unit result(a);
  result.factor_ = x * a.factor_;
  return result;
}

Unit operator*(const Unit& a, double x) { return x * a; }

Unit operator/(const Unit& a, double x) {
  Unit result(a);
  result.factor_ = a.factor_ / x;
  return result;
}

Unit pow(const Unit& a, double p) {
  Unit result(a);
  // The factor goes through std::pow, so a negative factor raised to a fractional p gives NaN.
  // pow(4*m^2, 0.5) gives factor 2 and m^1.
  result.factor_ = std::pow(a.factor_, p);
  result.name_ = a.name_ + "^" + formatNumber(p);
  for (UnitTerm& t : result.terms_) t.exponent *= p;
  return result;
}

Unit pow(const Unit& a, const Unit& e) {
  // The factor of e is applied even when e has a dimension. An error carried by either operand
  // then replaces the "non-dimensionless potency" text.
  Unit result = pow(a, e.factor_);
  if (!e.isDimensionless()) result.error_ = "non-dimensionless potency";
  carryError(result, a, e);
  return result;
}

}  // namespace Mensura
