// Steady states of large models through the simulation task and sundials.so: cooled tanks in
// series from a far start, which the plug-in solves block by block, against the same from the
// Defaults, and a long chain that ends in a block without a root against the same chain with
// one (10^4 to 10^5 equations); the block path costs what its blocks cost. The same for a
// packed bed of 4-equation cells, with and without an if in each cell, from a far start and
// with one cell without a root at 80 % of the bed: each against the bed from the Defaults, and
// the far start's growth from 10^4 equations (the block path linear in the model's size).
// A reactor train whose coolers switch on above a temperature on the way to the root, a
// countercurrent exchanger of one strongly connected block with nested boiling ifs (also from a
// far start), and a gas line whose compressors an if switches, at 10^4, 3x10^4 and 10^5
// equations from their Defaults, and loops whose inert has no way out (no root) at 10 to 600
// cells. A return main written from its end and from its start at 10^4 to 10^5 equations (the
// structural check linear in the model's size in either order). The pipeline without a root
// (a valve that holds on neither branch, a drop whose square is -1) at 10^4 and 10^5 equations
// against its Defaults solve.
// Four families from their Defaults and from a far start at 10^4, 3x10^4 and 10^5 equations:
// the packed bed, heated tanks whose heaters saturated controllers drive (nested ifs on the
// tank's own temperature), a pipeline whose friction factor an if on the Reynolds number
// chooses, and a line of tanks whose ifs read other tanks' temperatures; the far start against
// the Defaults, each start's growth from 10^4 to 10^5 equations, and each case's counts with
// whether the block path was taken.
//
// The steady state of the 1-D Bratu problem
//   u(i-1) - 2 u(i) + u(i+1) + lambda h^2 exp(u(i)) = 0,  i = 1..N,  u(0) = u(N+1) = 0,
// h = 1/(N+1), lambda = 1, from u = 0: once as a model (array variable, for equation) solved by
// the simulation task through sundials.so, once by KINSOL called directly on the same
// equations with an analytic Jacobian factorised by UMFPACK. Both run KINSOL's line search with
// a new Jacobian at every iteration and the same tolerances; the linear solver KINSOL sees is
// in both the same shell that hands each solve to a factorisation of the kept Jacobian.
//
// A run prints the time ratio task / direct, with the FlowSheet resident in memory during the
// direct runs and without it (direct_alone), and, for each side, the shares of residual
// evaluation, Jacobian evaluation and factorisation with solve in one solve. Both sides make
// their symbolic analysis anew in every run.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"
#include "case_processes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>
#include <suitesparse/umfpack.h>

#include <unistd.h>

#include "core/comm.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "plugins/common/sundials_common.h"
#include "solver/dense_matrix.h"
#include "solver/nla.h"
#include "solver/nla_solver.h"
#include "solver/solver_drivers.h"
#include "solver/sparse_matrix_direct.h"
#include "tasks/simulate.h"
#include "tests/plugins/steady_chain_models.h"

#include "ratio_reporter.h"

namespace {

const double kTolerance = 1e-10;
const std::vector<int> kSizes = {1000, 10000};

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- The task -------------------------------------------------------------------------------

std::string bratuModel(int n) {
  std::ostringstream m;
  m << "FlowSheet Bratu\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "    NLASolver(File = \"sundials\", RelativeAccuracy = "
    << kTolerance << ", AbsoluteAccuracy = " << kTolerance
    << ", MaxIterations = 100);\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << n
    << ");\n"
       "    lambda as Real (Default = 1);\n"
       "  VARIABLES\n"
       "    u(N) as Real;\n"
       "  EQUATIONS\n"
       "    -2*u(1) + u(2) + lambda*exp(u(1))/(N+1)^2 = 0;\n"
       "    for i in 2:N-1\n"
       "      u(i-1) - 2*u(i) + u(i+1) + lambda*exp(u(i))/(N+1)^2 = 0;\n"
       "    end\n"
       "    u(N-1) - 2*u(N) + lambda*exp(u(N))/(N+1)^2 = 0;\n"
       "  GUESS\n"
       "    u = 0;\n"
       "end\n";
  return m.str();
}

// Cooled stirred tanks in series, five equations a tank (the mole and energy balances, the
// rate, the product and the jacket duty): from the Defaults (350 K, 500 mol/m^3) the whole
// system solves at once; from the far start (700 K, 1500 mol/m^3, inside the bounds) the
// iteration over the whole system fails and the plug-in solves it block by block, a tank at a
// time.
std::string tanksModel(int equations, bool far) {
  std::ostringstream m;
  m << "FlowSheet Tanks\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << equations / 5
    << ");\n"
       "    V as Real (Default = 0.1);\n"
       "    q as Real (Default = 0.0016666666666666668);\n"
       "    CAf as Real (Default = 1000);\n"
       "    Tf as Real (Default = 350);\n"
       "    Tc as Real (Default = 300);\n"
       "    k0 as Real (Default = 1.2e9);\n"
       "    EoR as Real (Default = 8750);\n"
       "    dH as Real (Default = -2e5);\n"
       "    rhocp as Real (Default = 4e6);\n"
       "    UA as Real (Default = 6666.666666666667);\n"
       "  VARIABLES\n"
       "    CA(N) as Real (Default = 500, Lower = 0, Upper = 10000);\n"
       "    T(N) as Real (Default = 350, Lower = 250, Upper = 800);\n"
       "    r(N) as Real (Default = 1, Lower = 0, Upper = 10000);\n"
       "    CB(N) as Real (Default = 1, Lower = 0, Upper = 10000);\n"
       "    Qj(N) as Real (Default = 1, Lower = -1e8, Upper = 1e8);\n"
       "  EQUATIONS\n"
       "    q*(CAf - CA(1)) = V*r(1);\n"
       "    rhocp*q*(T(1) - Tf) = -dH*V*r(1) - Qj(1);\n"
       "    for i in 2:N\n"
       "      q*(CA(i-1) - CA(i)) = V*r(i);\n"
       "      rhocp*q*(T(i) - T(i-1)) = -dH*V*r(i) - Qj(i);\n"
       "    end\n"
       "    r = k0*exp(-EoR/T)*CA;\n"
       "    CB = CAf - CA;\n"
       "    Qj = UA*(T - Tc);\n";
  if (far)
    m << "  GUESS\n"
         "    T = 700;\n"
         "    CA = 1500;\n";
  m << "end\n";
  return m.str();
}

// The chain x(1) = 1, x(i) = x(i-1)/2 + 1 from x = 1000; with a root it ends in the same
// equation, without one in x(N)^2 + x(N-1)^2 + 1 = 0, a block after all the others. The whole
// iteration solves the chain with a root at once and fails on the other, which then fails block
// by block at its last block.
std::string chainModel(int equations, bool root) {
  std::ostringstream m;
  m << "FlowSheet Chain\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << equations
    << ");\n"
       "  VARIABLES\n"
       "    x(N) as Real (Default = 1000);\n"
       "  EQUATIONS\n"
       "    x(1) = 1;\n"
       "    for i in 2:N-1\n"
       "      x(i) = 0.5*x(i-1) + 1;\n"
       "    end\n"
    << (root ? "    x(N) = 0.5*x(N-1) + 1;\n" : "    x(N)^2 + x(N-1)^2 + 1 = 0;\n") << "end\n";
  return m.str();
}

// A mixing return main, two equations a cell (its flow and its temperature after a side stream
// w at Tw mixes in), written from its end: the last cell's flow and temperature first, then for
// each cell from the first on its balances on the cell after it; or written from its start, the
// same equations in the order of the cells. Each cell's flow and temperature follow from the
// cell after it, so the structural check matches each variable to an equation down the whole
// chain. The time is that of the check and the solve from the Defaults.
std::string returnMainModel(int equations, bool fromEnd) {
  std::ostringstream m;
  m << "FlowSheet Ret\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << equations / 2
    << ");\n"
       "    w as Real (Default = 0.01);\n"
       "    Tw as Real (Default = 320);\n"
       "  VARIABLES\n"
       "    MR(N) as Real (Lower = 0, Upper = 1e6, Default = 30);\n"
       "    TR(N) as Real (Lower = 250, Upper = 400, Default = 320);\n"
       "  EQUATIONS\n";
  const char* last = "    MR(N) = 1;\n    TR(N)*MR(N) = 300;\n";
  if (fromEnd) m << last;
  m << "    for i in 1:(N-1)\n"
       "      MR(i) = MR(i+1) + w;\n"
       "      MR(i)*TR(i) = MR(i+1)*TR(i+1) + w*Tw;\n"
       "    end\n";
  if (!fromEnd) m << last;
  m << "end\n";
  return m.str();
}

// A packed bed of cells in series, four equations a cell: the concentration balance, the rate,
// the energy balance with the wall's cooling, and the pressure drop, which grows with the gas
// velocity and so with T (with an if in each cell: above the coolant's temperature, else at
// it). From the Defaults the whole system solves at once; from the far start (700 K,
// 1500 mol/m^3, inside the bounds) the iteration over the whole system fails and the plug-in
// solves it block by block, a cell's balances and rate, then its pressure. Without a root, the
// pressure drop of the cell at 80 % of the bed is (P(k-1) - P(k))^2 + 1 = 0: the whole system
// fails from the Defaults, then the blocks at that cell. The unknowns and equations are
// numbered so that the first greedy matching leaves every cell's mass balance without an
// unknown (each energy balance takes its rate, each rate equation its concentration).
std::string packedBedModel(int equations, bool far, bool withIf, bool root) {
  const int n = equations / 4;
  const int k = 8 * n / 10;
  std::ostringstream m;
  m << "FlowSheet Bed\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << n
    << ");\n"
       "    V as Real (Default = 0.1);\n"
       "    q as Real (Default = 0.0016666666666666668);\n"
       "    CAf as Real (Default = 1000);\n"
       "    Tf as Real (Default = 350);\n"
       "    Tc as Real (Default = 300);\n"
       "    P0 as Real (Default = 200000);\n"
       "    K as Real (Default = 0.0001);\n"
       "    k0 as Real (Default = 1.2e9);\n"
       "    EoR as Real (Default = 8750);\n"
       "    dH as Real (Default = -2e5);\n"
       "    rhocp as Real (Default = 4e6);\n"
       "    UA as Real (Default = 6666.666666666667);\n"
       "  VARIABLES\n"
       "    C(N) as Real (Default = 500, Lower = 0, Upper = 10000);\n"
       "    P(N) as Real (Default = 200000, Lower = 0, Upper = 1e7);\n"
       "    r(N) as Real (Default = 1, Lower = 0, Upper = 10000);\n"
       "    T(N) as Real (Default = 350, Lower = 250, Upper = 800);\n"
       "  EQUATIONS\n"
       "    rhocp*q*(T(1) - Tf) = -dH*V*r(1) - UA*(T(1) - Tc);\n"
       "    for i in 2:N\n"
       "      rhocp*q*(T(i) - T(i-1)) = -dH*V*r(i) - UA*(T(i) - Tc);\n"
       "    end\n"
       "    r = k0*exp(-EoR/T)*C;\n"
       "    q*(CAf - C(1)) = V*r(1);\n"
       "    for i in 2:N\n"
       "      q*(C(i-1) - C(i)) = V*r(i);\n"
       "    end\n";
  // The pressure drops of the cells from first to last, P(0) being P0.
  auto drops = [&](int first, int last) {
    const std::string before = first == 1 ? "P0" : "P(i-1)";
    m << "    for i in " << first << ":" << last << "\n";
    if (withIf)
      m << "      if T(i) > Tc then\n"
           "        "
        << before
        << " - P(i) = K*T(i);\n"
           "      else\n"
           "        "
        << before
        << " - P(i) = K*Tc;\n"
           "      end\n";
    else
      m << "      " << before << " - P(i) = K*T(i);\n";
    m << "    end\n";
  };
  drops(1, 1);
  if (root) {
    drops(2, n);
  } else {
    drops(2, k - 1);
    m << "    (P(" << k - 1 << ") - P(" << k << "))^2 + 1 = 0;\n";
    drops(k + 1, n);
  }
  if (far)
    m << "  GUESS\n"
         "    T = 700;\n"
         "    C = 1500;\n";
  m << "end\n";
  return m.str();
}

// A chain of heated tanks, three equations a tank: the energy balance with the loss to
// ambient and by evaporation (an Antoine-like exponential in T), the heater's duty, and a
// proportional controller on the tank's own temperature saturated at both ends by a nested if
// (off above the set point, full below the band). From the far start (900 K, heaters full) the
// iteration over the whole system creeps for some 60 iterations before it converges.
std::string heatedTanksModel(int equations, bool far) {
  std::ostringstream m;
  m << "FlowSheet Heated\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << equations / 3
    << ");\n"
       "    F as Real (Default = 0.5);\n"
       "    cp as Real (Default = 4000);\n"
       "    UA as Real (Default = 500);\n"
       "    Ta as Real (Default = 290);\n"
       "    Tin as Real (Default = 300);\n"
       "    Tset as Real (Default = 330);\n"
       "    Kc as Real (Default = 0.1);\n"
       "    Qmax as Real (Default = 20000);\n"
       "    kv as Real (Default = 1e-5);\n"
       "    Lv as Real (Default = 2.3e6);\n"
       "  VARIABLES\n"
       "    T(N) as Real (Default = 320, Lower = 200, Upper = 1000);\n"
       "    u(N) as Real (Default = 0.5, Lower = 0, Upper = 1);\n"
       "    Q(N) as Real (Default = 10000, Lower = 0, Upper = 1e6);\n"
       "  EQUATIONS\n"
       "    F*cp*(T(1) - Tin) = Q(1) - UA*(T(1) - Ta) - Lv*kv*exp(20 - 5000/T(1));\n"
       "    for i in 2:N\n"
       "      F*cp*(T(i) - T(i-1)) = Q(i) - UA*(T(i) - Ta) - Lv*kv*exp(20 - 5000/T(i));\n"
       "    end\n"
       "    for i in 1:N\n"
       "      if T(i) > Tset then\n"
       "        u(i) = 0;\n"
       "      else\n"
       "        if T(i) < Tset - 1/Kc then\n"
       "          u(i) = 1;\n"
       "        else\n"
       "          u(i) = Kc*(Tset - T(i));\n"
       "        end\n"
       "      end\n"
       "    end\n"
       "    Q = Qmax*u;\n";
  if (far)
    m << "  GUESS\n"
         "    T = 900;\n"
         "    u = 1;\n"
         "    Q = 1e5;\n";
  m << "end\n";
  return m.str();
}

// A countercurrent exchanger in cells, four equations a cell, one strongly connected block: hot
// oil (mcph 1.2e5 W/K) one way, water (10 kg/s) the other, the water's temperature from its
// enthalpy by nested ifs (liquid, boiling at 453 K, vapour), UA 4e5 W/K spread over the cells.
// From the Defaults (oil at 600 K, water liquid at its inlet enthalpy) and from a far start
// (oil at 300 K, water vapour). With its vapour fraction, five equations a cell: x in [0, 1], 0
// in the liquid, an if of its own, raising the heat transfer to UA (1 + x) as the water boils;
// kept non-negative, it is 0 at the root in every liquid cell and small in the cells at the
// boiling front.
std::string exchangerModel(int equations, bool far, bool fraction = false) {
  std::ostringstream m;
  m << "FlowSheet Exchanger\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << equations / (fraction ? 5 : 4)
    << ");\n"
       "    mcph as Real (Default = 1.2e5);\n"
       "    mw as Real (Default = 10);\n"
       "    UA as Real (Default = 4e5);\n"
       "    Thin as Real (Default = 600);\n"
       "    hin as Real (Default = 4e5);\n"
       "    cpl as Real (Default = 4200);\n"
       "    cpv as Real (Default = 2000);\n"
       "    Tsat as Real (Default = 453);\n"
       "    hl as Real (Default = 755370);\n"
       "    hv as Real (Default = 2755370);\n"
       "  VARIABLES\n"
       "    Th(N) as Real (Default = 600, Lower = 200, Upper = 1000);\n"
       "    h(N) as Real (Default = 4e5, Lower = 0, Upper = 1e7);\n"
       "    Tw(N) as Real (Default = 400, Lower = 200, Upper = 1000);\n"
       "    Q(N) as Real (Default = 10, Lower = -1e9, Upper = 1e9);\n"
    << (fraction ? "    x(N) as Real (Default = 0, Lower = 0, Upper = 1);\n" : "")
    << "  EQUATIONS\n"
       "    mcph*(Thin - Th(1)) = Q(1);\n"
       "    for i in 2:N\n"
       "      mcph*(Th(i-1) - Th(i)) = Q(i);\n"
       "    end\n"
       "    for i in 1:(N-1)\n"
       "      mw*(h(i) - h(i+1)) = Q(i);\n"
       "    end\n"
       "    mw*(h(N) - hin) = Q(N);\n"
       "    for i in 1:N\n"
    << (fraction ? "      Q(i) = UA/N*(1 + x(i))*(Th(i) - Tw(i));\n" : "      Q(i) = UA/N*(Th(i) - Tw(i));\n")
    << "      if h(i) < hl then\n"
       "        Tw(i) = 273.15 + h(i)/cpl;\n"
    << (fraction ? "        x(i) = 0;\n" : "")
    << "      else\n"
       "        if h(i) < hv then\n"
       "          Tw(i) = Tsat;\n"
    << (fraction ? "          x(i) = (h(i) - hl)/(hv - hl);\n" : "")
    << "        else\n"
       "          Tw(i) = Tsat + (h(i) - hv)/cpv;\n"
    << (fraction ? "          x(i) = 1;\n" : "")
    << "        end\n"
       "      end\n"
       "    end\n";
  if (far)
    m << "  GUESS\n"
         "    Th = 300;\n"
         "    h = 3e6;\n"
         "    Tw = 600;\n"
         "    Q = 1e6;\n";
  m << "end\n";
  return m.str();
}

// An oil pipeline in segments, five equations a segment: the oil cools towards the ground, its
// viscosity rises, the Reynolds number falls, and an if on it chooses the friction factor
// (laminar 64/Re below 2300, else Swamee and Jain's explicit form), which gives the pressure
// drop. The oil enters turbulent and leaves laminar. From the far start (900 K, a creeping
// flow) the iteration over the whole system fails. Without a root (from the Defaults), the
// segment at the given share of the line ends in a valve that holds on neither branch of its if
// (shut, its pressure equal to the one before, where the drop across it is below 10^5 Pa, else
// open with a drop of 2x10^5 Pa), or in a drop whose square is -1.
enum class PipeRoot { root, valve, square };

std::string pipelineModel(int equations, bool far, PipeRoot root = PipeRoot::root, double share = 0.5) {
  const int n = equations / 5;
  const int cut = std::max(2, static_cast<int>(share * n));
  std::ostringstream m;
  m << "FlowSheet Pipeline\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << n
    << ");\n"
       "    m as Real (Default = 20);\n"
       "    D as Real (Default = 0.3);\n"
       "    rho as Real (Default = 900);\n"
       "    L as Real (Default = 10);\n"
       "    eps as Real (Default = 4.5e-5);\n"
       "    cp as Real (Default = 2000);\n"
       "    UL as Real (Default = "
    << 2e5 / n
    << ");\n"
       "    Ta as Real (Default = 280);\n"
       "    Tin as Real (Default = 350);\n"
       "    mu0 as Real (Default = 0.01);\n"
       "    B as Real (Default = 3000);\n"
       "    T0 as Real (Default = 350);\n"
       "    P0 as Real (Default = 5e7);\n"
       "    pi as Real (Default = 3.141592653589793);\n"
       "  VARIABLES\n"
       "    T(N) as Real (Default = 330, Lower = 200, Upper = 1000);\n"
       "    mu(N) as Real (Default = 0.01, Lower = 1e-6, Upper = 100);\n"
       "    Re(N) as Real (Default = 5000, Lower = 1, Upper = 1e8);\n"
       "    f(N) as Real (Default = 0.03, Lower = 1e-4, Upper = 10);\n"
       "    P(N) as Real (Default = 4e7, Lower = 0, Upper = 1e9);\n"
       "  EQUATIONS\n"
       "    m*cp*(Tin - T(1)) = UL*(T(1) - Ta);\n"
       "    for i in 2:N\n"
       "      m*cp*(T(i-1) - T(i)) = UL*(T(i) - Ta);\n"
       "    end\n"
       "    mu = mu0*exp(B*(1/T - 1/T0));\n"
       "    Re = 4*m/(pi*D*mu);\n"
       "    for i in 1:N\n"
       "      if Re(i) < 2300 then\n"
       "        f(i) = 64/Re(i);\n"
       "      else\n"
       "        f(i) = 0.25*log(10)^2/log(eps/(3.7*D) + 5.74/Re(i)^0.9)^2;\n"
       "      end\n"
       "    end\n"
       "    P0 - P(1) = f(1)*L/D*8*m^2/(pi^2*rho*D^4);\n";
  auto drops = [&](int first, int last) {
    if (first > last) return;
    m << "    for i in " << first << ":" << (last == n ? std::string("N") : std::to_string(last)) << "\n"
      << "      P(i-1) - P(i) = f(i)*L/D*8*m^2/(pi^2*rho*D^4);\n"
         "    end\n";
  };
  if (root == PipeRoot::root) {
    drops(2, n);
  } else {
    drops(2, cut - 1);
    const std::string before = "P(" + std::to_string(cut - 1) + ")", after = "P(" + std::to_string(cut) + ")";
    if (root == PipeRoot::valve)
      m << "    if " << after << " > " << before << " - 1e5 then\n"
        << "      " << after << " = " << before << " - 2e5;\n"
        << "    else\n"
        << "      " << after << " = " << before << ";\n"
        << "    end\n";
    else
      m << "    ((" << before << " - " << after << ")/1e5)^2 + 1 = 0;\n";
    drops(cut + 1, n);
  }
  if (far)
    m << "  GUESS\n"
         "    T = 900;\n"
         "    mu = 50;\n"
         "    Re = 10;\n"
         "    f = 5;\n"
         "    P = 1000;\n";
  m << "end\n";
  return m.str();
}

// A line of heated tanks, three equations a tank, whose ifs read other tanks' temperatures:
// the heater of a tank runs high while the tank before it is below 400 K (and the first tank
// above 250 K, a nested if), low otherwise; its cooler runs while the tank after it is above
// 300 K. At the root every tank is between 300 and 400 K; the Defaults (500 K) select the
// other branches.
std::string readingTanksModel(int equations, bool far) {
  std::ostringstream m;
  m << "FlowSheet Line\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = "
    << equations / 3
    << ");\n"
       "    F as Real (Default = 0.5);\n"
       "    cp as Real (Default = 4000);\n"
       "    UA as Real (Default = 500);\n"
       "    Ta as Real (Default = 290);\n"
       "    Tin as Real (Default = 300);\n"
       "    Qhi as Real (Default = 20000);\n"
       "    Qlo as Real (Default = 4000);\n"
       "    Wmax as Real (Default = 3000);\n"
       "  VARIABLES\n"
       "    T(N) as Real (Default = 500, Lower = 200, Upper = 1000);\n"
       "    Q(N) as Real (Default = 1000, Lower = 0, Upper = 1e6);\n"
       "    W(N) as Real (Default = 1000, Lower = 0, Upper = 1e6);\n"
       "  EQUATIONS\n"
       "    F*cp*(T(1) - Tin) = Q(1) - W(1) - UA*(T(1) - Ta);\n"
       "    for i in 2:N\n"
       "      F*cp*(T(i) - T(i-1)) = Q(i) - W(i) - UA*(T(i) - Ta);\n"
       "    end\n"
       "    if T(2) < 400 then\n"
       "      Q(1) = Qhi;\n"
       "    else\n"
       "      Q(1) = Qlo;\n"
       "    end\n"
       "    for i in 2:N\n"
       "      if T(i-1) < 400 then\n"
       "        if T(1) > 250 then\n"
       "          Q(i) = Qhi;\n"
       "        else\n"
       "          Q(i) = Qlo;\n"
       "        end\n"
       "      else\n"
       "        Q(i) = Qlo;\n"
       "      end\n"
       "    end\n"
       "    for i in 1:N-1\n"
       "      if T(i+1) > 300 then\n"
       "        W(i) = Wmax;\n"
       "      else\n"
       "        W(i) = 0;\n"
       "      end\n"
       "    end\n"
       "    W(N) = Wmax;\n";
  if (far)
    m << "  GUESS\n"
         "    T = 900;\n"
         "    Q = 1e5;\n"
         "    W = 1e5;\n";
  m << "end\n";
  return m.str();
}

// A model file holding one FlowSheet in a folder of its own, and its expanded FlowSheet.
class SteadySheet {
public:
  // The first task expands the FlowSheet and builds its problem; the timed ones reuse it. It
  // must end as solves says.
  SteadySheet(const std::string& text, const char* name, bool solves = true) {
    char dir[] = "/tmp/steady_benchXXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    std::ofstream(dir_ + "/steady.ktl") << text;
    workspace_.reset(new KUTA::WorkSpace(dir_.c_str(), KUTA_PLUGIN_DIR));
    KUTA::File* file = workspace_->getFile("steady", false);
    KUTA::Model* model = file ? file->findModel(name) : nullptr;
    if (!model) std::abort();
    flowSheet_.reset(new KUTA::FlowSheet(model));
    std::ostringstream out;
    KUTA::Comm comm(out, 2);
    if (run(comm) == solves) {
      std::fprintf(stderr, "%s: the first task %s\n%s", name, solves ? "failed" : "solved", out.str().c_str());
      std::abort();
    }
    first_ = out.str();
  }
  ~SteadySheet() {
    flowSheet_.reset();
    workspace_.reset();
    std::remove((dir_ + "/steady.ktl").c_str());
    rmdir(dir_.c_str());
  }

  // One task from the Defaults and GUESS statements; true on an error.
  bool run(KUTA::Comm& out) {
    KUTA::Simulate task(flowSheet_.get(), 0.0, 0.0, 0.0, nullptr, &out, nullptr);
    task.task();
    return task.hasError();
  }
  KUTA::FlowSheet* flowSheet() { return flowSheet_.get(); }
  // What the first task wrote at level 2: its solver's statistics.
  const std::string& firstOutput() const { return first_; }

private:
  std::string first_;
  std::string dir_;
  std::unique_ptr<KUTA::WorkSpace> workspace_;
  std::unique_ptr<KUTA::FlowSheet> flowSheet_;
};

class BratuSheet : public SteadySheet {
public:
  explicit BratuSheet(int n) : SteadySheet(bratuModel(n), "Bratu") {}
};

// ---- KINSOL directly --------------------------------------------------------------------------

struct Direct {
  explicit Direct(int n) : n(n), h2(1.0 / ((n + 1.0) * (n + 1.0))) {
    // The tridiagonal pattern row by row, as UMFPACK's transposed input.
    starts.push_back(0);
    for (int i = 0; i < n; ++i) {
      for (int j = i - 1; j <= i + 1; ++j)
        if (j >= 0 && j < n) columns.push_back(j);
      starts.push_back(static_cast<int>(columns.size()));
    }
    values.assign(columns.size(), 0.0);
    work.assign(static_cast<size_t>(n), 0);
    workDoubles.assign(static_cast<size_t>(n), 0.0);
    umfpack_di_defaults(control);
    control[UMFPACK_IRSTEP] = 0.0;
    // The structure of the Jacobian does not change: one symbolic analysis.
    umfpack_di_symbolic(n, n, starts.data(), columns.data(), values.data(), &symbolic, control, info);
  }
  ~Direct() {
    if (numeric) umfpack_di_free_numeric(&numeric);
    if (symbolic) umfpack_di_free_symbolic(&symbolic);
  }

  void residuals(const double* u, double* f) {
    for (int i = 0; i < n; ++i) {
      double left = i > 0 ? u[i - 1] : 0.0, right = i + 1 < n ? u[i + 1] : 0.0;
      f[i] = left - 2.0 * u[i] + right + h2 * std::exp(u[i]);
    }
  }
  void jacobian(const double* u) {
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = i - 1; j <= i + 1; ++j) {
        if (j < 0 || j >= n) continue;
        values[k++] = j == i ? -2.0 + h2 * std::exp(u[i]) : 1.0;
      }
    }
  }
  bool factor() {
    if (numeric) umfpack_di_free_numeric(&numeric);
    return umfpack_di_numeric(starts.data(), columns.data(), values.data(), symbolic, &numeric, control, info) ==
           UMFPACK_OK;
  }
  bool solve(double* x, const double* b) {
    return umfpack_di_wsolve(UMFPACK_At, starts.data(), columns.data(), values.data(), x, b, numeric, control, info,
                             work.data(), workDoubles.data()) == UMFPACK_OK;
  }

  int n;
  double h2;
  std::vector<int> starts, columns, work;
  std::vector<double> values, workDoubles;
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  void* symbolic = nullptr;
  void* numeric = nullptr;
  bool factored = false;
  // Seconds spent in each part, and the counts.
  double residualTime = 0.0, jacobianTime = 0.0, factorTime = 0.0;
  int residualCount = 0, jacobianCount = 0, solveCount = 0;
};

int directResiduals(N_Vector u, N_Vector f, void* data) {
  Direct& d = *static_cast<Direct*>(data);
  auto a = Clock::now();
  d.residuals(N_VGetArrayPointer(u), N_VGetArrayPointer(f));
  d.residualTime += seconds(a, Clock::now());
  ++d.residualCount;
  return 0;
}

int directJacobian(N_Vector u, N_Vector, SUNMatrix, void* data, N_Vector, N_Vector) {
  Direct& d = *static_cast<Direct*>(data);
  auto a = Clock::now();
  d.jacobian(N_VGetArrayPointer(u));
  d.jacobianTime += seconds(a, Clock::now());
  ++d.jacobianCount;
  d.factored = false;
  return 0;
}

// Factorises on the first solve after a new Jacobian, as the engine does.
bool directSolve(void* owner, double* x, double* b) {
  Direct& d = *static_cast<Direct*>(owner);
  auto a = Clock::now();
  bool ok = true;
  if (!d.factored) {
    ok = d.factor();
    d.factored = true;
  }
  ok = ok && d.solve(x, b);
  d.factorTime += seconds(a, Clock::now());
  ++d.solveCount;
  return ok;
}

// One solve from u = 0 with the settings of the plug-in; the max-norm error against the
// task's solution when given.
void solveDirect(Direct& d, std::vector<double>& u) {
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  u.assign(static_cast<size_t>(d.n), 0.0);
  N_Vector x = N_VMake_Serial(d.n, u.data(), context);
  N_Vector scale = N_VNew_Serial(d.n, context);
  N_VConst(1.0, scale);
  SUNMatrix shell = sundials_plugin::newShellMatrix(context);
  SUNLinearSolver ls = sundials_plugin::newEngineSolver(context, directSolve, &d);
  void* kinsol = KINCreate(context);
  KINInit(kinsol, directResiduals, x);
  KINSetUserData(kinsol, &d);
  KINSetLinearSolver(kinsol, ls, shell);
  KINSetJacFn(kinsol, directJacobian);
  KINSetMaxSetupCalls(kinsol, 1);
  KINSetNumMaxIters(kinsol, 100);
  KINSetScaledStepTol(kinsol, kTolerance);
  KINSetFuncNormTol(kinsol, kTolerance);
  KINSetMaxNewtonStep(kinsol, 1000.0 * std::sqrt(static_cast<double>(d.n)));
  int flag = KINSol(kinsol, x, KIN_LINESEARCH, scale, scale);
  if (flag < 0) {
    std::fprintf(stderr, "KINSOL failed with flag %d\n", flag);
    std::abort();
  }
  KINFree(&kinsol);
  SUNLinSolFree(ls);
  SUNMatDestroy(shell);
  N_VDestroy(x);
  N_VDestroy(scale);
  SUNContext_Free(&context);
}

// ---- Benchmarks -----------------------------------------------------------------------------

void BM_Task(benchmark::State& state, int n) {
  BratuSheet sheet(n);
  for (auto _ : state) {
    KUTA::Comm out(&KUTA::nullBuffer, 0);
    if (sheet.run(out)) state.SkipWithError("the task failed");
  }
}

// Each run sets up its own KINSOL and symbolic analysis, as each task creates its solver. With
// resident, the expanded Bratu FlowSheet stays in memory meanwhile, as it does beside the task
// (and beside the continuation program's bridge). The size of the heap does not matter to the
// direct side: what once made it several times slower beside the FlowSheet was glibc mapping
// UMFPACK's work space, allocated anew at each numeric factorisation, from the system and
// handing it back each time, or not, as its adaptive mmap threshold stood after the blocks
// freed before; with the allocator fixed at start both cases run alike. One untimed solve
// comes first, as the task's first run does in BratuSheet.
void BM_Direct(benchmark::State& state, int n, bool resident) {
  std::unique_ptr<BratuSheet> sheet(resident ? new BratuSheet(n) : nullptr);
  std::vector<double> u;
  {
    Direct d(n);
    solveDirect(d, u);
  }
  for (auto _ : state) {
    Direct d(n);
    solveDirect(d, u);
  }
}

int countAfter(const std::string& text, const char* label);

// One task of a steady model as the sheet's first task ended (solved, or failed as a model
// without a root must). The counts of the first task go with the time: residual evaluations,
// Jacobians and linear solutions of the engine, and whether the plug-in took the block path
// (whose Jacobians of blocks reach no linear solution of the engine's).
void BM_Steady(benchmark::State& state, std::string text, const char* name, bool solves) {
  SteadySheet sheet(text, name, solves);
  for (auto _ : state) {
    KUTA::Comm out(&KUTA::nullBuffer, 0);
    if (sheet.run(out) == solves) state.SkipWithError(solves ? "the task failed" : "the task solved");
  }
  const int updates = countAfter(sheet.firstOutput(), "Linear system updates: ");
  const int solutions = countAfter(sheet.firstOutput(), "Linear system solutions: ");
  state.counters["evaluations"] = countAfter(sheet.firstOutput(), "Residuals evaluation: ");
  state.counters["jacobians"] = updates;
  state.counters["solutions"] = solutions;
  state.counters["blocks"] = updates > 2 * solutions + 10 ? 1 : 0;
}

// Equations of the tanks in series and of the chains.
const std::vector<int> kTankSizes = {10000, 20000, 100000};
const std::vector<int> kChainSizes = {10000, 100000};
// Equations of the packed beds: from the Defaults and the far start at every size (with an if
// in each cell up to 4x10^4), without a root at these.
const std::vector<int> kBedSizes = {10000, 20000, 30000, 40000, 100000};
// Equations of the four families held to the same ratios: the packed bed (above), the heated
// tanks with their saturated controllers, the pipeline with the friction factor an if on the
// Reynolds number chooses, and the line of tanks whose ifs read other tanks; each from its
// Defaults and from a far start.
const std::vector<int> kFamilySizes = {10000, 30000, 100000};
const std::vector<std::string> kFamilies = {"bed", "heated", "pipe", "line"};
const std::vector<int> kBedIfSizes = {10000, 20000, 40000};
const std::vector<int> kBedNoRootSizes = {10000, 100000};
const std::vector<int> kBedIfNoRootSizes = {10000, 20000};
// Equations of the reactor train, the countercurrent exchanger and the gas line, each from its
// Defaults (the exchanger also from a far start), and of the inert loops without a root.
const std::vector<int> kSwitchedSizes = {10000, 30000, 100000};
const std::vector<int> kInertSizes = {22, 102, 202, 1202};
// Equations of the pipelines without a root, and where their cell without one lies: a valve
// that holds on neither branch at a tenth, half and nine tenths of the line, and a drop whose
// square is -1 halfway.
const std::vector<int> kPipeNoRootSizes = {10000, 100000};
struct PipeNoRoot {
  const char* column;
  PipeRoot root;
  double share;
};
const std::vector<PipeNoRoot> kPipeNoRoots = {{"valve_10", PipeRoot::valve, 0.1},
                                              {"valve_50", PipeRoot::valve, 0.5},
                                              {"valve_90", PipeRoot::valve, 0.9},
                                              {"square_50", PipeRoot::square, 0.5}};
// Equations of the return main written from its end and from its start.
const std::vector<int> kReturnSizes = {10000, 30000, 100000};

void registerCases() {
  for (bool withIf : {false, true}) {
    const char* column = withIf ? "bed_if" : "bed";
    for (int n : withIf ? kBedIfSizes : kBedSizes)
      for (bool far : {true, false})
        benchmark::RegisterBenchmark(ratio_case_name(far ? "far" : "defaults", column, n).c_str(), BM_Steady,
                                     packedBedModel(n, far, withIf, true), "Bed", true)
            ->Unit(benchmark::kMillisecond);
    for (int n : withIf ? kBedIfNoRootSizes : kBedNoRootSizes)
      benchmark::RegisterBenchmark(ratio_case_name("no_root", column, n).c_str(), BM_Steady,
                                   packedBedModel(n, false, withIf, false), "Bed", false)
          ->Unit(benchmark::kMillisecond);
  }
  for (int n : kFamilySizes)
    for (bool far : {true, false}) {
      const char* start = far ? "far" : "defaults";
      benchmark::RegisterBenchmark(ratio_case_name(start, "heated", n).c_str(), BM_Steady, heatedTanksModel(n, far),
                                   "Heated", true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(ratio_case_name(start, "pipe", n).c_str(), BM_Steady, pipelineModel(n, far),
                                   "Pipeline", true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(ratio_case_name(start, "line", n).c_str(), BM_Steady, readingTanksModel(n, far),
                                   "Line", true)
          ->Unit(benchmark::kMillisecond);
    }
  for (int n : kSwitchedSizes) {
    benchmark::RegisterBenchmark(ratio_case_name("defaults", "train", n).c_str(), BM_Steady,
                                 steady_chains::reactorTrainModel(n / 5), "Train", true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ratio_case_name("defaults", "gas", n).c_str(), BM_Steady,
                                 steady_chains::gasLineModel(n / 3), "Gas", true)
        ->Unit(benchmark::kMillisecond);
    for (bool far : {true, false})
      benchmark::RegisterBenchmark(ratio_case_name(far ? "far" : "defaults", "exchanger", n).c_str(), BM_Steady,
                                   exchangerModel(n, far), "Exchanger", true)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ratio_case_name("defaults", "boiling", n).c_str(), BM_Steady,
                                 exchangerModel(n, false, true), "Exchanger", true)
        ->Unit(benchmark::kMillisecond);
  }
  for (int n : kPipeNoRootSizes)
    for (const PipeNoRoot& c : kPipeNoRoots)
      benchmark::RegisterBenchmark(ratio_case_name("no_root", c.column, n).c_str(), BM_Steady,
                                   pipelineModel(n, false, c.root, c.share), "Pipeline", false)
          ->Unit(benchmark::kMillisecond);
  for (int n : kReturnSizes)
    for (bool fromEnd : {true, false})
      benchmark::RegisterBenchmark(ratio_case_name(fromEnd ? "end" : "start", "return", n).c_str(), BM_Steady,
                                   returnMainModel(n, fromEnd), "Ret", true)
          ->Unit(benchmark::kMillisecond);
  for (int n : kInertSizes)
    benchmark::RegisterBenchmark(ratio_case_name("no_root", "inert", n).c_str(), BM_Steady,
                                 steady_chains::inertLoopModel((n - 2) / 2), "Inert", false)
        ->Unit(benchmark::kMillisecond);
  for (int n : kTankSizes) {
    for (bool far : {true, false})
      benchmark::RegisterBenchmark(ratio_case_name(far ? "far" : "defaults", "tanks", n).c_str(), BM_Steady,
                                   tanksModel(n, far), "Tanks", true)
          ->Unit(benchmark::kMillisecond);
  }
  for (int n : kChainSizes) {
    for (bool root : {false, true})
      benchmark::RegisterBenchmark(ratio_case_name(root ? "root" : "no_root", "chain", n).c_str(), BM_Steady,
                                   chainModel(n, root), "Chain", root)
          ->Unit(benchmark::kMillisecond);
  }
  for (int n : kSizes) {
    benchmark::RegisterBenchmark(ratio_case_name("task", "bratu", n).c_str(), BM_Task, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ratio_case_name("direct", "bratu", n).c_str(), BM_Direct, n, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ratio_case_name("direct_alone", "bratu", n).c_str(), BM_Direct, n, false)
        ->Unit(benchmark::kMillisecond);
  }
}

// The counts of a level-2 statistics block.
int countAfter(const std::string& text, const char* label) {
  std::size_t at = text.find(label);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::strlen(label));
}

// Where the time of one solve goes, for both sides, as means over a few runs in the same
// heap (the FlowSheet resident). The engine's shares come from its counts times the cost of
// one residual evaluation, one Jacobian and one factorisation with solve, timed on the
// problem objects; the direct side's from timers in its callbacks.
void printShares(int n) {
  const int runs = 5;
  BratuSheet sheet(n);
  std::ostringstream text;
  KUTA::Comm out(text, 2);
  auto a = Clock::now();
  for (int r = 0; r < runs; ++r) {
    text.str("");
    sheet.run(out);
  }
  const double total = seconds(a, Clock::now()) / runs;
  const int evaluations = countAfter(text.str(), "Residuals evaluation: ");
  const int updates = countAfter(text.str(), "Linear system updates: ");
  const int solutions = countAfter(text.str(), "Linear system solutions: ");

  KUTA::NLA* nla = sheet.flowSheet()->getNLA();
  const int m = nla->numberOfEquations();
  std::vector<double> x(static_cast<size_t>(m)), f(static_cast<size_t>(m)), y(static_cast<size_t>(m));
  nla->getVariables(x.data());
  const int repeats = 20;
  a = Clock::now();
  for (int r = 0; r < repeats; ++r) {
    nla->setVariables(x.data());
    nla->getResiduals(f.data());
  }
  const double evaluation = seconds(a, Clock::now()) / repeats;
  KUTA::SparseMatrixDirect J(nla->pattern());
  a = Clock::now();
  for (int r = 0; r < repeats; ++r) nla->jacobian(&J);
  const double jacobian = seconds(a, Clock::now()) / repeats;
  a = Clock::now();
  for (int r = 0; r < repeats; ++r) {
    nla->jacobian(&J);
    J.factor();
    J.solve(f.data(), y.data(), 1);
  }
  const double factor = seconds(a, Clock::now()) / repeats - jacobian;

  // The steps of the task around the solve: defaults and GUESS statements, and the creation
  // of the solver front with its plug-in instance.
  a = Clock::now();
  for (int r = 0; r < repeats; ++r) {
    nla->resetVariables();
    sheet.flowSheet()->evalGuesses(std::vector<MDArray::Range>());
  }
  const double guesses = seconds(a, Clock::now()) / repeats;
  KUTA::Model* options = sheet.flowSheet()->getModel()->getAttribute("NLASolver");
  KUTA::NLASolverDriver* driver = KUTA::WorkSpace::getCurrent()->getNLASolver("sundials");
  KUTA::Comm quiet(&KUTA::nullBuffer, 0);
  a = Clock::now();
  for (int r = 0; r < repeats; ++r) delete driver->createSolver(nla, true, options, quiet, nullptr);
  const double creation = seconds(a, Clock::now()) / repeats;

  std::vector<double> u;
  Direct d(n);
  a = Clock::now();
  for (int r = 0; r < runs; ++r) {
    Direct fresh(n);
    solveDirect(fresh, u);
    d.residualTime += fresh.residualTime / runs;
    d.jacobianTime += fresh.jacobianTime / runs;
    d.factorTime += fresh.factorTime / runs;
    d.residualCount = fresh.residualCount;
    d.jacobianCount = fresh.jacobianCount;
    d.solveCount = fresh.solveCount;
  }
  const double directTotal = seconds(a, Clock::now()) / runs;
  double worst = 0.0;
  for (int i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(u[static_cast<size_t>(i)] - x[static_cast<size_t>(i)]));

  std::printf("\nN = %d (solutions agree to %.1e)\n", n, worst);
  std::printf("  task:   %8.2f ms; %d evaluations %4.1f%%, %d Jacobians %4.1f%%, %d solves with factorisation %4.1f%%\n",
              1e3 * total, evaluations, 100.0 * evaluations * evaluation / total, updates,
              100.0 * updates * jacobian / total, solutions, 100.0 * updates * factor / total);
  std::printf("          defaults and GUESS statements %4.1f%%, solver creation %4.1f%%\n", 100.0 * guesses / total,
              100.0 * creation / total);
  std::printf("  direct: %8.2f ms; %d evaluations %4.1f%%, %d Jacobians %4.1f%%, %d solves with factorisation %4.1f%%\n",
              1e3 * directTotal, d.residualCount, 100.0 * d.residualTime / directTotal, d.jacobianCount,
              100.0 * d.jacobianTime / directTotal, d.solveCount, 100.0 * d.factorTime / directTotal);
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  const std::vector<std::string> args(argv + 1, argv + argc);
  benchmark::Initialize(&argc, argv);
  registerCases();
  RatioReporter reporter;
  // Each case in a process of its own, which returns here.
  if (bench_run_case_processes(argv[0], args, reporter)) {
    benchmark::Shutdown();
    return 0;
  }
  // The block path against one solve from the Defaults, and a chain without a root against
  // the chain with one; then the time of each per 10,000 equations.
  reporter.PrintRatios("far", "defaults", {"tanks"}, kTankSizes);
  reporter.PrintRatios("no_root", "root", {"chain"}, kChainSizes);
  // The packed beds: the far start and the cell without a root against the Defaults, and the
  // far start's time against its time at 10^4 equations, beside the limits they are held to.
  reporter.PrintRatios("far", "defaults", {"bed", "bed_if"}, kBedSizes);
  reporter.PrintRatios("no_root", "defaults", {"bed", "bed_if"}, kBedSizes);
  std::printf("\nfar / far at 10000 equations time ratio\n%6s %10s %10s\n", "n", "bed", "bed_if");
  for (int n : kBedSizes) {
    std::printf("%6d", n);
    for (const char* column : {"bed", "bed_if"}) {
      const auto a = reporter.times().find(ratio_case_name("far", column, n));
      const auto b = reporter.times().find(ratio_case_name("far", column, 10000));
      if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0.0)
        std::printf(" %10s", "-");
      else
        std::printf(" %10.2f", a->second / b->second);
    }
    std::printf("\n");
  }
  std::printf("\nheld to: bed far / defaults <= 3 and far / far at 10000 <= 15 at 100000; bed_if far / defaults <= 3\n"
              "and far / far at 10000 <= 6 at 40000; bed no_root / defaults <= 4 at 100000; bed_if no_root /\n"
              "defaults <= 3 at 20000\n");
  // The four families: the far start against the Defaults, and each start's growth from 10^4
  // to 10^5 equations (the block path starts from the Defaults of the line of tanks).
  reporter.PrintRatios("far", "defaults", kFamilies, kFamilySizes);
  std::printf("\n10^5 / 10^4 equations time ratio\n%9s", "start");
  for (const std::string& column : kFamilies) std::printf(" %10s", column.c_str());
  std::printf("\n");
  for (const char* start : {"far", "defaults"}) {
    std::printf("%9s", start);
    for (const std::string& column : kFamilies) {
      const auto a = reporter.times().find(ratio_case_name(start, column, 100000));
      const auto b = reporter.times().find(ratio_case_name(start, column, 10000));
      if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0.0)
        std::printf(" %10s", "-");
      else
        std::printf(" %10.2f", a->second / b->second);
    }
    std::printf("\n");
  }
  std::printf("\nheld to: far / defaults <= 3 at 30000 and 100000, and 10^5 / 10^4 <= 15 from either start; each\n"
              "case's line above shows whether the block path was taken (blocks=1)\n");
  std::printf("\nms per 10,000 equations\n");
  for (const auto& [name, time] : reporter.times()) {
    const size_t at = name.rfind('/');
    if (name.find("/tanks/") == std::string::npos && name.find("/chain/") == std::string::npos &&
        name.find("/bed") == std::string::npos && name.find("/heated/") == std::string::npos &&
        name.find("/pipe/") == std::string::npos && name.find("/line/") == std::string::npos)
      continue;
    std::printf("  %-24s %10.1f\n", name.c_str(), time * 1e4 / std::stod(name.substr(at + 1)));
  }
  // The exchanger's Defaults against its far start, and the switched families' growth from
  // 10^4 to 10^5 equations.
  reporter.PrintRatios("defaults", "far", {"exchanger"}, kSwitchedSizes);
  std::printf("\n10^5 / 10^4 equations time ratio from the Defaults\n");
  for (const char* column : {"train", "exchanger", "boiling", "gas"}) {
    const auto a = reporter.times().find(ratio_case_name("defaults", column, 100000));
    const auto b = reporter.times().find(ratio_case_name("defaults", column, 10000));
    if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0.0)
      std::printf("  %-10s %10s\n", column, "-");
    else
      std::printf("  %-10s %10.2f\n", column, a->second / b->second);
  }
  // The pipelines without a root against the pipeline's Defaults solve, and their growth from
  // 10^4 to 10^5 equations.
  std::printf("\nno_root / defaults (pipe) time ratio\n%6s", "n");
  for (const PipeNoRoot& c : kPipeNoRoots) std::printf(" %10s", c.column);
  std::printf("\n");
  for (int n : kPipeNoRootSizes) {
    std::printf("%6d", n);
    for (const PipeNoRoot& c : kPipeNoRoots) {
      const auto a = reporter.times().find(ratio_case_name("no_root", c.column, n));
      const auto b = reporter.times().find(ratio_case_name("defaults", "pipe", n));
      if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0.0)
        std::printf(" %10s", "-");
      else
        std::printf(" %10.2f", a->second / b->second);
    }
    std::printf("\n");
  }
  std::printf("%6s", "growth");
  for (const PipeNoRoot& c : kPipeNoRoots) {
    const auto a = reporter.times().find(ratio_case_name("no_root", c.column, 100000));
    const auto b = reporter.times().find(ratio_case_name("no_root", c.column, 10000));
    if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0.0)
      std::printf(" %10s", "-");
    else
      std::printf(" %10.2f", a->second / b->second);
  }
  std::printf("\n\nheld to: no_root / defaults <= 3 at 100000, and 10^5 / 10^4 (growth) <= 12\n");
  // The return main written from its end against the same written from its start, and the
  // growth of each from 10^4 to 10^5 equations.
  reporter.PrintRatios("end", "start", {"return"}, kReturnSizes);
  std::printf("\n10^5 / 10^4 equations time ratio of the return main\n");
  for (const char* order : {"end", "start"}) {
    const auto a = reporter.times().find(ratio_case_name(order, "return", 100000));
    const auto b = reporter.times().find(ratio_case_name(order, "return", 10000));
    if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0.0)
      std::printf("  %-10s %10s\n", order, "-");
    else
      std::printf("  %-10s %10.2f\n", order, a->second / b->second);
  }
  std::printf("\nheld to: 10^5 / 10^4 <= 12 written from either end\n");
  reporter.PrintRatios("task", "direct", {"bratu"}, kSizes);
  reporter.PrintRatios("task", "direct_alone", {"bratu"}, kSizes);
  for (int n : kSizes) printShares(n);
  benchmark::Shutdown();
  return 0;
}
