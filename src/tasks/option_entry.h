// One option or plug-in parameter of a recorded run, as the run's report lists it.
#ifndef TASKS_OPTION_ENTRY_H
#define TASKS_OPTION_ENTRY_H

#include <string>

#include <boost/any.hpp>

namespace KUTA {

// A value type. type is the flags word of the option's model item: the value code in the
// low 4 bits (0 group, 1 bool, 2 int, 3 double, 4 Mensura::Unit, 5 text, 6 list of texts,
// 7 list of doubles), the kind 0x20000 for the marker that starts a plug-in's parameters.
struct OptionEntry {
  OptionEntry() : type(0) {}
  OptionEntry(const std::string& name, const boost::any& value, int type) : name(name), value(value), type(type) {}

  std::string name;
  boost::any value;
  int type;
};

}  // namespace KUTA

#endif
