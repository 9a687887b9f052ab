#!/usr/bin/python3
"""Times scipy.special's betainc, gammainc and ndtri on the arguments that
distributions_bench writes (raw doubles: a, b, x of the beta ratio, a, x of the gamma ratio,
p of the quantile, n of each), best of five runs, and prints one line per routine:
name seconds."""
import sys
import time

import numpy as np
import scipy.special as sc


def best(f, *args):
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        f(*args)
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    n = int(sys.argv[2])
    data = np.fromfile(sys.argv[1], dtype=np.float64)
    ba, bb, bx, ga, gx, p = (data[i * n:(i + 1) * n] for i in range(6))
    print('betainc', best(sc.betainc, ba, bb, bx))
    print('gammainc', best(sc.gammainc, ga, gx))
    print('ndtri', best(sc.ndtri, p))


if __name__ == '__main__':
    main()
