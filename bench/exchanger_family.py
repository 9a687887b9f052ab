#!/usr/bin/python3
"""A countercurrent evaporator in N cells, one strongly connected block, with nested boiling ifs.

Hot side (cells 1 -> N): a vapour that enters superheated, condenses at Tsh and leaves subcooled;
its temperature is a nested if on its enthalpy hh. Cold side (cells N -> 1): water that enters
subcooled at the pressure Pin, boils at a saturation temperature Ts that depends on its pressure
(Clausius-Clapeyron), and leaves superheated; its pressure falls along the cells by a drop that
grows with its vapour quality (a nested if on its enthalpy too), so that the pressure, and with
it the saturation temperature, is part of the one block.

  python3 bench/exchanger_family.py text N [key=value ...]   the model text
  python3 bench/exchanger_family.py newton N [key=value ...] a plain Newton iteration on the same
                                                             equations from the same start
Keys: the parameters below and the defaults d_<variable>.
"""
import sys

import numpy as np

PARAMS = dict(
    mh=15.0, Tsh=520.0, Lh=1.8e6, cplh=4500.0, cpvh=2200.0, hhin=2.15e6,  # hot: enters superheated
    mc=10.0, hcin=4.0e5, Pin=1.0e6, cpl=4200.0, cpv=2000.0, L=2.0e6,  # cold
    Tb=453.0, Pb=1.0e6, cc=0.028,  # Ts = Tb / (1 - cc ln(P / Pb))
    dpl=2.0e4, dpv=2.0e5,  # the cold side's total drop, all liquid and all vapour
    UA=8.0e5,
)
# hot liquid enthalpy at saturation: cplh * (Tsh - 273.15); vapour: that + Lh
DEFAULTS = dict(hh=2.15e6, Th=550.0, hc=4.0e5, Tc=400.0, Q=1.0e3, P=1.0e6, Ts=453.0, x=0.0)
ORDER = ["hh", "Th", "hc", "Tc", "Q", "P", "Ts", "x"]  # declaration order: kuta numbers variables so


def parse(args):
    p, d = dict(PARAMS), dict(DEFAULTS)
    for a in (a for a in args if "=" in a):
        k, v = a.split("=")
        if k.startswith("d_"):
            d[k[2:]] = float(v)
        else:
            p[k] = float(v)
    return p, d


def text(n, p, d, guess=None):
    par = "\n".join(f"    {k} as Real (Default = {v!r});" for k, v in p.items())
    bounds = dict(hh=(0, 1e7), Th=(200, 1000), hc=(0, 1e7), Tc=(200, 1000), Q=(-1e9, 1e9), P=(1e4, 1e8),
                  Ts=(200, 1000), x=(0, 1))
    var = "\n".join(f"    {k}(N) as Real (Default = {d[k]!r}, Lower = {bounds[k][0]}, Upper = {bounds[k][1]});"
                    for k in ORDER)
    g = ""
    if guess:
        g = "  GUESS\n" + "".join(f"    {k} = {v!r};\n" for k, v in guess.items())
    return f"""FlowSheet Evaporator
  OPTIONS
    Dynamic = false;
  PARAMETERS
    N as Integer (Default = {n});
{par}
  VARIABLES
{var}
  EQUATIONS
    mh*(hhin - hh(1)) = Q(1);
    for i in 2:N
      mh*(hh(i-1) - hh(i)) = Q(i);
    end
    for i in 1:(N-1)
      mc*(hc(i) - hc(i+1)) = Q(i);
      P(i) = P(i+1) - (dpl + (dpv - dpl)*x(i))/N;
    end
    mc*(hc(N) - hcin) = Q(N);
    P(N) = Pin - (dpl + (dpv - dpl)*x(N))/N;
    for i in 1:N
      Q(i) = UA/N*(Th(i) - Tc(i));
      Ts(i)*(1 - cc*ln(P(i)/Pb)) = Tb;
      if hh(i) > cplh*(Tsh - 273.15) + Lh then
        Th(i) = Tsh + (hh(i) - cplh*(Tsh - 273.15) - Lh)/cpvh;
      else
        if hh(i) > cplh*(Tsh - 273.15) then
          Th(i) = Tsh;
        else
          Th(i) = 273.15 + hh(i)/cplh;
        end
      end
      if hc(i) < cpl*(Ts(i) - 273.15) then
        Tc(i) = 273.15 + hc(i)/cpl;
      else
        if hc(i) < cpl*(Ts(i) - 273.15) + L then
          Tc(i) = Ts(i);
        else
          Tc(i) = Ts(i) + (hc(i) - cpl*(Ts(i) - 273.15) - L)/cpv;
        end
      end
      if hc(i) < cpl*(Ts(i) - 273.15) then
        x(i) = 0;
      else
        if hc(i) < cpl*(Ts(i) - 273.15) + L then
          x(i) = (hc(i) - cpl*(Ts(i) - 273.15))/L;
        else
          x(i) = 1;
        end
      end
    end
{g}end
"""


def boiling_text(equations, coupled=True):
    """The steady bench's exchanger (hot oil against water boiling by nested ifs on its enthalpy)
    with the water's vapour fraction x, kept in [0, 1], as an if of its own; coupled, the boiling
    raises the heat transfer (UA (1 + x)), so that x is part of the one block."""
    n = equations // 5
    text = f"""FlowSheet Exchanger
  OPTIONS
    Dynamic = false;
  PARAMETERS
    N as Integer (Default = {n});
    mcph as Real (Default = 1.2e5);
    mw as Real (Default = 10);
    UA as Real (Default = 4e5);
    Thin as Real (Default = 600);
    hin as Real (Default = 4e5);
    cpl as Real (Default = 4200);
    cpv as Real (Default = 2000);
    Tsat as Real (Default = 453);
    hl as Real (Default = 755370);
    hv as Real (Default = 2755370);
  VARIABLES
    Th(N) as Real (Default = 600, Lower = 200, Upper = 1000);
    h(N) as Real (Default = 4e5, Lower = 0, Upper = 1e7);
    Tw(N) as Real (Default = 400, Lower = 200, Upper = 1000);
    Q(N) as Real (Default = 10, Lower = -1e9, Upper = 1e9);
    x(N) as Real (Default = 0, Lower = 0, Upper = 1);
  EQUATIONS
    mcph*(Thin - Th(1)) = Q(1);
    for i in 2:N
      mcph*(Th(i-1) - Th(i)) = Q(i);
    end
    for i in 1:(N-1)
      mw*(h(i) - h(i+1)) = Q(i);
    end
    mw*(h(N) - hin) = Q(N);
    for i in 1:N
      Q(i) = UA/N*(1 + x(i))*(Th(i) - Tw(i));
      if h(i) < hl then
        Tw(i) = 273.15 + h(i)/cpl;
        x(i) = 0;
      else
        if h(i) < hv then
          Tw(i) = Tsat;
          x(i) = (h(i) - hl)/(hv - hl);
        else
          Tw(i) = Tsat + (h(i) - hv)/cpv;
          x(i) = 1;
        end
      end
    end
end"""
    return text if coupled else text.replace("UA/N*(1 + x(i))", "UA/N")


if __name__ == "__main__":
    mode, n = sys.argv[1], int(sys.argv[2])
    if mode in ("boiling", "boiling_output"):
        sys.stdout.write(boiling_text(n, mode == "boiling") + "\n")
    p, d = parse(sys.argv[3:])
    if mode == "text":
        sys.stdout.write(text(n, p, d))


def system(n, p):
    """Residuals and sparse Jacobian of the model's equations, variables in ORDER, cell after cell
    within each name, as kuta numbers them."""
    import scipy.sparse as sp
    N = n
    hlh = p["cplh"] * (p["Tsh"] - 273.15)
    hvh = hlh + p["Lh"]

    def split(z):
        return [z[k * N:(k + 1) * N] for k in range(len(ORDER))]

    def F(z):
        hh, Th, hc, Tc, Q, P, Ts, x = split(z)
        hhp = np.concatenate(([p["hhin"]], hh[:-1]))
        hcn = np.concatenate((hc[1:], [p["hcin"]]))
        Pn = np.concatenate((P[1:], [p["Pin"]]))
        hl = p["cpl"] * (Ts - 273.15)
        fh = np.where(hh > hvh, p["Tsh"] + (hh - hvh) / p["cpvh"], np.where(hh > hlh, p["Tsh"], 273.15 + hh / p["cplh"]))
        liq, two = hc < hl, hc < hl + p["L"]
        fc = np.where(liq, 273.15 + hc / p["cpl"], np.where(two, Ts, Ts + (hc - hl - p["L"]) / p["cpv"]))
        fx = np.where(liq, 0.0, np.where(two, (hc - hl) / p["L"], 1.0))
        return np.concatenate((p["mh"] * (hhp - hh) - Q, p["mc"] * (hc - hcn) - Q,
                               P - Pn + (p["dpl"] + (p["dpv"] - p["dpl"]) * x) / N,
                               Q - p["UA"] / N * (Th - Tc), Ts * (1 - p["cc"] * np.log(P / p["Pb"])) - p["Tb"],
                               Th - fh, Tc - fc, x - fx))

    def J(z):
        hh, Th, hc, Tc, Q, P, Ts, x = split(z)
        hl = p["cpl"] * (Ts - 273.15)
        I = np.arange(N)
        V = {k: j * N for j, k in enumerate(ORDER)}
        r, c, v = [], [], []

        def add(eq, rows, var, cols, vals):
            r.append(eq * N + rows)
            c.append(V[var] + cols)
            v.append(np.broadcast_to(vals, rows.shape).astype(float))
        add(0, I, "hh", I, -p["mh"]); add(0, I[1:], "hh", I[:-1], p["mh"]); add(0, I, "Q", I, -1.0)
        add(1, I, "hc", I, p["mc"]); add(1, I[:-1], "hc", I[1:], -p["mc"]); add(1, I, "Q", I, -1.0)
        add(2, I, "P", I, 1.0); add(2, I[:-1], "P", I[1:], -1.0); add(2, I, "x", I, (p["dpv"] - p["dpl"]) / N)
        add(3, I, "Q", I, 1.0); add(3, I, "Th", I, -p["UA"] / N); add(3, I, "Tc", I, p["UA"] / N)
        add(4, I, "Ts", I, 1 - p["cc"] * np.log(P / p["Pb"])); add(4, I, "P", I, -p["cc"] * Ts / P)
        dfh = np.where(hh > hvh, 1 / p["cpvh"], np.where(hh > hlh, 0.0, 1 / p["cplh"]))
        add(5, I, "Th", I, 1.0); add(5, I, "hh", I, -dfh)
        liq, two = hc < hl, hc < hl + p["L"]
        dfc_h = np.where(liq, 1 / p["cpl"], np.where(two, 0.0, 1 / p["cpv"]))
        dfc_T = np.where(liq, 0.0, np.where(two, 1.0, 1 - p["cpl"] / p["cpv"]))
        add(6, I, "Tc", I, 1.0); add(6, I, "hc", I, -dfc_h); add(6, I, "Ts", I, -dfc_T)
        dfx_h = np.where(liq, 0.0, np.where(two, 1 / p["L"], 0.0))
        dfx_T = np.where(liq, 0.0, np.where(two, -p["cpl"] / p["L"], 0.0))
        add(7, I, "x", I, 1.0); add(7, I, "hc", I, -dfx_h); add(7, I, "Ts", I, -dfx_T)
        M = len(ORDER) * N
        return sp.csc_matrix((np.concatenate(v), (np.concatenate(r), np.concatenate(c))), shape=(M, M))

    def start(d):
        z = np.concatenate([np.full(N, d[k]) for k in ORDER])
        return z + 1e-6 * np.arange(1, len(z) + 1)  # each Default raised by 1e-6 times its index
    return F, J, start


def newton(n, p, d, search, maxit=200, z=None):
    """Newton's method re-selecting the branches at each iterate; with search, the step halved
    until the sum of squares of the residuals, each scaled by its row's terms at the start, falls."""
    import scipy.sparse.linalg as sla
    F, J, start = system(n, p)
    z = start(d) if z is None else z
    f = F(z)
    scale = 1.0 / np.maximum(abs(J(z)) @ np.maximum(abs(z), 1.0), 1e-300)
    for it in range(maxit):
        fs = f * scale
        if np.max(np.abs(f)) < 1e-6:
            return it, z
        step = sla.spsolve(J(z), -f)
        lam = 1.0
        while True:
            zt = z + lam * step
            ft = F(zt)
            if not search or np.sum((ft * scale) ** 2) < np.sum(fs ** 2) or lam < 1e-10:
                break
            lam /= 2
        z, f = zt, ft
        print(f"  it {it + 1}: lambda {lam:g} max|F| {np.max(np.abs(f)):.3g}", file=sys.stderr)
    return maxit, z


if __name__ == "__main__" and sys.argv[1] in ("newton", "search"):
    its, z = newton(n, p, d, sys.argv[1] == "search")
    print(n * len(ORDER), "equations:", its, "iterations")


def kuta_values(path, n):
    """The unknowns of a kuta run's values listing (--verbosity 1 or 2), in ORDER."""
    import re
    z = np.full(len(ORDER) * n, np.nan)
    for line in open(path):
        m = re.match(r"\s+(\w+)\((\d+)\) = (\S+)$", line)
        if m and m.group(1) in ORDER:
            z[ORDER.index(m.group(1)) * n + int(m.group(2)) - 1] = float(m.group(3))
    return z


if __name__ == "__main__" and sys.argv[1] == "check":
    # check N OUTPUT [key=value ...]: kuta's root in OUTPUT against the root a line-search Newton
    # iteration in numpy reaches from the same Defaults, and the residuals at kuta's root.
    p, d = parse(sys.argv[4:])
    F, J, start = system(n, p)
    its, z = newton(n, p, d, True)
    k = kuta_values(sys.argv[3], n)
    print("numpy Newton:", its, "iterations; largest |F| at kuta's root (6 digits printed):",
          f"{np.max(np.abs(F(k))):.3g}; largest relative difference from numpy's root:",
          f"{np.max(np.abs(k - z) / np.maximum(np.abs(z), 1.0)):.3g}")


if __name__ == "__main__" and sys.argv[1] == "check_boiling":
    # check_boiling EQUATIONS OUTPUT: the residuals of the one-block boiling exchanger's equations
    # at kuta's root in OUTPUT (its values listing), each over the size of its terms, and the root
    # scipy's root (hybr) reaches from it.
    import re
    from scipy.optimize import root
    N = n // 5
    P = dict(mcph=1.2e5, mw=10.0, UA=4e5, Thin=600.0, hin=4e5, cpl=4200.0, cpv=2000.0, Tsat=453.0, hl=755370.0,
             hv=2755370.0)
    names = ["Th", "h", "Tw", "Q", "x"]
    z = np.full(5 * N, np.nan)
    for line in open(sys.argv[3]):
        m = re.match(r"\s+(\w+)\((\d+)\) = (\S+)$", line)
        if m and m.group(1) in names:
            z[names.index(m.group(1)) * N + int(m.group(2)) - 1] = float(m.group(3))

    def F(z):
        Th, h, Tw, Q, x = (z[k * N:(k + 1) * N] for k in range(5))
        Thp = np.concatenate(([P["Thin"]], Th[:-1]))
        hn = np.concatenate((h[1:], [P["hin"]]))
        liq, two = h < P["hl"], h < P["hv"]
        return np.concatenate((P["mcph"] * (Thp - Th) - Q, P["mw"] * (h - hn) - Q,
                               Q - P["UA"] / N * (1 + x) * (Th - Tw),
                               Tw - np.where(liq, 273.15 + h / P["cpl"],
                                             np.where(two, P["Tsat"], P["Tsat"] + (h - P["hv"]) / P["cpv"])),
                               x - np.where(liq, 0.0, np.where(two, (h - P["hl"]) / (P["hv"] - P["hl"]), 1.0))))
    r = root(F, z, method="hybr")
    print("largest |F| at kuta's root (12 digits printed):", f"{np.max(np.abs(F(z))):.3g};",
          "scipy hybr:", r.success, f"largest |F| {np.max(np.abs(F(r.x))):.3g},",
          f"largest relative difference from kuta's root {np.max(np.abs(r.x - z) / np.maximum(np.abs(z), 1.0)):.3g}")
