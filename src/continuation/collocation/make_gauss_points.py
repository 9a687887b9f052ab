#!/usr/bin/python3
# Prints the Gauss-Legendre points of [0, 1] for 2 to 7 points as C++ double literals.
# Each root of the Legendre polynomial P_n is refined by Newton's method in 60-digit decimal
# arithmetic from the usual cosine estimate, mapped by z = (x + 1) / 2 and printed with 25
# significant digits, from which the compiler rounds to the nearest double.
from decimal import Decimal, getcontext
import math

getcontext().prec = 60


def legendre(n, x):
    """P_n(x) and P_n'(x) by the three-term recurrence."""
    p0, p1 = Decimal(1), x
    for k in range(2, n + 1):
        p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
    dp = n * (x * p1 - p0) / (x * x - 1)
    return p1, dp


for n in range(2, 8):
    points = []
    for i in range(n):
        x = Decimal(repr(-math.cos(math.pi * (i + 0.75) / (n + 0.5))))
        for _ in range(100):
            p, dp = legendre(n, x)
            step = p / dp
            x -= step
            if abs(step) < Decimal("1e-55"):
                break
        points.append((x + 1) / 2)
    text = []
    for z in points:
        if abs(z - Decimal("0.5")) < Decimal("1e-50"):
            text.append("0.5")
        else:
            text.append(format(z, ".24e"))
    print("    {" + ", ".join(text) + "},  // %d points" % n)
