#!/usr/bin/python3
# Reference values of the robust objective terms, written from their defining formulas with
# 50-digit arithmetic (mpmath). Output: robust_terms.csv (function, e, term).
import mpmath as mp

mp.mp.dps = 50


def hampel(e):
    a = abs(e)
    if a <= mp.mpf("1.35"):
        return e * e
    if a <= mp.mpf("2.7"):
        return 2 * (mp.mpf("1.35") * a - mp.mpf("0.91125"))
    if a <= mp.mpf("5.4"):
        return 2 * (mp.mpf("2.73375") + mp.mpf("1.8225") * (1 - ((mp.mpf("5.4") - a) / mp.mpf("2.7")) ** 2))
    return mp.mpf("9.1125")


terms = {
    "Normal": lambda e: e * e,
    "ContaminatedNormal": lambda e: -mp.log(mp.mpf("0.765") * mp.exp(-e * e / 2) + mp.mpf("0.0235") * mp.exp(-e * e / 200)),
    "Cauchy": lambda e: mp.mpf("5.68774801") * mp.log(1 + e * e / mp.mpf("5.68774801")),
    "Logistic": lambda e: 2 * mp.log(mp.exp(e / mp.mpf("0.602")) + 1) - e / mp.mpf("0.602"),
    "Lorenzian": lambda e: -1 / (1 + e * e / mp.mpf("13.52")),
    "Fair": lambda e: mp.mpf("3.91888008") * (abs(e) / mp.mpf("1.3998") - mp.log(1 + abs(e) / mp.mpf("1.3998"))),
    "Hampel": hampel,
}

points = ["0", "3", "-3", "0.5", "1.35", "2", "-2.7", "4", "5.4", "7", "1000", "-1000"]
with open("robust_terms.csv", "w") as out:
    out.write("function,e,term\n")
    for name, f in terms.items():
        for p in points:
            out.write("%s,%s,%s\n" % (name, p, mp.nstr(f(mp.mpf(p)), 20)))
