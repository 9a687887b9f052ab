// The attributes and options that every kind of model starts with.
#include <string>
#include <vector>

#include "language/model.h"
#include "units/unit.h"

namespace KUTA {

namespace {

// One default: a plain attribute, an option group, or a member of the group made last.
// The value is taken from number (Boolean, Integer, Real) or text by the value code.
struct Default {
  // Looked up by addDefaults as the attribute's name, and also as the group's name for a Group
  // row.
  const char* name;
  unsigned code;  // value code; for a group ignored
  enum Role { Plain, Group, Member } role;
  double number;
  const char* text;
  unsigned kinds;  // for options: the entity kinds that get it (bits below)
};

// Bits of the kinds mask. A row marked F | O | E | R (15) is added for any one of the four entity
// kinds, while a row marked only E is added just for Estimation.
constexpr unsigned F = 1, O = 2, E = 4, R = 8;

// Builds the starting value that addDefaults stores in an attribute, choosing the row field that
// its value code reads.
boost::any valueOf(const Default& d) {
  switch (d.code) {
    case Model::VALUE_BOOLEAN:
      // Any nonzero number gives true, so 1 means true and 0 means false.
      return d.number != 0;
    case Model::VALUE_INTEGER:
      // The cast truncates toward zero. The table rows hold whole numbers such as 100 or -10000,
      // so they keep their value.
      return static_cast<int>(d.number);
    case Model::VALUE_REAL:
      return d.number;
    // Only whether text is null matters, not what it says. TimeUnit, with "s", gets Unit(2,
    // false), while the Unit and DisplayUnit rows of kRealDefaults, with null text, get Unit().
    case Model::VALUE_UNIT:
      // A unit default names either the base unit "s" or nothing (dimensionless).
      return d.text ? Mensura::Unit(2, false) : Mensura::Unit();
    case Model::VALUE_TEXT:
      // Rows spell an empty default either as "" or as nullptr. Both become an empty string.
      return std::string(d.text ? d.text : "");
    // List and vector defaults always start empty, whatever the row holds.
    case Model::VALUE_TEXT_LIST:
      return std::vector<std::string>();
    case Model::VALUE_REAL_VECTOR:
      return std::vector<double>();
    // Group rows carry code 0, but addDefaults never passes them here.
    default:
      return boost::any();
  }
}

// Appends the defaults of rows whose kinds include kind to owner, in row order.
void addDefaults(Model* owner, const Default* rows, std::size_t n, unsigned kind) {
  // Holds the last group row kept for this kind. It stays set across later Plain rows, so Member
  // rows go into the nearest group above them. A Member row with no group before it falls back to
  // owner.
  Model* group = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const Default& d = rows[i];
    // With kind O, the Statistics rows (marked E) are skipped, and so are their members (also E).
    if (!(d.kinds & kind)) continue;
    if (d.role == Default::Group) {
      // A group's flags carry FLAG_GROUP and no value code, so it gets no value.
      group = new Model(d.name, static_cast<int>(Model::TYPE_ATTRIBUTE | Model::FLAG_GROUP));
      owner->addAttribute(group);
      continue;
    }
    // The row's value code goes into the flags beside TYPE_ATTRIBUTE, so the attribute records the
    // type of its value.
    Model* attribute = new Model(d.name, static_cast<int>(Model::TYPE_ATTRIBUTE | d.code));
    attribute->setValue(valueOf(d));
    (d.role == Default::Member && group ? group : owner)->addAttribute(attribute);
  }
}

// Passed as kind, this matches every row whose mask is nonzero. Used in a row, it matches any
// single kind bit.
constexpr unsigned ALL = 0xffff;
// Short names for the value codes, so each table row fits on one line.
constexpr unsigned B = Model::VALUE_BOOLEAN, I = Model::VALUE_INTEGER, D = Model::VALUE_REAL,
                   U = Model::VALUE_UNIT, T = Model::VALUE_TEXT, L = Model::VALUE_TEXT_LIST,
                   V = Model::VALUE_REAL_VECTOR;

// Defaults of every type, then of Plugin or Switcher, then by the type's value code.
const Default kTypeDefaults[] = {
    {"Brief", T, Default::Plain, 0, "", ALL},      {"Hidden", B, Default::Plain, 0, nullptr, ALL},
    {"Protected", B, Default::Plain, 0, nullptr, ALL}, {"Symbol", T, Default::Plain, 0, "", ALL},
    {"PosX", D, Default::Plain, 0.5, nullptr, ALL}, {"PosY", D, Default::Plain, 0.5, nullptr, ALL},
};
const Default kPluginDefaults[] = {
    {"Type", T, Default::Plain, 0, "", ALL},
};
const Default kSwitcherDefaults[] = {
    {"Valid", L, Default::Plain, 0, nullptr, ALL},
};
// Used only when the type's value code is VALUE_REAL.
const Default kRealDefaults[] = {
    {"Default", D, Default::Plain, 1.0, nullptr, ALL},
    {"Lower", D, Default::Plain, -1e30, nullptr, ALL},
    {"Upper", D, Default::Plain, 1e30, nullptr, ALL},
    {"Unit", U, Default::Plain, 0, nullptr, ALL},
    {"DisplayUnit", U, Default::Plain, 0, nullptr, ALL},
};
const Default kTextDefaults[] = {
    {"Default", T, Default::Plain, 0, "", ALL},
};
const Default kIntegerDefaults[] = {
    {"Default", I, Default::Plain, 1, nullptr, ALL},
    {"Lower", I, Default::Plain, -10000, nullptr, ALL},
    {"Upper", I, Default::Plain, 10000, nullptr, ALL},
};

// Used in place of kTypeDefaults for models. It adds Pallete, Icon and Info and leaves out
// nothing.
const Default kModelDefaults[] = {
    {"Hidden", B, Default::Plain, 0, nullptr, ALL},    {"Protected", B, Default::Plain, 0, nullptr, ALL},
    {"Pallete", B, Default::Plain, 0, nullptr, ALL},   {"Icon", T, Default::Plain, 0, "", ALL},
    {"Brief", T, Default::Plain, 0, "", ALL},          {"Info", T, Default::Plain, 0, "", ALL},
    {"Symbol", T, Default::Plain, 0, "", ALL},         {"PosX", D, Default::Plain, 0.5, nullptr, ALL},
    {"PosY", D, Default::Plain, 0.5, nullptr, ALL},
};

// The OPTIONS of FlowSheet (F), Optimization (O), Estimation (E) and Reconciliation (R).
const Default kOptions[] = {
    {"TimeStart", D, Default::Plain, 0.0, nullptr, F | O | E | R},
    {"TimeStep", D, Default::Plain, 10.0, nullptr, F | O | E | R},
    {"TimeEnd", D, Default::Plain, 100.0, nullptr, F | O | E | R},
    {"TimeUnit", U, Default::Plain, 0, "s", F | O | E | R},
    {"Dynamic", B, Default::Plain, 1, nullptr, F | O | E | R},
    {"InitialFile", T, Default::Plain, 0, "", F | O | E | R},
    {"GuessFile", T, Default::Plain, 0, "", F | O | E | R},
    {"SparseAlgebra", B, Default::Plain, 1, nullptr, F | O | E | R},
    {"Linearize", B, Default::Plain, 0, nullptr, F | O | E | R},
    {"Integration", T, Default::Plain, 0, "original", F | O | E | R},
    {"NLASolver", 0, Default::Group, 0, nullptr, F | O | E | R},
    {"File", T, Default::Member, 0, "sundials", F | O | E | R},
    {"RelativeAccuracy", D, Default::Member, 1e-4, nullptr, F | O | E | R},
    {"AbsoluteAccuracy", D, Default::Member, 1e-6, nullptr, F | O | E | R},
    {"MaxIterations", I, Default::Member, 100, nullptr, F | O | E | R},
    {"DAESolver", 0, Default::Group, 0, nullptr, F | O | E | R},
    {"File", T, Default::Member, 0, "dasslc", F | O | E | R},
    {"EventAccuracy", D, Default::Member, 0.01, nullptr, F | O | E | R},
    {"RelativeAccuracy", D, Default::Member, 1e-4, nullptr, F | O | E | R},
    {"AbsoluteAccuracy", D, Default::Member, 1e-6, nullptr, F | O | E | R},
    {"MaxIterations", I, Default::Member, 100, nullptr, F | O | E | R},
    {"NLPSolver", 0, Default::Group, 0, nullptr, O | E | R},
    {"File", T, Default::Member, 0, "ipopt_kuta", O | E | R},
    {"RelativeAccuracy", D, Default::Member, 1e-3, nullptr, O | E | R},
    {"AbsoluteAccuracy", D, Default::Member, 1e-5, nullptr, O | E | R},
    {"MaxIterations", I, Default::Member, 100, nullptr, O | E | R},
    {"Ti", V, Default::Plain, 0, nullptr, O | E | R},
    {"NLPSolveNLA", B, Default::Plain, 1, nullptr, O},
    {"Statistics", 0, Default::Group, 0, nullptr, E},
    {"Fit", B, Default::Member, 1, nullptr, E},
    {"Parameter", B, Default::Member, 0, nullptr, E},
    {"Prediction", B, Default::Member, 0, nullptr, E},
    {"Significance", D, Default::Plain, 0.95, nullptr, E | R},
    {"BiLateral", B, Default::Plain, 0, nullptr, E},
    {"RunTests", B, Default::Plain, 0, nullptr, E},
    {"NumJac", B, Default::Plain, 0, nullptr, E | R},
    {"Filter", T, Default::Plain, 0, "mean", R},
    {"ObjectiveFunction", T, Default::Plain, 0, "Normal", R},
    {"GrossErrorTests", 0, Default::Group, 0, nullptr, R},
    {"Global", B, Default::Member, 0, nullptr, R},
    {"Nodal", B, Default::Member, 0, nullptr, R},
    {"Measurements", B, Default::Member, 0, nullptr, R},
};

// Takes N from the array's own size, so a caller cannot pass a row count that disagrees with the
// table.
template <std::size_t N>
void addDefaults(Model* owner, const Default (&rows)[N], unsigned kind) {
  addDefaults(owner, rows, N, kind);
}

}  // namespace

// The common rows always come first. A plugin gets Type and returns early, so it never gets
// value-code defaults. A switcher gets Valid and then may also get them.
void Model::addTypeDefaults() {
  addDefaults(this, kTypeDefaults, ALL);
  if (getKind() == TYPE_PLUGIN) {
    addDefaults(this, kPluginDefaults, ALL);
    return;
  }
  if (getKind() == TYPE_SWITCHER) addDefaults(this, kSwitcherDefaults, ALL);
  // Only Real, Text and Integer types get a Default row. Boolean, unit, list and vector types stop
  // after the rows above.
  switch (flags_ & VALUE_MASK) {
    case VALUE_REAL:
      addDefaults(this, kRealDefaults, ALL);
      break;
    case VALUE_TEXT:
      addDefaults(this, kTextDefaults, ALL);
      break;
    case VALUE_INTEGER:
      addDefaults(this, kIntegerDefaults, ALL);
      break;
    default:
      break;
  }
}

// Each of the four solving kinds passes its single bit, so a FlowSheet gets ten plain options plus
// the NLASolver and DAESolver groups. Its NLP, statistics and gross-error rows are skipped.
void Model::addEntityDefaults() {
  switch (getKind()) {
    case TYPE_MODEL:
      addDefaults(this, kModelDefaults, ALL);
      break;
    case TYPE_FLOWSHEET:
      addDefaults(this, kOptions, F);
      break;
    case TYPE_OPTIMIZATION:
      addDefaults(this, kOptions, O);
      break;
    case TYPE_ESTIMATION:
      addDefaults(this, kOptions, E);
      break;
    case TYPE_RECONCILIATION:
      addDefaults(this, kOptions, R);
      break;
    default:
      break;
  }
}

// Works apart from the tables: a Boolean starts true here, even though most Boolean table rows
// start false.
void Model::setStartingValue() {
  switch (flags_ & VALUE_MASK) {
    case VALUE_BOOLEAN:
      value_ = true;
      break;
    case VALUE_INTEGER:
      value_ = 1;
      break;
    case VALUE_REAL:
      value_ = 1.0;
      break;
    case VALUE_UNIT:
      value_ = Mensura::Unit();
      break;
    case VALUE_TEXT:
      value_ = std::string();
      break;
    case VALUE_TEXT_LIST:
      value_ = std::vector<std::string>();
      break;
    case VALUE_REAL_VECTOR:
      value_ = std::vector<double>();
      break;
    default:
      value_ = boost::any();
      break;
  }
}

}  // namespace KUTA
