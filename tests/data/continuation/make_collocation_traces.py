#!/usr/bin/python3
"""Writes the golden files of the collocation solver traces (fort.9 at IID 3, 4 and 5).

The system is the one of bordered_solve_test.cpp: one interval, one component, one
collocation row per interval, one boundary condition and one free parameter, so that the
reduced system is the full system itself. The lines follow the documented trace formats and
the pivot listing of the dense elimination, computed here independently of the C++ code.
Run from this folder: /usr/bin/python3 make_collocation_traces.py
"""

AA = [2.0, -1.0]          # the collocation row by v0 and v1
BB = [0.5]
FA = [1.25]
CC = [[1.0, -3.0],        # boundary condition
      [0.2, 0.3]]         # pseudo-arclength row
DD = [[0.25], [1.5]]
FC = [0.5, -0.75]


def e11(x):
    return "%11.3E" % x


def full_system():
    out = "AA , BB , FA (Full dimension) :\n"
    out += "I=%3d\n" % 1
    out += "".join(" %10.3E" % v for v in AA + BB + FA) + "\n"
    out += "CC (Full dimension) :\n"
    out += "I=%3d\n" % 1
    for row in CC:
        out += "".join(" %10.3E" % v for v in row) + "\n"
    out += "DD , FC\n"
    for row, f in zip(DD, FC):
        out += "".join(" %10.3E" % v for v in row) + " %10.3E\n" % f
    return out


def elimination(a, b):
    """Complete pivoting as the dense elimination does it: the pivot listing and x."""
    n = len(a)
    a = [row[:] for row in a]
    b = b[:]
    cols = list(range(n))
    listing = ""
    for j in range(n - 1):
        best, pr, pc = abs(a[j][j]), j, j
        for r in range(j, n):
            for c in range(j, n):
                if abs(a[r][c]) > best:
                    best, pr, pc = abs(a[r][c]), r, c
        listing += "\n Pivots in GE\n" if j == 0 else ("\n" if j % 6 == 0 else "")
        listing += " %4d %12.3e " % (j, best)
        a[j], a[pr] = a[pr], a[j]
        b[j], b[pr] = b[pr], b[j]
        for row in a:
            row[j], row[pc] = row[pc], row[j]
        cols[j], cols[pc] = cols[pc], cols[j]
        for r in range(j + 1, n):
            mu = a[r][j] / a[j][j]
            for c in range(j, n):
                a[r][c] -= mu * a[j][c]
            b[r] -= mu * b[j]
    if (n - 1) % 6 == 0:
        listing += "\n"
    listing += " %4d %12.3e \n" % (n - 1, a[n - 1][n - 1])
    y = [0.0] * n
    for r in range(n - 1, -1, -1):
        y[r] = (b[r] - sum(a[r][c] * y[c] for c in range(r + 1, n))) / a[r][r]
    x = [0.0] * n
    for j in range(n):
        x[cols[j]] = y[j]
    return listing, x


E = [AA + BB] + [CC[b] + DD[b] for b in range(2)]
e = FA + FC
pivots, x = elimination(E, e)

residuals = " Residuals of reduced system:\n " + "".join(e11(v) for v in e) + "\n"
matrix = " Reduced Jacobian matrix:\n" + "".join(
    "".join(" " + e11(v) for v in row) + "\n" for row in E)
solution = " Solution vector:\n" + "".join(" " + e11(v) for v in x) + "\n"

files = {
    "collocation_trace_iid3.txt": residuals + pivots,
    "collocation_trace_iid4.txt": residuals + matrix + pivots + solution,
    "collocation_trace_iid5.txt": full_system() + residuals + matrix + pivots + solution,
}
for name, text in files.items():
    with open("golden/" + name, "w") as out:
        out.write(text)
