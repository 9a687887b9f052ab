// Arithmetic, functions and conversions over constant values, as tables over every kind.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "language/const_value.h"
#include "language/node_type.h"
#include "tools/dump.h"
#include "units/unit.h"
#include "units/unit_table.h"

namespace {

using boost::any;
using KUTA::anyTypeName;

const Mensura::UnitTable& units() {
  static const Mensura::UnitTable table;
  return table;
}

// Parses a unit text through the shared table. The expectations below read "km" as factor 1000 in
// m; for example, negating it gives "factor -1000 m".
Mensura::Unit unit(const char* text) { return units().parse(text); }

// One sample of each kind, in the order of the tables below:
// B Boolean, I Integer, R Real, T Text, U unit, L Text List, V Real Vector, : range, ? empty.
const char kKinds[] = "BIRTULV:?";
// Order must match kKinds. Adding or moving a sample means updating every 9-character grid string
// and the names and codes arrays in the same order.
std::vector<any> samples() {
  return {any(true),
          any(6),
          any(2.5),
          any(std::string("a")),
          any(unit("km")),
          any(std::vector<std::string>{"a"}),
          any(std::vector<double>{1.0}),
          any(KUTA::RangeAll()),
          any()};
}

// Turns the anyTypeName of a value back into its kKinds letter, so a grid cell can be compared as
// one character.
char kindLetter(const any& v) {
  const std::string name = anyTypeName(v);
  static const struct {
    const char* name;
    char letter;
  } letters[] = {{"Boolean", 'B'},   {"Integer", 'I'},     {"Real", 'R'}, {"Text", 'T'},   {"Unit of Measurement", 'U'},
                 {"Text List", 'L'}, {"Real Vector", 'V'}, {":", ':'},    {"Unknown", '?'}};
  // Linear search over the nine names; the first exact match wins.
  for (const auto& l : letters) {
    if (name == l.name) return l.letter;
  }
  // '!' appears in no grid, so a value of any other kind fails whatever comparison it meets.
  return '!';
}

// The value as text; a thrown text appears as "throw <text>".
template <class F>
std::string outcome(F f) {
  // Only a thrown std::string becomes "throw <text>"; an exception of any other type leaves
  // outcome and fails the test.
  try {
    const any v = f();
    // A RangeAll result is written as ":" alone, without valueText.
    if (v.type() == typeid(KUTA::RangeAll)) return ":";
    return std::string(anyTypeName(v)) + " " + kutadump::valueText(v);
  } catch (const std::string& text) {
    return "throw " + text;
  }
}

// Checks each sample's kind name and value code in sample order. Text has code 5 while the unit
// has 4, and the range and the empty value share code 0.
TEST(ConstValue, KindNamesAndValueCodes) {
  const std::vector<any> v = samples();
  const char* names[] = {"Boolean",   "Integer",     "Real", "Text",   "Unit of Measurement",
                         "Text List", "Real Vector", ":",    "Unknown"};
  const unsigned codes[] = {1, 2, 3, 5, 4, 6, 7, 0, 0};
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_STREQ(names[i], anyTypeName(v[i]));
    EXPECT_EQ(codes[i], KUTA::anyValueCode(v[i])) << names[i];
  }
  // A float is none of the nine kinds, so it is named "Unknown" and gets code 0, like the empty
  // value.
  EXPECT_STREQ("Unknown", anyTypeName(any(1.5f)));
  EXPECT_EQ(0u, KUTA::anyValueCode(any(1.5f)));
}

// Common kind of anyPromote for each pair of sample kinds (left in rows, right in
// columns); '-' where there is none and the result is 2.
TEST(ConstValue, PromotionOverEveryPairOfKinds) {
  // The grid is symmetric. Boolean meets Integer as Integer and Real as Real, and Integer or Real
  // meets a unit as a unit. Boolean with a unit, and every cross pair among the other kinds, has
  // no common kind.
  const char* expected[] = {
      //  BIRTULV:?
      "BIR------",  // B
      "IIR-U----",  // I
      "RRR-U----",  // R
      "---T-----",  // T
      "-UU-U----",  // U
      "-----L---",  // L
      "------V--",  // V
      "-------:-",  // :
      "--------?",  // ?
  };
  const std::vector<any> v = samples();
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      // l and r start as marker texts, so a refused promotion (result 2) can be shown to have left
      // both untouched.
      any l(std::string("left")), r(std::string("right"));
      // anyPromote writes both values, converted to their common kind, into l and r and returns 0,
      // or returns 2 when there is no common kind.
      const int result = KUTA::anyPromote(l, r, v[i], v[j]);
      const char want = expected[i][j];
      SCOPED_TRACE(std::string(1, kKinds[i]) + " with " + kKinds[j]);
      if (want == '-') {
        EXPECT_EQ(2, result);
        EXPECT_EQ("\"left\"", kutadump::valueText(l));
        EXPECT_EQ("\"right\"", kutadump::valueText(r));
      } else {
        EXPECT_EQ(0, result);
        // On success both outputs must carry the common kind, not just one of them.
        EXPECT_EQ(want, kindLetter(l));
        EXPECT_EQ(want, kindLetter(r));
      }
    }
  }
}

// Traces three promotions. true with 5 leaves l as Integer 1. 2.5 with false leaves r as Real 0.0.
// 3 with m turns the number into a dimensionless unit of factor 3, while m keeps its factor 1.
TEST(ConstValue, PromotedValues) {
  any l, r;
  ASSERT_EQ(0, KUTA::anyPromote(l, r, any(true), any(5)));
  EXPECT_EQ("1", kutadump::valueText(l));
  ASSERT_EQ(0, KUTA::anyPromote(l, r, any(2.5), any(false)));
  EXPECT_EQ("0.0", kutadump::valueText(r));
  ASSERT_EQ(0, KUTA::anyPromote(l, r, any(3), any(unit("m"))));
  EXPECT_EQ("unit \"\" factor 3 dimensionless", kutadump::valueText(l));
  EXPECT_EQ("unit \"m\" factor 1 m", kutadump::valueText(r));
}

// Every binary operator over every pair of kinds: the result kind, or P for the operator's
// promotion message and K for its kind message. The samples are true, 6, 2.5, "a", km,
// ["a"], [1.0], ':' and the empty value.
struct OperatorCase {
  // Operator symbol, printed in the trace only.
  const char* name;
  any (*op)(const any&, const any&);
  // Message expected when the two kinds have no common kind (grid letter P).
  const char* promotionMessage;
  // Message expected when the kinds promote but the operator refuses the promoted kind (grid
  // letter K), as for two Booleans. For '+' it differs from the promotion message.
  const char* kindMessage;
  // Nine rows, one per left kind; each row has nine letters, one per right kind.
  const char* grid[9];
};

// Text is K for every operator except '+', whose Text result T shows that two texts add. In the
// '/' grid, true / 6 is R because 1/6 is not a whole number, while 6 / true is I.
const OperatorCase kOperators[] = {
    {"+",
     KUTA::anyAdd,
     "invalid arguments for '+' operator",
     "invalid arguments",
     {"KIRPPPPPP", "IIRPUPPPP", "RRRPUPPPP", "PPPTPPPPP", "PUUPUPPPP", "PPPPPKPPP", "PPPPPPKPP", "PPPPPPPKP",
      "PPPPPPPPK"}},
    {"-",
     KUTA::anySubtract,
     "invalid arguments for '-' operator",
     "invalid arguments for '-' operator",
     {"KIRPPPPPP", "IIRPUPPPP", "RRRPUPPPP", "PPPKPPPPP", "PUUPUPPPP", "PPPPPKPPP", "PPPPPPKPP", "PPPPPPPKP",
      "PPPPPPPPK"}},
    {"*",
     KUTA::anyMultiply,
     "invalid arguments for '*' operator",
     "invalid arguments for '*' operator",
     {"KIRPPPPPP", "IIRPUPPPP", "RRRPUPPPP", "PPPKPPPPP", "PUUPUPPPP", "PPPPPKPPP", "PPPPPPKPP", "PPPPPPPKP",
      "PPPPPPPPK"}},
    // 6 / 6 and 6 / true are exact Integer quotients, true / 6 is not.
    {"/",
     KUTA::anyDivide,
     "invalid arguments",
     "invalid arguments",
     {"KRRPPPPPP", "IIRPUPPPP", "RRRPUPPPP", "PPPKPPPPP", "PUUPUPPPP", "PPPPPKPPP", "PPPPPPKPP", "PPPPPPPKP",
      "PPPPPPPPK"}},
    // An Integer power is Real.
    {"^",
     KUTA::anyPower,
     "invalid arguments",
     "invalid arguments",
     {"KRRPPPPPP", "RRRPUPPPP", "RRRPUPPPP", "PPPKPPPPP", "PUUPUPPPP", "PPPPPKPPP", "PPPPPPKPP", "PPPPPPPKP",
      "PPPPPPPPK"}},
};

// A returned value must match the grid letter through kindLetter. A thrown text is accepted only
// where the grid says P or K, and it must carry that operator's exact message. A cell of P or K
// that returns a value fails, because no value has letter P or K.
TEST(ConstValue, OperatorsOverEveryPairOfKinds) {
  const std::vector<any> v = samples();
  for (const OperatorCase& c : kOperators) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (std::size_t j = 0; j < v.size(); ++j) {
        SCOPED_TRACE(std::string(1, kKinds[i]) + " " + c.name + " " + kKinds[j]);
        const char want = c.grid[i][j];
        try {
          const any result = c.op(v[i], v[j]);
          // If the grid expects a throw but the operator returns, the letter comparison here
          // fails.
          EXPECT_EQ(want, kindLetter(result));
        } catch (const std::string& text) {
          if (want == 'P') {
            EXPECT_EQ(c.promotionMessage, text);
          } else if (want == 'K') {
            EXPECT_EQ(c.kindMessage, text);
          } else {
            // A throw where the grid names a result kind is always a failure.
            ADD_FAILURE() << "threw " << text;
          }
        }
      }
    }
  }
}

// Functions of one value over every kind: R for a Real result, I for an Integer, U for a
// unit, and F for "invalid function argument".
TEST(ConstValue, FunctionsOverEveryKind) {
  // node is a parse-node code; grid gives the expected letter per sample kind. Boolean is F
  // everywhere, even though Boolean promotes to Integer in arithmetic.
  struct Row {
    int node;
    const char* grid;  // over BIRTULV:?
  } const rows[] = {
      {KUTA::NODE_SQRT, "FRRFUFFFF"}, {KUTA::NODE_SIN, "FRRFFFFFF"},  {KUTA::NODE_COS, "FRRFFFFFF"},
      {KUTA::NODE_TAN, "FRRFFFFFF"},  {KUTA::NODE_ASIN, "FRRFFFFFF"}, {KUTA::NODE_ACOS, "FRRFFFFFF"},
      {KUTA::NODE_ATAN, "FRRFFFFFF"}, {KUTA::NODE_EXP, "FRRFFFFFF"},  {KUTA::NODE_LN, "FRRFFFFFF"},
      {KUTA::NODE_LOG, "FRRFFFFFF"},  {KUTA::NODE_TANH, "FRRFFFFFF"}, {KUTA::NODE_COSH, "FRRFFFFFF"},
      {KUTA::NODE_SINH, "FRRFFFFFF"}, {KUTA::NODE_COTH, "FRRFFFFFF"}, {KUTA::NODE_ABS, "FIRFFFFFF"},
  };
  const std::vector<any> v = samples();
  for (const Row& row : rows) {
    // anyFunctionOfNode maps a node code to its one-argument function. ASSERT_NE ends the test at
    // the first code that has none, before any call through a null pointer.
    KUTA::AnyFunction f = KUTA::anyFunctionOfNode(row.node);
    ASSERT_NE(nullptr, f) << row.node;
    for (std::size_t i = 0; i < v.size(); ++i) {
      SCOPED_TRACE(std::to_string(row.node) + " of " + kKinds[i]);
      try {
        // f either returns, and its kind letter must match, or throws a text, and then the cell
        // must be F.
        EXPECT_EQ(row.grid[i], kindLetter(f(v[i])));
      } catch (const std::string& text) {
        EXPECT_EQ('F', row.grid[i]);
        EXPECT_EQ("invalid function argument", text);
      }
    }
  }
  // Sign and diff node codes have no function here, so callers get null.
  EXPECT_EQ(nullptr, KUTA::anyFunctionOfNode(KUTA::NODE_SIGN));
  EXPECT_EQ(nullptr, KUTA::anyFunctionOfNode(KUTA::NODE_DIFF));
}

// Results are compared with EXPECT_EQ, so each must equal the std:: function bit for bit, with
// Integer arguments taken as double. ln(0) gives -inf, coth(0) gives +inf, and log is base 10, so
// log(1000) is 3.
TEST(ConstValue, FunctionValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    KUTA::AnyFunction f;
    any x;
    double want;
  } const cases[] = {
      {KUTA::anySin, any(0), 0.0},
      {KUTA::anySin, any(1.0), std::sin(1.0)},
      {KUTA::anyCos, any(0), 1.0},
      {KUTA::anyTan, any(1), std::tan(1.0)},
      {KUTA::anyAsin, any(1), std::asin(1.0)},
      {KUTA::anyAcos, any(0.5), std::acos(0.5)},
      {KUTA::anyAtan, any(1), std::atan(1.0)},
      {KUTA::anyExp, any(1), std::exp(1.0)},
      {KUTA::anyLn, any(0), -inf},
      {KUTA::anyLog, any(1000), 3.0},
      {KUTA::anyTanh, any(1), std::tanh(1.0)},
      {KUTA::anyCosh, any(1), std::cosh(1.0)},
      {KUTA::anySinh, any(1), std::sinh(1.0)},
      {KUTA::anyCoth, any(0), inf},
      {KUTA::anyCoth, any(1), 1.0 / std::tanh(1.0)},
      {KUTA::anyCoth, any(1.0), 1.0 / std::tanh(1.0)},
      {KUTA::anySqrt, any(4), 2.0},
      {KUTA::anyAbs, any(-2.5), 2.5},
  };
  for (const Case& c : cases) {
    const any v = c.f(c.x);
    // Every result here is a Real, even for an Integer argument such as sqrt(4).
    ASSERT_EQ(typeid(double), v.type());
    EXPECT_EQ(c.want, boost::any_cast<double>(v)) << kutadump::valueText(c.x);
  }
  // Out-of-domain arguments give NaN instead of a thrown text.
  EXPECT_TRUE(std::isnan(boost::any_cast<double>(KUTA::anySqrt(any(-1)))));
  EXPECT_TRUE(std::isnan(boost::any_cast<double>(KUTA::anyAsin(any(2.0)))));
  EXPECT_EQ("Integer 3", outcome([] { return KUTA::anyAbs(any(-3)); }));
  // abs(INT_MIN) would be 2147483648, one past INT_MAX, so it throws instead of wrapping.
  EXPECT_EQ("throw integer overflow", outcome([] { return KUTA::anyAbs(any(INT_MIN)); }));
  // The square root of a unit is its power 0.5.
  const any root = KUTA::anySqrt(any(unit("m^2")));
  // The result holds a Unit by value; any_cast to a const reference reads it without copying the
  // any.
  const Mensura::Unit& u = boost::any_cast<const Mensura::Unit&>(root);
  EXPECT_EQ(1.0, u.getExponent(0));
  EXPECT_EQ(1.0, u.getFactor());
  EXPECT_EQ("m^2^0.5", u.getName());
}

TEST(ConstValue, NegateOverEveryKind) {
  // The message is built from the kind name, so the range reads "a :" and the empty value reads "a
  // Unknown". A unit negates by negating its factor.
  const char* expected[] = {"throw cannot apply '-' to a Boolean",
                            "Integer -6",
                            "Real -2.5",
                            "throw cannot apply '-' to a Text",
                            "Unit of Measurement unit \"km\" factor -1000 m",
                            "throw cannot apply '-' to a Text List",
                            "throw cannot apply '-' to a Real Vector",
                            "throw cannot apply '-' to a :",
                            "throw cannot apply '-' to a Unknown"};
  const std::vector<any> v = samples();
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(expected[i], outcome([&] { return KUTA::anyNegate(v[i]); }));
  }
  // -INT_MAX fits in int, but -INT_MIN does not and throws.
  EXPECT_EQ("Integer -2147483647", outcome([] { return KUTA::anyNegate(any(INT_MAX)); }));
  EXPECT_EQ("throw integer overflow", outcome([] { return KUTA::anyNegate(any(INT_MIN)); }));
}

// Values of the operators, including the integer edge cases that must not wrap or trap.
TEST(ConstValue, OperatorValues) {
  using Op = any (*)(const any&, const any&);
  // want is the outcome() text of op(l, r).
  struct Case {
    Op op;
    any l;
    any r;
    const char* want;
  } const cases[] = {
      {KUTA::anyAdd, any(std::string("a")), any(std::string("b")), "Text \"ab\""},
      {KUTA::anyAdd, any(true), any(1), "Integer 2"},
      {KUTA::anyMultiply, any(true), any(2.5), "Real 2.5"},
      {KUTA::anyAdd, any(1), any(2.5), "Real 3.5"},
      {KUTA::anySubtract, any(7), any(10), "Integer -3"},
      {KUTA::anyMultiply, any(6), any(7), "Integer 42"},
      {KUTA::anyDivide, any(7), any(2), "Real 3.5"},
      {KUTA::anyDivide, any(8), any(4), "Integer 2"},
      {KUTA::anyDivide, any(-7), any(7), "Integer -1"},
      {KUTA::anyDivide, any(1.0), any(0), "Real inf"},
      {KUTA::anyPower, any(2), any(3), "Real 8.0"},
      {KUTA::anyPower, any(2), any(-1), "Real 0.5"},
      {KUTA::anyAdd, any(INT_MAX), any(1), "throw integer overflow"},
      {KUTA::anyAdd, any(INT_MIN), any(-1), "throw integer overflow"},
      {KUTA::anyAdd, any(INT_MAX), any(-1), "Integer 2147483646"},
      {KUTA::anySubtract, any(INT_MIN), any(1), "throw integer overflow"},
      {KUTA::anySubtract, any(0), any(INT_MIN), "throw integer overflow"},
      {KUTA::anyMultiply, any(65536), any(32768), "throw integer overflow"},
      {KUTA::anyMultiply, any(-65536), any(32768), "Integer -2147483648"},
      {KUTA::anyDivide, any(1), any(0), "throw integer division by zero"},
      {KUTA::anyDivide, any(0), any(0), "throw integer division by zero"},
      {KUTA::anyDivide, any(1), any(false), "throw integer division by zero"},
      {KUTA::anyDivide, any(INT_MIN), any(-1), "throw integer overflow"},
      {KUTA::anyDivide, any(INT_MIN), any(1), "Integer -2147483648"},
      // Two units meet with their factors; a number meets a unit as a dimensionless unit.
      {KUTA::anySubtract, any(unit("km")), any(unit("m")), "Unit of Measurement unit \"km\" factor 999 m"},
      {KUTA::anySubtract, any(unit("km")), any(unit("s")), "Unit of Measurement unit \"km\" factor 999 m"},
      {KUTA::anyAdd, any(unit("m")), any(unit("km")), "Unit of Measurement unit \"m\" factor 1001 m"},
      {KUTA::anyMultiply, any(2), any(unit("m")), "Unit of Measurement unit \"m\" factor 2 m"},
      {KUTA::anyAdd, any(2), any(unit("m")), "Unit of Measurement unit \"\" factor 3 dimensionless"},
      {KUTA::anyAdd, any(0.0), any(unit("m")), "Unit of Measurement unit \"\" factor 1 dimensionless"},
      {KUTA::anyDivide, any(unit("m")), any(unit("s")), "Unit of Measurement unit \"m/s\" factor 1 m/s"},
      {KUTA::anyPower, any(unit("m")), any(3), "Unit of Measurement unit \"m^3\" factor 1 m^3"},
      {KUTA::anyPower, any(unit("m")), any(unit("km")), "Unit of Measurement unit \"m^1000\" factor 1 m^1000"},
  };
  // The lambda captures c by reference; outcome calls it at once, inside its try block.
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, outcome([&] { return c.op(c.l, c.r); }))
        << kutadump::valueText(c.l) << " with " << kutadump::valueText(c.r);
  }
}

// "furlong" must fail to parse in this table, which the ASSERT checks. Adding a valid unit to it,
// or subtracting a number from it, must carry the same error text into the result.
TEST(ConstValue, UnitSumKeepsAnError) {
  const Mensura::Unit bad = unit("furlong");
  ASSERT_FALSE(bad.isValid());
  const any sum = KUTA::anyAdd(any(unit("m")), any(bad));
  EXPECT_EQ(bad.getError(), boost::any_cast<const Mensura::Unit&>(sum).getError());
  const any difference = KUTA::anySubtract(any(bad), any(1));
  EXPECT_EQ(bad.getError(), boost::any_cast<const Mensura::Unit&>(difference).getError());
}

// Result of anyAssign for each destination kind (rows) and source kind (columns).
TEST(ConstValue, AssignOverEveryPairOfKinds) {
  // 0 stores the source unchanged, 1 stores it after a narrowing conversion (Real or Integer into
  // Integer or Boolean), and 2 refuses. A Text destination takes a unit, a unit takes an Integer
  // or Real, and a Text List takes a Text.
  const char* expected[] = {
      //  BIRTULV:?
      "011222222",  // B
      "001222222",  // I
      "000222222",  // R
      "222002222",  // T
      "200202222",  // U
      "222020222",  // L
      "222222022",  // V
      "222222202",  // :
      "222222220",  // ?
  };
  const std::vector<any> v = samples();
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      SCOPED_TRACE(std::string(1, kKinds[i]) + " = " + kKinds[j]);
      // Copied so each cell starts from a fresh sample of the destination kind.
      any destination = v[i];
      const int result = KUTA::anyAssign(destination, v[j]);
      EXPECT_EQ(expected[i][j] - '0', result);
      // The destination keeps its kind; when refused, also its value.
      EXPECT_EQ(kKinds[i], kindLetter(destination));
      if (result == 2) {
        EXPECT_EQ(kutadump::valueText(v[i]), kutadump::valueText(destination));
      }
    }
  }
}

// Real to Integer truncates toward zero (2.9 to 2, -2.9 to -2). 2147483648.0, -1e300 and NaN all
// become INT_MIN. A number becomes Boolean true when nonzero, and NaN counts as nonzero. A Text
// List assigned a Text becomes a one-element list that replaces the old one, and a unit assigned a
// number becomes dimensionless.
TEST(ConstValue, AssignedValues) {
  struct Case {
    any destination;
    any source;
    int result;
    const char* want;
  } const cases[] = {
      {any(0), any(2.9), 1, "2"},
      {any(0), any(-2.9), 1, "-2"},
      {any(0), any(2147483647.5), 1, "2147483647"},
      {any(0), any(-2147483648.9), 1, "-2147483648"},
      {any(0), any(2147483648.0), 1, "-2147483648"},
      {any(0), any(-1e300), 1, "-2147483648"},
      {any(0), any(std::nan("")), 1, "-2147483648"},
      {any(0), any(true), 0, "1"},
      {any(true), any(0), 1, "false"},
      {any(false), any(-3), 1, "true"},
      {any(false), any(std::nan("")), 1, "true"},
      {any(false), any(0.0), 1, "false"},
      {any(0.0), any(true), 0, "1.0"},
      {any(0.0), any(7), 0, "7.0"},
      {any(std::string()), any(unit("kJ/kmol")), 0, "\"kJ/kmol\""},
      {any(std::vector<std::string>{"x", "y"}), any(std::string("z")), 0, "[ \"z\" ]"},
      {any(unit("m")), any(3), 0, "unit \"\" factor 3 dimensionless"},
      {any(unit("m")), any(0.25), 0, "unit \"\" factor 0.25 dimensionless"},
      {any(std::vector<double>{1.0}), any(std::vector<double>{2.0, 3.0}), 0, "[ 2 3 ]"},
  };
  for (const Case& c : cases) {
    any destination = c.destination;
    // Both checks print the source, since it is what varies between cases.
    EXPECT_EQ(c.result, KUTA::anyAssign(destination, c.source)) << kutadump::valueText(c.source);
    EXPECT_EQ(c.want, kutadump::valueText(destination)) << kutadump::valueText(c.source);
  }
}

}  // namespace
