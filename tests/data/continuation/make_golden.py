#!/usr/bin/python3
"""Writes the golden files of the diagram and solution writer tests.

The lines are produced with Python's printf-style formatting straight from the documented
formats of fort.7, fort.8, fort.9 and the standard-output summary, independently of the C++
writers. Run from this folder: /usr/bin/python3 make_golden.py
"""

EQUALS = "=" * 80 + "\n"

# The run of the diagram test (same values as diagram_output_test.cpp).
IC = dict(NDIM=3, IPS=1, IRS=0, ILP=1, NTST=20, NCOL=4, IAD=3, ISP=1, ISW=1, IPLT=0, NBC=0,
          NINT=0, NMX=100, NPR=5, MXBF=-1, IID=2, ITMX=8, ITNW=5, NWTN=3, JAC=0, NUZR=1,
          NDIM_BASE=3, NFREE=1, N_USER_PAR=2)
RC = dict(DS=0.01, DSMIN=1e-4, DSMAX=0.5, PAR_MIN=-1.0, PAR_MAX=2.0, NORM_MIN=0.0,
          NORM_MAX=100.0, EPSL=1e-6, EPSU=1e-6, EPSS=1e-4)
USER_LIST = [0, 10]
PAR_INDEX0 = 0
PAR = {0: 0.25, 10: 6.2831853}
# (br, pt, TY, label, measure, u)
POINTS = [
    (1, 1, 9, 1, 1.5, [1.0, -2.0, 3.5e-7]),
    (1, 2, 0, 0, 1.6, [1.1, -2.1, 3.6e-7]),
    (1, -25, -4, 2, 1.7, [1.2, -2.2, -3.7e123]),
    (2, 10012, 12, 3, 1.8, [1.3, -2.3, 0.0]),
    (2, 13, 4, 4, 1.9, [1.4, -2.4, 5.0]),
]

TYPE_NAMES = {1: "BP", 2: "LP", 3: "HB", 4: "  ", -4: "UZ", 5: "LP", 6: "BP", 7: "PD",
              8: "TR", 9: "EP", -9: "MX"}


def c_rem(a, b):
    """Remainder with the sign of the dividend, as C's %."""
    r = abs(a) % b
    return -r if a < 0 else r


def fort7_header():
    c, r = IC, RC
    s = "   0 %12.4E%12.4E%12.4E%12.4E\n" % (r["PAR_MIN"], r["PAR_MAX"], r["NORM_MIN"],
                                             r["NORM_MAX"])
    s += "   0   EPSL=%11.4E  EPSU =%11.4E  EPSS =%11.4E\n" % (r["EPSL"], r["EPSU"], r["EPSS"])
    s += "   0   DS  =%11.4E  DSMIN=%11.4E  DSMAX=%11.4E\n" % (r["DS"], r["DSMIN"], r["DSMAX"])
    s += "   0   NDIM=%4li   IPS =%4li   IRS =%4li   ILP =%4li\n" % (c["NDIM"], c["IPS"],
                                                                    c["IRS"], c["ILP"])
    s += "   0   NTST=%4li   NCOL=%4li   IAD =%4li   ISP =%4li\n" % (c["NTST"], c["NCOL"],
                                                                    c["IAD"], c["ISP"])
    s += "   0   ISW =%4li   IPLT=%4li   NBC =%4li   NINT=%4li\n" % (c["ISW"], c["IPLT"],
                                                                    c["NBC"], c["NINT"])
    s += "   0   NMX=%5ld   NPR =%4li   MXBF=%4li   IID =%4li\n" % (c["NMX"], c["NPR"],
                                                                   c["MXBF"], c["IID"])
    s += "   0   ITMX=%4li   ITNW=%4li   NWTN=%4li   JAC=%4li  NUZR=%4li\n" % (
        c["ITMX"], c["ITNW"], c["NWTN"], c["JAC"], c["NUZR"])
    s += "   0   User-specified parameters:      " + "".join("%4li" % i for i in USER_LIST)
    s += "\n"
    s += "   0   Active continuation parameter:  %4li" % PAR_INDEX0 + "\n"
    return s


def titles():
    # N_USER_PAR 2, NDIM_BASE 3: PAR(0), L2-NORM, U(1), U(2), U(3), PAR(10) as PERIOD (IPS 1).
    return ("   PAR(%ld)     " % 0 + "   L2-NORM    " + "".join("     U(%ld)     " % k
                                                                for k in (1, 2, 3))
            + "    PERIOD    ")


def values(fmt, measure, u):
    return "".join(fmt % v for v in [PAR[0], measure] + u + [PAR[10]])


def diagram():
    out = {"fort.7": fort7_header(), "fort.9": "", "stdout": ""}
    for br, pt, ty, lab, measure, u in POINTS:
        if abs(pt) == 1:
            out["stdout"] += " \n" + "  BR    PT  TY LAB " + titles() + "\n"
            out["fort.7"] += "   0\n" + "   0    PT  TY LAB " + titles() + "\n"
        out["fort.9"] += " \n" + "  BR    PT  TY LAB " + titles() + "\n"
        p = c_rem(pt, 10000)
        name = TYPE_NAMES.get(c_rem(ty, 10), "  ")
        if c_rem(ty, 10) != 0:
            out["stdout"] += "%4li%6li  %s%4li" % (abs(br), abs(p), name, lab)
            out["stdout"] += values("%14.6E", measure, u) + "\n"
        out["fort.7"] += "%4li%6li%4li%4li" % (br, p, ty, lab) + values("%14.5E", measure, u)
        out["fort.7"] += "\n"
        out["fort.9"] += "%4li%6li  %s%4li" % (br, p, name, lab) + values("%14.6E", measure, u)
        out["fort.9"] += "\n"
    return out


def real_lines(vals):
    s = "    "
    for i, v in enumerate(vals):
        if i and i % 7 == 0:
            s += "\n    "
        s += "%19.10E" % v
    return s + "\n"


def header(items):
    return "".join("%5ld" % i for i in items) + "%5d\n" % 36


def solution_par(ndim):
    return [0.5 * i - 3.0 for i in range(36)]


def ae_block(ndim, br, pt, ty, label, nfree, isw):
    u = [(k + 1) * 1.25e-3 * (-1) ** k for k in range(ndim)]
    par = solution_par(ndim)
    s = header([br, c_rem(pt, 10000), ty, label, nfree, isw, 1, ndim + 1, ndim // 7 + 7, 0, 0])
    s += real_lines([0.0] + u)
    s += real_lines(par)
    return s


def bvp_block(ndim, ntst, ncol, nfree, label):
    rows = ntst + 1
    mesh = [j / ntst for j in range(ntst + 1)]
    steps = [mesh[j + 1] - mesh[j] for j in range(ntst)]

    def u_value(r, c):  # u_sol(r, c) as the test fills it
        return 1.0 + r + 0.01 * c

    def d_value(r, c):
        return -0.5 * r + 0.001 * c

    stored = ncol * ntst + 1
    lines = (ndim // 7 + (ndim - 1) // 7 + 2) * stored + (nfree - 1) // 7 + (nfree - 1) // 20 + 8
    s = header([3, 42, 7, label, nfree, -1, stored, ndim + 1, lines, ntst, ncol])
    for j in range(ntst):
        for i in range(ncol):
            s += real_lines([mesh[j] + (i / ncol) * steps[j]]
                            + [u_value(j, i * ndim + k) for k in range(ndim)])
    s += real_lines([mesh[ntst]] + [u_value(ntst, k) for k in range(ndim)])
    idx = [(k * 3) % 36 for k in range(nfree)]
    s += "".join(("\n" if k and k % 20 == 0 else "") + "%5ld" % i for k, i in enumerate(idx))
    s += "\n"
    s += real_lines([0.1 * (k + 1) for k in range(nfree)])
    for j in range(ntst):
        for i in range(ncol):
            s += real_lines([d_value(j, i * ndim + k) for k in range(ndim)])
    s += real_lines([d_value(ntst, k) for k in range(ndim)])
    s += real_lines(solution_par(ndim))
    return s


def main():
    for name, text in diagram().items():
        with open("golden/diagram_" + name.replace(".", "") + ".txt", "w") as f:
            f.write(text)
    with open("golden/ae_blocks.txt", "w") as f:
        f.write(ae_block(2, 1, 12, 9, 1, 1, 1) + ae_block(7, 2, 10025, -4, 2, 1, -1)
                + ae_block(2, 4, 3, 2, 3, 2, 2))
    with open("golden/bvp_block.txt", "w") as f:
        f.write(bvp_block(2, 2, 3, 2, 5))
    with open("golden/bvp_block_wide.txt", "w") as f:
        f.write(bvp_block(8, 3, 2, 21, 6))


if __name__ == "__main__":
    main()
