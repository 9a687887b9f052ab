#!/usr/bin/python3
"""Data and reference estimates of the compression fits of compression_fit.ktl
(tests/kuta/model_starts_test.cpp).

The delivery temperature of a compressor, T = T0 (Pout / P)^0.2857, measured at a few
pressures (T0 = 300 K and a small relative error on every sample, rounded to 0.01 K). The
estimate of T0 from equally weighted samples is the least-squares slope through the origin,
T0 = sum(T r) / sum(r^2) with r = (Pout / P)^0.2857. Run with --write to rewrite the data files;
without it the script prints the estimates the test holds.
"""
import sys

A = 0.2857
T0 = 300.0
ERRORS = [0.004, -0.003, 0.002, -0.001, 0.0035, -0.0025]


def temperature(pout, p, k):
    return round(T0 * (pout / p) ** A * (1.0 + ERRORS[k]), 2)


def slope(rows):
    r = [(pout / p) ** A for pout, p, _ in rows]
    return sum(t * ri for ri, (_, _, t) in zip(r, rows)) / sum(ri * ri for ri in r)


# Delivery pressure measured with each sample at the specified suction pressure 5e5 Pa.
outlet = [(pout, 5e5, temperature(pout, 5e5, k)) for k, pout in enumerate([1e6, 2e6, 4e6, 6e6])]
# Suction pressure measured with each sample, the delivery pressure 4e6 Pa.
suction = [(4e6, p, temperature(4e6, p, k)) for k, p in enumerate([2e5, 5e5, 1e6, 2e6])]
# The same in time: a suction pressure holds from its sample to the next, so the temperature
# of a sample belongs to the pressure of the sample before it; the first row is the start.
times = [0, 60, 120, 180, 240]
pressures = [2e5, 5e5, 1e6, 2e6, 3e6]
intime = [(4e6, pressures[k - 1], temperature(4e6, pressures[k - 1], k)) for k in range(1, len(times))]
first = temperature(4e6, pressures[0], 5)
# The suction pressure ramped in time, 2e5 Pa + 1e4 Pa/s * time: each sample at the pressure of
# its own time; the first row is the start.
ramp = [(4e6, 2e5 + 1e4 * time, temperature(4e6, 2e5 + 1e4 * time, k)) for k, time in enumerate(times)]

if "--write" in sys.argv:
    head = "name      {}\nkind      {}\nunit      {}\nvariance  {}\n"
    with open("outlet.dat", "w") as f:
        f.write("# delivery temperatures at four delivery pressures, suction at 5e5 Pa\n")
        f.write(head.format("Pout    T", "input   fitted", "Pa      K", "0       0.25"))
        for pout, _, t in outlet:
            f.write("%-9.0f %.2f\n" % (pout, t))
    with open("suction.dat", "w") as f:
        f.write("# delivery temperatures at four suction pressures, delivery at 4e6 Pa\n")
        f.write(head.format("P       T", "input   fitted", "Pa      K", "0       0.25"))
        for _, p, t in suction:
            f.write("%-9.0f %.2f\n" % (p, t))
    with open("suction_time.dat", "w") as f:
        f.write("# the suction pressure stepped every minute, the delivery temperature of each step\n")
        f.write(head.format("time  P       T", "time  input   fitted", "s     Pa      K", "0     0       0.25"))
        for k, time in enumerate(times):
            t = first if k == 0 else intime[k - 1][2]
            f.write("%-5d %-9.0f %.2f\n" % (time, pressures[k], t))
    with open("suction_ramp.dat", "w") as f:
        f.write("# the delivery temperature while the suction pressure ramps from 2e5 Pa by 1e4 Pa/s\n")
        f.write(head.format("time  T", "time  fitted", "s     K", "0     0.25"))
        for time, (_, _, t) in zip(times, ramp):
            f.write("%-5d %.2f\n" % (time, t))

print("outlet %.15g" % slope(outlet))
print("suction %.15g" % slope(suction))
print("suction_time %.15g" % slope(intime))
print("suction_ramp %.15g" % slope(ramp[1:]))
