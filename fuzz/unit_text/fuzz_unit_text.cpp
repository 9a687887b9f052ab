// Fuzz target of unit texts: the input parsed by the unit grammar against the unit table,
// and the unit it gives written back.
#include <cstdint>
#include <string>

#include "units/unit.h"
#include "units/unit_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Mensura::UnitTable table;
  const Mensura::Unit unit = table.parse(std::string(reinterpret_cast<const char*>(data), size));
  static_cast<void>(unit.getDimensionText());
  static_cast<void>(unit.getFactor());
  return 0;
}
