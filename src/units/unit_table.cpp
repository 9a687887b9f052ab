// The unit table, and the parse of unit texts against it.
#include "units/unit_table.h"

#include <fstream>
#include <sstream>

#include <antlr/RecognitionException.hpp>
#include <antlr/TokenStreamException.hpp>

#include "units/mensura_lexer.h"
#include "units/mensura_parser.h"

namespace Mensura {

namespace {

// A symbol, together with the unit text that define parses to give that symbol's value.
struct Definition {
  const char* symbol;
  const char* text;
};

// The derived units in table order; each refers only to base units and earlier entries.
// The factors are kept as they have always been, since stored results depend on them.
const Definition derivedUnits[] = {
    {"cm", "m/100"},
    {"mm", "cm/10"},
    {"fermi", "1e-15*m"},
    {"\xC5", "1e-10*m"},  // angstrom, Latin-1 A with ring above
    {"\xB5", "1e-6*m"},  // micrometre, Latin-1 micro sign
    {"mil", "2.54e-5*m"},
    {"ftUS", "0.304800609601*m"},
    {"fath", "1.82880365761*m"},
    {"rd", "5.02921005842*m"},
    {"chain", "20.1168402337*m"},
    {"miUS", "1609.34721869*m"},
    {"nmi", "1852*m"},
    {"mi", "1609.344*m"},
    {"km", "1000*m"},
    {"au", "1.495979e11*m"},
    {"lyr", "9.46052840488e15*m"},
    {"pc", "3.08567818585e16*m"},
    {"Mpc", "3.08567818585e22*m"},
    {"in", "0.0254*m"},
    {"ft", "0.3048*m"},
    {"yd", "0.9144*m"},
    {"acre", "4046.87260987*m^2"},
    {"a", "100*m^2"},
    {"ha", "10000*m^2"},
    {"b", "1e-28*m^2"},
    {"st", "m^3"},
    {"fbm", "0.002359737216*m^3"},
    {"pk", "0.0088097675*m^3"},
    {"bu", "0.03523907*m^3"},
    {"bbl", "0.158987291928*m^3"},
    {"trp", "4.92892159375e-6*m^3"},
    {"tbsp", "1.47867647813e-5*m^3"},
    {"ozUK", "2.8413075e-5*m^3"},
    {"ozfl", "2.95735295625e-5*m^3"},
    {"cu", "2.365882365e-4*m^3"},
    {"l", "1e-3*m^3"},
    {"ml", "1e-3*l"},
    {"pt", "0.000473176473*m^3"},
    {"qt", "0.000946352946*m^3"},
    {"gal", "0.00378541178*m^3"},
    {"galC", "0.00454609*m^3"},
    {"galUK", "0.004546092*m^3"},
    {"Hz", "1/s"},
    {"min", "60*s"},
    {"rpm", "1/min"},
    {"h", "60*min"},
    {"d", "24*h"},
    {"yr", "31556925.9744*s"},
    {"ga", "9.80665*m/s^2"},
    {"c", "299792458*m/s"},
    {"knot", "0.514444444444*m/s"},
    {"mph", "0.44704*m/s"},
    {"kph", "0.277777777778*m/s"},
    {"u", "1.6605402e-27*kg"},
    {"grain", "0.00006479891*kg"},
    {"ct", "0.0002*kg"},
    {"ozt", "0.0311034768*kg"},
    {"t", "1000*kg"},
    {"tonUK", "1016.0469088*kg"},
    {"ton", "907.18474*kg"},
    {"lbt", "0.3732417216*kg"},
    {"slug", "14.5939029372*kg"},
    {"oz", "0.028349523125*kg"},
    {"lb", "0.45359237*kg"},
    {"g", "kg/1000"},
    {"kmol", "1e3*mol"},
    {"lbmol", "453.59237*mol"},
    {"N", "kg*m/s^2"},
    {"pdl", "0.138254954376*N"},
    {"lbf", "4.44822161526*N"},
    {"kip", "4448.22161526*N"},
    {"gf", "0.00980665*N"},
    {"kgf", "1e3*gf"},
    {"dyn", "0.00001*N"},
    {"J", "kg*m^2/s^2"},
    {"kJ", "1e3*J"},
    {"MJ", "1e6*J"},
    {"GJ", "1e9*J"},
    {"eV", "1.60217733e-19*J"},
    {"MeV", "1e6*eV"},
    {"therm", "105506000*J"},
    {"Btu", "1055.05585262*J"},
    {"cal", "4.1868*J"},
    {"kcal", "1e3*cal"},
    {"erg", "1e-7*J"},
    {"W", "kg*m^2/s^3"},
    {"kW", "1e3*W"},
    {"MW", "1e6*W"},
    {"hp", "745.699871582*W"},
    {"Pa", "kg/m/s^2"},
    {"kPa", "1e3*Pa"},
    {"MPa", "1e3*kPa"},
    {"inH2O", "248.84*Pa"},
    {"inHg", "3386.38815789*Pa"},
    {"mmHg", "133.322368421*Pa"},
    {"torr", "133.322368421*Pa"},
    {"psi", "6894.75729317*Pa"},
    {"bar", "1e5*Pa"},
    {"atm", "101325*Pa"},
    {"degR", "K/1.8"},
    {"Wb", "kg*m^2/A/s^2"},
    {"T", "kg/A/s^2"},
    {"S", "A^2*s^3/kg/m^2"},
    {"mho", "A^2*s^3/kg/m^2"},
    {"Fdy", "96487*A*s"},
    {"F", "A^2*s^4/kg/m^2"},
    {"ohm", "kg*m^2/A^2/s^3"},
    {"C", "A*s"},
    {"V", "kg*m^2/A/s^3"},
    {"arcs", "4.8481368111e-6*rad"},
    {"arcmin", "2.90888208666e-4*rad"},
    {"grad", "1.57079632679e-2*rad"},
    {"deg", "1.74532925199e-2*rad"},
    {"R", "0.000258*A*s/kg"},
    {"Ci", "3.7e10/s"},
    {"Bq", "1/s"},
    {"Sv", "m^2/s^2"},
    {"rem", "0.01*m^2/s^2"},
    {"Gy", "m^2/s^2"},
    {"St", "0.0001*m^2/s"},
    {"P", "0.1*kg/m/s"},
    {"cP", "0.001*kg/m/s"},
    {"R$", "US$/3.05"},
};

}  // namespace

// The base units are added first so that definitions such as "1e-15*m" can find m, kg and s. Each
// define parses against the entries that exist so far, so a derived unit may only name earlier
// ones: "mm" must come after "cm", and "rpm" after "min". A definition that fails to parse throws
// out of this constructor.
UnitTable::UnitTable() {
  for (int base = 0; base < numBaseUnits; ++base) entries_.push_back(Unit(base, true));
  for (const Definition& d : derivedUnits) define(d.symbol, d.text);
}

UnitTable::~UnitTable() = default;

Unit UnitTable::parse(const std::string& text) const {
  Unit result;
  // Each call makes its own stream, lexer and parser, so parse reads nothing but the table.
  std::istringstream in(text);
  MensuraLexer lexer(in);
  MensuraParser parser(lexer);
  parser.setTable(this);
  try {
    // Only a successful parse assigns to result. After a throw, result keeps its default value,
    // dimensionless with factor 1, and gets the exception's message as its error.
    result = parser.unit();
  } catch (antlr::TokenStreamException& e) {
    result.setError(e.getMessage());
  } catch (antlr::RecognitionException& e) {
    result.setError(e.getMessage());
  }
  // Assignment copies terms without normalising them, so normalize drops any exponent of exactly 0
  // that the parse may leave, such as the one from "m^0".
  result.setName(text);
  result.normalize();
  return result;
}

Unit UnitTable::parse(const char* text) const { return parse(std::string(text)); }

// This is a linear search. define does not check for duplicate names, so when a name repeats, the
// earliest entry wins.
const Unit* UnitTable::find(const std::string& name) const {
  for (const Unit& u : entries_)
    if (u.getName() == name) return &u;
  return nullptr;
}

Unit* UnitTable::find(const std::string& name) {
  // This reuses the const search. The object here is non-const, so the returned entry may be
  // changed through the pointer.
  return const_cast<Unit*>(static_cast<const UnitTable*>(this)->find(name));
}

void UnitTable::add(const std::string& name, const Unit& unit) {
  // The copy takes the new name before it is stored, so a later find(name) matches it. Replacing
  // an existing entry uses Unit assignment, which keeps that entry's tag.
  Unit named(unit);
  named.setName(name);
  if (Unit* entry = find(name))
    *entry = named;
  else
    entries_.push_back(named);
}

void UnitTable::add(const char* name, const Unit& unit) { add(std::string(name), unit); }

void UnitTable::define(const char* symbol, const char* definition) {
  std::istringstream in(definition);
  MensuraLexer lexer(in);
  MensuraParser parser(lexer);
  parser.setTable(this);
  // Unlike parse, nothing is caught here, so a bad definition throws and nothing is appended.
  Unit value = parser.unit();
  value.setName(symbol);
  value.normalize();
  entries_.push_back(value);
}

void UnitTable::load(const char* fileName) {
  std::ifstream file(fileName);
}

}  // namespace Mensura
