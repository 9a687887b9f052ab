// The table of unit symbols that unit texts are written in, and the parse of unit texts.
#ifndef UNITS_UNIT_TABLE_H
#define UNITS_UNIT_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "units/unit.h"

namespace Mensura {

// The 132 units that unit texts may name: the nine base units at positions 0 to 8 (in the
// order of baseUnitNames), then the derived units, each defined by a unit text over earlier
// entries. Symbols are compared byte for byte, so "s" (second) and "S" (siemens) differ.
// The table is built once by its constructor and only read afterwards.
class UnitTable {
public:
  // Builds the full table. The definitions are fixed and all parse.
  UnitTable();
  ~UnitTable();
  UnitTable(const UnitTable&) = delete;
  UnitTable& operator=(const UnitTable&) = delete;

  // Parses a unit text such as "kJ/kmol/K" against this table. Never throws a parse error:
  // a failed parse gives a dimensionless unit with factor 1 whose error text says what is
  // wrong. Either way the result's name is the whole text.
  Unit parse(const std::string& text) const;
  Unit parse(const char* text) const;

  // The first entry named exactly so (same length, same bytes), or null.
  const Unit* find(const std::string& name) const;
  Unit* find(const std::string& name);

  // A copy of the unit, named name, replaces the entry of that name or is appended.
  void add(const std::string& name, const Unit& unit);
  void add(const char* name, const Unit& unit);

  // Parses the definition and appends the result, named symbol, without looking for an entry
  // of that name. A definition that fails to parse throws the parser's exception.
  void define(const char* symbol, const char* definition);

  // Opens the file and closes it again; there is no format of unit files to read.
  void load(const char* fileName);

  std::size_t size() const { return entries_.size(); }
  const Unit& operator[](std::size_t i) const { return entries_[i]; }
  std::vector<Unit>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Unit>::const_iterator end() const { return entries_.end(); }

private:
  std::vector<Unit> entries_;
};

}  // namespace Mensura

#endif  // UNITS_UNIT_TABLE_H
