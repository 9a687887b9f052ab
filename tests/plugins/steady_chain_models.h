// Steady models whose blocks switch an if on the way to their root, or have none, written out
// at any length: the ctest cases of steady_chains_test.cpp and the steady benchmark generate
// the same text.
#ifndef TESTS_PLUGINS_STEADY_CHAIN_MODELS_H
#define TESTS_PLUGINS_STEADY_CHAIN_MODELS_H

#include <string>

namespace steady_chains {

// A train of reactors, five equations a stage: each stage's inlet is half fresh feed, half the
// effluent of the stage before after its feed-effluent exchanger; its cooler is switched on
// above Tmax by an if on the stage's own temperature. From the Defaults (340 K, the cooler off)
// the Newton iterates of a stage's block cross Tmax on their way to the root on the branch with
// the cooler on.
inline std::string reactorTrainModel(int stages) {
  return "FlowSheet Train\n"
         "  OPTIONS\n"
         "    Dynamic = false;\n"
         "  PARAMETERS\n"
         "    N as Integer (Default = " + std::to_string(stages) + ");\n"
         "    q as Real (Default = 0.01);\n"
         "    Vr as Real (Default = 1);\n"
         "    CAf as Real (Default = 1000);\n"
         "    Tf as Real (Default = 320);\n"
         "    k0 as Real (Default = 4e11);\n"
         "    E as Real (Default = 1e4);\n"
         "    dH as Real (Default = 6e4);\n"
         "    rcp as Real (Default = 4e6);\n"
         "    eps as Real (Default = 0.5);\n"
         "    Tmax as Real (Default = 330);\n"
         "    UA as Real (Default = 2e3);\n"
         "    Tw as Real (Default = 300);\n"
         "  VARIABLES\n"
         "    CA(N) as Real (Default = 500, Lower = 0, Upper = 2000);\n"
         "    T(N) as Real (Default = 340, Lower = 200, Upper = 1000);\n"
         "    Tp(N) as Real (Default = 330, Lower = 200, Upper = 1000);\n"
         "    To(N) as Real (Default = 330, Lower = 200, Upper = 1000);\n"
         "    Qc(N) as Real (Default = 0, Lower = 0, Upper = 1e8);\n"
         "  EQUATIONS\n"
         "    q*(CAf - CA(1)) = Vr*k0*exp(-E/T(1))*CA(1);\n"
         "    Tp(1) = Tf + eps*(T(1) - Tf);\n"
         "    To(1) = T(1) - (Tp(1) - Tf);\n"
         "    for i in 2:N\n"
         "      q*(0.5*(CAf + CA(i-1)) - CA(i)) = Vr*k0*exp(-E/T(i))*CA(i);\n"
         "      Tp(i) = 0.5*(Tf + To(i-1)) + eps*(T(i) - 0.5*(Tf + To(i-1)));\n"
         "      To(i) = T(i) - (Tp(i) - 0.5*(Tf + To(i-1)));\n"
         "    end\n"
         "    for i in 1:N\n"
         "      rcp*q*(Tp(i) - T(i)) + dH*Vr*k0*exp(-E/T(i))*CA(i) = Qc(i);\n"
         "      if T(i) > Tmax then\n"
         "        Qc(i) = UA*(T(i) - Tw);\n"
         "      else\n"
         "        Qc(i) = 0;\n"
         "      end\n"
         "    end\n"
         "end\n";
}

// A loop of cells carrying A, which reacts, and an inert I with no way out (the recycle takes
// the same share of I as of A, all that is not purged), two equations a cell and two more: no
// root, the inert's balance around the loop I(1) = I0 + I(1) having none. The rate constant k
// and the start of every unknown (empty: the Defaults) as written in the model.
inline std::string inertLoopModel(int cells, const std::string& k = "0.01", const std::string& start = "1000") {
  const std::string guess = start.empty() ? ""
                                          : "  GUESS\n"
                                            "    A = " + start + ";\n"
                                            "    I = " + start + ";\n"
                                            "    AR = " + start + ";\n"
                                            "    IR = " + start + ";\n";
  return "FlowSheet Inert\n"
         "  OPTIONS\n"
         "    Dynamic = false;\n"
         "  PARAMETERS\n"
         "    M as Integer (Default = " + std::to_string(cells) + ");\n"
         "    A0 as Real (Default = 100);\n"
         "    I0 as Real (Default = 1);\n"
         "    k as Real (Default = " + k + ");\n"
         "    p as Real (Default = 0.1);\n"
         "  VARIABLES\n"
         "    A(M) as Real (Lower = 0, Upper = 1e5);\n"
         "    I(M) as Real (Lower = 0, Upper = 1e5);\n"
         "    AR as Real (Lower = 0, Upper = 1e5);\n"
         "    IR as Real (Lower = 0, Upper = 1e5);\n"
         "  EQUATIONS\n"
         "    A(1) = A0 + AR;\n"
         "    I(1) = I0 + IR;\n"
         "    for i in 2:M\n"
         "      A(i) = A(i-1)/(1 + k);\n"
         "      I(i) = I(i-1);\n"
         "    end\n"
         "    AR = (1 - p)*A(M);\n"
         "    IR = I(M)*AR/((1 - p)*A(M));\n" +
         guess + "end\n";
}

// A gas line of pipes, three equations a pipe: the pressure at the pipe's end from the one at its
// start (P^2 falls by K Q^2), and at each junction a compressor switched on by an if where the
// pressure fell below Pmin (its discharge r times its suction, else the suction pressure), with
// its power. From the Defaults (every pressure at 7 MPa, the inlet's 7.1) the blocks, a pipe at a
// time, solve it.
inline std::string gasLineModel(int pipes) {
  return "FlowSheet Gas\n"
         "  OPTIONS\n"
         "    Dynamic = false;\n"
         "  PARAMETERS\n"
         "    N as Integer (Default = " + std::to_string(pipes) + ");\n"
         "    P0 as Real (Default = 7.1e6);\n"
         "    Q as Real (Default = 50);\n"
         "    K as Real (Default = 2e8);\n"
         "    Pmin as Real (Default = 4e6);\n"
         "    r as Real (Default = 1.6);\n"
         "    c as Real (Default = 3e5);\n"
         "  VARIABLES\n"
         "    P(N) as Real (Default = 7e6, Lower = 1e5, Upper = 2e7);\n"
         "    Pd(N) as Real (Default = 7e6, Lower = 1e5, Upper = 2e7);\n"
         "    W(N) as Real (Default = 0, Lower = 0, Upper = 1e9);\n"
         "  EQUATIONS\n"
         "    P(1)^2 = P0^2 - K*Q^2;\n"
         "    for i in 2:N\n"
         "      P(i)^2 = Pd(i-1)^2 - K*Q^2;\n"
         "    end\n"
         "    for i in 1:N\n"
         "      if P(i) < Pmin then\n"
         "        Pd(i) = r*P(i);\n"
         "      else\n"
         "        Pd(i) = P(i);\n"
         "      end\n"
         "      W(i) = c*Q*((Pd(i)/P(i))^0.2857 - 1);\n"
         "    end\n"
         "end\n";
}

// Absorbers in series on the gas, five equations each: the solute's balance between the gas
// (from the absorber before) and the solvent, the solvent's equilibrium with the gas out at
// the absorber's temperature, its heat of absorption, and the solvent's recycle through a
// stripper that takes s of the solute out. Each absorber is a block. Besides the root within
// the bounds, the first absorber's balance has one with y(1) of 1.26, outside them, which a
// start far from the Defaults (inside the bounds) may lead a block to. start: the GUESS lines.
inline std::string absorbersModel(int absorbers, const std::string& start = "") {
  return "FlowSheet Absorbers\n"
         "  OPTIONS\n"
         "    Dynamic = false;\n"
         "  PARAMETERS\n"
         "    K as Integer (Default = " + std::to_string(absorbers) + ");\n"
         "    G as Real (Default = 10);\n"
         "    L as Real (Default = 30);\n"
         "    yin as Real (Default = 0.2);\n"
         "    s as Real (Default = 0.9);\n"
         "    A as Real (Default = -6);\n"
         "    B as Real (Default = -2500);\n"
         "    cp as Real (Default = 80);\n"
         "    dH as Real (Default = 4000);\n"
         "    Tl as Real (Default = 300);\n"
         "  VARIABLES\n"
         "    y(K) as Real (Lower = 0, Upper = 1, Default = 0.1);\n"
         "    xr(K) as Real (Lower = 0, Upper = 1, Default = 0.05);\n"
         "    xl(K) as Real (Lower = 0, Upper = 1, Default = 0.01);\n"
         "    mk(K) as Real (Lower = 1e-6, Upper = 1e6, Default = 1);\n"
         "    T(K) as Real (Lower = 250, Upper = 1500, Default = 310);\n"
         "  EQUATIONS\n"
         "    G*(yin - y(1)) = L*(xr(1) - xl(1));\n"
         "    for k in 2:K\n"
         "      G*(y(k-1) - y(k)) = L*(xr(k) - xl(k));\n"
         "    end\n"
         "    y = mk*xr/(1 + (mk - 1)*xr);\n"
         "    mk = exp(A - B/T);\n"
         "    cp*(T - Tl) = dH*(xr - xl);\n"
         "    xl = (1 - s)*xr;\n" +
         (start.empty() ? "" : "  GUESS\n" + start) + "end\n";
}

}  // namespace steady_chains

#endif  // TESTS_PLUGINS_STEADY_CHAIN_MODELS_H
