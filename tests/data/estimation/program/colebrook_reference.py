#!/usr/bin/python3
"""The roughness and the constant of a Colebrook friction factor fitted to friction factors
(colebrook.ktl with colebrook.dat): an implicit model, whose steady solve sets the accuracy of
every prediction the estimation compares.

Run with Debian's /usr/bin/python3 (python3-mpmath) from any folder:
    /usr/bin/python3 tests/data/estimation/program/colebrook_reference.py
It writes colebrook.dat (friction factors of a 5 cm pipe, roughness 4.6e-5 m and constant 2.51,
with 1 % noise of a fixed seed) and colebrook_reference.csv beside itself: quantity,value.

With s = 1/sqrt(f), s = -2 log10(eps/(3.7 D) + a s/Re); each s is solved by mpmath's findroot at
40 digits and its derivatives by eps and a follow from the implicit function. The estimate
minimises sum((f_i - 1/s_i^2)^2) (one variance): Gauss-Newton steps until they move the
estimates by less than 1e-32 of their values, then the gradient is checked to vanish.
"""
import os
import random

import mpmath as mp

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
D = mp.mpf("0.05")


def s_of(eps, a, re):
    return mp.findroot(lambda s: s + 2 * mp.log10(eps / (mp.mpf("3.7") * D) + a * s / re), mp.mpf(7))


rng = random.Random(3)
Re = [mp.mpf(4000) * mp.mpf(10) ** (mp.mpf(k) * mp.mpf("3.4") / 14) for k in range(15)]
with open(os.path.join(HERE, "colebrook.dat"), "w") as out:
    out.write("# friction factors of a 5 cm pipe: written by colebrook_reference.py\n")
    out.write("name Re f\nkind input fitted\nunit - -\nvariance 0 1e-7\n")
    for re in Re:
        f = 1 / s_of(mp.mpf("4.6e-5"), mp.mpf("2.51"), re) ** 2 * (1 + rng.gauss(0, 0.01))
        out.write("%s %s\n" % (mp.nstr(re, 12), mp.nstr(f, 12)))

rows = [l.split() for l in open(os.path.join(HERE, "colebrook.dat")) if l.strip() and not l.startswith("#")][4:]
Re = [mp.mpf(r[0]) for r in rows]
F = [mp.mpf(r[1]) for r in rows]


def residuals(p):
    # r_i = f_i - 1/s_i^2 and dr_i/dp = 2/s_i^3 ds_i/dp, ds/dp = -(dg/dp)/(dg/ds) for
    # g = s + 2 log10(u), u = eps/(3.7 D) + a s/Re.
    eps, a = p
    r, J = [], []
    for re, f in zip(Re, F):
        s = s_of(eps, a, re)
        u = eps / (mp.mpf("3.7") * D) + a * s / re
        c = 2 / (u * mp.log(10))
        gs = 1 + c * a / re
        r.append(f - 1 / s ** 2)
        J.append([2 / s ** 3 * (-(c / (mp.mpf("3.7") * D)) / gs), 2 / s ** 3 * (-(c * s / re) / gs)])
    return mp.matrix(r), mp.matrix(J)


p = [mp.mpf("4e-5"), mp.mpf("2.5")]
for _ in range(100):
    r, J = residuals(p)
    d = mp.lu_solve(J.T * J, -(J.T * r))
    p = [p[0] + d[0], p[1] + d[1]]
    if max(abs(d[0] / p[0]), abs(d[1] / p[1])) < mp.mpf(10) ** -32:
        break
else:
    raise RuntimeError("Gauss-Newton did not converge")
r, J = residuals(p)
assert max(abs(g) for g in J.T * r) < mp.mpf(10) ** -30
with open(os.path.join(HERE, "colebrook_reference.csv"), "w") as out:
    out.write("quantity,value\n")
    out.write("eps,%s\n" % mp.nstr(p[0], 17))
    out.write("a,%s\n" % mp.nstr(p[1], 17))
print("eps", mp.nstr(p[0], 20), "a", mp.nstr(p[1], 20))
