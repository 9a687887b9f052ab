#!/usr/bin/python3
# Writes the chain models of this folder (sequences of unit operations without recycle, written
# without GUESS so that every unknown starts at 1), the far starts of the models of the steady
# tables of the programs' test (far_*.ktl), and cases.txt, the table of every case with its root
# computed here by scipy and checked by its residuals:
#   /usr/bin/python3 tests/data/plugins/chains/make_chains.py
# Each equation is written once, in the modelling language; the same text is evaluated here with
# ^ read as ** and ln, log, exp, sqrt and abs as numpy's. Beside each case the table says what
# scipy's root (hybr and lm) does from the same start: solves it, fails, or reaches another root.
import os
import re

import numpy as np
from scipy.optimize import fsolve, root

HERE = os.path.dirname(os.path.abspath(__file__))
TIGHT = "NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-12, MaxIterations = 200);"
PI = "3.14159265358979"
# Variants of every chain under other conditions, numbered from 2, and how far their varied
# parameters lie from the chain's.
VARIANTS = 5
SPREAD = 2.0

FUNCTIONS = {"exp": np.exp, "ln": np.log, "log": np.log10, "sqrt": np.sqrt, "abs": np.abs}


def number(v):
    """A bound as the models write it: 1e8, 0, 250."""
    return re.sub(r"e\+0*", "e", f"{v:g}")


class Chain:
    """A steady model: parameters (name, value, unit, brief), variables (name, unit, lower,
    upper, brief), equations as the modelling language writes them, and a start near the root
    from which scipy's fsolve finds it. Its variants scale the parameters named in `vary` by
    factors up to `spread` (SPREAD unless given), `variants` of them (VARIANTS unless given);
    `roots`, where given, finds starts near every root of a model with more than one; `starts`
    are further starts (a prefix of the entity's name and a GUESS) of the chain and of each
    variant."""

    def __init__(self, file, entity, about, parameters, variables, equations, near, vary=(), roots=None,
                 starts=(), variants=None, spread=None):
        self.file, self.entity, self.about = file, entity, about
        self.parameters, self.variables, self.equations = parameters, variables, equations
        self.near = near
        self.vary, self.roots, self.starts = vary, roots, starts
        self.variants = VARIANTS if variants is None else variants
        self.spread = spread or SPREAD
        self.set = {p[0]: p[1] for p in parameters}
        self.names = [v[0] for v in variables]
        self.residuals = []
        for e in equations:
            lhs, rhs = e.split(" = ")
            self.residuals.append(compile(f"({lhs}) - ({rhs})".replace("^", "**"), e, "eval"))

    def f(self, x, values=None):
        """The residuals at x with the parameters' values of the SET (or those given)."""
        scope = dict(FUNCTIONS)
        scope.update(values or self.set)
        scope.update(dict(zip(self.names, x)))
        with np.errstate(all="ignore"):
            return np.array([float(eval(r, {"__builtins__": {}}, scope)) for r in self.residuals])

    def within(self, x):
        return all(lo <= v <= hi for v, (_, _, lo, hi, _) in zip(x, self.variables))

    def start(self):
        return np.ones(len(self.names))

    def ktl(self):
        def unit(u):
            return f"Unit = '{u}', " if u else ""

        def times(u):
            return f" * '{u}'" if u else ""

        out = [f"# {line}" for line in self.about] if self.about else []
        out += [f"FlowSheet {self.entity}", "  OPTIONS", "    Dynamic = false;", "  PARAMETERS"]
        for name, _, u, brief in self.parameters:
            out.append(f'    {name} as Real ({unit(u)}Brief = "{brief}");')
        out.append("  VARIABLES")
        for name, u, lo, hi, brief in self.variables:
            out.append(f'    {name} as Real ({unit(u)}Lower = {number(lo)}, Upper = {number(hi)}, Brief = "{brief}");')
        out.append("  EQUATIONS")
        out += [f"    {e};" for e in self.equations]
        out.append("  SET")
        for name, value, u, _ in self.parameters:
            out.append(f"    {name} = {value!r}{times(u)};")
        out.append("end")
        return out


def tank_roots(v):
    """Starts near every steady state of the cooled tank: the temperatures at which its energy
    balance, with the concentration of its mole balance, changes sign between 250 and 800 K."""
    T = np.linspace(250, 800, 55001)
    k = v["k0"] * np.exp(-v["EoR"] / T)
    CA = v["q"] * v["CAf"] / (v["q"] + v["V"] * k)
    g = v["rhocp"] * v["q"] * (T - v["Tf"]) + v["dH"] * v["V"] * k * CA + v["UA"] * (T - v["Tc"])
    starts = []
    for i in np.nonzero(np.diff(np.sign(g)))[0]:
        t, ca = T[i], CA[i]
        r = v["k0"] * np.exp(-v["EoR"] / t) * ca
        starts.append(np.array([ca, t, r, v["CAf"] - ca, v["q"] * (v["CAf"] - ca), v["UA"] * (t - v["Tc"]),
                                v["rhocp"] * v["q"] * (t - v["Tp"])]))
    return starts


CHAINS = [
    Chain("cstr_profit", "Profit",
          ["A stirred tank sized by its residence time for a first-order reaction A -> B, and the",
           "profit of its product: tau = 60000 s at the root."],
          [("F", 0.005, "m^3/s", "feed flow"), ("V", 300.0, "m^3", "volume"), ("k", 5e-5, "1/s", "rate constant"),
           ("CA0", 2000.0, "mol/m^3", "feed concentration of A"), ("pB", 0.05, "1/mol", "value of B"),
           ("pA", 0.01, "1/mol", "cost of A"), ("cV", 2e-4, "1/m^3/s", "cost of the volume")],
          [("tau", "s", 0, 1e6, "residence time"), ("CB", "mol/m^3", 0, 1e4, "concentration of B"),
           ("profit", "1/s", -1e3, 1e3, "profit rate")],
          ["tau * F = V", "CB * (1 + k * tau) = CA0 * k * tau", "profit = pB * F * CB - pA * F * CA0 - cV * V"],
          dict(tau=5e4, CB=1000, profit=0.1),
          vary=("F", "V", "k", "CA0", "pB", "pA", "cV")),
    Chain("pipe_sizing", "Pipe",
          ["Water through a pipe of given diameter: velocity, Reynolds number, Blasius friction factor,",
           "pressure drop and pump power."],
          [("Q", 0.01, "m^3/s", "flow"), ("D", 0.1, "m", "diameter"), ("rho", 998.0, "kg/m^3", "density"),
           ("mu", 1e-3, "Pa*s", "viscosity"), ("L", 500.0, "m", "length"), ("eta", 0.75, "", "pump efficiency")],
          [("v", "m/s", 0, 100, "velocity"), ("Re", "", 0, 1e8, "Reynolds number"), ("f", "", 0, 1, "friction factor"),
           ("dp", "Pa", 0, 1e8, "pressure drop"), ("W", "W", 0, 1e8, "pump power")],
          [f"v * {PI} * D^2 / 4 = Q", "Re = rho * v * D / mu", "f = 0.316 * Re^(-0.25)",
           "dp = f * L / D * rho * v^2 / 2", "W * eta = Q * dp"],
          dict(v=1, Re=1e5, f=0.02, dp=3e4, W=400),
          vary=("Q", "D", "rho", "mu", "L", "eta")),
    Chain("cstr_series", "Series",
          ["Three equal isothermal stirred tanks in series with a first-order reaction, the rate",
           "constant from Arrhenius' law: concentrations from 3000 down to 0.13 mol/m^3."],
          [("A", 1e7, "1/s", "pre-exponential factor"), ("E", 6e4, "J/mol", "activation energy"),
           ("Rg", 8.314, "J/mol/K", "gas constant"), ("T", 350.0, "K", "temperature"), ("V", 5.0, "m^3", "volume of a tank"),
           ("q", 0.002, "m^3/s", "flow"), ("C0", 3000.0, "mol/m^3", "feed concentration")],
          [("k", "1/s", 0, 1e3, "rate constant"), ("tau", "s", 0, 1e7, "residence time of a tank"),
           ("C1", "mol/m^3", 0, 1e4, "out of the first tank"), ("C2", "mol/m^3", 0, 1e4, "out of the second tank"),
           ("C3", "mol/m^3", 0, 1e4, "out of the third tank"), ("X", "", 0, 1, "conversion"),
           ("P", "mol/s", 0, 1e4, "production")],
          ["k = A * exp(-E / (Rg * T))", "tau * q = V", "C1 * (1 + k * tau) = C0", "C2 * (1 + k * tau) = C1",
           "C3 * (1 + k * tau) = C2", "X * C0 = C0 - C3", "P = q * (C0 - C3)"],
          dict(k=0.01, tau=2000, C1=100, C2=4, C3=0.1, X=1, P=6),
          vary=("A", "T", "V", "q", "C0")),
    Chain("gas_compression", "Compression",
          ["Air heated, compressed from 1 to 8 bar, cooled back to 320 K and split in two: temperatures",
           "in K, powers and duties in W."],
          [("m", 5.0, "kg/s", "air flow"), ("cp", 1005.0, "J/kg/K", "heat capacity"), ("T0", 290.0, "K", "inlet"),
           ("Qh", 2e6, "W", "heater duty"), ("P1", 1e5, "Pa", "suction"), ("P2", 8e5, "Pa", "discharge"),
           ("a", 0.2857, "", "(gamma - 1) / gamma"), ("eta", 0.8, "", "isentropic efficiency"),
           ("Tout", 320.0, "K", "cooler outlet"), ("s", 0.3, "", "share of the first branch")],
          [("T1", "K", 200, 2000, "heater outlet"), ("T2", "K", 200, 2000, "compressor outlet"),
           ("W", "W", 0, 1e8, "compressor power"), ("Qc", "W", 0, 1e8, "cooler duty"),
           ("ma", "kg/s", 0, 100, "first branch"), ("mb", "kg/s", 0, 100, "second branch")],
          ["Qh = m * cp * (T1 - T0)", "T2 = T1 * (1 + ((P2 / P1)^a - 1) / eta)", "W = m * cp * (T2 - T1)",
           "Qc = m * cp * (T2 - Tout)", "ma = s * m", "mb = m - ma"],
          dict(T1=600, T2=1200, W=3e6, Qc=5e6, ma=1, mb=4),
          vary=("m", "T0", "Qh", "P2", "eta", "Tout", "s")),
    Chain("evaporator", "Evaporator",
          ["A single-effect evaporator concentrating a solution from 5 % to 40 %, heated by steam: the",
           "flows, the duty in W, the area and the steam economy."],
          [("F", 2.0, "kg/s", "feed"), ("xF", 0.05, "", "feed mass fraction"), ("xL", 0.4, "", "product mass fraction"),
           ("cp", 4000.0, "J/kg/K", "heat capacity of the feed"), ("TF", 300.0, "K", "feed temperature"),
           ("Tb", 373.0, "K", "boiling point"), ("lam", 2.26e6, "J/kg", "heat of vaporisation"),
           ("lams", 2.1e6, "J/kg", "heat of condensation of the steam"), ("U", 2500.0, "W/m^2/K", "heat transfer coefficient"),
           ("Ts", 400.0, "K", "steam temperature")],
          [("L", "kg/s", 0, 100, "product"), ("Vv", "kg/s", 0, 100, "vapour"), ("Q", "W", 0, 1e9, "duty"),
           ("A", "m^2", 0, 1e5, "area"), ("ms", "kg/s", 0, 100, "steam"), ("econ", "", 0, 10, "steam economy")],
          ["L * xL = F * xF", "Vv = F - L", "Q = F * cp * (Tb - TF) + Vv * lam", "Q = U * A * (Ts - Tb)",
           "Q = ms * lams", "econ * ms = Vv"],
          dict(L=0.3, Vv=1.7, Q=4e6, A=60, ms=2, econ=0.8),
          vary=("F", "xF", "xL", "TF", "U", "Ts")),
    Chain("insulated_pipe", "Insulation",
          ["Heat lost by an insulated steam pipe: the resistances of the insulation and of the outer",
           "film in K/W (around 1e-3), the loss in W and the surface temperature."],
          [("r1", 0.05, "m", "pipe radius"), ("r2", 0.1, "m", "outer radius of the insulation"),
           ("kins", 0.04, "W/m/K", "conductivity of the insulation"), ("Lp", 100.0, "m", "length"),
           ("h", 10.0, "W/m^2/K", "outer film coefficient"), ("Ti", 450.0, "K", "steam"), ("Ta", 290.0, "K", "air")],
          [("Rins", "K/W", 0, 1e3, "resistance of the insulation"), ("Rconv", "K/W", 0, 1e3, "resistance of the film"),
           ("Qloss", "W", 0, 1e8, "heat lost"), ("Ts", "K", 200, 1000, "surface temperature"),
           ("qlin", "W/m", 0, 1e6, "loss per metre")],
          [f"Rins * 2 * {PI} * kins * Lp = ln(r2 / r1)", f"Rconv * h * 2 * {PI} * r2 * Lp = 1",
           "Qloss * (Rins + Rconv) = Ti - Ta", "Ts = Ta + Qloss * Rconv", "qlin * Lp = Qloss"],
          dict(Rins=0.02, Rconv=0.002, Qloss=5000, Ts=300, qlin=50),
          vary=("r1", "r2", "kins", "Lp", "h", "Ti")),
    Chain("orifice_meter", "Orifice",
          ["Water through an orifice plate at a measured pressure drop: the flow, the velocity in the",
           "pipe, the mass flow and the Reynolds number."],
          [("d", 0.05, "m", "orifice diameter"), ("D", 0.1, "m", "pipe diameter"), ("dp", 2.5e4, "Pa", "pressure drop"),
           ("rho", 1000.0, "kg/m^3", "density"), ("mu", 1e-3, "Pa*s", "viscosity"), ("Cd", 0.61, "", "discharge coefficient")],
          [("A0", "m^2", 0, 10, "orifice area"), ("beta", "", 0, 1, "diameter ratio"), ("Q", "m^3/s", 0, 10, "flow"),
           ("v", "m/s", 0, 100, "velocity in the pipe"), ("m", "kg/s", 0, 1e4, "mass flow"),
           ("Re", "", 0, 1e8, "Reynolds number in the pipe")],
          [f"A0 = {PI} * d^2 / 4", "beta * D = d", "Q^2 * rho * (1 - beta^4) = Cd^2 * A0^2 * 2 * dp",
           f"v * {PI} * D^2 = 4 * Q", "m = rho * Q", "Re * mu = rho * v * D"],
          dict(A0=2e-3, beta=0.5, Q=0.01, v=1, m=10, Re=1e5),
          vary=("d", "dp", "rho", "mu", "Cd")),
    Chain("pump_head", "Pump",
          ["A pump lifting water 25 m into a vessel at 2 bar above the suction through 800 m of pipe:",
           "the Swamee-Jain friction factor, the head and the power in W."],
          [("Q", 0.05, "m^3/s", "flow"), ("D", 0.15, "m", "diameter"), ("eps", 4.5e-5, "m", "roughness"),
           ("rho", 998.0, "kg/m^3", "density"), ("mu", 1e-3, "Pa*s", "viscosity"), ("L", 800.0, "m", "length"),
           ("g", 9.81, "m/s^2", "gravity"), ("dz", 25.0, "m", "lift"), ("dP", 2e5, "Pa", "pressure difference"),
           ("eta", 0.7, "", "pump efficiency")],
          [("v", "m/s", 0, 100, "velocity"), ("Re", "", 0, 1e8, "Reynolds number"), ("f", "", 0, 1, "friction factor"),
           ("hf", "m", 0, 1e4, "friction head"), ("H", "m", 0, 1e4, "pump head"), ("Pw", "W", 0, 1e8, "pump power")],
          [f"v * {PI} * D^2 = 4 * Q", "Re * mu = rho * v * D", "f * log(eps / (3.7 * D) + 5.74 / Re^0.9)^2 = 0.25",
           "hf * 2 * g * D = f * L * v^2", "H = dz + hf + dP / (rho * g)", "Pw * eta = rho * g * Q * H"],
          dict(v=3, Re=4e5, f=0.02, hf=30, H=80, Pw=6e4),
          vary=("Q", "D", "eps", "L", "dz", "dP", "eta")),
    Chain("heater_flash", "HeaterFlash",
          ["Benzene and toluene flashed at 370 K and one atmosphere: K-values from Antoine's equation,",
           "the vapour fraction from the Rachford-Rice equation (the one equation not solved alone),",
           "the compositions, the flows and the duty from the feed at 300 K in W."],
          [("F", 10.0, "mol/s", "feed"), ("z1", 0.45, "", "benzene in the feed"), ("T", 370.0, "K", "flash temperature"),
           ("P", 101325.0, "Pa", "flash pressure"), ("Pref", 1000.0, "Pa", "unit of Antoine's pressure"),
           ("A1", 13.7819, "", "Antoine A of benzene, ln(kPa)"), ("B1", 2726.81, "K", "Antoine B of benzene"),
           ("C1", -55.578, "K", "Antoine C of benzene"), ("A2", 13.932, "", "Antoine A of toluene, ln(kPa)"),
           ("B2", 3056.96, "K", "Antoine B of toluene"), ("C2", -55.525, "K", "Antoine C of toluene"),
           ("Tf", 300.0, "K", "feed temperature"), ("cpL", 150.0, "J/mol/K", "heat capacity of the liquid"),
           ("dH1", 30720.0, "J/mol", "heat of vaporisation of benzene"),
           ("dH2", 33180.0, "J/mol", "heat of vaporisation of toluene")],
          [("K1", "", 0, 100, "K-value of benzene"), ("K2", "", 0, 100, "K-value of toluene"),
           ("beta", "", 0, 1, "vapour fraction"), ("x1", "", 0, 1, "benzene in the liquid"),
           ("x2", "", 0, 1, "toluene in the liquid"), ("y1", "", 0, 1, "benzene in the vapour"),
           ("y2", "", 0, 1, "toluene in the vapour"), ("Vf", "mol/s", 0, 1e3, "vapour"), ("Lf", "mol/s", 0, 1e3, "liquid"),
           ("Q", "W", -1e8, 1e8, "duty")],
          ["K1 * P = Pref * exp(A1 - B1 / (T + C1))", "K2 * P = Pref * exp(A2 - B2 / (T + C2))",
           "z1 * (K1 - 1) / (1 + beta * (K1 - 1)) + (1 - z1) * (K2 - 1) / (1 + beta * (K2 - 1)) = 0",
           "x1 * (1 + beta * (K1 - 1)) = z1", "x2 * (1 + beta * (K2 - 1)) = 1 - z1", "y1 = K1 * x1", "y2 = K2 * x2",
           "Vf = beta * F", "Lf = F - Vf", "Q = F * cpL * (T - Tf) + Vf * (y1 * dH1 + y2 * dH2)"],
          dict(K1=1.5, K2=0.6, beta=0.5, x1=0.4, x2=0.6, y1=0.6, y2=0.4, Vf=5, Lf=5, Q=2e5),
          vary=("F", "z1", "P", "Tf", "cpL")),
    Chain("ntu_exchangers", "NTUExchangers",
          ["Cooling water heated in two counter-current exchangers in series, first by an oil, then by",
           "hot water, each by its effectiveness from its number of transfer units: duties in W."],
          [("mc", 2.0, "kg/s", "water"), ("cpc", 4180.0, "J/kg/K", "heat capacity of the water"),
           ("Tc0", 290.0, "K", "water inlet"), ("mh1", 3.0, "kg/s", "oil"), ("cph1", 2200.0, "J/kg/K", "heat capacity of the oil"),
           ("Th1in", 430.0, "K", "oil inlet"), ("UA1", 6000.0, "W/K", "conductance of the oil exchanger"),
           ("mh2", 1.5, "kg/s", "hot water"), ("cph2", 4190.0, "J/kg/K", "heat capacity of the hot water"),
           ("Th2in", 370.0, "K", "hot water inlet"), ("UA2", 4000.0, "W/K", "conductance of the hot-water exchanger")],
          [("NTU1", "", 0, 100, "transfer units of the oil exchanger"), ("eps1", "", 0, 1, "its effectiveness"),
           ("Q1", "W", 0, 1e8, "its duty"), ("Tc1", "K", 200, 1000, "water between the exchangers"),
           ("Th1out", "K", 200, 1000, "oil outlet"), ("NTU2", "", 0, 100, "transfer units of the hot-water exchanger"),
           ("eps2", "", 0, 1, "its effectiveness"), ("Q2", "W", 0, 1e8, "its duty"), ("Tc2", "K", 200, 1000, "water outlet"),
           ("Th2out", "K", 200, 1000, "hot water outlet")],
          ["NTU1 * mh1 * cph1 = UA1",
           "eps1 * (1 - mh1 * cph1 / (mc * cpc) * exp(-NTU1 * (1 - mh1 * cph1 / (mc * cpc)))) = "
           "1 - exp(-NTU1 * (1 - mh1 * cph1 / (mc * cpc)))",
           "Q1 = eps1 * mh1 * cph1 * (Th1in - Tc0)", "Q1 = mc * cpc * (Tc1 - Tc0)", "Q1 = mh1 * cph1 * (Th1in - Th1out)",
           "NTU2 * mh2 * cph2 = UA2",
           "eps2 * (1 - mh2 * cph2 / (mc * cpc) * exp(-NTU2 * (1 - mh2 * cph2 / (mc * cpc)))) = "
           "1 - exp(-NTU2 * (1 - mh2 * cph2 / (mc * cpc)))",
           "Q2 = eps2 * mh2 * cph2 * (Th2in - Tc1)", "Q2 = mc * cpc * (Tc2 - Tc1)", "Q2 = mh2 * cph2 * (Th2in - Th2out)"],
          dict(NTU1=1, eps1=0.5, Q1=4e5, Tc1=340, Th1out=360, NTU2=0.6, eps2=0.4, Q2=6e4, Tc2=350, Th2out=360),
          vary=("mc", "mh1", "Th1in", "UA1", "mh2", "UA2")),
    Chain("cooled_cstr", "CooledReactor",
          ["A cooled stirred tank with a first-order exothermic reaction A -> B at a point with one",
           "steady state (the mole and energy balances and the rate, three equations solved together),",
           "then the product's flow and the duties of the jacket and of a product cooler in W."],
          [("V", 0.1, "m^3", "volume"), ("q", 1e-4 * 100 / 6, "m^3/s", "feed flow"),
           ("CAf", 1000.0, "mol/m^3", "feed concentration of A"), ("Tf", 350.0, "K", "feed temperature"),
           ("Tc", 300.0, "K", "coolant temperature"), ("k0", 1.2e9, "1/s", "pre-exponential factor"),
           ("EoR", 8750.0, "K", "activation energy over the gas constant"), ("dH", -2e5, "J/mol", "heat of reaction"),
           ("rhocp", 4e6, "J/m^3/K", "heat capacity of the contents per volume"), ("UA", 4e6 * 0.1 / 60, "W/K", "jacket conductance"),
           ("Tp", 310.0, "K", "product cooler outlet")],
          [("CA", "mol/m^3", 0, 1e4, "concentration of A"), ("T", "K", 250, 800, "temperature"),
           ("r", "mol/m^3/s", 0, 1e4, "reaction rate"), ("CB", "mol/m^3", 0, 1e4, "concentration of B"),
           ("PB", "mol/s", 0, 1e3, "production of B"), ("Qj", "W", -1e8, 1e8, "jacket duty"),
           ("Qp", "W", -1e8, 1e8, "product cooler duty")],
          ["r = k0 * exp(-EoR / T) * CA", "q * (CAf - CA) = V * r", "rhocp * q * (T - Tf) = -dH * V * r - UA * (T - Tc)",
           "CB = CAf - CA", "PB = q * CB", "Qj = UA * (T - Tc)", "Qp = rhocp * q * (T - Tp)"],
          dict(CA=500, T=350, r=5, CB=500, PB=1, Qj=3e5, Qp=1e5),
          vary=("V", "q", "CAf", "dH", "UA", "Tp"), roots=tank_roots, starts=[("Far", dict(CA=1500.0, T=700.0))],
          variants=15, spread=3.0),
    Chain("gas_pipeline", "Pipeline",
          ["Gas through three pipeline sections in series, each losing K m^2 of the square of the",
           "pressure (residuals in Pa^2, terms of 1e12), then compressed to 7 bar: power in W."],
          [("P0", 8e5, "Pa", "inlet pressure"), ("m", 2.0, "kg/s", "flow"), ("K1", 4e10, "Pa^2*s^2/kg^2", "first section"),
           ("K2", 5e10, "Pa^2*s^2/kg^2", "second section"), ("K3", 3e10, "Pa^2*s^2/kg^2", "third section"),
           ("P4", 7e5, "Pa", "discharge pressure"), ("cp", 2200.0, "J/kg/K", "heat capacity"), ("Tg", 288.0, "K", "gas temperature"),
           ("a", 0.23, "", "(gamma - 1) / gamma"), ("eta", 0.75, "", "isentropic efficiency")],
          [("P1", "Pa", 1e4, 1e7, "after the first section"), ("P2", "Pa", 1e4, 1e7, "after the second section"),
           ("P3", "Pa", 1e4, 1e7, "compressor suction"), ("W", "W", 0, 1e8, "compressor power"),
           ("T4", "K", 200, 1000, "compressor outlet")],
          ["P0^2 - P1^2 = K1 * m^2", "P1^2 - P2^2 = K2 * m^2", "P2^2 - P3^2 = K3 * m^2",
           "W * eta = m * cp * Tg * ((P4 / P3)^a - 1)", "T4 = Tg * (1 + ((P4 / P3)^a - 1) / eta)"],
          dict(P1=7e5, P2=5e5, P3=4e5, W=2e5, T4=340),
          vary=("P0", "m", "K1", "K2", "K3", "P4", "eta")),
    Chain("ammonia_converter", "Converter",
          ["Ammonia synthesis at 200 bar to equilibrium: the extent from the equilibrium constant in",
           "moles (the extent, the flows and the total, five equations solved together), then the",
           "ammonia fraction and the heat released in W."],
          [("nN0", 25.0, "mol/s", "nitrogen fed"), ("nH0", 75.0, "mol/s", "hydrogen fed"),
           ("Keq", 1.5e-5, "", "equilibrium constant at one bar"), ("P", 2e7, "Pa", "pressure"),
           ("P0", 1e5, "Pa", "reference pressure"), ("dH", -9.2e4, "J/mol", "heat of reaction per extent")],
          [("xi", "mol/s", 0, 25, "extent"), ("nN2", "mol/s", 0, 1e3, "nitrogen out"), ("nH2", "mol/s", 0, 1e3, "hydrogen out"),
           ("nNH3", "mol/s", 0, 1e3, "ammonia out"), ("nT", "mol/s", 0, 1e3, "total out"), ("yNH3", "", 0, 1, "ammonia fraction"),
           ("Q", "W", -1e8, 1e8, "heat released")],
          ["nN2 = nN0 - xi", "nH2 = nH0 - 3 * xi", "nNH3 = 2 * xi", "nT = nN2 + nH2 + nNH3",
           "Keq * nN2 * nH2^3 * (P / P0)^2 = nNH3^2 * nT^2", "yNH3 * nT = nNH3", "Q = -dH * xi"],
          dict(xi=7, nN2=18, nH2=54, nNH3=14, nT=86, yNH3=0.16, Q=6e5),
          vary=("nN0", "nH0", "Keq", "P")),
    Chain("exchanger_area", "Cooler",
          ["A product cooled from 420 K to 330 K by cooling water: the duty in W, the water outlet, the",
           "logarithmic mean temperature difference and the area. From a start of ones both end",
           "differences are 1 and the logarithm of their ratio 0."],
          [("mh", 4.0, "kg/s", "product"), ("cph", 2500.0, "J/kg/K", "heat capacity of the product"),
           ("Thin", 420.0, "K", "product inlet"), ("Thout", 330.0, "K", "product outlet"), ("mc", 6.0, "kg/s", "water"),
           ("cpc", 4180.0, "J/kg/K", "heat capacity of the water"), ("Tcin", 295.0, "K", "water inlet"),
           ("U", 450.0, "W/m^2/K", "heat transfer coefficient")],
          [("Q", "W", 0, 1e8, "duty"), ("Tcout", "K", 250, 500, "water outlet"), ("dT1", "K", 0, 500, "hot end difference"),
           ("dT2", "K", 0, 500, "cold end difference"), ("LMTD", "K", 0, 500, "mean temperature difference"),
           ("A", "m^2", 0, 1e5, "area")],
          ["Q = mh * cph * (Thin - Thout)", "Q = mc * cpc * (Tcout - Tcin)", "dT1 = Thin - Tcout", "dT2 = Thout - Tcin",
           "LMTD * ln(dT1 / dT2) = dT1 - dT2", "Q = U * A * LMTD"],
          dict(Q=9e5, Tcout=330, dT1=90, dT2=35, LMTD=58, A=35),
          vary=("mh", "Thin", "Thout", "mc", "U")),
    Chain("absorber_kremser", "Absorber",
          ["A solute absorbed from a gas into a solvent to 97 % recovery: the outlet gas, the absorption",
           "factor, the number of stages from Kremser's equation, the amount absorbed and the outlet",
           "liquid. From a start of ones the logarithms of Kremser's equation are 0."],
          [("G", 20.0, "mol/s", "gas"), ("L", 50.0, "mol/s", "solvent"), ("mslope", 1.6, "", "slope of the equilibrium line"),
           ("yin", 0.04, "", "solute in the gas fed"), ("xin", 0.0005, "", "solute in the solvent fed"),
           ("rec", 0.97, "", "recovery")],
          [("yout", "", 0, 1, "solute in the gas out"), ("Aabs", "", 0, 100, "absorption factor"),
           ("N", "", 0, 1000, "number of stages"), ("absorbed", "mol/s", 0, 1e3, "solute absorbed"),
           ("xout", "", 0, 1, "solute in the liquid out")],
          ["yout = yin * (1 - rec)", "Aabs * mslope * G = L",
           "N * ln(Aabs) = ln((yin - mslope * xin) / (yout - mslope * xin) * (1 - 1 / Aabs) + 1 / Aabs)",
           "absorbed = G * (yin - yout)", "xout * L = L * xin + absorbed"],
          dict(yout=0.001, Aabs=1.5, N=8, absorbed=0.8, xout=0.016),
          vary=("G", "L", "yin", "rec")),
]


class Existing:
    """A model of the steady tables of the programs' test: its variables as kuta lists them
    with their units, its GUESS (1 where it has none) and its residuals written here from its
    equations, starts from which fsolve finds each of its roots, and the variables a far start
    keeps as the GUESS has them (where scaling them leaves no point at which the equations can be
    evaluated, such as the temperatures of a logarithmic mean)."""

    def __init__(self, file, entity, variables, guess, f, roots, keep=()):
        self.file, self.entity, self.keep = file, entity, keep
        self.names = [v[0] for v in variables]
        self.units = [v[1] for v in variables]
        self.guess = np.array(guess, float)
        self.fun = f
        self.near = roots

    def f(self, x):
        with np.errstate(all="ignore"):
            return np.array(self.fun(*x), float)


def vector(names, unit, n):
    return [(f"{names}({i + 1})", unit) for i in range(n)]


def network(PA, PB, *Q):
    PS, PE, D, R = 4e5, 1e5, 0.05, [2.5e6, 6e6, 4e6, 8e6, 3e6]
    loss = [R[i] * Q[i] * abs(Q[i]) for i in range(5)]
    return [PS - PA - loss[0], PS - PB - loss[1], PA - PB - loss[2], PA - PE - loss[3], PB - PE - loss[4],
            Q[0] - Q[2] - Q[3] - D, Q[1] + Q[2] - Q[4]]


def exchangers(Q1, Q2, Tw1, Tw2, To1, Th1, dT1, dT2):
    mw, cpw, Tw0, mo, cpo, To0, mh, cph, Th0, UA1, UA2 = 3.2, 4180, 288.15, 4.5, 2150, 453.15, 2.8, 4200, 368.15, 8500, 14000
    return [Q1 - mw * cpw * (Tw1 - Tw0), Q1 - mo * cpo * (To0 - To1), Q1 - UA1 * dT1,
            dT1 * np.log((To0 - Tw1) / (To1 - Tw0)) - ((To0 - Tw1) - (To1 - Tw0)),
            Q2 - mw * cpw * (Tw2 - Tw1), Q2 - mh * cph * (Th0 - Th1), Q2 - UA2 * dT2,
            dT2 * np.log((Th0 - Tw2) / (Th1 - Tw1)) - ((Th0 - Tw2) - (Th1 - Tw1))]


def train(P1, P2, T1, T2, T3, W1, W2, W3, Wtot):
    m, cp, a, eta, Tin, P0, P3 = 2, 1005, 0.2857, 0.8, 300, 1e5, 3.5e6
    return [T1 - Tin * (1 + ((P1 / P0) ** a - 1) / eta), T2 - Tin * (1 + ((P2 / P1) ** a - 1) / eta),
            T3 - Tin * (1 + ((P3 / P2) ** a - 1) / eta), W1 - m * cp * (T1 - Tin), W2 - m * cp * (T2 - Tin),
            W3 - m * cp * (T3 - Tin), W1 - W2, W2 - W3, Wtot - W1 - W2 - W3]


def adiabatic(CA, T, r):
    V, q, CAf, Tf, k0, EoR, dH, rhocp = 10, 0.01, 2000, 300, 1e10, 12000, -4e5, 4e6
    return [r - k0 * np.exp(-EoR / T) * CA, q * (CAf - CA) - V * r, rhocp * q * (T - Tf) + dH * V * r]


def flash(beta, V, L, x1, x2, x3, y1, y2, y3, K1, K2, K3, Q):
    z, A = np.array([0.3, 0.4, 0.3]), np.array([13.7667, 13.8193, 13.8622])
    B, C = np.array([2451.88, 2696.04, 2910.26]), np.array([-41.136, -48.833, -56.718])
    dHv, cpL, F, Tf, P, T = np.array([25790, 28850, 31770]), 190, 100, 300, 101325, 340
    K, x, y = np.array([K1, K2, K3]), np.array([x1, x2, x3]), np.array([y1, y2, y3])
    return list(K - 1000 * np.exp(A - B / (T + C)) / P) + [(z * (K - 1) / (1 + beta * (K - 1))).sum()] + \
        list(x - z / (1 + beta * (K - 1))) + list(y - K * x) + [V - beta * F, L - F + V,
                                                                 Q - F * cpL * (T - Tf) - V * (y * dHv).sum()]


def boiler(mb, ms, heco, Qeco, Qb, mfuel):
    hfw, hsh, hset, mset, eff, LHV, cpfw, Teco, Tfw = 8.5e5, 3.45e6, 3.3e6, 320, 0.91, 4.8e7, 4500, 560, 470
    return [mb + ms - mset, mb * hsh + ms * hfw - mset * hset, heco - hfw - cpfw * (Teco - Tfw),
            Qeco - mb * (heco - hfw), Qb - mb * (hsh - heco), eff * mfuel * LHV - Qeco - Qb]


def reactor_w(k, X, Q):
    A, E, Rg, T, tau, dH, C0, V = 1e9, 7e4, 8.314, 390, 10, -5e4, 1000, 0.1
    return [k - A * np.exp(-E / (Rg * T)), X * (1 + k * tau) - k * tau, Q + dH * k * C0 * (1 - X) * V]


def gas_line(P1, P2, m1, m2, m3):
    P0, P3, K1, K2, K3, D1, D2 = 6e6, 3e6, 3e9, 4e9, 5e9, 10, 15
    return [P0 ** 2 - P1 ** 2 - K1 * m1 * abs(m1), P1 ** 2 - P2 ** 2 - K2 * m2 * abs(m2),
            P2 ** 2 - P3 ** 2 - K3 * m3 * abs(m3), m1 - m2 - D1, m2 - m3 - D2]


def boiler_bar(p, Tsat, hs, Q, mf, Tst):
    ms, hfw, cps, hg0, Tsh, eff, LHV, UA, Tg, pset, Cv = 50, 8e5, 2200, 2.8e6, 750, 0.9, 4.5e7, 0.12, 1900, 40, 10
    return [Tsat - 3816.44 / (23.1964 - np.log(p * 1e5)) - 46.13, hs - hg0 - cps * (Tsh - Tsat),
            Q - ms * (hs - hfw) / 1e6, Q * 1e6 - eff * mf * LHV, Q - UA * (Tg - Tst), ms - Cv * np.sqrt(p - pset)]


def recycle(A1, B1, A2, B2, AR, BR, xi, Q, X):
    F0, conv, sB, sA, purge, dH, kr = 100, 0.6, 0.95, 0.05, 0.1, -9e4, 3
    return [A1 - F0 - AR, B1 - BR, xi - X * A1, X - conv * (1 - np.exp(-kr * A1 / (A1 + B1))), A2 - A1 + xi,
            B2 - B1 - xi, AR - (1 - purge) * (1 - sA) * A2, BR - (1 - purge) * (1 - sB) * B2, Q + dH * xi]


def column(x1, x2, x3, x4, y1, y2, y3, y4, xD, Bflow, Lr, Vs, Qr):
    F, zF, alpha, RR, Dflow, lam = 100, 0.5, 2.5, 2, 50, 3e4
    x, y = [x1, x2, x3, x4], [y1, y2, y3, y4]
    return [y[i] - alpha * x[i] / (1 + (alpha - 1) * x[i]) for i in range(4)] + [
        xD - y1, Lr - RR * Dflow, Vs - Lr - Dflow, Bflow - F + Dflow,
        Vs * y2 + Lr * xD - Vs * y1 - Lr * x1, Vs * y3 + Lr * x1 + F * zF - Vs * y2 - (Lr + F) * x2,
        Vs * y4 + (Lr + F) * x2 - Vs * y3 - (Lr + F) * x3, (Lr + F) * x3 - Vs * y4 - Bflow * x4, Qr - lam * Vs]


def square(s):
    return lambda x, y: [s * (x * x - 2), y - 3 * x]


EXISTING = [
    Existing("scaled_square", "Big", [("x", ""), ("y", "")], [1, 1], square(1e6), [[1.4, 4.2], [-1.4, -4.2]]),
    Existing("scaled_square", "Bigger", [("x", ""), ("y", "")], [1, 1], square(1e8), [[1.4, 4.2], [-1.4, -4.2]]),
    Existing("heat_exchangers", "Exchangers",
             [("Q1", "W"), ("Q2", "W"), ("Tw1", "K"), ("Tw2", "K"), ("To1", "K"), ("Th1", "K"), ("dT1", "K"), ("dT2", "K")],
             [5e5, 2e5, 320, 340, 400, 340, 100, 30], exchangers, [[5e5, 2e5, 320, 340, 400, 340, 100, 30]],
             keep=("Tw1", "Tw2", "To1", "Th1")),
    Existing("compressor_train", "Train",
             [("P1", "Pa"), ("P2", "Pa"), ("T1", "K"), ("T2", "K"), ("T3", "K"), ("W1", "W"), ("W2", "W"), ("W3", "W"),
              ("Wtot", "W")],
             [3e5, 1e6, 400, 400, 400, 2e5, 2e5, 2e5, 6e5], train, [[3e5, 1e6, 400, 400, 400, 2e5, 2e5, 2e5, 6e5]]),
    Existing("pipe_network", "Network", [("PA", "Pa"), ("PB", "Pa")] + vector("Q", "m^3/s", 5),
             [1.5e5, 3.5e5, 0.5, 0.5, 0.5, 0.5, 0.5], network, [[2.5e5, 2.4e5, 0.2, 0.2, 0.05, 0.1, 0.2]]),
    Existing("adiabatic_cstr", "Reactor", [("CA", "mol/m^3"), ("T", "K"), ("r", "mol/m^3/s")], [1000, 400, 1],
             adiabatic, [[2000, 300, 0], [1000, 401, 1], [10, 500, 2]]),
    Existing("rachford_rice_flash", "Flash",
             [("beta", ""), ("V", "mol/s"), ("L", "mol/s")] + vector("x", "", 3) + vector("y", "", 3) + vector("K", "", 3)
             + [("Q", "W")],
             [0.5, 50, 50, 0.2, 0.4, 0.4, 0.4, 0.4, 0.2, 2, 1, 0.5, 1e6], flash,
             [[0.5, 50, 50, 0.2, 0.4, 0.4, 0.4, 0.4, 0.2, 2, 1, 0.5, 1e6]]),
    Existing("steam_boiler", "Boiler", [("mb", "kg/s"), ("ms", "kg/s"), ("heco", "J/kg"), ("Qeco", "W"), ("Qb", "W"),
                                        ("mfuel", "kg/s")],
             [1, 1, 1, 1, 1, 1], boiler, [[300, 20, 1.2e6, 1e8, 6e8, 20]]),
    Existing("reactor_in_watts", "ReactorW", [("k", "1/s"), ("X", ""), ("Q", "W")], [0.5, 0.5, 1e5], reactor_w,
             [[0.5, 0.5, 1e5]]),
    Existing("gas_line", "GasLine", [("P1", "Pa"), ("P2", "Pa"), ("m1", "kg/s"), ("m2", "kg/s"), ("m3", "kg/s")],
             [5e6, 4e6, 50, 40, 25], gas_line, [[5e6, 4e6, 50, 40, 25]]),
    Existing("boiler_bar_mw", "BoilerBar", [("p", ""), ("Tsat", ""), ("hs", ""), ("Q", ""), ("mf", ""), ("Tst", "")],
             [60, 500, 3e6, 100, 3, 900], boiler_bar, [[60, 500, 3e6, 100, 3, 900]], keep=("p",)),
    Existing("recycle_loop", "Recycle",
             [("A1", "mol/s"), ("B1", "mol/s"), ("A2", "mol/s"), ("B2", "mol/s"), ("AR", "mol/s"), ("BR", "mol/s"),
              ("xi", "mol/s"), ("Q", "W"), ("X", "")],
             [200, 10, 100, 100, 100, 5, 100, 9e6, 0.5], recycle, [[200, 10, 100, 100, 100, 5, 100, 9e6, 0.5]]),
    Existing("small_column", "Column",
             vector("x", "", 4) + vector("y", "", 4) + [("xD", ""), ("Bflow", "mol/s"), ("Lr", "mol/s"), ("Vs", "mol/s"),
                                                       ("Qr", "W")],
             [0.8, 0.6, 0.4, 0.2, 0.9, 0.8, 0.6, 0.4, 0.9, 50, 100, 150, 4e6], column,
             [[0.8, 0.6, 0.4, 0.2, 0.9, 0.8, 0.6, 0.4, 0.9, 50, 100, 150, 4e6]]),
    Existing("bounds", "Fraction", [("x", "")], [0.5], lambda x: [3 * x - 3 - 3e-15], [[1.0]]),
    Existing("bounds", "FromOutside", [("T", "K")], [100], lambda T: [np.exp((T - 300) / 50) - 1], [[300.0]]),
]

# The starts of the steady states without a root (or none within the bounds), as GUESS
# statements: name, values, unit. Their far starts must fail too.
FLASH_GUESS = [("beta", [0.5], ""), ("V", [50], "mol/s"), ("L", [50], "mol/s"), ("x", [0.2, 0.4, 0.4], ""),
               ("y", [0.4, 0.4, 0.2], ""), ("K", [2, 1, 0.5], ""), ("Q", [1e6], "W")]
NO_ROOT_STARTS = [
    ("no_root", "Kink1", [("x", [2], "")]),
    ("no_root", "Kink3", [("x", [2], "")]),
    ("no_root", "Square", [("x", [1], "")]),
    ("rachford_rice_flash", "SuperheatedFlash", FLASH_GUESS),
    ("rachford_rice_flash", "SubcooledFlash", FLASH_GUESS),
    ("flash_above_dew_point", "Flash", [("L", [0.5], ""), ("V", [0.5], ""), ("x", [0.1, 0.3, 0.6], ""),
                                        ("y", [0.5, 0.4, 0.1], ""), ("K", [5, 1.3, 0.17], "")]),
    ("bounds", "Exponential", [("T", [300], "K")]),
    ("bounds", "Square", [("P", [2e5], "Pa")]),
    ("bounds", "Heater", [("Q", [1e5], "W"), ("Tout", [350], "K")]),
]

def distance(x, ref):
    """The largest distance of x from the root ref, relative to each value."""
    x, ref = np.asarray(x, float), np.asarray(ref, float)
    return float(np.max(np.abs(x - ref) / np.where(ref != 0, np.abs(ref), 1.0)))


def jacobian(f, x):
    n = len(x)
    J = np.empty((len(f(x)), n))
    for j in range(n):
        h = 1e-7 * max(abs(x[j]), 1e-3)
        e = np.zeros(n)
        e[j] = h
        J[:, j] = (f(x + e) - f(x - e)) / (2 * h)
    return J


def solve(f, near, what):
    """The root near the given start, polished by Newton steps and checked: every residual
    within 1e-11 of its equation's terms."""
    x = fsolve(f, near, xtol=1e-15)
    for _ in range(3):
        J = jacobian(f, x)
        x = x - np.linalg.solve(J, f(x))
    J = jacobian(f, x)
    terms = np.abs(J) @ np.abs(x) + 1.0
    assert np.all(np.abs(f(x)) <= 1e-11 * terms), (what, f(x), terms)
    return x


def from_start(f, start, refs):
    """What scipy's root does from the start of a case, with hybr and with lm."""
    said = []
    for method in ("hybr", "lm"):
        with np.errstate(all="ignore"):
            try:
                s = root(f, start, method=method)
                x, nfev = s.x, s.nfev
            except (ValueError, FloatingPointError, np.linalg.LinAlgError):
                x, nfev = np.full(len(start), np.nan), 0
        r = f(x)
        if all(np.isfinite(x)) and any(distance(x, ref) < 1e-6 for ref in refs):
            said.append(f"{method} solves ({nfev} evaluations)")
        elif all(np.isfinite(r)) and np.max(np.abs(r)) <= 1e-8 * (np.abs(jacobian(f, x)) @ np.abs(x) + 1).max():
            said.append(f"{method} reaches another point where the residuals vanish")
        else:
            said.append(f"{method} fails")
    return ", ".join(said)


def line(path, entity, tight, names, refs, scipy):
    """A line of cases.txt: the model, the entity, its options, and its roots (none: it must
    fail)."""
    roots = " | ".join(" ".join(f"{n}={v!r}" for n, v in zip(names, ref)) for ref in refs)
    options = "tight" if tight else "default"
    note = scipy if scipy.startswith("no ") else f"scipy from the same start: {scipy}"
    return f"{path} {entity} {options} {roots if refs else 'none'} ; {note}"


# Entities of the steady models with starts of their own, far from the root or between roots:
# the entity, its options, its start.
GIVEN_STARTS = {
    "heat_exchangers": [("HotStart", "default", [1e6, 1e5, 448, 476, 360, 306, 200, 27]),
                        ("TightHotStart", "tight", [1e6, 1e5, 448, 476, 360, 306, 200, 27]),
                        ("ColdStart", "default", [1e6, 4e5, 160, 170, 800, 680, 90, 60]),
                        ("TightColdStart", "tight", [1e6, 4e5, 160, 170, 800, 680, 90, 60])],
    "adiabatic_cstr": [("FarReactor", "default", [1000, 700, 1]), ("FarReactor11", "tight", [1000, 700, 1]),
                       ("FarReactor12", "tight", [1000, 700, 1]), ("NearReactor", "default", [700, 360, 0.7]),
                       ("TightNearReactor", "tight", [700, 360, 0.7])],
}

# Steady states without a root, or whose roots lie outside the declared bounds: every one
# must fail.
NO_ROOT = [("no_root", e, o) for e, o in [("Kink1", "default"), ("Kink2", "default"), ("Kink3", "default"),
                                          ("TightKink1", "tight"), ("TightKink2", "tight"), ("TightKink3", "tight"),
                                          ("Square", "default"), ("TightSquare", "tight")]] + \
    [("rachford_rice_flash", e, o) for e, o in [("SuperheatedFlash", "default"), ("TightSuperheatedFlash", "tight"),
                                                ("SubcooledFlash", "default"), ("TightSubcooledFlash", "tight")]] + \
    [("flash_above_dew_point", "Flash", "default"), ("flash_above_dew_point", "TightFlash", "tight")] + \
    [("bounds", e, "default") for e in ("Exponential", "Square", "Heater")]

SCALES = [(10.0, "Tenfold"), (0.1, "Tenth")]


def guess_lines(names, units, values):
    """GUESS statements, elements of a vector gathered into one."""
    out, done = [], set()
    for name, unit, value in zip(names, units, values):
        base = name.split("(")[0]
        if base in done:
            continue
        if "(" in name:
            done.add(base)
            items = [v for n, v in zip(names, values) if n.split("(")[0] == base]
            text = "[" + ", ".join(f"{v:.12g}" for v in items) + "]"
        else:
            text = f"{value:.12g}"
        out.append(f"    {base} = {text}" + (f" * '{unit}'" if unit else "") + ";")
    return out


def set_values(path, entity):
    """The SET values of an entity of a model file written here, with those of the entities it
    derives from."""
    entities, current, section = {}, None, None
    with open(path) as f:
        for text in f:
            t = text.strip()
            m = re.match(r"FlowSheet (\w+)(?: as (\w+))?$", t)
            if m:
                current = entities[m.group(1)] = (m.group(2), {})
                continue
            if re.fullmatch(r"[A-Z]+", t):
                section = t
            elif t == "end":
                current = None
            elif current and section == "SET":
                m = re.match(r"(\w+) = ([^ ;]+)", t)
                if m:
                    current[1][m.group(1)] = float(m.group(2))
    values = {}
    while entity in entities:
        base, own = entities[entity]
        values = {**own, **values}
        entity = base
    return values


def residuals_vanish(model, entity, listed):
    """Whether the equations of a case of cases.txt hold at the values kuta listed (a dict of
    name to value): every residual within 1e-10 or within 1e-7 of its equation's terms, as
    twelve significant digits allow. None where this script does not know the model's equations or a value is
    missing."""
    stem = os.path.basename(model)[:-len(".ktl")]
    stem = stem[len("far_"):] if stem.startswith("far_") else stem
    chains = {c.file: c for c in CHAINS}
    existing = {m.file: m for m in EXISTING}
    if stem in chains:
        c = chains[stem]
        values = {**c.set, **set_values(os.path.join(os.path.dirname(HERE), model), entity)}

        def f(x):
            return c.f(x, values)
    elif stem in existing:
        c = existing[stem]
        f = c.f
    else:
        return None
    if any(listed.get(n) is None for n in c.names):
        return None
    x = np.array([listed[n] for n in c.names], float)
    r = f(x)
    if not np.all(np.isfinite(r)):
        return False
    terms = np.abs(jacobian(f, x)) @ np.abs(x)
    return bool(np.all(np.abs(r) <= 1e-10 + 1e-7 * terms))


def roots_of(c, values, near):
    """The roots of a chain under the given parameters: those its `roots` function finds, or the
    one fsolve reaches from `near`."""
    if c.roots:
        return [solve(lambda y: c.f(y, values), x, c.entity) for x in c.roots(values)]
    return [solve(lambda y: c.f(y, values), near, c.entity)]


def variant(c, number, base):
    """The parameters of variant `number` of a chain and its roots: the parameters the chain
    varies scaled by factors between 1/spread and spread (SPREAD unless it says) drawn from a seed of the chain and the
    number, rounded to four digits; drawn again until the roots (or the one root followed from
    the chain's own in ten steps) lie within the bounds, one of them with every value 0 or
    between 1e-4 and 1e7 in size."""
    rng = np.random.default_rng([70, CHAINS.index(c), number])
    for _ in range(200):
        values = dict(c.set)
        for p in c.vary:
            values[p] = float(f"{c.set[p] * c.spread ** rng.uniform(-1, 1):.4g}")
        x = base
        try:
            with np.errstate(all="ignore"):
                if not c.roots:
                    for t in np.linspace(0.1, 0.9, 9):
                        step = {p: c.set[p] + t * (values[p] - c.set[p]) for p in c.set}
                        x = fsolve(lambda y: c.f(y, step), x, xtol=1e-13)
                roots = roots_of(c, values, x)
        except (AssertionError, np.linalg.LinAlgError):
            continue
        if roots and all(c.within(x) for x in roots) and \
                any(all(v == 0 or 1e-4 <= abs(v) <= 1e7 for v in x) for x in roots):
            return values, roots
    raise AssertionError(f"no variant {number} of {c.entity}")


def tight(entity):
    return ["", f"FlowSheet Tight{entity} as {entity}", "  OPTIONS", "    Dynamic = false;", f"    {TIGHT}", "end"]


# Long chains: cooled tanks in series (five equations a tank) started far from their root, and
# a chain of x(i) = x(i-1)/2 + 1, each also with a block without a root deep inside (a tank whose
# root lies far above the bounds, an equation without a real root), followed by the rest of
# the chain. Iterations over the whole system fail from these starts; the solver must go block
# by block, at the cost of the blocks, and fail where a block has no root.
LONG_TANKS = 1000
LONG_CHAIN = 20000
TANK = {"V": 0.1, "q": 0.0016666666666666668, "CAf": 1000.0, "Tf": 350.0, "Tc": 300.0, "k0": 1.2e9,
        "EoR": 8750.0, "dH": -2e5, "rhocp": 4e6, "UA": 6666.666666666667}


def tank_series_root(n):
    """The root of the tanks in series, tank by tank: the concentration of A from the mole
    balance at each temperature, the temperature from the energy balance by brentq between
    every sign change on a fine grid within the bounds (one in each tank)."""
    from scipy.optimize import brentq
    p = TANK
    CAin, Tin, out = p["CAf"], p["Tf"], []
    for _ in range(n):
        def CA(T):
            return p["q"] * CAin / (p["q"] + p["V"] * p["k0"] * np.exp(-p["EoR"] / T))

        def g(T):
            return (p["rhocp"] * p["q"] * (T - Tin) + p["dH"] * p["V"] * p["k0"] * np.exp(-p["EoR"] / T) * CA(T)
                    + p["UA"] * (T - p["Tc"]))
        grid = np.linspace(250.0, 800.0, 5501)
        values = g(grid)
        roots = [brentq(g, grid[i], grid[i + 1], xtol=1e-13, rtol=1e-15) for i in range(len(grid) - 1)
                 if values[i] * values[i + 1] < 0]
        assert len(roots) == 1, roots
        T = roots[0]
        CAin, Tin = CA(T), T
        out.append((CAin, T))
    return out


def long_chains():
    """The model file long_chains.ktl and its lines of cases.txt."""
    p = TANK
    half = LONG_TANKS // 2
    text = ["# Written by make_chains.py: long chains started far from their root, with and without a",
            "# block without a root deep inside."]

    def tanks(name, hot):
        energy = "rhocp*q*(T(i) - T(i-1)) = -dH*V*r(i) - Qj(i)"
        loops = ["    for i in 2:N", "      q*(CA(i-1) - CA(i)) = V*r(i);", f"      {energy};", "    end"]
        if hot:
            loops = ["    for i in 2:N", "      q*(CA(i-1) - CA(i)) = V*r(i);", "    end",
                     "    for i in 2:K-1", f"      {energy};", "    end",
                     f"    {energy.replace('(i-1)', '(K-1)').replace('(i)', '(K)')} + Qx;",
                     "    for i in K+1:N", f"      {energy};", "    end"]
        sheet = ["", f"FlowSheet {name}", "  OPTIONS", "    Dynamic = false;", "  PARAMETERS",
                 f"    N as Integer (Default = {LONG_TANKS});"]
        if hot:
            sheet += [f"    K as Integer (Default = {half});", "    Qx as Real (Default = 1e9);"]
        sheet += [f"    {n} as Real (Default = {v!r});" for n, v in p.items()]
        sheet += ["  VARIABLES",
                  "    CA(N) as Real (Lower = 0, Upper = 10000);",
                  "    T(N) as Real (Lower = 250, Upper = 800);",
                  "    r(N) as Real (Lower = 0, Upper = 10000);",
                  "    CB(N) as Real (Lower = 0, Upper = 10000);",
                  "    Qj(N) as Real (Lower = -1e8, Upper = 1e8);",
                  "  EQUATIONS",
                  "    q*(CAf - CA(1)) = V*r(1);",
                  "    rhocp*q*(T(1) - Tf) = -dH*V*r(1) - Qj(1);"] + loops
        sheet += ["    r = k0*exp(-EoR/T)*CA;", "    CB = CAf - CA;", "    Qj = UA*(T - Tc);",
                  "  GUESS", "    CA = 1500;", "    T = 700;", "    r = 1;", "    CB = 1;", "    Qj = 1;", "end"]
        return sheet + tight(name)
    text += ["", f"# {LONG_TANKS} cooled tanks in series from 700 K and 1500 mol/m^3."] + tanks("LongTanks", False)[1:]
    text += ["", f"# The same with 1 GW more into tank {half}: its temperature would be about 75,000 K, far",
             "# above its bound."] + tanks("LongTanksHot", True)[1:]
    text += ["", f"# x(1) = 1, x(i) = x(i-1)/2 + 1 over {LONG_CHAIN} equations from 1000.",
             "FlowSheet LongChain",
             "  OPTIONS",
             "    Dynamic = false;",
             "  PARAMETERS",
             f"    N as Integer (Default = {LONG_CHAIN});",
             "  VARIABLES",
             "    x(N) as Real (Default = 1000);",
             "  EQUATIONS",
             "    x(1) = 1;",
             "    for i in 2:N",
             "      x(i) = 0.5*x(i-1) + 1;",
             "    end",
             "end"] + tight("LongChain")
    text += ["", f"# The same with x({LONG_CHAIN // 2})^2 + x({LONG_CHAIN // 2 - 1})^2 + 1 = 0 in place of its equation: no root.",
             "FlowSheet LongChainNoRoot",
             "  OPTIONS",
             "    Dynamic = false;",
             "  PARAMETERS",
             f"    N as Integer (Default = {LONG_CHAIN});",
             f"    K as Integer (Default = {LONG_CHAIN // 2});",
             "  VARIABLES",
             "    x(N) as Real (Default = 1000);",
             "  EQUATIONS",
             "    x(1) = 1;",
             "    for i in 2:K-1",
             "      x(i) = 0.5*x(i-1) + 1;",
             "    end",
             "    x(K)^2 + x(K-1)^2 + 1 = 0;",
             "    for i in K+1:N",
             "      x(i) = 0.5*x(i-1) + 1;",
             "    end",
             "end"] + tight("LongChainNoRoot")
    with open(os.path.join(HERE, "long_chains.ktl"), "w") as out:
        out.write("\n".join(text) + "\n")
    # Values of the roots of magnitude 1 and more: the tiny concentrations of the last tanks
    # are within the accuracies only absolutely.
    tanks = tank_series_root(LONG_TANKS)
    names, ref = [], []
    for i in (1, 2, 5, LONG_TANKS):
        CA, T = tanks[i - 1]
        if CA >= 1.0:
            names.append(f"CA({i})")
            ref.append(CA)
        names += [f"T({i})", f"CB({i})"]
        ref += [T, p["CAf"] - CA]
    chain = {f"x({i})": 2.0 - 0.5 ** (i - 1) for i in (1, 2, 10, 60, LONG_CHAIN)}
    path = "chains/long_chains.ktl"
    lines = []
    for entity, names_, refs, note in (
            ("LongTanks", names, [ref], "the root tank by tank by brentq"),
            ("LongTanksHot", [], [], "no root within the bounds"),
            ("LongChain", list(chain), [list(chain.values())], "the root of the recurrence"),
            ("LongChainNoRoot", [], [], "no root")):
        for e, tight_ in ((entity, False), ("Tight" + entity, True)):
            roots = " | ".join(" ".join(f"{n}={v!r}" for n, v in zip(names_, r)) for r in refs)
            lines.append(f"{path} {e} {'tight' if tight_ else 'default'} {roots if refs else 'none'} ; {note}")
    return lines


# A pump network in Pa: a pump from a reservoir into node A, two parallel pipes from A to B, a
# pipe from B to a tank and one from B to node D, which discharges through an orifice; Darcy-
# Weisbach losses with the Swamee-Jain friction factor. Started from its GUESS and from ten
# times it (a tenth of it puts node D below the ambient pressure its orifice discharges to).
PUMP = {"g": 9.81, "rho": 998.0, "mu": 1e-3, "e": 4.5e-5, "H0": 10.0, "Hc": 30.0, "a": 60.0, "b": 400.0,
        "pi": 3.14159265358979, "Cd": 0.6, "Ao": 0.005, "pa": 1e5, "eta": 0.7}
PUMP_L = [500.0, 800.0, 1000.0, 300.0]
PUMP_D = [0.3, 0.25, 0.3, 0.2]
PUMP_NAMES = (["W", "Qp", "pA", "pB", "pD"] + [f"Q({i})" for i in range(1, 5)] + [f"v({i})" for i in range(1, 5)]
              + [f"Re({i})" for i in range(1, 5)] + [f"f({i})" for i in range(1, 5)])
PUMP_GUESS = [1e5, 0.2, 6e5, 4e5, 3.5e5] + [0.1] * 4 + [1.0] * 4 + [1e5] * 4 + [0.02] * 4


def pump_network(x):
    c = PUMP
    W, Qp, pA, pB, pD = x[:5]
    Q, v, Re, f = x[5:9], x[9:13], x[13:17], x[17:21]
    r = [pA - c["rho"] * c["g"] * (c["H0"] + c["a"] - c["b"] * Qp ** 2), Qp - (Q[0] + Q[1]),
         Q[0] + Q[1] - (Q[2] + Q[3]), Q[3] - c["Cd"] * c["Ao"] * np.sqrt(2 * (pD - c["pa"]) / c["rho"]),
         W - pA * Qp / c["eta"]]
    up, down = [pA, pA, pB, pB], [pB, pB, c["rho"] * c["g"] * c["Hc"], pD]
    for i in range(4):
        r.append(up[i] - down[i] - f[i] * PUMP_L[i] / PUMP_D[i] * c["rho"] * v[i] * abs(v[i]) / 2)
    for i in range(4):
        r.append(Q[i] - v[i] * c["pi"] * PUMP_D[i] ** 2 / 4)
        r.append(Re[i] - c["rho"] * v[i] * PUMP_D[i] / c["mu"])
        r.append(f[i] - 0.25 / np.log10(c["e"] / (3.7 * PUMP_D[i]) + 5.74 / Re[i] ** 0.9) ** 2)
    return np.array(r)


def pump_lines():
    """The model file pump_network.ktl and its lines of cases.txt."""
    text = ["# Written by make_chains.py: a pump network in Pa with the Swamee-Jain friction factor, from",
            "# its GUESS and from ten times it.",
            "FlowSheet PumpNetwork",
            "  OPTIONS",
            "    Dynamic = false;",
            "  PARAMETERS"]
    text += [f"    {n} as Real (Default = {v!r});" for n, v in PUMP.items()]
    text += ["    L(4) as Real;",
             "    D(4) as Real;",
             "  VARIABLES",
             "    W as Real (Lower = 0, Upper = 1e9, Brief = \"pump power\");",
             "    Qp as Real (Lower = 0, Upper = 10);",
             "    pA as Real (Lower = -1e7, Upper = 1e8);",
             "    pB as Real (Lower = -1e7, Upper = 1e8);",
             "    pD as Real (Lower = -1e7, Upper = 1e8);",
             "    Q(4) as Real (Lower = -10, Upper = 10);",
             "    v(4) as Real (Lower = -100, Upper = 100);",
             "    Re(4) as Real (Lower = 0, Upper = 1e9);",
             "    f(4) as Real (Lower = 0, Upper = 1);",
             "  EQUATIONS",
             "    pA = rho*g*(H0 + a - b*Qp^2);",
             "    Qp = Q(1) + Q(2);",
             "    Q(1) + Q(2) = Q(3) + Q(4);",
             "    Q(4) = Cd*Ao*sqrt(2*(pD - pa)/rho);",
             "    W = pA*Qp/eta;",
             "    pA - pB = f(1)*L(1)/D(1)*rho*v(1)*abs(v(1))/2;",
             "    pA - pB = f(2)*L(2)/D(2)*rho*v(2)*abs(v(2))/2;",
             "    pB - rho*g*Hc = f(3)*L(3)/D(3)*rho*v(3)*abs(v(3))/2;",
             "    pB - pD = f(4)*L(4)/D(4)*rho*v(4)*abs(v(4))/2;",
             "    for i in 1:4",
             "      Q(i) = v(i)*pi*D(i)^2/4;",
             "      Re(i) = rho*v(i)*D(i)/mu;",
             "      f(i) = 0.25/log(e/(3.7*D(i)) + 5.74/Re(i)^0.9)^2;",
             "    end",
             "  SET",
             f"    L = [{', '.join(f'{v:g}' for v in PUMP_L)}];",
             f"    D = [{', '.join(f'{v:g}' for v in PUMP_D)}];",
             "end"]
    root_ = solve(pump_network, np.array(PUMP_GUESS), "pump network")
    lines = []
    for scale, word in [(1.0, ""), SCALES[0]]:
        start = np.array(PUMP_GUESS) * scale
        entity = word + "PumpNetwork"
        if word:
            text += ["", f"FlowSheet {entity} as PumpNetwork", "  OPTIONS", "    Dynamic = false;", "end"]
        text += tight(entity)
        # The GUESS of each entity, the start scaled.
        at = text.index(f"FlowSheet {entity}" + ("" if not word else " as PumpNetwork"))
        end = text.index("end", at)
        text[end:end] = ["  GUESS"] + guess_lines(PUMP_NAMES, [""] * len(PUMP_NAMES), start)
        note = from_start(pump_network, start, [root_])
        lines.append(line("chains/pump_network.ktl", entity, False, PUMP_NAMES, [root_], note))
        lines.append(line("chains/pump_network.ktl", "Tight" + entity, True, PUMP_NAMES, [root_], note))
    with open(os.path.join(HERE, "pump_network.ktl"), "w") as out:
        out.write("\n".join(text) + "\n")
    return lines


def main():
    lines = []
    for c in CHAINS:
        path = f"chains/{c.file}.ktl"
        near = np.array([c.near[n] for n in c.names])
        refs = roots_of(c, c.set, near)
        assert all(c.within(x) for x in refs), (c.entity, refs)
        text = c.ktl()
        text += ["", "# The accuracies of the examples, with room for a long iteration."] + tight(c.entity)[1:]
        units = [v[1] for v in c.variables]
        if c.vary:
            text += ["", f"# {c.entity} under other conditions: {', '.join(c.vary)} within a factor {c.spread:g} of the above."]
        for number in range(1, c.variants + 2):
            if number == 1:
                values, roots, entity = c.set, refs, c.entity
            else:
                values, roots = variant(c, number, refs[0])
                entity = f"{c.entity}{number}"
                text += ["", f"FlowSheet {entity} as {c.entity}", "  OPTIONS", "    Dynamic = false;", "  SET"]
                text += [f"    {p} = {values[p]!r}" + (f" * '{u}'" if u else "") + ";"
                         for p, _, u, _ in c.parameters if p in c.vary]
                text += ["end"] + tight(entity)

            def f(y):
                return c.f(y, values)
            scipy = from_start(f, c.start(), roots)
            for e, tight_ in ((entity, False), ("Tight" + entity, True)):
                lines.append(line(path, e, tight_, c.names, roots, scipy))
            # Starts of the chain's own beside that of ones.
            for word, guess in c.starts:
                start = np.array([guess.get(n, 1.0) for n in c.names])
                scipy = from_start(f, start, roots)
                e = word + entity
                text += ["", f"FlowSheet {e} as {entity}", "  OPTIONS", "    Dynamic = false;", "  GUESS"]
                text += guess_lines([n for n in c.names if n in guess], [u for n, u in zip(c.names, units) if n in guess],
                                    [guess[n] for n in c.names if n in guess])
                text += ["end"] + tight(e)
                lines.append(line(path, e, False, c.names, roots, scipy))
                lines.append(line(path, "Tight" + e, True, c.names, roots, scipy))
        with open(os.path.join(HERE, c.file + ".ktl"), "w") as out:
            out.write("\n".join(text) + "\n")
    far = {}
    for m in EXISTING:
        roots = []
        for near in m.near:
            r = solve(m.f, np.array(near, float), m.entity)
            if all(distance(r, q) > 1e-9 for q in roots):
                roots.append(r)
        if m.file not in far:
            far[m.file] = [f"# Far starts of the steady states of {m.file}.ktl: their starts scaled by 10 and by 0.1,",
                           "# under the accuracies of the examples with room for a long iteration.",
                           f'include "{m.file}";']
        text = far[m.file]
        if m.keep:
            text += ["", f"# {', '.join(m.keep)} as the start of {m.entity} has them."]
        for scale, word in SCALES:
            start = np.array([g if n in m.keep else g * scale for n, g in zip(m.names, m.guess)])
            entity = word + m.entity
            text += ["", f"FlowSheet {entity} as {m.entity}", "  OPTIONS", "    Dynamic = false;", f"    {TIGHT}",
                     "  GUESS"]
            text += guess_lines(m.names, m.units, start)
            text += ["end"]
            if np.all(np.isfinite(m.f(start))):
                lines.append(line(f"chains/far_{m.file}.ktl", entity, True, m.names, roots,
                                  from_start(m.f, start, roots)))
            else:
                lines.append(line(f"chains/far_{m.file}.ktl", entity, True, m.names, [],
                                  "the equations cannot be evaluated at the start"))
        for entity, options, start in GIVEN_STARTS.get(m.file, []):
            lines.append(line(f"{m.file}.ktl", entity, options == "tight", m.names, roots,
                              from_start(m.f, np.array(start, float), roots)))
    for file, entity, guess in NO_ROOT_STARTS:
        text = far.setdefault(file, [f"# Far starts of the steady states of {file}.ktl: their starts scaled by 10 and by 0.1,",
                                     "# under the accuracies of the examples with room for a long iteration.",
                                     f'include "{file}";'])
        for scale, word in SCALES:
            text += ["", f"FlowSheet {word}{entity} as {entity}", "  OPTIONS", "    Dynamic = false;", f"    {TIGHT}",
                     "  GUESS"]
            for name, values, unit in guess:
                items = [f"{v * scale:.12g}" for v in values]
                value = items[0] if len(items) == 1 else "[" + ", ".join(items) + "]"
                text.append(f"    {name} = {value}" + (f" * '{unit}'" if unit else "") + ";")
            text.append("end")
            lines.append(line(f"chains/far_{file}.ktl", word + entity, True, [], [], "no root within the bounds"))
    for file, text in far.items():
        with open(os.path.join(HERE, f"far_{file}.ktl"), "w") as out:
            out.write("\n".join(text) + "\n")
    for file, entity, options in NO_ROOT:
        lines.append(line(f"{file}.ktl", entity, options == "tight", [], [], "no root within the bounds"))
    lines += long_chains()
    lines += pump_lines()
    with open(os.path.join(HERE, "cases.txt"), "w") as out:
        out.write("# Written by make_chains.py. Each line: a model file (in tests/data/plugins), an entity of it,\n"
                  "# its options (default, or tight: 1e-12 for both accuracies), and its roots as name=value\n"
                  "# (roots separated by |), or none where no solution may be found; after ' ; ' what scipy's\n"
                  "# root does from the same start.\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
